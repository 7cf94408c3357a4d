// Edges: the connections between two groups of neurons, as lines or bands
// coloured by weight and activation, with weight labels, or the whole weight
// matrix as one image.
#include <cmath>
#include <glm/geometric.hpp>

#include "form/FormFields.h"
#include "render/ChartMath.h"
#include "render/FormRows.h"
#include "render/RendererOpenGL3.h"

using vlt::render::PickIdWords;
using vlt::render::RowId;
using vlt::render::RowValue;

namespace vlt::render {

// The two neuron groups of an edge, read once: positions (the world
// positions their drawing wrote, when there), highlights, hidden flags and
// the targets' activations.
struct EdgeEnds {
  struct Group {
    // Holds a reference and pointers into the neuron form without owning it, so that form must
    // outlive the group. The row count comes from the form's values, not from its positions.
    explicit Group(const Form& neurons)
        : form(neurons),
          count(neurons.value.size()),
          position(neurons.HasProperty("world_position")
                       ? neurons.GetPropertyPointer("world_position")
                       : neurons.GetPropertyPointer("position"),
                   "x", "y", "z"),
          highlight(neurons.GetPropertyPointer("highlight")),
          hidden(neurons.GetPropertyPointer("renderable")),
          output(neurons.GetPropertyPointer("output")) {}

    // A row is hidden only by a value of exactly 1; without the column every row shows.
    bool Hidden(std::size_t k) const { return hidden != nullptr && RowValue(*hidden, k) == 1.0f; }

    const Form& form;
    std::size_t count;
    Vec3Rows position;
    RgbaRows highlight;
    const Form* hidden;
    const Form* output;
  };

  EdgeEnds(const Form& a, const Form& b) : source(a), target(b) {}

  Group source;
  Group target;
};

}  // namespace vlt::render

namespace {

// A unit vector, or zero for a zero one.
glm::vec3 Unit(const glm::vec3& v) {
  // The length test also turns an overflowing or NaN length into zero, so a bad screen axis
  // collapses a band instead of spreading NaN into its corners.
  const float length = glm::length(v);
  return length > 0.0f && std::isfinite(length) ? v / length : glm::vec3(0.0f);
}

}  // namespace

// Collects lines and bands in the caller's one bin. With the selection rule off, "node_selection"
// changes neither width nor highlight.
void RendererOpenGL3::edgeExtraction(const Form& edge, const Defaults& defaults, Bin& bin) {
  EdgeGeometry(edge, defaults, bin, bin, false);
}

