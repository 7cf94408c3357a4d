// How many rows one import may create. Every element of an array and every
// cell of a table becomes a row of a fused form (a value, a word and a uuid:
// about 44 bytes however small the element was in the file), so the count a
// file asks for is checked against this setting before any row is made.
#pragma once

#include <cstddef>
#include <string>

namespace vlt::importers {

inline constexpr std::size_t kDefaultImportRowLimit = std::size_t{1} << 27;

std::size_t ImportRowLimit();
void SetImportRowLimit(std::size_t rows);

// Throws std::runtime_error naming `source` and the count when `rows` exceeds
// the limit.
void CheckImportRows(std::size_t rows, const std::string& source);

}  // namespace vlt::importers
