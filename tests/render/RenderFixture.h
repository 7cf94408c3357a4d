// Fixtures of the GL tests: a bare context for the wrappers, and the whole
// renderer on a scene loaded from form text. Both fail a test whose GL calls
// raised errors.
#pragma once

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "ProbeWalk.h"
#include "form/Form.h"
#include "render/RendererOpenGL3.h"
#include "support/TestSupport.h"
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
  // The window point where a world point of the last panel drawn lands.
  glm::ivec2 ScreenOf(const glm::vec3& world);
  // Loads one form and draws it inside a begun frame (full-window view box,
  // the view box's own camera), leaving its vertices in the bins; `form` is
  // the loaded form.
  void DrawAlone(const std::string& text);
  // Flushes the bins and ends the frame.
  void EndFrame();

  std::shared_ptr<Form> form;

  std::shared_ptr<Form> root;
  std::unique_ptr<CoreUI> core;
  std::unique_ptr<RendererOpenGL3> renderer;
  std::unique_ptr<vlt::probe::ProbeWalker> walker;
  int errors_before = 0;
};

// Form text of a full-window orthographic panel holding `content`, its eye
// at height `eye` (0: the camera's own 5), so that the panel spans
// +-0.05 x eye in x and y.
std::string OrthoPanel(const std::string& content, const std::string& extra = "",
                       const std::string& placement = "", float eye = 0.0f);

// Comma-separated values for a fused attribute.
std::string Values(std::initializer_list<float> values);

// A property with "x", "y", "z" children holding the given value texts.
std::string Xyz(const std::string& type, const std::string& x, const std::string& y,
                const std::string& z);

// One glyph read back from a font bin (as its six vertices): its character, the
// centre of its quad, its colours and its pick id.
struct Glyph {
  char c;
  glm::vec3 centre;
  glm::vec3 color;
  glm::vec4 color_2nd;
  glm::uvec2 id;
};
std::vector<Glyph> Glyphs(const RendererOpenGL3::FontBin& bin);

// The glyphs of a bin as lines of text, top line first: each line's glyphs
// by x, placed in cells `advance` apart (empty cells as '_') counted from the
// leftmost glyph of the bin; with an advance of 0 simply one after another.
std::vector<std::string> GlyphLines(const RendererOpenGL3::FontBin& bin, float advance = 0.0f);

// A "solid" or other colour child with r, g, b.
std::string Rgb(const std::string& type, float r, float g, float b);

// A compact quad of the given corner, size and colour.
std::string CompactQuad(const std::string& word, float x, float y, float w, float h, float r,
                        float g, float b, const std::string& extra = "");

}  // namespace vlt::test
