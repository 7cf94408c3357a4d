// The floor of the API benchmarks: nng's request/reply exchange with a
// server that does nothing but answer.
#pragma once

#include <nng/nng.h>
#include <nng/protocol/reqrep0/rep.h>
#include <nng/protocol/reqrep0/req.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace vlt::bench {

inline void Check(int error, const char* call) {
  if (error != 0) throw std::runtime_error(std::string(call) + ": " + nng_strerror(error));
}

// The floor: a reply socket that answers every request with two bytes, on
// one thread of its own.
class BareServer {
 public:
  explicit BareServer(std::string url) : url_(std::move(url)) {
    Check(nng_rep0_open(&socket_), "nng_rep0_open");
    nng_socket_set_size(socket_, NNG_OPT_RECVMAXSZ, 0x7FFFFFFF);
    Check(nng_listen(socket_, url_.c_str(), nullptr, 0), "nng_listen");
    thread_ = std::thread([this] {
      while (true) {
        nng_msg* request = nullptr;
        if (nng_recvmsg(socket_, &request, 0) != 0) return;
        nng_msg_free(request);
        nng_msg* reply = nullptr;
        nng_msg_alloc(&reply, 2);
        if (nng_sendmsg(socket_, reply, 0) != 0) nng_msg_free(reply);
      }
    });
  }
  ~BareServer() {
    nng_close(socket_);
    thread_.join();
  }
  const std::string& url() const { return url_; }

 private:
  std::string url_;
  nng_socket socket_ = NNG_SOCKET_INITIALIZER;
  std::thread thread_;
};

class Requester {
 public:
  explicit Requester(const std::string& url) {
    Check(nng_req0_open(&socket_), "nng_req0_open");
    nng_socket_set_ms(socket_, NNG_OPT_RECVTIMEO, 20000);
    Check(nng_dial(socket_, url.c_str(), nullptr, NNG_FLAG_NONBLOCK), "nng_dial");
  }
  ~Requester() { nng_close(socket_); }

  // One exchange; the reply's size.
  std::size_t Exchange(const std::string& bytes) {
    Check(nng_send(socket_, const_cast<char*>(bytes.data()), bytes.size(), 0), "nng_send");
    char* data = nullptr;
    std::size_t size = 0;
    Check(nng_recv(socket_, &data, &size, NNG_FLAG_ALLOC), "nng_recv");
    nng_free(data, size);
    return size;
  }

 private:
  nng_socket socket_ = NNG_SOCKET_INITIALIZER;
};

}  // namespace vlt::bench
