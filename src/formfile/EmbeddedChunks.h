// The coding of one embedded file: cut into chunks of at most
// kEmbeddedChunkSize bytes, each chunk one zstd frame that records its content
// size, stored as base64 text. Shared by the build-time generator and the
// table itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vlt {

inline constexpr std::size_t kEmbeddedChunkSize = 8192;

// (base64 text of the frame, raw size) per chunk; an empty file has none.
// Throws std::runtime_error when zstd cannot compress a chunk.
std::vector<std::pair<std::string, std::size_t>> MakeEmbeddedChunks(std::string_view bytes);

}  // namespace vlt
