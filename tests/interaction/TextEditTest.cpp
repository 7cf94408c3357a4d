// Edit mode and text editing: keystroke sequences give the buffer and the
// value a user sees; words hold valid UTF-8; clicks on sequences lay out the
// timeline.
#include <gtest/gtest.h>

#include "InteractionFixture.h"

namespace {

using vlt::test::Universe;

// Runs edit mode as a user would: EditionEvent turns a pick id into an edited form and one of
// three flags, then keystrokes, cursor moves and erasing change the buffer and the form together.
// The Editor fixture carries the edited form and the flags from call to call, so Start has to run
// before Type, Key or Cursor. ResetEditing ends an edit and puts the field's looks back. The last
// test follows the same event into sequences, which are laid out on a timeline instead of being
// edited as text.
constexpr int kRight = 262;
constexpr int kLeft = 263;
constexpr int kBackspace = 259;
constexpr int kDelete = 261;
// The pick bits are or-ed into a form's uuid, so one id names both the form and its part. This
// works only while the low three bits of a uuid are free.
constexpr std::uint64_t kValueBit = 1;
constexpr std::uint64_t kWordBit = 2;
constexpr std::uint64_t kTypeBit = 4;

// Holds one field in its own universe together with the state that each editing call receives.
struct Editor {
  explicit Editor(const std::string& text) : field(u.Add(text)) {}
  // Starts editing the part of the field that the pick bit names.
  void Start(std::uint64_t bit) {
    std::uint64_t id = field->uuid[0] | bit;
    // On success this sets the edited form and one of the flags; when the id starts no edit, the
    // edited form stays null.
    u.manipulation.EditionEvent(id, u.core, edited, number, word, type);
  }
  void Type(const std::u32string& keys) {
    // Each code point goes in as a separate call, so a character of several UTF-8 bytes still
    // counts as one keystroke.
    for (char32_t key : keys) {
      u.manipulation.ReceiveCharacter(static_cast<unsigned>(key), edited, number, word, type);
    }
  }
  // Arrow keys move the cursor and other keys erase. The part to erase from is derived from the
  // flags, with the type as the fallback when neither number nor word is set.
  void Key(int key, int times = 1) {
    for (int i = 0; i < times; ++i) {
      if (key == kLeft || key == kRight) {
        u.manipulation.MoveCursor(edited, key, number, word, type);
      } else {
        u.manipulation.TextEraseCharacter(edited, number ? "value" : word ? "word" : "type", key);
      }
    }
  }
  // Reads from the edited form, so an edit must be running.
  float Cursor() const { return vlt::FirstValue(edited->GetPropertyReference("cursor_position")); }

  // Must stay declared above field: members are initialised in declaration order, and field is
  // created through u.
  Universe u;
  std::shared_ptr<Form> field;
  std::shared_ptr<Form> edited;
  bool number = false;
  bool word = false;
  bool type = false;
};

TEST(TextEditing, KeystrokesIntoANumberField) {
  struct Case {
    std::u32string keys;
    int backspaces;
    std::string buffer;
    float value;
  };
  // A minus flips the sign of the whole number wherever it is typed: 12 becomes -12 and then -123,
  // and a second minus takes it off again. A leading point gets a zero before it, a second point
  // is dropped, and digits beyond the twelfth are ignored. Erasing twice from 1.5 passes through
  // 1. on its way to 1.
  const Case cases[] = {
      {U"12-3", 0, "-123", -123.0f},
      {U"12-3-", 0, "123", 123.0f},
      {U"-5", 0, "5", 5.0f},  // a sign on an empty buffer is ignored
      {U".", 0, "0.", 0.0f},
      {U"..5", 0, "0.5", 0.5f},
      {U"1.5.", 0, "1.5", 1.5f},
      {U"1.", 1, "1", 1.0f},
      {U"1.5", 2, "1", 1.0f},
      {U"7a b", 0, "7", 7.0f},
      {U"1234567890123", 0, "123456789012", 123456789012.0f},
      {U"12", 5, "", 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.buffer)));
    Editor e(R"(<text word="n" value="42"><is_editable/></text>)");
    e.Start(kValueBit);
    // Stops here on failure, because Key picks the part to erase by this flag.
    ASSERT_TRUE(e.number);
    e.Type(c.keys);
    e.Key(kBackspace, c.backspaces);
    EXPECT_EQ(e.u.manipulation.EditBuffer(), c.buffer);
    // At about 1.2e11 neighbouring floats lie 8192 apart, so the twelve-digit case can only match
    // to float precision; the exact digits are checked in the buffer.
    EXPECT_FLOAT_EQ(vlt::FirstValue(*e.field), c.value);
  }

  // After erasing a point a new one may be typed.
  Editor e(R"(<text value="1"><is_editable/></text>)");
  e.Start(kValueBit);
  e.Type(U"1.");
  e.Key(kBackspace);
  e.Type(U".25");
  EXPECT_EQ(e.u.manipulation.EditBuffer(), "1.25");
  // Backspace at the start and Delete at the end erase nothing.
  e.u.manipulation.ResetEditing(e.edited);
  // ResetEditing receives only the edited form, so the flag has to be cleared by hand before the
  // next start.
  e.number = false;
  e.Start(kValueBit);
  e.Key(kBackspace);
  e.Key(kDelete);
  EXPECT_EQ(e.u.manipulation.EditBuffer(), "");
}

