/*
 * Holds the program-wide import settings and checks row counts against them. The row limit is a
 * single atomic number, while the child limits are three values that belong together and are
 * copied whole under a mutex, so a reader never sees half of a change.
 */
#include "importers/ImportLimits.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>

namespace vlt::importers {

namespace {

std::atomic<std::size_t> g_row_limit{kDefaultImportRowLimit};

std::mutex g_child_mutex;

// Made on first use, so that a setting made while the program starts is not
// overwritten by this file's own start.
ImportChildLimits& ChildLimits() {
  // Callers hold g_child_mutex while they use the returned reference.
  static ImportChildLimits limits = DefaultImportChildLimits();
  return limits;
}

}  // namespace

std::size_t ImportRowLimit() {
  return g_row_limit.load();
}

void SetImportRowLimit(std::size_t rows) {
  g_row_limit.store(rows);
}

void CheckImportRows(std::size_t rows, const std::string& source) {
  // Read once, so the message names the limit that was applied. A count equal to the limit passes.
  const std::size_t limit = ImportRowLimit();
  if (rows > limit) {
    throw std::runtime_error(source + " asks for " + std::to_string(rows) +
                             " rows; one import may create at most " + std::to_string(limit));
  }
}

ImportChildLimits DefaultImportChildLimits() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for what it cannot tell; memory is then 0 and the lower bound applies. A
  // machine with 16 GiB gets 8 GiB, one with 3 GiB gets 2 GiB.
  const std::uint64_t memory =
      pages > 0 && page_size > 0 ? std::uint64_t(pages) * std::uint64_t(page_size) : 0;
  return {std::max<std::uint64_t>(memory / 2, std::uint64_t{2} << 30), 300, 600};
}

ImportChildLimits GetImportChildLimits() {
  std::lock_guard lock(g_child_mutex);
  return ChildLimits();
}

void SetImportChildLimits(const ImportChildLimits& limits) {
  std::lock_guard lock(g_child_mutex);
  ChildLimits() = limits;
}

}  // namespace vlt::importers
