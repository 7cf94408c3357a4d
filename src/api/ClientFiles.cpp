/*
 * Tests a path's type and size, and reads whole files under the same rules. ReadClientFile opens
 * the file first and tests the open descriptor, so the file measured is the one read even if the
 * path changes meanwhile. ClientFileProblem tells only how the path stood at the time of the call.
 */
#include "api/ClientFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "formfile/ReadAll.h"

namespace vlt {
namespace {

std::string StatProblem(const struct stat& status, std::uint64_t max_bytes) {
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  if (static_cast<std::uint64_t>(status.st_size) > max_bytes) {
    return "larger than " + std::to_string(max_bytes) + " bytes";
  }
  return {};
}

// Closes the descriptor on every way out.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string ClientFileProblem(const std::string& path, std::uint64_t max_bytes) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::strerror(errno);
  return StatProblem(status, max_bytes);
}

std::string ReadClientFile(const std::string& path, std::uint64_t max_bytes) {
  auto fail = [&path](const std::string& reason) {
    return std::runtime_error("cannot read \"" + path + "\": " + reason);
  };
  // Non-blocking: opening a FIFO must not wait for a writer.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) throw fail(std::strerror(errno));
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) throw fail(std::strerror(errno));
  if (std::string problem = StatProblem(status, max_bytes); !problem.empty()) throw fail(problem);

  // Allocated after the size test, so max_bytes bounds it.
  std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
  // ReadAll hands back an error number, 0 for success; the Descriptor closes the file on a throw
  // as well.
  if (const int error = ReadAll(file.fd, bytes); error != 0) throw fail(std::strerror(error));
  return bytes;
}

}  // namespace vlt
