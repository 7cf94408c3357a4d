// One-shot wrappers around zlib, zstd, LZ4 and Snappy. Every wrapper returns a
// DataContainer; a result counts as failed when its size is 0 or its status
// shows an error. The wrappers raise nothing: callers test the result and
// print their own messages.
//
// Decoders never allocate more than DecodeSizeLimit() bytes on the word of
// their input (an expected length, a zstd content size or a Snappy length
// all come from files): a larger size is a failed decode.
#pragma once

#include <cstddef>
#include <string>

namespace vlt {

inline constexpr std::size_t kDefaultDecodeSizeLimit = std::size_t{1} << 30;

std::size_t DecodeSizeLimit();
void SetDecodeSizeLimit(std::size_t bytes);

// The result of the codecs whose libraries report failure without a code.
struct FlaggedDataContainer {
  std::string data;
  std::size_t size = 0;
  bool failed = false;

  bool Failed() const { return size == 0 || failed; }
  std::string ErrorMessage() const { return failed ? "Compression failed" : "No error"; }
};

namespace zlib {

using CompressionLevel = int;

struct DataContainer {
  std::string data;
  std::size_t size = 0;
  int status = 0;  // zlib's return code, 0 = success

  bool Failed() const { return size == 0 || status != 0; }
  std::string ErrorMessage() const;
};

DataContainer CompressBytes(const void* source, std::size_t length, CompressionLevel level);
DataContainer Uncompress(const char* source, std::size_t length, std::size_t expected_length);

template <typename T, typename L>
DataContainer Compress(const T* source, L length, CompressionLevel level) {
  return CompressBytes(source, static_cast<std::size_t>(length), level);
}

}  // namespace zlib

namespace zstd {

using CompressionLevel = int;

struct DataContainer {
  std::string data;
  std::size_t size = 0;
  std::size_t status = 0;  // the library's raw return value: a size or an error code

  bool Failed() const;
  std::string ErrorName() const;
};

DataContainer CompressBytes(const void* source, std::size_t length, CompressionLevel level);
DataContainer Uncompress(const char* source, std::size_t length, std::size_t expected_length);

template <typename T, typename L>
DataContainer Compress(const T* source, L length, CompressionLevel level) {
  return CompressBytes(source, static_cast<std::size_t>(length), level);
}

}  // namespace zstd

namespace lz4 {

using CompressionLevel = int;  // acceleration of the fast compressor

using DataContainer = FlaggedDataContainer;

DataContainer CompressBytes(const void* source, std::size_t length, CompressionLevel level);
DataContainer Uncompress(const char* source, std::size_t length, std::size_t expected_length);

template <typename T, typename L>
DataContainer Compress(const T* source, L length, CompressionLevel level) {
  return CompressBytes(source, static_cast<std::size_t>(length), level);
}

}  // namespace lz4

namespace Snappy {

using CompressionLevel = int;  // accepted and ignored

using DataContainer = FlaggedDataContainer;

DataContainer CompressBytes(const void* source, std::size_t length, CompressionLevel level);
DataContainer Uncompress(const char* source, std::size_t length, std::size_t expected_length);

template <typename T, typename L>
DataContainer Compress(const T* source, L length, CompressionLevel level) {
  return CompressBytes(source, static_cast<std::size_t>(length), level);
}

}  // namespace Snappy

}  // namespace vlt
