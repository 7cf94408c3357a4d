// Test-only writers of LAS files and of LAZ files with our own encoder (the
// counterpart of the importer's decoder), to make fixtures of every kind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace las::test {

using Bytes = std::vector<std::uint8_t>;

struct LasFile {
  unsigned version_minor = 2;  // 0 to 4; 4 writes the 375-byte header
  unsigned format = 0;         // point data format 0 to 10
  unsigned extra_bytes = 0;    // bytes after the format's own fields
  double scale[3] = {0.01, 0.01, 0.01};
  double offset[3] = {0, 0, 0};
  std::vector<Bytes> records;  // each of the format's length plus the extra bytes
  bool compressed = false;
  std::uint32_t chunk_size = 50000;
  bool chunk_table = true;  // false leaves -1 in place of the table's position
};

// Raw records of `count` points that look like a scan: slowly moving
// coordinates, several returns per pulse, GPS times with gaps, colours of
// 8 or 16 bits (`wide_color`), random extra bytes. The same seed gives the
// same records.
std::vector<Bytes> MakeRecords(unsigned format, unsigned extra_bytes, std::size_t count,
                               std::uint32_t seed, bool wide_color = true);

// The record length of a format without extra bytes.
unsigned BaseRecordLength(unsigned format);

// The whole file; the header's bounds come from the records.
Bytes WriteLas(const LasFile& file);

// Header fields that tests overwrite to make lying files.
namespace offsets {
inline constexpr std::size_t kPointCount = 107;
inline constexpr std::size_t kMaxX = 179;
inline constexpr std::size_t kMinX = 187;
inline constexpr std::size_t kMaxZ = 211;
inline constexpr std::size_t kMinZ = 219;
inline constexpr std::size_t kPointCount64 = 247;
}  // namespace offsets

void WriteFile(const std::filesystem::path& path, const Bytes& bytes);

}  // namespace las::test
