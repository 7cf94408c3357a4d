/*
 * Serves API requests over an nng reply socket with several contexts, each handling one request at
 * a time. Step drives a context from nng's callbacks: it receives, hands the request to the
 * dispatcher, and after the send receives again. A context in WAIT is left to poll, which sends
 * its reply from the main thread. The atomic state tells which side may act on a context, so it is
 * set before the operation whose callback reads it. Errors are reported and lead back to
 * receiving, except when the socket is closing.
 */
#include "api/NanoSocket.h"

#include <nng/protocol/reqrep0/rep.h>

#include <algorithm>
#include <boost/log/trivial.hpp>
#include <charconv>
#include <iostream>
#include <string_view>

#include "api/ApiBudget.h"
#include "api/DispatchUI.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "veltra/proto/vobj.pb.h"

namespace {

// nng's "Object closed": the socket is going away. A cancelled operation is
// the same course, seen by a context that is being destroyed.
bool IsShutdown(int error) {
  return error == NNG_ECLOSED || error == NNG_ECANCELED;
}

void Report(const nng::exception& error) {
  std::cerr << "[!] API socket: " << error.describe() << "\n";
}

// The host of "tcp://HOST:PORT" ("[::1]" without its brackets).
std::string_view TcpHost(std::string_view url) {
  std::string_view rest = url.substr(std::string_view("tcp://").size());
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    // "[::1]:5555" gives "::1". Without a closing bracket the whole rest is returned, which does
    // not pass as loopback.
    return close == std::string_view::npos ? rest : rest.substr(1, close - 1);
  }
  return rest.substr(0, rest.rfind(':'));
}

// Compares text and resolves no names, so another name for this machine counts as not loopback.
bool IsLoopback(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8: four decimal octets, the first 127.
  unsigned octets[4] = {};
  const char* at = host.data();
  const char* end = host.data() + host.size();
  for (int i = 0; i < 4; ++i) {
    auto [next, error] = std::from_chars(at, end, octets[i]);
    if (error != std::errc() || octets[i] > 255) return false;
    at = next;
    if (i < 3) {
      if (at == end || *at != '.') return false;
      ++at;
    }
  }
  return at == end && octets[0] == 127;
}

}  // namespace

// ---- Contexts ----

NanoSocket::Work::Work(nng_socket socket, DispatchUI& dispatcher, std::shared_ptr<Form> form)
    : dispatch(dispatcher), socket_form(std::move(form)) {
  // The callback gets this object's address, so a context must stay where it was built.
  if (int error = nng_aio_alloc(&aio, &NanoSocket::server_cb, this))
    throw nng::exception(error, "nng_aio_alloc");
  if (int error = nng_ctx_open(&ctx, socket)) {
    // The destructor does not run when a constructor throws, so the aio is freed by hand.
    nng_aio_free(aio);
    aio = nullptr;
    throw nng::exception(error, "nng_ctx_open");
  }
}

NanoSocket::Work::~Work() {
  // Waits for a callback that is still running; nothing is pending after it.
  nng_aio_stop(aio);
  // With no callback left to run, the dispatcher drops this context before its queue, request and
  // aio go.
  dispatch.ForgetWork(*this);
  replies.clear();
  if (nng_ctx_id(ctx) > 0) nng_ctx_close(ctx);
  ReleaseRequest();
  nng_aio_free(aio);
}

