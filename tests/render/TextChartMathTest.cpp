// The string and chart arithmetic of the renderer, without a GL context:
// line lengths, the reflow of text forms, number and cell formats, colour
// ramps, dial steps, pie sectors, surface grids and connection colours.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "form/Form.h"
#include "render/ChartMath.h"
#include "render/RendererOpenGL3.h"
#include "render/TextLayout.h"
#include "tensor/ColorMap.h"

namespace {

using namespace std::string_literals;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Shows NUL characters, so that failures read.
std::string Visible(std::string text) {
  for (char& c : text) {
    if (c == '\0') c = '0';
  }
  return text;
}

void ExpectNear(const glm::vec3& actual, const glm::vec3& expected) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5f) << "channel " << i;
}

// ---- Text ----

TEST(TextLayout, MeasuresTheLongestLine) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"", 0}, {"abc", 3}, {"ab\ncdef", 4}, {"abc\n", 3}, {"\n\nab", 2}, {"a\n\n", 1},
  };
  for (const auto& [text, longest] : cases) {
    EXPECT_EQ(vlt::render::GetMaxLineLength(text), longest) << Visible(text);
  }
}

TEST(TextLayout, ReflowBreaksLinesAtNewlinesTabsAndWords) {
  struct Case {
    std::string text;
    long chars_per_line;
    long tab;
    bool debug;
    std::string reflowed;
    unsigned lines_of;
  };
  const Case cases[] = {
      // The longest line plus one bounds the cells per line.
      {"Hello", 40, 4, false, "Hello", 6},
      // The tab takes four cells; the blank that would start line 2 goes.
      {"a\tb", 40, 4, false, "a   b", 4},
      // A newline fills its line: c starts line 2.
      {"ab\ncd", 40, 4, false, "ab cd", 3},
      {"ab cd\nef", 4, 4, false, "ab  cd  ef", 4},
      // A word crossing the end of a line moves to the next one...
      {"hello world", 8, 4, false, "hello   world", 8},
      // ... unless it is longer than a line: then it is hyphenated.
      {"abcdefghij", 4, 4, false, "abc-def-ghij", 4},
      // A blank that would start a line is dropped; one ending a line stays.
      {"abcd efg", 4, 4, false, "abcdefg", 4},
      {"aaa bbb", 4, 4, false, "aaa bbb", 4},
      // A word that ends the text fits exactly in its line.
      {"ab\nabcd", 4, 4, false, "ab  abcd", 4},
      // A tab wider than its line runs on into the next.
      {"\tx", 2, 3, false, "  x", 2},
      // Debug marks show where cells were inserted.
      {"a\nb", 40, 4, true, "a!b", 2},
      {"ab\tc", 40, 2, true, "ab^~c", 5},
      // One cell per line: every cell is the end of a line.
      {"Hi", 0, 4, false, "-Hi", 1},
      {"Hi", -7, 4, false, "-Hi", 1},
      // A tab of no width or a negative one still takes its own cell.
      {"a\tb", 40, 0, false, "a b", 4},
      {"a\tb", 40, -3, false, "a b", 4},
  };
  std::string out, pending;
  for (const Case& c : cases) {
    const unsigned L =
        vlt::render::ReflowText(c.text, c.chars_per_line, c.tab, c.debug, out, pending);
    EXPECT_EQ(out, c.reflowed) << "'" << c.text << "' with " << c.chars_per_line;
    EXPECT_EQ(L, c.lines_of) << "'" << c.text << "'";
  }
}

TEST(TextLayout, ReflowKeepsWordsWholeAcrossALongText) {
  // Words of three letters in lines of ten cells: no word is ever split and
  // no line starts with a blank.
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "abc ";
  std::string out, pending;
  const unsigned L = vlt::render::ReflowText(text, 10, 4, false, out, pending);
  ASSERT_EQ(L, 10u);
  EXPECT_EQ(out.find('-'), std::string::npos);
  for (std::size_t line = 10; line < out.size(); line += 10) {
    ASSERT_NE(out[line], ' ') << "line starting at " << line;
    ASSERT_EQ(out.compare(line, 3, "abc"), 0) << "line starting at " << line;
  }
}

