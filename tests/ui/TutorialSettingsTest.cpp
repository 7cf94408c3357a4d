/*
 * Drives the tutorial and settings dialogs as a user would, from rendering through button presses
 * to closing. Render queues the dialog, Drain runs the Timeline, and the tests then read the shown
 * texts and captions. A press adds the button's "mouse" sequence, which reaches the recorded
 * commands, whose handler changes the page or setting and may render again. The page number and
 * the wheel setting live in the core and not in the dialog, so they outlast each dialog that shows
 * them. Both dialogs share one place: opening either replaces what was open.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "support/FormExpect.h"
#include "ui/DialogTestSupport.h"
#include "ui/Modal.h"
#include "ui/Settings.h"
#include "ui/Tutorial.h"

namespace {

using vlt::test::Captions;
using vlt::test::ShownTexts;

// Matches a whole text, not a part of one, so "1/9" is found only if the counter stands as a text
// of its own.
bool Shows(Form& dialog, const std::string& text) {
  const auto texts = ShownTexts(dialog);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Holds the host and the steps shared by the tutorial and settings tests. The handler captures
// this object, so it may run only while the fixture lives, which holds as each test drains its own
// host.
class TutorialTest : public vlt::test::WithEmbeddedTable {
 protected:
  // The commands the tutorial's buttons name, as the command layer runs them.
  void AnswerTutorialCommands() {
    commands = host.RecordCommands(
        [this](const RecordingPluginCommands::Call& call) -> std::shared_ptr<Form> {
          CoreUI& core = host.core;
          // The page has to change before the prefix test below renders, or the dialog would show
          // the old page. Both step commands start with "tutorial_", so each leads to exactly one
          // render. Nothing here keeps the page within 0 to 8.
          if (call.command == "tutorial_next") ++core.tutorial->page;
          if (call.command == "tutorial_previous") --core.tutorial->page;
          if (call.command.rfind("tutorial_", 0) == 0) core.tutorial->Render(&core);
          if (call.command == "open_settings") core.settings->Render(&core);
          return nullptr;
        });
  }

  // Renders the page and runs the frame that shows it; its dialog, when it is the only one.
  std::shared_ptr<Form> ShowPage(int page) {
    // Sets the page directly, without any button, so a test can start anywhere, even outside the
    // tutorial's range.
    host.core.tutorial->page = page;
    host.core.tutorial->Render(&host.core);
    host.Drain();
    return host.OnlyDialog();
  }

  void Press(const std::string& caption) {
    std::shared_ptr<Form> dialog = host.OnlyDialog();
    // A failed assertion ends only this helper, and the calling test goes on. Callers therefore
    // check the dialog again after a press.
    ASSERT_TRUE(dialog);
    std::shared_ptr<Form> button = vlt::test::ButtonWithCaption(*dialog, caption);
    ASSERT_TRUE(button) << "no button " << caption;
    // Queues the button's own click sequence, so the path from the form to the command is tested
    // too, not just the handler.
    host.core.timeline->Add(vlt::test::SequenceNamed(*button, "mouse"));
    host.Drain();
  }

  vlt::test::DialogCore host;
  // Stays null until AnswerTutorialCommands runs. Tests that press no button leave it so.
  std::shared_ptr<RecordingPluginCommands> commands;
};

TEST_F(TutorialTest, OpensOnTheFirstPageAndStepsThroughItsButtons) {
  AnswerTutorialCommands();
  std::shared_ptr<Form> dialog = ShowPage(0);
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(Shows(*dialog, "1/9"));
  EXPECT_TRUE(Shows(*dialog, "Tutorial"));
  // The first page has no "Previous"; "Skip" stands in its place.
  EXPECT_EQ(Captions(*dialog), (std::vector<std::string>{"Skip", "Next"}));

  Press("Next");
  // The old pointer still refers to the dialog of page 0, so the new one has to be fetched after
  // each press.
  dialog = host.OnlyDialog();
  ASSERT_TRUE(dialog) << host.Dialogs().size() << " dialogs under base";
  EXPECT_TRUE(Shows(*dialog, "2/9"));
  EXPECT_EQ(Captions(*dialog), (std::vector<std::string>{"Previous", "Next"}));
  EXPECT_EQ(host.core.tutorial->page, 1);

  Press("Previous");
  EXPECT_TRUE(Shows(*host.OnlyDialog(), "1/9"));

  // "Skip" leads to the settings, which take the tutorial's place.
  Press("Skip");
  ASSERT_TRUE(host.OnlyDialog());
  EXPECT_TRUE(Shows(*host.OnlyDialog(), "Settings"));
}

// The counter is the page number plus one, so page 4 reads "5/9". The rows cover the first and
// last page, where the buttons differ, and three pages between them.
TEST_F(TutorialTest, EveryPageHasItsCounterTextsPictureAndButtons) {
  struct Case {
    int page;
    const char* counter;
    const char* text;
    std::vector<std::string> captions;
  };
  const Case cases[] = {
      {0,
       "1/9",
       "Welcome to the Veltra Viewer! If you leave at any point you can come back by clicking the "
       "tutorial button.",
       {"Skip", "Next"}},
      {1,
       "2/9",
       "The Veltra Viewer is a tool for exploring deep learning models. Here's how to get started:",
       {"Previous", "Next"}},
      {4,
       "5/9",
       "Click to zoom into an operator. Select <tensors> next to model operators to visualize "
       "input and "
       "output values in the Tensor Viewer.",
       {"Previous", "Next"}},
      {5,
       "6/9",
       "Return to the start of the graph with Ctrl+R or the <Reset> Menu button.",
       {"Previous", "Next"}},
      {8, "9/9", "Tutorial Completed", {"Previous", "Settings"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    std::shared_ptr<Form> dialog = ShowPage(c.page);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(Shows(*dialog, c.counter));
    EXPECT_TRUE(Shows(*dialog, c.text));
    EXPECT_EQ(Captions(*dialog), c.captions);
    // Every page shows its picture, decoded, and the default banner.
    std::shared_ptr<Form> image = dialog->GetSharedFormByType("image", false);
    // A width above zero shows that the picture was decoded, since the form alone could exist
    // without any pixels.
    ASSERT_TRUE(image);
    EXPECT_GT(image->GetSubformValue("width", 0.0f), 0.0f);
    EXPECT_TRUE(image->GetSharedFormByType("quad_compact", false));
    EXPECT_EQ(dialog->GetSharedFormByTag("modal_box_background_tag")->GetSubformWord("texture", ""),
              "images/modal/default_banner.png");
  }
}

// Pages just past either end are shown without failing: 9 reads "10/9" and -1 reads "0/9". Their
// buttons are the ordinary pair, so "Skip" and "Settings" belong to exactly the first and last
// page and not to everything beyond them.
TEST_F(TutorialTest, APageOutsideTheTutorialShowsOnlyItsCounterAndButtons) {
  for (int page : {9, -1}) {
    SCOPED_TRACE(page);
    std::shared_ptr<Form> dialog = ShowPage(page);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(ShownTexts(*dialog),
              (std::vector<std::string>{page == 9 ? "10/9" : "0/9", "Previous", "Next"}));
    EXPECT_FALSE(dialog->GetSharedFormByType("image", false));
  }
}

TEST_F(TutorialTest, ClosingRemovesTheDialogAndItsTexturesAndReopeningResumes) {
  ASSERT_TRUE(ShowPage(4));
  // Counted while the dialog is open, because after closing there is no dialog left to count in.
  const std::size_t textures = host.OnlyDialog()->GetAllSharedFormsByType("texture", false).size();
  EXPECT_EQ(textures, 2u);  // the banner and the page picture

  Modal::CloseModalPanel(&host.core);
  host.Drain();
  EXPECT_TRUE(host.Dialogs().empty());
  ASSERT_EQ(host.textures->released.size(), textures);
  EXPECT_EQ(host.textures->released[0].word[0], "images/modal/default_banner.png");
  // The page picture's texture is released as the form that carries its pixel data, unlike the
  // banner, which is told by its file name.
  EXPECT_TRUE(host.textures->released[1].HasProperty("data"));

  // Closing leaves the page number alone, so rendering again resumes at page 4.
  std::shared_ptr<Form> reopened = ShowPage(host.core.tutorial->page);
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(Shows(*reopened, "5/9"));
}

// A fast double click starts from one button of one dialog. The page goes 6, 7, 8 and each step
// renders, so the dialog queued by the first press must also be gone when the second one's
// appears.
TEST_F(TutorialTest, TwoQuickNextsEndOnTheLaterPageWithOneDialog) {
  AnswerTutorialCommands();
  std::shared_ptr<Form> page = ShowPage(6);
  ASSERT_TRUE(page);
  // Holding the button keeps it alive even once its dialog has been taken off the screen.
  std::shared_ptr<Form> next = vlt::test::ButtonWithCaption(*page, "Next");
  // Both presses are posted before either has run.
  host.core.timeline->Add(vlt::test::SequenceNamed(*next, "mouse"));
  host.core.timeline->Add(vlt::test::SequenceNamed(*next, "mouse"));
  host.Drain();
  ASSERT_TRUE(host.OnlyDialog()) << host.Dialogs().size() << " dialogs under base";
  EXPECT_TRUE(Shows(*host.OnlyDialog(), "9/9"));
  EXPECT_EQ(Captions(*host.OnlyDialog()), (std::vector<std::string>{"Previous", "Settings"}));
}

// Uses the same fixture under its own name, so settings tests are grouped apart.
class SettingsTest : public TutorialTest {};

TEST_F(SettingsTest, TheWheelButtonFollowsTheSetting) {
  // "zoom_on_scroll" as the command layer runs it: the setting flips and the
  // pressed button's label follows.
  auto commands = host.RecordCommands(
      [this](const RecordingPluginCommands::Call& call) -> std::shared_ptr<Form> {
        // Other commands a press may run are recorded but have no effect here.
        if (call.command != "zoom_on_scroll") return nullptr;
        Settings& settings = *host.core.settings;
        settings.zoom_on_scroll = !settings.zoom_on_scroll;
        // A copy, because the recorded call is const. The label found through it is the shown one,
        // so writing to it changes the caption on screen without a new render.
        Form command = call.form;
        if (auto label = command.GetSharedFormByType("text", false)) {
          // The caption names the mode now in force: "Zoom" when the setting is true, "Scroll"
          // when false.
          vlt::SetFirstWord(*label, settings.zoom_on_scroll ? "Zoom" : "Scroll");
        }
        return nullptr;
      });
  host.core.settings->Render(&host.core);
  host.Drain();
  std::shared_ptr<Form> dialog = host.OnlyDialog();
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(Shows(*dialog, "Settings"));
  EXPECT_TRUE(Shows(*dialog, "Mouse Wheel:\n(Recommended Zoom for mouse - Scroll for touchpad)"));
  // The wheel button lies in the shown, scrolling content panel.
  std::shared_ptr<Form> content =
      dialog->GetSharedFormByType("modal_box", false)->GetSharedProperty("content");
  EXPECT_EQ(content->GetSubformWord("skip_form", ""), "false");
  // A small scroll depth of 0.1 is enough to show the content panel, as a depth of zero would hide
  // it along with the wheel button.
  EXPECT_FLOAT_EQ(vlt::test::ValueAt(*content, "2d_navigation/cam_eye_min_y"), -0.1f);
  EXPECT_EQ(Captions(*dialog), std::vector<std::string>{"Scroll"});
  ASSERT_TRUE(content->GetSharedProperty("button_quad"));

  Press("Scroll");
  EXPECT_TRUE(host.core.settings->zoom_on_scroll);
  EXPECT_EQ(Captions(*host.OnlyDialog()), std::vector<std::string>{"Zoom"});

  // Opened again, the dialog starts from the setting.
  host.core.settings->Render(&host.core);
  host.Drain();
  EXPECT_EQ(Captions(*host.OnlyDialog()), std::vector<std::string>{"Zoom"});
  Press("Zoom");
  EXPECT_FALSE(host.core.settings->zoom_on_scroll);
  EXPECT_EQ(Captions(*host.OnlyDialog()), std::vector<std::string>{"Scroll"});
}

// Both renders are queued before a single Drain, so the tutorial page is not yet on screen when
// the settings are asked for. The later request must still be the only dialog left.
TEST_F(SettingsTest, OpeningTheSettingsReplacesAnOpenTutorialPage) {
  host.core.tutorial->Render(&host.core);
  host.core.settings->Render(&host.core);
  host.Drain();
  ASSERT_TRUE(host.OnlyDialog());
  EXPECT_TRUE(Shows(*host.OnlyDialog(), "Settings"));
  EXPECT_FALSE(Shows(*host.OnlyDialog(), "1/9"));
}

}  // namespace
