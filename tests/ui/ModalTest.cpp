/*
 * Checks the dialog building blocks in two stages: first the form trees that texts, buttons,
 * images and whole panels turn into, then their life under a running core. The tree tests call
 * ToForm or CreateModalPanel and read values back by path, with no Timeline involved. The later
 * tests build a DialogCore host, queue work by showing, closing or adding a named sequence, and
 * call Drain before they look at the result. That order matters, since showing and closing take
 * effect only when the Timeline runs. Recorded commands stand for what a click or hover asked for.
 */
#include <gtest/gtest.h>

#include "support/FormExpect.h"
#include "ui/DialogTestSupport.h"
#include "ui/Modal.h"

namespace {

using vlt::test::At;
using vlt::test::ValueAt;
using vlt::test::WordAt;

using ModalTest = vlt::test::WithEmbeddedTable;

// The wanted style depends on two flags, title and in content, plus an optional line length. Sizes
// in the content panel are one sixteenth of those in the box: 0.3 becomes 0.01875 for a title and
// 0.16 becomes 0.01 for body text.
TEST_F(ModalTest, TextsTakeTheStyleOfTheirPlace) {
  struct Case {
    Modal::Text record;
    float chars_per_line;
    float font_size;
    const char* font;
    const char* tag;
  };
  // The fourth value of a record is the line length, where zero means the default of its place:
  // 1000 for a title, 60 for body text in the box, 100 in the content. The last row passes 40 and
  // gets 40, so a given length wins over the default.
  const Case cases[] = {
      {{"Title", -4.8f, 0.9f, 0.0f, true, false}, 1000, 0.3f, "fira-mono-bold", "modal_title_tag"},
      {{"Title", 0.0f, 0.0f, 0.0f, true, true},
       1000,
       0.01875f,
       "fira-mono-bold",
       "modal_title_tag"},
      {{"Body", 0.0f, 0.0f, 0.0f, false, false}, 60, 0.16f, "roboto-mono", "modal_text_tag"},
      {{"Body", 0.0f, 0.0f, 0.0f, false, true}, 100, 0.01f, "roboto-mono", "modal_text_tag"},
      {{"Body", 0.0f, 0.0f, 40.0f, false, false}, 40, 0.16f, "roboto-mono", "modal_text_tag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record.text + (c.record.in_content ? " in content" : " in box"));
    std::shared_ptr<Form> holder = c.record.ToForm();
    ASSERT_EQ(holder->type, "text");
    ASSERT_EQ(holder->subforms.size(), 1);
    // The outer form only wraps the text. The words and all style properties sit on its single
    // subform, so the checks below read from there.
    const Form& text = holder->subforms[0];
    EXPECT_EQ(text.word[0], c.record.text);
    EXPECT_EQ(ValueAt(text, "chars_per_line"), c.chars_per_line);
    EXPECT_EQ(ValueAt(text, "font_size"), c.font_size);
    EXPECT_EQ(WordAt(text, "font"), c.font);
    EXPECT_TRUE(text.HasProperty(c.tag));
    EXPECT_EQ(ValueAt(text, "position/x"), c.record.x);
    EXPECT_EQ(WordAt(text, "align"), "left");
    EXPECT_EQ(WordAt(text, "valign"), "top");
    EXPECT_TRUE(text.HasProperty("renderable"));
    EXPECT_TRUE(text.HasProperty("unselectable"));
    // Reads as "present exactly when it is a title": the two booleans must be equal, so a missing
    // property on a title fails as well as an extra one on body text.
    EXPECT_FALSE(text.HasProperty("shrink_to_fit_n_chars") != c.record.is_title);
  }
}

// The samples cover characters that are special in markup: angle brackets, ampersands, both kinds
// of quotes, a closing text tag and a complete CDATA section, whose "]]>" would end an enclosing
// section early.
TEST_F(ModalTest, TextsShowEveryCharacterAsWritten) {
  // Form-file markup in a text is no markup: the text arrives whole.
  for (const std::string& written : {std::string("Select <tensors> & \"quotes\" 'too' </text>"),
                                     std::string("<![CDATA[x]]> &amp; <"), std::string("")}) {
    std::shared_ptr<Form> holder = Modal::Text{written, 0.0f, 0.0f}.ToForm();
    ASSERT_EQ(holder->subforms.size(), 1);
    EXPECT_EQ(holder->subforms[0].word[0], written);
  }
}

TEST_F(ModalTest, ButtonsTakeTheirCaptionCommandAndPlace) {
  // The last field selects the form: false gives a "button_panel" placed by its bottom left
  // corner, true gives a "button_quad" placed by the position of its inner quad.
  std::shared_ptr<Form> panel = Modal::Button{"Next", "tutorial_next", 0.7f, 0.05f, false}.ToForm();
  EXPECT_EQ(panel->type, "button_panel");
  EXPECT_EQ(ValueAt(*panel, "botLeftX"), 0.7f);
  EXPECT_EQ(ValueAt(*panel, "botLeftY"), 0.05f);
  EXPECT_EQ(WordAt(*panel, "content/text"), "Next");
  // The panel and the caption each run the command.
  const auto actions = panel->GetAllSharedFormsByTag("modal_btn_action_tag", true);
  // A click may land on the caption or beside it, so the command has to be present in both places.
  // Changing a button's command means changing both forms.
  ASSERT_EQ(actions.size(), 2u);
  for (const auto& action : actions) {
    EXPECT_EQ(action->type, "plugin_call");
    EXPECT_EQ(action->word[0], "tutorial_next");
  }

  std::shared_ptr<Form> quad =
      Modal::Button{"Scroll", "zoom_on_scroll", 0.12f, 0.2f, true}.ToForm();
  EXPECT_EQ(quad->type, "button_quad");
  EXPECT_EQ(ValueAt(*quad, "quad_compact/position/x"), 0.12f);
  EXPECT_EQ(ValueAt(*quad, "quad_compact/position/y"), 0.2f);
  EXPECT_EQ(ValueAt(*quad, "quad_compact/position/z"), -0.1f);
  EXPECT_EQ(WordAt(*quad, "quad_compact/text"), "Scroll");
  for (const auto& action : quad->GetAllSharedFormsByTag("modal_btn_action_tag", true)) {
    EXPECT_EQ(action->word[0], "zoom_on_scroll");
  }
}

// The graphic carries the requested position and scale, while the image inside it is shifted by
// half its own size. Together they put the middle of the picture on the given point.
TEST_F(ModalTest, ImagesArePicturesCentredOnTheirPosition) {
  std::shared_ptr<Form> graphic =
      Modal::Image{"images/modal/tutorial6.png", 3.0f, -1.0f, 2.0f}.ToForm();
  EXPECT_EQ(graphic->type, "graphic");
  EXPECT_EQ(ValueAt(*graphic, "position/x"), 3.0f);
  EXPECT_EQ(ValueAt(*graphic, "position/z"), -0.1f);
  EXPECT_EQ(ValueAt(*graphic, "scale/x"), 2.0f);
  // The scale argument does not reach the z axis: 2 is asked for, and z stays 1.
  EXPECT_EQ(ValueAt(*graphic, "scale/z"), 1.0f);
  const Form& image = At(*graphic, "vcomponent/image");
  ASSERT_EQ(image.type, "image");
  const float width = ValueAt(image, "width");
  const float height = ValueAt(image, "height");
  // With a width of zero the offset check below would hold for a picture that never loaded, so the
  // test stops here in that case.
  ASSERT_GT(width, 0.0f);
  // Half the width at 0.01 units per pixel: a picture 400 wide would start at x = -2 and reach to
  // 2 before the graphic's scale applies.
  EXPECT_FLOAT_EQ(ValueAt(image, "position/x"), -0.005f * width);
  EXPECT_FLOAT_EQ(ValueAt(image, "position/y"), -0.005f * height);
  EXPECT_TRUE(image.HasProperty("quad_compact"));

  // The fifth field marks a banner, which lies at z -0.2 where an ordinary picture lies at -0.1.
  EXPECT_EQ(
      ValueAt(*Modal::Image{"images/modal/tutorial6.png", 0, 0, 1, true}.ToForm(), "position/z"),
      -0.2f);
}

// The numbers after the three lists are width, height, left, bottom and scroll depth. The resizer
// holds the first four, and the depth decides about the content panel.
TEST_F(ModalTest, ADialogIsSizedPlacedAndFilled) {
  std::shared_ptr<Form> dialog = Modal::CreateModalPanel(
      {{"Title", -4.8f, 0.9f, 0, true}, {"In content", 0, 0, 0, false, true}},
      {{"Go", "close_modal", 0.35f, 0.12f}}, {{"images/modal/tutorial8.png", 0, -1, 1}}, 1.4f, 1.2f,
      -0.2f, -0.1f, 0);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->type, "modal_panel");
  EXPECT_EQ(WordAt(*dialog, "skip_form"), "false");
  const Form& resizer = At(*dialog, "modal_box_resizer");
  EXPECT_EQ(ValueAt(resizer, "width"), 1.4f);
  EXPECT_EQ(ValueAt(resizer, "height"), 1.2f);
  EXPECT_EQ(ValueAt(resizer, "botLeftX"), -0.2f);
  EXPECT_EQ(ValueAt(resizer, "botLeftY"), -0.1f);

  // Elements go to the box or to its content panel.
  std::shared_ptr<Form> box = dialog->GetSharedFormByType("modal_box", false);
  ASSERT_TRUE(box);
  // Only direct properties of the box are counted. Two texts were passed, and the one flagged as
  // in content must turn up under "content" instead, which the last of these four checks confirms.
  EXPECT_EQ(box->GetAllSharedProperties("text").size(), 1u);
  EXPECT_EQ(box->GetAllSharedProperties("button_panel").size(), 1u);
  EXPECT_EQ(box->GetAllSharedProperties("graphic").size(), 1u);
  EXPECT_EQ(box->GetSharedProperty("content")->GetAllSharedProperties("text").size(), 1u);

  // No banner among the pictures: the box shows the default banner.
  EXPECT_EQ(WordAt(*box, "background/texture"), "images/modal/default_banner.png");
  // Without a scroll depth the content panel stays hidden.
  EXPECT_EQ(WordAt(*box, "content/skip_form"), "true");
  // The limit used when the scroll depth is zero. A depth other than zero replaces it with its own
  // negative, as the next test shows with 5 and -5.
  EXPECT_EQ(ValueAt(*box, "content/2d_navigation/cam_eye_min_y"), -13.2f);
}

TEST_F(ModalTest, ABannerReplacesTheDefaultAndAScrollDepthShowsTheContent) {
  std::shared_ptr<Form> dialog = Modal::CreateModalPanel(
      {}, {}, {{"images/modal/tutorial0.png", 0, 2, 1, true}}, 1, 1, 0, 0, 5);
  std::shared_ptr<Form> box = dialog->GetSharedFormByType("modal_box", false);
  // The banner picture takes the background's place, so the background must have no texture at
  // all, not merely a different one.
  EXPECT_FALSE(At(*box, "background").HasProperty("texture"));
  EXPECT_EQ(WordAt(*box, "content/skip_form"), "false");
  EXPECT_EQ(ValueAt(*box, "content/2d_navigation/cam_eye_min_y"), -5.0f);
}

// Showing does not replace a dialog that is already open: two shows leave two dialogs, in the
// order they were queued. Callers that want a single dialog have to close the old one themselves.
TEST_F(ModalTest, ShowingAndClosingGoThroughTheTimeline) {
  vlt::test::DialogCore host;
  Modal::ShowModalPanel(&host.core, Modal::CreateModalPanel({}, {}, {}, 1, 1, 0, 0, 0));
  Modal::ShowModalPanel(&host.core, "Hello", "A <message>", "OK", "close_modal", "", 1, 0, 0);
  // Nothing changes until the Timeline runs.
  EXPECT_TRUE(host.Dialogs().empty());
  host.Drain();
  ASSERT_EQ(host.Dialogs().size(), 2u);
  std::shared_ptr<Form> message = host.Dialogs()[1];
  EXPECT_EQ(vlt::test::ShownTexts(*message),
            (std::vector<std::string>{"Hello", "A <message>", "OK"}));
  EXPECT_EQ(ValueAt(*vlt::test::ButtonWithCaption(*message, "OK"), "botLeftX"), 0.35f);

  // One close removes both and releases their textures: each dialog's banner.
  Modal::CloseModalPanel(&host.core);
  // Closing is queued too, so both dialogs are still there until the next Drain.
  EXPECT_EQ(host.Dialogs().size(), 2u);
  host.Drain();
  EXPECT_TRUE(host.Dialogs().empty());
  EXPECT_EQ(host.core.root->subforms.size(), 0);
  ASSERT_EQ(host.textures->released.size(), 2u);
  for (const Form& texture : host.textures->released)
    EXPECT_EQ(texture.word[0], "images/modal/default_banner.png");

  // Closing with nothing open changes nothing.
  Modal::CloseModalPanel(&host.core);
  host.Drain();
  // The count stays at two, so a close with no dialog open does not release the earlier textures a
  // second time.
  EXPECT_EQ(host.textures->released.size(), 2u);
}

TEST_F(ModalTest, TheUnderlayAndTheButtonsRunTheirCommands) {
  vlt::test::DialogCore host;
  auto commands = host.RecordCommands();
  Modal::ShowModalPanel(&host.core, "Title", "Text", "Close", "close_modal", "", 1, 0, 0);
  host.Drain();
  std::shared_ptr<Form> dialog = host.OnlyDialog();
  ASSERT_TRUE(dialog);

  // The dark underlay: "close_panel" receives the underlay itself, whose parent is the dialog.
  std::shared_ptr<Form> underlay = dialog->GetSharedProperty("button_panel_close");
  ASSERT_TRUE(underlay);
  EXPECT_EQ(ValueAt(*underlay, "background/alpha"), 0.3f);
  EXPECT_EQ(ValueAt(*underlay, "z-index"), -1.0f);
  host.core.timeline->Add(vlt::test::SequenceNamed(*underlay, "mouse"));
  // The button: the panel's own click and its caption's click run the command.
  std::shared_ptr<Form> button = vlt::test::ButtonWithCaption(*dialog, "Close");
  host.core.timeline->Add(vlt::test::SequenceNamed(*button, "mouse"));
  host.core.timeline->Add(
      vlt::test::SequenceNamed(*button->GetSharedFormByTag("modal_btn_caption_tag"), "mouse"));
  host.Drain();

  const auto calls = commands->Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].command, "close_panel");
  // The recorded calls are const, so the form is copied to search it. The copy still leads to the
  // same underlay object, which the pointer comparison below relies on.
  Form command = calls[0].form;
  std::shared_ptr<Form> pressed = command.GetSharedFormByType("button_panel_close", false);
  ASSERT_TRUE(pressed);
  EXPECT_EQ(pressed, underlay);
  // A handler finds the dialog to close through this parent link, so handing the underlay to a
  // command must not give it a new parent.
  EXPECT_EQ(pressed->parent.lock(), dialog);
  EXPECT_EQ(calls[1].command, "set_mouse_cursor_default");
  // Three sequences yield four calls: "close_panel", the cursor reset, then one "close_modal" for
  // the panel's click and one for the caption's.
  EXPECT_EQ(calls[2].command, "close_modal");
  EXPECT_EQ(calls[3].command, "close_modal");
}

