#pragma once

// Walks over forms scattered on the heap ask for the memory of the forms they take next.

namespace vlt {

// Asks for the memory at `address` ahead of its use. Issued as an instruction of its own
// because the compiler drops a plain prefetch hint from the inlined walk loops. Never faults,
// whatever the address.
inline void Prefetch(const void* address) {
#if defined(__GNUC__) && defined(__x86_64__)
  asm volatile("prefetcht0 (%0)" : : "r"(address));
#else
  __builtin_prefetch(address);
#endif
}

}  // namespace vlt
