// Linked into every program of the test run: it stands in front of the C
// library's connect() and lets an Internet socket reach 127.0.0.1 or ::1 only.
// Any other address ends the program at once with a message, so no test can
// talk to the outside world, not even through code that swallows its errors.
#include "support/LoopbackOnly.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<long> internet_connects{0};

using ConnectFunction = int (*)(int, const sockaddr*, socklen_t);

ConnectFunction NextConnect() {
  static const auto next = reinterpret_cast<ConnectFunction>(dlsym(RTLD_NEXT, "connect"));
  return next;
}

bool IsLoopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) == INADDR_LOOPBACK;
  }
  const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  static const unsigned char kMappedLoopback[16] = {0, 0, 0,    0,    0,   0, 0, 0,
                                                    0, 0, 0xff, 0xff, 127, 0, 0, 1};
  return IN6_IS_ADDR_LOOPBACK(&ip) ||
         std::memcmp(&ip, kMappedLoopback, sizeof kMappedLoopback) == 0;
}

[[noreturn]] void Refuse(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "?";
  const void* ip =
      address->sa_family == AF_INET
          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr)
          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  inet_ntop(address->sa_family, ip, text, sizeof text);
  std::fprintf(stderr,
               "[!] A test tried to connect to %s; tests may reach only 127.0.0.1 and ::1\n", text);
  std::abort();
}

}  // namespace

extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
  if (address != nullptr && (address->sa_family == AF_INET || address->sa_family == AF_INET6)) {
    internet_connects.fetch_add(1, std::memory_order_relaxed);
    if (!IsLoopback(address)) Refuse(address);
  }
  return NextConnect()(fd, address, length);
}

namespace vlt::test {

long InternetConnects() {
  return internet_connects.load(std::memory_order_relaxed);
}

}  // namespace vlt::test