// The panel swaps its colours: a white background with coloured text becomes a coloured background
// with white text. The quad instead shows or hides a highlight through its alpha, 1 when hovered
// and 0 otherwise, and turns its text white.
TEST_F(ModalTest, HoveringAButtonInvertsItsColours) {
  vlt::test::DialogCore host;
  auto commands = host.RecordCommands();
  std::shared_ptr<Form> panel = Modal::Button{"Next", "tutorial_next", 0.7f, 0.05f}.ToForm();
  std::shared_ptr<Form> quad = Modal::Button{"Scroll", "zoom_on_scroll", 0.1f, 0.1f, true}.ToForm();
  host.core.root->AddForm(panel);
  host.core.root->AddForm(quad);

  host.core.timeline->Add(vlt::test::SequenceNamed(*panel, "hover_entered"));
  host.core.timeline->Add(vlt::test::SequenceNamed(*quad, "hover_entered"));
  host.Drain();
  EXPECT_FLOAT_EQ(ValueAt(*panel, "background/solid/r"), 0.333f);
  EXPECT_FLOAT_EQ(ValueAt(*panel, "background/solid/b"), 0.647f);
  EXPECT_EQ(ValueAt(*panel, "content/text/color/g"), 1.0f);
  EXPECT_EQ(ValueAt(*quad, "quad_compact/highlight/a"), 1.0f);
  EXPECT_EQ(ValueAt(*quad, "quad_compact/text/color/r"), 1.0f);

  host.core.timeline->Add(vlt::test::SequenceNamed(*panel, "hover_exited"));
  host.core.timeline->Add(vlt::test::SequenceNamed(*quad, "hover_exited"));
  host.Drain();
  EXPECT_EQ(ValueAt(*panel, "background/solid/g"), 1.0f);
  EXPECT_FLOAT_EQ(ValueAt(*panel, "content/text/color/r"), 0.333f);
  EXPECT_EQ(ValueAt(*quad, "quad_compact/highlight/a"), 0.0f);
  EXPECT_FLOAT_EQ(ValueAt(*quad, "quad_compact/text/color/g"), 0.098f);

  std::vector<std::string> cursors;
  for (const auto& call : commands->Calls()) cursors.push_back(call.command);
  // The whole list is compared, so its order follows the order in which the sequences were added,
  // and hovering may run no other command.
  EXPECT_EQ(cursors,
            (std::vector<std::string>{"set_mouse_cursor_hand", "set_mouse_cursor_hand",
                                      "set_mouse_cursor_default", "set_mouse_cursor_default"}));
}

// A core without a Timeline and a null core are both refused with the same exception, rather than
// the request being dropped silently.
TEST_F(ModalTest, ShowingNeedsATimeline) {
  CoreUI bare(Form::MakeRoot("base"));
  EXPECT_THROW(Modal::CloseModalPanel(&bare), std::invalid_argument);
  EXPECT_THROW(Modal::ShowModalPanel(nullptr, nullptr), std::invalid_argument);
}

}  // namespace
