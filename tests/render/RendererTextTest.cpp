// Text on the real renderer: glyph quads and their geometry, the layout of
// text forms, forms printed as lines, the properties that print a form, table
// cells, and a "Hello" read back in pixels and pick ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <glm/gtc/matrix_transform.hpp>
#include <set>
#include <sstream>

#include "RenderFixture.h"
#include "form/FormFields.h"

namespace {

using vlt::test::GlyphLines;
using vlt::test::Glyphs;
using vlt::test::OrthoPanel;

const glm::vec3 kTextColor(0.8f, 0.8f, 0.87f);
const glm::vec4 kSelection(1.0f, 0.3f, 0.0f, 1.0f);

void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance = 1e-5f) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

class Text : public vlt::test::RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    renderer->setViewBox({0.0, 0.0, 1.0, 1.0});
    renderer->currentCamera.isOrtho = false;
  }

  // binText into `bin` (and `plate`) with the arguments the tests vary.
  void Bin(std::string_view text, unsigned chars_per_line, std::string_view align = "",
           std::string_view valign = "", const std::vector<int>& selection = {},
           const std::vector<glm::vec3>& gradient = {}, bool backplate = false,
           std::optional<float> shrink_to = std::nullopt, bool billboard = false) {
    renderer->binText(text, kAnchor, glm::uvec2(7, 9), chars_per_line, billboard, kTextColor,
                      glm::vec4(0.0f), selection, 0.1f, gradient, "default", true, backplate,
                      glm::vec3(0.15f), align, valign, &bin, &plate, shrink_to);
  }

  // textExtraction of form text into `bin` and `plate`; `content` replaces
  // the word of the form's "content" (for tabs and newlines).
  std::vector<std::string> Laid(const std::string& text, const std::string& content = "") {
    form = Load(text);
    if (!content.empty()) vlt::SetFirstWord(form->GetPropertyRefMutable("content"), content);
    bin.clear();
    plate.clear();
    renderer->textExtraction(*form, RendererOpenGL3::Defaults{}, bin, &plate);
    return GlyphLines(bin, 0.02f);
  }

  const glm::vec3 kAnchor{1.0f, 2.0f, 0.0f};
  RendererOpenGL3::FontBin bin;  // aspect 1: quads one font size wide
  RendererOpenGL3::Bin plate{3};
};

TEST_F(Text, GlyphsSitOnAGridOfCellsAlignedToTheAnchor) {
  // Font size 0.1: cells 0.1 apart, lines 0.22 apart.
  struct Case {
    const char* align;
    const char* valign;
    float first_x, first_y;
  };
  const Case cases[] = {
      {"", "", 1.0f, 2.0f},
      {"left", "", 1.05f, 2.0f},    // the first cell's left edge at the anchor
      {"right", "", 0.75f, 2.0f},   // the last cell's right edge at the anchor
      {"center", "", 0.9f, 2.0f},   //
      {"", "top", 1.0f, 1.89f},     // the first line's top at the anchor
      {"", "bottom", 1.0f, 2.11f},  // the last line's bottom at the anchor
      {"", "middle", 1.0f, 2.0f},   //
      {"Left", "TOP", 1.0f, 2.0f},  // the words are case-sensitive
  };
  for (const Case& c : cases) {
    bin.clear();
    Bin("abc", 100, c.align, c.valign);
    const auto glyphs = Glyphs(bin);
    ASSERT_EQ(glyphs.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(glyphs[i].centre.x, c.first_x + 0.1f * static_cast<float>(i), 1e-5f) << c.align;
      EXPECT_NEAR(glyphs[i].centre.y, c.first_y, 1e-5f) << c.valign;
      EXPECT_EQ(glyphs[i].id, glm::uvec2(7, 9));
    }
    EXPECT_EQ(glyphs[2].c, 'c');
  }
}

TEST_F(Text, LinesBreakEveryCharsPerLineAndThePlateSpansThemAll) {
  Bin("abcdefghij", 4, "", "", {}, {}, true);
  EXPECT_EQ(GlyphLines(bin, 0.1f), (std::vector<std::string>{"abcd", "efgh", "ij"}));
  const auto glyphs = Glyphs(bin);
  ExpectNear(glyphs[4].centre, {1.0f, 2.0f - 0.22f, glyphs[4].centre.z});
  ExpectNear(glyphs[8].centre, {1.0f, 2.0f - 0.44f, glyphs[8].centre.z});

  // Four cells by three lines, half a glyph (x 1.5) beyond the corner cells.
  ASSERT_EQ(plate.size(), 6u);
  const auto& v = plate.vertices;
  ExpectNear({v[0].position.x, v[0].position.y, 0}, {0.925f, 1.395f, 0});
  ExpectNear({v[1].position.x, v[1].position.y, 0}, {1.375f, 1.395f, 0});
  ExpectNear({v[2].position.x, v[2].position.y, 0}, {1.375f, 2.165f, 0});
  ExpectNear({v[5].position.x, v[5].position.y, 0}, {0.925f, 2.165f, 0});
  EXPECT_LT(v[0].position.z, glyphs[0].centre.z);  // behind the glyphs
  ExpectNear(v[0].color, glm::vec3(0.15f));
  EXPECT_EQ(plate.ids[0], glm::uvec2(7, 9));
}

