// The Host object: construction, start, shutdown, accessors and the binding
// of the window's callbacks.
#include "host/Host.h"

#include <GLFW/glfw3.h>

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>

#include "api/Master.h"
#include "form/Form.h"
#include "form/FormCallback.h"
#include "form/Global.h"
#include "host/Platform.h"
#include "importers/WindowTitle.h"
#include "net/AnalyticsProvider.h"
#include "render/RendererOpenGL3.h"
#include "transform/Timeline.h"
#include "transform/UniverseHistory.h"
#include "ui/CoreUI.h"

namespace {

// The window's size in the first frame; the renderer then fits it to the screen.
constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 720;
constexpr const char* kWindowTitle = "V10";

}  // namespace

Host::Host(CoreUI& core_ui)
    : layout(core_ui, kWindowWidth, kWindowHeight, kWindowTitle), core(&core_ui) {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  BuildMouse();
  BuildKeyboard();
  BindInputCallbacks();

  network = std::make_shared<Network::Master>(core_ui);
  // What the API's jobs need of the program: the window's close flag, the
  // reset of the caches after a clear, the release of a replaced image's
  // GPU texture and of a replaced point cloud's GPU copy.
  network->dispatcher.SetHostHooks({
      .set_window_should_close =
          [this](bool close) {
            if (GLFWwindow* window = getWindow()) glfwSetWindowShouldClose(window, close);
          },
      .clear_resources = [this] { ClearResources(); },
      .release_texture = &RendererOpenGL3::releaseTexture,
      .forget_point_cloud =
          [this](std::uint64_t form_id) {
            if (const std::unique_ptr<RendererOpenGL3>& renderer = GetRenderer()) {
              RendererOpenGL3::forgetFromCache_impl(form_id, renderer->pointclouds);
            }
          },
  });

  core->SetHostPtr(this);
  Global::form_callback.SetupOnce();

  // Progress titles of imports come from worker threads too; the window takes
  // them on the main thread, in the next Timeline drain.
  importers::SetTitleSink([timeline = std::weak_ptr<Timeline>(core->timeline),
                           window = getWindow()](const std::string& title) {
    if (std::shared_ptr<Timeline> live = timeline.lock()) {
      live->Add([window, title] { glfwSetWindowTitle(window, title.c_str()); });
    }
  });
}

Host::~Host() {
  UnbindInputCallbacks();
  importers::SetTitleSink({});
  if (core != nullptr && core->GetHostPtr() == this) core->SetHostPtr(nullptr);
}

void Host::startUp(int, char**) {
  glfwMakeContextCurrent(getWindow());
  vlt::UniverseHistory::initializeHistoryCache();
  std::cerr << "\n" << vlt::BlockTimer<vlt::Milliseconds>::TimerSpecs();
}

void Host::shutDown() {
  Global::Analytics.Track("Shutdown Veltra Engine", nullptr, true);
  if (layout.renderer) layout.renderer->shutDown();
  vlt::UniverseHistory::clearHistoryCache();
}

GLFWwindow* Host::getWindow() const {
  return layout.renderer ? layout.renderer->getWindow() : nullptr;
}

int Host::getKeyState(int key) const {
  GLFWwindow* window = getWindow();
  return window != nullptr ? glfwGetKey(window, key) : 0;
}

std::shared_ptr<Form> Host::GetCoreTree() const {
  return core->root;
}

bool Host::isRunning() const {
  return layout.renderer && layout.renderer->isRunning();
}

void Host::ApplyStopRequest() {
  if (!vlt::platform::StopRequested()) return;
  if (GLFWwindow* window = getWindow()) glfwSetWindowShouldClose(window, GLFW_TRUE);
}

int Host::GetMonitorRefreshRate() const {
  return layout.renderer ? layout.renderer->getMonitorRefreshRate() : 1000;
}

void Host::BuildMouse() {
  mouse_form = core->root->GetSharedFormByType("mouse", false);
}

void Host::BuildKeyboard() {
  keyboard_form = core->root->GetSharedFormByType("keyboard", false);
}
