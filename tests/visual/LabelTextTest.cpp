// Label texts: character references and cuts at character boundaries.
#include <gtest/gtest.h>

#include "visual/LabelText.h"

namespace vlt::visual {
namespace {

TEST(PointCodeTest, KeepsPrintableAsciiAndReferencesTheRest) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"abc", "abc"},
      {"\xC3\xA9", "&#233;"},
      {"\t", "&#9;"},
      {"a\xE2\x82\xAC", "a&#8364;"},
      {"\xF0\x9F\x98\x80", "&#128512;"},
      {"~", "~"},
      {"\x7F", "&#127;"},
      {"", ""},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(To_StringWithPointCode(c.text), c.expected) << c.expected;
}

TEST(PointCodeTest, InvalidUtf8ThrowsOrIsReplaced) {
  const std::string bad[] = {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80"};
  for (const std::string& text : bad) {
    EXPECT_THROW(To_StringWithPointCode(text), std::range_error);
    EXPECT_NE(To_StringWithPointCode(text, InvalidUtf8::kReplace).find("&#65533;"),
              std::string::npos);
  }
}

TEST(CutLabelTest, CutsAtACharacterBoundary) {
  EXPECT_EQ(CutLabel("short", 40), "short");
  EXPECT_EQ(CutLabel(std::string(40, 'a'), 40), std::string(40, 'a'));
  EXPECT_EQ(CutLabel(std::string(41, 'a'), 40), std::string(40, 'a') + " ...");
  // A two-byte character straddling byte 40 goes whole to the cut.
  const std::string straddling = std::string(39, 'a') + "\xC3\xA9" + "b";
  EXPECT_EQ(CutLabel(straddling, 40), std::string(39, 'a') + " ...");
  // Bytes that are not UTF-8 become U+FFFD and are never split.
  EXPECT_EQ(CutLabel("ab\xFF", 40), "ab\xEF\xBF\xBD");
  EXPECT_EQ(CutLabel("ab\xFF", 3), "ab ...");
}

}  // namespace
}  // namespace vlt::visual
