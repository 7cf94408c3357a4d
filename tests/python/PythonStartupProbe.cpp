// Starts and ends the embedded Python as the program's start-up and shutdown
// do, in a process of its own, logging to "logs/probe.log" in the user folder
// (VELTRA_USER_DIR) as the program logs to its log file.
//
//   python_startup_probe start
//       start-up: the environment in the user folder, the interpreter, one
//       script context; then shutdown.
//   python_startup_probe busy-shutdown SCRIPT MARKER
//       a worker thread runs SCRIPT (which queues a Timeline task and then
//       stays inside Python); once MARKER exists, shutdown: the interpreter
//       is finalised and the CoreUI, with the queued task, destroyed.
//
// Exits 0 when every step went as the program needs it.
#include <pybind11/embed.h>

#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/trivial.hpp>
#include <boost/log/utility/setup/file.hpp>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "formfile/CoreFiles.h"
#include "host/HostFileSystem.h"
#include "host/Waits.h"
#include "python/PythonCore.h"
#include "python/PythonEmbed.h"

namespace {

int Fail(const std::string& why) {
  std::cerr << "probe: " << why << std::endl;
  return 1;
}

int Start(vlt::test::PythonCore& python) {
  PythonEmbed::Initialize(&python.core);
  if (!PythonEmbed::IsInitialized()) return Fail("the interpreter did not start");
  {
    PythonEmbed::Lock lock;
    pybind11::dict context = PythonEmbed::BuildVeltraApiContext();
  }
  python.Drain();
  PythonEmbed::Finalize();
  return 0;
}

int BusyShutdown(vlt::test::PythonCore& python, const std::string& script,
                 const std::string& marker) {
  PythonEmbed::Initialize(&python.core);
  if (!PythonEmbed::IsInitialized()) return Fail("the interpreter did not start");
  bool script_ended = false;
  std::thread worker([&] {
    PythonEmbed::Lock lock;
    pybind11::dict context = PythonEmbed::BuildVeltraApiContext();
    script_ended = !PythonEmbed::ExecScript(script, context, false);
  });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  vlt::SleepUntil(
      [&] { return std::filesystem::exists(marker) || std::chrono::steady_clock::now() > give_up; },
      std::chrono::milliseconds(10));
  if (!std::filesystem::exists(marker))
    std::cerr << "probe: the script never signalled" << std::endl;

  PythonEmbed::Finalize();
  worker.join();
  if (!script_ended) return Fail("the script was not stopped by the shutdown");
  if (PythonEmbed::IsInitialized()) return Fail("the interpreter is still running");
  // After shutdown nothing enters Python, and nothing fails for trying.
  pybind11::dict none = pybind11::reinterpret_steal<pybind11::dict>(pybind11::handle());
  if (PythonEmbed::ExecScript(script, none, false)) return Fail("a script ran after shutdown");
  std::cout << "probe: finalised with a task queued" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::string user = HostFileSystem::GetUserVeltraDir();
  std::filesystem::create_directories(user + "/logs");
  boost::log::add_file_log(boost::log::keywords::file_name = user + "/logs/probe.log",
                           boost::log::keywords::open_mode = std::ios::app,
                           boost::log::keywords::auto_flush = true);
  boost::log::core::get()->set_filter(boost::log::trivial::severity >= boost::log::trivial::info);
  CoreFiles::Embedded = CoreFiles::Embed();

  // Destroyed last, after the interpreter: its Timeline may still hold a
  // Python task then.
  vlt::test::PythonCore python;
  if (mode == "start") return Start(python);
  if (mode == "busy-shutdown" && argc == 4) return BusyShutdown(python, argv[2], argv[3]);
  return Fail("usage: python_startup_probe start | busy-shutdown SCRIPT MARKER");
}
