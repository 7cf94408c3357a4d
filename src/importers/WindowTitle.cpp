/*
 * Routes progress texts to one process-wide sink guarded by a mutex, or to the current GLFW window
 * while that sink is empty.
 */
#include "importers/WindowTitle.h"

#include <GLFW/glfw3.h>

#include <mutex>

namespace importers {
namespace {

std::mutex sink_mutex;
TitleSink installed_sink;

void SetCurrentContextTitle(const std::string& text) {
  if (GLFWwindow* window = glfwGetCurrentContext()) glfwSetWindowTitle(window, text.c_str());
}

}  // namespace

void setWindowTitle(const std::string& text) {
  TitleSink sink;
  {
    std::lock_guard lock(sink_mutex);
    sink = installed_sink;
  }
  // Called on the copy after the lock is released, so a sink may itself call SetTitleSink without
  // deadlock.
  if (sink) {
    sink(text);
  } else {
    SetCurrentContextTitle(text);
  }
}

TitleSink SetTitleSink(TitleSink sink) {
  std::lock_guard lock(sink_mutex);
  TitleSink previous = std::move(installed_sink);
  installed_sink = std::move(sink);
  return previous;
}

void ProgressTitle::Show(unsigned long long done, unsigned long long total) {
  // Integer division rounds down: 3 of 8 gives 37.
  const unsigned long long percent = total == 0 ? 0 : done * 100 / total;
  std::string text = prefix_ + std::to_string(percent) + "%)";
  if (text == last_) return;
  setWindowTitle(text);
  last_ = std::move(text);
}

}  // namespace importers
