// Vertex forms: data points drawn as round or square points, ticks, curves
// (smoothed by the "curve" program), point sprites, filled areas and bar
// graphs, with the value labels printed beside each point. Surfaces, dials
// and pies are in RendererCharts.cpp.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "form/FormFields.h"
#include "render/ChartMath.h"
#include "render/FormRows.h"
#include "render/RendererOpenGL3.h"
#include "render/RowPyramid.h"
#include "render/TextLayout.h"
#include "render/VertexLayout.h"
#include "render/VertexRows.h"

using vlt::render::PickIdWords;
using vlt::render::Properties;
using vlt::render::PropertyNames;
using vlt::render::RowValue;

namespace vlt::render {

VertexRows::VertexRows(const Form& vertex) : form(vertex) {
  static constexpr PropertyNames<3> kNames{{"color", "position", "vpointer"}};
  static_assert(kNames.Sorted());
  const Properties<3> found(vertex, kNames);
  const Form* position = found[kNames("position")];
  const Form* color = found[kNames("color")];
  // A form without its own position or colour takes it from a link; a later
  // link replaces an earlier one.
  const Form* linked_position = position;
  const Form* linked_color = color;
  if (found[kNames("vpointer")] != nullptr) {
    ForEachChildOfType(vertex, "vpointer", [&](const Form& pointer) {
      const std::shared_ptr<Form> target = pointer.link.lock();
      if (!target) return;
      // The linked form belongs to the tree, which outlives this draw.
      if (position == nullptr && target->type == "position") {
        linked_position = target.get();
      } else if (color == nullptr && target->type == "color") {
        linked_color = target.get();
      }
    });
  }
  if (linked_position != nullptr) {
    static constexpr PropertyNames<3> kAxes{{"x", "y", "z"}};
    const Properties<3> axes(*linked_position, kAxes);
    x = axes[kAxes("x")];
    y = axes[kAxes("y")];
    z = axes[kAxes("z")];
  }
  if (linked_color != nullptr) {
    static constexpr PropertyNames<3> kChannels{{"b", "g", "r"}};
    static_assert(kChannels.Sorted());
    const Properties<3> channels(*linked_color, kChannels);
    r = channels[kChannels("r")];
    g = channels[kChannels("g")];
    b = channels[kChannels("b")];
  }
  if (x != nullptr) count = std::min({x->value.size(), x->word.size(), x->uuid.size()});
}

glm::vec3 VertexRows::Position(std::size_t row) const {
  auto axis = [row](const Form* values) { return values ? RowValue(*values, row) : 0.0f; };
  return {axis(x), axis(y), axis(z)};
}

glm::vec3 VertexRows::Color(std::size_t row) const {
  auto channel = [row](const Form* values) {
    if (values == nullptr || values->value.empty()) return 0.0f;
    return values->value.Row(row < values->value.size() ? row : 0);
  };
  return {channel(r), channel(g), channel(b)};
}

GlowSource::GlowSource(const Form& vertex) {
  const std::string& word = FirstWord(vertex.GetPropertyReference("glow"));
  if (word == "output") {
    kind = Kind::kOutput;
  } else if (word == "bias") {
    kind = Kind::kBias;
  } else {
    return;
  }
  values = vertex.GetPropertyPointer(word);
}

glm::vec4 GlowSource::At(std::size_t row, float bias_gain, const glm::vec4& fallback) const {
  const float v = values != nullptr ? RowValue(*values, row) : 0.0f;
  switch (kind) {
    case Kind::kOutput:
      return v > 0.0f ? glm::vec4(0.5f, 5.0f * v, 0.5f, 0.25f)
                      : glm::vec4(5.0f * std::abs(v), 0.5f, 0.5f, 0.25f);
    case Kind::kBias:
      return {0.0f, bias_gain * v, 3.0f, 0.25f};
    case Kind::kNone:
      break;
  }
  return fallback;
}

}  // namespace vlt::render

namespace {

// The chart kinds a vertex form's "renderable" asks for.
struct ChartKind {
  explicit ChartKind(const Form& renderable)
      : squares(renderable.HasProperty("as_squares")),
        curve(renderable.HasProperty("as_curve")),
        points(renderable.HasProperty("as_points")),
        filled(renderable.HasProperty("as_filled")),
        bars(renderable.HasProperty("as_bar_graph")),
        color_floor(renderable.HasProperty("color_floor")),
        tick(renderable.HasProperty("as_tick")),
        surface(renderable.HasProperty("as_surface")),
        dial(renderable.HasProperty("as_dial")),
        pie(renderable.HasProperty("as_pie_chart")),
        smooth_asked(vlt::FirstWord(renderable.GetPropertyReference("as_curve")) == "smooth") {}

  bool squares, curve, points, filled, bars, color_floor, tick, surface, dial, pie, smooth_asked;
};

// The forms whose numbers a vertex form prints beside its points.
constexpr const char* kLabelTypes[] = {"output",        "input",    "delta",
                                       "squared_error", "expected", "activation"};

}  // namespace

