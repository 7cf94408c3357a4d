/*
 * Checks the queues that carry work to the thread that runs frames, and the request flags and
 * cache file of the history functions. Work enters through Add as callables or forms, also from
 * other threads, and runs when a test drains the queue, so the tests drain before they read the
 * form tree. Status messages take the same path and end as changes to the panel under the root.
 * Redraw credits, history requests and the history cache folder are shared by the whole process,
 * so tests set them before they rely on them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "form/Form.h"
#include "host/Req.h"
#include "support/Process.h"
#include "support/RecordingPluginCommands.h"
#include "support/TestSupport.h"
#include "transform/Timeline.h"
#include "transform/UniverseHistory.h"
#include "ui/CoreUI.h"

namespace {

// A root "base" holding a status panel and a next-frame queue.
std::shared_ptr<Form> MakeRoot() {
  auto root = Form::MakeRoot("base");
  Form panel("load_status_panel");
  panel.AddForm(Form("skip_form", "true"));
  Form content("content");
  content.AddForm(Form("text", "old"));
  panel.AddForm(content);
  Form sequence("sequence");
  sequence.AddForm(Form("active", "true"));
  panel.AddForm(sequence);
  root->AddForm(panel);
  root->AddForm(Form("next_ui_queue"));
  return root;
}

// The initializer list builds core from root, which works because root is declared before core and
// members are initialized in declaration order. The tree is bound once the timeline exists, with
// no hardware form. core.timeline owns the object; the raw pointer beside it stays valid while
// that owner is not replaced.
struct TimelineFixture : testing::Test {
  TimelineFixture() : root(MakeRoot()), core(root) {
    core.timeline = std::make_shared<Timeline>(core);
    core.timeline->BindTree(core.root, nullptr);
    timeline = core.timeline.get();
  }
  std::string PanelWord(const std::string& path) {
    auto found = Form::MatchFormByExactLocation(core.root, path);
    return found && !found->word.empty() ? found->word[0] : "<none>";
  }

  std::shared_ptr<Form> root;
  CoreUI core;
  Timeline* timeline = nullptr;
};

TEST_F(TimelineFixture, TasksRunInOrderAndTasksPostedByTasksRunInTheSameDrain) {
  std::vector<int> order;
  timeline->Add([&] { order.push_back(1); });
  timeline->Add([&] {
    order.push_back(2);
    // Posted while task 2 runs, when task 3 is already waiting, so it goes behind that one and 4
    // comes last.
    timeline->Add([&] { order.push_back(4); });
  });
  timeline->Add([&] { order.push_back(3); });
  // The credits are global, so they are cleared here to make sure that a request seen after the
  // drain comes from the drain itself.
  Req::detail::redraw_credits = 0;
  timeline->ProcessTimeline();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(Req::Sync::IsDrawRequested());

  Req::detail::redraw_credits = 0;
  timeline->ProcessTimeline();
  EXPECT_FALSE(Req::Sync::IsDrawRequested()) << "an idle frame requests no redraw";
}

TEST_F(TimelineFixture, ATaskThatThrowsIsReportedAndTheDrainGoesOn) {
  int ran = 0;
  timeline->Add([] { throw std::runtime_error("broken task"); });
  timeline->Add([&] { ++ran; });
  timeline->Add(Timeline::Task{});  // an empty callable throws bad_function_call
  timeline->Add([&] { ++ran; });
  // The failure reports also go to std::cerr; the capture keeps them out of the test's own output.
  vlt::test::CaptureOutput captured_err(std::cerr);
  EXPECT_NO_THROW(timeline->ProcessTimeline());
  captured_err.Finish();
  // One counting task stands between the two failing ones and one after them, so 2 means that
  // neither failure ended the drain.
  EXPECT_EQ(ran, 2);
  // The report is shown in the status panel by a task of the same drain.
  EXPECT_EQ(PanelWord("$load_status_panel0$skip_form0"), "false");
  EXPECT_NE(PanelWord("$load_status_panel0$content0$text0").find("ERROR: "), std::string::npos);
  // A later message replaces the panel's text, so the report looked for is that of the second
  // failure.
  EXPECT_NE(PanelWord("$load_status_panel0$content0$text0").find("bad_function_call"),
            std::string::npos);
}

TEST_F(TimelineFixture, StatusMessagesChangeOnlyThePanelsExistingProperties) {
  vlt::test::CaptureOutput captured_err(std::cerr);
  timeline->DisplayMessage("INFO:", "loading", false);
  timeline->ProcessTimeline();
  EXPECT_EQ(PanelWord("$load_status_panel0$content0$text0"), "INFO: loading");
  EXPECT_EQ(PanelWord("$load_status_panel0$skip_form0"), "false");
  EXPECT_EQ(PanelWord("$load_status_panel0$sequence0$active0"), "false");
  // Title and text are joined by one space, but an empty title adds none: the result is "plain",
  // not " plain".
  timeline->DisplayMessage("", "plain", false);
  timeline->ProcessTimeline();
  EXPECT_EQ(PanelWord("$load_status_panel0$content0$text0"), "plain");
  timeline->CloseMessage();
  timeline->ProcessTimeline();
  EXPECT_EQ(PanelWord("$load_status_panel0$skip_form0"), "true");
  timeline->Error("disk full");
  timeline->ProcessTimeline();
  EXPECT_EQ(PanelWord("$load_status_panel0$content0$text0"), "ERROR: disk full");
  EXPECT_NE(captured_err.Finish().find("ERROR: disk full\n"), std::string::npos);
}

// If the drain ran forms while holding a lock that Add also needs, the nested Add would never
// return and this test would hang.
TEST_F(TimelineFixture, AFormQueuedDuringTheFormDrainRunsNextFrameWithoutDeadlock) {
  // The queued form's transform reaches a command that queues another form.
  auto commands = std::make_shared<RecordingPluginCommands>();
  commands->SetResponder([&](const RecordingPluginCommands::Call& call) -> std::shared_ptr<Form> {
    if (call.command == "queue_again") timeline->Add(Form("second"));
    return nullptr;
  });
  // The recorder has to be in place before the first drain, since that is when the queued form's
  // plugin_call runs.
  vlt::ScopedService installed(core.plugin_commands, commands);

  Form queued("queued");
  Form effect("effect");
  effect.AddForm(Form("plugin_call", "queue_again"));
  Form outsite("outsite");
  // A nil pattern matches no form, so the command is the only effect this transform has.
  outsite.AddForm(Form("nil"));
  Form scope("outsite_scope");
  scope.AddForm(Form("type", "base"));
  Form transform("transform");
  transform.AddForm(effect);
  transform.AddForm(outsite);
  transform.AddForm(scope);
  queued.AddForm(transform);
  timeline->Add(queued);

  timeline->ProcessTimeline();
  ASSERT_EQ(commands->Calls().size(), 1u);
  EXPECT_EQ(timeline->form_queue.size(), 1u)
      << "the form queued meanwhile waits for the next frame";
  timeline->ProcessTimeline();
  // "second" holds no transform, so running it queues nothing more and the queue ends empty.
  EXPECT_TRUE(timeline->form_queue.empty());
}

// The wait between frames: a task posted from another thread ends it long before its time
// is over, and only the tasks run then; the queued forms wait for the frame's drain.
TEST_F(TimelineFixture, APostedTaskEndsTheWaitAndTheTaskDrainLeavesQueuedForms) {
  EXPECT_FALSE(timeline->HasTasks());
  const auto start = std::chrono::steady_clock::now();
  std::thread poster([&] {
    // The pause gives the main thread time to enter the wait first, so that the post has to wake
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    timeline->Add([] {});
  });
  timeline->AwaitTask(std::chrono::minutes(5));
  poster.join();
  // The limit lies far above the 20 ms of the pause, to tolerate a slow machine, and far below the
  // five minutes a missed wake-up would take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
  // Waiting does not run or remove the task that ended it.
  EXPECT_TRUE(timeline->HasTasks());

  int ran = 0;
  timeline->Add([&] {
    ++ran;
    timeline->Add([&] { ++ran; });
  });
  timeline->Add(Form("queued"));
  timeline->ProcessTasks();
  // The nested task runs in the same drain, giving 1 + 1. The poster's empty task runs too but
  // counts nothing.
  EXPECT_EQ(ran, 2);
  EXPECT_FALSE(timeline->HasTasks());
  EXPECT_EQ(timeline->form_queue.size(), 1u);
  timeline->ProcessTimeline();
  EXPECT_TRUE(timeline->form_queue.empty());

  // With nothing posted, the wait lasts its time.
  const auto idle = std::chrono::steady_clock::now();
  timeline->AwaitTask(std::chrono::milliseconds(30));
  EXPECT_GE(std::chrono::steady_clock::now() - idle, std::chrono::milliseconds(30));
}

TEST_F(TimelineFixture, NextFrameQueueTakesFormsAndSyncEmptiesIt) {
  auto form = std::make_shared<Form>("later");
  timeline->AddToNext(form);
  // The queue is the "next_ui_queue" form that MakeRoot put under the root.
  ASSERT_TRUE(timeline->next_ui_queue);
  EXPECT_EQ(timeline->next_ui_queue->subforms.size(), 1);
  timeline->Sync();
  EXPECT_EQ(timeline->next_ui_queue->subforms.size(), 0);
}

// Many producers post while the main thread drains: every task runs once and
// each producer's tasks run in the order it posted them.
TEST_F(TimelineFixture, KeepsEachProducersOrderUnderConcurrentPosting) {
  constexpr int kProducers = 8;
  constexpr int kTasks = 5000;
  // Starting at -1 lets task 0 pass the test against i - 1. Were task 6 to run after task 7, both
  // would be counted: 7 finds 5, and 6 finds 7. The vector and the executed count need no lock,
  // since the tasks run on the one thread that drains.
  std::vector<int> last(kProducers, -1);
  std::atomic<int> out_of_order{0};
  int executed = 0;
  std::atomic<bool> go{false};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // p is captured by value because the loop changes it. The rest is captured by reference and
    // outlives the threads, which are joined before the test ends.
    producers.emplace_back([&, p] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kTasks; ++i) {
        timeline->Add([&, p, i] {
          if (last[static_cast<std::size_t>(p)] != i - 1) ++out_of_order;
          last[static_cast<std::size_t>(p)] = i;
          ++executed;
        });
      }
    });
  }
  // The producers spin until this is set, so that they post at the same time rather than one after
  // another.
  go = true;
  while (executed < kProducers * kTasks) timeline->ProcessTimeline();
  for (auto& t : producers) t.join();
  // One more drain after the joins would push the count past 40000 if a task were still queued for
  // a second run.
  timeline->ProcessTimeline();
  EXPECT_EQ(executed, kProducers * kTasks);
  EXPECT_EQ(out_of_order.load(), 0);
}

TEST(UniverseHistory, RequestsAreRaisedAndClearedOnce) {
  using namespace vlt::UniverseHistory;
  clearAllRequests();
  // Deleting the file first makes the next call find nothing to remove, which it reports as -1.
  std::remove(kHistoryCacheFile);
  EXPECT_EQ(clearHistoryCache(), -1);
  initializeHistoryCache();
  EXPECT_TRUE(isSnapshotRequested());
  EXPECT_FALSE(isUndoRequested());
  CoreUI core(std::make_shared<Form>("base"));
  // The snapshot request raised by the initialization is still pending, so the first call has
  // work; it clears the request, and the second call finds none.
  EXPECT_TRUE(processAllRequests(core));
  EXPECT_FALSE(processAllRequests(core));
  requestUndo();
  EXPECT_TRUE(isUndoRequested());
  clearUndoRequests();
  EXPECT_FALSE(isUndoRequested());
}

TEST(UniverseHistory, TheCacheFileLivesInTheNamedFolder) {
  using namespace vlt::UniverseHistory;
  const std::filesystem::path folder = vlt::test::MakeTempDir("history");
  SetHistoryCacheFolder(folder.string());
  const std::filesystem::path cache = folder / kHistoryCacheFile;
  EXPECT_EQ(HistoryCachePath(), cache.string());
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next call looks for it.
  std::ofstream(cache) << "stale";
  initializeHistoryCache();
  EXPECT_FALSE(std::filesystem::exists(cache));
  std::ofstream(cache) << "stale";
  EXPECT_EQ(clearHistoryCache(), 0);
  EXPECT_EQ(clearHistoryCache(), -1);
  // The folder setting outlives this test, so it must stop naming the temporary folder before that
  // is deleted.
  SetHistoryCacheFolder("");
  std::filesystem::remove_all(folder);
}

}  // namespace

namespace {

TEST(TimelineShared, AddSharedRebindsHereScopesToAnAncestor) {
  auto root = Form::MakeRoot("base");
  CoreUI core(root);
  Timeline timeline(core);
  auto hardware = root->AddForm(Form("hardware_timeline"));
  timeline.BindTree(root, hardware);

  // panel > button > transform > outsite_scope(*here, value 0): index 1 - 0 is the grandparent.
  Form scope("outsite_scope");
  Form here("*here", 0.0f);
  scope.AddForm(here);
  Form transform("transform");
  transform.AddForm(scope);
  Form button("button");
  button.AddForm(transform);
  Form panel("panel");
  panel.AddForm(button);
  // AddForm returns the form that now lives in the tree. The lookups start from it because the
  // ancestors' ids are compared further down.
  auto live_panel = root->AddForm(panel);
  auto live_button = live_panel->GetSharedFormByType("button", false);
  auto live_scope = live_button->GetSharedFormByType("outsite_scope", false);

  timeline.AddShared(live_button);
  ASSERT_EQ(hardware->subforms.size(), 1);
  const auto filed_scope = hardware->GetSharedFormByType("outsite_scope", false);
  ASSERT_TRUE(filed_scope);
  const auto ancestors = live_scope->GetAncestryLine();
  ASSERT_GE(ancestors.size(), 2u);
  EXPECT_EQ(filed_scope->subforms.size(), 1);
  // A filed transform no longer sits below the button, so a position relative to "here" would lose
  // its meaning. It becomes a uuid pattern instead, whose word is the ancestor's id in decimal.
  EXPECT_EQ(filed_scope->subforms[0].type, "uuid");
  EXPECT_EQ(filed_scope->subforms[0].word[0], std::to_string(ancestors[1]->uuid[0]));
}

}  // namespace
