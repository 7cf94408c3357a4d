/*
 * Checks the CoreForms builders that make geometry: vectors, vertices, quads, triangles, pixels,
 * diamonds and edges. A builder returns a form whose children are ordered by type name, with
 * children of the same type in the order they were given. The tests rely on that order when they
 * reach vertices by index, past children such as position and renderable. Values are read by path
 * where a name is unique and by index where the type repeats.
 */
#include <gtest/gtest.h>

#include <set>

#include "support/FormExpect.h"
#include "ui/CoreForms.h"

namespace {

using vlt::test::At;
using vlt::test::ChildTypes;
using vlt::test::ValueAt;
using Types = std::vector<std::string>;

// Runs the vector builders through one table and collects the ids of what they build, to show at
// the end that none repeats.
TEST(CoreFormsGeometry, VectorFormsHoldTheirComponentsInOrder) {
  struct Case {
    Form form;
    std::string type;
    Types children;
    std::vector<float> values;
  };
  // Children and values are listed in type-name order, not in argument order. The rotation from
  // vec4(1, 2, 3, 4) has w = 4 as its last component, yet w sorts before x, so its values read 4,
  // 1, 2, 3. Colours come out as b, g, r for the same reason.
  const Case cases[] = {
      {CoreForms::BuildPosition(1, 2, 3), "position", {"x", "y", "z"}, {1, 2, 3}},
      {CoreForms::BuildPosition(glm::vec3(4, 5, 6)), "position", {"x", "y", "z"}, {4, 5, 6}},
      {CoreForms::BuildRotation(0.1f, 0.2f, 0.3f), "rotation", {"x", "y", "z"}, {0.1f, 0.2f, 0.3f}},
      {CoreForms::BuildRotation(glm::vec4(1, 2, 3, 4)),
       "rotation",
       {"w", "x", "y", "z"},
       {4, 1, 2, 3}},
      {CoreForms::BuildScale(glm::vec3(7, 8, 9)), "scale", {"x", "y", "z"}, {7, 8, 9}},
      {CoreForms::BuildNormal(0, 0, 1), "normal", {"x", "y", "z"}, {0, 0, 1}},
      {CoreForms::BuildTangent(1, 0, 0), "tangent", {"x", "y", "z"}, {1, 0, 0}},
      {CoreForms::BuildBitangent(0, 1, 0), "bitangent", {"x", "y", "z"}, {0, 1, 0}},
      {CoreForms::BuildTextureCoords(0.25f, 0.75f), "texture_coord", {"s", "t"}, {0.25f, 0.75f}},
      {CoreForms::BuildColor(glm::vec3(0.1f, 0.2f, 0.3f), "color"),
       "color",
       {"b", "g", "r"},
       {0.3f, 0.2f, 0.1f}},
      {CoreForms::BuildColor(1, 0, 0, ""), "", {"b", "g", "r"}, {0, 0, 1}},
      {CoreForms::BuildHighlight(glm::vec4(0.1f, 0.2f, 0.3f, 0.4f), "highlight"),
       "highlight",
       {"a", "b", "g", "r"},
       {0.4f, 0.3f, 0.2f, 0.1f}},
  };
  std::set<unsigned long long> ids;
  std::size_t forms = 0;
  for (const Case& c : cases) {
    // Counts the parent and its children, since each is a form with an id of its own; the table
    // adds up to 49.
    forms += 1 + c.children.size();
    EXPECT_EQ(c.form.type, c.type);
    // Has to stop the test on a mismatch, because the loop below indexes the children.
    ASSERT_EQ(ChildTypes(c.form), c.children) << c.type;
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      EXPECT_FLOAT_EQ(c.form.subforms[static_cast<int>(i)].value[0], c.values[i]) << c.type << i;
      // A component carries one empty word, not an empty list of words.
      EXPECT_EQ(c.form.subforms[static_cast<int>(i)].word, (std::vector<std::string>{""}));
      ids.insert(c.form.subforms[static_cast<int>(i)].uuid[0]);
    }
    // The parent also has a default value, a single zero; the numbers live in its children only.
    ASSERT_EQ(c.form.value.size(), 1u);
    EXPECT_EQ(c.form.value[0], 0.0f);
    ids.insert(c.form.uuid[0]);
  }
  // Every form a builder constructs has a fresh id.
  EXPECT_EQ(ids.size(), forms);
}

