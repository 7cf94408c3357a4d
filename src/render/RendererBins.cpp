// The deferred vertex bins: appends, the upload-and-draw of one bin, the
// per-panel flush, and the pick id a form's vertices carry.
#include <algorithm>
#include <climits>
#include <cmath>

#include "render/FormRows.h"
#include "render/RendererOpenGL3.h"
#include "render/VertexLayout.h"

void RendererOpenGL3::Bin::push(DeferredVertex&& vertex, const glm::uvec2& id, bool transform) {
  if (transform) vertex.position = glm::vec3(current_axis * glm::vec4(vertex.position, 1.0f));
  vertices.push_back(vertex);
  ids.push_back(id);
}

void RendererOpenGL3::Bin::reserveAdditional(std::size_t n) {
  if (vertices.capacity() < vertices.size() + n) vertices.reserve(vertices.size() + n);
  if (ids.capacity() < ids.size() + n) ids.reserve(ids.size() + n);
}

void RendererOpenGL3::Bin::clear() {
  vertices.clear();
  ids.clear();
}

void RendererOpenGL3::Bin::releaseMemory() {
  std::vector<DeferredVertex>().swap(vertices);
  std::vector<glm::uvec2>().swap(ids);
}

namespace {

// Deletes a GL object when it exists; the wrapper can create a new one.
void DestroyIfLive(GLObject& object) {
  if (object.isInitialized()) object.destroy();
}

}  // namespace

void RendererOpenGL3::GpuBuffers::upload(const Bin& bin, ShaderProgram& layout) {
  const std::size_t count = bin.ids.size();
  vlt::render::FillBuffer(vertex_buffer, "Veltra VBO", bin.vertices.data(),
                          count * sizeof(Bin::DeferredVertex));
  vlt::render::FillBuffer(id_buffer, "Veltra VBO", bin.ids.data(), count * sizeof(glm::uvec2));
  vlt::render::PointAttributes(vertex_array, vertex_buffer, id_buffer, layout,
                               vlt::render::PolygonAttributes(), sizeof(Bin::DeferredVertex));
  uploaded_count = count;
}

void RendererOpenGL3::GpuBuffers::draw(unsigned mode, unsigned polygon_mode) const {
  if (!vertex_array.isInitialized()) return;
  const auto count = static_cast<int>(std::min<std::uint64_t>(uploaded_count, INT_MAX));
  vertex_array.draw(count, mode, polygon_mode);
}

void RendererOpenGL3::GpuBuffers::release() {
  DestroyIfLive(vertex_buffer);
  DestroyIfLive(id_buffer);
  DestroyIfLive(vertex_array);
  uploaded_count = 0;
}

void RendererOpenGL3::UploadBin(const Bin& bin) {
  const std::size_t count = bin.ids.size();
  glBindBuffer(GL_ARRAY_BUFFER, polygonVBO.id);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count * sizeof(Bin::DeferredVertex)),
               bin.vertices.data(), GL_DYNAMIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, polygonUuidVBO.id);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count * sizeof(glm::uvec2)), bin.ids.data(),
               GL_DYNAMIC_DRAW);
  uploaded_bytes += count * (sizeof(Bin::DeferredVertex) + sizeof(glm::uvec2));
}

void RendererOpenGL3::drawAndUnbin(Bin& bin, unsigned mode, bool unbin, unsigned polygon_mode) {
  if (bin.empty()) return;
  if (census) census_draws.push_back({&bin, mode, bin.size()});
  UploadBin(bin);
  polygonVAO.drawInstanced(1, static_cast<int>(bin.ids.size()), mode, polygon_mode);
  if (unbin) bin.clear();
}

void RendererOpenGL3::RestPoly() {
  ShaderProgram& poly = programs.at("poly");
  poly.set("in_rim", 0);
  poly.set("in_round_point", 0);
  poly.set("in_flat_point", 0);
  poly.set("in_point_based", 0);
  poly.set("in_transparency", 0.0f);
  poly.set("in_highlight", glm::vec4(0.0f));
  poly.set("in_is_textured", 0);
  poly.set("in_texture_num_channels", 4);
  poly.set("in_use_remap_texture", 0);
  poly.set("in_axis", glm::mat4(1.0f));
}

