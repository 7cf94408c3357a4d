#pragma once

#include <cstddef>
#include <functional>

// Runs task(i) for every i in [0, count) and returns once all have run, on threads of its choice
// (the shared workers of the form-file codecs, for one). The form model takes one where a large
// piece of work may be split; it starts no threads of its own.
using ParallelRun = std::function<void(std::size_t, const std::function<void(std::size_t)>&)>;
