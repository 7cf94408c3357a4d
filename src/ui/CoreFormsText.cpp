// Texts, labels, compact quads, textured quads, outlines and selection boxes.
#include "form/FormFields.h"
#include "ui/CoreForms.h"

namespace {

// Assembles forms for text and flat shapes out of small tagged children. The labelled shapes build
// a label and a base shape separately, then attach the label as a child with a position measured
// from the shape's own origin. The compact quads hold a position with a height and width, while
// the textured quads list four corner vertices. Outlines are made of thin compact quads, and
// selection boxes of edges between coloured vertices.
Form Tag(const std::string& type) {
  return Form(type);
}

Form Word(const std::string& type, const std::string& word) {
  return Form(type, word);
}

// Sums are formed in double precision and rounded once, as the layout of
// these quads was tuned with.
float Sum(double a, double b) {
  return static_cast<float>(a + b);
}

}  // namespace

// Wraps the string in a temporary form so that both overloads share one construction path.
Form CoreForms::BuildText(const std::string& text, glm::vec3 position, glm::vec3 color,
                          float font_size, const std::string& font) {
  auto source = std::make_shared<Form>("dummy_form", text);
  return BuildText(source, position, color, font_size, font);
}

// Copies the first word and first number out of the source, which is not attached to the result,
// so later changes to it do not reach the text. A null source gives an empty text with the number
// 0.
Form CoreForms::BuildText(std::shared_ptr<Form> source, glm::vec3 position, glm::vec3 color,
                          float font_size, const std::string& font) {
  const std::string text = source ? vlt::FirstWord(*source) : std::string();
  const float number = source ? vlt::FirstValue(*source) : 0.0f;
  Form form("text", number, text);
  form.AddFormMove(BuildPosition(position));
  form.AddFormMove(BuildColor(color, "color"));
  form.AddFormMove(Form("font_size", font_size));
  form.AddFormMove(Tag("renderable"));
  form.AddFormMove(Word("font", font));
  return form;
}

// Sets no colour, font or size; callers such as BuildLabeledQuadCompact add these themselves.
// Unlike the result of BuildText, a label is tagged unselectable.
Form CoreForms::BuildLabel(const glm::vec3& position, const std::string& text) {
  Form label("text", text);
  label.AddFormMove(Tag("renderable"));
  label.AddFormMove(Tag("unselectable"));
  label.AddFormMove(BuildPosition(position));
  return label;
}

// Height comes before width, the reverse of the outline builders, and swapping them compiles
// without complaint. An empty texture name leaves out the texture child altogether.
Form CoreForms::BuildQuadCompact(const std::string& texture, glm::vec3 position, float height,
                                 float width) {
  Form quad("quad_compact", true);
  if (!texture.empty()) quad.AddFormMove(Word("texture", texture));
  quad.AddFormMove(Form("height", height));
  quad.AddFormMove(Form("width", width));
  quad.AddFormMove(BuildRotation(0.0f, 0.0f, 0.0f));
  quad.AddFormMove(BuildScale(1.0f, 1.0f, 1.0f));
  quad.AddFormMove(BuildPosition(position));
  quad.AddFormMove(Tag("disable_camera_focus"));
  return quad;
}

Form CoreForms::BuildLabeledQuadCompact(const std::string& texture, glm::vec3 position,
                                        float height, float width, const std::string& label,
                                        glm::vec3 label_color, float font_size,
                                        const std::string& font, unsigned shrink_to_fit_n_chars) {
  // The label sits at the middle of the quad and is centred on that point by its align word. A
  // quad 0.5 by 0.5 puts it at (0.25, 0.25), whatever the quad's own position.
  Form text = BuildLabel(glm::vec3(width * 0.5f, height * 0.5f, 0.0f), label);
  text.AddFormMove(BuildColor(label_color, "color"));
  text.AddFormMove(Form("font_size", font_size));
  text.AddFormMove(Word("font", font));
  text.AddFormMove(Word("align", "center"));
  text.AddFormMove(Form("shrink_to_fit_n_chars", static_cast<float>(shrink_to_fit_n_chars)));
  text.AddFormMove(Form("chars_per_line", 200.0f));
  Form quad = BuildQuadCompact(texture, position, height, width);
  quad.AddFormMove(std::move(text));
  return quad;
}