TEST(TextEditing, WordsHoldUtf8AndTheCursorCountsCharacters) {
  Editor e(R"(<text word="caf"><is_editable/></text>)");
  e.Start(kWordBit);
  ASSERT_TRUE(e.word);
  // An edit of a word starts with the cursor at its end.
  EXPECT_EQ(e.Cursor(), 3.0f);
  e.Type(U"é");
  EXPECT_EQ(vlt::FirstWord(*e.field), "caf\xC3\xA9");
  // The accented letter takes two bytes but moves the cursor by one.
  EXPECT_EQ(e.Cursor(), 4.0f);
  // From 4 back to 2, which lies between the a and the f.
  e.Key(kLeft, 2);
  e.Type(U"\u20AC");  // three bytes
  // The literal is split because f is a hex digit: written in one piece, the escape before it
  // would swallow the letter.
  EXPECT_EQ(vlt::FirstWord(*e.field),
            "ca\xE2\x82\xAC"
            "f\xC3\xA9");
  e.Key(kRight, 5);  // stops at the end
  EXPECT_EQ(e.Cursor(), 5.0f);
  // Removes both bytes of the last character; taking a single byte would leave invalid UTF-8.
  e.Key(kBackspace);
  EXPECT_EQ(vlt::FirstWord(*e.field),
            "ca\xE2\x82\xAC"
            "f");
  e.Key(kLeft, 2);
  // Delete removes the three-byte character behind the cursor and leaves the cursor at 2, so the
  // backspaces that follow take the a and the c and spare the f.
  e.Key(kDelete);
  EXPECT_EQ(vlt::FirstWord(*e.field), "caf");
  e.Key(kBackspace, 9);  // stops at the start
  EXPECT_EQ(vlt::FirstWord(*e.field), "f");
  e.Key(kDelete, 3);
  EXPECT_EQ(vlt::FirstWord(*e.field), "");
  // A code point that is none is stored as the replacement character.
  e.Type(std::u32string(1, static_cast<char32_t>(0xD800)));
  // 0xD800 is a surrogate and not a character of its own; the three bytes are U+FFFD in UTF-8.
  EXPECT_EQ(vlt::FirstWord(*e.field), "\xEF\xBF\xBD");
}

