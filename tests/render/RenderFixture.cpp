#include "RenderFixture.h"

#include <chrono>
#include <sstream>

#include "formfile/Converter.h"
#include "formfile/CoreFiles.h"
#include "render/GLDebug.h"
#include "support/Display.h"

namespace vlt::test {

void GLContextTest::SetUp() {
  EnsureDisplay();
  ASSERT_EQ(glfwInit(), GLFW_TRUE);
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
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
  if (window != nullptr) glfwDestroyWindow(window);
  glfwTerminate();
}

void RendererTest::SetUp() {
  EnsureDisplay();
  if (!CoreFiles::Embedded) CoreFiles::Embedded = CoreFiles::Embed();
  root = std::make_shared<Form>("scene");
  root->subforms.SetParent(root);
  core = std::make_unique<CoreUI>(root);
  renderer = std::make_unique<RendererOpenGL3>(1280, 720, "V10", *core);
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
  root->DeleteChildren();
  root->AddForm(loaded);
  return loaded;
}

void RendererTest::DrawFrames(int count) {
  for (int i = 0; i < count; ++i) walker->DrawFrame(*root);
}

glm::u8vec4 RendererTest::PixelAt(int x, int y) {
  const std::vector<unsigned char> rgba =
      renderer->readBeauty(x, renderer->fboHeight - 1 - y, 1, 1);
  return {rgba[0], rgba[1], rgba[2], rgba[3]};
}

std::string OrthoPanel(const std::string& content, const std::string& extra,
                       const std::string& placement) {
  std::ostringstream text;
  text << "<panel_single><panel/>"
       << (placement.empty() ? "<botLeftX value=\"0\"/><botLeftY value=\"0\"/><width value=\"1\"/>"
                               "<height value=\"1\"/>"
                             : placement)
       << "<camera><simple_ortho_cam/></camera>" << extra << content << "</panel_single>";
  return text.str();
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
