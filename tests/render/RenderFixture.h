// Fixtures of the GL tests: a bare context for the wrappers, and the whole
// renderer on a scene loaded from form text. Both fail a test whose GL calls
// raised errors.
#pragma once

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <glm/vec4.hpp>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "ProbeWalk.h"
#include "form/Form.h"
#include "render/RendererOpenGL3.h"
#include "support/CaptureStream.h"
#include "ui/CoreUI.h"

namespace vlt::test {

// A hidden 4.1 core window with the checking layer installed.
class GLContextTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  GLFWwindow* window = nullptr;
  int errors_before = 0;
};

// The renderer on a 320 x 180 window, past its fades.
class RendererTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 180;

  void SetUp() override;
  void TearDown() override;

  // Makes the form text the scene (links resolved) and returns it.
  std::shared_ptr<Form> Load(const std::string& text);
  void DrawFrames(int count = 1);
  // The picture and the pick ids at a window point, origin top left.
  glm::u8vec4 PixelAt(int x, int y);
  std::uint64_t FormAt(int x, int y) { return renderer->getUUID(x, y); }
  std::uint64_t PanelAt(int x, int y) { return renderer->getPanelUUID(x, y); }

  std::shared_ptr<Form> root;
  std::unique_ptr<CoreUI> core;
  std::unique_ptr<RendererOpenGL3> renderer;
  std::unique_ptr<vlt::probe::ProbeWalker> walker;
  int errors_before = 0;
};

// Form text of a full-window orthographic panel (eye at z 5, so the panel
// spans -0.25 to 0.25 in x and y) holding `content`.
std::string OrthoPanel(const std::string& content, const std::string& extra = "",
                       const std::string& placement = "");

// A "solid" or other colour child with r, g, b.
std::string Rgb(const std::string& type, float r, float g, float b);

// A compact quad of the given corner, size and colour.
std::string CompactQuad(const std::string& word, float x, float y, float w, float h, float r,
                        float g, float b, const std::string& extra = "");

}  // namespace vlt::test
