// The HTTP client of the data pipes: one GET to the host, port and path a
// "pipe" form names, over plain TCP or TLS. It keeps no state between calls
// and never touches forms, so it can run on any thread.
#pragma once

#include <optional>
#include <string>

#include "net/Http.h"

namespace Network {

struct PipeTarget {
  std::string host;
  std::string port;
  std::string path = "/";
};

class BeastClient {
 public:
  // The body of the response, whatever its status, when it is longer than 4
  // bytes; nothing for a shorter one. Failures to resolve, connect, write or
  // read throw.
  std::optional<std::string> Get(const PipeTarget& target, const HttpLimits& limits = {}) const;
  // The same over TLS with the certificate checked (Https_call); the body of
  // any response, also an empty one.
  std::optional<std::string> GetSSL(const PipeTarget& target, const HttpLimits& limits = {}) const;
};

}  // namespace Network
