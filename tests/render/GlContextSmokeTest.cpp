// The machine can open a window with an OpenGL 4.1 core context and read
// pixels back: the ground every rendering test stands on.
#include <GLFW/glfw3.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>

#include "support/Display.h"

namespace {

TEST(GlContext, ClearsAndReadsBackUnderCoreProfile41) {
  vlt::test::EnsureDisplay();
  ASSERT_EQ(glfwInit(), GLFW_TRUE) << "GLFW cannot reach the X display";

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(64, 36, "Veltra Engine", nullptr, nullptr);
  ASSERT_NE(window, nullptr) << "no OpenGL 4.1 core context";
  glfwMakeContextCurrent(window);

  EXPECT_GE(epoxy_gl_version(), 41);
  GLint profile = 0;
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
  EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);

  // Clear to a colour and read one pixel back.
  glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glFinish();
  std::array<unsigned char, 4> pixel{};
  glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
  EXPECT_NEAR(pixel[0], 51, 1);
  EXPECT_NEAR(pixel[1], 102, 1);
  EXPECT_NEAR(pixel[2], 153, 1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  glfwDestroyWindow(window);
  glfwTerminate();
}

}  // namespace
