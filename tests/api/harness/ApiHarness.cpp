// The API server without a window: the core, the network front end and a
// 60 Hz loop that drains the Timeline, so the API can be driven by the test
// client where there is no display.
//
//   api_harness --socket PATH | --server HOST [--port N]
//
// Prints "listening URL" once the server is up. A CloseWindow request with
// close set ends it with status 0, as does SIGINT or SIGTERM. Lines on the
// standard input stand in for the user: "press step_forward" and
// "press stop_debug" click the debugger buttons.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "support/ApiServer.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) {
  g_stop = 1;
}

// Reads whatever whole lines the standard input holds, without waiting.
void ReadCommands(vlt::test::ApiServer& server, std::string& pending, bool& open) {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  while (open && ::poll(&input, 1, 0) > 0) {
    char buffer[256];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
      open = false;
      break;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
  }
  for (std::size_t end; (end = pending.find('\n')) != std::string::npos;
       pending.erase(0, end + 1)) {
    const std::string line = pending.substr(0, end);
    if (line.rfind("press ", 0) == 0) {
      try {
        server.PressDebuggerButton(line.substr(6));
      } catch (const std::exception& error) {
        std::cerr << "[!] " << error.what() << std::endl;
      }
    } else if (!line.empty()) {
      std::cerr << "[!] unknown command: " << line << std::endl;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string url;
  std::string host;
  std::string port = "4004";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--socket")
      url = std::string("ipc://") + argv[i + 1];
    else if (option == "--server")
      host = argv[i + 1];
    else if (option == "--port")
      port = argv[i + 1];
  }
  if (url.empty() && !host.empty()) url = "tcp://" + host + ":" + port;
  if (url.empty()) {
    std::cerr << "usage: api_harness --socket PATH | --server HOST [--port N]\n";
    return 2;
  }

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  try {
    vlt::test::ApiServer server(url);
    std::cout << "listening " << url << std::endl;

    constexpr auto kFrame = std::chrono::microseconds(16667);
    std::string pending;
    bool input_open = true;
    auto next = std::chrono::steady_clock::now();
    while (!g_stop && !server.close_flag.value_or(false)) {
      server.Frame();
      ReadCommands(server, pending, input_open);
      next += kFrame;
      std::this_thread::sleep_until(next);
    }
  } catch (const nng::exception& error) {
    std::cerr << "[!] Could not start the API server: " << error.describe() << std::endl;
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "[!] " << error.what() << std::endl;
    return 1;
  }
  return 0;
}
