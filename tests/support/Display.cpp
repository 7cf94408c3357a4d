/*
 * Gives windowed tests an X display by setting DISPLAY once per process. A DISPLAY that is already
 * set and not empty is kept; otherwise Xvfb is started, its display number is read back through a
 * pipe, and an exit handler ends it and reaps it.
 */
#include "support/Display.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

extern char** environ;

namespace vlt::test {
namespace {

pid_t xvfb_pid = 0;

void StopXvfb() {
  if (xvfb_pid > 0) {
    kill(xvfb_pid, SIGTERM);
    waitpid(xvfb_pid, nullptr, 0);
    xvfb_pid = 0;
  }
}

// Starts Xvfb, which writes the display number it chose to a pipe.
std::string StartXvfb() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("cannot create a pipe for Xvfb");
  std::string fd_text = std::to_string(fds[1]);
  const char* argv[] = {"Xvfb",         "-displayfd", fd_text.c_str(), "-screen",  "0",
                        "1920x1080x24", "-nolisten",  "tcp",           "-noreset", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // Neither output stream is shared: an Xvfb left behind by a program that
  // died must not hold its caller's pipes open.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawnp(&xvfb_pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child holds its own copy of the write end, under the number passed to -displayfd. Unless
  // this one is closed, the read below would never see the end of the pipe when Xvfb dies without
  // reporting.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start Xvfb (is the xvfb package installed?)");
  }
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    StopXvfb();
    throw std::runtime_error("Xvfb did not report a display number");
  }
  std::atexit(StopXvfb);
  return ":" + number;
}

}  // namespace

void EnsureDisplay() {
  static std::once_flag once;
  // If the start throws, the flag stays unset and the next call tries again.
  std::call_once(once, [] {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) return;
    setenv("DISPLAY", StartXvfb().c_str(), 1);
  });
}

}  // namespace vlt::test