void RendererOpenGL3::DrawVertex(const Form& vertex, const Defaults& defaults) {
  const ChartKind kind(vertex.GetPropertyReference("renderable"));
  const bool smooth = kind.smooth_asked && !isSoftware;
  const float floor = kind.filled ? -0.5f : 0.0f;
  const vlt::render::GlowSource glow(vertex);
  const float bar_width = vlt::render::ChildValue(vertex, "bar_width", 0.15f);

  Bin* target = &round_point_bin;
  if (kind.squares) {
    target = &point_bin;
  } else if (kind.bars || kind.dial || kind.filled || kind.surface || kind.pie) {
    target = &chart_bin;
  } else if (kind.curve || kind.points) {
    target = &curve_bin;
  }
  // The chart bins hold one form's geometry at a time.
  chart_bin.clear();
  chart_overlay_bin.clear();

  vlt::render::VertexRows rows(vertex);
  label_forms.clear();
  if (show_text) {
    for (const char* type : kLabelTypes) {
      if (const Form* label = vertex.GetPropertyPointer(type)) label_forms.push_back(label);
    }
    if (vertex.HasProperty("as_header")) label_forms.push_back(&vertex);
    const std::shared_ptr<Form> bound = vertex.link.lock();
    // Where a link points is no change of forms a recording would see.
    if (bound) UnrecordableDraw();
    rows.binding_suffix =
        bound && (bound->HasProperty("vbind_input") || bound->HasProperty("vbind_output"));
  }
  rows.labels = &label_forms;

  // The tree keeps where each point was drawn.
  Form* writable = const_cast<Form*>(&vertex);
  const std::size_t count = rows.count;
  SetupWorldPositionForm(writable, count);
  if (kind.surface) {
    DrawSurface(vertex, rows, defaults);
    return;
  }

  if (kind.pie) vlt::render::PieSectors(vertex.GetPropertyReference("sectors"), pie_sectors);
  const Form* selected = vertex.GetPropertyPointer("is_selected");
  // Selection and glow change a chart's colours from frame to frame, labels
  // are binned with their points: such charts are drawn row by row.
  if (target == &curve_bin && !kind.tick && selected == nullptr &&
      glow.kind == vlt::render::GlowSource::Kind::kNone && label_forms.empty() &&
      DrawKeptCurve(vertex, rows, kind.curve, kind.points, smooth, defaults)) {
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const glm::vec3 point = rows.Position(i);
    glm::vec3 rgb = rows.Color(i);
    if (selected != nullptr && RowValue(*selected, i) == 1.0f) rgb += 1.0f;
    const glm::vec4 second = glow.At(i, 10.0f, defaults.color_2nd);
    const glm::uvec2 id = PickIdWords(getUuuidToRender(vertex, i));
    auto push = [&](const glm::vec3& position, const glm::vec3& color) {
      target->push({position, color, second, defaults.texture_coords, defaults.normal}, id, true);
    };

    // A smooth curve's end points go in twice (the first copy a hair
    // further out), so that its first and last segments have neighbours.
    const int copies = smooth && (i == 0 || i + 1 == count) ? 2 : 1;
    for (int c = copies - 1; c >= 0; --c) {
      const float scale = 1.0f + static_cast<float>(c) * 0.000001f;
      const glm::vec3 p = point * scale;
      if (kind.filled) {
        push(p, vlt::render::BaseRamp(p.y));
        push({p.x, floor, p.z}, vlt::render::BaseRamp(floor));
      } else if (kind.bars) {
        const glm::vec3 top = vlt::render::BarTopRamp(p.y);
        const glm::vec3 bottom = vlt::render::BaseRamp(kind.color_floor ? p.y : floor);
        push({p.x - bar_width, p.y, p.z}, top);
        push({p.x - bar_width, floor, p.z}, bottom);
        push({p.x + bar_width, p.y, p.z}, top);
        push({p.x - bar_width, floor, p.z}, bottom);
        push({p.x + bar_width, p.y, p.z}, top);
        push({p.x + bar_width, floor, p.z}, bottom);
      } else if (kind.dial) {
        BinDialRow(rows, p, id, second, defaults);
      } else if (kind.pie) {
        BinPieRow(p, id, defaults);
      } else if (kind.tick) {
        push(p, rgb);
        push({p.x - 0.2f, p.y, p.z}, rgb);
      } else {
        push(p, rgb);
      }
    }
    if (!target->empty())
      SetWorldPosition(writable, target, target->size() - 1, static_cast<int>(i));
    BinVertexLabels(rows, i, defaults);
  }

  // Curves, point sprites, areas and bars are drawn now; points and squares
  // wait in the shared bins for the panel's flush.
  ShaderProgram& poly = programs.at("poly");
  if (kind.curve || kind.points || kind.filled || kind.bars) {
    if (kind.curve && !curve_bin.empty()) {
      glUseProgram(smooth ? programs.at("curve").id : poly.id);
      drawAndUnbin(curve_bin, smooth ? GL_LINE_STRIP_ADJACENCY : GL_LINE_STRIP, false, GL_FILL);
      if (kind.points && !curve_bin.empty()) DrawCurvePoints(true);
    } else if (kind.points && !curve_bin.empty()) {
      DrawCurvePoints(false);
    } else if (kind.bars && !chart_bin.empty()) {
      glUseProgram(poly.id);
      drawAndUnbin(chart_bin, GL_TRIANGLES, false, GL_FILL);
    }
    if (kind.filled && !chart_bin.empty()) {
      glUseProgram(poly.id);
      drawAndUnbin(chart_bin, GL_TRIANGLE_STRIP, false, GL_FILL);
    }
    curve_bin.clear();
  } else if (kind.dial) {
    glUseProgram(poly.id);
    drawAndUnbin(chart_overlay_bin, GL_TRIANGLE_STRIP, true, GL_FILL);
    drawAndUnbin(chart_bin, GL_TRIANGLE_STRIP, true, GL_FILL);
  } else if (kind.pie && !chart_bin.empty()) {
    glUseProgram(programs.at("poly_flat").id);
    drawAndUnbin(chart_bin, GL_TRIANGLE_STRIP, true, GL_FILL);
    glUseProgram(poly.id);
    drawAndUnbin(chart_overlay_bin, GL_LINES, true, GL_FILL);
  }
  chart_bin.clear();
  chart_overlay_bin.clear();
}

