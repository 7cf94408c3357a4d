// The Host with the shipped universe, a real window under Xvfb and the real
// renderer: construction, the reset operations, the command line, file pipes,
// the text cursor, listeners and the frame loop.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <optional>
#include <thread>

#include "HostFixture.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/CoreFiles.h"
#include "host/Host.h"
#include "host/Platform.h"
#include "render/RendererOpenGL3.h"
#include "support/Display.h"
#include "support/Process.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"

namespace fs = std::filesystem;

namespace {

// Universe is the form that holds loaded content. The camera's values are kept beside it and not
// in it, so Celestial searches from its parent panel.
class HostTest : public vlt::test::HostFixture {
 protected:
  Form& Universe() { return *core->universe_content; }
  float Celestial(const char* type) {
    return vlt::FirstValue(*core->universe_content->parent.lock()->GetFormPointerByType(type));
  }
};

// The fixture has already run startUp, so this sees the state after construction and start-up
// together. No server runs, because the fixture passes an empty command line.
TEST_F(HostTest, ConstructionRegistersTheHostAndFindsTheInputForms) {
  EXPECT_EQ(core->GetHostPtr(), host.get());
  ASSERT_TRUE(host->mouse_form);
  EXPECT_TRUE(host->mouse_form->HasProperty("hover_uuid"));
  EXPECT_EQ(host->listeners.size(), 3u);
  EXPECT_TRUE(core->texture_cache);
  EXPECT_NE(host->getWindow(), nullptr);
  EXPECT_FALSE(host->isRunningServer());
  // The menu is shown once the universe is loaded.
  EXPECT_EQ(
      vlt::FirstWord(
          core->root->GetSharedFormByTag("main_menu_engine")->GetPropertyReference("skip_form")),
      "false");
}

// Every value is first moved away from its default, so a reset that skipped one would show.
// Nothing is drained between the call and the checks: ClearResources has to act at once, unlike
// ClearUniverse.
TEST_F(HostTest, ClearResourcesResetsTheCameraAndTheSidePanels) {
  Form& panel = *core->universe_content->parent.lock();
  panel.GetFormPointerByType("azimuth")->value[0] = 0.3f;
  panel.GetFormPointerByType("zoom")->value[0] = 3.0f;
  std::shared_ptr<Form> tensor_panel = core->root->GetSharedFormByType("tensor_panel", false);
  vlt::SetFirstWord(*tensor_panel->GetOrAddProperty("skip_form"), "false");
  core->root->GetFormPointerByType("load_status_panel")->AddForm(Form("left_over"));

  host->ClearResources();
  EXPECT_FLOAT_EQ(Celestial("azimuth"), 1.57f);
  EXPECT_FLOAT_EQ(Celestial("altitude"), 1.57f);
  EXPECT_FLOAT_EQ(Celestial("zoom"), 20.0f);
  const Form& eye =
      panel.GetPropertyReference("camera").GetPropertyReference("cam_eye").GetPropertyReference(
          "position");
  // The eye is worked out again from the angles and the zoom. 1.57 is just short of a right angle,
  // so 20 * cos(1.57) is about 0.016 and not 0, while z is nearly the full 20.
  EXPECT_NEAR(vlt::FirstValue(eye.GetPropertyReference("x")), 0.016f, 1e-3f);
  EXPECT_NEAR(vlt::FirstValue(eye.GetPropertyReference("y")), 0.016f, 1e-3f);
  EXPECT_NEAR(vlt::FirstValue(eye.GetPropertyReference("z")), 20.0f, 1e-3f);
  EXPECT_EQ(vlt::FirstWord(tensor_panel->GetPropertyReference("skip_form")), "true");
  // Only the contents of the load status panel are dropped; the panel itself must stay for the
  // next load.
  EXPECT_EQ(core->root->GetFormPointerByType("left_over"), nullptr);
  EXPECT_NE(core->root->GetFormPointerByType("load_status_panel"), nullptr);
}

// Both marks have to go from the form, not only its entry in the selection. The local pointer
// keeps the form at hand for the checks after the selection has let go of it.
TEST_F(HostTest, ClearSelectionFlagsEndsEditingAndDropsEveryMark) {
  std::shared_ptr<Form> picked = Universe().AddForm(Form("group"));
  picked->AddForm(Form("is_selected"));
  picked->AddForm(Form("f_index"));
  host->manipulation.selection.push_back(picked);
  host->editing_word = true;

  host->ClearSelectionFlags();
  EXPECT_FALSE(host->editing_word);
  EXPECT_TRUE(host->manipulation.selection.empty());
  EXPECT_FALSE(picked->HasProperty("is_selected"));
  EXPECT_FALSE(picked->HasProperty("f_index"));
}

// ClearUniverse only queues the work. The universe is still full right after the call and is
// emptied when the Timeline is next drained.
TEST_F(HostTest, ClearUniverseTakesEffectAtTheNextDrain) {
  Universe().AddFormMove(Form("text", "loaded"));
  // The tensor view shows what a view last wrote there.
  std::shared_ptr<Form> view = core->root->GetSharedFormByType("tensor_view");
  ASSERT_TRUE(view);
  // Removes the content already there, so that the text added below is the one that lookups by
  // type find.
  view->DeleteAllChildsByType("content", false, true);
  Form content("content");
  content.AddForm(Form("text", "a tensor of the cleared model"));
  view->AddForm(std::move(content));

  host->ClearUniverse();
  EXPECT_GT(Universe().subforms.size(), 0u);
  core->timeline->ProcessTimeline();
  EXPECT_EQ(Universe().subforms.size(), 0u);
  // Looked up from the view again, because the clearing may have put a new "content" in place of
  // the old one.
  const Form* text = view->GetPropertyReference("content").GetPropertyPointer("text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(vlt::FirstWord(*text), "Click a node tensor to view it.");
}

// The socket file serves as a second witness: it must exist exactly when the Host says it is
// serving. A bad port stops the start even though the socket path beside it is good, while an
// unknown option does not.
TEST_F(HostTest, TheCommandLineStartsAServerOnlyWhenAskedAndValid) {
  const fs::path folder = vlt::test::MakeTempDir("host-args");
  const std::string socket = (folder / "api.ipc").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool serves;
  } cases[] = {
      {"nothing", {}, false},
      {"a socket", {"--socket", socket}, true},
      {"an undeclared option is ignored", {"--bogus", "--socket", socket}, true},
      {"a bad port stops the start", {"--port", "abc", "--socket", socket}, false},
      {"a port out of range", {"--port", "70000", "--socket", socket}, false},
      {"a negative port", {"--port", "-1", "--socket", socket}, false},
      {"an IPC path that cannot be served",
       {"--socket", (folder / "no/such/dir/x.ipc").string()},
       false},
  };
  for (const Case& c : cases) {
    // One Host runs one server: each case has a Host of its own.
    host->shutDown();
    // The new Host is built before the assignment destroys the old one, so for a moment both
    // exist. The old one therefore has to be shut down first.
    host = std::make_unique<Host>(*core);
    std::vector<std::string> words = {"veltra"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, which must not be changed or destroyed until
    // ParseStartupArgs has returned. The first word is the program's name, as in a real argv.
    for (std::string& word : words) argv.push_back(word.data());
    host->ParseStartupArgs(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(host->isRunningServer(), c.serves) << c.name;
    EXPECT_EQ(fs::exists(socket), c.serves) << c.name;
    // Ends the server before its socket file is removed. A file left over would make the next case
    // look as if it were serving.
    host->network.reset();
    fs::remove(socket);
  }
  fs::remove_all(folder);
}

// Only the name ending in ".npy" is read. The names "values.csv" and "values.npy.txt" leave their
// targets as they were, so having ".npy" somewhere inside the name is not enough.
TEST_F(HostTest, AFilePipeShowsItsNumpyFileAsText) {
  const fs::path folder = vlt::test::MakeTempDir("host-pipes");
  vlt::test::RunPython(
      "import numpy, sys\nnumpy.save(sys.argv[1], numpy.arange(6, dtype=numpy.float32))\n",
      {(folder / "values.npy").string()});
  auto piped = std::make_shared<Form>("target", "old");
  auto csv = std::make_shared<Form>("target", "untouched");
  auto inner = std::make_shared<Form>("target", "untouched");
  host->RefreshFilePipes();  // no pipe yet: nothing happens
  host->InitFilePipe((folder / "values.npy").string(), piped);
  host->InitFilePipe((folder / "values.csv").string(), csv);
  host->InitFilePipe((folder / "values.npy.txt").string(), inner);
  {
    // The test's own pointer to this target ends with the block, before the refresh, which has to
    // cope with a form that nobody else holds.
    auto gone = std::make_shared<Form>("target");
    host->InitFilePipe((folder / "values.npy").string(), gone);
  }

  host->RefreshFilePipes();
  // The target is rewritten in place: the pointer given to InitFilePipe now leads to a form of
  // another type.
  EXPECT_NE(piped->type, "target");
  EXPECT_TRUE(piped->HasProperty("as_text"));
  EXPECT_FLOAT_EQ(
      vlt::FirstValue(piped->GetPropertyReference("position").GetPropertyReference("x")), -3.0f);
  EXPECT_EQ(vlt::FirstWord(*csv), "untouched");
  EXPECT_EQ(vlt::FirstWord(*inner), "untouched");
  fs::remove_all(folder);
}

// The cursor is shown early in each second and hidden later in it. Once a full second has passed
// it is shown again and the timer restarts.
TEST_F(HostTest, TheEditedTextsCursorBlinksEverySecond) {
  auto edited = std::make_shared<Form>("text", "abc");
  edited->AddForm(Form("cursor_position"))->AddForm(Form("display", 0.0f));
  host->edited_form = edited;
  const Form& display = *edited->GetFormPointerByType("display");
  // Moves the timer's start into the past instead of sleeping, so each phase is reached at once
  // and at a known time.
  auto at = [this](double seconds) {
    host->cursor_timer.start = std::chrono::steady_clock::now() -
                               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(seconds));
    host->PerpetualEvents();
  };
  at(0.1);
  EXPECT_EQ(vlt::FirstValue(display), 1.0f);
  at(0.7);
  EXPECT_EQ(vlt::FirstValue(display), 0.0f);
  at(1.2);
  EXPECT_EQ(vlt::FirstValue(display), 1.0f);
  // Without a restart the timer would still read about 1.2 here.
  EXPECT_LT(host->cursor_timer.Elapsed(), 0.5);

  // A form without "display" is left alone.
  auto plain = std::make_shared<Form>("text", "x");
  plain->AddForm(Form("cursor_position"));
  host->edited_form = plain;
  host->PerpetualEvents();
  // The one child is "cursor_position", so no "display" was added on the way.
  EXPECT_EQ(plain->subforms.size(), 1u);
}

// The clicked form has no sequence of its own. The search has to climb to the group, whose
// sequence is named "mouse", the name the click listener looks for.
TEST_F(HostTest, AListenerRunsTheNamedSequenceOfTheClickedFormsAncestor) {
  std::shared_ptr<Form> group = Universe().AddForm(Form("group"));
  std::shared_ptr<Form> sequence = group->AddForm(Form("sequence"));
  sequence->AddForm(Form("name", "mouse"));
  std::shared_ptr<Form> clicked = group->AddForm(Form("quad_compact"));
  Form& buttons = *host->mouse_form->GetPropertyPointerMUTABLE("mouse.buttons");
  vlt::SetFirstWord(*host->mouse_form->GetPropertyPointerMUTABLE("clicked_uuid"),
                    std::to_string(vlt::FirstUuid(*clicked)));

  // Only a flag of exactly 1 counts as a click, so a value just below it and a larger one must
  // both queue nothing.
  for (const float flag : {0.999f, 2.0f}) {
    vlt::SetFirstValue(buttons, flag);
    host->ProcessListeners();
    EXPECT_TRUE(core->timeline->form_queue.empty()) << flag;
  }
  vlt::SetFirstValue(buttons, 1.0f);
  host->ProcessListeners();
  // Has to stop the test on failure, since front() on an empty queue is undefined.
  ASSERT_EQ(core->timeline->form_queue.size(), 1u);
  EXPECT_EQ(core->timeline->form_queue.front(), sequence);
  // The flag is cleared once it is used, so one click does not run the sequence again on the next
  // pass.
  EXPECT_EQ(vlt::FirstValue(buttons), 0.0f);
}

// The frame loop's tasks do not wait for a drawn frame to end: one queued by the time its walk
// is over runs while the driver finishes it, and the frame is still shown.
TEST_F(HostTest, ATaskQueuedDuringAFramesWalkRunsBeforeTheFrameIsShown) {
  // Left empty at first, so that a task that never ran can be told from one that ran at frame
  // count 0.
  std::optional<std::uint64_t> shown_when_run;
  core->timeline->Add([&] {
    shown_when_run = host->GetRenderer()->frameCount;
    // Ends the loop from inside the task. DrawLoop would otherwise not return, and the frame in
    // progress is the only one counted.
    glfwSetWindowShouldClose(host->getWindow(), GLFW_TRUE);
  });
  host->GetRenderer()->setDrawReadiness(true);
  DrawLoop(host.get(), *core);
  ASSERT_TRUE(shown_when_run.has_value());
  EXPECT_EQ(*shown_when_run, 0u);
  EXPECT_EQ(host->GetRenderer()->frameCount, 1u);
  EXPECT_FALSE(host->GetRenderer()->whileFrameFinishes) << "the loop takes its hook back";
}

TEST_F(HostTest, TheFrameLoopRunsUntilAStopSignalClosesTheWindow) {
  // Has to come before the signal is raised, because the default action of SIGTERM would end the
  // whole test program.
  vlt::platform::InstallStopSignals();
  const auto before = core->total_frame_timer.start;
  // DrawLoop keeps this thread busy until the window closes, so the signal has to come from
  // another one. The delay gives the loop time to draw first.
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::raise(SIGTERM);
  });
  DrawLoop(host.get(), *core);
  stopper.join();
  EXPECT_FALSE(host->isRunning());
  EXPECT_GT(core->total_frame_timer.start, before);
  // The window's first moments are always drawn.
  EXPECT_GT(host->GetRenderer()->frameCount, 0u);
}

}  // namespace
