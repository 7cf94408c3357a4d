/*
 * Runs child processes and wraps access to the process environment. Execute sets up the spawn,
 * starts the child with both output streams on one pipe, and polls that pipe in short steps so
 * that the time-out and the cancel flag are noticed even while the child is silent. Once the pipe
 * ends, or the drain time after a kill has passed, it reaps the child and turns the wait status
 * into an exit code. ExecuteAndLog wraps Execute and uses the quoted command line for its log text
 * alone; the child receives the raw argument vector.
 */
#include "host/ProcessHelpers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/log/trivial.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

extern char** environ;

namespace vlt {

namespace {

constexpr std::chrono::milliseconds kPollStep{50};
// After a kill, how long the pipe may stay open (a process that left the
// child's group could hold it) before the output is given up.
constexpr std::chrono::seconds kDrainAfterKill{2};

// The child's environment: ours, with the overrides applied.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    // An overridden name is skipped here and added below only when its new value is not empty. So
    // an override of A with "" removes A, and an override never leaves two entries for one name.
    if (overrides.count(name) == 0) entries.push_back(text);
  }
  for (const auto& [name, value] : overrides) {
    if (!value.empty()) entries.push_back(name + "=" + value);
  }
  return entries;
}

// The pointers lead into the strings of `texts`, which must outlive the result and stay unchanged
// while it is in use. The null at the end marks where the list stops for the spawn call.
std::vector<char*> PointerList(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Ends the child and every process it started (it leads its own group).
void KillGroup(pid_t pid) {
  // A negative pid addresses a whole process group, whose id is the child's pid because of the
  // group setting at spawn. If that fails, the child alone is signalled.
  if (kill(-pid, SIGKILL) != 0) kill(pid, SIGKILL);
}

}  // namespace

void SetEnvVar(std::string name, std::string value) {
  setenv(name.c_str(), value.c_str(), 1);
}

std::string GetEnvVar(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? std::string(value) : std::string();
}

std::string GetEnvPathSeparator() {
  return ":";
}

bool IsPlatformRosetta() {
  return false;
}

std::string Quote(const std::string& text) {
  std::string quoted = " \"";
  for (const char c : text) {
    // For example, a$b comes out as "a\$b" with a blank on either side.
    if (c == '"' || c == '$' || c == '`' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += "\" ";
  return quoted;
}

std::string QuoteExe(const std::string& path) {
  return Quote(path);
}

std::string CommandLineText(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& word : argv) text += Quote(word);
  return text;
}

ProcessResult Execute(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) throw std::invalid_argument("Execute needs a program to run");
  ProcessResult result;

  // Start the child in a group of its own, reading /dev/null and writing
  // both of its streams into one pipe.
  int fds[2];
  // Close-on-exec keeps both ends out of children that other threads may start meanwhile; a stray
  // copy of the write end would hold the pipe open after our child is gone. The copies made by
  // dup2 below lack the flag, so the child keeps its streams.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    result.output = std::string("cannot create a pipe: ") + std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  // Descriptors opened without close-on-exec (by a library, say) stay ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 makes a new group with the child's own pid as its id, which KillGroup relies on.
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t signals;
  sigemptyset(&signals);
  // With an empty mask the child does not inherit signals blocked in the calling thread. The
  // attributes hold a copy, so the set can be filled again below.
  posix_spawnattr_setsigmask(&attributes, &signals);
  // Signals this process ignores (an embedded interpreter ignores SIGPIPE)
  // are back to their defaults in the child.
  sigaddset(&signals, SIGPIPE);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &signals);

  // This needs a name of its own: `envp` points into its strings until the spawn call returns.
  const std::vector<std::string> environment = ChildEnvironment(options.environment);
  std::vector<char*> args = PointerList(argv);
  std::vector<char*> envp = PointerList(environment);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // Our copy of the write end has to go before reading starts, or read would never report the end
  // of the pipe.
  close(fds[1]);
  // The spawn call returns its error number, so the message is made from `rc` and not from errno.
  if (rc != 0) {
    close(fds[0]);
    result.output = "cannot run " + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  result.started = true;

  // Read until the pipe closes, watching the clock and the cancel flag.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  char buffer[4096];
  bool killed = false;
  std::chrono::steady_clock::time_point killed_at;
  while (true) {
    pollfd pfd{fds[0], POLLIN, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(kPollStep.count()));
    if (ready > 0) {
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EINTR)) break;
      if (n > 0) {
        // With a limit of 5000, a first read of 4096 bytes is kept whole, a second gives 904 and
        // later ones 0. The inner min stops the unsigned subtraction from wrapping. Reading goes
        // on past the limit so that the child does not block on a full pipe.
        std::size_t keep = static_cast<std::size_t>(n);
        if (options.output_limit > 0)
          keep = std::min(
              keep, options.output_limit - std::min(options.output_limit, result.output.size()));
        result.output.append(buffer, keep);
      }
    } else if (ready < 0 && errno != EINTR) {
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (killed) {
      if (now - killed_at > kDrainAfterKill) break;
      continue;
    }
    // Cancelling is tested first, so when both conditions hold only `cancelled` is set. After a
    // kill neither is tested again; the loop just drains the pipe.
    if (options.cancel != nullptr && options.cancel->load()) {
      result.cancelled = killed = true;
    } else if (options.timeout.count() > 0 && now >= deadline) {
      result.timed_out = killed = true;
    }
    if (killed) {
      killed_at = now;
      KillGroup(pid);
    }
  }
  close(fds[0]);

  int status = 0;
  // A signal can interrupt the wait; giving up then would leave the child unreaped and its status
  // unknown.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by SIGKILL, signal 9, gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ProcessResult ExecuteAndLog(const std::vector<std::string>& argv, const ProcessOptions& options) {
  const std::string command = "$> " + CommandLineText(argv) + "\n";
  std::cerr << command;
  BOOST_LOG_TRIVIAL(error) << command;
  ProcessResult result = Execute(argv, options);
  // The notes go into a copy, so the caller's `output` holds just what Execute returned.
  std::string outcome = result.output;
  if (result.timed_out) outcome += "[!] The command took too long and was stopped.\n";
  if (result.cancelled) outcome += "[!] The command was stopped.\n";
  std::cerr << outcome << "\n";
  BOOST_LOG_TRIVIAL(error) << outcome << "\n";
  return result;
}

}  // namespace vlt