Form CoreForms::BuildLabeledTriangleCompact(glm::vec3 position, float height, float width,
                                            std::string label) {
  // There is no align word here, so the text start is moved left by hand: a tenth of the width
  // plus 0.01 per character. A width of 1 and five characters give 0.5 - 0.1 - 0.05 = 0.35. The
  // length is counted in bytes, so multi-byte UTF-8 characters shift the label further.
  const double x = static_cast<double>(width) * 0.5 - static_cast<double>(width) / 10.0 -
                   0.01 * static_cast<double>(label.size());
  Form text = BuildLabel(glm::vec3(static_cast<float>(x), height * 0.5f, 0.0f), label);
  Form triangle = BuildTriangleCompact(position, height, width);
  triangle.AddForm(text);
  triangle.AddFormMove(Form("height", height));
  triangle.AddFormMove(Form("width", width));
  return triangle;
}

Form CoreForms::BuildLabeledDiamondCompact(glm::vec3 position, float height, float width,
                                           std::string label) {
  // Same estimate as for the triangle but without the tenth of the width: a width of 1 and five
  // characters give 0.45.
  const double x = static_cast<double>(width) * 0.5 - 0.01 * static_cast<double>(label.size());
  Form text = BuildLabel(glm::vec3(static_cast<float>(x), height * 0.5f, 0.0f), label);
  Form diamond = BuildDiamondCompact(position, height, width);
  diamond.AddForm(text);
  diamond.AddFormMove(Form("height", height));
  diamond.AddFormMove(Form("width", width));
  return diamond;
}

Form CoreForms::BuildQuadCompactWithTextBox(
    const std::string& texture, const glm::vec3& position, float height, float width,
    const glm::vec3& color, const std::vector<std::tuple<std::string, float, std::string>>& rows) {
  Form quad = BuildQuadCompact(texture, position, height, width);
  quad.AddFormMove(BuildColor(color, "color"));
  quad.AddFormMove(BuildTextBox(rows));
  return quad;
}

Form CoreForms::BuildTextBox(const std::vector<std::tuple<std::string, float, std::string>>& rows) {
  Form box("textbox");
  box.AddFormMove(Tag("renderable"));
  box.AddFormMove(Tag("interface"));
  box.AddFormMove(Tag("unselectable"));
  box.AddFormMove(BuildPosition(0.0f, 0.05f, 0.0f));
  // The first part of each tuple becomes the type of the row form, so it acts as the row's key,
  // with the number and text as its contents. Rows keep the order of the list.
  for (const auto& [type, number, text] : rows) {
    Form row(type, number, text);
    row.AddFormMove(Tag("_show"));
    box.AddFormMove(std::move(row));
  }
  return box;
}

Form CoreForms::BuildTexturedQuad(const glm::vec3& corner, int width, int height,
                                  const std::string& texture, float scale, bool unit) {
  Form quad("quad", true);
  quad.AddFormMove(Word("texture", texture));
  // With unit set the pixel size is ignored and the quad is a square with sides of length scale.
  // Otherwise 200 by 100 pixels at a scale of 0.01 give 2 by 1 units.
  const double sx =
      unit ? static_cast<double>(scale) : static_cast<double>(width) * static_cast<double>(scale);
  const double sy =
      unit ? static_cast<double>(scale) : static_cast<double>(height) * static_cast<double>(scale);
  const float x0 = corner.x;
  const float y0 = corner.y;
  const float x1 = Sum(corner.x, sx);
  const float y1 = Sum(corner.y, sy);
  quad.AddFormMove(BuildPositionOnlyVertex(x0, y0, corner.z, false));
  quad.AddFormMove(BuildPositionOnlyVertex(x1, y0, corner.z, false));
  quad.AddFormMove(BuildPositionOnlyVertex(x1, y1, corner.z, false));
  quad.AddFormMove(BuildPositionOnlyVertex(x0, y1, corner.z, false));
  return quad;
}

