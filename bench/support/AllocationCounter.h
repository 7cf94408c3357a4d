// Counts every allocation of the benchmark program (it replaces the global
// operator new), so that per-frame allocations show beside the times.
#pragma once

namespace vlt::bench {

// Allocations made by the program so far, from any thread.
long long Allocations();

}  // namespace vlt::bench
