// A small HTTP(S) server on 127.0.0.1 for tests of the network layer: it
// answers every connection with one canned response, optionally after a
// delay, and keeps every request it read (head and body). TLS uses certificates made by
// MakeTestCertificates with Debian's openssl command.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vlt::test {

struct TlsFiles {
  std::filesystem::path ca;    // the root certificate (PEM)
  std::filesystem::path cert;  // the server's certificate, signed by the root
  std::filesystem::path key;
};

// A fresh root and a server certificate valid for `subject_alt_names`
// ("DNS:localhost,IP:127.0.0.1"), in `dir`.
TlsFiles MakeTestCertificates(const std::filesystem::path& dir,
                              const std::string& subject_alt_names);

class HttpTestServer {
 public:
  struct Reply {
    unsigned status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
  };

  // Plain HTTP, or TLS with the given files; `max_tls_version` (an OpenSSL
  // version constant, 0 for none) caps what the server offers.
  explicit HttpTestServer(std::optional<TlsFiles> tls = std::nullopt, int max_tls_version = 0);
  ~HttpTestServer();

  unsigned short port() const { return port_; }
  std::string port_text() const { return std::to_string(port_); }
  void SetReply(Reply reply);
  int requests() const { return requests_.load(); }
  std::string last_request() const;
  std::vector<std::string> all_requests() const;

 private:
  struct State;
  void Serve();

  std::unique_ptr<State> state_;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  Reply reply_;
  std::vector<std::string> requests_seen_;
  std::thread thread_;
};

}  // namespace vlt::test
