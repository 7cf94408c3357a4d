/*
 * Runs one import in the helper program and turns every way it can fail into an ImportStopped with
 * a readable reason. ImportInChild makes an empty record file, starts the helper with the limits,
 * the source path and the record's path, and reads the record back only after the helper has
 * succeeded. The record file lives as long as that call, so it is removed on success and on a
 * throw alike.
 */
#include "importers/ImportChild.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/Platform.h"
#include "host/ProcessHelpers.h"
#include "importers/ImportLimits.h"

namespace vlt::importers {

namespace {

namespace fs = std::filesystem;

constexpr const char* kHelperName = "veltra_import";
// What the helper's own messages may add to a report.
constexpr std::size_t kKeptOutput = 16 * 1024;
// The helper's exit status when an allocation failed under its memory limit.
constexpr int kOutOfMemoryStatus = 3;

// A file of our own, made empty and private, for the helper to write its
// record into; removed when the import ends.
class RecordFile {
 public:
  // A throw from here leaves no object behind, so the destructor does not run and path_ is never
  // empty when it does.
  RecordFile() {
    std::error_code error;
    fs::path folder = fs::temp_directory_path(error);
    if (error) folder = "/tmp";
    std::string name = (folder / "veltra-import-XXXXXX").string();
    // mkostemp replaces the six X in place, creates the file readable and writable by its owner
    // only, and fails rather than open an existing one.
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      throw ImportStopped("no file for the importer's result could be made in " + folder.string() +
                          ": " + std::strerror(errno));
    }
    // Only the name is needed from here on: the helper gets the path as an argument, and Read
    // opens the file anew.
    close(fd);
    path_ = name;
  }
  ~RecordFile() {
    std::error_code error;
    fs::remove(path_, error);
  }
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  const std::string& path() const { return path_; }

  std::string Read(std::uint64_t max_bytes) const {
    // The checks use the opened descriptor, not the path, so the file that was measured is the one
    // that is read. O_NOFOLLOW refuses a symbolic link put in its place.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) > max_bytes) {
      if (fd >= 0) close(fd);
      throw std::runtime_error("its result could not be read back");
    }
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      // A signal may interrupt the read before any byte arrives; that is no failure, so it is
      // tried again. End of file or a real error ends the loop, and the string is then cut to what
      // was read.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
    bytes.resize(done);
    return bytes;
  }

 private:
  std::string path_;
};

// The last line the helper wrote (an assertion's text, a sanitizer's
// summary), for the report.
std::string LastLine(const std::string& output) {
  std::size_t end = output.find_last_not_of("\r\n \t");
  if (end == std::string::npos) return {};
  const std::size_t begin = output.rfind('\n', end);
  // Without an earlier line break begin is npos, and begin + 1 wraps to 0, so the length is still
  // right. For "a\nbc\n" end is 3 and begin 1, which gives "bc".
  return output.substr(begin == std::string::npos ? 0 : begin + 1, end + 1 - (begin + 1));
}

// The order of the tests matters: a helper that never started or was stopped on the clock is
// reported as such before its exit code is looked at.
std::string Reason(const ProcessResult& result, const ImportChildLimits& limits) {
  if (!result.started) return "the import helper could not be started: " + LastLine(result.output);
  if (result.timed_out) {
    return "it took longer than " + std::to_string(limits.wall_seconds) + " s and was stopped";
  }
  if (result.exit_code == kOutOfMemoryStatus) {
    return "it needed more than the " + std::to_string(limits.memory_bytes >> 20) +
           " MiB of memory an import may use";
  }
  std::string reason;
  // An exit code above 128 stands for a signal, 128 plus its number. These two are taken for the
  // processor limit and must be tested before the general crash case below, which would otherwise
  // name the signal.
  if (result.exit_code == 128 + SIGXCPU || result.exit_code == 128 + SIGKILL) {
    reason = "it used more than " + std::to_string(limits.cpu_seconds) +
             " s of processor time and was stopped";
  } else if (result.exit_code > 128) {
    const char* name = strsignal(result.exit_code - 128);
    reason = std::string("the importer crashed (") + (name != nullptr ? name : "a signal") + ")";
  } else {
    reason = "the importer ended with status " + std::to_string(result.exit_code);
  }
  if (std::string line = LastLine(result.output); !line.empty()) reason += ": " + line;
  return reason;
}

}  // namespace

// When neither place holds the helper, the path beside the program is returned all the same, so
// the caller must expect that the file may not exist.
fs::path ImportHelperPath() {
  const fs::path beside = platform::ExecutableFolder() / kHelperName;
  std::error_code error;
  if (fs::is_regular_file(beside, error)) return beside;
#ifdef VELTRA_BUILD_BIN_DIR
  const fs::path built = fs::path(VELTRA_BUILD_BIN_DIR) / kHelperName;
  if (fs::is_regular_file(built, error)) return built;
#endif
  return beside;
}

SceneRecord ImportInChild(const std::string& path) {
  // Read once, so the helper's arguments, the clock and the error text agree even if the settings
  // change during the import.
  const ImportChildLimits limits = GetImportChildLimits();
  const std::string name = fs::path(path).filename().string();
  RecordFile record;
  ProcessOptions options;
  options.timeout = std::chrono::seconds(limits.wall_seconds);
  options.output_limit = kKeptOutput;
  if (kAddressSanitized) {
    // The sanitizer's own limits stand in for the address-space limit, and a
    // leak in the library is no failure of the import.
    const std::string inherited = GetEnvVar("ASAN_OPTIONS");
    // A limit below 1 MiB would shift down to 0, which the sanitizer reads as no limit at all;
    // hence at least 1.
    const std::string megabytes =
        std::to_string(std::max<std::uint64_t>(limits.memory_bytes >> 20, 1));
    // The inherited options come first because a later option overrides an earlier one of the same
    // name.
    options.environment["ASAN_OPTIONS"] =
        (inherited.empty() ? "" : inherited + ":") + "detect_leaks=0:allocator_may_return_null=1" +
        ":hard_rss_limit_mb=" + megabytes + ":max_allocation_size_mb=" + megabytes;
  }
  const ProcessResult result =
      Execute({ImportHelperPath().string(), "--memory", std::to_string(limits.memory_bytes),
               "--cpu", std::to_string(limits.cpu_seconds), path, record.path()},
              options);
  if (!result.Succeeded()) {
    throw ImportStopped("The import of \"" + name + "\" stopped: " + Reason(result, limits) + ".");
  }
  try {
    // The memory limit also bounds the size of the record that is read into this process.
    return ReadSceneRecord(record.Read(limits.memory_bytes));
  } catch (const ImportStopped&) {
    // Already a complete message, so it passes unchanged. This handler has to stand before the one
    // for std::exception, its base, which would wrap the text a second time.
    throw;
  } catch (const std::exception& error) {
    throw ImportStopped("The import of \"" + name + "\" stopped: " + error.what() + ".");
  }
}

}  // namespace vlt::importers