TEST(TextEditing, SelectCopyAndPasteWithinAWord) {
  Editor e(R"(<text word="abcdef"><is_editable/></text>)");
  e.Start(kWordBit);
  e.Key(kLeft, 4);  // after "ab"
  // The cursor moves first and the selection follows. At cursor 3 it begins with the c just
  // passed, and at 4 it takes in the d.
  for (int i = 0; i < 2; ++i) {
    e.Key(kRight);
    e.u.manipulation.TextSelect(e.edited, kRight);
  }
  // TextCopy prints what it copied, so the output is captured and checked as well.
  testing::internal::CaptureStdout();
  e.u.manipulation.TextCopy(e.edited);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "copied selection cd... ");
  EXPECT_EQ(e.u.manipulation.TextClipboard(), "cd");
  e.u.manipulation.TextPaste(e.edited);
  // The paste goes in at cursor 4, behind the copied text, and does not replace the selection.
  EXPECT_EQ(vlt::FirstWord(*e.field), "abcdcdef");
  EXPECT_EQ(e.u.manipulation.EditBuffer(), "abcdcdef");

  // A selection begun at the start copies from the start.
  Editor start(R"(<text word="xyz"><is_editable/></text>)");
  start.Start(kWordBit);
  start.Key(kLeft, 3);
  // Here the selection begins before any move. At cursor 0 there is no character behind it to
  // start from, so it starts at 0 and the step to 1 selects only the x.
  start.u.manipulation.TextSelect(start.edited, kRight);
  start.Key(kRight);
  start.u.manipulation.TextSelect(start.edited, kRight);
  testing::internal::CaptureStdout();
  start.u.manipulation.TextCopy(start.edited);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(start.u.manipulation.TextClipboard(), "x");

  // Nothing edited: the text operations do nothing.
  std::shared_ptr<Form> none;
  bool off = false;
  // These calls have no expectations of their own; the test passes if a null form is tolerated.
  e.u.manipulation.ReceiveCharacter('a', none, off, off, off);
  e.u.manipulation.TextSelect(none, kRight);
  e.u.manipulation.TextCopy(none);
  e.u.manipulation.TextPaste(none);
  e.u.manipulation.TextEraseCharacter(none, "word", kBackspace);
}

TEST(TextEditing, TypesResortAndNeverBecomeEmpty) {
  Editor e(R"(<zz word="field"><is_editable/></zz>)");
  // A sibling whose type sorts between a and zz, so that the renamed field has to change places
  // for a lookup by type to find it.
  e.u.Add("<mm/>");
  e.Start(kTypeBit);
  ASSERT_TRUE(e.type);
  e.Key(kBackspace, 2);
  // Erasing the last letter leaves three stars as a placeholder, which the next typed character
  // replaces.
  EXPECT_EQ(e.field->type, "***");
  e.Type(U"a");
  EXPECT_EQ(e.field->type, "a");
  // Found by type among its siblings again.
  EXPECT_EQ(e.u.core.universe_content->GetSharedProperty("a"), e.field);
}

TEST(EditMode, StartingAndEndingAnEditHighlightsAndRestores) {
  Editor e(
      R"(<text word="w"><is_editable><highlight><r value="0.5"/><g/><b/><a value="1"/></highlight></is_editable>
    <highlight><target word="kept"/></highlight></text>)");
  e.Start(kWordBit);
  const Form& highlight = e.field->GetPropertyReference("highlight");
  // While editing, the highlight's target names the part being edited, and its colour comes from
  // the one inside is_editable.
  EXPECT_EQ(vlt::FirstWord(highlight.GetPropertyReference("target")), "word");
  EXPECT_EQ(vlt::FirstValue(highlight.GetPropertyReference("r")), 0.5f);
  EXPECT_TRUE(e.field->HasProperty("highlight_bg"));
  EXPECT_TRUE(e.field->HasProperty("was_edited"));
  // Puts the field's former highlight back, which is why the check below looks it up afresh
  // instead of using the reference taken above.
  e.u.manipulation.ResetEditing(e.edited);
  EXPECT_EQ(
      vlt::FirstWord(e.field->GetPropertyReference("highlight").GetPropertyReference("target")),
      "kept");
  EXPECT_FALSE(e.field->HasProperty("cursor_position"));

  // Default green; a value edit starts empty so typing replaces the number.
  Editor v(R"(<weight value="3"><is_editable/></weight>)");
  // With no pick bit set, a form that has a value is edited as a number.
  v.Start(0);
  EXPECT_TRUE(v.number);
  EXPECT_EQ(vlt::FirstValue(v.field->GetPropertyReference("highlight").GetPropertyReference("g")),
            1.0f);
  v.Type(U"9");
  EXPECT_EQ(vlt::FirstValue(*v.field), 9.0f);

  // An id that names nothing, or an unselectable field, starts nothing.
  Editor n(R"(<text><is_editable/><unselectable/></text>)");
  // The unselectable tag outweighs is_editable.
  n.Start(kWordBit);
  EXPECT_FALSE(n.edited);
  std::uint64_t nothing = 0x1230;
  n.u.manipulation.EditionEvent(nothing, n.u.core, n.edited, n.number, n.word, n.type);
  EXPECT_FALSE(n.edited);
}

