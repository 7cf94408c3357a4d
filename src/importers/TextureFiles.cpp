/*
 * Judges a texture path by its file status alone, without opening it; a failed lookup counts as a
 * refusal.
 */
#include "importers/TextureFiles.h"

#include <system_error>

namespace importers {

bool IsOpenableTextureFile(const std::filesystem::path& path) {
  std::error_code error;
  if (path.empty() || !std::filesystem::is_regular_file(path, error)) return false;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return !error && size <= kMaxTextureFileBytes;
}

}  // namespace importers
