// Work split over a few threads for the codecs of large arrays. The calling
// thread takes part and tasks are claimed one at a time, so a call ends as
// soon as its tasks are done: a worker the machine does not get round to
// scheduling holds up no one, as it would at the barrier of a thread team.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace vlt {

// Runs `task(i)` for every i in [0, count), on the calling thread and the
// shared workers; returns when all have run. Calls may nest and may come
// from several threads at once. A task must not throw.
void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& task);

// Tasks handed to the shared workers without waiting for them. Wait (or the
// destructor) runs on the calling thread whatever no worker has taken yet,
// helps with other queued tasks meanwhile (those its own tasks may have
// started), and returns when all of its own have run. A task must not throw.
class ParallelTasks {
 public:
  ParallelTasks(std::size_t count, std::function<void(std::size_t)> task);
  ~ParallelTasks();
  ParallelTasks(const ParallelTasks&) = delete;
  ParallelTasks& operator=(const ParallelTasks&) = delete;

  void Wait();
  // Runs one task that no worker has taken yet on the calling thread; false
  // when none was left.
  bool RunOne();

 private:
  struct State;
  std::function<void(std::size_t)> task_;
  std::unique_ptr<State> state_;
};

// How many threads work on a call at most, the caller included: the machine's
// hardware threads, from 2 up to 16.
unsigned ParallelThreads();

}  // namespace vlt