// Returns the next reply to send, or null while there is none. A debugger choice goes before
// queued replies.
std::shared_ptr<veltra::Vobj> NanoSocket::Work::poll() {
  // The user's choice at the debugger stop this context waits on.
  if (stop_armed.load(std::memory_order_acquire) &&
      parked_on_stop.load(std::memory_order_relaxed) && socket_form) {
    std::shared_ptr<Form> out = socket_form->GetSharedProperty("out");
    if (out && out->subforms.size() > 0) {
      auto reply = std::make_shared<veltra::Vobj>();
      const Form& choice = out->subforms.first();
      const std::string& id_word = vlt::FirstWord(choice.GetPropertyReference("id"));
      std::uint64_t id = 0;
      // The whole word must be a number: "42" gives 42, while "42x" or an empty word is answered
      // with id 0.
      auto [end, error] = std::from_chars(id_word.data(), id_word.data() + id_word.size(), id);
      if (error != std::errc() || end != id_word.data() + id_word.size()) {
        std::cerr << "[!] Debugger choice without a request id (\"" << id_word
                  << "\"): answered with id 0\n";
        id = 0;
      }
      reply->set_id(id);
      const std::string& opcode = vlt::FirstWord(choice.GetPropertyReference("opcode"));
      if (opcode == "forward") {
        reply->set_opcode(veltra::FORWARD);
      } else if (opcode == "stop") {
        reply->set_opcode(veltra::STOP);
      }
      // The choice refers into this form, so the children go only after the last read. Left in
      // place, they would also answer the next stop.
      out->DeleteChildren();
      // The choice ends the stop.
      stop_armed.store(false, std::memory_order_release);
      return reply;
    }
  }
  return next_queued();
}

std::shared_ptr<veltra::Vobj> NanoSocket::Work::next_queued() {
  if (!replies.empty()) {
    std::shared_ptr<veltra::Vobj> reply = std::move(replies.front());
    replies.pop_front();
    return reply;
  }
  return nullptr;
}

// ByteSizeLong must come first: it gives the exact size of the message and caches the sizes the
// serializer relies on.
void NanoSocket::Work::send(const veltra::Vobj& reply) {
  const std::size_t size = reply.ByteSizeLong();
  nng_msg* out = nullptr;
  if (int error = nng_msg_alloc(&out, size)) throw nng::exception(error, "nng_msg_alloc");
  reply.SerializeWithCachedSizesToArray(static_cast<std::uint8_t*>(nng_msg_body(out)));
  nng_aio_set_msg(aio, out);
  // From here the message belongs to the socket library.
  state.store(SEND, std::memory_order_release);
  // The state must already be SEND: the callback may run on another thread before this call
  // returns.
  nng_ctx_send(ctx, aio);
}

void NanoSocket::Work::enqueue_send(veltra::Vobj reply) {
  replies.push_back(std::make_shared<veltra::Vobj>(std::move(reply)));
}

// Clearing the pointer makes a second call harmless.
void NanoSocket::Work::ReleaseRequest() {
  if (msg != nullptr) nng_msg_free(msg);
  msg = nullptr;
}

// Takes one step for each finished operation. INIT is the exception: server calls it by hand to
// start the first receive.
void NanoSocket::Work::Step() {
  switch (state.load(std::memory_order_acquire)) {
    case INIT:
      state.store(RECV, std::memory_order_release);
      nng_ctx_recv(ctx, aio);
      return;
    case RECV: {
      const int result = nng_aio_result(aio);
      // No new receive is started here, which ends the cycle of callbacks.
      if (IsShutdown(result)) return;  // the socket is closing: this context stops
      if (result != 0) throw nng::exception(result, "nng_ctx_recv");
      nng_msg* request = nng_aio_get_msg(aio);
      // The request now belongs to msg. If the aio kept it too, a throw from PollQ would make
      // Recover free it while msg still points to it.
      nng_aio_set_msg(aio, nullptr);
      ReleaseRequest();
      msg = request;
      // Set before the dispatcher sees the request, so PipeRemoved can tell that this client's
      // request is in work.
      peer.store(nng_pipe_id(nng_msg_get_pipe(request)), std::memory_order_release);
      dispatch.PollQ(this);
      return;
    }
    // The reply is sent by poll, so there is nothing to do here.
    case WAIT:
      return;
    case SEND: {
      const int result = nng_aio_result(aio);
      if (result != 0) {
        // A message whose send failed belongs to the caller again and must be freed here.
        if (nng_msg* unsent = nng_aio_get_msg(aio)) nng_msg_free(unsent);
        nng_aio_set_msg(aio, nullptr);
        if (IsShutdown(result)) return;
        throw nng::exception(result, "nng_ctx_send");
      }
      // Cleared before the next receive starts, since its callback may store a new peer at once.
      peer.store(0, std::memory_order_release);
      state.store(RECV, std::memory_order_release);
      nng_ctx_recv(ctx, aio);
      return;
    }
    default:
      throw nng::exception(NNG_ESTATE, "");
  }
}

