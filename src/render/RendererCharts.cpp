// The charts a vertex form draws around its rows: heightmap surfaces, dials
// (a half ring lit up to the value, with a needle) and pie charts (a ring of
// coloured sectors with leader lines and labels).
#include <cmath>
#include <glm/gtc/quaternion.hpp>

#include "render/ChartMath.h"
#include "render/FormRows.h"
#include "render/RendererOpenGL3.h"
#include "render/VertexRows.h"

using vlt::render::PickIdWords;
using vlt::render::RowValue;

namespace {

const glm::vec4 kNoHighlight(0.0f);
const glm::vec3 kDialUnlit(0.35f);
const glm::vec3 kNeedleColor(0.85f, 0.42f, 1.0f);
const glm::vec3 kLeaderColor(0.5f);

}  // namespace

void RendererOpenGL3::DrawSurface(const Form& vertex, const vlt::render::VertexRows& rows,
                                  const Defaults& defaults) {
  // Lit with uniforms of its own.
  UnrecordableDraw();
  const Form& settings =
      vertex.GetPropertyReference("renderable").GetPropertyReference("as_surface");
  const vlt::render::SurfaceGrid grid = vlt::render::SurfaceGridOf(settings, rows.count);
  // Fewer than two rows or columns make no cell: nothing to draw.
  if (grid.width < 2 || grid.depth < 2) return;
  const bool chart_1d = settings.HasProperty("chart1D");
  const float multiplier = vlt::render::ChildValue(settings, "heightmap_color_multiplier", 1.0f);
  const glm::vec4 glow = vlt::render::GlowSource(vertex).At(0, 5.0f, defaults.color_2nd);
  const glm::uvec2 id = PickIdWords(getUuuidToRender(vertex, 0));

  const auto W = static_cast<std::size_t>(grid.width);
  const auto D = static_cast<std::size_t>(grid.depth);
  auto sample = [&](std::size_t k) {
    if (!chart_1d) return rows.Position(k);
    const float height = rows.y != nullptr ? RowValue(*rows.y, k) : 0.0f;
    return glm::vec3(static_cast<float>(k % W) * grid.cell, height,
                     static_cast<float>(D - 1 - k / W) * grid.cell);
  };
  auto push = [&](const glm::vec3& p, const glm::vec3& normal) {
    chart_bin.push(
        {p, vlt::render::BaseRamp(p.y * multiplier), glow, defaults.texture_coords, normal}, id,
        true);
  };
  chart_bin.reserveAdditional(6 * (W - 1) * (D - 1));
  for (std::size_t row = 0; row + 1 < D; ++row) {
    for (std::size_t column = 0; column + 1 < W; ++column) {
      const std::size_t k = row * W + column;
      const glm::vec3 p00 = sample(k), p01 = sample(k + 1), p10 = sample(k + W),
                      p11 = sample(k + W + 1);
      const glm::vec3 first = vlt::render::FaceNormal(p00, p01, p10);
      push(p00, first);
      push(p01, first);
      push(p10, first);
      const glm::vec3 second = vlt::render::FaceNormal(p10, p01, p11);
      push(p10, second);
      push(p01, second);
      push(p11, second);
    }
  }
  SetWorldPosition(const_cast<Form*>(&vertex), &chart_bin, chart_bin.size() - 1, 0);
  BinVertexLabels(rows, 0, defaults);

  if (Global::Renderer::metal_shader) {
    glUseProgram(UseImageBasedLighting().id);
  } else {
    glUseProgram(programs.at("poly").id);
  }
  drawAndUnbin(chart_bin, GL_TRIANGLES, true,
               settings.HasProperty("wireframe") ? GL_LINE : GL_FILL);
}