// Corners are taken as given, each with its own z, so the quad may be tilted. They must be passed
// in order round the edge, which is the order the vertices are added in.
Form CoreForms::BuildTexturedQuad(const glm::vec3& bottom_left, const glm::vec3& bottom_right,
                                  const glm::vec3& top_right, const glm::vec3& top_left,
                                  const std::string& texture) {
  Form quad("quad", true);
  quad.AddFormMove(Word("texture", texture));
  for (const glm::vec3* corner : {&bottom_left, &bottom_right, &top_right, &top_left}) {
    quad.AddFormMove(BuildPositionOnlyVertex(corner->x, corner->y, corner->z, false));
  }
  return quad;
}

Form CoreForms::BuildTexture(int width, int height, int channels, glm::vec3 corner,
                             std::shared_ptr<Form> data, float scale, std::string_view color_remap,
                             bool unit) {
  Form quad = BuildTexturedQuad(corner, width, height, "", scale, unit);
  // BuildTexturedQuad adds a texture child whatever the name, and the lines below rely on that
  // when they use the pointer unchecked. BuildQuadCompact would not do here, as it can omit the
  // child.
  std::shared_ptr<Form> texture = quad.GetSharedProperty("texture");
  texture->AddFormMove(Form("width", static_cast<float>(width)));
  texture->AddFormMove(Form("height", static_cast<float>(height)));
  texture->AddFormMove(Form("num_channels", static_cast<float>(channels)));
  texture->AddFormMove(Word("unfiltered", "false"));
  // Without data the texture still carries its size, channel count and settings.
  if (data) texture->AddForm(data);
  texture->AddFormMove(Word("color_remap", std::string(color_remap)));
  return quad;
}

namespace {

// The bars of an outline frame; all share one colour form.
Form OutlineBars(glm::vec3 corner, float width, float height, glm::vec3 color, float thickness,
                 bool closed) {
  Form outline("outline");
  Form color_override = CoreForms::BuildColor(color, "color_override");
  const glm::vec3 far_corner(corner.x + width, corner.y + height, corner.z);
  std::vector<Form> bars;
  // The first two bars start at the corner: the left one is as tall as the frame and one thickness
  // wide, the bottom one the other way round.
  bars.push_back(CoreForms::BuildQuadCompact("", corner, height, thickness));
  bars.push_back(CoreForms::BuildQuadCompact("", corner, thickness, width));
  if (closed) {
    // Negative sizes make these bars grow back from the far corner, so the right and top bars stay
    // inside the frame. For a frame 4 wide and 3 high with thickness 0.1, the right bar covers x
    // from 4 down to 3.9.
    bars.push_back(CoreForms::BuildQuadCompact("", far_corner, -height, -thickness));
    bars.push_back(CoreForms::BuildQuadCompact("", far_corner, -thickness, -width));
  }
  for (Form& bar : bars) {
    bar.AddForm(color_override);
    outline.AddFormMove(std::move(bar));
  }
  return outline;
}

}  // namespace

Form CoreForms::BuildOutlineQuad(glm::vec3 corner, float width, float height, glm::vec3 color,
                                 float thickness) {
  return OutlineBars(corner, width, height, color, thickness, true);
}

// Draws only the left and bottom bars, like the two axes of a chart.
Form CoreForms::BuildOutlineChart(glm::vec3 corner, float width, float height, glm::vec3 color,
                                  float thickness) {
  return OutlineBars(corner, width, height, color, thickness, false);
}

// The flag changes only the type of the resulting form. The corners must follow each other round
// the box, since each is joined to the next; another order would draw crossing diagonals.
Form CoreForms::BuildSelectionBox(const glm::vec3& p1, const glm::vec3& p2, const glm::vec3& p3,
                                  const glm::vec3& p4, glm::vec3 color, bool selection) {
  Form box(selection ? "selection_box" : "bounding_box", true);
  const glm::vec3* corners[] = {&p1, &p2, &p3, &p4};
  for (int i = 0; i < 4; ++i) {
    Form edge("edge", true);
    edge.AddFormMove(BuildColoredVertex(*corners[i], color, false));
    // The remainder closes the loop: edges run 0-1, 1-2, 2-3 and 3-0. Each corner is therefore
    // built twice, once for each edge that meets there.
    edge.AddFormMove(BuildColoredVertex(*corners[(i + 1) % 4], color, false));
    box.AddFormMove(std::move(edge));
  }
  return box;
}
