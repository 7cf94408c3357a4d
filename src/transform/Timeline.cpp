#include "transform/Timeline.h"

#include <boost/log/trivial.hpp>
#include <ctime>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <utility>

#include "form/Form.h"
#include "form/FormFields.h"
#include "form/Global.h"
#include "host/Req.h"
#include "net/AnalyticsProvider.h"
#include "transform/Truncation.h"
#include "ui/CoreUI.h"

namespace {

// Sets word 0 of a property that may be missing.
void SetFirstWord(Form* form, const std::string& text) {
  if (form != nullptr) vlt::SetFirstWord(*form, text);
}

Form* FindStatusPanel(const std::shared_ptr<Form>& root) {
  if (!root) return nullptr;
  const auto panel = root->GetSharedFormByType("load_status_panel", false);
  return panel.get();
}

}  // namespace

Timeline::Timeline(CoreUI& core_ui) : core(&core_ui), root(core_ui.root) {}

Timeline::~Timeline() = default;

void Timeline::BindTree(std::shared_ptr<Form> root_form,
                        std::shared_ptr<Form> hardware_timeline_form) {
  hardware_timeline = std::move(hardware_timeline_form);
  next_ui_queue = root_form ? root_form->GetSharedFormByType("next_ui_queue", false) : nullptr;
}

void Timeline::Add(Task task) {
  // The queue index may flip between the read and the lock: then the task
  // would land in a queue the drain has already passed, so read again.
  while (true) {
    const int index = active_queue.load(std::memory_order_acquire);
    TaskQueue& queue = task_queues[static_cast<std::size_t>(index)];
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (active_queue.load(std::memory_order_acquire) == index) {
      queue.tasks.push_back(std::move(task));
      break;
    }
  }
  // Under the waiter's lock, so the wake cannot fall between its test and its wait.
  std::lock_guard<std::mutex> lock(wake_mutex_);
  wake_.notify_all();
}

bool Timeline::HasTasks() {
  for (TaskQueue& queue : task_queues) {
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (!queue.tasks.empty()) return true;
  }
  return false;
}

void Timeline::AwaitTask(std::chrono::duration<double, std::milli> longest) {
  std::unique_lock<std::mutex> lock(wake_mutex_);
  wake_.wait_for(lock, longest, [this] { return HasTasks(); });
}

void Timeline::Add(std::shared_ptr<Form> form) {
  std::lock_guard<std::mutex> lock(form_queue_mutex);
  form_queue.push_back(std::move(form));
}

void Timeline::Add(const Form& form) {
  auto copy = std::make_shared<Form>(form);
  std::lock_guard<std::mutex> lock(form_queue_mutex);
  form_queue.push_back(std::move(copy));
}

void Timeline::Add(std::vector<Form>& forms) {
  for (const Form& form : forms) Add(form);
}

void Timeline::Add(std::vector<std::shared_ptr<Form>>& forms) {
  for (const auto& form : forms) Add(form);
}

void Timeline::AddToNext(std::shared_ptr<Form> form) {
  if (next_ui_queue && form) next_ui_queue->AddForm(std::move(form));
}

void Timeline::AddToNext(const Form& form) {
  if (next_ui_queue) next_ui_queue->AddForm(std::make_shared<Form>(form));
}

void Timeline::AddShared(std::shared_ptr<Form> form) {
  if (!form || !hardware_timeline) return;
  Form copy(*form);
  const auto scopes = form->GetAllSharedFormsByType("outsite_scope", true, false);
  for (const auto& scope : scopes) {
    if (!scope->HasChildType("*here") || scope.get() == form.get()) continue;
    const Form& first = scope->subforms.first();
    const int v = vlt::TruncateTo<int>(vlt::FirstValue(first));
    const auto ancestors = scope->GetAncestryLine();
    const long pick = 1L - static_cast<long>(v);
    // An index outside the ancestry names no form: that scope stays as written.
    if (pick < 0 || pick >= static_cast<long>(ancestors.size()) ||
        !ancestors[static_cast<std::size_t>(pick)]) {
      continue;
    }
    const auto& ancestor = ancestors[static_cast<std::size_t>(pick)];
    if (scope->uuid.empty()) continue;
    Form* in_copy = copy.GetFormPointerByUuid(scope->uuid[0]);
    if (in_copy == nullptr) continue;
    in_copy->DeleteChildren();
    in_copy->AddForm(Form("uuid", vlt::FirstUuid(*ancestor)));
  }
  hardware_timeline->AddForm(copy);
}