void RendererOpenGL3::DrawCurvePoints(bool round, const KeptCurve* kept) {
  // The point settings are uniforms a replay would not set.
  UnrecordableDraw();
  ShaderProgram& poly = programs.at("poly");
  glUseProgram(poly.id);
  poly.set("in_rim", 1);
  poly.set("in_point_based", 1);
  poly.set("in_point_size", 2.0f);
  poly.set("in_round_point", round ? 1 : 0);
  poly.set("in_flat_point", round ? 0 : 1);
  poly.set("in_highlight", glm::vec4(1.0f, 1.0f, 1.0f, 0.2f));
  if (kept != nullptr) {
    DrawKept(poly, *kept, GL_POINTS);
  } else {
    drawAndUnbin(curve_bin, GL_POINTS, false, GL_FILL);
  }
  poly.set("in_highlight", glm::vec4(0.0f));
  poly.set("in_use_color_override", false);
  poly.set("in_flat_point", 0);
  poly.set("in_round_point", 0);
  poly.set("in_point_based", 0);
  poly.set("in_rim", 0);
  if (!round) poly.set("in_use_remap_texture", 0);
}

namespace {

// Charts of fewer rows are cheap to bin anew each frame; from this many on
// they are kept on the GPU.
constexpr std::size_t kKeptCurveRows = 4096;
// Frames a kept chart may go undrawn before its buffers are given back.
constexpr std::uint64_t kKeptCurveFrames = 120;
// Line charts of this many rows or more also keep a min/max pyramid of their
// rows, from which a frame draws blocks at most this many pixels wide.
constexpr std::size_t kPyramidRows = 16384;
constexpr float kPyramidBlockPixels = 0.5f;

// Four interleaved multiply-xor lanes over the bytes of the stored rows, then
// the rows past them (one value repeated): a change of any number changes it,
// at the speed of reading memory, and no row is stored for it.
std::uint64_t DigestValues(std::uint64_t seed, const Form::Fused<float>& values) {
  constexpr std::uint64_t kPrime = 0x100000001b3ull;
  std::uint64_t lanes[4] = {seed, seed ^ 0x9e3779b97f4a7c15ull, seed + 1, seed + 2};
  const std::size_t stored = values.stored();
  const std::size_t words = stored / 2;
  const auto* bytes = reinterpret_cast<const unsigned char*>(values.StoredData());
  std::size_t w = 0;
  for (; w + 4 <= words; w += 4) {
    for (int lane = 0; lane < 4; ++lane) {
      std::uint64_t word;
      std::memcpy(&word, bytes + (w + static_cast<std::size_t>(lane)) * 8, 8);
      lanes[lane] = (lanes[lane] ^ word) * kPrime;
    }
  }
  for (std::size_t i = w * 2; i < stored; ++i) {
    std::uint32_t word;
    std::memcpy(&word, bytes + i * 4, 4);
    lanes[0] = (lanes[0] ^ word) * kPrime;
  }
  if (const auto* maker = values.Maker()) lanes[3] = (lanes[3] ^ maker->Digest()) * kPrime;
  const float fill = values.Fill();
  std::uint32_t fill_word;
  std::memcpy(&fill_word, &fill, 4);
  lanes[1] = (lanes[1] ^ (values.size() - stored)) * kPrime;
  lanes[2] = (lanes[2] ^ fill_word) * kPrime;
  return ((lanes[0] * 31 + lanes[1]) * 31 + lanes[2]) * 31 + lanes[3] + values.size();
}

// A kept chart's world positions: its rows under the model matrix they were
// last drawn with, made as they are read, so that a chart of millions of rows
// does not hold them twice. The rows are read from the chart's own forms; a
// copy of the record stores its rows.
class MadeWorldRows final : public fused_detail::RowMaker {
 public:
  MadeWorldRows(std::array<std::shared_ptr<const Form>, 3> sources, const glm::mat4& axis,
                int component)
      : sources_(std::move(sources)), axis_(axis), component_(component) {}
  float Row(std::size_t i) const override {
    auto value = [i](const std::shared_ptr<const Form>& values) {
      return values ? vlt::render::RowValue(*values, i) : 0.0f;
    };
    // As the point was moved when it was drawn (VertexRows::Position).
    const glm::vec4 at =
        axis_ * glm::vec4(value(sources_[0]), value(sources_[1]), value(sources_[2]), 1.0f);
    return at[component_];
  }
  bool Shared() const override { return false; }
  std::uint64_t Digest() const override { return reinterpret_cast<std::uintptr_t>(this); }

