// The command line: where the API server listens, if anywhere.
#include <boost/log/trivial.hpp>
#include <boost/program_options.hpp>
#include <charconv>
#include <cstdint>
#include <iostream>

#include "api/Master.h"
#include "host/Host.h"

namespace po = boost::program_options;

namespace {

// Turns the arguments into one attempt to serve the API: the options are parsed, the port text is
// checked by ParsePort, and the resulting address goes to network->Start. A socket path wins over
// a TCP host, and with neither given no server is started. Failures are printed and logged rather
// than thrown to the caller, and running_server tells whether a start succeeded.
constexpr const char* kDefaultPort = "4004";
// TCP ports tried in all: the given one and the three after it.
constexpr int kPortAttempts = 4;

// A port is a whole number of 16 bits; "-1" or "70000" is refused rather than
// wrapped around.
unsigned ParsePort(const std::string& text) {
  std::uint16_t port = 0;
  const char* end = text.data() + text.size();
  // from_chars takes no leading blank or plus sign and stops at the first character that is no
  // digit, so "4004x" parses as 4004 but fails the test of stop against end. An empty text fails
  // with an error code.
  const auto [stop, error] = std::from_chars(text.data(), end, port);
  if (error != std::errc{} || stop != end) {
    po::invalid_option_value failure(text);
    failure.set_option_name("--port");
    throw failure;
  }
  return port;
}

}  // namespace

void Host::ParseStartupArgs(int argc, char** argv) {
  po::options_description options("Allowed options");
  options.add_options()("server", po::value<std::string>()->implicit_value("127.0.0.1"),
                        "server host")(
      "port", po::value<std::string>()->default_value(kDefaultPort), "server port")(
      "socket", po::value<std::string>()->implicit_value("/tmp/sock.ipc"),
      "socket or named pipe location")("onnx", po::value<std::string>(), "onnx file path")(
      "numpy", po::value<std::string>(), "numpy file path");

  po::variables_map arguments;
  unsigned port = 0;
  try {
    // Unknown options are skipped, so they do not prevent a start.
    po::store(po::command_line_parser(argc, argv).options(options).allow_unregistered().run(),
              arguments);
    po::notify(arguments);
    // The port is checked even when no server was asked for; a bad one ends the method here,
    // before running_server is touched.
    port = ParsePort(arguments["port"].as<std::string>());
  } catch (const std::exception& error) {
    std::cout << "Did not start server: " << error.what() << std::endl;
    BOOST_LOG_TRIVIAL(error) << "Did not start server: " << error.what();
    return;
  }

  running_server = false;
  if (arguments.count("socket") != 0) {
    // An IPC path that cannot be served leaves the program running without
    // a server, as a busy TCP port does.
    try {
      network->Start("ipc://" + arguments["socket"].as<std::string>());
      running_server = true;
    } catch (const std::exception& error) {
      std::cout << "Could not initialize server: " << error.what() << std::endl;
      BOOST_LOG_TRIVIAL(error) << "Could not initialize server: " << error.what();
    }
    return;
  }
  if (arguments.count("server") == 0) return;

  const std::string host = arguments["server"].as<std::string>();
  std::string address = "tcp://" + host + ":" + std::to_string(port);
  // With the default port the attempts go to 4004, 4005, 4006 and 4007; the first Start that does
  // not throw ends the loop.
  for (int attempt = 1; attempt <= kPortAttempts; ++attempt) {
    std::cout << "Starting server on " << host << " port " << port + attempt - 1 << std::endl;
    try {
      network->Start(address);
      running_server = true;
      return;
    } catch (const std::exception& error) {
      std::cout << "Could not initialize server: " << error.what() << std::endl;
      address = "tcp://" + host + ":" + std::to_string(port + attempt);
      if (attempt < kPortAttempts)
        std::cout << "Retrying with port " << port + attempt << std::endl;
    }
  }
  BOOST_LOG_TRIVIAL(error) << "Could not start the API server on " << host << " ports " << port
                           << " to " << port + kPortAttempts - 1;
}