TEST_F(Text, ControlCharactersTakeACellAndDrawNothing) {
  Bin("a\nb\x01\xe9"
      "c",
      100);
  EXPECT_EQ(GlyphLines(bin, 0.1f), (std::vector<std::string>{"a_b__c"}));
  bin.clear();
  Bin("", 100, "", "", {}, {}, true);
  EXPECT_TRUE(bin.empty());
  EXPECT_TRUE(plate.empty());
}

TEST_F(Text, SelectionsGradientsShrinkingAndTheOrthographicStretch) {
  // The selection colours the cells three after the given indices.
  Bin("abcdefg", 100, "", "", {0, 2});
  auto glyphs = Glyphs(bin);
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const bool selected = i >= 3 && i <= 5;
    EXPECT_EQ(glyphs[i].color_2nd, selected ? kSelection : glm::vec4(0.0f)) << i;
  }

  bin.clear();
  Bin("abc", 100, "", "", {}, {{1, 0, 0}, {0, 0, 1}});
  glyphs = Glyphs(bin);
  ExpectNear(glyphs[0].color, {1, 0, 0});
  ExpectNear(glyphs[1].color, {0.5f, 0, 0.5f});
  ExpectNear(glyphs[2].color, {0, 0, 1});

  // Shrinking 20 characters of a 40-cell line to fit 10 halves the size.
  bin.clear();
  Bin("abcdefghijklmnopqrst", 40, "", "", {}, {}, false, 10.0f);
  glyphs = Glyphs(bin);
  EXPECT_NEAR(glyphs[1].centre.x - glyphs[0].centre.x, 0.05f, 1e-6f);

  // An orthographic panel stretches lines and glyph heights by its aspect,
  // not the advance or the glyph width.
  renderer->currentCamera.isOrtho = true;
  renderer->currentCamera.aspect = 2.0f;
  bin.clear();
  Bin("abcde", 4);
  glyphs = Glyphs(bin);
  EXPECT_NEAR(glyphs[1].centre.x - glyphs[0].centre.x, 0.1f, 1e-6f);
  EXPECT_NEAR(glyphs[0].centre.y - glyphs[4].centre.y, 0.44f, 1e-5f);
  EXPECT_NEAR(bin.vertex(2).position.y - bin.vertex(0).position.y, 0.44f, 1e-5f);
  EXPECT_NEAR(bin.vertex(1).position.x - bin.vertex(0).position.x, 0.1f, 1e-6f);
}

TEST_F(Text, BillboardsFaceTheCamera) {
  renderer->currentCamera.screenPanX = glm::vec3(0.0f, 0.0f, -2.0f);  // normalised
  Bin("ab", 100, "", "", {}, {}, false, std::nullopt, true);
  const auto glyphs = Glyphs(bin);
  EXPECT_NEAR(glyphs[1].centre.x, glyphs[0].centre.x, 1e-5f);
  EXPECT_LT(glyphs[1].centre.z, glyphs[0].centre.z - 0.09f);
}

