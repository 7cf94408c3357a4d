// The frame loop and the Host's steps in it: pacing, drawing, the Timeline,
// listeners, the text cursor, the network, the window events and the draw
// requests, always in this order. Tasks posted while the loop waits for the
// next frame run during the wait.
#include <GLFW/glfw3.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "api/Master.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "host/Host.h"
#include "host/Req.h"
#include "host/Waits.h"
#include "interaction/ManipulationDetail.h"
#include "net/Updates.h"
#include "render/RendererOpenGL3.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"

namespace {

// For measuring the program from outside: with VELTRA_FRAME_STATS naming a file, every frame
// that does GL work appends a line to it: when its drawing began (seconds of the monotonic
// clock, which a watching process reads too), how long the drawing took (ms) and the bytes it
// handed to the GL.
class FrameStats {
 public:
  FrameStats() {
    if (const char* path = std::getenv("VELTRA_FRAME_STATS"); path != nullptr && *path != 0) {
      file_ = std::fopen(path, "a");
    }
  }
  ~FrameStats() {
    if (file_ != nullptr) std::fclose(file_);
  }
  FrameStats(const FrameStats&) = delete;
  FrameStats& operator=(const FrameStats&) = delete;

  template <typename Draw>
  void Measure(Host& host, Draw&& draw) {
    if (file_ == nullptr) {
      draw();
      return;
    }
    const std::uint64_t uploaded = RendererOpenGL3::uploaded_bytes;
    const std::unique_ptr<RendererOpenGL3>& renderer = host.GetRenderer();
    // The tasks run while the driver finished the frame are not its drawing.
    const double tasks_before = renderer ? renderer->frameWaitWorkMs : 0.0;
    const auto start = std::chrono::steady_clock::now();
    draw();
    if (!host.GetLayoutManager().drew()) return;
    const auto end = std::chrono::steady_clock::now();
    const double tasks = renderer ? renderer->frameWaitWorkMs - tasks_before : 0.0;
    std::fprintf(file_, "%.6f %.3f %llu\n",
                 std::chrono::duration<double>(start.time_since_epoch()).count(),
                 std::chrono::duration<double, std::milli>(end - start).count() - tasks,
                 static_cast<unsigned long long>(RendererOpenGL3::uploaded_bytes - uploaded));
    std::fflush(file_);
  }

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace

void DrawLoop(Host* host, CoreUI& core) {
  FrameStats stats;
  // A drawn frame's longest part is often the driver's own, after the layout walk; the tasks
  // posted meanwhile (an API job, a form query) run then rather than after the frame.
  if (const std::unique_ptr<RendererOpenGL3>& renderer = host->GetRenderer()) {
    renderer->whileFrameFinishes = [host] { host->RunQueuedTasksIfAny(); };
  }
  while (true) {
    host->ApplyStopRequest();
    if (!host->isRunning()) break;
    Req::Sync::EnableDrawOnDemand();
    host->SetMaxUpdateRate(static_cast<float>(host->GetMonitorRefreshRate()));
    host->SleepUntilReadyToUpdate();
    core.render_timer.start = std::chrono::steady_clock::now();
    stats.Measure(*host, [&] { host->draw(*core.root); });
    core.timeline->ProcessTimeline(core.root, core.universe_content);
    host->ProcessListeners();
    host->PerpetualEvents();
    host->network->Update();
    core.tickTimer();
    host->KeyPerFrameProcessing();
    host->postFrameProcessing();
  }
  if (const std::unique_ptr<RendererOpenGL3>& renderer = host->GetRenderer()) {
    renderer->whileFrameFinishes = nullptr;
  }
}

void TimelineLoop(Host* host, CoreUI& core) {
  while (true) {
    host->ApplyStopRequest();
    if (!host->isRunning()) break;
    host->ProcessListeners();
    host->PerpetualEvents();
    host->network->Update();
    core.timeline->ProcessTimeline(core.root, core.universe_content);
    core.tickTimer();
  }
}

void Host::SleepUntilReadyToUpdate() {
  // Sleeps until the period ends or a task arrives, not in fixed steps: an idle window costs
  // no processor, and a task waits for nothing.
  pacer.WaitUntilReadyToUpdate([this](std::chrono::duration<double, std::milli> longest) {
    if (!core->timeline) {
      vlt::SleepFor(longest);
      return;
    }
    core->timeline->AwaitTask(longest);
    RunQueuedTasksIfAny();
  });
}

void Host::RunQueuedTasksIfAny() {
  if (core->timeline && core->timeline->HasTasks()) RunQueuedTasks();
}

void Host::RunQueuedTasks() {
  if (core->timeline) core->timeline->ProcessTasks();
  if (network) network->SendReplies();
  // The frame's draw readiness was settled before these tasks ran: raised here, the next frame
  // draws what they changed rather than the one after it. Their request's credits count from
  // the next settling, as any request's.
  if (layout.renderer && !draws_nothing_ && Req::Sync::IsDrawRequested() &&
      !Req::detail::redraw_cancelled.load()) {
    layout.renderer->setDrawReadiness(true);
  }
}

bool Host::postFrameProcessing() {
  // Every window callback of the frame runs here.
  glfwPollEvents();

  // An iconified window draws nothing, whatever was asked.
  GLFWwindow* window = getWindow();
  const bool iconified = window != nullptr && glfwGetWindowAttrib(window, GLFW_ICONIFIED) != 0;
  const bool draws = Req::Sync::SettleFrame(iconified);
  draws_nothing_ = iconified || Req::Dev::force_draw_never.load();
  if (layout.renderer) layout.renderer->setDrawReadiness(draws);

  manipulation.DropExpiredSelection();
  ShowWelcomeWhileEmpty();
  // Starts the periodic version check on its worker when one is due; never waits for it.
  if (core->version_check) core->version_check->Poll(core->root);
  return pacer.Rearm();
}

void Host::PerpetualEvents() {
  if (!edited_form || !edited_form->HasProperty("cursor_position")) return;
  Form* display = edited_form->GetFormPointerByType("display");
  if (display == nullptr || display == edited_form.get()) return;
  if (display->value.empty()) display->value.push_back(0.0f);

  // Shown in the first half of each second, hidden in the second; written
  // only when it changes, so that frames in between change no form.
  const double t = cursor_timer.Elapsed();
  float shown = std::as_const(display->value)[0];
  if (t <= 0.5) {
    shown = 1.0f;
  } else if (t < 1.0) {
    shown = 0.0f;
  } else if (t > 1.0) {
    shown = 1.0f;
    cursor_timer.start = std::chrono::steady_clock::now();
  }
  if (std::bit_cast<std::uint32_t>(shown) !=
      std::bit_cast<std::uint32_t>(std::as_const(display->value)[0])) {
    display->value[0] = shown;
  }

  // Only a change is drawn.
  const float before = blink_seen_ && !blink_display_.empty() ? blink_display_[0] : NAN;
  if (!blink_seen_ || before != shown || std::isnan(before) || std::isnan(shown)) {
    Req::Async::Draw();
  }
  const Form::Fused<float>& rows = std::as_const(display->value);
  blink_display_.assign(rows.begin(), rows.end());
  blink_seen_ = true;
}

void Host::ProcessListeners() {
  std::vector<Form*> fired;
  for (const std::shared_ptr<Form>& listener : listeners) {
    auto word_of = [&listener](const char* type) {
      const Form* found = listener->GetFormPointerByType(type);
      return found == nullptr ? std::string() : vlt::FirstWord(*found);
    };
    std::shared_ptr<Form> parent = listener->parent.lock();
    if (!parent) continue;
    const std::string watched_type = word_of("watch");
    Form* watched = watched_type.empty() ? nullptr : parent->GetFormPointerByType(watched_type);
    if (watched == nullptr || watched == parent.get() || vlt::FirstValue(*watched) != 1.0f) {
      continue;
    }
    fired.push_back(watched);

    // The place of the event names the form it happened to by its id.
    const std::string place_type = word_of("place_of_event");
    if (place_type.empty()) continue;
    const Form* place = parent->GetFormPointerByType(place_type);
    if (place == nullptr || vlt::FirstWord(*place).empty()) continue;
    // A word that does not begin with a number, or is too large, names no form.
    // Id 0 (the pointer over nothing) names no form: no search of the tree.
    const std::optional<std::uint64_t> id = vlt::interaction::ParseId(vlt::FirstWord(*place));
    if (!id || *id == 0) continue;
    std::shared_ptr<Form> target = core->root->GetSharedFormByUuid(*id);
    if (!target) continue;
    SequenceRetriever(target, word_of("name_of_sequence"));
  }
  for (Form* watched : fired) vlt::SetFirstValue(*watched, 0.0f);
}

bool Host::SequenceRetriever(std::shared_ptr<Form> target, const std::string& name) {
  auto queue_named = [this, &name](Form& holder) {
    for (const std::shared_ptr<Form>& sequence : holder.subforms.TypeRange("sequence")) {
      const Form* sequence_name = sequence->GetPropertyPointer("name");
      if (sequence_name != nullptr && vlt::FirstWord(*sequence_name) == name) {
        core->timeline->Add(sequence);
        return true;
      }
    }
    return false;
  };
  if (mouse_form && queue_named(*mouse_form)) return true;
  if (!target) return false;
  if (queue_named(*target)) return true;
  for (const std::shared_ptr<Form>& ancestor : target->GetAncestryLine()) {
    if (queue_named(*ancestor)) return true;
  }
  return false;
}