// Resolves the two neuron groups, then walks sources in the outer loop and targets in the inner
// one. Connection values are laid out row by row, at index i * B.count + j. Each connection
// becomes a line, a band or one pixel of matrix_data, and may get a weight label as well.
void RendererOpenGL3::EdgeGeometry(const Form& edge, const Defaults& defaults, Bin& lines,
                                   Bin& bands, bool node_selection_rule) {
  if (!show_edges) return;
  const std::string& mode = vlt::FirstWord(edge.GetPropertyReference("edge_color_mode"));
  const bool highlight_input = edge.HasProperty("highlight_input");
  const bool one_to_one = edge.HasProperty("one_to_one");
  const Form* weight = edge.GetPropertyPointer("weight");
  const Form* selected = edge.GetPropertyPointer("is_selected");
  const Form* hidden = edge.GetPropertyPointer("renderable");
  const bool matrix = hidden != nullptr && hidden->HasProperty("as_matrix");
  const bool sparse = edge.HasProperty("sparse");
  glm::vec4 highlight_a = defaults.color_2nd;
  glm::vec4 highlight_b = defaults.color_2nd;

  // The ends: two links to neuron groups, or two vertex forms.
  std::shared_ptr<Form> linked[2];
  const Form* ends[2] = {nullptr, nullptr};
  float t = 0.0f;
  std::array<const Form*, 2> children{};
  if (vlt::render::ChildrenOfType(edge, "vpointer", children) == 2) {
    // The locked pointers are held until the method returns, because the groups built below refer
    // straight into these forms. An expired link yields null and ends the method further down.
    linked[0] = children[0]->link.lock();
    linked[1] = children[1]->link.lock();
    ends[0] = linked[0].get();
    ends[1] = linked[1].get();
    // Half the band's extent along each screen axis; linked groups get ten times that of plain
    // vertex ends.
    t = 0.002f;
  } else if (vlt::render::ChildrenOfType(edge, "vertex", children) == 2) {
    ends[0] = children[0];
    ends[1] = children[1];
    t = 0.0002f;
  } else {
    return;
  }
  if (node_selection_rule && edge.HasProperty("node_selection")) {
    t = 0.0069f;
    // Only a starting value: a group with a highlight column of its own replaces it row by row.
    highlight_a = highlight_b = glm::vec4(0.9f, 0.9f, 0.9f, 0.7f);
  }
  if (ends[0] == nullptr || ends[1] == nullptr) return;

  const vlt::render::EdgeEnds groups(*ends[0], *ends[1]);
  const auto& A = groups.source;
  const auto& B = groups.target;
  const std::size_t connections = edge.value.size();
  const bool labels = weight != nullptr && show_text && show_weights;
  // Lines need more than one neuron on both sides; a single neuron on either side gives bands.
  const bool as_lines = A.count > 1 && B.count > 1;
  // A matrix image is one texture: one no larger than the GL takes draws
  // nothing rather than asking for unbounded memory.
  const std::size_t columns = one_to_one ? 1 : B.count;
  const auto limit = static_cast<std::size_t>(GLObject::GLContext.maxTextureSize());
  // Checked before any pixel is gathered. The product is taken in long double so that two large
  // counts cannot wrap round and pass as a small one.
  if (matrix && (A.count > limit || columns > limit ||
                 static_cast<long double>(A.count) * columns > kMaxProceduralTexels)) {
    return;
  }

  // Bands are as wide as 2t along the screen's up-left diagonal.
  const glm::vec3 d1 = t * (Unit(currentCamera.screenPanY) - Unit(currentCamera.screenPanX));
  // With screen axes (1,0,0) and (0,1,0) and t = 0.002, d1 is (-0.002, 0.002, 0) and d2 is (0.002,
  // -0.002, 0), one for each side of the connection.
  const glm::vec3 d2 = -d1;
  const Form* label_cursor =
      weight != nullptr ? weight->GetPropertyPointer("cursor_position") : nullptr;
  const Form* label_show =
      label_cursor != nullptr ? label_cursor->GetPropertyPointer("show") : nullptr;
  const vlt::render::RgbaRows label_highlight(
      weight != nullptr ? weight->GetPropertyPointer("highlight") : nullptr);
  // A member buffer shared by all edges: without the clear, the last edge's pixels would be
  // counted into this one's columns.
  matrix_data.clear();

  auto connect = [&](std::size_t i, std::size_t j, std::size_t idx, glm::vec3& a) {
    // A missing weight or output column counts as zero, so the connection is still coloured and
    // drawn.
    const float w = weight != nullptr ? RowValue(*weight, idx) : 0.0f;
    const float s = B.output != nullptr ? RowValue(*B.output, j) : 0.0f;
    const glm::vec3 b = B.position.at(j);
    if (B.highlight.present()) highlight_b = B.highlight.at(j);

    glm::vec3 color = vlt::render::ConnectionColor(mode, w, s);
    // The activation's size and then the selection are added on top of the mode's colour, so a
    // selected connection stays brighter than the same one unselected.
    if (highlight_input) color += std::abs(s);
    if (selected != nullptr && RowValue(*selected, idx) == 1.0f) color += 0.5f;

    if (labels) {
      const float width = label_cursor != nullptr ? RowValue(*label_cursor, j) : 0.0f;
      const int cell = label_show != nullptr ? vlt::render::WholeInt(RowValue(*label_show, j)) : 0;
      const glm::vec3 position =
          one_to_one ? glm::vec3(0.2f, 2.0f * A.position.at(i).y - B.position.at(i).y,
                                 A.position.at(0).z + 0.5f)
                     : glm::vec3(0.2f, b.y - B.position.at(0).y + 0.5f,
                                 A.position.at(i).z + 0.3f * static_cast<float>(i) + 0.5f);
      BinValueLabel(buildTextFromValues(w, width, cell), position, PickIdWords(RowId(*weight, j)),
                    20, label_highlight.present() ? label_highlight.at(j) : defaults.color_2nd);
    }
    if (matrix) {
      // Three floats per connection, in loop order. DrawMatrixEdge works the column count back
      // from the length, so each connection must add exactly one pixel. The label above is made
      // before this return, so matrix images can carry labels too.
      matrix_data.insert(matrix_data.end(), {color.r, color.g, color.b});
      return;
    }
    const glm::uvec2 id = PickIdWords(RowId(edge, idx));
    if (as_lines) {
      lines.push({a, color, highlight_a, defaults.texture_coords, glm::vec3(0.0f)}, id, false);
      lines.push({b, color, highlight_b, defaults.texture_coords, glm::vec3(0.0f)}, id, false);
      return;
    }
    // The band is two triangles, v1 v2 v3 and v4 v5 v6, where v4 repeats v1 and v5 repeats v3
    // along the shared diagonal.
    const glm::vec3 v1 = a + d2, v2 = b + d2, v3 = b + d1, v4 = a + d2, v5 = b + d1, v6 = a + d1;
    // The corners are passed in the opposite order to the one they are pushed in, which flips the
    // sign of the normal.
    const glm::vec3 normal = vlt::render::FaceNormal(v1, v3, v2);
    // Corners at the source end carry the source's highlight and those at the target end the
    // target's, so it blends along the band.
    const std::pair<glm::vec3, const glm::vec4*> corners[6] = {
        {v1, &highlight_a}, {v2, &highlight_b}, {v3, &highlight_b},
        {v4, &highlight_a}, {v5, &highlight_b}, {v6, &highlight_a}};
    for (const auto& [corner, second] : corners) {
      bands.push({corner, color, *second, defaults.texture_coords, normal}, id, false);
    }
    // The next band of this source starts at this one's first corner.
    if (!one_to_one) a = v1;
  };

  // A connection is left out when its target or itself is hidden; past the
  // edge's values the rest of the row is (of the whole edge, one to one).
  // A matrix image shows every connection.
  enum class Next { kDraw, kSkip, kStop };
  auto check = [&](std::size_t j, std::size_t idx) {
    if (matrix) return Next::kDraw;
    if (B.Hidden(j)) return Next::kSkip;
    // Comes before the edge's own hidden flag is read, so that flag is not looked up past the
    // edge's values.
    if (idx >= connections) return Next::kStop;
    if (hidden != nullptr && RowValue(*hidden, idx) == 1.0f) return Next::kSkip;
    return Next::kDraw;
  };
  for (std::size_t i = 0; i < A.count; ++i) {
    // A sparse edge keeps sources 0, 113, 226 and so on, with all their visible connections. A
    // matrix image ignores this, since it needs every row.
    if (!matrix && (A.Hidden(i) || (sparse && i % 113 != 0))) continue;
    // A fresh copy for each source: connect shifts it from band to band, and that shift must not
    // carry over to the next source.
    glm::vec3 a = A.position.at(i);
    if (A.highlight.present()) highlight_a = A.highlight.at(i);
    if (one_to_one) {
      // The diagonal of the full layout: with 4 targets, source 2 reads index 2 * 4 + 2 = 10.
      const std::size_t idx = i * B.count + i;
      const Next next = check(i, idx);
      if (next == Next::kStop) break;
      if (next == Next::kDraw) connect(i, i, idx, a);
      continue;
    }
    for (std::size_t j = 0; j < B.count; ++j) {
      const std::size_t idx = i * B.count + j;
      const Next next = check(j, idx);
      // Leaves only this source's row. With 3 targets and 5 values, source 1 draws indexes 3 and 4
      // and stops at 5; source 2 starts at 6, already past the end.
      if (next == Next::kStop) break;
      if (next == Next::kDraw) connect(i, j, idx, a);
    }
  }
  // Waits for both loops, since the image needs its full set of pixels.
  if (matrix) DrawMatrixEdge(edge, groups, defaults);
}

