#include "python/PythonEmbed.h"

#include <pybind11/embed.h>

#include <boost/log/trivial.hpp>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>

#include "host/HostFileSystem.h"
#include "host/Platform.h"
#include "host/ProcessHelpers.h"
#include "python/VModule.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"

namespace fs = std::filesystem;

CoreUI* PythonEmbed::core = nullptr;
PythonEmbed::MainInterpreter PythonEmbed::main_interpreter;

namespace {

// How long Finalize waits for other threads to leave Python and for package
// work to stop before it leaves the interpreter to the end of the process.
constexpr std::chrono::seconds kShutdownWait{5};
constexpr std::chrono::minutes kVenvTimeLimit{5};
constexpr std::chrono::seconds kPipListTimeLimit{60};
constexpr std::chrono::seconds kCertifiTimeLimit{30};

// Who is inside Python and what package work runs; Finalize waits on it.
struct Activity {
  std::mutex mutex;
  std::condition_variable idle;
  bool closing = false;
  int entries = 0;
  int jobs = 0;
  // Python's identifiers of the threads holding a Lock, one per Lock.
  std::multiset<unsigned long> python_threads;
};
Activity activity;
// Raised with Finalize: child processes of package work are killed.
std::atomic<bool> stop_children{false};

std::mutex state_mutex;
std::string venv_dir;
PythonEmbed::Settings settings;

void LogError(const std::string& text) {
  BOOST_LOG_TRIVIAL(error) << text;
  std::cerr << text << std::endl;
}

void ReportError(const std::string& text) {
  LogError("[!] " + text);
  if (PythonEmbed::core != nullptr && PythonEmbed::core->timeline) {
    PythonEmbed::core->timeline->Error(text);
  }
}

std::string UserEnvironmentFolder() {
  return HostFileSystem::GetUserVeltraDir() + "/python";
}

std::string FrameworksLink() {
  return PythonEmbed::GetVenvDir() + "/Frameworks";
}

// The program's private library folder, when there is one to link. Asked of
// the platform layer, which does not warn about a folder most installations
// lack.
std::optional<std::string> LibsDir() {
  const std::string folder = vlt::platform::LibrariesFolder().string();
  std::error_code error;
  if (folder.empty() || !fs::is_directory(folder, error)) return std::nullopt;
  return folder;
}

// "3.11" from the interpreter's version text ("3.11.2 (main, ...").
std::string MajorMinor() {
  const std::string version = Py_GetVersion();
  const std::size_t first = version.find('.');
  const std::size_t second = version.find_first_not_of("0123456789", first + 1);
  return version.substr(0, second);
}

// The "version" the environment's marker names ("3.11.2"), or "".
std::string MarkerVersion(const std::string& marker) {
  std::ifstream file(marker);
  for (std::string line; std::getline(file, line);) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    key.erase(key.find_last_not_of(" \t") + 1);
    if (key != "version") continue;
    const std::size_t start = line.find_first_not_of(" \t", equals + 1);
    return start == std::string::npos ? std::string() : line.substr(start);
  }
  return {};
}

// The frameworks link of the environment points at the private library
// folder, replacing whatever single entry is in its place.
void LinkFrameworks() {
  const std::optional<std::string> libs = LibsDir();
  if (!libs) return;
  const std::string link = FrameworksLink();
  try {
    if (fs::is_symlink(fs::symlink_status(link)) || fs::exists(link)) fs::remove(link);
    fs::create_directory_symlink(*libs, link);
  } catch (const std::exception& e) {
    LogError(std::string("[!] ") + e.what());
  }
}

