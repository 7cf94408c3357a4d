/*
 * Brings up and tears down what the GL tests run on, drives the renderer frame by frame, and
 * converts between form text, forms and drawn vertices. Both fixtures note the count of GL debug
 * errors at the end of their set-up and compare it in their tear-down, so errors raised during
 * set-up are not charged to a test. The text builders write markup that Load parses into the scene
 * under the shared root. DrawAlone opens a frame and fills the bins, the glyph readers can then
 * inspect a font bin, and EndFrame has to follow to flush and close the frame.
 */
#include "RenderFixture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <glm/mat4x4.hpp>
#include <sstream>

#include "formfile/Converter.h"
#include "formfile/CoreFiles.h"
#include "render/GLDebug.h"
#include "support/Display.h"

namespace vlt::test {

// The order matters: GLFW needs the display, the hints must precede the window they shape, and the
// property query needs a current context. A failed ASSERT leaves early, but googletest still runs
// TearDown.
void GLContextTest::SetUp() {
  EnsureDisplay();
  ASSERT_EQ(glfwInit(), GLFW_TRUE);
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  // macOS grants core contexts of this version only as forward-compatible ones.
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  window = glfwCreateWindow(64, 36, "wrappers", nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  glfwMakeContextCurrent(window);
  GLObject::GLContext.queryAllProperties();
  ASSERT_TRUE(vlt::gl::InstallDebugCallback());
  errors_before = vlt::gl::DebugErrorCount();
}

void GLContextTest::TearDown() {
  EXPECT_EQ(vlt::gl::DebugErrorCount(), errors_before) << "the GL reported errors";
  // The window is still null when SetUp stopped before creating it.
  if (window != nullptr) glfwDestroyWindow(window);
  glfwTerminate();
}

void RendererTest::SetUp() {
  EnsureDisplay();
  // Embedded once per process and kept, so later tests reuse it.
  if (!CoreFiles::Embedded) CoreFiles::Embedded = CoreFiles::Embed();
  root = Form::MakeRoot("scene");
  core = std::make_unique<CoreUI>(root);
  renderer = std::make_unique<RendererOpenGL3>(1280, 720, "V10", *core);
  // The renderer starts at 1280 x 720 and is shrunk here. The resize handler is called by hand, so
  // the new size does not depend on a window event being delivered.
  glfwSetWindowSize(renderer->getWindow(), kWidth, kHeight);
  renderer->onWindowResize();
  walker = std::make_unique<vlt::probe::ProbeWalker>(*renderer);
  // Past the window's fade-in, so that panels show their own colours.
  RendererOpenGL3::getWindowLifetime().start -= std::chrono::seconds(10);
  errors_before = vlt::gl::DebugErrorCount();
}

void RendererTest::TearDown() {
  EXPECT_EQ(vlt::gl::DebugErrorCount(), errors_before) << "the GL reported errors";
  if (renderer) renderer->shutDown();
}

std::shared_ptr<Form> RendererTest::Load(const std::string& text) {
  vlt::Converter converter;
  std::shared_ptr<Form> loaded = converter.VltStringToForm(text, "", nullptr);
  EXPECT_TRUE(loaded && !loaded->IsNil()) << text;
  loaded->InitializeVpointers(false);
  // Clearing the root first makes a second Load replace the scene instead of adding to it.
  root->DeleteChildren();
  root->AddForm(loaded);
  return loaded;
}

// Projects to clip space, divides by w, then maps -1..1 onto the window with y flipped. The centre
// (0, 0) lands on (160, 90) and the corner (-1, 1) on (0, 0).
glm::ivec2 RendererTest::ScreenOf(const glm::vec3& world) {
  const RendererOpenGL3::Camera& camera = renderer->currentCamera;
  const glm::vec4 clip = camera.projection * camera.view * glm::vec4(world, 1.0f);
  const glm::vec2 ndc = glm::vec2(clip) / clip.w;
  return {static_cast<int>((ndc.x + 1.0f) / 2.0f * kWidth),
          static_cast<int>((1.0f - ndc.y) / 2.0f * kHeight)};
}

void RendererTest::DrawFrames(int count) {
  for (int i = 0; i < count; ++i) walker->DrawFrame(*root);
}

// Bypasses the walker and hands the form straight to the renderer, which is why the bins can be
// examined before they are flushed.
void RendererTest::DrawAlone(const std::string& text) {
  form = Load(text);
  renderer->initializeFrameDraw();
  renderer->setViewBox({0.0, 0.0, 1.0, 1.0});
  renderer->draw(*form, std::nullopt);
}

void RendererTest::EndFrame() {
  renderer->drawAllBins();
  renderer->finalizeFrameDraw();
}

// Rows are read from the bottom, so y is mirrored: with a framebuffer 180 high, y = 0 reads row
// 179. The point is taken as a framebuffer pixel, without scaling.
glm::u8vec4 RendererTest::PixelAt(int x, int y) {
  const std::vector<unsigned char> rgba =
      renderer->readBeauty(x, renderer->fboHeight - 1 - y, 1, 1);
  return {rgba[0], rgba[1], rgba[2], rgba[3]};
}

std::string OrthoPanel(const std::string& content, const std::string& extra,
                       const std::string& placement, float eye) {
  std::ostringstream text;
  text << "<panel_single><panel/>"
       << (placement.empty() ? "<botLeftX value=\"0\"/><botLeftY value=\"0\"/><width value=\"1\"/>"
                               "<height value=\"1\"/>"
                             : placement)
       << "<camera><simple_ortho_cam/>";
  // An eye of 0 or less writes no "cam_eye", which leaves the height to the camera.
  if (eye > 0.0f)
    text << "<cam_eye>" << Xyz("position", "0", "0", std::to_string(eye)) << "</cam_eye>";
  text << "</camera>" << extra << content << "</panel_single>";
  return text.str();
}

// The separator is empty for the first value, so {1, 0.5} gives "1,0.5" and an empty list gives
// "". The stream keeps six significant digits.
std::string Values(std::initializer_list<float> values) {
  std::ostringstream text;
  const char* separator = "";
  for (float v : values) {
    text << separator << v;
    separator = ",";
  }
  return text.str();
}

// The coordinates are texts, not numbers, so that a comma-separated list from Values fits as well.
std::string Xyz(const std::string& type, const std::string& x, const std::string& y,
                const std::string& z) {
  return "<" + type + "><x value=\"" + x + "\"/><y value=\"" + y + "\"/><z value=\"" + z +
         "\"/></" + type + ">";
}

// Recovers the character from its place in a font atlas of 19 columns and 5 rows that starts at
// the space, 32. 'A' is 65 = 32 + 1 * 19 + 14, so its u is 14/19 and its top v is 1/5. Rounding
// absorbs float error, and a trailing group of fewer than six vertices is ignored.
std::vector<Glyph> Glyphs(const RendererOpenGL3::FontBin& bin) {
  std::vector<Glyph> glyphs;
  for (std::size_t i = 0; i + 5 < bin.size(); i += 6) {
    // Corner 0 is the bottom left: (u, v + 1/rows); corner 2 the top right.
    const auto bottom_left = bin.vertex(i);
    const auto top_right = bin.vertex(i + 2);
    const int column = static_cast<int>(std::lround(bottom_left.texture_coords.x * 19.0f));
    const int row = static_cast<int>(std::lround(top_right.texture_coords.y * 5.0f));
    glyphs.push_back({static_cast<char>(32 + row * 19 + column),
                      (bottom_left.position + top_right.position) / 2.0f, bottom_left.color,
                      bottom_left.color_2nd, bin.id(i)});
  }
  return glyphs;
}

std::vector<std::string> GlyphLines(const RendererOpenGL3::FontBin& bin, float advance) {
  std::vector<Glyph> glyphs = Glyphs(bin);
  std::sort(glyphs.begin(), glyphs.end(), [](const Glyph& a, const Glyph& b) {
    if (std::abs(a.centre.y - b.centre.y) > 1e-4f) return a.centre.y > b.centre.y;
    return a.centre.x < b.centre.x;
  });
  // The left edge is taken over the whole bin, not per line, so that an indented line keeps its
  // leading '_' cells.
  float left = 0.0f;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    left = i == 0 ? glyphs[i].centre.x : std::min(left, glyphs[i].centre.x);
  }
  std::vector<std::string> lines;
  float line_y = 0.0f;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    if (i == 0 || std::abs(glyphs[i].centre.y - line_y) > 1e-4f) {
      lines.emplace_back();
      line_y = glyphs[i].centre.y;
    }
    std::string& line = lines.back();
    if (advance > 0.0f) {
      // With left at 0.1 and an advance of 0.1, a glyph at 0.3 belongs in cell 2, so a line
      // holding one character gets one '_' first. A glyph whose cell is already passed is simply
      // appended, so none is lost.
      const auto cell =
          static_cast<std::size_t>(std::lround((glyphs[i].centre.x - left) / advance));
      if (line.size() < cell) line.append(cell - line.size(), '_');
    }
    line += glyphs[i].c;
  }
  return lines;
}

std::string Rgb(const std::string& type, float r, float g, float b) {
  std::ostringstream text;
  text << "<" << type << "><r value=\"" << r << "\"/><g value=\"" << g << "\"/><b value=\"" << b
       << "\"/></" << type << ">";
  return text.str();
}

std::string CompactQuad(const std::string& word, float x, float y, float w, float h, float r,
                        float g, float b, const std::string& extra) {
  std::ostringstream text;
  text << "<quad_compact word=\"" << word << "\"><renderable/><position><x value=\"" << x
       << "\"/><y value=\"" << y << "\"/><z value=\"0\"/></position><width value=\"" << w
       << "\"/><height value=\"" << h << "\"/>" << Rgb("color_override", r, g, b) << extra
       << "</quad_compact>";
  return text.str();
}

}  // namespace vlt::test
