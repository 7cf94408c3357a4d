// Geometric and colour primitives: vector forms, colours, vertices and the
// shapes made of vertices.
#include "ui/CoreForms.h"

namespace {

// A plain form of the type holding one value child per (type, value), in order.
Form Vector3(const std::string& type, float x, float y, float z) {
  Form form(type);
  form.AddFormMove(Form("x", x));
  form.AddFormMove(Form("y", y));
  form.AddFormMove(Form("z", z));
  return form;
}

// A form with a type and neither value nor children; its presence under a parent is the whole
// message, as with "renderable".
Form Tag(const std::string& type) {
  return Form(type);
}

}  // namespace

// Reads the first value of each axis on its own. The empty test guards value[0], so an axis form
// without a value counts as 0: with only y filled, as 2, the result is (0, 2, 0).
glm::vec3 CoreForms::PosFormToVec3(Form position) {
  return {position.GetPropertyReference("x").value.empty()
              ? 0.0f
              : position.GetPropertyReference("x").value[0],
          position.GetPropertyReference("y").value.empty()
              ? 0.0f
              : position.GetPropertyReference("y").value[0],
          position.GetPropertyReference("z").value.empty()
              ? 0.0f
              : position.GetPropertyReference("z").value[0]};
}

// A null position reads as the origin, so callers cannot tell it from a real position at (0, 0,
// 0).
glm::vec3 CoreForms::PosFormToVec3(std::shared_ptr<Form> position) {
  if (!position) return {0.0f, 0.0f, 0.0f};
  return PosFormToVec3(*position);
}

Form CoreForms::BuildPosition(float x, float y, float z) {
  return Vector3("position", x, y, z);
}

Form CoreForms::BuildPosition(const glm::vec3& position) {
  return BuildPosition(position.x, position.y, position.z);
}

Form CoreForms::BuildRotation(float x, float y, float z) {
  return Vector3("rotation", x, y, z);
}

Form CoreForms::BuildRotation(const glm::vec3& euler) {
  return BuildRotation(euler.x, euler.y, euler.z);
}

// Shares the type "rotation" with the three-angle form above; the extra w child is what tells a
// quaternion from Euler angles.
Form CoreForms::BuildRotation(float x, float y, float z, float w) {
  Form rotation = Vector3("rotation", x, y, z);
  rotation.AddFormMove(Form("w", w));
  return rotation;
}

Form CoreForms::BuildRotation(const glm::vec4& quaternion) {
  return BuildRotation(quaternion.x, quaternion.y, quaternion.z, quaternion.w);
}

Form CoreForms::BuildScale(float x, float y, float z) {
  return Vector3("scale", x, y, z);
}

Form CoreForms::BuildScale(const glm::vec3& scale) {
  return BuildScale(scale.x, scale.y, scale.z);
}

Form CoreForms::BuildNormal(float x, float y, float z) {
  return Vector3("normal", x, y, z);
}

Form CoreForms::BuildTangent(float x, float y, float z) {
  return Vector3("tangent", x, y, z);
}

Form CoreForms::BuildBitangent(float x, float y, float z) {
  return Vector3("bitangent", x, y, z);
}

Form CoreForms::BuildTextureCoords(float s, float t) {
  Form coords("texture_coord");
  coords.AddFormMove(Form("s", s));
  coords.AddFormMove(Form("t", t));
  return coords;
}

// The type is the caller's choice, so the same r, g, b children can serve as a "color" or as the
// "color_override" of a pixel. Values are stored as given, without clamping.
Form CoreForms::BuildColor(float r, float g, float b, const std::string& type) {
  Form color(type);
  color.AddFormMove(Form("r", r));
  color.AddFormMove(Form("g", g));
  color.AddFormMove(Form("b", b));
  return color;
}

Form CoreForms::BuildColor(const glm::vec3& color, const std::string& type) {
  return BuildColor(color.x, color.y, color.z, type);
}

