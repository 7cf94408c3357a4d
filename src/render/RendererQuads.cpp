// Rectangles: quads given by four vertices, compact quads given by a corner
// and a size (with an optional border), tables, and quads appended to a
// caller's bin.
#include <algorithm>
#include <glm/geometric.hpp>
#include <memory>

#include "form/FormFields.h"
#include "render/FormRows.h"
#include "render/RendererOpenGL3.h"
#include "render/TableLayout.h"

using vlt::render::ChildRGB;
using vlt::render::ChildRGBA;
using vlt::render::ChildValue;
using vlt::render::ChildXYZ;
using vlt::render::FaceNormal;
using vlt::render::PickIdWords;
using vlt::render::RGBAOf;
using vlt::render::ValueOf;
using vlt::render::Vec3Of;

namespace {

const glm::vec3 kBorderColor(0.8f, 0.8f, 0.85f);
const glm::vec2 kCornerUV[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

// Corners BL, BR, TR, TL of a quad given by its "position" (the bottom-left
// corner), "width" (along x, or along z with `width_along_z`) and "height";
// all four at the origin when it has no position.
// The same from the quad's "position", "width" and "height" (each null when
// missing).
std::array<glm::vec3, 4> SizedCorners(const Form* position, const Form* width, const Form* height,
                                      bool width_along_z) {
  std::array<glm::vec3, 4> corners{};
  if (position == nullptr) return corners;
  const float w = ValueOf(width);
  const glm::vec3 along = width_along_z ? glm::vec3(0, 0, w) : glm::vec3(w, 0, 0);
  const glm::vec3 up(0.0f, ValueOf(height), 0.0f);
  corners[0] = Vec3Of(position, glm::vec3(0.0f));
  corners[1] = corners[0] + along;
  corners[2] = corners[0] + along + up;
  corners[3] = corners[0] + up;
  return corners;
}

std::array<glm::vec3, 4> SizedCorners(const Form& quad, bool width_along_z) {
  return SizedCorners(quad.GetPropertyPointer("position"), quad.GetPropertyPointer("width"),
                      quad.GetPropertyPointer("height"), width_along_z);
}

// The corners of a four-vertex quad with their attributes and the normals of
// its two triangles (V0 V1 V2 and V0 V2 V3).
struct QuadCorners {
  RendererOpenGL3::Bin::DeferredVertex v[4];
  glm::vec3 n1{0.0f};
  glm::vec3 n2{0.0f};
};

void SetNormals(QuadCorners& quad) {
  quad.n1 = -FaceNormal(quad.v[0].position, quad.v[1].position, quad.v[2].position);
  quad.n2 = -FaceNormal(quad.v[0].position, quad.v[2].position, quad.v[3].position);
}

QuadCorners ReadFourVertexQuad(const Form& quad, const std::array<const Form*, 4>& vertices,
                               const RendererOpenGL3::Defaults& defaults) {
  QuadCorners corners;
  const bool override_color = quad.HasProperty("color_override");
  const glm::vec3 override_rgb = ChildRGB(quad, "color_override", defaults.color);
  for (int i = 0; i < 4; ++i) {
    const Form& vertex = *vertices[static_cast<std::size_t>(i)];
    auto& v = corners.v[i];
    v.position = ChildXYZ(vertex, "position", glm::vec3(0.0f));
    v.color = override_color ? override_rgb : ChildRGB(vertex, "color", defaults.color);
    v.color_2nd = ChildRGBA(vertex, "highlight", defaults.color_2nd);
    const Form* uv = vertex.GetPropertyPointer("texture_coord");
    v.texture_coords =
        uv == nullptr ? kCornerUV[i] : glm::vec2(ChildValue(*uv, "s"), ChildValue(*uv, "t"));
  }
  SetNormals(corners);
  return corners;
}

// The colour of a compact quad or of a quad read from its own properties:
// its "color_override", else its "color" (each null when missing).
glm::vec3 OwnColor(const Form* color, const Form* color_override,
                   const RendererOpenGL3::Defaults& defaults) {
  if (color_override != nullptr) return Vec3Of(color_override, glm::vec3(0.0f), 0, "r", "g", "b");
  return Vec3Of(color, defaults.color, 0, "r", "g", "b");
}

glm::vec3 OwnColor(const Form& form, const RendererOpenGL3::Defaults& defaults) {
  return OwnColor(form.GetPropertyPointer("color"), form.GetPropertyPointer("color_override"),
                  defaults);
}

// Appends the two triangles V0 V1 V2 and V0 V2 V3.
void AppendQuad(RendererOpenGL3::Bin& bin, QuadCorners quad, const glm::uvec2& id) {
  const int order[6] = {0, 1, 2, 0, 2, 3};
  for (int k = 0; k < 6; ++k) {
    RendererOpenGL3::Bin::DeferredVertex v = quad.v[order[k]];
    v.normal = k < 3 ? quad.n1 : quad.n2;
    bin.push(std::move(v), id, true);
  }
}

// Whether the form a picture stands for is selected: a textured quad that
// picks as its parent (an image picks as the "image" form, which the click
// marks) shows that parent's selection.
bool StandsForASelection(const Form& quad) {
  const Form* redirect = quad.GetPropertyPointer("uuid_to_render");
  if (redirect == nullptr || (!redirect->word.empty() && !redirect->word[0].empty()) ||
      vlt::render::RowValue(*redirect, 0) != 1.0f) {
    return false;
  }
  std::shared_ptr<const Form> parent = quad.parent.lock();
  return parent && ChildValue(*parent, "is_selected") == 1.0f;
}

// The lilac of the interface's selection, visible on light and dark pictures.
const glm::vec3 kSelectionOutline(0.725f, 0.604f, 0.961f);

// A frame just outside the rectangle BL BR TR TL (in its plane), a fiftieth of
// its larger side wide.
void AppendOutline(RendererOpenGL3::Bin& bin, const std::array<glm::vec3, 4>& c,
                   const glm::uvec2& id) {
  const glm::vec3 along = c[1] - c[0];
  const glm::vec3 up = c[3] - c[0];
  const float width = 0.02f * std::max(glm::length(along), glm::length(up));
  if (!(width > 0.0f)) return;
  const glm::vec3 a = glm::length(along) > 0.0f ? glm::normalize(along) * width : glm::vec3(0.0f);
  const glm::vec3 u = glm::length(up) > 0.0f ? glm::normalize(up) * width : glm::vec3(0.0f);
  const glm::vec3 outer[4] = {c[0] - a - u, c[1] + a - u, c[2] + a + u, c[3] - a + u};
  for (int side = 0; side < 4; ++side) {
    const int next = (side + 1) % 4;
    QuadCorners band;
    const glm::vec3 corners[4] = {c[side], c[next], outer[next], outer[side]};
    for (int i = 0; i < 4; ++i) {
      band.v[i] = {corners[i], kSelectionOutline, glm::vec4(0.0f), kCornerUV[i], {}};
    }
    SetNormals(band);
    AppendQuad(bin, band, id);
  }
}

}  // namespace

void RendererOpenGL3::DrawTexturedNow(const Bin& bin, const Form& texture_form,
                                      const glm::vec4* highlight) {
  UnrecordableDraw();
  if (census) census_draws.push_back({&bin, GL_TRIANGLE_FAN, bin.size()});
  UploadBin(bin);
  ShaderProgram& poly = programs.at("poly");
  glUseProgram(poly.id);
  const Texture* texture = getTexture(texture_form);
  if (texture->isInitialized()) {
    poly.set("in_is_textured", 1);
    poly.set("in_texture_num_channels", texture->channels);
    poly.set("in_texture", TexImageUnit{0});
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(texture->type, texture->id);
    BindRemapTexture(poly, *texture);
  }
  if (highlight != nullptr) poly.set("in_highlight", *highlight);
  polygonVAO.draw(static_cast<int>(bin.size()), GL_TRIANGLE_FAN, GL_FILL);
  poly.set("in_is_textured", 0);
  poly.set("in_texture_num_channels", 4);
  poly.set("in_use_remap_texture", 0);
  if (highlight != nullptr) poly.set("in_highlight", glm::vec4(0.0f));
}

void RendererOpenGL3::DrawQuad(const Form& quad, const Defaults& defaults) {
  std::array<const Form*, 4> vertices{};
  if (vlt::render::ChildrenOfType(quad, "vertex", vertices) < 4) return;
  QuadCorners corners = ReadFourVertexQuad(quad, vertices, defaults);
  const glm::uvec2 id = PickIdWords(getUuuidToRender(quad, 0));

  const Form* texture = quad.GetPropertyPointer("texture");
  if (texture == nullptr) {
    if (ChildValue(quad, "is_selected") == 1.0f) {
      for (auto& v : corners.v) v.color += 0.5f;
    }
    AppendQuad(flat_triangle_bin, corners, id);
    return;
  }
  // A fan V0 V1 V2 V3, drawn at once.
  scratch_bin.clear();
  for (int i = 0; i < 4; ++i) {
    auto v = corners.v[i];
    v.normal = i < 3 ? corners.n1 : corners.n2;
    scratch_bin.push(std::move(v), id, true);
  }
  DrawTexturedNow(scratch_bin, *texture, nullptr);
  scratch_bin.clear();
}

void RendererOpenGL3::DrawQuadCompact(const Form& quad, const Defaults& defaults, bool, bool) {
  const auto [bl, br, tr, tl] = SizedCorners(quad, quad.HasProperty("orient_z"));
  glm::vec3 color = OwnColor(quad, defaults);
  const glm::vec4 color_2nd = ChildRGBA(quad, "highlight", defaults.color_2nd);
  const glm::uvec2 id = PickIdWords(getUuuidToRender(quad, 0));

  const Form* texture = quad.GetPropertyPointer("texture");
  const bool textured =
      texture != nullptr &&
      (texture->HasProperty("data") || (!texture->word.empty() && !texture->word[0].empty()));
  if (textured) {
    const glm::vec3 normal = -FaceNormal(bl, br, tr);
    scratch_bin.clear();
    scratch_bin.push({bl, color, color_2nd, {0, 0}, normal}, id, true);
    scratch_bin.push({br, color, color_2nd, {1, 0}, normal}, id, true);
    scratch_bin.push({tr, color, color_2nd, {1, 1}, normal}, id, true);
    scratch_bin.push({tl, color, color_2nd, {0, 1}, normal}, id, true);
    DrawTexturedNow(scratch_bin, *texture, &color_2nd);
    scratch_bin.clear();
    if (StandsForASelection(quad)) AppendOutline(flat_triangle_bin, {bl, br, tr, tl}, id);
    return;
  }

  if (ChildValue(quad, "is_selected") == 1.0f) color += 0.5f;
  QuadCorners corners;
  const glm::vec3 positions[4] = {bl, br, tr, tl};
  for (int i = 0; i < 4; ++i) corners.v[i] = {positions[i], color, color_2nd, kCornerUV[i], {}};
  SetNormals(corners);
  AppendQuad(flat_triangle_bin, corners, id);

  const Form* border = quad.GetPropertyPointer("border");
  if (border == nullptr) return;
  const float thickness = ChildValue(*border, "thickness", 1.0f);
  glm::vec3 top_left(kBorderColor), top_right(kBorderColor), bot_right(kBorderColor),
      bot_left(kBorderColor);
  if (const Form* gradient = border->GetPropertyPointer("gradient")) {
    top_left = ChildRGB(*gradient, "top_left", glm::vec3(0.0f));
    top_right = ChildRGB(*gradient, "top_right", glm::vec3(0.0f));
    bot_right = ChildRGB(*gradient, "bot_right", glm::vec3(0.0f));
    bot_left = ChildRGB(*gradient, "bot_left", glm::vec3(0.0f));
  } else if (border->HasProperty("solid")) {
    top_left = top_right = bot_right = bot_left = ChildRGB(*border, "solid", glm::vec3(0.0f));
  }
  // The band in units of the panel's clip square, as thick as `thickness`
  // framebuffer pixels.
  const float aspect = currentCamera.aspect;
  const float bx = std::min(
      {1.0f / aspect, 1.0f, 2.0f * thickness / static_cast<float>(currentCamera.viewportWidth)});
  const float by = aspect * bx;
  const glm::vec3 ibl = bl + glm::vec3(bx, by, 0), ibr = br + glm::vec3(-bx, by, 0);
  const glm::vec3 itr = tr + glm::vec3(-bx, -by, 0), itl = tl + glm::vec3(bx, -by, 0);
  // Each inner corner takes the colour of the corner vertically opposite its
  // own outer corner.
  const std::pair<glm::vec3, glm::vec3> band[24] = {
      {tl, top_left},   {itl, bot_left},  {bl, bot_left},   {itl, bot_left},  {bl, bot_left},
      {ibl, top_left},  {bl, bot_left},   {ibl, top_left},  {br, bot_right},  {ibl, top_left},
      {br, bot_right},  {ibr, top_right}, {br, bot_right},  {ibr, top_right}, {tr, top_right},
      {ibr, top_right}, {tr, top_right},  {itr, bot_right}, {tr, top_right},  {itr, bot_right},
      {tl, top_left},   {itr, bot_right}, {tl, top_left},   {itl, bot_left},
  };
  for (const auto& [position, rgb] : band) {
    flat_triangle_bin.push({position, rgb, color_2nd, {1, 0}, {0, 0, 1}}, id, true);
  }
}

void RendererOpenGL3::DrawTable(const Form& table, const Defaults& defaults) {
  const glm::uvec2 id = PickIdWords(vlt::FirstUuid(table));
  const glm::vec3 color = ChildRGB(table, "color", defaults.color);
  const glm::vec4 color_2nd = ChildRGBA(table, "highlight", defaults.color_2nd);
  const glm::vec3 marked(0.2f * color.r, 0.2f * color.g + 0.6f, 0.2f * color.b);
  static const std::string kFont = "default";
  static const std::vector<int> kNoSelection;
  static const std::vector<glm::vec3> kNoGradient;
  vlt::render::LayoutTableCells(table, table_cells);
  for (const vlt::render::TableCell& cell : table_cells) {
    binText(cell.text, cell.position, id, 15, false, cell.highlighted ? marked : color, color_2nd,
            kNoSelection, 0.02f, kNoGradient, kFont, true, false, glm::vec3(0.15f), "", "", nullptr,
            nullptr, std::nullopt);
  }
}

void RendererOpenGL3::quadExtraction(const Form& quad, const Defaults& defaults, Bin& bin) {
  // A model graph extracts thousands of quads: each quad's properties are
  // found in one walk over its children.
  static constexpr vlt::render::PropertyNames<9> kNames{{"color", "color_override", "height",
                                                         "highlight", "position", "renderable",
                                                         "uuid_to_render", "vertex", "width"}};
  static_assert(kNames.Sorted());
  const vlt::render::Properties<9> found(quad, kNames);
  if (found[kNames("renderable")] == nullptr) return;
  std::array<const Form*, 4> vertices{};
  QuadCorners corners;
  if (found[kNames("vertex")] != nullptr &&
      vlt::render::ChildrenOfType(quad, "vertex", vertices) == 4) {
    corners = ReadFourVertexQuad(quad, vertices, defaults);
  } else {
    const std::array<glm::vec3, 4> p = SizedCorners(
        found[kNames("position")], found[kNames("width")], found[kNames("height")], false);
    const glm::vec3 color =
        OwnColor(found[kNames("color")], found[kNames("color_override")], defaults);
    const glm::vec4 color_2nd = RGBAOf(found[kNames("highlight")], defaults.color_2nd);
    for (int i = 0; i < 4; ++i) corners.v[i] = {p[i], color, color_2nd, kCornerUV[i], {}};
    SetNormals(corners);
  }
  AppendQuad(bin, corners,
             PickIdWords(vlt::render::IdToRender(quad, found[kNames("uuid_to_render")], 0)));
}