TEST_F(Text, TextFormsAreLaidOutFromTheirProperties) {
  struct Case {
    const char* form;
    const char* content;  // replaces the content word when not empty
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"<text><content word=\"Hello\"/></text>", "", {"Hello"}},
      {"<text word=\"own\"/>", "", {"own"}},
      {"<text value=\"3.14159\"><from word=\"value\"/></text>", "", {"3.14159"}},
      {"<text value=\"3.14159\"><from word=\"value\"/><fixed word=\"true\"/><precision "
       "value=\"2\"/></text>",
       "",
       {"3.14"}},
      {"<text value=\"3.14159\"><from word=\"value\"/><fixed word=\"false\"/><precision "
       "value=\"2\"/></text>",
       "",
       {"3.1"}},
      {"<text value=\"2.5\"><from word=\"value\"/><fixed/><precision value=\"-4\"/></text>",
       "",
       {"2"}},
      {"<text><content word=\"b\"/><prefix word=\"a\"/><postfix word=\"c\"/></text>", "", {"abc"}},
      {"<text><content word=\"x\"/></text>", "a\tb", {"a   ", "b"}},
      {"<text><content word=\"x\"/></text>", "ab\ncd", {"ab ", "cd"}},
      {"<text><content word=\"hello world\"/><chars_per_line value=\"8\"/></text>",
       "",
       {"hello   ", "world"}},
      {"<text><content word=\"abcdefghij\"/><chars_per_line value=\"4\"/></text>",
       "",
       {"abc-", "def-", "ghij"}},
      {"<text><content word=\"x\"/><reflow word=\"false\"/></text>", "a\nb", {"a_b"}},
      {"<text><content word=\"x\"/><reflow word=\"debug\"/></text>", "a\nb", {"a!", "b"}},
      // Editing: the form's own word, the cursor inserted, no reflow.
      {"<text word=\"abc\"><content word=\"ignored\"/><is_editable/><cursor_position "
       "value=\"1\"><display value=\"1\"/></cursor_position></text>",
       "",
       {"a|bc"}},
      {"<text word=\"abc\"><is_editable/><cursor_position value=\"1\"><display "
       "value=\"0\"/></cursor_position></text>",
       "",
       {"a bc"}},
      {"<text word=\"abc\"><is_editable/><cursor_position value=\"9\"><display "
       "value=\"1\"/></cursor_position></text>",
       "",
       {"abc|"}},
      {"<text word=\"abc\"><is_editable/><cursor_position value=\"-5\"><display "
       "value=\"1\"/></cursor_position></text>",
       "",
       {"|abc"}},
      {"<text word=\"abc\"><is_editable/><hidden word=\"true\"/><cursor_position "
       "value=\"3\"><display value=\"1\"/></cursor_position></text>",
       "",
       {"***|"}},
      {"<text><content word=\"abcd\"/><hidden/></text>", "", {"***"}},
      {"<text><content word=\"abcd\"/><hidden word=\"false\"/></text>", "", {"abcd"}},
      // No characters per line, or fewer than none: one per line.
      {"<text><content word=\"Hi\"/><chars_per_line value=\"0\"/></text>", "", {"-", "H", "i"}},
      {"<text><content word=\"Hi\"/><chars_per_line value=\"-3\"/></text>", "", {"-", "H", "i"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Laid(c.form, c.content), c.lines) << c.form;
  }
}

TEST_F(Text, TextFormDefaultsAndTheirIds) {
  Laid("<text><content word=\"Hello\"/></text>");
  const auto glyphs = Glyphs(bin);
  ASSERT_EQ(glyphs.size(), 5u);
  ExpectNear(glyphs[0].color, kTextColor);
  EXPECT_NEAR(glyphs[1].centre.x - glyphs[0].centre.x, 0.02f, 1e-6f);
  EXPECT_EQ(glyphs[0].id, vlt::render::PickIdWords(vlt::FirstUuid(*form)));

  Laid("<text word=\"abc\"><is_editable/></text>");
  EXPECT_EQ(Glyphs(bin)[0].id, vlt::render::PickIdWords(vlt::FirstUuid(*form) | 2u));

  // A shrink limit of 10 on 20 characters: one line at half size.
  Laid(
      "<text><content word=\"abcdefghijklmnopqrst\"/><chars_per_line value=\"5\"/>"
      "<shrink_to_fit_n_chars value=\"10\"/></text>");
  EXPECT_EQ(GlyphLines(bin, 0.01f), (std::vector<std::string>{"abcdefghijklmnopqrst"}));
}

TEST_F(Text, SelectionRangesAreClampedToTheText) {
  struct Case {
    const char* range;
    std::size_t from, to;  // selected glyph indices
  };
  const Case cases[] = {
      {"<start value=\"2\"/>", 5, 7},  // to the last character, three cells on
      {"<start value=\"-5\"/><end value=\"1\"/>", 3, 4},
      {"<end value=\"999\"/>", 3, 7},
  };
  for (const Case& c : cases) {
    Laid(std::string("<text><content word=\"abcdefgh\"/><selection_range>") + c.range +
         "</selection_range></text>");
    const auto glyphs = Glyphs(bin);
    ASSERT_EQ(glyphs.size(), 8u);
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
      const bool selected = i >= c.from && i <= c.to;
      EXPECT_EQ(glyphs[i].color_2nd == kSelection, selected) << c.range << " glyph " << i;
    }
  }
}

TEST_F(Text, BackplatesSpanTheTextOrItsLine) {
  // Without "extend_to_chars_per_line" the plate is as wide as the text.
  Laid("<text><content word=\"abcd\"/><backplate/></text>");
  ASSERT_EQ(plate.size(), 6u);
  EXPECT_NEAR(plate.vertices[1].position.x - plate.vertices[0].position.x, 3 * 0.02f + 1.5f * 0.02f,
              1e-6f);
  Laid(
      "<text><content word=\"ab\"/><chars_per_line value=\"6\"/><backplate><color><r "
      "value=\"1\"/><g value=\"0\"/><b value=\"0\"/></color><extend_to_chars_per_line/>"
      "</backplate><reflow word=\"false\"/></text>");
  ASSERT_EQ(plate.size(), 6u);
  EXPECT_NEAR(plate.vertices[1].position.x - plate.vertices[0].position.x, 5 * 0.02f + 1.5f * 0.02f,
              1e-6f);
  ExpectNear(plate.vertices[0].color, {1, 0, 0});
}

