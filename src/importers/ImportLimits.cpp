#include "importers/ImportLimits.h"

#include <atomic>
#include <stdexcept>

namespace vlt::importers {

namespace {

std::atomic<std::size_t> g_row_limit{kDefaultImportRowLimit};

}  // namespace

std::size_t ImportRowLimit() {
  return g_row_limit.load();
}

void SetImportRowLimit(std::size_t rows) {
  g_row_limit.store(rows);
}

void CheckImportRows(std::size_t rows, const std::string& source) {
  const std::size_t limit = ImportRowLimit();
  if (rows > limit) {
    throw std::runtime_error(source + " asks for " + std::to_string(rows) +
                             " rows; one import may create at most " + std::to_string(limit));
  }
}

}  // namespace vlt::importers