TEST(CoreFormsGeometry, PosFormToVec3ReadsFirstValuesAndZeroForMissing) {
  Form position("position");
  position.AddFormMove(Form("x", 1.5f));
  // A second value on x, which must be ignored: the result takes 1.5 and not 9.
  position.subforms[0].value.push_back(9.0f);
  position.AddFormMove(Form("z", -2.0f));
  const glm::vec3 v = CoreForms::PosFormToVec3(position);
  // The missing y becomes 0 and does not move z into its place. A null pointer below gives the
  // zero vector instead of failing.
  EXPECT_EQ(v, glm::vec3(1.5f, 0.0f, -2.0f));
  EXPECT_EQ(CoreForms::PosFormToVec3(std::shared_ptr<Form>()), glm::vec3(0.0f));
}

TEST(CoreFormsGeometry, FormWithSubformsKeepsListOrderForRepeatedTypes) {
  EXPECT_TRUE(ChildTypes(CoreForms::BuildFormWithSubforms("empty", {})).empty());
  // Sorting by type moves a to the front, and the two b forms keep their list order, so the values
  // read 2, 1, 3.
  const Form form = CoreForms::BuildFormWithSubforms("f", {{"b", 1}, {"a", 2}, {"b", 3}});
  EXPECT_EQ(ChildTypes(form), (Types{"a", "b", "b"}));
  EXPECT_EQ(form.subforms[1].value[0], 1.0f);
  EXPECT_EQ(form.subforms[2].value[0], 3.0f);
}

TEST(CoreFormsGeometry, VerticesCarryTheirChildren) {
  // The last argument decides whether the vertex gets a renderable child.
  EXPECT_EQ(ChildTypes(CoreForms::BuildVertex(1, 2, 3, true)),
            (Types{"color", "position", "renderable"}));
  // A vertex built without a colour still gets a default one, with green at 0.5.
  EXPECT_FLOAT_EQ(ValueAt(CoreForms::BuildVertex(1, 2, 3, false), "color/g"), 0.5f);
  EXPECT_EQ(ChildTypes(CoreForms::BuildPositionOnlyVertex(1, 2, 3, false)), (Types{"position"}));
  const Form colored = CoreForms::BuildColoredVertex(1, 2, 3, 0.1f, 0.2f, 0.3f, false);
  EXPECT_EQ(ChildTypes(colored), (Types{"color", "position"}));
  EXPECT_FLOAT_EQ(ValueAt(colored, "color/b"), 0.3f);
  EXPECT_FLOAT_EQ(ValueAt(colored, "position/z"), 3.0f);
  EXPECT_EQ(ChildTypes(CoreForms::BuildColoredVertex(glm::vec3(0), glm::vec3(1), true)),
            (Types{"color", "position", "renderable"}));
}

// Passing a vertex to a shape copies the vertex form but keeps its id and shares its children.
// Changing a child through the shape would therefore show in the original vertex as well.
TEST(CoreFormsGeometry, ShapesKeepTheGivenVerticesIdsAndShareTheirChildren) {
  const Form a = CoreForms::BuildVertex(0, 0, 0, true);
  const Form b = CoreForms::BuildVertex(1, 0, 0, true);
  const Form c = CoreForms::BuildVertex(1, 1, 0, true);
  const Form d = CoreForms::BuildVertex(0, 1, 0, true);
  const Form quad = CoreForms::BuildQuad(a, b, c, d);
  EXPECT_EQ(quad.type, "quad");
  ASSERT_EQ(ChildTypes(quad), (Types{"renderable", "vertex", "vertex", "vertex", "vertex"}));
  // The renderable child sorts first, so the vertices occupy indices 1 to 4.
  EXPECT_EQ(quad.subforms[1].uuid[0], a.uuid[0]);
  EXPECT_EQ(quad.subforms[4].uuid[0], d.uuid[0]);
  // Compares pointers: index 2 is the copy of b, and its position is the same object as b's.
  EXPECT_EQ(quad.subforms.GetConstSharedPtrAt(2)->subforms.BinarySearch("position"),
            b.subforms.BinarySearch("position"));

  EXPECT_EQ(ChildTypes(CoreForms::BuildTriangle(a, b, c, false)),
            (Types{"vertex", "vertex", "vertex"}));

  const Form labeled = CoreForms::BuildCornerLabeledQuad(a, b, c, d, false);
  EXPECT_EQ(ChildTypes(labeled), (Types{"bot_left", "bot_right", "top_left", "top_right"}));
  // The corners are filled by argument order, and the third vertex becomes the top right one.
  EXPECT_EQ(At(labeled, "top_right/vertex").uuid[0], c.uuid[0]);
}