void RendererOpenGL3::BinDialRow(const vlt::render::VertexRows& rows, const glm::vec3& p,
                                 const glm::uvec2& id, const glm::vec4& glow,
                                 const Defaults& defaults) {
  const float value = RowValue(rows.form, 0);
  const float max = vlt::render::ChildValue(rows.form, "max");
  const int lit = vlt::render::DialLitCount(value, max);
  auto push = [&](Bin& bin, const glm::vec3& position, const glm::vec3& color,
                  const glm::vec4& second) {
    bin.push({position, color, second, defaults.texture_coords, defaults.normal}, id, true);
  };

  // The arc, from the left of the point over the top to its right, lit from
  // the left up to the value.
  float a = -1.5707964f;
  for (int step = 0; static_cast<double>(a) <= 1.5707963268; ++step) {
    const double angle = a;
    const glm::vec3 color =
        step > lit
            ? kDialUnlit
            : vlt::render::BaseRamp(static_cast<float>((angle + 1.5707963268) / 3.1415926536));
    const auto s = static_cast<float>(std::sin(angle));
    const auto c = static_cast<float>(std::cos(angle));
    push(chart_bin, {p.x + s, p.y + c, p.z}, color, kNoHighlight);
    push(chart_bin, {p.x + 1.2f * s, p.y + 1.2f * c, p.z}, color, kNoHighlight);
    a += 0.02f;
  }

  // The needle, a thin kite pointing to -x, turned with the value about the
  // origin of the form's frame. Its matrix is taken off again at once, so
  // that the arcs of later rows stay where they are.
  const double half = vlt::render::DialNeedleAngle(value, max) / 2.0;
  const glm::quat turn(static_cast<float>(std::cos(half)), 0.0f, 0.0f,
                       static_cast<float>(std::sin(half)));
  pushAxis(makeAxis(glm::vec3(0.0f), turn, glm::vec3(1.0f)));
  for (const glm::vec3& corner :
       {glm::vec3(p.x - 0.175f, p.y + 0.14f, p.z), glm::vec3(p.x, p.y + 0.04f, p.z),
        glm::vec3(p.x - 0.75f, p.y + 0.04f, p.z), glm::vec3(p.x - 0.175f, p.y - 0.06f, p.z)}) {
    push(chart_overlay_bin, corner, kNeedleColor, glow);
  }
  popAxis();
}

void RendererOpenGL3::BinPieRow(const glm::vec3& p, const glm::uvec2& id,
                                const Defaults& defaults) {
  // A pie with nothing to share out draws nothing.
  if (pie_sectors.empty()) return;
  auto push = [&](Bin& bin, const glm::vec3& position, const glm::vec3& color) {
    bin.push({position, color, kNoHighlight, defaults.texture_coords, defaults.normal}, id, true);
  };
  static const std::string kLabelFont = "roboto-mono";
  static const std::vector<int> kNoSelection;
  static const std::vector<glm::vec3> kNoGradient;

  // The ring runs clockwise from the top; each sector's label hangs on a
  // leader from the middle of its arc, to the right on the right half and
  // to the left on the left half.
  const std::size_t last = pie_sectors.size() - 1;
  double theta = 0.0;
  std::size_t s = 0;
  int k = 0;
  for (int n = 0; n <= vlt::render::kPieRingSteps; ++n) {
    if (k == pie_sectors[s].steps) {
      k = 0;
      ++s;
    } else {
      ++k;
    }
    s = std::min(s, last);
    const vlt::render::PieSector& sector = pie_sectors[s];
    push(chart_bin, {p.x + std::sin(theta), p.y + std::cos(theta), p.z}, sector.color);
    push(chart_bin, {p.x + 1.2 * std::sin(theta), p.y + 1.2 * std::cos(theta), p.z}, sector.color);
    theta += 0.00613592;
    if (k != sector.steps / 2) continue;

    const glm::vec3 elbow(p.x + 2.5 * std::sin(theta), p.y + 2.5 * std::cos(theta), p.z);
    const bool right = n <= vlt::render::kPieRingSteps / 2;
    push(chart_overlay_bin, {p.x + 1.2 * std::sin(theta), p.y + 1.2 * std::cos(theta), p.z},
         kLeaderColor);
    push(chart_overlay_bin, elbow, kLeaderColor);
    push(chart_overlay_bin, elbow, kLeaderColor);
    push(chart_overlay_bin, {elbow.x + (right ? 2.0f : -2.0f), elbow.y, p.z}, kLeaderColor);
    const glm::vec3 anchor(elbow.x + (right ? 0.2f : -2.0f), elbow.y + 0.175f, p.z);
    binText(sector.label, anchor, glm::uvec2(0u), 300, true, sector.color, kNoHighlight,
            kNoSelection, 0.125f, kNoGradient, kLabelFont, false, false, glm::vec3(0.15f), "", "",
            nullptr, nullptr, std::nullopt);
  }
}
