// What the test programs of the embedded Python share: the interpreter started
// once per program on one of the environments the test run makes (the
// start-up test makes the plain one in a fresh user folder, a second step
// copies it with the stand-in TensorFlow installed), and Python run in its
// API context.
#pragma once

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <functional>
#include <memory>
#include <string>

#include "python/PythonCore.h"

namespace vlt::test {

// The one CoreUI of the test program. The program's main starts the
// interpreter on it before the first test, with the environment its build
// names (VELTRA_TEST_PYTHON_ENV: "plain" or "tensorflow"), and finalises it
// after the last.
PythonCore& Python();

// Tests that run Python: the API context is built, and each test starts on an
// empty universe and a hidden status panel. A test fails at once when the
// interpreter did not start (CTest fixtures make the environments first).
class PythonTest : public ::testing::Test {
 protected:
  void SetUp() override;
  PythonCore& python = Python();
};

// Runs Python code in the API context under the interpreter lock; a Python
// error fails the test with its text.
void ExecPython(const std::string& code);
// The same, returning the Python error's text ("" when there was none).
std::string ExecPythonError(const std::string& code);
// A global of the API context, converted.
template <typename T>
T PythonGlobal(const std::string& name);

// The API context: the globals of "__main__". Under a PythonEmbed::Lock.
pybind11::dict ApiContext();

// Usage events go to `record`, by name, instead of the analytics service; an
// empty function turns reporting off again.
void RecordUsageEvents(std::function<void(const std::string&)> record);

// Writes a file (made with its folders).
void WriteFile(const std::string& path, const std::string& text);

}  // namespace vlt::test

#include "python/PythonEmbed.h"

template <typename T>
T vlt::test::PythonGlobal(const std::string& name) {
  PythonEmbed::Lock lock;
  return ApiContext()[name.c_str()].template cast<T>();
}