// Once, before the interpreter starts: the process environment the
// interpreter and its package tools see.
void PrepareEnvironment() {
  for (const char* name :
       {"PYTHONHOME", "PYTHON_HOME", "PYTHONPATH", "PYTHONPLATLIBDIR", "PYTHONSTARTUP",
        "PYTHONVERBOSE", "PYTHONEXECUTABLE", "PYTHONTHREADDEBUG", "PYTHONDUMPREFS", "PYTHONDEVMODE",
        "PYTHONUTF8", "PYTHONDEBUG"}) {
    vlt::SetEnvVar(name, "");
  }
  const std::string cache = PythonEmbed::GetVenvDir() + "/cache";
  std::error_code error;
  fs::create_directories(cache, error);
  if (error) LogError("[!] Could not make the pip cache folder " + cache + ": " + error.message());
  vlt::SetEnvVar("PIP_CACHE_DIR", cache);

  // certifi's bundle, when the environment sees certifi. Without it the
  // variables stay as they are: an empty SSL_CERT_FILE would take the
  // system's certificates from the program's own HTTPS client as well.
  vlt::ProcessOptions options;
  options.timeout = kCertifiTimeLimit;
  const vlt::ProcessResult certifi =
      vlt::Execute({PythonEmbed::GetVenvPythonExecutable(), "-Im", "certifi"}, options);
  std::string bundle = certifi.Succeeded() ? certifi.output : std::string();
  while (!bundle.empty() && std::string("\t\n\v\f\r").find(bundle.back()) != std::string::npos) {
    bundle.pop_back();
  }
  if (!bundle.empty() && fs::is_regular_file(bundle, error)) {
    for (const char* name : {"PIP_CERT", "SSL_CERT_FILE", "REQUESTS_CA_BUNDLE"}) {
      vlt::SetEnvVar(name, bundle);
    }
  }
  vlt::SetEnvVar("CC", "echo");
  vlt::SetEnvVar("CXX", "echo");
  // The Keras script sets this again from the main thread while workers may
  // be starting child processes: a variable that already exists is replaced
  // in place, where adding one could move the environment under them.
  vlt::SetEnvVar("TF_KERAS", "1");
}

// A UTF-8 text as the interpreter's wide text (surrogate escapes keep any
// byte that does not decode, so every path reaches it unchanged).
std::wstring Widen(const std::string& text) {
  wchar_t* wide = Py_DecodeLocale(text.c_str(), nullptr);
  if (wide == nullptr) throw std::runtime_error("cannot convert the path " + text);
  std::wstring result(wide);
  PyMem_RawFree(wide);
  return result;
}

// Starts the interpreter in isolated mode (no PYTHON variables, no user
// site folder) on the environment's interpreter and the module search path.
void StartInterpreter() {
  PyPreConfig preconfig;
  PyPreConfig_InitIsolatedConfig(&preconfig);
  preconfig.utf8_mode = 1;
  PyStatus status = Py_PreInitialize(&preconfig);
  if (PyStatus_Exception(status)) {
    throw std::runtime_error(status.err_msg != nullptr ? status.err_msg
                                                       : "pre-initialisation failed");
  }

  PyConfig config;
  PyConfig_InitIsolatedConfig(&config);
  config.install_signal_handlers = 1;
  config.parse_argv = 0;
  config.module_search_paths_set = 1;
  const auto check = [&config](PyStatus step) {
    if (PyStatus_Exception(step)) {
      PyConfig_Clear(&config);
      throw std::runtime_error(step.err_msg != nullptr ? step.err_msg : "bad configuration");
    }
  };
  for (const std::string& path : PythonEmbed::GetDefaultSysPaths()) {
    check(PyWideStringList_Append(&config.module_search_paths, Widen(path).c_str()));
  }
  // sys.executable names the environment's interpreter, so sys.prefix is the
  // environment and the site module adds what it installs.
  check(PyConfig_SetBytesString(&config, &config.executable,
                                PythonEmbed::GetVenvPythonExecutable().c_str()));
  pybind11::initialize_interpreter(&config, 0, nullptr, false);
}

}  // namespace

PythonEmbed::Settings PythonEmbed::GetSettings() {
  std::lock_guard<std::mutex> lock(state_mutex);
  return settings;
}

void PythonEmbed::SetSettings(const Settings& changed) {
  std::lock_guard<std::mutex> lock(state_mutex);
  settings = changed;
}

// ---- Lock and Job ----

PythonEmbed::Lock::Lock() {
  {
    std::lock_guard<std::mutex> guard(activity.mutex);
    if (!main_interpreter.initialized || activity.closing) return;
    ++activity.entries;
  }
  gil_state = static_cast<int>(PyGILState_Ensure());
  held = true;
  thread_ident = PyThread_get_thread_ident();
  std::lock_guard<std::mutex> guard(activity.mutex);
  activity.python_threads.insert(thread_ident);
}

PythonEmbed::Lock::~Lock() {
  if (!held) return;
  {
    std::lock_guard<std::mutex> guard(activity.mutex);
    activity.python_threads.erase(activity.python_threads.find(thread_ident));
  }
  PyGILState_Release(static_cast<PyGILState_STATE>(gil_state));
  {
    std::lock_guard<std::mutex> guard(activity.mutex);
    --activity.entries;
  }
  activity.idle.notify_all();
}

