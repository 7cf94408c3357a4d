/*
 * Runs blocking HTTP/1.1 exchanges over Boost.Beast's asynchronous operations, which are used
 * because a tcp_stream's deadline acts only on those. Http_call and Https_call each build their
 * own io_context and stream, let Connect resolve and connect, set the transfer deadline, and have
 * Exchange write the request and fill the caller's response. RunStep turns each asynchronous
 * operation into a blocking call that throws. The certificate folder is the one setting shared
 * between calls and sits behind a mutex. ParseServiceAddress works on text alone and opens no
 * connection.
 */
#include "net/Http.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <charconv>
#include <mutex>
#include <stdexcept>

namespace Network {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct CertificateSetting {
  std::mutex mutex;
  std::filesystem::path folder;
};

// A function-local static is built on first use, under the language's own locking, so static
// initialisers elsewhere can set the folder too.
CertificateSetting& Certificates() {
  static CertificateSetting setting;
  return setting;
}

// Runs one asynchronous step to its end and throws its error. The stream's
// deadline (set by the caller) bounds the step.
template <typename Start>
void RunStep(asio::io_context& io, Start&& start) {
  beast::error_code result;
  // A context that has run out of work stays stopped. Without restart() the next run() would
  // return at once, with the step unfinished and `result` still reading as success.
  io.restart();
  // The handler runs inside io.run(), so the reference to `result` is still valid. The variadic
  // tail takes whatever follows the error: an endpoint, a byte count or nothing.
  start([&result](beast::error_code error, auto&&...) { result = error; });
  io.run();
  if (result) throw beast::system_error(result);
}

// Resolves `host` and connects to the first endpoint that accepts, within the
// connect limit.
void Connect(asio::io_context& io, beast::tcp_stream& stream, const std::string& host,
             const std::string& port, std::chrono::milliseconds limit) {
  // One deadline covers both halves: with a limit of 4000 ms, a lookup that takes 1500 ms leaves
  // 2500 ms for connecting.
  const auto deadline = std::chrono::steady_clock::now() + limit;

  // The resolver has no deadline of its own: a timer cancels it.
  tcp::resolver resolver(io);
  asio::steady_timer timer(io, limit);
  tcp::resolver::results_type endpoints;
  beast::error_code result;
  bool timed_out = false;
  io.restart();
  resolver.async_resolve(host, port,
                         [&](beast::error_code error, tcp::resolver::results_type found) {
                           result = error;
                           endpoints = std::move(found);
                           // Without this, io.run() would keep waiting for the timer, and each
                           // lookup would last the full limit.
                           timer.cancel();
                         });
  timer.async_wait([&](beast::error_code error) {
    // A cancelled wait also calls its handler, with an error; that means the lookup ended first.
    if (error) return;
    timed_out = true;
    resolver.cancel();
  });
  io.run();
  // Tested before `result`, because cancelling the resolver leaves an "operation aborted" there
  // that would hide the real cause.
  if (timed_out) throw beast::system_error(beast::error::timeout);
  if (result) throw beast::system_error(result);

  stream.expires_at(deadline);
  RunStep(io, [&](auto handler) { stream.async_connect(endpoints, std::move(handler)); });
}

http::request<http::string_body> ToBeast(const HttpRequest& request) {
  // The match is case-sensitive: "GET" is known, "get" is not and throws.
  const http::verb verb = http::string_to_verb(request.method);
  if (verb == http::verb::unknown)
    throw std::invalid_argument("unknown HTTP method: " + request.method);
  http::request<http::string_body> message{verb, request.target, 11};
  // insert() keeps repeated names as separate fields, where set() would replace the earlier one.
  for (const HttpHeader& header : request.headers) message.insert(header.name, header.value);
  if (!request.body.empty()) {
    message.body() = request.body;
    message.prepare_payload();
  }
  return message;
}

// Writes the request and reads one whole response, body size limited.
template <typename Stream>
void Exchange(asio::io_context& io, Stream& stream, const HttpRequest& request,
              HttpResponse& response, const HttpLimits& limits) {
  // The write operation refers to this message until it completes, so it must outlive the RunStep
  // call.
  http::request<http::string_body> message = ToBeast(request);
  RunStep(io, [&](auto handler) { http::async_write(stream, message, std::move(handler)); });

  // The body is read piece by piece and measured as it grows: the parser's own
  // body limit is not applied by the read operations of this Boost version.
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(limits.max_body);
  const beast::system_error too_large(http::error::body_limit);
  // This read may take in bytes past the header. They stay in `buffer`, so the body reads below
  // must go on with the same buffer and parser.
  RunStep(io, [&](auto handler) {
    http::async_read_header(stream, buffer, parser, std::move(handler));
  });
  // An announced length over the limit is refused before more of the body is read. A chunked
  // response announces none and is caught by the loop's check instead.
  if (parser.content_length() && *parser.content_length() > limits.max_body) throw too_large;
  while (!parser.is_done()) {
    RunStep(io, [&](auto handler) {
      http::async_read_some(stream, buffer, parser, std::move(handler));
    });
    // Checked after every piece, so the body can pass the limit by no more than one read before
    // the exchange stops. A body of exactly max_body bytes is accepted.
    if (parser.get().body().size() > limits.max_body) throw too_large;
  }

  http::response<http::string_body> reply = parser.release();
  // `response` is first touched here, with the whole reply read, so an earlier failure leaves the
  // caller's record as it was.
  response.status = reply.result_int();
  response.headers.clear();
  for (const auto& field : reply) {
    response.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  response.body = std::move(reply.body());
}

bool IsAddress(const std::string& host) {
  beast::error_code error;
  asio::ip::make_address(host, error);
  return !error;
}

// Takes the oldest entry of this thread's OpenSSL error queue. Callers empty the queue before the
// call they check, or an unrelated earlier error would be reported.
[[noreturn]] void ThrowSslError() {
  const unsigned long code = ERR_get_error();
  throw beast::system_error(
      beast::error_code(static_cast<int>(code), asio::error::get_ssl_category()));
}

}  // namespace

// The view points into this response's headers and is valid only while they are unchanged. A
// missing header and one with an empty value look the same.
std::string_view HttpResponse::Header(std::string_view name) const {
  auto same = [name](const HttpHeader& header) {
    return std::equal(header.name.begin(), header.name.end(), name.begin(), name.end(),
                      [](char a, char b) {
                        // tolower is undefined for negative values, which a plain char may hold;
                        // hence the casts.
                        return std::tolower(static_cast<unsigned char>(a)) ==
                               std::tolower(static_cast<unsigned char>(b));
                      });
  };
  auto found = std::find_if(headers.begin(), headers.end(), same);
  return found == headers.end() ? std::string_view() : std::string_view(found->value);
}

// Splits off the host, then reads whatever is left as ":port". "name:8443" gives host "name" and
// port "8443"; "2001:db8::1" gives that host, port "443" and authority "[2001:db8::1]".
ServiceAddress ParseServiceAddress(const std::string& text) {
  const auto malformed = [&text](const char* why) {
    return std::invalid_argument("the service address \"" + text + "\" " + why);
  };
  ServiceAddress address;
  address.authority = text;
  std::string_view rest = text;
  if (rest.empty()) throw malformed("is empty");
  if (rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) throw malformed("has no closing ']'");
    // For "[::1]:8443", `close` is 4, so the host is the 3 characters "::1" and ":8443" remains.
    address.host = std::string(rest.substr(1, close - 1));
    rest.remove_prefix(close + 1);
    if (!rest.empty() && rest.front() != ':') throw malformed("has text after ']'");
  } else {
    const std::size_t colon = rest.find(':');
    // More than one colon without brackets is a bare IPv6 address.
    if (colon != std::string_view::npos && rest.find(':', colon + 1) != std::string_view::npos) {
      address.host = text;
      address.authority = "[" + text + "]";
      rest = {};
    } else {
      address.host = std::string(rest.substr(0, colon));
      rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon);
    }
  }
  // What remains here starts with ':'. A lone colon, as in "name:", leaves no digits and is
  // rejected below.
  if (!rest.empty()) {
    rest.remove_prefix(1);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
    // The `end` test refuses trailing text: "443x" parses as 443 but stops at the "x". A value
    // such as 70000 fits an unsigned and needs the range test.
    if (error != std::errc() || end != rest.data() + rest.size() || port == 0 || port > 65535) {
      throw malformed("has no valid port");
    }
    address.port = std::string(rest);
  }
  const bool blank = std::any_of(address.host.begin(), address.host.end(), [](unsigned char c) {
    return std::isspace(c) || c == '/' || c == '@' || c == '?' || c == '#';
  });
  if (address.host.empty() || blank) throw malformed("names no host");
  return address;
}