// Gives up the current request without a reply and receives again. The aio may still hold an
// unsent reply, which is freed; the request in msg stays until the next one arrives or the context
// ends.
void NanoSocket::Work::Recover() {
  peer.store(0, std::memory_order_release);
  if (nng_msg* unsent = nng_aio_get_msg(aio)) nng_msg_free(unsent);
  nng_aio_set_msg(aio, nullptr);
  state.store(RECV, std::memory_order_release);
  nng_ctx_recv(ctx, aio);
}

void NanoSocket::server_cb(void* argument) {
  auto* work = static_cast<Work*>(argument);
  if (work == nullptr) {
    std::cerr << "[!] Error: NanoSocker::Work is null." << std::endl;
    return;
  }
  // Nothing may leave a callback of the socket library: the context reports
  // and goes back to receiving.
  try {
    work->Step();
  } catch (const nng::exception& error) {
    Report(error);
    work->Recover();
  } catch (const std::exception& error) {
    std::cerr << "[!] API socket: " << error.what() << "\n";
    work->Recover();
  }
}

// ---- Server ----

NanoSocket::~NanoSocket() {
  // Closing the socket removes its connections; with this set first, PipeRemoved does not look at
  // contexts that are being destroyed.
  closing = true;
  if (IsRunning()) nng_close(socket);
  for (auto& work : works) work.reset();
}

// Starts the server, or moves a running one to a new address. The new socket is opened before the
// old one is closed, so a failure to open leaves the running server as it was.
void NanoSocket::server(DispatchUI& dispatch, const std::string& url) {
  nng_socket opened = NNG_SOCKET_INITIALIZER;
  if (int error = nng_rep0_open(&opened)) throw nng::exception(error, "nng_rep0_open");
  if (IsRunning()) {
    closing = true;
    const int error = nng_close(socket);
    closing = false;
    // NNG_ECLOSED means the old socket was already closed, which is as good as closing it now.
    if (error != 0 && error != NNG_ECLOSED) {
      nng_close(opened);
      throw nng::exception(error, "nng_close");
    }
  }
  socket = opened;
  listeners.clear();
  // nng sets no bound of its own: a peer could make the program allocate
  // whatever it announces. Past the limit nng drops the message as its length
  // arrives, before reading it, and closes that peer's connection.
  receive_limit = ReceiveLimit();
  // Set before Listen, because listeners take over the socket's options when they are created.
  nng_socket_set_size(socket, NNG_OPT_RECVMAXSZ, receive_limit);
  nng_pipe_notify(socket, NNG_PIPE_EV_REM_POST, &NanoSocket::PipeRemoved, this);

  for (auto& work : works) work = std::make_shared<Work>(socket, dispatch, dispatch.GenSocket());
  Listen(url);
  // The contexts start receiving after Listen has succeeded; if it throws, none of them has begun.
  for (auto& work : works) server_cb(work.get());
}

void NanoSocket::Listen(const std::string& url) {
  const std::string_view address(url);
  if (address.starts_with("ipc://")) {
    // The API has no authentication: only this user may connect.
    nng_listener listener = NNG_LISTENER_INITIALIZER;
    if (int error = nng_listener_create(&listener, socket, url.c_str()))
      throw nng::exception(error, "nng_listen");
    // The permissions must be set between create and start, which is why nng_listen, doing both at
    // once, is not used. 0600 lets the owner alone read and write.
    if (int error = nng_listener_set_int(listener, NNG_OPT_IPC_PERMISSIONS, 0600)) {
      nng_listener_close(listener);
      throw nng::exception(error, "nng_listen");
    }
    if (int error = nng_listener_start(listener, 0)) {
      nng_listener_close(listener);
      throw nng::exception(error, "nng_listen");
    }
    listeners.push_back(listener);
    return;
  }
  // A host other than loopback is allowed, but draws a warning.
  if (address.starts_with("tcp://") && !IsLoopback(TcpHost(address))) {
    const std::string warning =
        "[!] Warning: the API server listens on " + std::string(TcpHost(address)) +
        ", which is not this machine's loopback address. The API has no authentication: "
        "anyone who can reach this address can drive Veltra Engine and read and write "
        "files as this user.";
    std::cerr << warning << "\n";
    // The console is silent in normal runs; the log keeps the warning.
    BOOST_LOG_TRIVIAL(warning) << warning;
  }
  nng_listener listener = NNG_LISTENER_INITIALIZER;
  if (int error = nng_listen(socket, url.c_str(), &listener, 0))
    throw nng::exception(error, "nng_listen");
  // Kept because ReceiveErrors looks up the statistics by listener.
  listeners.push_back(listener);
}

