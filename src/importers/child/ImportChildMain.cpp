// veltra_import: reads one mesh or scene file with assimp and writes its
// scene record, for the program that started it (importers/ImportChild.h).
//
//   veltra_import --memory BYTES --cpu SECONDS INPUT RECORD
//
// It limits itself before it touches the input, opens only regular files
// that never block, and writes RECORD, an existing file, in place. Exit
// status 0: a record was written (a scene, or the reason assimp refused the
// file); 3: memory ran out; anything else: it could not do its work.
#include <assimp/scene.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <string_view>

#include "importers/Assimp.h"
#include "importers/ImportLimits.h"
#include "importers/SceneRecord.h"

namespace {

constexpr int kUsageStatus = 2;
constexpr int kOutOfMemoryStatus = 3;
constexpr int kWriteStatus = 4;

// A file opened for reading through stdio buffering.
class FileStream : public Assimp::IOStream {
 public:
  FileStream(std::FILE* file, std::size_t size) : file_(file), size_(size) {}
  ~FileStream() override { std::fclose(file_); }

  size_t Read(void* buffer, size_t size, size_t count) override {
    return size == 0 ? 0 : std::fread(buffer, size, count, file_);
  }
  size_t Write(const void*, size_t, size_t) override { return 0; }
  aiReturn Seek(size_t offset, aiOrigin origin) override {
    const int whence = origin == aiOrigin_SET   ? SEEK_SET
                       : origin == aiOrigin_CUR ? SEEK_CUR
                                                : SEEK_END;
    return std::fseek(file_, static_cast<long>(offset), whence) == 0 ? aiReturn_SUCCESS
                                                                     : aiReturn_FAILURE;
  }
  size_t Tell() const override {
    const long at = std::ftell(file_);
    return at < 0 ? 0 : static_cast<size_t>(at);
  }
  size_t FileSize() const override { return size_; }
  void Flush() override {}

 private:
  std::FILE* file_;
  std::size_t size_;
};

// The files assimp opens: the input, and whatever the input names (material
// libraries, textures, buffers). Each is opened without blocking and read
// only when it is a regular file; the ones the input names also only up to
// a size, so a name of a FIFO, a device or a huge file is just a missing file.
class GuardedFiles : public Assimp::IOSystem {
 public:
  explicit GuardedFiles(std::string input) : input_(std::move(input)) {}

  bool Exists(const char* path) const override {
    struct stat status {};
    return path != nullptr && ::stat(path, &status) == 0 && S_ISREG(status.st_mode);
  }
  char getOsSeparator() const override { return '/'; }

  Assimp::IOStream* Open(const char* path, const char* mode) override {
    if (path == nullptr || mode == nullptr || std::strchr(mode, 'w') != nullptr ||
        std::strchr(mode, 'a') != nullptr || std::strchr(mode, '+') != nullptr) {
      return nullptr;
    }
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat status {};
    const bool named = input_ != path;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        (named &&
         static_cast<std::uint64_t>(status.st_size) > vlt::importers::kMaxMeshNamedFileBytes)) {
      std::cerr << "[!] \"" << path << "\" is not a regular file of a readable size; not read"
                << std::endl;
      close(fd);
      return nullptr;
    }
    // Regular files never block; reads go back to waiting, as stdio expects.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
      close(fd);
      return nullptr;
    }
    return new FileStream(file, static_cast<std::size_t>(status.st_size));
  }
  void Close(Assimp::IOStream* stream) override { delete stream; }

 private:
  std::string input_;
};

bool Number(std::string_view text, unsigned long long& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

void Limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit limit{soft, hard};
  setrlimit(resource, &limit);
}

int Import(const std::string& input, std::FILE* out) {
  Assimp::Importer importer;
  importer.SetIOHandler(new GuardedFiles(input));
  const aiScene* scene = nullptr;
  try {
    scene = importer.ReadFile(input, kAssimpImportFlags);
  } catch (const std::bad_alloc&) {
    return kOutOfMemoryStatus;
  } catch (const std::exception& error) {
    // A refusal assimp threw instead of returning.
    return vlt::importers::WriteRefusalRecord(error.what(), out) ? 0 : kWriteStatus;
  }
  if (scene == nullptr) {
    // Assimp catches an allocation that failed and reports it as a refusal.
    const std::string reason = importer.GetErrorString();
    if (reason.find("bad_alloc") != std::string::npos) return kOutOfMemoryStatus;
    return vlt::importers::WriteRefusalRecord(reason, out) ? 0 : kWriteStatus;
  }
  const bool written = vlt::importers::WriteSceneRecord(*scene, out);
  return written ? 0 : kWriteStatus;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long memory = 0, cpu = 0;
  if (argc != 7 || std::string_view(argv[1]) != "--memory" || !Number(argv[2], memory) ||
      std::string_view(argv[3]) != "--cpu" || !Number(argv[4], cpu)) {
    std::cerr << "usage: veltra_import --memory BYTES --cpu SECONDS INPUT RECORD" << std::endl;
    return kUsageStatus;
  }
  // A crash leaves no core file; processor time past the limit ends the
  // process (SIGXCPU, then SIGKILL a little later).
  Limit(RLIMIT_CORE, 0, 0);
  if (cpu > 0) Limit(RLIMIT_CPU, cpu, cpu + 2);
  // Under AddressSanitizer the program that started us bounds our memory instead.
  if (memory > 0 && !vlt::importers::kAddressSanitized) {
    Limit(RLIMIT_AS, memory, memory);
    Limit(RLIMIT_FSIZE, memory, memory);
  }
  const int fd = ::open(argv[6], O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  std::FILE* out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (out == nullptr) {
    std::cerr << "cannot write the record \"" << argv[6] << "\": " << std::strerror(errno)
              << std::endl;
    return kWriteStatus;
  }
  static char buffer[1 << 20];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
  int status = 0;
  try {
    status = Import(argv[5], out);
  } catch (const std::bad_alloc&) {
    status = kOutOfMemoryStatus;
  }
  if (std::fclose(out) != 0 && status == 0) status = kWriteStatus;
  return status;
}