void SetCertificateFolder(std::filesystem::path folder) {
  CertificateSetting& setting = Certificates();
  std::lock_guard<std::mutex> lock(setting.mutex);
  setting.folder = std::move(folder);
}

// Returns a copy, so the caller can list the folder without holding the lock.
std::filesystem::path CertificateFolder() {
  CertificateSetting& setting = Certificates();
  std::lock_guard<std::mutex> lock(setting.mutex);
  return setting.folder;
}

void load_root_certificates(ssl_ctx_st* context) {
  const std::filesystem::path folder = CertificateFolder();
  if (folder.empty()) return;
  // A folder that cannot be listed throws std::filesystem::filesystem_error, while a bad entry
  // throws the Boost error of ThrowSslError. Either way Https_call ends before it connects.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    ERR_clear_error();
    if (SSL_CTX_load_verify_locations(context, entry.path().c_str(), nullptr) != 1) ThrowSslError();
  }
}

void Https_call(const std::string& host, const HttpRequest& request, HttpResponse& response,
                const HttpLimits& limits, const std::string& port) {
  asio::io_context io;
  ssl::context context(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
  // OpenSSL honours SSL_CERT_FILE here, a variable that PrepareEnvironment in PythonEmbed.cpp may
  // set for the whole process.
  context.set_default_verify_paths();
  load_root_certificates(context.native_handle());
  context.set_verify_mode(ssl::verify_peer);

  // The stream uses both `io` and `context`, so it is declared last and destroyed first.
  beast::ssl_stream<beast::tcp_stream> stream(io, context);
  SSL* connection = stream.native_handle();
  // The certificate must be valid for the host: by name, or by address for
  // an address. Only names go out as the TLS server name.
  ERR_clear_error();
  if (IsAddress(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(connection), host.c_str()) != 1)
      ThrowSslError();
  } else {
    // Partial wildcards such as "w*.example.org" no longer match; a whole label, as in
    // "*.example.org", still does.
    SSL_set_hostflags(connection, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(connection, host.c_str()) != 1) ThrowSslError();
    if (SSL_set_tlsext_host_name(connection, host.c_str()) != 1) ThrowSslError();
  }

  Connect(io, beast::get_lowest_layer(stream), host, port, limits.connect);
  // Replaces the deadline Connect left on the stream. It is set once, so handshake, write and all
  // reads share the one transfer limit.
  beast::get_lowest_layer(stream).expires_after(limits.transfer);
  RunStep(io, [&](auto handler) {
    stream.async_handshake(ssl::stream_base::client, std::move(handler));
  });
  Exchange(io, stream, request, response, limits);

  // A server that drops the connection without a TLS close, or never answers
  // ours, has still sent its whole response.
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(1));
  try {
    RunStep(io, [&](auto handler) { stream.async_shutdown(std::move(handler)); });
  } catch (const beast::system_error& error) {
    const beast::error_code code = error.code();
    // Other errors still reach the caller, although `response` is already filled by then.
    if (code != asio::error::eof && code != ssl::error::stream_truncated &&
        code != beast::error::timeout) {
      throw;
    }
  }
}

void Http_call(const std::string& host, const std::string& port, const HttpRequest& request,
               HttpResponse& response, const HttpLimits& limits) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  Connect(io, stream, host, port, limits.connect);
  stream.expires_after(limits.transfer);
  Exchange(io, stream, request, response, limits);

  beast::error_code error;
  stream.socket().shutdown(tcp::socket::shutdown_both, error);
  // A peer that has already closed can leave the socket unconnected, which is no failure once the
  // response is in.
  if (error && error != beast::errc::not_connected) throw beast::system_error(error);
}

}  // namespace Network
