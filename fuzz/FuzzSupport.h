// Helpers shared by the fuzz targets: reading typed fields off the front of
// the input, a scratch file and folder of the process's own, and a quiet log.
#pragma once

#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <algorithm>
#include <boost/log/core.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "formfile/Compression.h"
#include "formfile/ConverterServices.h"
#include "formfile/CoreFiles.h"
#include "importers/DataIncludes.h"

namespace fuzz {

// Consumes the input from the front; reads past the end give zeros.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t Byte() { return offset_ < size_ ? data_[offset_++] : 0; }

  template <typename T>
  T Value() {
    T value{};
    const std::size_t count = std::min(sizeof(T), size_ - offset_);
    std::memcpy(&value, data_ + offset_, count);
    offset_ += count;
    return value;
  }

  // Up to `limit` bytes.
  std::string_view Bytes(std::size_t limit) {
    const std::size_t count = std::min(limit, size_ - offset_);
    std::string_view bytes(reinterpret_cast<const char*>(data_) + offset_, count);
    offset_ += count;
    return bytes;
  }
  std::string_view Rest() { return Bytes(size_ - offset_); }
  bool Empty() const { return offset_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

// An empty folder of this process, removed at exit: the base folder of form
// files, so relative includes find nothing of the tree's.
inline const std::string& ScratchFolder() {
  struct Folder {
    Folder() {
      path =
          (std::filesystem::temp_directory_path() / ("veltra-fuzz-" + std::to_string(::getpid())))
              .string();
      std::filesystem::create_directories(path);
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::string path;
  };
  static const Folder folder;
  return folder.path;
}

// Writes the bytes to a file named `name` in the scratch folder; the readers
// under test take paths.
inline std::string WriteScratchFile(const std::string& name, std::string_view bytes) {
  const std::string path = ScratchFolder() + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  std::fclose(file);
  if (!written) throw std::runtime_error("cannot write " + path);
  return path;
}

// Parse errors are the normal outcome of most inputs: logging each would
// make the log the bottleneck. Every target includes this header.
inline const bool kLogSilenced = [] {
  boost::log::core::get()->set_logging_enabled(false);
  return true;
}();

// Sizes and counts in form files come from the file: keep one decode (and
// the row counts, capped by a share of the same limit) within the fuzzer's
// memory limit.
inline void LimitFormFileDecodes() {
  vlt::SetDecodeSizeLimit(std::size_t{64} << 20);
}

// Form-file loads as the program makes them: includes may name embedded
// forms, and data files are read by the data importers.
inline void PrepareFormFileLoads() {
  LimitFormFileDecodes();
  CoreFiles::Embedded = CoreFiles::Embed();
  vlt::InstalledDataIncludes().Install(vlt::importers::ConverterDataIncludes());
}

// Stops the run with a report when an oracle finds a difference. The report
// goes where the sanitizers write theirs: the fuzzer may have closed the
// target's own standard error.
[[noreturn]] inline void Fail(const std::string& what) {
  __sanitizer_report_error_summary(("oracle failed: " + what).c_str());
  __builtin_trap();
}

}  // namespace fuzz
