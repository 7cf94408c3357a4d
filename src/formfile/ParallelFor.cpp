#include "formfile/ParallelFor.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace vlt {
namespace {

struct Job {
  const std::function<void(std::size_t)>* task;
  std::size_t count;
  std::size_t next = 0;
  std::size_t done = 0;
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
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(&job);
    }
    work_.notify_all();
    // The caller works on its own job until every task is claimed.
    std::unique_lock lock(mutex_);
    while (job.next < job.count) RunOne(job, lock);
    finished_.wait(lock, [&job] { return job.done == job.count; });
  }

 private:
  Workers() {
    const unsigned threads = ParallelThreads() - 1;
    for (unsigned i = 0; i < threads; ++i) std::thread([this] { Serve(); }).detach();
  }

  // Claims one task of `job` under the lock, runs it without, and counts it
  // done; the job leaves the queue with its last claim.
  void RunOne(Job& job, std::unique_lock<std::mutex>& lock) {
    const std::size_t index = job.next++;
    if (job.next == job.count) queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
    lock.unlock();
    (*job.task)(index);
    lock.lock();
    if (++job.done == job.count) finished_.notify_all();
  }

  void Serve() {
    std::unique_lock lock(mutex_);
    while (true) {
      work_.wait(lock, [this] { return !queue_.empty(); });
      RunOne(*queue_.front(), lock);
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable finished_;
  std::deque<Job*> queue_;
};

}  // namespace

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