TEST(TextLayout, NumberAndStringCellsHaveAFixedWidth) {
  struct Case {
    float value, width;
    int cell;
    std::string text;
  };
  const Case numbers[] = {
      {0.5f, 3, 1, " 0.5|"}, {-0.25f, 0, 0, "-0.2500"}, {0.25f, 9, 0, " 0.2500"},
      {-1.0f, 2, 1, "-1.|"}, {0.5f, 7, 1, " 0.50000|"}, {0.5f, -5, 1, " |"},
      {0.5f, kNaN, 1, " |"},
  };
  for (const Case& c : numbers) {
    EXPECT_EQ(Visible(RendererOpenGL3::buildTextFromValues(c.value, c.width, c.cell)),
              Visible(c.text))
        << c.value << " width " << c.width;
  }
  // A huge width is bounded, not an allocation of that size.
  EXPECT_EQ(RendererOpenGL3::buildTextFromValues(0.5f, 1e9f, 1).size(),
            static_cast<std::size_t>(vlt::render::kMaxCellWidth) + 2);

  const std::tuple<std::string, int, std::string> strings[] = {
      {"ab", 4, " ab\0\0|"s}, {"abcdef", 2, " ab|"}, {"ab", -1, "|"},
      {"ab", -5, "|"},        {"", 0, " |"},
  };
  for (const auto& [text, width, cell] : strings) {
    std::string formatted = text;
    RendererOpenGL3::cursorPosition(formatted, width);
    EXPECT_EQ(Visible(formatted), Visible(cell)) << text << " width " << width;
  }
  std::string wide = "x";
  RendererOpenGL3::cursorPosition(wide, 1 << 30);
  EXPECT_EQ(wide.size(), static_cast<std::size_t>(vlt::render::kMaxCellWidth) + 2);
}

TEST(TextLayout, NumbersFollowTheStreamNotations) {
  const std::tuple<float, int, bool, std::string> cases[] = {
      {3.14159f, 7, false, "3.14159"},    {3.14159f, 2, true, "3.14"}, {3.14159f, 2, false, "3.1"},
      {1234567.0f, 3, false, "1.23e+06"}, {0.5f, 0, true, "0"},        {-2.0f, 1, true, "-2.0"},
  };
  for (const auto& [value, precision, fixed, text] : cases) {
    std::string out;
    vlt::render::AppendNumber(out, value, precision, fixed);
    EXPECT_EQ(out, text) << value << " " << precision << " " << fixed;
  }
}

// ---- Charts ----

TEST(ChartMath, RampsRunFromTheirFloorsToTheirTops) {
  ExpectNear(vlt::render::BaseRamp(0.0f), {0.31f, 0.42f, 1.0f});
  ExpectNear(vlt::render::BaseRamp(1.0f), {0.85f, 0.42f, 1.0f});
  ExpectNear(vlt::render::BarTopRamp(0.0f), {0.25f, 0.42f, 1.0f});
  ExpectNear(vlt::render::BarTopRamp(1.0f), {0.95f, 0.42f, 1.0f});
}

TEST(ChartMath, DialsLightUpToTheirValueWithinTheRing) {
  const std::tuple<float, float, int> lit[] = {
      {0.5f, 1.0f, 78},     {1.0f, 1.0f, 157},
      {2.0f, 1.0f, 157},    {-1.0f, 1.0f, -1},
      {0.3f, 0.0f, -1},     {kNaN, 1.0f, -1},
      {0.5f, kNaN, -1},     {1e30f, 1e-30f, 157},
      {-1e30f, 1e-30f, -1}, {std::numeric_limits<float>::infinity(), 1.0f, -1},
  };
  for (const auto& [value, max, steps] : lit) {
    EXPECT_EQ(vlt::render::DialLitCount(value, max), steps) << value << " of " << max;
  }
  const float pi = std::numbers::pi_v<float>;
  const std::tuple<float, float, float> angles[] = {
      {0.5f, 1.0f, -pi / 2}, {1.0f, 1.0f, -pi},  {3.0f, 1.0f, -pi},  {-1.0f, 1.0f, 0.0f},
      {0.5f, 0.0f, 0.0f},    {kNaN, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f},
  };
  for (const auto& [value, max, angle] : angles) {
    EXPECT_NEAR(vlt::render::DialNeedleAngle(value, max), angle, 1e-6f) << value << " of " << max;
  }
}

Form Sectors(std::initializer_list<std::tuple<const char*, float, const char*>> sectors) {
  Form holder("sectors");
  for (const auto& [type, value, word] : sectors) holder.AddFormMove(Form(type, value, word));
  return holder;
}

