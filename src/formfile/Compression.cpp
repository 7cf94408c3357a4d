#include "formfile/Compression.h"

#include <lz4.h>
#include <snappy.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <atomic>
#include <climits>
#include <iostream>

namespace vlt {
namespace {

std::atomic<std::size_t> decode_size_limit{kDefaultDecodeSizeLimit};

// A size read from a file is only trusted up to the limit.
bool WithinLimit(std::size_t bytes) {
  if (bytes <= DecodeSizeLimit()) return true;
  std::cerr << "[!] Error: decoded size of " << bytes << " bytes exceeds the limit of " << DecodeSizeLimit()
            << " bytes.\n";
  return false;
}

void WarnSizeMismatch() { std::cerr << "[i] Warning: request dest size incorrect. Resizing...\n"; }

}  // namespace

std::size_t DecodeSizeLimit() { return decode_size_limit.load(std::memory_order_relaxed); }

void SetDecodeSizeLimit(std::size_t bytes) { decode_size_limit.store(bytes, std::memory_order_relaxed); }

namespace zlib {

std::string DataContainer::ErrorMessage() const {
  switch (status) {
    case Z_OK: return "No error. ";
    case Z_BUF_ERROR: return "Not enough room in the output buffer. ";
    case Z_MEM_ERROR: return "Not enough memory. ";
    case Z_DATA_ERROR:
    case Z_STREAM_ERROR: return "Level parameter is invalid. ";
    default: return "";
  }
}

DataContainer CompressBytes(const void* source, std::size_t length, CompressionLevel level) {
  DataContainer result;
  uLongf out_length = compressBound(static_cast<uLong>(length));
  result.data.resize(out_length);
  result.status = compress2(reinterpret_cast<Bytef*>(result.data.data()), &out_length,
                            static_cast<const Bytef*>(source), static_cast<uLong>(length), level);
  result.size = result.status == Z_OK ? out_length : 0;
  result.data.resize(result.size);
  return result;
}

DataContainer Uncompress(const char* source, std::size_t length, std::size_t expected_length) {
  DataContainer result;
  if (!WithinLimit(expected_length)) {
    result.status = Z_MEM_ERROR;
    return result;
  }
  // An empty destination cannot hold any stream's output; zlib itself would
  // call that a data error.
  if (expected_length == 0) {
    result.status = Z_BUF_ERROR;
    return result;
  }
  result.data.resize(expected_length);
  uLongf out_length = static_cast<uLongf>(expected_length);
  result.status = uncompress(reinterpret_cast<Bytef*>(result.data.data()), &out_length,
                             reinterpret_cast<const Bytef*>(source), static_cast<uLong>(length));
  result.size = result.status == Z_OK ? out_length : 0;
  result.data.resize(result.size);
  return result;
}

}  // namespace zlib

namespace zstd {

bool DataContainer::Failed() const { return size == 0 || ZSTD_isError(status); }

std::string DataContainer::ErrorName() const { return ZSTD_getErrorName(status); }

DataContainer CompressBytes(const void* source, std::size_t length, CompressionLevel level) {
  DataContainer result;
  result.data.resize(ZSTD_compressBound(length));
  result.status = ZSTD_compress(result.data.data(), result.data.size(), source, length, level);
  result.size = ZSTD_isError(result.status) ? 0 : result.status;
  result.data.resize(result.size);
  return result;
}

DataContainer Uncompress(const char* source, std::size_t length, std::size_t expected_length) {
  DataContainer result;
  unsigned long long recorded = ZSTD_getFrameContentSize(source, length);
  if (recorded != expected_length) WarnSizeMismatch();
  bool known = recorded != ZSTD_CONTENTSIZE_UNKNOWN && recorded != ZSTD_CONTENTSIZE_ERROR;
  std::size_t out_length = known ? static_cast<std::size_t>(recorded) : expected_length;
  if (!WithinLimit(out_length)) {
    result.status = static_cast<std::size_t>(-ZSTD_error_memory_allocation);
    return result;
  }
  result.data.resize(out_length);
  result.status = ZSTD_decompress(result.data.data(), out_length, source, length);
  result.size = ZSTD_isError(result.status) ? 0 : result.status;
  result.data.resize(result.size);
  return result;
}

}  // namespace zstd

namespace lz4 {

DataContainer CompressBytes(const void* source, std::size_t length, CompressionLevel level) {
  DataContainer result;
  if (length > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) {
    result.failed = true;
    return result;
  }
  int bound = LZ4_compressBound(static_cast<int>(length));
  result.data.resize(static_cast<std::size_t>(bound));
  int written = LZ4_compress_fast(static_cast<const char*>(source), result.data.data(), static_cast<int>(length),
                                  bound, level);
  result.failed = written <= 0;
  result.size = result.failed ? 0 : static_cast<std::size_t>(written);
  result.data.resize(result.size);
  return result;
}

DataContainer Uncompress(const char* source, std::size_t length, std::size_t expected_length) {
  DataContainer result;
  if (!WithinLimit(expected_length) || expected_length > INT_MAX || length > INT_MAX) {
    result.failed = true;
    return result;
  }
  result.data.resize(expected_length);
  int written = LZ4_decompress_safe(source, result.data.data(), static_cast<int>(length),
                                    static_cast<int>(expected_length));
  result.failed = written < 0;
  result.size = result.failed ? 0 : static_cast<std::size_t>(written);
  result.data.resize(result.size);
  return result;
}

}  // namespace lz4

namespace Snappy {

DataContainer CompressBytes(const void* source, std::size_t length, CompressionLevel) {
  DataContainer result;
  try {
    result.data.resize(snappy::MaxCompressedLength(length));
    std::size_t written = 0;
    snappy::RawCompress(static_cast<const char*>(source), length, result.data.data(), &written);
    result.size = written;
    result.data.resize(written);
  } catch (const std::exception&) {
    result.data.clear();
    result.size = 0;
    result.failed = true;
  }
  return result;
}

DataContainer Uncompress(const char* source, std::size_t length, std::size_t expected_length) {
  DataContainer result;
  std::size_t recorded = 0;
  if (!snappy::GetUncompressedLength(source, length, &recorded)) {
    result.failed = true;
    return result;
  }
  if (recorded != expected_length) WarnSizeMismatch();
  if (!WithinLimit(recorded)) {
    result.failed = true;
    return result;
  }
  result.data.resize(recorded);
  if (!snappy::RawUncompress(source, length, result.data.data())) {
    result.failed = true;
    result.data.clear();
    return result;
  }
  result.size = recorded;
  return result;
}

}  // namespace Snappy

}  // namespace vlt