TEST_F(Text, TextFormsChooseTheirFontEntry) {
  auto glyph_count = [this](const char* font, bool discard) {
    return renderer->fonts[{font, discard}].size();
  };
  // A plate forces discarding by alpha, even with "no_discard_alpha".
  DrawAlone("<text><content word=\"ab\"/><backplate/><no_discard_alpha/></text>");
  EXPECT_EQ(glyph_count("default", true), 12u);
  EXPECT_EQ(renderer->flat_triangle_bin.size(), 6u);
  EndFrame();
  DrawAlone("<text><content word=\"ab\"/><no_discard_alpha/></text>");
  EXPECT_EQ(glyph_count("default", false), 12u);
  EndFrame();
  // An unknown font gets an entry drawn from the default atlas.
  DrawAlone("<text><content word=\"ab\"/><font word=\"nosuch\"/></text>");
  EXPECT_EQ(glyph_count("nosuch", true), 12u);
  const RendererOpenGL3::FontKey unknown{"nosuch", true};
  EXPECT_EQ(renderer->fonts[unknown].atlas_path, "images/fonts/default.png");
  EndFrame();
  // Text forms ignore the text switch of the view, and sit at the origin of
  // their parents' frame without a position.
  renderer->show_text = false;
  form = Load("<text><content word=\"a\"/></text>");
  renderer->initializeFrameDraw();
  renderer->setViewBox({0.0, 0.0, 1.0, 1.0});
  renderer->pushAxis(glm::translate(glm::mat4(1.0f), glm::vec3(0.3f, 0.4f, 0.0f)));
  renderer->draw(*form, std::nullopt);
  renderer->popAxis();
  const auto glyphs = Glyphs(renderer->fonts[{"default", true}]);
  ASSERT_EQ(glyphs.size(), 1u);
  EXPECT_NEAR(glyphs[0].centre.x, 0.3f, 1e-5f);
  EXPECT_NEAR(glyphs[0].centre.y, 0.4f, 1e-5f);
  EndFrame();
}

TEST_F(Text, HelloInAnOrthographicPanelInksItsBoxAndPicksItsId) {
  for (const bool editable : {false, true}) {
    const std::shared_ptr<Form> panel = Load(OrthoPanel(
        std::string("<text word=\"Hello\"><renderable/>") + (editable ? "<is_editable/>" : "") +
        "<position><x value=\"-0.1\"/><y value=\"0\"/><z value=\"0\"/></position></text>"));
    DrawFrames(2);
    const std::uint64_t id = vlt::FirstUuid(panel->GetPropertyReference("text"));

    // The glyph quads: from x -0.1 - W/2 to -0.02 + W/2 (W = 1.15 x 0.02),
    // y within H/2 = 1.1 x 0.02 x 16/9, in a panel spanning +-0.25.
    const float to_x = kWidth / 0.5f, to_y = kHeight / 0.5f;
    const int left = static_cast<int>((0.25f - 0.1115f) * to_x) - 2;
    const int right = static_cast<int>((0.25f - 0.0085f) * to_x) + 2;
    const int top = static_cast<int>((0.25f - 0.0391f) * to_y) - 2;
    const int bottom = static_cast<int>((0.25f + 0.0391f) * to_y) + 2;
    const std::vector<unsigned char> rgba = renderer->readBeauty(0, 0, kWidth, kHeight);
    auto pixel_at = [&rgba](int x, int y) {
      const std::size_t i = (static_cast<std::size_t>(kHeight - 1 - y) * kWidth + x) * 4;
      return glm::u8vec4(rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]);
    };
    const glm::u8vec4 background = pixel_at(5, 5);
    int ink = 0;
    std::pair<int, int> inked{-1, -1};
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const glm::u8vec4 pixel = pixel_at(x, y);
        const bool inside = x >= left && x <= right && y >= top && y <= bottom;
        if (!inside) {
          ASSERT_EQ(pixel, background) << "ink outside the text at " << x << "," << y;
        } else if (pixel.r > 150) {
          ++ink;
          inked = {x, y};
        }
      }
    }
    EXPECT_GT(ink, 40);
    ASSERT_GE(inked.first, 0);
    EXPECT_EQ(FormAt(inked.first, inked.second), editable ? (id | 2u) : id);
  }
}