// The vector's w becomes the alpha child "a", which BuildColor does not write.
Form CoreForms::BuildHighlight(const glm::vec4& color, const std::string& type) {
  return BuildFormWithSubforms(type,
                               {{"r", color.x}, {"g", color.y}, {"b", color.z}, {"a", color.w}});
}

Form CoreForms::BuildFormWithSubforms(const std::string& type,
                                      const std::vector<std::tuple<std::string, float>>& children) {
  Form form(type);
  for (const auto& [child_type, child_value] : children) {
    form.AddFormMove(Form(child_type, child_value));
  }
  return form;
}

// Carries no colour child; BuildPixel relies on this form and puts a single colour on the quad
// instead of one on each corner.
Form CoreForms::BuildPositionOnlyVertex(float x, float y, float z, bool renderable) {
  Form vertex("vertex");
  if (renderable) vertex.AddFormMove(Tag("renderable"));
  vertex.AddFormMove(BuildPosition(x, y, z));
  return vertex;
}

Form CoreForms::BuildVertex(float x, float y, float z, bool renderable) {
  Form vertex("vertex");
  if (renderable) vertex.AddFormMove(Tag("renderable"));
  vertex.AddFormMove(BuildPosition(x, y, z));
  vertex.AddFormMove(BuildColor(0.5f, 0.5f, 0.5f, "color"));
  return vertex;
}

// The colour is added before the position here, while BuildVertex adds it after. Look these
// children up by type, not by index.
Form CoreForms::BuildColoredVertex(float x, float y, float z, float r, float g, float b,
                                   bool renderable) {
  Form vertex("vertex");
  if (renderable) vertex.AddFormMove(Tag("renderable"));
  vertex.AddFormMove(BuildColor(r, g, b, "color"));
  vertex.AddFormMove(BuildPosition(x, y, z));
  return vertex;
}

Form CoreForms::BuildColoredVertex(glm::vec3 position, glm::vec3 color, bool renderable) {
  return BuildColoredVertex(position.x, position.y, position.z, color.x, color.y, color.z,
                            renderable);
}

// The corners become children in the order given, and that order is the outline: pass them going
// round the shape, since a swapped pair would make the sides cross.
Form CoreForms::BuildQuad(Form a, Form b, Form c, Form d) {
  Form quad("quad", true);
  quad.AddForm(a);
  quad.AddForm(b);
  quad.AddForm(c);
  quad.AddForm(d);
  return quad;
}

Form CoreForms::BuildTriangle(Form a, Form b, Form c, bool renderable) {
  Form triangle("triangle", renderable);
  triangle.AddForm(a);
  triangle.AddForm(b);
  triangle.AddForm(c);
  return triangle;
}

// Each corner is wrapped in a form named after its place, so a reader can find it by name instead
// of by order. The arguments run counterclockwise from the bottom left, and swapping two of them
// puts a vertex under the wrong name.
Form CoreForms::BuildCornerLabeledQuad(Form bottom_left, Form bottom_right, Form top_right,
                                       Form top_left, bool renderable) {
  Form quad("quad", renderable);
  Form bot_left("bot_left");
  Form bot_right("bot_right");
  Form top_right_tag("top_right");
  Form top_left_tag("top_left");
  bot_left.AddForm(bottom_left);
  bot_right.AddForm(bottom_right);
  top_right_tag.AddForm(top_right);
  top_left_tag.AddForm(top_left);
  quad.AddFormMove(std::move(bot_left));
  quad.AddFormMove(std::move(bot_right));
  quad.AddFormMove(std::move(top_right_tag));
  quad.AddFormMove(std::move(top_left_tag));
  return quad;
}

