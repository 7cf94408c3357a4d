// Local stand-ins for the outside web services: a TLS server on 127.0.0.1
// whose certificate chains to a test root placed in the certificate folder,
// and a reader for the requests it received.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/Http.h"
#include "support/HttpTestServer.h"
#include "support/Process.h"

namespace vlt::test {

// A fresh folder with a test root in "certificate/" (made the program's
// certificate folder) and a server certificate for 127.0.0.1 and localhost.
class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("veltra-services");
    tls_ = MakeTestCertificates(dir_ / "tls", "DNS:localhost,IP:127.0.0.1");
    std::filesystem::create_directories(dir_ / "certificate");
    std::filesystem::copy_file(tls_.ca, dir_ / "certificate" / "test-root.pem");
    Network::SetCertificateFolder(dir_ / "certificate");
  }
  void TearDown() override {
    Network::SetCertificateFolder({});
    std::filesystem::remove_all(dir_);
  }

  // A TLS server with the trusted test certificate, answering `reply`.
  std::unique_ptr<HttpTestServer> StartServer(HttpTestServer::Reply reply) const {
    auto server = std::make_unique<HttpTestServer>(tls_);
    server->SetReply(std::move(reply));
    return server;
  }
  static std::string Address(const HttpTestServer& server) {
    return "127.0.0.1:" + server.port_text();
  }

  std::filesystem::path dir_;
  TlsFiles tls_;
};

// One request as the server read it.
struct SeenRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  explicit SeenRequest(const std::string& raw) {
    const std::size_t head_end = raw.find("\r\n\r\n");
    body = raw.substr(head_end + 4);
    std::size_t line_end = raw.find("\r\n");
    const std::string request_line = raw.substr(0, line_end);
    method = request_line.substr(0, request_line.find(' '));
    target = request_line.substr(method.size() + 1, request_line.rfind(' ') - method.size() - 1);
    while (line_end < head_end) {
      const std::size_t start = line_end + 2;
      line_end = raw.find("\r\n", start);
      const std::string line = raw.substr(start, line_end - start);
      const std::size_t colon = line.find(':');
      headers.emplace_back(line.substr(0, colon),
                           line.substr(line.find_first_not_of(' ', colon + 1)));
    }
  }

  std::vector<std::string> HeaderNames() const {
    std::vector<std::string> names;
    for (const auto& header : headers) names.push_back(header.first);
    return names;
  }
  std::string Header(const std::string& name) const {
    for (const auto& header : headers) {
      if (header.first == name) return header.second;
    }
    return {};
  }
};

// The value of a form field of an application/x-www-form-urlencoded body,
// decoded; empty when the body has no such field.
inline std::string FormField(const std::string& body, const std::string& name) {
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string field = body.substr(start, end - start);
    if (field.rfind(name + "=", 0) == 0) {
      std::string decoded;
      for (std::size_t i = name.size() + 1; i < field.size(); ++i) {
        if (field[i] == '%' && i + 2 < field.size()) {
          decoded.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16)));
          i += 2;
        } else {
          decoded.push_back(field[i] == '+' ? ' ' : field[i]);
        }
      }
      return decoded;
    }
    start = end + 1;
  }
  return {};
}

}  // namespace vlt::test
