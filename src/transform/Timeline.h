// The one channel through which work reaches the main thread: tasks and forms
// posted from any thread, drained once per frame by the main loop. Tasks also
// wake the loop while it waits between frames, which runs them at once.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CoreUI;
class Form;

class Timeline {
 public:
  using Task = std::function<void()>;

  struct TaskQueue {
    std::deque<Task> tasks;
    std::mutex mutex;
  };

  explicit Timeline(CoreUI& core);
  ~Timeline();

  Timeline(const Timeline&) = delete;
  Timeline& operator=(const Timeline&) = delete;

  void BindTree(std::shared_ptr<Form> root_form, std::shared_ptr<Form> hardware_timeline_form);

  // Any thread.
  void Add(Task task);
  void Add(std::shared_ptr<Form> form);
  void Add(const Form& form);
  void Add(std::vector<Form>& forms);
  void Add(std::vector<std::shared_ptr<Form>>& forms);

  // Main thread only.
  void AddToNext(std::shared_ptr<Form> form);
  void AddToNext(const Form& form);
  void AddShared(std::shared_ptr<Form> form);
  void ProcessTimeline(std::shared_ptr<Form> unused_a = {}, std::shared_ptr<Form> unused_b = {});
  // The tasks of ProcessTimeline alone, without the queued forms (whose transforms may queue
  // themselves again, once a frame).
  void ProcessTasks();
  bool HasTasks();
  // Returns once a task is queued, or when the time is over.
  void AwaitTask(std::chrono::duration<double, std::milli> longest);
  void ProcessTaskQueue(TaskQueue& queue);
  void SwapActiveTaskQueue();
  TaskQueue& GetActiveTaskQueue();
  void Sync();
  void ReplayHistory();

  // Any thread: status texts in the "load_status_panel" form and the log.
  void DisplayMessage(const std::string& title, const std::string& text, bool flag = false);
  void CloseMessage();
  void Error(const std::string& text);

  CoreUI* core = nullptr;
  std::shared_ptr<Form> root;
  std::shared_ptr<Form> hardware_timeline;
  std::shared_ptr<Form> next_ui_queue;
  std::deque<std::shared_ptr<Form>> form_queue;
  std::mutex form_queue_mutex;
  std::array<TaskQueue, 2> task_queues;
  std::atomic<int> active_queue{0};

 private:
  std::mutex wake_mutex_;
  std::condition_variable wake_;

  // Runs one task or queued form; its failure is reported and the drain goes on.
  void RunGuarded(const std::function<void()>& work, const char* what);
};
