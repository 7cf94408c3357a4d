// The embedded Python interpreter and the private environment it runs in: a
// virtual environment in the user folder, made once from the system's Python
// with its packages visible. The interpreter starts on the main thread and
// gives its lock away at once; every entry into Python, from any thread,
// holds a PythonEmbed::Lock. Scripts see the form tree through the module
// "vmodule" and hand their changes to the main thread through the Timeline.
//
// The declarations below need no Python header; the script functions take
// and return pybind11 dictionaries, which only their callers include.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class CoreUI;
class Form;
struct _ts;

namespace pybind11 {
class dict;
}

class PythonEmbed {
 public:
  struct Settings {
    // Whether the first Keras model may install TensorFlow (several hundred
    // megabytes from the package index) into the environment. Off: a
    // missing TensorFlow is reported at once.
    bool install_packages_on_demand = false;
    // What that installation asks pip for: one pinned release.
    std::string tensorflow_requirement = "tensorflow==2.15.1";
    // pip's wait for one network answer; pip makes no retries.
    std::chrono::seconds pip_network_timeout{10};
    // The longest a whole installation may take before it is stopped.
    std::chrono::minutes pip_install_time_limit{30};
    // An extra wheel index (an HTTPS address ending in
    // "/third_party/tensorflow/index.html"), read only under x86 translation,
    // which Linux never reports; empty: none.
    std::string extra_wheel_index;
  };
  static Settings GetSettings();
  static void SetSettings(const Settings& settings);

  // The one interpreter of the process.
  struct MainInterpreter {
    bool present = false;  // an interpreter was started and not finalised
    bool owns = false;     // it is ours to finalise
    _ts* saved_thread_state = nullptr;
    std::atomic<bool> started{false};
    std::atomic<bool> initialized{false};
    std::thread::id main_thread;
  };

  // Holds the interpreter lock for the calling thread while the interpreter
  // runs. Before the start and from the beginning of Finalize on it holds
  // nothing and tests false: the caller must then leave Python alone.
  // Nests on one thread.
  class Lock {
   public:
    Lock();
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    explicit operator bool() const { return held; }

   private:
    bool held = false;
    int gil_state = 0;
    unsigned long thread_ident = 0;
  };

  // Marks background work on the environment (package checks and
  // installations) so that Finalize can stop its child processes and wait
  // for it. Tests false once Finalize has begun: the work must not start.
  class Job {
   public:
    Job();
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    explicit operator bool() const { return registered; }
    // True once Finalize has begun: the work should end without results.
    static bool Cancelled();

   private:
    bool registered = false;
  };

  // ---- The environment and the interpreter ----
  // Once per process, on the main thread: makes the environment when it is
  // missing (venvDir, or "python" in the user folder), starts the interpreter
  // and releases its lock. Never touches the network; a failure is logged
  // and reported, and start-up goes on (without Python when it cannot start).
  static void Initialize(CoreUI* core, std::optional<std::string> venvDir = std::nullopt);
  // On the thread that called Initialize: stops the package work and the
  // Python code running on other threads, waits for them (a few seconds at
  // most) and finalises the interpreter. Later calls do nothing.
  static void Finalize();
  static bool IsInitialized();

  // Makes the environment in the folder unless a complete one is there.
  static void BuildVenv(std::string folder);
  static bool IsVenvInstalled();
  // Installs the blank-separated packages with pip; false, reported through
  // the Timeline, when pip fails, takes too long or cannot run.
  static bool PipInstall(const std::string& packages);
  // Whether pip lists the package (exact name) as installed in the
  // environment. Runs pip: blocks the calling thread for a moment.
  static bool IsVenvPackageInstalled(const std::string& name);

  static std::string GetVenvDir();
  static std::string GetVenvPythonExecutable();
  // The system's Python installation the environment is made from.
  static std::string GetPortablePythonDir();
  static std::string GetPortablePythonExecutable();
  // The module search path: the standard library, its extension modules,
  // the system's package folders and last the environment's own packages.
  static std::vector<std::string> GetDefaultSysPaths();
  // "python3.11": the folder word of the running interpreter's version.
  static std::string PythonVersionWord();

  // ---- Scripts ----
  // The globals of "__main__" with vmodule imported, printing sent to the
  // log, c_timeline, c_universe and c_kerasmanager set and the API script
  // run. Throws std::runtime_error when the interpreter is not running. The
  // caller releases the dictionary while holding a Lock.
  static pybind11::dict BuildVeltraApiContext();
  // Runs the embedded script of the path (else the file on disk) with the
  // dictionary as its globals; true when it ran to its end. A Python error is
  // printed, logged and shown (first line) in the status panel; nothing is
  // thrown. A script found nowhere runs nothing and reports nothing.
  static bool ExecScript(const std::string& path, pybind11::dict& globals, bool echo);
  // Sets a variable of the dictionary: a form shared with Python (an empty
  // pointer becomes None) or a text. Throws std::runtime_error
  // "Reserved Variable Names" for c_timeline, c_universe and c_kerasmanager,
  // and when the interpreter is not running or the text is not UTF-8.
  static void AddVar(const std::string& name, const std::shared_ptr<Form>& form,
                     pybind11::dict& globals);
  static void AddVar(const std::string& name, const std::string& value, pybind11::dict& globals);
  // Runs the script in a fresh API context holding the variables (texts and
  // forms) and releases the context: BuildVeltraApiContext, AddVar and
  // ExecScript under one Lock. True when the script ran to its end; throws
  // std::runtime_error when Python is not running or a variable is refused.
  static bool RunApiScript(const std::string& path,
                           const std::vector<std::pair<std::string, std::string>>& texts,
                           const std::vector<std::pair<std::string, std::shared_ptr<Form>>>& forms);
  // Shows a Python error in the status panel: a friendly text for the
  // known ones, else the error's first line.
  static void DisplayKnownPythonErrors(const char* text);

  // Set by Initialize; its Timeline receives the messages.
  static CoreUI* core;
  static MainInterpreter main_interpreter;
};