// Adds a margin of a 64th of the budget, at least 1 MiB, and caps the sum at kMaxRequestBytes.
// Below the cap, a budget of 10 MiB gives 11 MiB and one of 256 MiB gives 260 MiB.
std::size_t NanoSocket::ReceiveLimit() {
  const std::size_t budget = vlt::api::GetApiBudget().message_bytes;
  const std::size_t margin = std::max<std::size_t>(budget / 64, std::size_t{1} << 20);
  return budget >= kMaxRequestBytes - margin ? kMaxRequestBytes : budget + margin;
}

// Sums the errors over the current listeners, or returns 0 if nng gives no statistics. The entries
// found belong to the snapshot, so it is freed after the last read.
std::uint64_t NanoSocket::ReceiveErrors() const {
  nng_stat* all = nullptr;
  if (nng_stats_get(&all) != 0 || all == nullptr) return 0;
  std::uint64_t errors = 0;
  for (const nng_listener& listener : listeners) {
    // A message over the limit ends its connection with an error nng counts
    // as "other".
    nng_stat* stats = nng_stat_find_listener(all, listener);
    nng_stat* other = stats != nullptr ? nng_stat_find(stats, "other") : nullptr;
    if (other != nullptr) errors += nng_stat_value(other);
  }
  nng_stats_free(all);
  return errors;
}

// Called by nng after a connection is gone. It reports only if the error count has grown since the
// last call and no context is working for that client.
void NanoSocket::PipeRemoved(nng_pipe pipe, nng_pipe_ev, void* self) {
  auto* server = static_cast<NanoSocket*>(self);
  if (server->closing) return;
  const std::uint64_t errors = server->ReceiveErrors();
  // The exchange stores the new count and returns the old one: going from 2 to 3 continues, 3 to 3
  // returns. The count is stored even if the report is then skipped, so the error is not blamed on
  // the next client to leave.
  if (server->receive_errors.exchange(errors) >= errors) return;
  // A client that leaves while its request is being handled ends its
  // connection with an error too.
  const std::uint32_t id = nng_pipe_id(pipe);
  for (const auto& work : server->works) {
    if (work && work->peer.load(std::memory_order_acquire) == id) return;
  }
  const std::string message =
      "[!] A client's message was dropped unread and its connection closed: it was over the "
      "socket's limit of " +
      vlt::api::BudgetSize(server->receive_limit) + " (the API's budget for one message is " +
      vlt::api::BudgetSize(vlt::api::GetApiBudget().message_bytes) +
      "), or the connection broke while it was sent; nothing was done.";
  std::cerr << message << std::endl;
  BOOST_LOG_TRIVIAL(error) << message;
}

void NanoSocket::poll() {
  for (auto& work : works) {
    // In any other state the context belongs to its callbacks and must not be touched from here.
    if (!work || work->state.load(std::memory_order_acquire) != WAIT) continue;
    std::shared_ptr<veltra::Vobj> reply = work->poll();
    if (!reply) continue;
    // Told before the send: afterwards a callback may already be receiving the next request on
    // this context.
    work->dispatch.ReplySent(*work);
    try {
      work->send(*reply);
    } catch (const nng::exception& error) {
      Report(error);
      // The reply is lost, but the context receives again and the loop goes on to the others.
      work->Recover();
    }
  }
}