TEST(EditMode, ASequenceIsLaidOutOnTheTimeline) {
  Universe u;
  std::shared_ptr<Form> sequence = u.Add(R"(<sequence>
      <transform><order value="1"/><name word="first"/></transform>
      <transform><order value="2"/></transform>
      <sequence><order value="1"/><name word="inner"/></sequence></sequence>)");
  std::shared_ptr<Form> edited;
  bool number = false, word = false, type = false;
  std::uint64_t id = sequence->uuid[0];
  // Laid out twice: the second layout replaces the first.
  for (int twice = 0; twice < 2; ++twice) {
    u.manipulation.EditionEvent(id, u.core, edited, number, word, type);
  }
  EXPECT_TRUE(sequence->HasProperty("edit_sequence"));
  const std::shared_ptr<Form> timeline = u.root->GetSharedFormByTag("ui_timeline");
  const auto visuals = timeline->GetAllSharedProperties("quad_compact");
  // Three visuals after two layouts show that the earlier ones were removed, not added to.
  ASSERT_EQ(visuals.size(), 3u);
  // Each order takes a column 0.6 wide, starting at -0.9, and children that share an order stack
  // upwards by 0.15. The two children of order 1 therefore stand at x -0.9 with y -0.9 and -0.75,
  // and order 2 starts at x -0.3.
  const std::pair<float, float> expected[] = {{-0.9f, -0.9f}, {-0.9f, -0.75f}, {-0.3f, -0.9f}};
  for (std::size_t i = 0; i < 3; ++i) {
    const Form& position = visuals[i]->GetPropertyReference("position");
    EXPECT_FLOAT_EQ(vlt::FirstValue(position.GetPropertyReference("x")), expected[i].first);
    EXPECT_FLOAT_EQ(vlt::FirstValue(position.GetPropertyReference("y")), expected[i].second);
  }
  EXPECT_EQ(vlt::FirstWord(visuals[0]->GetPropertyReference("text")), "first");
  // This transform has no name, so the visual shows its type.
  EXPECT_EQ(vlt::FirstWord(visuals[2]->GetPropertyReference("text")), "transform");
  EXPECT_TRUE(visuals[1]->GetPropertyReference("text").HasProperty("sequence_uuid"));
  EXPECT_EQ(vlt::FirstWord(visuals[1]->GetPropertyReference("transform_uuid")), "");

  // A click on a visual tags the transform it stands for.
  std::shared_ptr<Form> first = sequence->GetAllSharedProperties("transform")[0];
  EXPECT_EQ(vlt::FirstWord(visuals[0]->GetPropertyReference("transform_uuid")),
            std::to_string(first->uuid[0]));
  // The visual's own id goes in without a pick bit, and the stored uuid leads the event on to the
  // transform in the sequence.
  std::uint64_t card_id = visuals[0]->uuid[0];
  u.manipulation.EditionEvent(card_id, u.core, edited, number, word, type);
  EXPECT_TRUE(first->HasProperty("edit_transform"));
  EXPECT_FALSE(number || word || type);

  // A child without an order sorts as 0 and gets one; no timeline, no layout.
  std::shared_ptr<Form> loose = sequence->AddForm(Form("transform"));
  // Called directly this time, without a click. The new child is counted too, so there are four
  // visuals now.
  u.manipulation.EditSequence(u.core, sequence.get());
  EXPECT_EQ(vlt::FirstValue(loose->GetPropertyReference("order")), 0.0f);
  EXPECT_EQ(timeline->GetAllSharedProperties("quad_compact").size(), 4u);
  // This tree has no form tagged ui_timeline, so the layout has nowhere to go and only prints a
  // message that names the tag.
  Universe bare(
      R"(<base><panel_single><panel/><universe/><universe_content/></panel_single></base>)");
  testing::internal::CaptureStdout();
  bare.manipulation.EditSequence(bare.core, sequence.get());
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ui_timeline"), std::string::npos);
}

}  // namespace
