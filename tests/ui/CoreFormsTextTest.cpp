/*
 * Checks the CoreForms builders for text and for the flat shapes that carry labels, textures,
 * outlines or selection frames. Most tests build one form and compare its sorted child types, then
 * read sizes and positions by path. Two points matter to callers beyond the numbers: some builders
 * share a form instead of copying it, as with the texture data and the outline colour, and label
 * offsets are counted in bytes. Vertices and bars of the same type are reached by index in the
 * order they were built.
 */
#include <gtest/gtest.h>

#include "support/FormExpect.h"
#include "ui/CoreForms.h"

namespace {

using vlt::test::At;
using vlt::test::ChildTypes;
using vlt::test::ValueAt;
using vlt::test::WordAt;
using Types = std::vector<std::string>;

TEST(CoreFormsText, TextCarriesWordValueAndStyle) {
  const Form text = CoreForms::BuildText("hello", glm::vec3(1, 2, 3), glm::vec3(0.5f, 0.6f, 0.7f),
                                         0.2f, "default");
  // The string goes into the form's own word, while the style arguments become children. The value
  // stays at the default zero.
  EXPECT_EQ(text.type, "text");
  EXPECT_EQ(text.word, (std::vector<std::string>{"hello"}));
  EXPECT_EQ(text.value, (std::vector<float>{0.0f}));
  EXPECT_EQ(ChildTypes(text), (Types{"color", "font", "font_size", "position", "renderable"}));
  EXPECT_FLOAT_EQ(ValueAt(text, "color/b"), 0.7f);
  EXPECT_FLOAT_EQ(ValueAt(text, "font_size"), 0.2f);
  EXPECT_EQ(WordAt(text, "font"), "default");
  EXPECT_FLOAT_EQ(ValueAt(text, "position/z"), 3.0f);

  // The source has a second word and a type of its own, to show what is taken over: the first word
  // and the value.
  auto source = std::make_shared<Form>("anything", 4.5f, "first");
  source->word.push_back("second");
  const Form from_source = CoreForms::BuildText(source, glm::vec3(0), glm::vec3(1), 1.0f, "mono");
  EXPECT_EQ(from_source.word, (std::vector<std::string>{"first"}));
  EXPECT_EQ(from_source.value, (std::vector<float>{4.5f}));
  // The source is only read, so it still has both words.
  EXPECT_EQ(source->word.size(), 2u);

  // A source without words or values, or none at all, gives an empty text.
  auto bare = std::make_shared<Form>("bare");
  // A new form starts with one word and one value, so both lists must be cleared to get a source
  // that has none.
  bare->word.clear();
  bare->value.clear();
  EXPECT_EQ(CoreForms::BuildText(bare, glm::vec3(0), glm::vec3(1), 1.0f, "").word[0], "");
  EXPECT_EQ(
      CoreForms::BuildText(std::shared_ptr<Form>(), glm::vec3(0), glm::vec3(1), 1.0f, "").word[0],
      "");
}

TEST(CoreFormsText, QuadCompactHasATextureOnlyForANonEmptyText) {
  const Form plain = CoreForms::BuildQuadCompact("", glm::vec3(1, 2, 3), 0.5f, 2.0f);
  EXPECT_EQ(ChildTypes(plain), (Types{"disable_camera_focus", "height", "position", "renderable",
                                      "rotation", "scale", "width"}));
  EXPECT_FLOAT_EQ(ValueAt(plain, "height"), 0.5f);
  EXPECT_FLOAT_EQ(ValueAt(plain, "width"), 2.0f);
  EXPECT_FLOAT_EQ(ValueAt(plain, "scale/y"), 1.0f);
  EXPECT_FLOAT_EQ(ValueAt(plain, "rotation/x"), 0.0f);
  EXPECT_FLOAT_EQ(ValueAt(plain, "position/y"), 2.0f);
  // A single space counts as text, so the quad gets a texture child.
  EXPECT_EQ(WordAt(CoreForms::BuildQuadCompact(" ", glm::vec3(0), 1, 1), "texture"), " ");
}

TEST(CoreFormsText, LabeledQuadCompactCentresItsLabel) {
  // The height is 1 and the width 3, so the label belongs at half of each, (1.5, 0.5). Together
  // with the centre alignment this puts the text in the middle.
  const Form quad = CoreForms::BuildLabeledQuadCompact("tex.png", glm::vec3(0), 1.0f, 3.0f, "Conv",
                                                       glm::vec3(1, 1, 1), 0.1f, "default", 12);
  const Form& label = At(quad, "text");
  EXPECT_EQ(label.word[0], "Conv");
  EXPECT_EQ(ChildTypes(label),
            (Types{"align", "chars_per_line", "color", "font", "font_size", "position",
                   "renderable", "shrink_to_fit_n_chars", "unselectable"}));
  EXPECT_FLOAT_EQ(ValueAt(label, "position/x"), 1.5f);
  EXPECT_FLOAT_EQ(ValueAt(label, "position/y"), 0.5f);
  EXPECT_EQ(WordAt(label, "align"), "center");
  // The last argument ends up here as the number of characters to shrink for; chars_per_line is a
  // separate fixed value.
  EXPECT_FLOAT_EQ(ValueAt(label, "shrink_to_fit_n_chars"), 12.0f);
  EXPECT_FLOAT_EQ(ValueAt(label, "chars_per_line"), 200.0f);
  EXPECT_EQ(WordAt(quad, "texture"), "tex.png");
}

TEST(CoreFormsText, LabeledCompactShapesOffsetTheLabelByItsByteLength) {
  const Form triangle =
      CoreForms::BuildLabeledTriangleCompact(glm::vec3(0), 1.0f, 0.5f, std::string(40, 'a'));
  // 0.25 - 0.05 - 0.4
  EXPECT_NEAR(ValueAt(triangle, "text/position/x"), -0.2f, 1e-6);
  EXPECT_FLOAT_EQ(ValueAt(triangle, "height"), 1.0f);
  EXPECT_FLOAT_EQ(ValueAt(triangle, "width"), 0.5f);
  EXPECT_EQ(triangle.type, "triangle");

  // "é" counts two bytes.
  const Form diamond = CoreForms::BuildLabeledDiamondCompact(glm::vec3(0), 1.0f, 1.0f, "\xC3\xA9");
  // Half the width is 0.5, less 0.01 for each of the two bytes, which gives 0.48. The diamond has
  // no fixed 0.05 as the triangle does.
  EXPECT_NEAR(ValueAt(diamond, "text/position/x"), 0.48f, 1e-6);
  // The labelled diamond has the type quad, so code that looks for forms by type finds it among
  // the quads.
  EXPECT_EQ(diamond.type, "quad");
}

TEST(CoreFormsText, TextBoxHoldsItsRowsAfterFixedChildren) {
  // A box without rows still has its four fixed children.
  EXPECT_EQ(ChildTypes(CoreForms::BuildTextBox({})),
            (Types{"interface", "position", "renderable", "unselectable"}));
  // A row is given as name, value and word; the name becomes the type of the child, so rows are
  // read back by name.
  const Form box = CoreForms::BuildTextBox({{"Row", 3.0f, "r"}, {"Epoch", 1.0f, ""}});
  EXPECT_FLOAT_EQ(ValueAt(box, "Row"), 3.0f);
  EXPECT_EQ(WordAt(box, "Row"), "r");
  // The rows receive a _show child in addition to what the caller passed.
  EXPECT_TRUE(At(box, "Epoch").HasProperty("_show"));
  EXPECT_FLOAT_EQ(ValueAt(box, "position/y"), 0.05f);

  const Form quad = CoreForms::BuildQuadCompactWithTextBox("", glm::vec3(0), 1, 1, glm::vec3(0.3f),
                                                           {{"a", 1, "w"}});
  EXPECT_TRUE(quad.HasProperty("textbox"));
  EXPECT_FLOAT_EQ(ValueAt(quad, "color/r"), 0.3f);
}

// Covers the two ways of sizing: by default a side is the pixel count times the scale, and with
// the unit flag both sides equal the scale.
TEST(CoreFormsText, TexturedQuadCorners) {
  struct Case {
    int width;
    int height;
    float scale;
    bool unit;
    float x1;
    float y1;
  };
  // The first row gives 200 * 0.01 = 2 and 100 * 0.01 = 1, added to the corner (1, 2). In the
  // second the pixel size is ignored and both sides are 0.5. A width of 0 folds the quad into a
  // line without dropping vertices.
  const Case cases[] = {
      {200, 100, 0.01f, false, 1 + 2.0f, 2 + 1.0f},
      {200, 100, 0.5f, true, 1 + 0.5f, 2 + 0.5f},
      {0, 100, 0.01f, false, 1.0f, 2 + 1.0f},
  };
  for (const Case& c : cases) {
    const Form quad =
        CoreForms::BuildTexturedQuad(glm::vec3(1, 2, 3), c.width, c.height, "", c.scale, c.unit);
    ASSERT_EQ(ChildTypes(quad),
              (Types{"renderable", "texture", "vertex", "vertex", "vertex", "vertex"}));
    EXPECT_EQ(WordAt(quad, "texture"), "");
    // The corners run from the given position to the right, then up, then back to the left.
    const float expected[4][2] = {{1, 2}, {c.x1, 2}, {c.x1, c.y1}, {1, c.y1}};
    for (int i = 0; i < 4; ++i) {
      // Skips renderable and texture, which sort before the vertices.
      const Form& vertex = quad.subforms[2 + i];
      EXPECT_EQ(ChildTypes(vertex), (Types{"position"}));
      EXPECT_FLOAT_EQ(ValueAt(vertex, "position/x"), expected[i][0]) << c.width << " " << i;
      EXPECT_FLOAT_EQ(ValueAt(vertex, "position/y"), expected[i][1]) << c.width << " " << i;
      EXPECT_FLOAT_EQ(ValueAt(vertex, "position/z"), 3.0f);
    }
  }
}

TEST(CoreFormsText, TextureTakesTheCallersDataFormItself) {
  auto data = std::make_shared<Form>("data");
  // Two values for a texture that is two wide, one high and has one channel.
  data->value = {0.1f, 0.2f};
  const Form quad = CoreForms::BuildTexture(2, 1, 1, glm::vec3(0), data, 0.01f, "turbo", false);
  const Form& texture = At(quad, "texture");
  EXPECT_EQ(ChildTypes(texture),
            (Types{"color_remap", "data", "height", "num_channels", "unfiltered", "width"}));
  // Compares pointers: the texture holds the caller's own data form, so a later change to its
  // values reaches the texture without rebuilding it.
  EXPECT_EQ(texture.subforms.BinarySearch("data"), data);
  EXPECT_EQ(WordAt(texture, "color_remap"), "turbo");
  EXPECT_EQ(WordAt(texture, "unfiltered"), "false");
  // Index 3 is the second vertex, the lower right one, at 2 * 0.01 = 0.02.
  EXPECT_FLOAT_EQ(ValueAt(quad.subforms[3], "position/x"), 0.02f);
}

TEST(CoreFormsText, OutlineBarsShareOneColour) {
  const Form outline = CoreForms::BuildOutlineQuad(glm::vec3(1, 2, 0), 4.0f, 3.0f,
                                                   glm::vec3(0.3f, 0.3f, 0.8f), 0.15f);
  EXPECT_EQ(outline.type, "outline");
  const auto bars = outline.subforms.TypeRange("quad_compact");
  // Stops the test on a wrong count, since the loop below indexes four bars.
  ASSERT_EQ(bars.size(), 4u);
  // (x, y, height, width) of the left, bottom, right and top bars.
  const float expected[4][4] = {
      {1, 2, 3, 0.15f}, {1, 2, 0.15f, 4}, {5, 5, -3, -0.15f}, {5, 5, -0.15f, -4}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(ValueAt(*bars[i], "position/x"), expected[i][0]) << i;
    EXPECT_FLOAT_EQ(ValueAt(*bars[i], "position/y"), expected[i][1]) << i;
    EXPECT_FLOAT_EQ(ValueAt(*bars[i], "height"), expected[i][2]) << i;
    EXPECT_FLOAT_EQ(ValueAt(*bars[i], "width"), expected[i][3]) << i;
    EXPECT_EQ(At(*bars[i], "color_override").uuid, At(*bars[0], "color_override").uuid);
    EXPECT_FALSE(bars[i]->HasProperty("texture"));
  }
  // Equal ids could also come from copies, so the red value is changed through the first bar and
  // read through the last. Recolouring one bar recolours the whole outline.
  bars[0]->GetSharedProperty("color_override")->GetSharedProperty("r")->value[0] = 0.9f;
  EXPECT_FLOAT_EQ(ValueAt(*bars[3], "color_override/r"), 0.9f);

  // A thickness of zero still yields the four bars; none is left out.
  EXPECT_EQ(CoreForms::BuildOutlineQuad(glm::vec3(0), 1, 1, glm::vec3(1), 0.0f)
                .subforms.TypeRange("quad_compact")
                .size(),
            4u);
  // The chart variant has two bars instead of four.
  EXPECT_EQ(CoreForms::BuildOutlineChart(glm::vec3(0), 1, 1, glm::vec3(1), 0.1f)
                .subforms.TypeRange("quad_compact")
                .size(),
            2u);
}

TEST(CoreFormsText, SelectionBoxJoinsTheCornersInOrder) {
  // Four corners in order around a unit square, so that consecutive ones share an edge.
  const glm::vec3 p[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const Form box = CoreForms::BuildSelectionBox(p[0], p[1], p[2], p[3], glm::vec3(1, 0, 0), true);
  EXPECT_EQ(box.type, "selection_box");
  const auto edges = box.subforms.TypeRange("edge");
  ASSERT_EQ(edges.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(edges[i]->HasProperty("renderable"));
    const auto vertices = edges[i]->subforms.TypeRange("vertex");
    ASSERT_EQ(vertices.size(), 2u);
    // The renderable flag reaches the edges but not the vertices in them.
    EXPECT_FALSE(vertices[0]->HasProperty("renderable"));
    EXPECT_EQ(vlt::test::ValueAt(*vertices[0], "position/x"), p[i].x) << i;
    // The modulo closes the frame: the last edge runs from corner 3 back to corner 0.
    EXPECT_EQ(vlt::test::ValueAt(*vertices[1], "position/y"), p[(i + 1) % 4].y) << i;
    EXPECT_FLOAT_EQ(vlt::test::ValueAt(*vertices[1], "color/r"), 1.0f);
  }
  // The last argument picks the type, selection_box for true and bounding_box for false. Four
  // equal corners are accepted.
  EXPECT_EQ(CoreForms::BuildSelectionBox(p[0], p[0], p[0], p[0], glm::vec3(1), false).type,
            "bounding_box");
}

}  // namespace