TEST(ChartMath, PieSectorsShareTheRingInTypeOrder) {
  std::vector<vlt::render::PieSector> out;
  // Sectors follow the type order of the children: "a" before "b".
  vlt::render::PieSectors(Sectors({{"b", 3.0f, "dogs"}, {"a", 1.0f, "cats"}}), out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].label, "cats  25.00%");
  EXPECT_EQ(out[0].steps, 256);
  ExpectNear(out[0].color, {0.1f, 0.78f, 0.3f});
  EXPECT_EQ(out[1].label, "dogs  75.00%");
  EXPECT_EQ(out[1].steps, 768);
  ExpectNear(out[1].color, vlt::pie_colors[5]);

  // Three equal sectors: green, entry 1, and the last one entry 5; settings
  // among the children are no sectors.
  vlt::render::PieSectors(Sectors({{"a", 1.0f, "x"},
                                   {"b", 1.0f, "y"},
                                   {"c", 1.0f, "z"},
                                   {"highlight", 5.0f, ""},
                                   {"is_selected", 5.0f, ""}}),
                          out);
  ASSERT_EQ(out.size(), 3u);
  for (const auto& sector : out) EXPECT_EQ(sector.steps, 341);
  ExpectNear(out[1].color, vlt::pie_colors[1]);
  ExpectNear(out[2].color, vlt::pie_colors[5]);

  vlt::render::PieSectors(Sectors({{"a", 1.0f, "cats"}, {"b", 19.0f, "dogs"}}), out);
  EXPECT_EQ(out[0].label, "cats  5.00%");
}

TEST(ChartMath, PiesWithNothingToShareHaveNoSectors) {
  std::vector<vlt::render::PieSector> out;
  const Form cases[] = {
      Sectors({}),
      Sectors({{"highlight", 1.0f, ""}}),
      Sectors({{"a", 0.0f, "none"}, {"b", 0.0f, "nothing"}}),
      Sectors({{"a", 1.0f, "up"}, {"b", -1.0f, "down"}}),
      Sectors({{"a", kNaN, "nan"}, {"b", 1.0f, "one"}}),
  };
  for (const Form& sectors : cases) {
    vlt::render::PieSectors(sectors, out);
    EXPECT_TRUE(out.empty()) << sectors.subforms.children.size() << " children";
  }
}

TEST(ChartMath, SurfaceGridsFallBackToTheSquare) {
  struct Case {
    std::size_t samples;
    float cell;
    float width, depth;  // NaN: absent
    int w, d;
    float size;
  };
  const Case cases[] = {
      {9, 1.0f, kNaN, kNaN, 3, 3, 1.0f},     {10, 0.5f, 5, 2, 5, 2, 0.5f},
      {10, 0.0f, 4, 3, 3, 3, 1.0f},          {10, -2.0f, 5, kNaN, 3, 3, 1.0f},
      {3, kNaN, kNaN, kNaN, 1, 1, 1.0f},     {12, 1.0f, -2, -3, 3, 3, 1.0f},
      {64 * 64, 1.0f, 64, 64, 64, 64, 1.0f},
  };
  for (const Case& c : cases) {
    Form surface("as_surface", c.cell);
    if (!std::isnan(c.width)) surface.AddFormMove(Form("width", c.width));
    if (!std::isnan(c.depth)) surface.AddFormMove(Form("depth", c.depth));
    const vlt::render::SurfaceGrid grid = vlt::render::SurfaceGridOf(surface, c.samples);
    EXPECT_EQ(grid.width, c.w) << c.samples;
    EXPECT_EQ(grid.depth, c.d) << c.samples;
    EXPECT_EQ(grid.cell, c.size) << c.samples;
  }
}

TEST(ChartMath, ConnectionsAreColouredByTheirMode) {
  const std::tuple<const char*, float, float, glm::vec3> cases[] = {
      {"weight", 0.5f, 9.0f, {0.3f, 1.8f, 0.3f}},
      {"weight", -0.5f, 9.0f, {1.8f, 0.3f, 0.3f}},
      {"weight & input", 0.5f, 2.0f, {0.3f, 3.3f, 0.3f}},
      {"input", 9.0f, -0.2f, {0.9f, 0.3f, 0.3f}},
      // Any other mode mixes both, unclamped.
      {"", 0.5f, 0.1f, {0.8f, 0.8f, -0.2f}},
  };
  for (const auto& [mode, weight, activation, color] : cases) {
    ExpectNear(vlt::render::ConnectionColor(mode, weight, activation), color);
  }
}

}  // namespace
