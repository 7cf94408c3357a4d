#include "formfile/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace vlt {
namespace {

struct Job {
  const std::function<void(std::size_t)>* task;
  std::size_t count;
  std::size_t next = 0;  // claimed under the queue's lock
  std::size_t done = 0;  // counted under the caller's lock
};

// A lock for a few instructions at a time that never puts its waiters to
// sleep: workers woken together claim their tasks at once, where a sleeping
// lock would hand itself from one to the next, each hand-over a wake-up.
class SpinLock {
 public:
  void lock() {
    while (locked_.exchange(true, std::memory_order_acquire)) {
      while (locked_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> locked_{false};
};

// A handful of threads that wait for jobs and help with them. They live for
// the rest of the process and are never joined.
class Workers {
 public:
  static Workers& Shared() {
    static Workers* workers = new Workers();
    return *workers;
  }

  void Run(std::size_t count, const std::function<void(std::size_t)>& task) {
    Job job{&task, count};
    Start(job);
    WorkOn(job);
    std::unique_lock lock(done_mutex_);
    finished_.wait(lock, [&job] { return job.done == job.count; });
  }

  // Queues a job and wakes every sleeping worker at once.
  void Start(Job& job) {
    {
      std::lock_guard lock(queue_lock_);
      queue_.push_back(&job);
    }
    wake_.fetch_add(1, std::memory_order_release);
    wake_.notify_all();
  }

  // Claims and runs one of the job's own tasks; false when all are claimed.
  bool RunOneOf(Job& job) {
    std::size_t index = 0;
    {
      std::lock_guard lock(queue_lock_);
      if (job.next == job.count) return false;
      index = Claim(job);
    }
    RunTask(job, index);
    return true;
  }

  // Works on the job's own tasks until every one is claimed.
  void WorkOn(Job& job) {
    while (RunOneOf(job)) {
    }
  }

  // Waits for a started job, running its unclaimed tasks and helping with
  // whatever else is queued: tasks the job's own tasks queued among them.
  void Finish(Job& job) {
    WorkOn(job);
    std::unique_lock lock(done_mutex_);
    while (job.done != job.count) {
      lock.unlock();
      while (RunQueued()) {
      }
      lock.lock();
      if (job.done == job.count) break;
      // A job queued later does not wake this thread: it looks again soon.
      finished_.wait_for(lock, std::chrono::microseconds(200));
    }
  }

 private:
  Workers() {
    const unsigned threads = ParallelThreads() - 1;
    for (unsigned i = 0; i < threads; ++i) std::thread([this] { Serve(); }).detach();
  }

  // Claims the next task of `job`, under the queue's lock; the job leaves the
  // queue with its last claim.
  std::size_t Claim(Job& job) {
    const std::size_t index = job.next++;
    if (job.next == job.count) queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
    return index;
  }

  // Runs a claimed task and counts it done: the job's caller may return as
  // soon as the last one is counted, so nothing of the job is touched after.
  void RunTask(Job& job, std::size_t index) {
    (*job.task)(index);
    std::lock_guard lock(done_mutex_);
    if (++job.done == job.count) finished_.notify_all();
  }

  // Claims and runs the first queued task; false when none is queued.
  bool RunQueued() {
    Job* job = nullptr;
    std::size_t index = 0;
    {
      std::lock_guard lock(queue_lock_);
      if (queue_.empty()) return false;
      job = queue_.front();
      index = Claim(*job);
    }
    RunTask(*job, index);
    return true;
  }

  void Serve() {
    while (true) {
      const uint32_t seen = wake_.load(std::memory_order_acquire);
      if (!RunQueued()) wake_.wait(seen, std::memory_order_acquire);
    }
  }

  SpinLock queue_lock_;
  std::deque<Job*> queue_;
  std::atomic<uint32_t> wake_{0};
  std::mutex done_mutex_;
  std::condition_variable finished_;
};

}  // namespace

struct ParallelTasks::State {
  Job job;
  bool finished = false;
};

ParallelTasks::ParallelTasks(std::size_t count, std::function<void(std::size_t)> task)
    : task_(std::move(task)), state_(std::make_unique<State>(State{Job{&task_, count}})) {
  if (count > 0) Workers::Shared().Start(state_->job);
}

ParallelTasks::~ParallelTasks() {
  Wait();
}

void ParallelTasks::Wait() {
  if (state_->finished) return;
  state_->finished = true;
  if (state_->job.count > 0) Workers::Shared().Finish(state_->job);
}

bool ParallelTasks::RunOne() {
  return !state_->finished && Workers::Shared().RunOneOf(state_->job);
}

unsigned ParallelThreads() {
  return std::clamp(std::thread::hardware_concurrency(), 2u, 16u);
}

void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  if (count == 1) {
    task(0);
    return;
  }
  Workers::Shared().Run(count, task);
}

}  // namespace vlt
