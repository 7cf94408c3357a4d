/*
 * Reports OpenGL errors on standard error in two ways. InstallDebugCallback registers
 * OnDebugMessage, which prints the weightier driver messages and counts errors for
 * DebugErrorCount; it returns false when the context lacks KHR_debug. CheckError instead polls
 * glGetError and is compiled only without NDEBUG.
 */
#include "render/GLDebug.h"

#include <epoxy/gl.h>

#include <atomic>
#include <iostream>

#include "render/GLObject.h"

namespace vlt::gl {
namespace {

std::atomic<int> g_error_count{0};

void GLAPIENTRY OnDebugMessage(GLenum source, GLenum type, GLuint id, GLenum severity,
                               GLsizei length, const GLchar* message, const void*) {
  const bool compile_log = source == GL_DEBUG_SOURCE_SHADER_COMPILER;
  // Counted before the filter below; shader compiler messages are neither counted nor printed.
  if (type == GL_DEBUG_TYPE_ERROR && !compile_log) g_error_count.fetch_add(1);
  // Notifications and low-severity hints would drown the console.
  const bool worth_reporting = type == GL_DEBUG_TYPE_ERROR || severity == GL_DEBUG_SEVERITY_HIGH ||
                               severity == GL_DEBUG_SEVERITY_MEDIUM;
  if (!worth_reporting || compile_log) return;
  std::cerr << (type == GL_DEBUG_TYPE_ERROR ? "[!] " : "[i] ")
            << GLObject::GLenumToString(type, "GLenum") << " ("
            << GLObject::GLenumToString(severity, "GLenum") << ") from "
            << GLObject::GLenumToString(source, "GLenum") << ", message " << id << ": "
            << (length >= 0 ? std::string(message, static_cast<std::size_t>(length))
                            : std::string(message))
            << "\n";
}

}  // namespace

bool InstallDebugCallback() {
  if (!GLObject::GLContext.hasKHRDebug()) return false;
  glEnable(GL_DEBUG_OUTPUT);
  // Makes the driver call back inside the GL call that raised the message, so the count is current
  // when that call returns.
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  glDebugMessageCallback(OnDebugMessage, nullptr);
  glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
  return true;
}

int DebugErrorCount() {
  return g_error_count.load();
}

#ifndef NDEBUG
void CheckError(const char* operation) {
  // GL may hold several error flags and each glGetError clears one; draining them keeps old errors
  // from being blamed on a later operation.
  for (GLenum code = glGetError(); code != GL_NO_ERROR; code = glGetError()) {
    std::cerr << "[!] GL error 0x" << std::hex << code << std::dec << " after " << operation
              << "\n";
  }
}
#endif

}  // namespace vlt::gl
