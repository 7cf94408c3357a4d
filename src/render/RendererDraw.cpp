// The per-form draw: the type dispatch and the image, triangle and line
// branches.
#include <glm/geometric.hpp>
#include <iostream>

#include "form/FormFields.h"
#include "render/FormRows.h"
#include "render/RendererOpenGL3.h"

namespace vlt::render {

// Sends each form to the branch for its type and turns images, triangles and lines into vertices
// in shared bins. The draw method derives the default normal from the current camera, lets the
// form print its text, then picks one branch. The image, triangle and line branches make no GL
// call themselves: they push vertices with pick ids into lit_triangle_bin or line_bin. Their lit
// faces take normals from a cross product, which gives zero for a degenerate face instead of
// dividing by zero.
glm::vec3 FaceNormal(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c) {
  // The order of the corners sets the sign: (0,0,0), (1,0,0), (0,1,0) gives (0, 0, 1), and
  // swapping the last two gives (0, 0, -1).
  const glm::vec3 n = glm::cross(b - a, c - a);
  const float length = glm::length(n);
  return length > 0.0f && std::isfinite(length) ? n / length : glm::vec3(0.0f);
}

}  // namespace vlt::render

using vlt::render::ChildRGB;
using vlt::render::ChildRGBA;
using vlt::render::ChildValue;
using vlt::render::ChildXYZ;
using vlt::render::FaceNormal;
using vlt::render::PickIdWords;

// The model matrix reaches only the mesh and pointcloud branches; the other kinds are drawn
// without it.
void RendererOpenGL3::draw(const Form& form, const std::optional<glm::mat4>& model) {
  if (!frameBegun) std::cerr << "[i] Warning: draw() called before initializeFrameDraw()\n";

  Defaults defaults;
  const glm::mat4& view = currentCamera.view;
  // glm indexes by column first, so this reads the bottom row of the view matrix. For a bottom row
  // of 0 0 0 1 the default normal is (0, 0, -1).
  defaults.normal = -glm::vec3(view[1][3], view[2][3], view[3][3]);

  // Any form may print its tagged parts, itself, or its value as text.
  DrawInterface(form);
  DrawAsText(form);
  DrawDataValue(form);

  // The kinds in their fixed order; the first match decides.
  const std::string& type = form.type;
  // These kinds draw into the panel's bins and the chart geometry a
  // recording repeats (a textured quad, drawn at once, says so itself); the
  // others keep caches or state of their own.
  if (recording && type != "vertex" && type != "text" && type != "quad_compact" && type != "quad" &&
      type != "line" && type != "triangle" && type != "image") {
    // Runs before the show flags are looked at, so even a mesh or edge that is switched off ends
    // the recording's validity for this form.
    UnrecordableDraw();
  }
  if (type == "_material") {
    DrawMaterial(form);
  } else if (type == "graph") {
    DrawGraph(form, defaults);
  } else if (type == "mesh") {
    if (show_faces) DrawMesh(form, model);
  } else if (type == "pointcloud") {
    DrawPointCloud(form, model);
  } else if (type == "image") {
    DrawImage(form, defaults);
  } else if (type == "triangle") {
    DrawTriangle(form, defaults);
  } else if (type == "quad") {
    DrawQuad(form, defaults);
  } else if (type == "quad_compact") {
    DrawQuadCompact(form, defaults, false, false);
  } else if (type == "table") {
    DrawTable(form, defaults);
  } else if (type == "line") {
    DrawLine(form, defaults);
  } else if (type == "edge") {
    // Lines and bands go to separate bins here, and the final true lets a node selection widen and
    // brighten the edge.
    if (show_edges) EdgeGeometry(form, defaults, line_bin, flat_triangle_bin, true);
  } else if (type == "vertex") {
    if (show_vertices) DrawVertex(form, defaults);
  } else if (type == "text") {
    LayOutText(form, defaults, nullptr, nullptr);
  }
}

