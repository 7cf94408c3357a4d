// The folders of the test run's Python environments and a CoreUI for the
// interpreter: what the Python test programs and the start-up probe share.
#pragma once

#include <memory>
#include <string>

#include "form/Form.h"
#include "ui/CoreUI.h"

namespace vlt::test {

// The user folder of the start-up test and the environment made in it.
std::string TestUserFolder();
std::string PlainVenv();
// Its copy with the stand-in TensorFlow installed.
std::string TensorFlowVenv();
// The probe that starts and ends the interpreter in a process of its own.
std::string ProbeProgram();

// A root "base" holding "universe_content" and the status panel, with a
// Timeline: what the interpreter and the Keras code write to.
class PythonCore {
 public:
  PythonCore();

  // Runs the posted tasks, as the frames of the main loop do.
  void Drain(int frames = 3);
  // Clears the universe and hides the status panel.
  void Reset();
  std::string StatusText() const;
  bool StatusShown() const;
  std::shared_ptr<Form> Universe() const { return core.universe_content; }

  std::shared_ptr<Form> root;
  CoreUI core;
};

}  // namespace vlt::test
