// Work split over a few threads for the codecs of large arrays. The calling
// thread takes part and tasks are claimed one at a time, so a call ends as
// soon as its tasks are done: a worker the machine does not get round to
// scheduling holds up no one, as it would at the barrier of a thread team.
#pragma once

#include <cstddef>
#include <functional>

namespace vlt {

// Runs `task(i)` for every i in [0, count), on the calling thread and the
// shared workers; returns when all have run. Calls may nest and may come
// from several threads at once. A task must not throw.
void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& task);

// How many threads work on a call at most, the caller included: the machine's
// hardware threads, from 2 up to 16.
unsigned ParallelThreads();

}  // namespace vlt
