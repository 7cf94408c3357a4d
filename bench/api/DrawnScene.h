// The API's core drawn by the real renderer under Xvfb, through the probe's
// walk that draws a form as the program does: what the drawn benchmarks of
// the API start from.
#pragma once

#include <GLFW/glfw3.h>

#include <memory>
#include <optional>
#include <string>

#include "ProbeWalk.h"
#include "render/RendererOpenGL3.h"
#include "support/ApiServer.h"
#include "support/Display.h"

namespace vlt::bench {

struct DrawnScene {
  // `url` as for ApiServer: empty for a fresh socket, nothing for none.
  explicit DrawnScene(std::optional<std::string> url) : server(std::move(url)) {
    vlt::test::EnsureDisplay();
    renderer = std::make_unique<RendererOpenGL3>(1280, 720, "V10", server.core);
    glfwSetWindowSize(renderer->getWindow(), 640, 360);
    renderer->onWindowResize();
    walker = std::make_unique<vlt::probe::ProbeWalker>(*renderer);
  }
  ~DrawnScene() { renderer->shutDown(); }
  DrawnScene(const DrawnScene&) = delete;
  DrawnScene& operator=(const DrawnScene&) = delete;

  vlt::test::ApiServer server;
  std::unique_ptr<RendererOpenGL3> renderer;
  std::unique_ptr<vlt::probe::ProbeWalker> walker;
};

}  // namespace vlt::bench
