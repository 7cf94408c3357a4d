/*
 * Answers HTTP requests on a loopback port from its own thread, over TLS when given certificate
 * files, and issues such files with the openssl command line tool. The constructor opens the
 * listener and then starts the thread, which handles one connection at a time: it reads a request,
 * records it and sends the reply that was set when the connection was taken. The reply and the
 * recorded requests are shared with the calling threads under one mutex. A stop flag ends the
 * loop, and the destructor waits for that.
 */
#include "support/HttpTestServer.h"

#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <stdexcept>

#include "support/Process.h"

namespace vlt::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

void Openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult result = RunProcess(argv);
  if (result.exit_code != 0) throw std::runtime_error("openssl failed:\n" + result.output);
}

const char* StatusText(unsigned status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// The "Content-Length" of a request head, 0 when it has none.
std::size_t ContentLength(std::string head) {
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The leading line break makes the name match only at the start of a header line, not inside
  // another header's name or value. The number parser skips the blank after the colon and stops at
  // the carriage return, so "Content-Length: 12" gives 12.
  const std::string name = "\r\ncontent-length:";
  const std::size_t at = head.find(name);
  return at == std::string::npos ? 0 : std::stoul(head.substr(at + name.size()));
}

}  // namespace

TlsFiles MakeTestCertificates(const std::filesystem::path& dir, const std::string& names) {
  std::filesystem::create_directories(dir);
  TlsFiles files{dir / "root.pem", dir / "server.pem", dir / "server.key"};
  const std::string root_key = (dir / "root.key").string();
  const std::string request = (dir / "server.csr").string();
  const std::string extensions = (dir / "server.ext").string();
  // The root signs itself, and the server's request below is signed with the root's key, so a
  // client that trusts only the root file accepts the server. The keys are left without a
  // passphrase, so that nothing stops to ask for one.
  Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", root_key, "-out", files.ca.string(), "-days", "2", "-subj",
           "/CN=Veltra Test Root"});
  Openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           files.key.string(), "-out", request, "-subj", "/CN=veltra test server"});
  {
    std::FILE* out = std::fopen(extensions.c_str(), "w");
    if (out == nullptr) throw std::runtime_error("cannot write " + extensions);
    std::fprintf(out, "subjectAltName=%s\n", names.c_str());
    std::fclose(out);
  }
  Openssl({"x509", "-req", "-in", request, "-CA", files.ca.string(), "-CAkey", root_key,
           "-CAcreateserial", "-out", files.cert.string(), "-days", "2", "-extfile", extensions});
  return files;
}

// The acceptor is built from the io context, so the context must stay declared before it; members
// are also destroyed in reverse order, acceptor first.
struct HttpTestServer::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::unique_ptr<asio::ssl::context> tls;
};

HttpTestServer::HttpTestServer(std::optional<TlsFiles> tls, int max_tls_version)
    : state_(std::make_unique<State>()) {
  if (tls) {
    state_->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    state_->tls->use_certificate_chain_file(tls->cert.string());
    state_->tls->use_private_key_file(tls->key.string(), asio::ssl::context::pem);
    // Zero keeps the library's own version range. Any other value caps the version, and the floor
    // and the security level are lowered with it, since OpenSSL's defaults may refuse the old
    // protocols a test asks for.
    if (max_tls_version != 0) {
      SSL_CTX_set_security_level(state_->tls->native_handle(), 0);
      SSL_CTX_set_min_proto_version(state_->tls->native_handle(), TLS1_VERSION);
      SSL_CTX_set_max_proto_version(state_->tls->native_handle(), max_tls_version);
    }
  }
  // Port 0 lets the system pick a free port, so servers running side by side do not collide. The
  // port chosen is read back once the socket is bound.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  // A blocking accept would not notice the stop flag, and the destructor would wait for a client
  // that never comes. Serve polls instead, sleeping 2 ms after each failed accept.
  state_->acceptor.non_blocking(true);
  port_ = state_->acceptor.local_endpoint().port();
  // Started last, because Serve uses the acceptor and the TLS context without a lock.
  thread_ = std::thread([this] { Serve(); });
}

HttpTestServer::~HttpTestServer() {
  stop_ = true;
  thread_.join();
}

void HttpTestServer::SetReply(Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  reply_ = std::move(reply);
}

std::string HttpTestServer::last_request() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_seen_.empty() ? std::string() : requests_seen_.back();
}

std::vector<std::string> HttpTestServer::all_requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_seen_;
}

void HttpTestServer::Serve() {
  while (!stop_) {
    tcp::socket socket(state_->io);
    boost::system::error_code error;
    state_->acceptor.accept(socket, error);
    if (error) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    // The exchange below gives up on any read error, "would block" included, so the reads have to
    // block.
    socket.non_blocking(false);
    // A client that never writes must not hold the server.
    timeval limit{2, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    Reply reply;
    {
      // Copied so that the lock is not held during the exchange and its delay. A SetReply made
      // after this point applies from the next connection on.
      std::lock_guard<std::mutex> lock(mutex_);
      reply = reply_;
    }
    // Generic over the stream, so the plain socket and the TLS stream share one exchange.
    auto exchange = [&](auto& stream) {
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const std::size_t got = stream.read_some(asio::buffer(buffer), error);
        if (error) return;
        request.append(buffer, got);
      }
      const std::size_t head = request.find("\r\n\r\n") + 4;
      // A read may already hold part of the body. With a head of 60 bytes and a Content-Length of
      // 12, reading goes on until 72 bytes are there; without a body the loop below does not run.
      const std::size_t whole = head + ContentLength(request.substr(0, head));
      while (request.size() < whole) {
        const std::size_t got = stream.read_some(asio::buffer(buffer), error);
        if (error) return;
        request.append(buffer, got);
      }
      {
        // Recorded before the delay and the answer, so a client that has its reply finds the
        // request here, and one that gave up waiting has still been recorded.
        std::lock_guard<std::mutex> lock(mutex_);
        requests_seen_.push_back(request);
      }
      ++requests_;
      const auto until = std::chrono::steady_clock::now() + reply.delay;
      // The delay is slept in short steps so that stopping the server cuts it short.
      while (!stop_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                                   StatusText(reply.status) +
                                   "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                                   "\r\nConnection: close\r\n\r\n" + reply.body;
      asio::write(stream, asio::buffer(response), error);
    };
    if (state_->tls) {
      asio::ssl::stream<tcp::socket&> stream(socket, *state_->tls);
      // A failed handshake, such as when the client rejects the certificate, records no request;
      // the loop goes on to the next connection.
      stream.handshake(asio::ssl::stream_base::server, error);
      if (!error) {
        exchange(stream);
        stream.shutdown(error);
      }
    } else {
      exchange(socket);
    }
    socket.close(error);
  }
}

}  // namespace vlt::test
