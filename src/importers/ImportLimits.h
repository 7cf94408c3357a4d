// How many rows one import may create. Every element of an array and every
// cell of a table becomes a row of a fused form (a value, a word and a uuid:
// about 44 bytes however small the element was in the file), so the count a
// file asks for is checked against this setting before any row is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vlt::importers {

inline constexpr std::size_t kDefaultImportRowLimit = std::size_t{1} << 27;

std::size_t ImportRowLimit();
void SetImportRowLimit(std::size_t rows);

// Throws std::runtime_error naming `source` and the count when `rows` exceeds
// the limit.
void CheckImportRows(std::size_t rows, const std::string& source);

// Whether this build runs under AddressSanitizer, which reserves far more
// address space than it uses: an address-space limit would stop it at once.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitized = true;
#else
inline constexpr bool kAddressSanitized = false;
#endif
#else
inline constexpr bool kAddressSanitized = false;
#endif

// What the child process that runs a mesh or scene import may use before it
// is stopped: its address space, its processor time and the time on the clock
// (a file that makes the importer wait uses no processor time).
struct ImportChildLimits {
  std::uint64_t memory_bytes = 0;
  unsigned cpu_seconds = 0;
  unsigned wall_seconds = 0;
};

// Half of this machine's memory (at least 2 GiB), 300 s of processor time, 600 s on the clock.
ImportChildLimits DefaultImportChildLimits();
ImportChildLimits GetImportChildLimits();
void SetImportChildLimits(const ImportChildLimits& limits);

// The largest file a mesh may name (a material library, a texture, a buffer).
inline constexpr std::uint64_t kMaxMeshNamedFileBytes = std::uint64_t{2} << 30;

}  // namespace vlt::importers