PythonEmbed::Job::Job() {
  std::lock_guard<std::mutex> guard(activity.mutex);
  if (activity.closing) return;
  ++activity.jobs;
  registered = true;
}

PythonEmbed::Job::~Job() {
  if (!registered) return;
  {
    std::lock_guard<std::mutex> guard(activity.mutex);
    --activity.jobs;
  }
  activity.idle.notify_all();
}

bool PythonEmbed::Job::Cancelled() {
  return stop_children.load();
}

// ---- Start and end ----

void PythonEmbed::Initialize(CoreUI* core_ui, std::optional<std::string> venvDir) {
  if (main_interpreter.started.exchange(true)) return;
  core = core_ui;
  main_interpreter.main_thread = std::this_thread::get_id();

  try {
    BuildVenv(venvDir ? *venvDir : UserEnvironmentFolder());
    PrepareEnvironment();
  } catch (const std::exception& e) {
    ReportError(std::string("Could not set up the Python environment: ") + e.what());
  }

  try {
    vlt::python::RegisterVModule();
    StartInterpreter();
  } catch (const std::exception& e) {
    // Without a running interpreter no Lock is ever held: scripts report
    // that Python is not running instead of running.
    ReportError(std::string("Python could not start: ") + e.what());
    return;
  }
  main_interpreter.present = true;
  main_interpreter.owns = true;
  main_interpreter.saved_thread_state = PyEval_SaveThread();
  main_interpreter.initialized = true;

  const std::string version = std::string("[i] Python ") + Py_GetVersion() + " in " + GetVenvDir();
  BOOST_LOG_TRIVIAL(info) << version;
  std::cerr << version << std::endl;
}

void PythonEmbed::Finalize() {
  if (!main_interpreter.initialized) return;
  if (std::this_thread::get_id() != main_interpreter.main_thread) {
    LogError("[!] The Python interpreter can only be finalised on the thread that started it");
    return;
  }
  {
    std::lock_guard<std::mutex> guard(activity.mutex);
    activity.closing = true;
  }
  stop_children = true;

  // Wait for the other threads: Python code running on them is asked to end
  // with SystemExit, which ExecScript and the Timeline's Python tasks catch.
  const auto deadline = std::chrono::steady_clock::now() + kShutdownWait;
  std::unique_lock<std::mutex> lock(activity.mutex);
  while (activity.entries > 0 || activity.jobs > 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      // Finalising under a thread that is still inside Python would pull
      // the interpreter from under it; the process ends it instead.
      LogError(
          "[!] Python is still busy on another thread; the interpreter is left to the end of "
          "the process");
      main_interpreter.initialized = false;
      main_interpreter.owns = false;
      return;
    }
    const std::vector<unsigned long> threads(activity.python_threads.begin(),
                                             activity.python_threads.end());
    if (!threads.empty()) {
      lock.unlock();
      const PyGILState_STATE state = PyGILState_Ensure();
      for (const unsigned long thread : threads)
        PyThreadState_SetAsyncExc(thread, PyExc_SystemExit);
      PyGILState_Release(state);
      lock.lock();
    }
    activity.idle.wait_for(lock, std::chrono::milliseconds(50));
  }
  lock.unlock();

  main_interpreter.initialized = false;
  PyEval_RestoreThread(main_interpreter.saved_thread_state);
  main_interpreter.saved_thread_state = nullptr;
  if (main_interpreter.present && main_interpreter.owns) pybind11::finalize_interpreter();
  main_interpreter.present = false;
  main_interpreter.owns = false;
}

bool PythonEmbed::IsInitialized() {
  return main_interpreter.initialized;
}

// ---- The environment ----

void PythonEmbed::BuildVenv(std::string folder) {
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    venv_dir = folder;
  }
  fs::create_directories(folder);
  if (IsVenvInstalled()) return;

  // Made once from the system's interpreter, with the system's packages
  // visible; pip comes from the interpreter's own bundled wheels, offline.
  std::vector<std::string> argv{GetPortablePythonExecutable(), "-Im", "venv",
                                "--system-site-packages"};
  if (fs::exists(folder + "/pyvenv.cfg")) argv.push_back("--upgrade");
  argv.push_back(folder);
  vlt::ProcessOptions options;
  options.timeout = kVenvTimeLimit;
  options.cancel = &stop_children;
  const vlt::ProcessResult result = vlt::ExecuteAndLog(argv, options);
  if (!result.Succeeded()) {
    ReportError("Could not make the Python environment in " + folder + " (see the log)");
  }
  LinkFrameworks();
}