 private:
  std::array<std::shared_ptr<const Form>, 3> sources_;
  glm::mat4 axis_;
  int component_;
};

// The holder of a form of the tree, found among its parent's children.
std::shared_ptr<const Form> Held(const Form* form) {
  if (form == nullptr) return nullptr;
  const std::shared_ptr<const Form> parent = form->parent.lock();
  if (!parent) return nullptr;
  for (const auto& child : parent->subforms.children) {
    if (child.get() == form) return child;
  }
  return nullptr;
}

// What a kept chart's buffers were made from: its positions, colours and ids.
std::uint64_t CurveDigest(const Form& vertex, const vlt::render::VertexRows& rows) {
  std::uint64_t digest = rows.count;
  for (const Form* axis : {rows.x, rows.y, rows.z, rows.r, rows.g, rows.b}) {
    digest = axis != nullptr ? DigestValues(digest, axis->value) : digest * 0x9e3779b97f4a7c15ull;
  }
  const std::size_t ids = vertex.uuid.size();
  return (digest ^ (ids == 0 ? 0 : vertex.uuid[0] ^ vertex.uuid[ids - 1])) * 31 + ids;
}

// The attribute locations of the "poly" and "curve" programs that a kept
// chart's vertices feed or leave to one value.
constexpr GLuint kColorAttribute = 2;
constexpr GLuint kColor2ndAttribute = 3;
constexpr GLuint kTextureCoordsAttribute = 4;
constexpr GLuint kNormalAttribute = 5;
constexpr GLuint kUuidAttribute = 6;
constexpr GLuint kKeptAxisAttribute = 7;
// A smooth curve's first copy of its ends is scaled by this much.
constexpr float kSmoothEndScale = 1.0f + 0.000001f;

// Whether `row(i)` has the bits of `value` for every i < count.
template <typename Row>
bool EveryRowIs(std::size_t count, float value, Row row) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < count; ++i) {
    if (std::bit_cast<std::uint32_t>(row(i)) != bits) return false;
  }
  return true;
}

