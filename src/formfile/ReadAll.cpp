/*
 * Fills a presized string by repeated reads until it is full, the file ends or a read fails, then
 * trims it to what arrived.
 */
#include "formfile/ReadAll.h"

#include <unistd.h>

#include <cerrno>

namespace vlt {

int ReadAll(int fd, std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      bytes.resize(done);
      return error;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return 0;
}

}  // namespace vlt
