// The embedded-file table: resource files compiled into the program, keyed by
// their path relative to the resources folder ("forms/config.vlt"), consulted
// before the disk. Built once at start-up, read-only afterwards; lookups may
// run on any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class CoreFiles {
 public:
  struct Chunk {
    std::string_view text;  // base64 of one zstd frame
    std::size_t raw_size;   // bytes the frame decompresses to
  };

  class Table {
   public:
    Table();

    // Chunks whose text lives as long as the program (the generated sources).
    void Add(std::string key, std::initializer_list<Chunk> chunks);
    // Codes the bytes itself and keeps the text (tests, tools).
    void AddBytes(std::string key, std::string_view bytes);

    const std::vector<Chunk>* Find(const std::string& key) const;
    std::vector<std::string> Keys() const;  // sorted
    std::size_t size() const { return files_.size(); }

   private:
    std::unordered_map<std::string, std::vector<Chunk>> files_;
    std::deque<std::string> owned_texts_;
  };

  // Builds the whole table from the generated fill functions.
  static std::unique_ptr<Table> Embed();

  // The bytes of an embedded file (present and possibly empty), or nothing
  // when the table is not built or has no entry for the path. The path is
  // normalised lexically; absolute paths and paths that leave the resources
  // folder never match.
  static std::optional<std::string> GetEmbeddedFileAsString(const std::string& path);
  // Whether GetEmbeddedFileAsString finds the path, without decompressing it.
  static bool HasEmbeddedFile(const std::string& path);

  // The table key for a path, or nothing when the path can never be a key.
  static std::optional<std::string> NormaliseKey(std::string_view path);

  // The table the lookups read; null until start-up builds it, once, before
  // other threads start:
  //   CoreFiles::Embedded = CoreFiles::Embed();
  // Assigning again replaces (and frees) the table held before; it must not
  // happen while lookups run.
  static inline std::unique_ptr<Table> Embedded;
};

namespace vlt::embedded {
// Generated from the resources folder at build time.
void FillAll(CoreFiles::Table& table);
}  // namespace vlt::embedded