// Sends a kept chart's rows to the GPU: the columns that differ from row to
// row, one after another, and the ids unless they follow one draw of the id
// engine; the programs make the rest (in_kept) into the same vertices that
// binning the rows would give.
void UploadKeptRows(RendererOpenGL3::KeptCurve& kept, const Form& vertex,
                    const vlt::render::VertexRows& rows, bool smooth,
                    const RendererOpenGL3::Defaults& defaults) {
  const std::size_t count = rows.count;
  RendererOpenGL3::KeptRows layout;
  layout.vertices = smooth ? count + 2 : count;
  layout.color_2nd = defaults.color_2nd;
  layout.texture_coords = defaults.texture_coords;
  layout.normal = defaults.normal;
  auto axis_row = [&rows](int axis) {
    return [&rows, axis](std::size_t i) { return rows.Position(i)[axis]; };
  };
  for (int axis = 0; axis < 3; ++axis) {
    layout.constant[axis] = rows.Position(0)[axis];
    layout.streamed[axis] = !EveryRowIs(count, layout.constant[axis], axis_row(axis));
  }
  // Points spread evenly along x, as a chart of only its y values has them.
  const float step = rows.Position(1).x;
  bool steps = layout.streamed[0] && step != 0.0f;
  for (std::size_t i = 0; steps && i < count; ++i) {
    steps = std::bit_cast<std::uint32_t>(rows.Position(i).x) ==
            std::bit_cast<std::uint32_t>(static_cast<float>(i) * step);
  }
  if (steps) {
    layout.streamed[0] = false;
    layout.constant[0] = 0.0f;
    layout.x_step = step;
  }
  layout.color = rows.Color(0);
  layout.color_streamed = false;
  for (std::size_t i = 0; i < count && !layout.color_streamed; ++i) {
    const glm::vec3 rgb = rows.Color(i);
    for (int c = 0; c < 3; ++c) {
      if (std::bit_cast<std::uint32_t>(rgb[c]) != std::bit_cast<std::uint32_t>(layout.color[c]))
        layout.color_streamed = true;
    }
  }
  // Ids made by the programs only where they are the rows' own.
  if (const auto draw = vertex.uuid.FollowedDraw();
      draw && vertex.uuid.size() >= count &&
      vlt::render::RowId(vertex, count - 1) ==
          Form::Fused<unsigned long long>::FollowingId(*draw, count - 1)) {
    layout.made_ids = true;
    layout.id_draw = vlt::render::PickIdWords(*draw);
  }

  // Vertex v shows row v, or v - 1 on a smooth curve (its ends twice).
  auto row_of = [&](std::size_t v) {
    if (!smooth) return v;
    return v == 0 ? 0 : std::min(v - 1, count - 1);
  };
  std::size_t columns = 0;
  for (bool streamed : layout.streamed) columns += streamed ? 1 : 0;
  if (layout.color_streamed) columns += 3;
  std::vector<float> streams;
  streams.reserve(columns * layout.vertices);
  std::size_t offsets[4] = {0, 0, 0, 0};
  for (int axis = 0; axis < 3; ++axis) {
    if (!layout.streamed[axis]) continue;
    offsets[axis] = streams.size() * sizeof(float);
    for (std::size_t v = 0; v < layout.vertices; ++v)
      streams.push_back(rows.Position(row_of(v))[axis]);
  }
  if (layout.color_streamed) {
    offsets[3] = streams.size() * sizeof(float);
    for (std::size_t v = 0; v < layout.vertices; ++v) {
      const glm::vec3 rgb = rows.Color(row_of(v));
      streams.insert(streams.end(), {rgb.r, rgb.g, rgb.b});
    }
  }
  RendererOpenGL3::GpuBuffers& buffers = kept.buffers;
  vlt::render::FillBuffer(buffers.vertex_buffer, "Veltra VBO", streams.data(),
                          streams.size() * sizeof(float));

  // A line whose x grows with its rows and that keeps one depth and one
  // colour is the same picture as its rows' least and greatest heights in
  // each strip of the screen narrower than a pixel.
  kept.pyramid = {};
  const bool pyramid = !smooth && count >= kPyramidRows && layout.x_step != 0.0f &&
                       !layout.streamed[2] && !layout.color_streamed;
  if (pyramid) {
    std::vector<float> constant_y;
    std::span<const float> y;
    if (layout.streamed[1]) {
      y = {streams.data() + offsets[1] / sizeof(float), count};
    } else {
      constant_y.assign(count, layout.constant[1]);
      y = constant_y;
    }
    kept.pyramid = vlt::render::BuildRowPyramid(y);
    vlt::render::FillBuffer(kept.pyramid_buffer, "Veltra pyramid", kept.pyramid.rows.data(),
                            kept.pyramid.Bytes());
    // Its entries are only read by the GL from now on.
    std::vector<std::uint32_t>().swap(kept.pyramid.rows);
  } else if (kept.pyramid_buffer.isInitialized()) {
    kept.pyramid_buffer.destroy();
  }
  std::vector<float>().swap(streams);
  std::vector<glm::uvec2> ids;
  if (!layout.made_ids) {
    ids.reserve(layout.vertices);
    for (std::size_t v = 0; v < layout.vertices; ++v)
      ids.push_back(vlt::render::PickIdWords(vlt::render::RowId(vertex, row_of(v))));
  }
  vlt::render::FillBuffer(buffers.id_buffer, "Veltra VBO", ids.data(),
                          ids.size() * sizeof(glm::uvec2));

  buffers.vertex_array.initialize("Veltra VAO");
  glBindVertexArray(buffers.vertex_array.id);
  glBindBuffer(GL_ARRAY_BUFFER, buffers.vertex_buffer.id);
  for (const GLuint location : {1u, kColorAttribute, kColor2ndAttribute, kTextureCoordsAttribute,
                                kNormalAttribute, kUuidAttribute})
    glDisableVertexAttribArray(location);
  for (int axis = 0; axis < 3; ++axis) {
    const GLuint location = kKeptAxisAttribute + static_cast<GLuint>(axis);
    if (!layout.streamed[axis]) {
      glDisableVertexAttribArray(location);
      continue;
    }
    glVertexAttribPointer(location, 1, GL_FLOAT, GL_FALSE, sizeof(float),
                          reinterpret_cast<void*>(offsets[axis]));
    glEnableVertexAttribArray(location);
  }
  if (layout.color_streamed) {
    glVertexAttribPointer(kColorAttribute, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float),
                          reinterpret_cast<void*>(offsets[3]));
    glEnableVertexAttribArray(kColorAttribute);
  }
  if (!layout.made_ids) {
    glBindBuffer(GL_ARRAY_BUFFER, buffers.id_buffer.id);
    glVertexAttribIPointer(kUuidAttribute, 2, GL_UNSIGNED_INT, sizeof(glm::uvec2), nullptr);
    glEnableVertexAttribArray(kUuidAttribute);
  }
  // The pyramid's entries are rows, so as elements they are the vertices' own
  // ids in the programs (gl_VertexID), which make x and the pick ids from them.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, pyramid ? kept.pyramid_buffer.id : 0);
  buffers.uploaded_count = layout.vertices;
  kept.layout = layout;
}

}  // namespace

