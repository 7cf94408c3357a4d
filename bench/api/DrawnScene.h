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

  // A client of the scene's socket, once it has made the panel "view" (id 1)
  // and a frame has run.
  std::unique_ptr<vlt::test::ApiClient> ClientWithViewPanel() {
    auto client = std::make_unique<vlt::test::ApiClient>(server.url);
    veltra::Vobj panel;
    panel.set_id(1);
    panel.set_type("Panel");
    panel.mutable_panel()->set_name("view");
    client->Request(panel, server);
    server.Frame();
    return client;
  }

  vlt::test::ApiServer server;
  std::unique_ptr<RendererOpenGL3> renderer;
  std::unique_ptr<vlt::probe::ProbeWalker> walker;
};

}  // namespace vlt::bench