ShaderProgram& RendererOpenGL3::UseImageBasedLighting() {
  ShaderProgram& ibl = programs.at("ibl");
  SetLightingMaps(ibl);
  ibl.set("in_round_point", 0);
  ibl.set("in_point_based", 0);
  ibl.set("in_highlight", glm::vec4(0.0f));
  ibl.set("in_is_textured", 0);
  return ibl;
}

void RendererOpenGL3::drawAllBins() {
  ShaderProgram& poly = programs.at("poly");
  ShaderProgram& text = programs.at("text");
  fbos.at("main");

  // Points: round ones, then square ones, both with a rim.
  auto draw_points = [&](Bin& bin, int round) {
    if (bin.empty()) return;
    poly.set("in_point_size", 1.0f);
    poly.set("in_rim", 1);
    poly.set("in_point_based", 1);
    poly.set("in_round_point", round);
    poly.set("in_flat_point", 0);
    drawAndUnbin(bin, GL_POINTS, true, GL_FILL);
    poly.set("in_flat_point", 0);
    poly.set("in_round_point", 0);
    poly.set("in_point_based", 0);
    poly.set("in_rim", 0);
  };
  draw_points(round_point_bin, 1);
  draw_points(point_bin, 0);

  if (!line_bin.empty()) {
    poly.set("in_is_textured", 0);
    drawAndUnbin(line_bin, GL_LINES, true, GL_FILL);
  }
  if (!flat_triangle_bin.empty()) {
    poly.set("in_is_textured", 0);
    poly.set("in_has_lighting", 0);
    drawAndUnbin(flat_triangle_bin, GL_TRIANGLES, true, GL_FILL);
  }
  // The lit triangles draw with the lighting program, or with "poly" at rest
  // whatever ran before them.
  if (!lit_triangle_bin.empty()) {
    if (Global::Renderer::metal_shader) {
      UseImageBasedLighting();
    } else {
      RestPoly();
    }
    drawAndUnbin(lit_triangle_bin, GL_TRIANGLES, true, GL_FILL);
  }

  for (auto& [key, font_bin] : fonts) {
    if (font_bin.empty()) continue;
    setShaderFont(text, key, fonts);
    drawAndUnbin(font_bin, GL_TRIANGLES, true, GL_FILL);
  }
  glUseProgram(poly.id);
}

std::uint64_t RendererOpenGL3::getUuuidToRender(const Form& form, std::size_t row) const {
  return vlt::render::IdToRender(form, form.GetPropertyPointer("uuid_to_render"), row);
}

std::string RendererOpenGL3::BinName(const Bin* bin) const {
  const std::pair<const Bin*, const char*> owned[] = {
      {&round_point_bin, "round_point_bin"},
      {&point_bin, "point_bin"},
      {&line_bin, "line_bin"},
      {&flat_triangle_bin, "flat_triangle_bin"},
      {&lit_triangle_bin, "lit_triangle_bin"},
      {&curve_bin, "curve_bin"},
      {&chart_bin, "chart"},
      {&chart_overlay_bin, "chart_overlay"},
      {&scratch_bin, "textured"},
  };
  for (const auto& [candidate, name] : owned) {
    if (candidate == bin) return name;
  }
  for (const auto& [key, font_bin] : fonts) {
    if (&font_bin == bin) return "font " + key.first + (key.second ? " discard" : " keep");
  }
  return "local";
}

std::string RendererOpenGL3::censusLine(const BinDraw& draw) const {
  const char* primitive = "other";
  switch (draw.mode) {
    case GL_POINTS:
      primitive = "points";
      break;
    case GL_LINES:
      primitive = "lines";
      break;
    case GL_LINE_STRIP:
      primitive = "line_strip";
      break;
    case GL_LINE_STRIP_ADJACENCY:
      primitive = "line_strip_adjacency";
      break;
    case GL_TRIANGLES:
      primitive = "triangles";
      break;
    case GL_TRIANGLE_STRIP:
      primitive = "triangle_strip";
      break;
    case GL_TRIANGLE_FAN:
      primitive = "triangle_fan";
      break;
    default:
      break;
  }
  return std::string(primitive) + " " + std::to_string(draw.vertices) + " " + BinName(draw.bin);
}