bool RendererOpenGL3::DrawKeptCurve(const Form& vertex, const vlt::render::VertexRows& rows,
                                    bool curve, bool points, bool smooth,
                                    const Defaults& defaults) {
  const std::size_t count = rows.count;
  if (count < kKeptCurveRows || vertex.HasProperty("dynamic") ||
      vertex.HasProperty("uuid_to_render")) {
    return false;
  }
  // Drawn from buffers of its own, under the model matrix as a uniform.
  UnrecordableDraw();
  KeptCurve& kept = kept_curves[vlt::FirstUuid(vertex)];
  const std::uint64_t digest = CurveDigest(vertex, rows);
  if (kept.source != &vertex || kept.rows != count || kept.smooth != smooth ||
      kept.digest != digest) {
    // Built in the form's own coordinates: the model matrix is applied by
    // the program, so that moving the chart uploads nothing.
    UploadKeptRows(kept, vertex, rows, smooth, defaults);
    // The lists its buffers were filled from are free in the heap now, as the
    // driver's working memory of a draw of every row would be.
    frameKeptVertices += kept.layout.vertices;
    kept.source = &vertex;
    kept.rows = count;
    kept.smooth = smooth;
    kept.digest = digest;
    kept.world_axis = glm::mat4(0.0f);

    // Charts no longer drawn give their buffers back.
    for (auto entry = kept_curves.begin(); entry != kept_curves.end();) {
      KeptCurve& other = entry->second;
      if (&other == &kept || other.drawn_frame + kKeptCurveFrames >= frameCount) {
        ++entry;
        continue;
      }
      other.release();
      entry = kept_curves.erase(entry);
    }
  }
  kept.drawn_frame = frameCount;

  // Where each point lands in the world, for the tree's readers; written
  // again only when the chart has moved.
  Form* world = const_cast<Form&>(vertex).GetPropertyPointerMUTABLE("world_position");
  if (world != nullptr && (kept.world != world || kept.world_axis != Bin::current_axis)) {
    Form* axes[3] = {world->GetPropertyPointerMUTABLE("x"), world->GetPropertyPointerMUTABLE("y"),
                     world->GetPropertyPointerMUTABLE("z")};
    const std::array<std::shared_ptr<const Form>, 3> sources = {Held(rows.x), Held(rows.y),
                                                                Held(rows.z)};
    const bool held = (rows.x == nullptr || sources[0]) && (rows.y == nullptr || sources[1]) &&
                      (rows.z == nullptr || sources[2]);
    for (int a = 0; held && a < 3; ++a) {
      if (axes[a] == nullptr) continue;
      axes[a]->value.AssignMade(axes[a]->value.size(),
                                std::make_shared<MadeWorldRows>(sources, Bin::current_axis, a));
    }
    for (std::size_t i = 0; !held && i < count; ++i) {
      const glm::vec4 at = Bin::current_axis * glm::vec4(rows.Position(i), 1.0f);
      for (int a = 0; a < 3; ++a) {
        // A row that holds its place already is left as it is, unstored when it was.
        if (axes[a] != nullptr && i < axes[a]->value.size() &&
            std::bit_cast<std::uint32_t>(std::as_const(axes[a]->value)[i]) !=
                std::bit_cast<std::uint32_t>(at[a])) {
          axes[a]->value[i] = at[a];
        }
      }
    }
    kept.world = world;
    kept.world_axis = Bin::current_axis;
  }

  if (curve) {
    ShaderProgram& program = programs.at(smooth ? "curve" : "poly");
    const unsigned mode = smooth ? GL_LINE_STRIP_ADJACENCY : GL_LINE_STRIP;
    glUseProgram(program.id);
    DrawKept(program, kept, mode);
    if (points) DrawCurvePoints(true, &kept);
  } else if (points) {
    DrawCurvePoints(false, &kept);
  }
  return true;
}