bool PythonEmbed::IsVenvInstalled() {
  std::error_code error;
  const std::string marker = GetVenvDir() + "/pyvenv.cfg";
  if (!fs::exists(marker, error) || !fs::exists(GetVenvPythonExecutable(), error)) return false;
  // An environment of another Python release would not load its packages.
  const std::string version = MarkerVersion(marker);
  if (!version.empty() && version.rfind(MajorMinor() + ".", 0) != 0 && version != MajorMinor()) {
    return false;
  }
  const std::optional<std::string> libs = LibsDir();
  if (!libs) return true;
  const std::string link = FrameworksLink();
  if (!fs::exists(link, error)) return false;
  if (fs::is_symlink(fs::symlink_status(link, error))) {
    return fs::path(fs::read_symlink(link, error)) == fs::path(*libs);
  }
  return true;
}

bool PythonEmbed::PipInstall(const std::string& packages) {
  const Settings current = GetSettings();
  std::vector<std::string> argv{GetVenvPythonExecutable(),
                                "-Im",
                                "pip",
                                "install",
                                "--upgrade",
                                "--disable-pip-version-check",
                                "--no-input",
                                "--retries",
                                "0",
                                "--timeout",
                                std::to_string(current.pip_network_timeout.count())};
  std::istringstream words(packages);
  for (std::string package; words >> package;) argv.push_back(package);
  if (vlt::IsPlatformRosetta() && !current.extra_wheel_index.empty()) {
    argv.push_back("-f");
    argv.push_back(current.extra_wheel_index);
  }
  vlt::ProcessOptions options;
  options.timeout = current.pip_install_time_limit;
  options.cancel = &stop_children;
  const vlt::ProcessResult result = vlt::ExecuteAndLog(argv, options);
  if (result.Succeeded()) return true;
  if (!result.cancelled) ReportError("Could not install " + packages + " (see the log)");
  return false;
}

bool PythonEmbed::IsVenvPackageInstalled(const std::string& name) {
  vlt::ProcessOptions options;
  options.timeout = kPipListTimeLimit;
  options.cancel = &stop_children;
  const vlt::ProcessResult result =
      vlt::Execute({GetVenvPythonExecutable(), "-Im", "pip", "list", "--local", "--format",
                    "freeze", "--disable-pip-version-check"},
                   options);
  if (!result.started) {
    BOOST_LOG_TRIVIAL(error) << result.output;
    return false;
  }
  const std::string key = name + "==";
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key) == 0) return true;
  }
  return false;
}

std::string PythonEmbed::GetVenvDir() {
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    if (!venv_dir.empty()) return venv_dir;
  }
  return UserEnvironmentFolder();
}

std::string PythonEmbed::GetVenvPythonExecutable() {
  return GetVenvDir() + "/bin/" + PythonVersionWord();
}

std::string PythonEmbed::GetPortablePythonDir() {
  return VELTRA_PYTHON_PREFIX;
}

std::string PythonEmbed::GetPortablePythonExecutable() {
  return GetPortablePythonDir() + "/bin/" + PythonVersionWord();
}

std::string PythonEmbed::PythonVersionWord() {
  return "python" + MajorMinor();
}

std::vector<std::string> PythonEmbed::GetDefaultSysPaths() {
  const std::string prefix = GetPortablePythonDir();
  const std::string word = PythonVersionWord();
  std::vector<std::string> paths{prefix + "/lib/" + word, prefix + "/lib/" + word + "/lib-dynload"};
  // The system's package folders (the environment sees them), lowest
  // precedence first, as the environment's own folder comes last.
  std::error_code error;
  for (const std::string& folder :
       {prefix + "/lib/" + word + "/site-packages", prefix + "/lib/" + word + "/dist-packages",
        prefix + "/lib/python3/dist-packages", prefix + "/local/lib/" + word + "/dist-packages"}) {
    if (fs::is_directory(folder, error)) paths.push_back(folder);
  }
  paths.push_back(GetVenvDir() + "/lib/" + word + "/site-packages");
  return paths;
}