void RendererOpenGL3::DrawMatrixEdge(const Form& edge, const vlt::render::EdgeEnds& groups,
                                     const Defaults& defaults) {
  const auto& A = groups.source;
  const auto& B = groups.target;
  // Empty when a group has no rows. This also guards the A.count - 1 and the division by A.count
  // below, which would go wrong for zero sources.
  if (matrix_data.empty()) return;
  const float dx = A.position.at(0).x - B.position.at(0).x;
  // For sources running from y = 0 down to y = -0.9, the height is -0.9 + 0.075 - 0 = -0.825; the
  // sign is kept.
  const float dy = (A.position.at(A.count - 1).y + 0.075f) - A.position.at(0).y;
  // 24 floats from 2 sources are 8 pixels, so 4 columns; a one-to-one edge comes out as 1.
  const std::size_t columns = matrix_data.size() / 3 / A.count;

  // One compact quad per edge, made once and then refreshed in place: only
  // its pixels, size and placement change from frame to frame.
  const std::uint64_t key = vlt::FirstUuid(edge);
  auto entry = matrix_edge_cache.find(key);
  const bool made = entry == matrix_edge_cache.end();
  if (made) entry = matrix_edge_cache.emplace(key, Form("quad_compact")).first;
  // A reference into the cache, so the changes below last into the next frame.
  Form& quad = entry->second;
  if (made) {
    // Picking the image picks the edge; the texture is cached under its id.
    vlt::SetFirstWord(quad, "");
    quad.uuid.assign(1, key);
    // Every child that is refreshed further down has to be added here first. The rotation is set
    // to zero once and not touched again by this method.
    quad.AddFormMove(Form("width", dx));
    quad.AddFormMove(Form("height", dy));
    for (const char* placement : {"position", "rotation"}) {
      Form axes(placement);
      for (const char* axis : {"x", "y", "z"}) axes.AddFormMove(Form(axis, 0.0f));
      quad.AddFormMove(std::move(axes));
    }
    Form texture("texture");
    texture.uuid.assign(1, key);
    texture.AddFormMove(Form("width", static_cast<float>(columns)));
    texture.AddFormMove(Form("height", static_cast<float>(A.count)));
    texture.AddFormMove(Form("num_channels", 3.0f));
    texture.AddFormMove(Form("data"));
    texture.AddFormMove(Form("reparse"));
    texture.AddFormMove(Form("unfiltered"));
    quad.AddFormMove(std::move(texture));
  }
  quad.DeletePropertyByType("as_text");
  Form& texture = quad.GetPropertyRefMutable("texture");
  // Replaces all pixels by copy, leaving matrix_data and its storage for the next edge. The width
  // and height that follow must match this length, as either group may have changed size since the
  // quad was made.
  texture.GetPropertyRefMutable("data").value.assign(matrix_data.begin(), matrix_data.end());
  vlt::SetFirstValue(texture.GetPropertyRefMutable("width"), static_cast<float>(columns));
  vlt::SetFirstValue(texture.GetPropertyRefMutable("height"), static_cast<float>(A.count));
  vlt::SetFirstValue(quad.GetPropertyRefMutable("width"), dx);
  vlt::SetFirstValue(quad.GetPropertyRefMutable("height"), dy);
  Form& position = quad.GetPropertyRefMutable("position");
  // Half the width back from the origin: a dx of 4 puts x at -2.
  vlt::SetFirstValue(position.GetPropertyRefMutable("x"), -dx / 2.0f);
  vlt::SetFirstValue(position.GetPropertyRefMutable("y"), -0.0175f);
  vlt::SetFirstValue(position.GetPropertyRefMutable("z"), 0.0f);

  // Read only after the position is refreshed, or the quad would be placed by last frame's values.
  const std::optional<glm::mat4> axis = parseAxis(quad);
  if (axis) pushAxis(*axis);
  DrawQuadCompact(quad, defaults, false, false);
  // Popped under the same condition as the push, so the axis stack is as deep after the call as
  // before and later forms keep their own frame.
  if (axis) popAxis();
}