TEST(CoreFormsGeometry, PixelCornersFollowTheGridCell) {
  // The first two arguments are a grid cell and the next two the cell size. The left edge is -2 *
  // 0.5 = -1 and the bottom 3 * 0.25 = 0.75; adding one cell gives -0.5 and 1.0 for the opposite
  // corner. Negative cells are allowed.
  const Form pixel = CoreForms::BuildPixel(-2, 3, 0.5f, 0.25f, 1, 0, 0, true);
  EXPECT_EQ(ChildTypes(pixel), (Types{"quad", "renderable"}));
  EXPECT_EQ(ChildTypes(At(pixel, "quad")),
            (Types{"bot_left", "bot_right", "color_override", "top_left", "top_right"}));
  EXPECT_FLOAT_EQ(ValueAt(pixel, "quad/bot_left/vertex/position/x"), -1.0f);
  EXPECT_FLOAT_EQ(ValueAt(pixel, "quad/bot_left/vertex/position/y"), 0.75f);
  EXPECT_FLOAT_EQ(ValueAt(pixel, "quad/top_right/vertex/position/x"), -0.5f);
  EXPECT_FLOAT_EQ(ValueAt(pixel, "quad/top_right/vertex/position/y"), 1.0f);
  EXPECT_FLOAT_EQ(ValueAt(pixel, "quad/color_override/r"), 1.0f);
  // The renderable flag marks the pixel as a whole and is not handed down to its vertices.
  EXPECT_FALSE(At(pixel, "quad/bot_left/vertex").HasProperty("renderable"));
}

TEST(CoreFormsGeometry, CompactShapesPlaceTheirVerticesLocally) {
  // Height 2 and width -4. The vertices do not include the given position, which stays in the
  // triangle's own position child. The tip lies at half the height, (-4, 1), and the negative
  // width puts it to the left.
  const Form triangle = CoreForms::BuildTriangleCompact(glm::vec3(5, 6, 7), 2.0f, -4.0f);
  ASSERT_EQ(ChildTypes(triangle), (Types{"position", "renderable", "vertex", "vertex", "vertex"}));
  EXPECT_FLOAT_EQ(ValueAt(triangle.subforms[2], "position/y"), 2.0f);
  EXPECT_FLOAT_EQ(ValueAt(triangle.subforms[4], "position/x"), -4.0f);
  EXPECT_FLOAT_EQ(ValueAt(triangle.subforms[4], "position/y"), 1.0f);
  // Index 3 is the middle one of the three vertices, after position and renderable.
  EXPECT_TRUE(triangle.subforms[3].HasProperty("unselectable"));
  EXPECT_FLOAT_EQ(ValueAt(triangle, "position/x"), 5.0f);

  // Top, left, bottom, right.
  const Form diamond = CoreForms::BuildDiamondCompact(glm::vec3(0), 2.0f, 4.0f);
  // With height 2 and width 4, top and bottom sit at half the width, x = 2, and left and right at
  // half the height, y = 1.
  const float expected[4][2] = {{2, 2}, {0, 1}, {2, 0}, {4, 1}};
  for (int i = 0; i < 4; ++i) {
    // Skips the position and renderable children, which sort before the vertices.
    const Form& vertex = diamond.subforms[2 + i];
    EXPECT_FLOAT_EQ(ValueAt(vertex, "position/x"), expected[i][0]) << i;
    EXPECT_FLOAT_EQ(ValueAt(vertex, "position/y"), expected[i][1]) << i;
  }

  // A zero size makes the corners coincide, but the four vertices are still there, so code that
  // indexes them keeps working.
  const Form degenerate = CoreForms::BuildDiamondCompact(glm::vec3(0), 0.0f, 0.0f);
  EXPECT_EQ(degenerate.subforms.TypeRange("vertex").size(), 4u);
}

TEST(CoreFormsGeometry, DemoShapesUseTheirFixedPoints) {
  const Form quad = CoreForms::BuildDemoQuad();
  EXPECT_FLOAT_EQ(ValueAt(quad.subforms[1], "position/x"), -0.006f);
  const Form triangle = CoreForms::BuildDemoTriangle();
  EXPECT_TRUE(triangle.HasProperty("renderable"));
  // The flag belongs to the triangle, not to its first vertex.
  EXPECT_FALSE(triangle.subforms[1].HasProperty("renderable"));
  EXPECT_FLOAT_EQ(ValueAt(CoreForms::BuildDemoTriangle2().subforms[3], "position/x"), -0.3f);
}

TEST(CoreFormsGeometry, EdgeHoldsCopiesOfItsVertices) {
  const Form a = CoreForms::BuildVertex(0, 0, 0, false);
  const Form b = CoreForms::BuildVertex(1, 0, 0, false);
  const Form edge = CoreForms::BuildEdge(a, b);
  ASSERT_EQ(ChildTypes(edge), (Types{"renderable", "vertex", "vertex"}));
  // The ids match those of the vertices passed in, so an edge's end can be traced back to its
  // vertex.
  EXPECT_EQ(edge.subforms[1].uuid[0], a.uuid[0]);
  EXPECT_EQ(edge.subforms[2].uuid[0], b.uuid[0]);
}

}  // namespace