TEST_F(Text, DrawnGlyphsLandOnTheirCellsInTheirColourUprightOrTurnedAndPickTheirText) {
  // "[_^++]" anchored at -0.12 on the x axis of a parent that may turn it a
  // quarter, in an orthographic panel spanning +-0.25: glyph i is centred at
  // -0.12 + i x the font size along the text's right axis. Where each glyph's ink lies in its cell,
  // in the text's own axes, shows the atlas cell and its orientation: "[" to
  // the left, "]" to the right, "_" below, "^" above. A plus's most inked
  // pixel carries the text's colour (the selection's when selected) and
  // every glyph picks the text; nothing is inked away from the glyphs.
  const std::string quarter_turn =
      "<rotation><x value=\"0\"/><y value=\"0\"/><z value=\"0.7071068\"/>"
      "<w value=\"0.7071068\"/></rotation>";
  const struct Case {
    float size;
    glm::vec3 color;
    bool turned;
    bool selecting;  // selects the glyph at index 3
  } cases[] = {
      {0.02f, {1.0f, 0.2f, 0.3f}, false, false},
      {0.04f, {0.3f, 0.9f, 0.1f}, true, false},
      {0.045f, {0.2f, 0.5f, 1.0f}, false, true},
      {0.05f, {0.9f, 0.9f, 0.2f}, true, true},
  };
  const std::string text = "[_^++]";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << (c.turned ? " turned" : ""));
    std::ostringstream scene;
    scene << "<node>" << (c.turned ? quarter_turn : std::string()) << "<text word=\"" << text
          << "\"><renderable/><font_size value=\"" << c.size << "\"/>"
          << vlt::test::Xyz("position", "-0.12", "0", "0")
          << vlt::test::Rgb("color", c.color.r, c.color.g, c.color.b)
          << (c.selecting ? "<selection_range><start value=\"0\"/><end value=\"0\"/>"
                            "</selection_range>"
                          : "")
          << "</text></node>";
    const std::shared_ptr<Form> panel = Load(OrthoPanel(scene.str()));
    DrawFrames(2);
    const std::uint64_t id =
        vlt::FirstUuid(panel->GetPropertyReference("node").GetPropertyReference("text"));

    const std::vector<unsigned char> rgba = renderer->readBeauty(0, 0, kWidth, kHeight);
    auto pixel_at = [&rgba](int x, int y) {
      const std::size_t i = (static_cast<std::size_t>(kHeight - 1 - y) * kWidth + x) * 4;
      return glm::ivec3(rgba[i], rgba[i + 1], rgba[i + 2]);
    };
    const glm::ivec3 background = pixel_at(2, 2);
    auto ink = [&](int x, int y) {
      const glm::ivec3 d = glm::abs(pixel_at(x, y) - background);
      return d.r + d.g + d.b;
    };
    const glm::vec3 along = c.turned ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
    std::vector<glm::ivec2> centres;
    for (std::size_t i = 0; i < text.size(); ++i) {
      centres.push_back(ScreenOf((-0.12f + static_cast<float>(i) * c.size) * along));
    }
    // Half a cell in pixels across the window and down it: a cell is one size
    // along the line and 2.2 sizes (stretched by the panel's 16:9) across it.
    const float px_x = kWidth / 0.5f, px_y = kHeight / 0.5f;
    const float half_along = 0.5f * c.size, half_across = 1.1f * c.size * 16.0f / 9.0f;
    const int cell_x = static_cast<int>((c.turned ? half_across : half_along) * px_x);
    const int cell_y = static_cast<int>((c.turned ? half_along : half_across) * px_y);

    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        if (ink(x, y) == 0) continue;
        const bool near_a_glyph = std::any_of(centres.begin(), centres.end(), [&](glm::ivec2 at) {
          return std::abs(x - at.x) <= cell_x + 2 && std::abs(y - at.y) <= cell_y + 2;
        });
        ASSERT_TRUE(near_a_glyph) << "ink away from the glyphs at " << x << "," << y;
      }
    }
    std::vector<glm::dvec2> glyph_cells;
    for (std::size_t i = 0; i < text.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "glyph " << text[i]);
      // The ink of the glyph's cell: its centre of mass and its most inked pixel.
      glm::dvec2 mass(0.0);
      double total = 0;
      int best = 0;
      glm::ivec2 most{-1, -1};
      for (int y = centres[i].y - cell_y + 1; y < centres[i].y + cell_y; ++y) {
        for (int x = centres[i].x - cell_x + 1; x < centres[i].x + cell_x; ++x) {
          if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) continue;
          const int weight = ink(x, y);
          mass += glm::dvec2(x - centres[i].x, y - centres[i].y) * static_cast<double>(weight);
          total += weight;
          if (weight > best) {
            best = weight;
            most = {x, y};
          }
        }
      }
      ASSERT_GE(most.x, 0) << "the glyph is drawn on its cell";
      EXPECT_EQ(FormAt(most.x, most.y), id);
      // The centre of mass in the text's axes, in cells (right, up).
      const glm::dvec2 world(mass.x / total / px_x, -mass.y / total / px_y);
      const glm::dvec2 own = c.turned ? glm::dvec2(world.y, -world.x) : world;
      const glm::dvec2 cells(own.x / (2 * half_along), own.y / (2 * half_across));
      glyph_cells.push_back(cells);
      if (text[i] == '+') {
        const glm::vec3 expected = c.selecting && i == 3 ? glm::vec3(1.0f, 0.3f, 0.0f) : c.color;
        const glm::ivec3 drawn = pixel_at(most.x, most.y);
        for (int k = 0; k < 3; ++k) {
          EXPECT_NEAR(drawn[k], expected[k] * 255.0f, 2.0f) << "channel " << k;
        }
        EXPECT_LT(glm::length(glyph_cells[i]), 0.05) << "a plus is centred on its cell";
      }
    }
    ASSERT_EQ(glyph_cells.size(), text.size());
    EXPECT_GT(glyph_cells[5].x - glyph_cells[0].x, 0.05) << "\"[\" leans left, \"]\" right";
    EXPECT_LT(glyph_cells[1].y, -0.2) << "\"_\" lies low";
    EXPECT_GT(glyph_cells[2].y, 0.2) << "\"^\" stands high";
  }
}

