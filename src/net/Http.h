// One HTTP exchange at a time: connect, write one request, read one response,
// close. Plain TCP or TLS with the server's certificate checked against the
// system's trust store plus the program's certificate folder. Every step has a
// time limit and the response body a size limit, so no caller waits without
// bound or allocates what a server dictates.
//
// The request and response are our own small records: the HTTP library stays
// inside Http.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct ssl_ctx_st;

// The exception base of the network layer.
class Vexception : public virtual std::exception {
 public:
  explicit Vexception(std::string message) : message_(std::move(message)) {}
  ~Vexception() override = default;
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

namespace Network {

// A response whose status the caller did not expect.
class VexceptionStatus : public virtual Vexception {
 public:
  explicit VexceptionStatus(unsigned status)
      : Vexception("Unexpected response status: " + std::to_string(status)), status_(status) {}
  ~VexceptionStatus() override = default;
  unsigned GetStatus() const { return status_; }

 private:
  unsigned status_;
};

struct HttpHeader {
  std::string name;
  std::string value;
};

// Written exactly as given: the caller supplies the "Host" header and every
// other header; a body gets its "Content-Length" from the exchange.
struct HttpRequest {
  std::string method = "GET";
  std::string target = "/";
  std::vector<HttpHeader> headers;
  std::string body;
};

struct HttpResponse {
  unsigned status = 0;
  std::vector<HttpHeader> headers;
  std::string body;

  bool IsSuccess() const { return status >= 200 && status < 300; }
  // The first header of that name (case-insensitive), or empty.
  std::string_view Header(std::string_view name) const;
};

struct HttpLimits {
  // Name resolution and TCP connection together.
  std::chrono::milliseconds connect{4000};
  // The TLS handshake, writing the request and reading the whole response.
  std::chrono::milliseconds transfer{8000};
  std::size_t max_body = std::size_t{32} << 20;
};

// One exchange over TLS 1.2 or later with `host` (also the name the
// certificate must be valid for, and the TLS server name). Any status is
// returned in `response`; transport, TLS and limit failures throw
// boost::system::system_error (never VexceptionStatus).
void Https_call(const std::string& host, const HttpRequest& request, HttpResponse& response,
                const HttpLimits& limits = {}, const std::string& port = "443");

// The same over plain TCP.
void Http_call(const std::string& host, const std::string& port, const HttpRequest& request,
               HttpResponse& response, const HttpLimits& limits = {});

// Where an outside service lives, as the settings name it: "name",
// "name:port", "192.0.2.1:port" or "[2001:db8::1]:port"; port 443 when none
// is given. `authority` is the text for the "Host" header: as given, with
// brackets around a bare IPv6 address.
struct ServiceAddress {
  std::string host;
  std::string port = "443";
  std::string authority;
};

// Throws std::invalid_argument for an empty or malformed address.
ServiceAddress ParseServiceAddress(const std::string& text);

// The folder of trusted root certificates (PEM files) that every TLS exchange
// adds to the system's store; empty (the start) means the system's store only.
// Read again by every exchange.
void SetCertificateFolder(std::filesystem::path folder);
std::filesystem::path CertificateFolder();

// Adds every file of the certificate folder to the context's trusted
// certificates. Throws when the folder cannot be listed or an entry is not a
// loadable certificate file.
void load_root_certificates(ssl_ctx_st* context);

}  // namespace Network
