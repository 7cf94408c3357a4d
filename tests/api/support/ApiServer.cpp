/*
 * Runs the program's core and network front end inside one process, with a request socket as the
 * client. The server object wires the front end's host hooks to plain members, so a test can read
 * what was asked of the window and renderer. Nothing runs between frames on the live tree: the
 * client's receive methods call Frame themselves while they poll for the reply, on the calling
 * thread. A server must therefore be listening before a client is built, and must outlive the
 * exchange.
 */
#include "support/ApiServer.h"

#include <nng/protocol/reqrep0/req.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "form/Form.h"
#include "formfile/ConverterServices.h"
#include "formfile/CoreFiles.h"
#include "importers/DataIncludes.h"
#include "importers/NpyReader.h"
#include "model/NodeViews.h"
#include "model/OnnxModelService.h"
#include "support/Process.h"
#include "transform/Timeline.h"
#include "visual/VisualNodeViews.h"

namespace vlt::test {

// Runs as the base class of ApiServer, hence before its core member is constructed. Both steps
// check for an existing installation first, so a second server in the same process keeps what is
// already there.
ProgramStartup::ProgramStartup() {
  if (!CoreFiles::Embedded) CoreFiles::Embedded = CoreFiles::Embed();
  if (!InstalledDataIncludes().Get())
    InstalledDataIncludes().Install(importers::ConverterDataIncludes());
}

std::string FreshIpcUrl() {
  return "ipc://" + (MakeTempDir("veltra-api") / "api.ipc").string();
}

// The address selects one of three cases: std::nullopt builds the front end without starting it
// and leaves url empty, an empty string picks a fresh IPC address, and other text is used as it
// stands. DispatchFixture relies on the first case.
ApiServer::ApiServer(std::optional<std::string> address) {
  // As the program does: model elements of form files load through the model importer.
  core.model_service.Install(std::make_shared<OnnxModelService>());
  // The tensor views of model runs, whose changes of the tree reach it through the Timeline.
  previous_views_ = InstallNodeViews(std::make_shared<visual::VisualNodeViews>(
      [timeline = core.timeline](std::function<void()> task) { timeline->Add(std::move(task)); }));
  master = std::make_shared<Network::Master>(core);
  // The hooks capture this and write to its members, and they are set before Start, so the first
  // request already finds them.
  DispatchUI::HostHooks hooks;
  hooks.set_window_should_close = [this](bool close) { close_flag = close; };
  hooks.clear_resources = [this] { ++clear_resources_calls; };
  hooks.release_texture = [this](const Form& texture) {
    released_textures.push_back(texture.uuid.at(0));
  };
  hooks.forget_point_cloud = [this](std::uint64_t id) { forgotten_point_clouds.push_back(id); };
  master->dispatcher.SetHostHooks(std::move(hooks));
  if (!address) return;
  url = address->empty() ? FreshIpcUrl() : *address;
  master->Start(url);
}

// Without the explicit reset the member would be destroyed only after this body, and the node
// views would be swapped while the front end still held on.
ApiServer::~ApiServer() {
  // The front end goes first, as at the program's shutdown.
  master.reset();
  InstallNodeViews(previous_views_);
}

// The drain comes first, so a task that Update adds to the Timeline is left for the next call.
void ApiServer::Frame() {
  core.timeline->ProcessTimeline();
  master->Update();
}

// Finds the transform by its tag, climbs to its parent sequence and posts that. Nothing happens
// until the next Frame drains the Timeline. An unknown tag or a transform without a living parent
// throws.
void ApiServer::PressDebuggerButton(const std::string& tag) {
  std::shared_ptr<Form> transform = core.root->GetSharedFormByTag(tag, true);
  if (!transform) throw std::runtime_error("no debugger button transform tagged " + tag);
  std::shared_ptr<Form> sequence = transform->parent.lock();
  if (!sequence) throw std::runtime_error("the " + tag + " transform has no sequence");
  core.timeline->Add(*sequence);
}

ApiClient::ApiClient(const std::string& url) {
  if (int error = nng_req0_open(&socket)) throw std::runtime_error(nng_strerror(error));
  // With flags 0 the dial waits for the first connection attempt and reports its failure, so the
  // server has to be listening by now.
  if (int error = nng_dial(socket, url.c_str(), nullptr, 0)) {
    // The destructor does not run when a constructor throws, so the socket is closed here.
    nng_close(socket);
    throw std::runtime_error(std::string("nng_dial: ") + nng_strerror(error));
  }
}

ApiClient::~ApiClient() {
  nng_close(socket);
}

void ApiClient::SendBytes(std::string_view bytes) {
  // nng_send takes a non-const pointer, but without NNG_FLAG_ALLOC it copies the bytes and leaves
  // ownership with the caller.
  if (int error = nng_send(socket, const_cast<char*>(bytes.data()), bytes.size(), 0)) {
    throw std::runtime_error(std::string("nng_send: ") + nng_strerror(error));
  }
}

void ApiClient::Send(const veltra::Vobj& request) {
  SendBytes(request.SerializeAsString());
}

// Each frame allows 20 polls 250 microseconds apart, so 10 frames without a reply take at least 50
// ms. A count of zero returns nothing and runs no frame.
std::optional<std::string> ApiClient::TryReceive(ApiServer& server, int frames) {
  for (int frame = 0; frame < frames; ++frame) {
    server.Frame();
    // The socket threads answer on their own; give them a moment per frame.
    for (int wait = 0; wait < 20; ++wait) {
      char* data = nullptr;
      std::size_t size = 0;
      // NNG_FLAG_ALLOC makes nng allocate the buffer, which must go back through nng_free with the
      // same size.
      const int error = nng_recv(socket, &data, &size, NNG_FLAG_ALLOC | NNG_FLAG_NONBLOCK);
      if (error == 0) {
        std::string bytes(data, size);
        nng_free(data, size);
        return bytes;
      }
      // NNG_EAGAIN only means no reply yet. Other errors end the wait, such as receiving when no
      // request is outstanding.
      if (error != NNG_EAGAIN)
        throw std::runtime_error(std::string("nng_recv: ") + nng_strerror(error));
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
  }
  return std::nullopt;
}

std::string ApiClient::ReceiveBytes(ApiServer& server) {
  // Patient by the clock, not by a count of frames: on a loaded machine the
  // socket threads may wait a long time for a core.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    // The deadline is checked between batches of 10 frames, so at least one batch runs.
    if (std::optional<std::string> bytes = TryReceive(server, 10)) return *bytes;
  } while (std::chrono::steady_clock::now() < deadline);
  throw std::runtime_error("no reply from the API server");
}

veltra::Vobj ApiClient::Receive(ApiServer& server) {
  veltra::Vobj reply;
  if (!reply.ParseFromString(ReceiveBytes(server)))
    throw std::runtime_error("the reply is not a Vobj");
  return reply;
}

veltra::Vobj ApiClient::Request(const veltra::Vobj& request, ApiServer& server) {
  Send(request);
  return Receive(server);
}

std::string NpyBytes(const std::vector<int>& shape, const std::vector<float>& values) {
  cnpy::NpyArray array(std::vector<std::size_t>(shape.begin(), shape.end()), sizeof(float), 'f');
  // Copies no more than both sides hold: shape {2, 3} has room for 6 values, so of 8 given the
  // last 2 are dropped.
  std::copy_n(values.begin(), std::min(values.size(), array.num_vals), array.data<float>());
  return cnpy::npy_bytes(array);
}

veltra::Vobj TextRequest(std::uint64_t id, const std::string& text, const std::string& name) {
  veltra::Vobj request;
  request.set_id(id);
  request.set_type("Text");
  request.set_name(name);
  request.mutable_text()->set_str_text(text);
  return request;
}

veltra::Vobj FormQuery(std::uint64_t id, const std::string& path, bool with_subforms) {
  veltra::Vobj request;
  request.set_id(id);
  request.set_type("Form");
  // The form's type field carries the path to look up.
  request.mutable_form()->set_type(path);
  request.mutable_form()->set_has_subform_data(with_subforms);
  return request;
}

}  // namespace vlt::test