void RendererOpenGL3::DrawKept(ShaderProgram& program, const KeptCurve& kept, unsigned mode) {
  const KeptRows& layout = kept.layout;
  // A line with a pyramid draws the rows in view, from the pyramid when its
  // blocks are narrower than a pixel there.
  vlt::render::PyramidDraw part;
  part.count = kept.buffers.uploaded_count;
  const bool pyramid = mode == GL_LINE_STRIP && draw_row_pyramids && !kept.pyramid.levels.empty();
  if (pyramid) {
    part = vlt::render::ChoosePyramidDraw(
        kept.pyramid, kept.rows, layout.x_step, layout.constant[2],
        currentCamera.projection * currentCamera.view * Bin::current_axis,
        glm::vec2(currentCamera.viewportWidth, currentCamera.viewportHeight), kPyramidBlockPixels);
  }
  const int drawn = static_cast<int>(std::min<std::size_t>(part.count, INT_MAX));
  if (census) census_draws.push_back({&curve_bin, mode, part.count});
  program.set("in_axis", Bin::current_axis);
  program.set("in_kept", true);
  program.set("in_kept_rows", static_cast<int>(std::min<std::size_t>(kept.rows, INT_MAX)));
  program.set("in_kept_smooth", kept.smooth);
  program.set("in_kept_end_scale", kSmoothEndScale);
  program.set("in_kept_x_step", layout.x_step);
  program.set("in_kept_made_ids", layout.made_ids);
  program.set("in_kept_id_draw", layout.id_draw);
  // What the vertices have alike comes from the attributes' current values,
  // which every other draw finds as the GL's defaults again afterwards.
  if (!layout.color_streamed) glVertexAttrib3fv(kColorAttribute, &layout.color[0]);
  glVertexAttrib4fv(kColor2ndAttribute, &layout.color_2nd[0]);
  glVertexAttrib2fv(kTextureCoordsAttribute, &layout.texture_coords[0]);
  glVertexAttrib3fv(kNormalAttribute, &layout.normal[0]);
  for (int axis = 0; axis < 3; ++axis) {
    if (!layout.streamed[axis]) glVertexAttrib1f(kKeptAxisAttribute + axis, layout.constant[axis]);
  }
  // A software driver keeps the working memory of a frame's primitives until
  // it reuses their batch: a great many of them are drawn in a batch of their
  // own, finished at once, so that the next draw of the frame takes that batch
  // again and the memory is free (and given back) when the frame ends.
  const bool alone = part.count >= kTrimAfterKeptVertices;
  if (alone) glFinish();
  if (!pyramid) {
    kept.buffers.draw(mode, GL_FILL);
  } else if (part.level >= 0) {
    kept.buffers.vertex_array.drawElements(part.first, drawn, mode, GL_FILL);
  } else {
    const int first = static_cast<int>(part.first);
    kept.buffers.vertex_array.drawRuns(&first, &drawn, 1, mode, GL_FILL);
  }
  if (alone) glFinish();
  frameKeptVertices += part.count;
  for (const GLuint location :
       {kColorAttribute, kColor2ndAttribute, kTextureCoordsAttribute, kNormalAttribute,
        kKeptAxisAttribute, kKeptAxisAttribute + 1, kKeptAxisAttribute + 2}) {
    glVertexAttrib4f(location, 0.0f, 0.0f, 0.0f, 1.0f);
  }
  program.set("in_kept", false);
  program.set("in_axis", glm::mat4(1.0f));
}

void RendererOpenGL3::BinVertexLabels(const vlt::render::VertexRows& rows, std::size_t row,
                                      const Defaults& defaults) {
  if (rows.labels == nullptr || rows.labels->empty()) return;
  const glm::vec3 point = rows.Position(row);
  float step = 0.0f;
  for (const Form* label : *rows.labels) {
    const glm::vec3 position =
        point + glm::vec3(defaults.label_offset.x, 0.025f - step, defaults.label_offset.z);
    step += defaults.label_offset.y;
    const glm::vec4 highlight =
        vlt::render::ChildRGBA(*label, "highlight", defaults.color_2nd, row);
    static const std::string kNoWord;
    const std::string& word = row < label->word.size() ? label->word[row] : kNoWord;

    // Words of text and vertex forms; numbers of the others, with their word
    // when the form is bound to a model's input or output.
    std::string& text = segment_buffer;
    text.clear();
    unsigned chars_per_line = 20;
    if (label->type == "text" || label->type == "vertex") {
      text = word;
    } else {
      vlt::render::AppendNumber(text, RowValue(*label, row), 6, true);
      if (rows.binding_suffix) {
        text += " | ";
        text += word;
        chars_per_line = static_cast<unsigned>(text.size());
      }
    }
    if (const Form* cursor = label->GetPropertyPointer("cursor")) {
      const Form* positions = cursor->GetPropertyPointer("cursor_position");
      if (positions == nullptr) positions = label->GetPropertyPointer("cursor_position");
      const float at = positions != nullptr ? RowValue(*positions, row) : 0.0f;
      if (at != 0.0f) cursorPosition(text, vlt::render::WholeInt(at));
    }
    BinValueLabel(text, position, PickIdWords(vlt::render::RowId(*label, row)), chars_per_line,
                  highlight);
  }
}

