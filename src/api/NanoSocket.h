// The server side of the Python API: one reply socket with eight contexts.
// Each context receives one request, hands it to the dispatcher on the socket
// library's callback thread and sends exactly one reply before it receives
// again. Replies that need the main thread (form queries, debugger stops) are
// parked: the context waits, and the main loop's `poll` sends them when they
// are there.
#pragma once

#include <nng/nng.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "api/NngException.h"

class DispatchUI;
class Form;
namespace veltra {
class Vobj;
}

class NanoSocket {
 public:
  enum State : std::uint32_t { INIT = 0, RECV = 1, WAIT = 2, SEND = 3 };

  static constexpr std::size_t kContexts = 8;
  // The largest request accepted; a bigger one closes that peer's connection.
  // The message classes read at most 2 GiB - 1 bytes.
  static constexpr std::size_t kMaxRequestBytes = 0x7FFFFFFF;

  // One context of the server.
  class Work : public std::enable_shared_from_this<Work> {
   public:
    // Throws nng::exception ("nng_aio_alloc", "nng_ctx_open").
    Work(nng_socket socket, DispatchUI& dispatch, std::shared_ptr<Form> socket_form);
    ~Work();
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;

    // The next reply of this context, or empty: the user's choice under the
    // socket form's "out" while a debugger stop is armed on this context,
    // else the oldest queued reply.
    std::shared_ptr<veltra::Vobj> poll();
    // The oldest queued reply, or empty; "out" is not looked at (the socket
    // thread's way, which must not read what the buttons write).
    std::shared_ptr<veltra::Vobj> next_queued();
    // Serialises the reply into a message of its exact size and starts
    // sending it; the state becomes SEND. Throws nng::exception.
    void send(const veltra::Vobj& reply);
    // Queues a reply for `poll`. Called by the form query's main-thread task
    // while the context is parked.
    void enqueue_send(veltra::Vobj reply);

    // Frees the current request once it is routed.
    void ReleaseRequest();
    // The callback's work for the current state.
    void Step();
    // After a failed receive or send: drop an unsent message and receive
    // again.
    void Recover();

    std::atomic<std::uint32_t> state{INIT};
    nng_aio* aio = nullptr;
    // The current request; owned by this context while it routes it.
    nng_msg* msg = nullptr;
    nng_ctx ctx = NNG_CTX_INITIALIZER;
    DispatchUI& dispatch;
    // A copy of the dispatcher's "socket_factory" retyped "socket"; its
    // "out" child is the mailbox of the debugger buttons.
    std::shared_ptr<Form> socket_form;
    // Filled and read only by whoever holds the context: the socket thread
    // while it routes, the main thread while it is parked.
    std::deque<std::shared_ptr<veltra::Vobj>> replies;
    // Set by the main thread from a debugger stop on this context until the
    // user's choice answers it (a form query sent with STOP gets its reply
    // meanwhile); only then is "out" consulted, and only while parked.
    std::atomic<bool> stop_armed{false};
    // The connection whose request this context holds, 0 while it waits for one.
    std::atomic<std::uint32_t> peer{0};
    // Set by the socket thread as it routes: the request being parked is a
    // debugger stop (not only a form query).
    std::atomic<bool> parked_on_stop{false};
  };

  NanoSocket() = default;
  // Closes the socket first, so pending receives end, then the contexts.
  ~NanoSocket();
  NanoSocket(const NanoSocket&) = delete;
  NanoSocket& operator=(const NanoSocket&) = delete;

  // Opens the socket, builds the eight contexts, listens on `url`
  // ("ipc://PATH" or "tcp://HOST:PORT") and starts receiving. A second call
  // replaces the first socket and its contexts. Throws nng::exception.
  void server(DispatchUI& dispatch, const std::string& url);
  // Main thread, once per frame: sends the replies of parked contexts that
  // are ready.
  void poll();
  bool IsRunning() const { return nng_socket_id(socket) > 0; }

  // The completion callback of every context; a socket-library thread.
  static void server_cb(void* work);

  // The receive limit of the socket: a little above the API's budget for one
  // message (so that a message just over it is still answered with a refusal),
  // never above kMaxRequestBytes.
  static std::size_t ReceiveLimit();

  std::array<std::shared_ptr<Work>, kContexts> works;
  nng_socket socket = NNG_SOCKET_INITIALIZER;

 private:
  void Listen(const std::string& url);
  // A peer's connection went: when the socket library dropped a message over
  // the receive limit on the way, that is said on the error stream.
  static void PipeRemoved(nng_pipe pipe, nng_pipe_ev event, void* self);
  // The receive errors of the listeners so far.
  std::uint64_t ReceiveErrors() const;

  std::vector<nng_listener> listeners;
  std::atomic<std::uint64_t> receive_errors{0};
  // Set while the socket closes, whose connections then end with errors too.
  std::atomic<bool> closing{false};
  std::size_t receive_limit = kMaxRequestBytes;
};
