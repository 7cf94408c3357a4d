// An allocator for lists that grow large for a frame and are given back
// after it (the glyphs of a font bin): blocks of a megabyte or more are pages
// of their own, so that freeing one returns its memory to the system at
// once, rather than leaving it resident in the heap.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace vlt::render {

template <typename T>
struct PageAllocator {
  using value_type = T;
  static constexpr std::size_t kPagedBytes = std::size_t{1} << 20;

  PageAllocator() = default;
  template <typename U>
  PageAllocator(const PageAllocator<U>&) {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    void* block = nullptr;
    if (bytes >= kPagedBytes) {
      block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (block == MAP_FAILED) throw std::bad_alloc();
    } else {
      block = std::malloc(bytes == 0 ? 1 : bytes);
      if (block == nullptr) throw std::bad_alloc();
    }
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t n) {
    if (n * sizeof(T) >= kPagedBytes) {
      munmap(block, n * sizeof(T));
    } else {
      std::free(block);
    }
  }
  template <typename U>
  bool operator==(const PageAllocator<U>&) const {
    return true;
  }
};

}  // namespace vlt::render