void RendererOpenGL3::DrawImage(const Form& image, const Defaults& defaults) {
  // The image's own position is added to every pixel corner, so moving the image needs no change
  // to the pixel rows.
  const glm::vec3 origin = ChildXYZ(image, "position", defaults.position);
  const Form* pixel = image.GetPropertyPointer("pixel");
  if (pixel == nullptr) return;
  const Form& quad = pixel->GetPropertyReference("quad");
  auto corner = [&quad](const char* name) {
    const Form& vertex = quad.GetPropertyReference(name).GetPropertyReference("vertex");
    // Each corner keeps its positions as columns with one row per pixel, so row p of all four
    // corners together makes pixel p.
    return vlt::render::Vec3Rows(vertex.GetPropertyPointer("position"), "x", "y", "z");
  };
  const vlt::render::Vec3Rows bot_left = corner("bot_left");
  const vlt::render::Vec3Rows bot_right = corner("bot_right");
  const vlt::render::Vec3Rows top_right = corner("top_right");
  const vlt::render::Vec3Rows top_left = corner("top_left");
  const vlt::render::Vec3Rows color(quad.GetPropertyPointer("color_override"), "r", "g", "b");

  // The ids decide how many pixels there are: one quad per uuid, at six vertices each.
  const std::size_t rows = pixel->uuid.size();
  lit_triangle_bin.reserveAdditional(rows * 6);
  for (std::size_t p = 0; p < rows; ++p) {
    const glm::vec3 bl = bot_left.at(p) + origin;
    const glm::vec3 br = bot_right.at(p) + origin;
    const glm::vec3 tr = top_right.at(p) + origin;
    const glm::vec3 tl = top_left.at(p) + origin;
    // Negated so that a pixel lying in the xy plane, with bottom left (0,0), bottom right (1,0)
    // and top right (1,1), gets (0, 0, -1) and not (0, 0, 1).
    const glm::vec3 normal = -FaceNormal(bl, br, tr);
    const glm::vec3 rgb = color.at(p);
    const glm::uvec2 id = PickIdWords(pixel->uuid[p]);
    auto push = [&](const glm::vec3& position, glm::vec2 uv) {
      lit_triangle_bin.push({position, rgb, defaults.color_2nd, uv, normal}, id, true);
    };
    // Two triangles share the diagonal from bottom left to top right, so those two corners are
    // pushed twice.
    push(bl, {0, 0});
    push(br, {1, 0});
    push(tr, {1, 1});
    push(bl, {0, 0});
    push(tr, {1, 1});
    push(tl, {0, 1});
  }
}

void RendererOpenGL3::DrawTriangle(const Form& triangle, const Defaults& defaults) {
  std::array<const Form*, 3> corners{};
  if (vlt::render::ChildrenOfType(triangle, "vertex", corners) < 3) return;

  // A colour on the triangle itself wins over the colours of its three vertices.
  const bool override_color = triangle.HasProperty("color_override");
  const glm::vec3 override_rgb = ChildRGB(triangle, "color_override", defaults.color);
  const bool selected = ChildValue(triangle, "is_selected") == 1.0f;
  Bin::DeferredVertex vertices[3];
  for (int i = 0; i < 3; ++i) {
    const Form& vertex = *corners[static_cast<std::size_t>(i)];
    Bin::DeferredVertex& v = vertices[i];
    v.position = ChildXYZ(vertex, "position", glm::vec3(0.0f));
    v.color = override_color ? override_rgb : ChildRGB(vertex, "color", defaults.color);
    // Selection adds to whichever colour was chosen and does not clamp: a channel of 0.8 becomes
    // 1.3.
    if (selected) v.color += 0.5f;
    v.color_2nd = ChildRGBA(vertex, "highlight", defaults.color_2nd);
    const Form* uv = vertex.GetPropertyPointer("texture_coord");
    v.texture_coords = uv == nullptr ? defaults.texture_coords
                                     : glm::vec2(ChildValue(*uv, "s"), ChildValue(*uv, "t"));
  }
  // The normal needs all three positions, so pushing waits for a second loop.
  const glm::vec3 normal =
      FaceNormal(vertices[0].position, vertices[1].position, vertices[2].position);
  const glm::uvec2 id = PickIdWords(vlt::FirstUuid(triangle));
  for (Bin::DeferredVertex& v : vertices) {
    v.normal = normal;
    lit_triangle_bin.push(std::move(v), id, true);
  }
}

void RendererOpenGL3::DrawLine(const Form& line, const Defaults& defaults) {
  // All rows share this one id, so picking any segment picks the whole line form.
  const glm::uvec2 id = PickIdWords(getUuuidToRender(line, 0));
  std::array<const Form*, 2> ends{};
  if (vlt::render::ChildrenOfType(line, "vertex", ends) != 2) {
    std::cerr << "[!] Invalid number of vertices for a line" << std::endl;
    return;
  }
  const vlt::render::Vec3Rows from(ends[0]->GetPropertyPointer("position"), "x", "y", "z");
  const vlt::render::Vec3Rows to(ends[1]->GetPropertyPointer("position"), "x", "y", "z");
  if (!from.present() || !to.present()) return;
  // Rows are counted on the first end; extra rows on the second end are not drawn.
  const std::size_t rows = ends[0]->value.size();
  line_bin.reserveAdditional(rows * 2);
  for (std::size_t r = 0; r < rows; ++r) {
    // A row the other end lacks is skipped, never read past its end.
    if (!from.has(r) || !to.has(r)) continue;
    line_bin.push(
        {from.at(r), defaults.color, defaults.color_2nd, defaults.texture_coords, defaults.normal},
        id, true);
    line_bin.push(
        {to.at(r), defaults.color, defaults.color_2nd, defaults.texture_coords, defaults.normal},
        id, true);
  }
}
