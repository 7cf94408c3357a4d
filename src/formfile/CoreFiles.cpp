/*
 * Finds files built into the program and puts their bytes together again. Both lookups turn the
 * path into a key and search the table held in Embedded; the one returning bytes then decodes and
 * decompresses the chunks in their stored order. The table must be assigned before the first
 * lookup, which otherwise finds nothing.
 */
#include "formfile/CoreFiles.h"

#include <algorithm>
#include <filesystem>

#include "formfile/Base64.h"
#include "formfile/Compression.h"
#include "formfile/EmbeddedChunks.h"

namespace {

const std::vector<CoreFiles::Chunk>* FindEmbedded(const std::string& path) {
  const CoreFiles::Table* table = CoreFiles::Embedded.get();
  if (table == nullptr) return nullptr;
  std::optional<std::string> key = CoreFiles::NormaliseKey(path);
  return key ? table->Find(*key) : nullptr;
}

}  // namespace

CoreFiles::Table::Table() {
  files_.max_load_factor(1.0f);
}

void CoreFiles::Table::Add(std::string key, std::initializer_list<Chunk> chunks) {
  // Adding a key again replaces its earlier chunks.
  files_[std::move(key)] = std::vector<Chunk>(chunks);
}

void CoreFiles::Table::AddBytes(std::string key, std::string_view bytes) {
  std::vector<Chunk> chunks;
  for (auto& [text, raw_size] : vlt::MakeEmbeddedChunks(bytes)) {
    // The chunk views this string, so it must not move afterwards. Appending to a deque leaves its
    // elements in place, whereas a growing vector would move them and leave views dangling.
    owned_texts_.push_back(std::move(text));
    chunks.push_back(Chunk{owned_texts_.back(), raw_size});
  }
  files_[std::move(key)] = std::move(chunks);
}

const std::vector<CoreFiles::Chunk>* CoreFiles::Table::Find(const std::string& key) const {
  auto found = files_.find(key);
  // The pointer stays valid until the key is added again or the table is freed.
  return found == files_.end() ? nullptr : &found->second;
}

std::vector<std::string> CoreFiles::Table::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(files_.size());
  for (const auto& entry : files_) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::unique_ptr<CoreFiles::Table> CoreFiles::Embed() {
  auto table = std::make_unique<Table>();
  vlt::embedded::FillAll(*table);
  return table;
}

std::optional<std::string> CoreFiles::NormaliseKey(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string key = std::filesystem::path(text).lexically_normal().generic_string();
  // "forms\x/../config.vlt" becomes "forms/config.vlt", while "/a", "../a" and "a/.." (which
  // reduces to ".") give nothing. Table keys are stored as given, so they must already have this
  // normalised form to be found.
  if (key.empty() || key == "." || key.front() == '/' || key == ".." || key.rfind("../", 0) == 0)
    return std::nullopt;
  return key;
}

bool CoreFiles::HasEmbeddedFile(const std::string& path) {
  return FindEmbedded(path) != nullptr;
}

std::optional<std::string> CoreFiles::GetEmbeddedFileAsString(const std::string& path) {
  const std::vector<Chunk>* chunks = FindEmbedded(path);
  if (chunks == nullptr) return std::nullopt;

  std::string bytes;
  std::size_t total = 0;
  for (const Chunk& chunk : *chunks) total += chunk.raw_size;
  bytes.reserve(total);
  for (const Chunk& chunk : *chunks) {
    std::string frame = vlt::base64_decode(chunk.text);
    vlt::zstd::DataContainer raw =
        vlt::zstd::Uncompress(frame.data(), frame.size(), chunk.raw_size);
    if (!raw.Failed()) bytes.append(raw.data.data(), raw.size);
  }
  return bytes;
}