Form CoreForms::BuildPixel(int column, int row, float cell_width, float cell_height, float r,
                           float g, float b, bool renderable) {
  Form pixel("pixel", renderable);
  Form color_override = BuildColor(r, g, b, "color_override");
  // Cells are laid out from the origin, with row 0 at the bottom where y points up. Column 2 with
  // a cell width of 0.5 spans x from 1.0 to 1.5. The right side of one column uses the same
  // product as the left side of the next, so neighbours meet without a gap.
  const float left = static_cast<float>(column) * cell_width;
  const float right = static_cast<float>(column + 1) * cell_width;
  const float bottom = static_cast<float>(row) * cell_height;
  const float top = static_cast<float>(row + 1) * cell_height;
  // The quad and its vertices are built without the renderable flag; the caller's flag goes to the
  // enclosing pixel alone.
  Form quad = BuildCornerLabeledQuad(BuildPositionOnlyVertex(left, bottom, 0.0f, false),
                                     BuildPositionOnlyVertex(right, bottom, 0.0f, false),
                                     BuildPositionOnlyVertex(right, top, 0.0f, false),
                                     BuildPositionOnlyVertex(left, top, 0.0f, false), false);
  quad.AddForm(color_override);
  pixel.AddFormMove(std::move(quad));
  return pixel;
}

// Points to the right: height 2 and width 1 give the corners (0, 2), (0, 0) and (1, 1). The
// corners stay relative to the origin, and the position child added at the end carries the
// placement.
Form CoreForms::BuildTriangleCompact(glm::vec3 position, float height, float width) {
  Form a = BuildVertex(0.0f, height, 0.0f, true);
  Form b = BuildVertex(0.0f, 0.0f, 0.0f, true);
  Form c = BuildVertex(width, height * 0.5f, 0.0f, true);
  // The tags go on before BuildTriangle takes its arguments by value, so the copies in the tree
  // have them too.
  for (Form* vertex : {&a, &b, &c}) vertex->AddFormMove(Tag("unselectable"));
  Form triangle = BuildTriangle(a, b, c, true);
  triangle.AddFormMove(BuildPosition(position));
  return triangle;
}

// The corners touch the middle of each side of a width by height box whose lower left is the
// origin: height 2 and width 1 give top (0.5, 2), left (0, 1), right (1, 1) and bottom (0.5, 0).
Form CoreForms::BuildDiamondCompact(glm::vec3 position, float height, float width) {
  Form top = BuildVertex(width * 0.5f, height, 0.0f, true);
  Form left = BuildVertex(0.0f, height * 0.5f, 0.0f, true);
  Form right = BuildVertex(width, height * 0.5f, 0.0f, true);
  Form bottom = BuildVertex(width * 0.5f, 0.0f, 0.0f, true);
  for (Form* vertex : {&top, &left, &right, &bottom}) vertex->AddFormMove(Tag("unselectable"));
  // Bottom comes before right, unlike the declarations above, so that the four corners go round
  // the diamond.
  Form quad = BuildQuad(top, left, bottom, right);
  quad.AddFormMove(BuildPosition(position));
  return quad;
}

Form CoreForms::BuildDemoQuad() {
  return BuildQuad(BuildVertex(-0.006f, -0.4f, 0.0f, true), BuildVertex(0.6f, -0.4f, 0.0f, true),
                   BuildVertex(0.3f, 0.6f, 0.0f, true), BuildVertex(-0.4f, 0.5f, 0.0f, true));
}

// Only the triangle is marked renderable here, not its vertices; BuildDemoTriangle2 marks both.
Form CoreForms::BuildDemoTriangle() {
  return BuildTriangle(BuildVertex(-0.5f, -0.75f, 0.0f, false),
                       BuildVertex(-0.5f, 0.75f, 0.0f, false), BuildVertex(0.5f, 0.0f, 0.0f, false),
                       true);
}

Form CoreForms::BuildDemoTriangle2() {
  return BuildTriangle(BuildVertex(-0.7f, -0.7f, 0.0f, true), BuildVertex(-0.6f, -0.4f, 0.0f, true),
                       BuildVertex(-0.3f, -0.2f, 0.0f, true), true);
}

// The tag is the first child, so the ends a and b follow it as the second and third.
Form CoreForms::BuildEdge(Form a, Form b) {
  Form edge("edge");
  edge.AddFormMove(Tag("renderable"));
  edge.AddForm(a);
  edge.AddForm(b);
  return edge;
}
