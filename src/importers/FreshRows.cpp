/*
 * Asks the kernel to back a large range with writable pages from four threads, leaving partial
 * pages at either end alone.
 */
#include "importers/FreshRows.h"

#include <sys/mman.h>

#include <cstdint>

namespace vlt::importers {

void MakePresent(void* data, std::size_t bytes) {
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kLeast = std::size_t{4} << 20;
  constexpr int threads = 4;
  if (bytes < kLeast) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) / kPage * kPage;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / kPage * kPage;
  // The last thread takes the remainder: of 1,023 whole pages, three threads get 255 each and the
  // last gets 258.
  const std::uintptr_t share = (end - begin) / kPage / threads * kPage;
#pragma omp parallel for num_threads(threads)
  for (int i = 0; i < threads; ++i) {
    const std::uintptr_t from = begin + share * i;
    const std::uintptr_t to = i + 1 == threads ? end : from + share;
    madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  }
}

}  // namespace vlt::importers