TEST_F(Text, ATextOfMoreGlyphsThanAChunkDrawsItsLastGlyphAndPicksIt) {
  // 65,540 blanks and a plus, right-aligned to the anchor: the plus is a
  // glyph of the bin's second GPU chunk, sent while the text was binned.
  const std::string content = std::string(RendererOpenGL3::FontBin::kChunkGlyphs + 4, ' ') + "+";
  const std::shared_ptr<Form> panel = Load(OrthoPanel(
      "<text><renderable/><content word=\"x\"/><reflow word=\"false\"/>"
      "<chars_per_line value=\"100000\"/><align word=\"right\"/><font_size value=\"0.05\"/>" +
      vlt::test::Rgb("color", 0.2f, 1.0f, 0.4f) + "</text>"));
  Form& text = panel->GetPropertyRefMutable("text");
  vlt::SetFirstWord(text.GetPropertyRefMutable("content"), content);
  DrawFrames(2);
  const RendererOpenGL3::FontKey key("default", true);
  EXPECT_GE(renderer->fonts[key].chunks.size(), 2u);

  // The plus is centred half a cell left of the anchor, at the panel's middle.
  const glm::ivec2 at = ScreenOf({-0.025f, 0.0f, 0.0f});
  glm::ivec2 most{-1, -1};
  int best = 0;
  for (int y = at.y - 10; y <= at.y + 10; ++y) {
    for (int x = at.x - 10; x <= at.x + 10; ++x) {
      const glm::u8vec4 p = PixelAt(x, y);
      if (p.g > best) {
        best = p.g;
        most = {x, y};
      }
    }
  }
  ASSERT_GE(most.x, 0);
  const glm::u8vec4 drawn = PixelAt(most.x, most.y);
  EXPECT_NEAR(drawn.r, 0.2f * 255.0f, 2.0f);
  EXPECT_NEAR(drawn.g, 255.0f, 2.0f);
  EXPECT_NEAR(drawn.b, 0.4f * 255.0f, 2.0f);
  EXPECT_EQ(FormAt(most.x, most.y), vlt::FirstUuid(text));
}

// ---- Forms printed as text ----

class Printing : public Text {
 protected:
  // Prints `text`'s form (its first child "printed" when there is one) and
  // returns the printed lines, segments one after another.
  std::vector<std::string> Print(const std::string& text, int max_depth, int row = 0) {
    form = Load(text);
    printed = form->HasProperty("printed") ? form->GetSharedProperty("printed") : form;
    keep().clear();
    line = 0;
    renderer->print_form(*printed, row, glm::vec3(0.0f), line, 0, max_depth);
    return GlyphLines(keep());
  }
  RendererOpenGL3::FontBin& keep() { return renderer->fonts[{"default", false}]; }

  std::shared_ptr<Form> printed;
  int line = 0;
};

bool Contains(const std::string& line, const std::string& part) {
  return line.find(part) != std::string::npos;
}

