// Running scripts against the live form tree: the API context, variables,
// script texts and the errors scripts raise.
#include <pybind11/embed.h>

#include <boost/log/trivial.hpp>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "form/Form.h"
#include "formfile/CoreFiles.h"
#include "python/PythonEmbed.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"

namespace py = pybind11;

namespace {

// Run as the last step of the context build, when the three c_ variables are already set, so its
// top-level code can use them.
constexpr const char* kApiScript = "scripts/v10/api.py";

// The script of the path: the embedded file, else the disk file with every
// line ending in a line feed; "" when there is neither.
std::string GetCode(const std::string& path) {
  // The embedded script wins over a disk file of the same path.
  if (std::optional<std::string> embedded = CoreFiles::GetEmbeddedFileAsString(path)) {
    return *embedded;
  }
  std::ifstream file(path);
  std::string code;
  // A file that cannot be opened fails the first getline, so it gives the same empty text as an
  // empty file.
  for (std::string line; std::getline(file, line);) code += line + "\n";
  return code;
}

// Both AddVar overloads call this before they take the Lock, so a reserved name is refused without
// entering Python.
void CheckVarRestriction(const std::string& name) {
  if (name == "c_timeline" || name == "c_universe" || name == "c_kerasmanager") {
    throw std::runtime_error("Reserved Variable Names");
  }
}

// The path as a Python string literal that reads back unchanged: raw where
// that is safe, else escaped.
std::string PathLiteral(const std::string& path) {
  const bool raw_is_safe =
      path.find_first_of("\"\n\r") == std::string::npos && (path.empty() || path.back() != '\\');
  if (raw_is_safe) return "R\"" + path + "\"";
  std::string literal = "\"";
  for (const char c : path) {
    switch (c) {
      case '\\':
        literal += "\\\\";
        break;
      case '"':
        literal += "\\\"";
        break;
      case '\n':
        literal += "\\n";
        break;
      case '\r':
        literal += "\\r";
        break;
      default:
        literal += c;
    }
  }
  return literal + "\"";
}

std::string StartupCode() {
  std::string code = "\nimport vmodule\nimport sys\nsys.path.clear()\n";
  // Each path goes in at the front, so the search order is the reverse of the list: A, B, C ends
  // as C, B, A. The environment's own packages, last in the list, are therefore searched first.
  for (const std::string& path : PythonEmbed::GetDefaultSysPaths()) {
    code += "sys.path.insert(0," + PathLiteral(path) + ")\n";
  }
  code +=
      "\nclass LogIO :\n"
      "    def write(self, *args, **kwargs) :\n"
      "        vmodule.LogIO(args[0])\n"
      "    def flush(self, *args, **kwargs) :\n"
      "        pass\n"
      "\nsys.stdout = LogIO()\n";
  // Printed after sys.stdout is replaced, so the version goes through LogIO to the log.
  code += "print(sys.version)\n";
  return code;
}

void PrintAndLogError(const std::string& text) {
  std::cout << text << std::endl;
  BOOST_LOG_TRIVIAL(error) << text;
}

// One step of the context build; false (after printing the error) when it
// failed and the later steps are to be skipped.
template <typename Step>
bool RunStep(Step&& step) {
  try {
    step();
    return true;
  } catch (const std::exception& e) {
    PrintAndLogError(e.what());
    return false;
  }
}

void NeedVenv() {
  if (!PythonEmbed::IsVenvInstalled()) PythonEmbed::BuildVenv(PythonEmbed::GetVenvDir());
}

}  // namespace

py::dict PythonEmbed::BuildVeltraApiContext() {
  NeedVenv();
  const std::string startup = StartupCode();
  const std::string api = GetCode(kApiScript);

  Lock lock;
  if (!lock) throw std::runtime_error("The embedded Python interpreter is not running");
  // This is the dictionary of the Python code now running on this thread, or null when there is
  // none. Both sources are live dictionaries, not copies, so names set here stay in them after the
  // call.
  PyObject* frame_globals = PyEval_GetGlobals();
  py::dict globals =
      frame_globals != nullptr
          ? py::reinterpret_borrow<py::dict>(frame_globals)
          : py::reinterpret_borrow<py::dict>(py::module_::import("__main__").attr("__dict__"));
  CoreUI* ui = core;
  // The && chain stops at the first failed step, but the dictionary is returned all the same. If
  // c_universe fails, c_kerasmanager is not set and the API script does not run; the caller learns
  // of it only from the log.
  RunStep([&] {
    py::exec(startup, globals, globals);
    // Must follow the startup code: importing vmodule registers Timeline with pybind11, and the
    // cast fails for an unregistered type.
    globals["c_timeline"] = ui != nullptr ? py::cast(ui->timeline) : py::none();
  }) &&
      RunStep([&] {
        globals["c_universe"] = ui != nullptr ? py::cast(ui->universe_content) : py::none();
      }) &&
      RunStep([&] {
        globals["c_kerasmanager"] = ui != nullptr ? py::cast(ui->keras_manager) : py::none();
      }) &&
      RunStep([&] { py::exec(api, globals, globals); });
  return globals;
}

