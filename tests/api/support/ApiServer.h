// The API server of the program, run inside a test: the core with the
// shipped universe, the network front end listening on a real socket, and a
// frame step that drains the Timeline and runs the network step, as the main
// loop does. The window's close flag is a plain flag here.
#pragma once

#include <nng/nng.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/Master.h"
#include "ui/CoreUI.h"
#include "veltra/proto/vobj.pb.h"

namespace vlt {
class NodeViews;
}

namespace vlt::test {

// What the program sets up before the core loads its universe: the embedded-file table and the
// data importers' readers of the files form files include.
struct ProgramStartup {
  ProgramStartup();
};

// A fresh "ipc://" address in a private temporary folder.
std::string FreshIpcUrl();

class ApiServer : private ProgramStartup {
 public:
  // Listens at `url`; an empty url picks a fresh IPC address. No url at all
  // (std::nullopt) starts no server.
  explicit ApiServer(std::optional<std::string> url = std::string());
  ~ApiServer();

  // One frame: the Timeline's drain, then the network step.
  void Frame();
  // Posts the click sequence of the debugger button whose transform carries
  // `tag` ("step_forward", "stop_debug"), as a click on it does.
  void PressDebuggerButton(const std::string& tag);

  CoreUI core;
  std::shared_ptr<Network::Master> master;
  std::string url;
  std::optional<bool> close_flag;
  int clear_resources_calls = 0;
  // What the renderer was asked to forget: the ids of the texture forms whose
  // pixels were released, and of the point clouds whose cache was dropped.
  std::vector<std::uint64_t> released_textures;
  std::vector<std::uint64_t> forgotten_point_clouds;

 private:
  std::shared_ptr<NodeViews> previous_views_;
};

// A request socket of the client side, with its own receive time limit.
class ApiClient {
 public:
  explicit ApiClient(const std::string& url);
  ~ApiClient();
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  void SendBytes(std::string_view bytes);
  void Send(const veltra::Vobj& request);
  // Runs frames of the server until a reply is there: its bytes, or nothing
  // after `frames` frames.
  std::optional<std::string> TryReceive(ApiServer& server, int frames);
  // The same, failing the test after a few seconds without a reply.
  std::string ReceiveBytes(ApiServer& server);
  veltra::Vobj Receive(ApiServer& server);
  veltra::Vobj Request(const veltra::Vobj& request, ApiServer& server);

  nng_socket socket = NNG_SOCKET_INITIALIZER;
};

// The bytes of a ".npy" file holding float32 values of the given shape.
std::string NpyBytes(const std::vector<int>& shape, const std::vector<float>& values);

// Requests made in a line.
veltra::Vobj TextRequest(std::uint64_t id, const std::string& text, const std::string& name = {});
veltra::Vobj FormQuery(std::uint64_t id, const std::string& path, bool with_subforms = false);

}  // namespace vlt::test