TEST_F(Printing, SelectedFusedFormsPrintTheirRowsUpToTheLimit) {
  std::string values = "0";
  for (int i = 1; i < 25; ++i) values += "," + std::to_string(i);
  // Ten rows by default, with a notice naming the limit.
  auto lines =
      Print("<holder><printed value=\"" + values + "\"><is_selected/></printed></holder>", 0);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(line, 12);
  EXPECT_TRUE(Contains(lines[1], "VELTRA LOG:")) << lines[1];
  EXPECT_TRUE(Contains(lines[1], "Only 10 data points are displayed.")) << lines[1];
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(lines[static_cast<std::size_t>(i) + 2].rfind("[" + std::to_string(i) + "]", 0), 0u)
        << lines[static_cast<std::size_t>(i) + 2];
  }
  // A limit that cuts nothing prints every row and no notice.
  for (const char* limit : {"25", "30"}) {
    lines = Print("<holder><printed value=\"" + values + "\"><is_selected/><a_range value=\"" +
                      limit + "\"/></printed></holder>",
                  0);
    ASSERT_EQ(lines.size(), 26u) << limit;
    EXPECT_FALSE(Contains(lines[1], "VELTRA LOG:"));
  }
  lines = Print("<holder><printed value=\"" + values +
                    "\"><is_selected/><a_range value=\"3\"/>"
                    "</printed></holder>",
                0);
  EXPECT_TRUE(Contains(lines[1], "Only 3 data points are displayed.")) << lines[1];
  EXPECT_EQ(lines.size(), 5u);
}

TEST_F(Printing, ChildrenPrintOnlyWhenExpandedAndWithinTheDepth) {
  const char* collapsed = "<node value=\"1\"><kid value=\"2\" word=\"k\"/></node>";
  auto lines = Print(collapsed, 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("+node", 0), 0u) << lines[0];

  const char* expanded = "<node value=\"1\"><_expand_text/><kid value=\"2\" word=\"k\"/></node>";
  lines = Print(expanded, 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("-node", 0), 0u) << lines[0];
  EXPECT_TRUE(Contains(lines[1], "kid =  2.00000 | k")) << lines[1];
  // The child's type sits one indentation step (0.03) to the right.
  const auto glyphs = Glyphs(keep());
  float node_x = 1, kid_x = 1;
  for (const auto& glyph : glyphs) {
    if (glyph.c == 'n' && glyph.centre.y > -0.01f) node_x = std::min(node_x, glyph.centre.x);
    if (glyph.c == 'k' && glyph.centre.y < -0.01f) kid_x = std::min(kid_x, glyph.centre.x);
  }
  EXPECT_NEAR(kid_x - node_x, 0.03f, 1e-5f);

  EXPECT_EQ(Print(expanded, 1).size(), 1u);
}

TEST_F(Printing, TheFourPartsOfALineCarryTheirOwnIdBits) {
  Print("<item value=\"0.25\" word=\"w\"><kid/></item>", 0);
  const std::uint64_t id = vlt::FirstUuid(*printed);
  std::set<std::uint64_t> seen;
  for (const auto& glyph : Glyphs(keep())) {
    const std::uint64_t picked = glyph.id.x | (static_cast<std::uint64_t>(glyph.id.y) << 32);
    const std::uint64_t bits = picked & 15u;
    EXPECT_EQ(picked & ~std::uint64_t{15}, id);
    const std::pair<const char*, std::uint64_t> parts[] = {
        {"+", 8u}, {"it", 4u}, {"5=", 1u}, {"w|", 2u}};
    for (const auto& [characters, expected] : parts) {
      if (std::string_view(characters).find(glyph.c) != std::string_view::npos) {
        EXPECT_EQ(bits, expected) << glyph.c;
      }
    }
    seen.insert(bits);
  }
  EXPECT_EQ(seen, (std::set<std::uint64_t>{1, 2, 4, 8}));
}

TEST_F(Printing, LinksPrintWhatTheyPointAtAndCyclesEnd) {
  form = Load(
      "<root value=\"1\"><_expand_text/><target word=\"T\" value=\"1\"/>"
      "<holder value=\"1\"><_expand_text/><vpointer word=\"target\" value=\"1\"><_expand_text/>"
      "</vpointer></holder>"
      "</root>");
  // The link points at the root itself: a cycle the printer must end.
  const std::shared_ptr<Form> holder = form->GetSharedProperty("holder");
  const std::shared_ptr<Form> pointer = holder->GetSharedProperty("vpointer");
  pointer->link = form;
  keep().clear();
  int count = 0;
  renderer->print_form(*holder, 0, glm::vec3(0.0f), count, 0, 0);
  const auto lines = GlyphLines(keep());
  ASSERT_GT(lines.size(), 3u);
  EXPECT_TRUE(Contains(lines[2], "-------vpointed content-------")) << lines[2];
  EXPECT_TRUE(Contains(lines[3], "root")) << lines[3];
  EXPECT_LT(count, 1000);
}