void Timeline::ProcessTimeline(std::shared_ptr<Form>, std::shared_ptr<Form>) {
  ProcessTasks();

  // Queued forms: take them out under the lock and run them without it, so a
  // form queued by a transform of this drain waits for the next frame
  // instead of blocking on the lock the drain would otherwise hold.
  std::deque<std::shared_ptr<Form>> forms;
  {
    std::lock_guard<std::mutex> lock(form_queue_mutex);
    forms.swap(form_queue);
  }
  while (!forms.empty()) {
    std::shared_ptr<Form> form = std::move(forms.front());
    forms.pop_front();
    if (form && core != nullptr) {
      RunGuarded([&] { form->ExecuteTransforms(*core, nullptr); }, "queued form");
    }
    Req::Async::Draw();
  }
}

void Timeline::ProcessTasks() {
  // Tasks, pass after pass: tasks posted by running tasks go to the other
  // queue and run in the next pass of this same drain.
  while (true) {
    const int old_index = active_queue.load(std::memory_order_acquire);
    TaskQueue& old_queue = task_queues[static_cast<std::size_t>(old_index)];
    {
      std::lock_guard<std::mutex> lock(old_queue.mutex);
      if (old_queue.tasks.empty()) break;
    }
    SwapActiveTaskQueue();
    ProcessTaskQueue(old_queue);
    Req::Async::Draw();
  }
}

void Timeline::ProcessTaskQueue(TaskQueue& queue) {
  // The tasks are taken out under the lock and run without it: a task that
  // posts another (an error message, say) locks the active queue, and holding
  // this one meanwhile would take the two queue locks in both orders, one
  // frame after the other. Adds read the active index again under the lock,
  // so none lands here once the queues have swapped.
  std::deque<Task> tasks;
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    tasks.swap(queue.tasks);
  }
  while (!tasks.empty()) {
    // Off the queue before it runs: a task that throws is never run twice.
    Task task = std::move(tasks.front());
    tasks.pop_front();
    RunGuarded(task, "task");
  }
}

void Timeline::SwapActiveTaskQueue() {
  active_queue.store(1 - active_queue.load(std::memory_order_acquire), std::memory_order_release);
}

Timeline::TaskQueue& Timeline::GetActiveTaskQueue() {
  return task_queues[static_cast<std::size_t>(active_queue.load(std::memory_order_acquire))];
}

void Timeline::Sync() {
  if (next_ui_queue && next_ui_queue->subforms.size() > 0) next_ui_queue->DeleteChildren();
}

void Timeline::ReplayHistory() {}

void Timeline::DisplayMessage(const std::string& title, const std::string& text, bool) {
  // Stamp in this call's own storage: several threads may report at once.
  char stamp[64] = {};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof(stamp), "[%m-%d-%Y_t%I%M%S]", &local);

  const std::string message = title.empty() ? text : title + " " + text;
  if (title.compare(0, 5, "ERROR") == 0) {
    BOOST_LOG_TRIVIAL(error) << stamp << message << "\n";
  } else {
    BOOST_LOG_TRIVIAL(warning) << stamp << message << "\n";
  }
  std::cerr << message << "\n";

  Add([this, message] {
    Form* panel = FindStatusPanel(root);
    if (panel == nullptr) return;
    SetFirstWord(panel->GetPropertyPointerMUTABLE("skip_form"), "false");
    if (Form* content = panel->GetPropertyPointerMUTABLE("content")) {
      SetFirstWord(content->GetPropertyPointerMUTABLE("text"), message);
    }
    if (Form* sequence = panel->GetPropertyPointerMUTABLE("sequence")) {
      SetFirstWord(sequence->GetPropertyPointerMUTABLE("active"), "false");
    }
  });
}

void Timeline::CloseMessage() {
  Add([this] {
    Form* panel = FindStatusPanel(root);
    if (panel == nullptr) return;
    SetFirstWord(panel->GetPropertyPointerMUTABLE("skip_form"), "true");
  });
}

void Timeline::Error(const std::string& text) {
  nlohmann::json properties;
  properties["error"] = text;
  DisplayMessage("ERROR:", text, false);
  Global::Analytics.Track("Error", properties, false);
}

void Timeline::RunGuarded(const std::function<void()>& work, const char* what) {
  std::string failure;
  try {
    work();
    return;
  } catch (const std::exception& e) {
    failure = std::string(what) + " failed: " + e.what();
  } catch (...) {
    failure = std::string(what) + " failed with an unknown exception";
  }
  // Shown like any other error; the message task runs in a later pass.
  try {
    Error(failure);
  } catch (...) {
    std::cerr << "[!] " << failure << "\n";
  }
}
