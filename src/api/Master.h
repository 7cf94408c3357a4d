// The network front end: owns the API dispatcher and server, and once per
// frame, on the main thread, sends the replies of parked API contexts and
// starts the data pipes that are due. A data pipe is a "pipe" form below the
// "network" form that names an HTTP or HTTPS endpoint; its JSON reply lands
// under the pipe's "input" form and its "timeline" form is queued so that its
// transforms carry the values into the scene.
//
// Pipes are fetched on worker threads; the reply is applied by a Timeline
// task, so a slow server never holds up a frame.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "api/DispatchUI.h"
#include "api/NanoSocket.h"
#include "formfile/Converter.h"
#include "net/BeastClient.h"

class CoreUI;
class Form;

namespace Network {

class Master : public std::enable_shared_from_this<Master> {
 public:
  // Make it with std::make_shared: pipe results find the front end through
  // its weak self pointer.
  explicit Master(CoreUI& core);
  // Waits for pipe fetches still running (each is bounded by its time limits),
  // then closes the server before the dispatcher goes.
  ~Master();
  Master(const Master&) = delete;
  Master& operator=(const Master&) = delete;

  // Starts the API server at "ipc://PATH" or "tcp://HOST:PORT"; throws
  // nng::exception (the caller may retry with another port).
  void Start(const std::string& url);
  // Main thread, once per frame.
  void Update();
  // Main thread: the replies that are ready (form queries answered) go out; Update does this too.
  void SendReplies() { socket.poll(); }
  // Starts the fetch of one pipe when it is enabled and due.
  void FetchData(std::shared_ptr<Form> pipe);
  // Main thread: the reply body (JSON) becomes the pipe's input; throws on a
  // body that is not JSON.
  void StringToPipe(std::string& body, std::shared_ptr<Form> pipe);
  // Queues a copy of the form on the Timeline's form queue.
  void ApplyTimeline(std::shared_ptr<Form> form);

  // Bounds of every pipe fetch.
  HttpLimits pipe_limits;

  DispatchUI dispatcher;
  // Stateless: each pipe fetch works with a copy on its own thread.
  BeastClient client;
  vlt::Converter converter;
  CoreUI* core = nullptr;
  // The "network" form once found; searched again at most once a second
  // while there is none.
  std::shared_ptr<Form> network;
  NanoSocket socket;

 private:
  struct Fetch {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  static constexpr std::size_t kMaxFetches = 8;

  void StartFetch(const std::shared_ptr<Form>& pipe, bool tls);
  void FinishFetch(std::uint64_t pipe_id, const std::weak_ptr<Form>& pipe,
                   std::optional<std::string>& body, const std::string& failure);
  void ReapFetches(bool all);

  std::chrono::steady_clock::time_point next_network_search;
  // Per pipe (by first uuid), main thread only: the last fetch in
  // milliseconds since the program started, the fetches in flight and the
  // last failure reported.
  std::unordered_map<std::uint64_t, std::int64_t> last_fetch;
  std::unordered_set<std::uint64_t> in_flight;
  std::unordered_map<std::uint64_t, std::string> last_failure;
  std::vector<Fetch> fetches;
};

}  // namespace Network
