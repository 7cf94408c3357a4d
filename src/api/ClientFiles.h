// Files named by API clients (save, load, snapshot and data paths). A client is
// not trusted to name something sensible: only regular files are read, up to a
// size per kind, and nothing that could block the reading thread (a FIFO, a
// device) is opened.
#pragma once

#include <cstdint>
#include <string>

namespace vlt {

inline constexpr std::uint64_t kMaxClientFormFileBytes = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kMaxClientSnapshotBytes = 0x7FFFFFFF;
// Data files (images, arrays, meshes, point clouds, tables) of any size: their
// importers bound what they read.
inline constexpr std::uint64_t kAnyClientDataFileSize = UINT64_MAX;

// Empty when `path` names a regular file of at most `max_bytes`; otherwise
// the reason, for a message.
std::string ClientFileProblem(const std::string& path, std::uint64_t max_bytes);

// The whole file; throws std::runtime_error with the reason when it is not a
// regular file of at most `max_bytes` or cannot be read.
std::string ReadClientFile(const std::string& path, std::uint64_t max_bytes);

}  // namespace vlt
