// Texture files named by imported scenes and by forms ("path",
// "particle_texture", "elevation_texture", button textures) are outside
// input: only regular files of a bounded size are opened.
#pragma once

#include <cstdint>
#include <filesystem>

namespace importers {

inline constexpr std::uintmax_t kMaxTextureFileBytes = std::uintmax_t{512} << 20;

// True for a regular file (links followed) of at most kMaxTextureFileBytes.
bool IsOpenableTextureFile(const std::filesystem::path& path);

}  // namespace importers
