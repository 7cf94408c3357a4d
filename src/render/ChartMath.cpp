#include "render/ChartMath.h"

#include <cmath>

#include "form/Form.h"
#include "form/FormFields.h"
#include "render/FormRows.h"
#include "render/TextLayout.h"
#include "tensor/ColorMap.h"

namespace vlt::render {
namespace {

constexpr double kPi = 3.1415926536;

// Children of "sectors" that are settings of the pie, not sectors.
bool IsSector(const Form& child) {
  const std::string& type = child.type;
  return !type.empty() && type != "cursor_position" && type != "_expand_text" &&
         type != "highlight" && type != "is_selected";
}

}  // namespace

glm::vec3 BaseRamp(float t) {
  return {0.31f * (1.0f - t) + 0.85f * t, 0.42f, 1.0f};
}

glm::vec3 BarTopRamp(float t) {
  return {0.25f * (1.0f - t) + 0.95f * t, 0.42f, 1.0f};
}

int DialLitCount(float value, float max) {
  const double lit = static_cast<double>(value) / static_cast<double>(max) * kDialLastStep;
  if (max == 0.0f || !std::isfinite(lit)) return -1;
  return static_cast<int>(std::clamp(lit, -1.0, static_cast<double>(kDialLastStep)));
}

float DialNeedleAngle(float value, float max) {
  if (max == 0.0f || std::isnan(value) || std::isnan(max)) return 0.0f;
  if (value >= max) return static_cast<float>(-kPi);
  if (value < 0.0f) return 0.0f;
  const double angle = -kPi / static_cast<double>(max) * static_cast<double>(value);
  return std::isfinite(angle) ? static_cast<float>(angle) : 0.0f;
}

void PieSectors(const Form& sectors, std::vector<PieSector>& out) {
  double sum = 0.0;
  std::size_t count = 0;
  for (const auto& child : sectors.subforms.children) {
    if (!child || !IsSector(*child)) continue;
    sum += RowValue(*child, 0);
    ++count;
  }
  if (sum == 0.0 || !std::isfinite(sum)) count = 0;
  // The entries, and their labels' storage, are reused from frame to frame.
  out.resize(count);
  if (count == 0) return;

  std::size_t s = 0;
  for (const auto& child : sectors.subforms.children) {
    if (!child || !IsSector(*child)) continue;
    const float fraction = static_cast<float>(RowValue(*child, 0) / sum);
    PieSector& sector = out[s];
    sector.steps = static_cast<int>(WholeValue(fraction * static_cast<float>(kPieRingSteps)));
    // "cats  25.00%": the word, two blanks, five characters of the percentage
    // (four below 10) and "%".
    std::string& label = sector.label;
    label = FirstWord(*child);
    label += "  ";
    const std::size_t start = label.size();
    const float percent = 100.0f * fraction;
    AppendNumber(label, percent, 6, true);
    label.resize(std::min(label.size(), start + (percent >= 10.0f ? 5 : 4)));
    label += '%';
    // The first sector is green, the last (of two or more) the table's last
    // entry, the others the table's first five in turn.
    if (s == 0) {
      sector.color = {0.1f, 0.78f, 0.3f};
    } else if (s + 1 == count) {
      sector.color = pie_colors[5];
    } else {
      sector.color = pie_colors[s % 5];
    }
    ++s;
  }
}

SurfaceGrid SurfaceGridOf(const Form& as_surface, std::size_t samples) {
  SurfaceGrid grid;
  const float cell = RowValue(as_surface, 0);
  grid.cell = cell > 0.0f ? cell : 1.0f;  // NaN fails the test too
  const Form* width = as_surface.GetPropertyPointer("width");
  const Form* depth = as_surface.GetPropertyPointer("depth");
  if (width != nullptr && depth != nullptr) {
    const long long w = WholeValue(RowValue(*width, 0));
    const long long d = WholeValue(RowValue(*depth, 0));
    // Both at most the sample count (beyond it, or negative, the product
    // cannot be a grid of these samples).
    const long long n = static_cast<long long>(samples);
    if (w >= 0 && d >= 0 && w <= n && d <= n && w * d <= n) {
      grid.width = static_cast<int>(w);
      grid.depth = static_cast<int>(d);
      return grid;
    }
  }
  grid.width = grid.depth = static_cast<int>(std::sqrt(static_cast<double>(samples)));
  return grid;
}

glm::vec3 ConnectionColor(std::string_view mode, float weight, float activation) {
  float v = 0.0f;
  if (mode == "weight") {
    v = weight;
  } else if (mode == "weight & input") {
    v = weight * activation;
  } else if (mode == "input") {
    v = activation;
  } else {
    const float u = 10.0f * weight * activation;
    return {u + 0.3f, u + 0.3f, 0.3f - u};
  }
  return v >= 0.0f ? glm::vec3(0.3f, 3.0f * v + 0.3f, 0.3f)
                   : glm::vec3(3.0f * -v + 0.3f, 0.3f, 0.3f);
}

}  // namespace vlt::render
