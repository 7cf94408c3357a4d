/*
 * Cuts bytes into pieces that are compressed and encoded independently, each paired with its raw
 * size so that a reader can size its output.
 */
#include "formfile/EmbeddedChunks.h"

#include <zstd.h>

#include <stdexcept>

#include "formfile/Base64.h"

namespace vlt {

std::vector<std::pair<std::string, std::size_t>> MakeEmbeddedChunks(std::string_view bytes) {
  std::vector<std::pair<std::string, std::size_t>> chunks;
  // Large enough for the worst case of a full chunk, so one buffer serves every round.
  std::string frame(ZSTD_compressBound(kEmbeddedChunkSize), '\0');
  // For example, 20000 bytes give pieces of 8192, 8192 and 3616.
  for (std::size_t offset = 0; offset < bytes.size(); offset += kEmbeddedChunkSize) {
    std::string_view part = bytes.substr(offset, kEmbeddedChunkSize);
    // One-shot compression records the content size in the frame header.
    std::size_t written = ZSTD_compress(frame.data(), frame.size(), part.data(), part.size(), 19);
    if (ZSTD_isError(written))
      throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(written));
    chunks.emplace_back(base64_encode(std::string_view(frame.data(), written)), part.size());
  }
  return chunks;
}

}  // namespace vlt