TEST_F(Printing, RowsOutsideTheFormPrintNoPartsButKeepTheirLine) {
  for (const int row : {-3, 7}) {
    const auto lines = Print("<thing value=\"1,2\" word=\"a,b\"/>", 0, row);
    EXPECT_TRUE(lines.empty()) << row;
    EXPECT_EQ(line, 1);
  }
  // A negative first index prints nothing for the rows before the first.
  const auto lines =
      Print("<h><printed value=\"1,2,3\"><is_selected/><f_index value=\"-2\"/></printed></h>", 0);
  EXPECT_EQ(line, 4);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "[-2]");
  EXPECT_EQ(lines[3].rfind("[0]printed", 0), 0u) << lines[3];
}

TEST_F(Printing, FormsPrintThemselvesAsTextAndTheirValues) {
  // "as_text" on a single-valued form prints its row 0 below its anchor.
  DrawAlone(
      "<widget value=\"0\" word=\"w\"><as_text value=\"0\"><position><x value=\"0.1\"/>"
      "<y value=\"0.2\"/><z value=\"0\"/></position></as_text></widget>");
  auto glyphs = Glyphs(keep());
  ASSERT_FALSE(glyphs.empty());
  EXPECT_NEAR(glyphs[0].centre.y, 0.13f, 1e-5f);
  EndFrame();

  // "data_value": the type and the value with four decimals, id | 1; or the word, id | 2.
  DrawAlone("<vertex value=\"0.25\"><data_value/></vertex>");
  auto& discard = renderer->fonts[{"default", true}];
  EXPECT_EQ(GlyphLines(discard), (std::vector<std::string>{"vertex 0.2500"}));
  EXPECT_EQ(discard.id(0), vlt::render::PickIdWords(vlt::FirstUuid(*form) | 1u));
  EndFrame();
  DrawAlone("<vertex value=\"-0.25\"><data_value/></vertex>");
  EXPECT_EQ(GlyphLines(discard), (std::vector<std::string>{"vertex-0.2500"}));
  EndFrame();
  DrawAlone("<vertex value=\"0.25\" word=\"named\"><data_value/></vertex>");
  EXPECT_EQ(GlyphLines(discard), (std::vector<std::string>{"named"}));
  EXPECT_EQ(discard.id(0), vlt::render::PickIdWords(vlt::FirstUuid(*form) | 2u));
  EndFrame();
}

TEST_F(Printing, InterfacesPrintTheirTaggedPartsInColumns) {
  DrawAlone(
      "<panelish><interface/><position><x value=\"0\"/><y value=\"0\"/><z value=\"0\"/>"
      "</position><alpha value=\"1\"><show/></alpha><beta value=\"1\"><show/></beta>"
      "<sequence value=\"1\"><_show/><name word=\"run\"/></sequence></panelish>");
  // Below the anchor by 0.07 twice: the parts at 0.14 and 0.19, the sequence at 0.4.
  std::vector<float> rows;
  for (const auto& glyph : Glyphs(keep())) {
    if (std::none_of(rows.begin(), rows.end(),
                     [&](float y) { return std::abs(y - glyph.centre.y) < 1e-4f; })) {
      rows.push_back(glyph.centre.y);
    }
  }
  std::sort(rows.begin(), rows.end());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NEAR(rows[0], 0.0f, 1e-5f);
  EXPECT_NEAR(rows[1], 0.05f, 1e-5f);
  EXPECT_NEAR(rows[2], 0.26f, 1e-5f);
  const auto lines = GlyphLines(keep());
  EXPECT_TRUE(Contains(lines[0], "| run")) << lines[0];
  // The live tree keeps its tags.
  EXPECT_TRUE(form->GetPropertyReference("alpha").HasProperty("show"));
  EndFrame();
}

TEST_F(Printing, TableCellsPrintTheirTextsOnTheGrid) {
  DrawAlone(
      "<table><position><x value=\"0\"/><y value=\"0\"/><z value=\"0\"/></position>"
      "<color><r value=\"1\"/><g value=\"1\"/><b value=\"1\"/></color><quad_compact>"
      "<height value=\"0.2\"/><tablecell><data value=\"0,1,2,3,4,5,6\" "
      "word=\"|;||;||;||;||;|five|;|\"/>"
      "<number_of_columns value=\"3\"/><row_view_index value=\"1\"/>"
      "<start_highlight value=\"3\"/></tablecell></quad_compact></table>");
  auto& discard = renderer->fonts[{"default", true}];
  EXPECT_EQ(GlyphLines(discard), (std::vector<std::string>{"3.0000004.000000five", "6.000000"}));
  const auto glyphs = Glyphs(discard);
  ExpectNear(glyphs.front().color, {0.2f, 0.8f, 0.2f});  // cell 3 is marked
  ExpectNear(glyphs.back().color, {1, 1, 1});            // cell 6 is not
  EXPECT_NEAR(glyphs.front().centre.y, 0.15f, 1e-5f);
  EndFrame();
}

}  // namespace