void RendererOpenGL3::vertexExtraction(const Form& vertex, const Defaults& defaults, Bin& bin) {
  if (vertex.IsNil()) return;
  const vlt::render::VertexRows rows(vertex);
  static constexpr PropertyNames<3> kNames{{"output", "renderable", "uuid_to_render"}};
  static_assert(kNames.Sorted());
  const Properties<3> found(vertex, kNames);
  const Form* renderable = found[kNames("renderable")];
  const bool smooth = renderable != nullptr &&
                      vlt::FirstWord(renderable->GetPropertyReference("as_curve")) == "smooth" &&
                      !isSoftware;
  const std::size_t count = rows.x != nullptr ? rows.x->value.size() : 1;
  const std::size_t last_id = vertex.uuid.empty() ? 0 : vertex.uuid.size() - 1;

  const Form* output = found[kNames("output")];
  const Form* redirect = found[kNames("uuid_to_render")];
  // Value labels go to the renderer's own font bins, which a worker gathering
  // part of a graph may not touch.
  GraphWorker* worker = graph_worker;
  if (worker != nullptr && output != nullptr) {
    worker->needs_main_thread = true;
    return;
  }
  // Where the points went, as the model matrix moved them, goes into the
  // form's world position; a worker leaves the writes to the main thread.
  std::array<Form*, 3> world{}, held{};
  bool writes_here = true;
  if (worker == nullptr) {
    world = WorldRows(vertex, count);
  } else if (!vertex.HasProperty("world_position")) {
    // The first draw of a form: its record is made apart and filled here.
    Form& record = worker->new_world_records.emplace_back(&vertex, NewWorldPosition(count)).second;
    const char* const axes[3] = {"x", "y", "z"};
    for (int k = 0; k < 3; ++k) world[k] = record.GetPropertyPointerMUTABLE(axes[k]);
  } else {
    // Only the rows' forms are looked up here: the main thread writes them.
    writes_here = false;
    held = HeldWorldRows(vertex, count);
  }

  for (std::size_t i = 0; i < count; ++i) {
    const glm::vec3 point = rows.Position(i);
    const glm::vec3 rgb = rows.HasAllChannels() ? rows.Color(i) : glm::vec3(0.0f);
    const glm::uvec2 id =
        PickIdWords(vlt::render::IdToRender(vertex, redirect, std::min(i, last_id)));
    const int copies = smooth && (i == 0 || i + 1 == count) ? 2 : 1;
    for (int c = copies - 1; c >= 0; --c) {
      const float scale = 1.0f + static_cast<float>(c) * 0.000001f;
      bin.push({point * scale, rgb, defaults.color_2nd, defaults.texture_coords, defaults.normal},
               id, true);
    }
    const glm::vec3& moved = bin.vertices.back().position;
    if (!writes_here) {
      worker->world_points.push_back(moved);
    } else if (world[0] != nullptr && i < world[0]->value.size()) {
      for (int k = 0; k < 3; ++k) {
        if (world[k] != nullptr && i < world[k]->value.size()) world[k]->value[i] = moved[k];
      }
    }

    if (output != nullptr && i < output->value.size()) {
      segment_buffer.clear();
      vlt::render::AppendNumber(segment_buffer, output->value[i], 6, true);
      const glm::vec3 position =
          point + glm::vec3(defaults.label_offset.x, 0.0f, defaults.label_offset.z);
      BinValueLabel(segment_buffer, position,
                    PickIdWords(vlt::render::RowId(*output, std::min(i, last_id))), 20,
                    defaults.color_2nd);
    }
  }
  if (!writes_here) worker->world_forms.push_back({&vertex, held, count});
}

namespace {

// The "x", "y", "z" of a world-position record (null for those missing).
std::array<Form*, 3> RecordRows(const Form* record) {
  std::array<Form*, 3> world{};
  if (record == nullptr) return world;
  static constexpr PropertyNames<3> kAxes{{"x", "y", "z"}};
  const Properties<3> axes(*record, kAxes);
  for (int k = 0; k < 3; ++k) world[k] = const_cast<Form*>(axes[static_cast<std::size_t>(k)]);
  return world;
}

}  // namespace

std::array<Form*, 3> RendererOpenGL3::HeldWorldRows(const Form& vertex, std::size_t count) {
  const Form* record = vertex.GetPropertyPointer("world_position");
  const std::array<Form*, 3> world = RecordRows(record);
  if (record == nullptr || record->value.size() != count || world[0] == nullptr ||
      world[1] == nullptr || world[2] == nullptr) {
    return {};
  }
  return world;
}

std::array<Form*, 3> RendererOpenGL3::WorldRows(const Form& vertex, std::size_t count) const {
  // The rows of the form's own world position, found once for all its rows;
  // the record is made or resized only when it does not hold them yet.
  const std::array<Form*, 3> held = HeldWorldRows(vertex, count);
  if (held[0] != nullptr) return held;
  SetupWorldPositionForm(const_cast<Form*>(&vertex), count);
  return RecordRows(vertex.GetPropertyPointer("world_position"));
}

void RendererOpenGL3::WriteWorldPositions(const std::array<Form*, 3>& world, std::size_t count,
                                          const glm::vec3* points) {
  if (world[0] == nullptr) return;
  for (std::size_t i = 0; i < count && i < world[0]->value.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      if (world[k] != nullptr && i < world[k]->value.size()) world[k]->value[i] = points[i][k];
    }
  }
}