bool PythonEmbed::ExecScript(const std::string& path, py::dict& globals, bool echo) {
  const std::string code = GetCode(path);
  if (code.empty()) return false;
  NeedVenv();

  Lock lock;
  if (!lock) {
    PrintAndLogError("[!] Python is not running: " + path + " was not run");
    DisplayKnownPythonErrors("The embedded Python interpreter is not running");
    return false;
  }
  globals["__file__"] = path;
  try {
    const std::string banner = "%> py::exec( " + path + " )";
    std::cerr << banner << std::endl;
    BOOST_LOG_TRIVIAL(info) << banner;
    if (echo) {
      std::cerr << code << std::endl;
      BOOST_LOG_TRIVIAL(info) << code;
    }
    py::exec(code, globals, globals);
    std::cout << "Python code executed successfully" << std::endl;
    BOOST_LOG_TRIVIAL(info) << "Python code executed successfully";
    // Reached only when the script ran to its end, so a message shown by the handler below is not
    // followed by this call.
    if (core != nullptr && core->timeline) core->timeline->CloseMessage();
    return true;
  } catch (const std::exception& e) {
    PrintAndLogError(e.what());
    DisplayKnownPythonErrors(e.what());
    return false;
  }
}

void PythonEmbed::AddVar(const std::string& name, const std::shared_ptr<Form>& form,
                         py::dict& globals) {
  CheckVarRestriction(name);
  Lock lock;
  if (!lock) throw std::runtime_error("The embedded Python interpreter is not running");
  // A non-null form can be cast only once vmodule has been imported, so build the API context
  // before adding forms.
  globals[name.c_str()] = form ? py::cast(form) : py::none();
}

void PythonEmbed::AddVar(const std::string& name, const std::string& value, py::dict& globals) {
  std::cerr << "Python variable: " << name << " = " << value << std::endl;
  CheckVarRestriction(name);
  Lock lock;
  if (!lock) throw std::runtime_error("The embedded Python interpreter is not running");
  try {
    globals[name.c_str()] = py::cast(value);
  } catch (const py::error_already_set& e) {
    // Carried on as a plain error: the caller need not touch Python.
    throw std::runtime_error(e.what());
  }
}

bool PythonEmbed::RunApiScript(
    const std::string& path, const std::vector<std::pair<std::string, std::string>>& texts,
    const std::vector<std::pair<std::string, std::shared_ptr<Form>>>& forms) {
  // Held for the whole run: the context is released before the lock.
  Lock lock;
  if (!lock) throw std::runtime_error("The embedded Python interpreter is not running");
  try {
    py::dict globals = BuildVeltraApiContext();
    // Variables are set after the API script has run, so they replace its names, and its top-level
    // code does not see them. A name in both lists ends up as the form.
    for (const auto& [name, text] : texts) AddVar(name, text, globals);
    for (const auto& [name, form] : forms) AddVar(name, form, globals);
    return ExecScript(path, globals, false);
  } catch (const py::error_already_set& e) {
    // The Lock outside the try block is still held here, so the Python error is read and released
    // under it.
    throw std::runtime_error(e.what());
  }
}

void PythonEmbed::DisplayKnownPythonErrors(const char* text) {
  if (core == nullptr || !core->timeline || text == nullptr) return;
  const std::string error(text);
  const std::size_t line_end = error.find('\n');
  // Tested before ValueError and against the whole text, so an error containing both phrases gets
  // the friendly message.
  if (error.find("No model found in config file.") != std::string::npos) {
    core->timeline->Error("No model found. This might be a weights-only file.");
  } else if (error.find("ValueError:") != std::string::npos) {
    // The line break is kept here: "ValueError: bad\nmore" shows "ValueError: bad\n". Without the
    // npos test, npos + 1 would wrap to 0 and a one-line error would show as empty text.
    core->timeline->DisplayMessage(
        "", line_end == std::string::npos ? error : error.substr(0, line_end + 1), true);
  } else {
    core->timeline->Error(error.substr(0, line_end));
  }
}
