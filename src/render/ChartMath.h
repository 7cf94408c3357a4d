// The arithmetic of charts, without any GL: the colour ramps of bars, areas,
// surfaces and dials, the steps of dials and pies, the grid of surfaces and
// the colour of a connection between two neurons.
#pragma once

#include <cstddef>
#include <glm/vec3.hpp>
#include <string>
#include <string_view>
#include <vector>

class Form;

namespace vlt::render {

// Both ramps keep green 0.42 and blue 1.0; red runs 0.31 -> 0.85 on the base
// ramp and 0.25 -> 0.95 on the ramp of bar tops.
glm::vec3 BaseRamp(float t);
glm::vec3 BarTopRamp(float t);

// A dial is a half ring of 158 steps, the last lit one being DialLitCount:
// value / max x 157 truncated, within [-1, 157]; -1 (none lit) when the
// ratio is not a number.
inline constexpr int kDialLastStep = 157;
int DialLitCount(float value, float max);
// The needle's turn in radians: 0 at value 0 (and for a max of 0 or a value
// that is not a number), -pi at max and beyond.
float DialNeedleAngle(float value, float max);

// One sector of a pie: its share of the ring's 1,024 steps, its colour and
// its label ("cats  25.00%").
struct PieSector {
  int steps = 0;
  glm::vec3 color{0.0f};
  std::string label;
};
inline constexpr int kPieRingSteps = 1024;
// The sectors of a pie's "sectors" form, in child order, reusing `out`.
// Empty when no child counts or when their values do not add up to a
// finite, non-zero sum: such a pie has nothing to draw.
void PieSectors(const Form& sectors, std::vector<PieSector>& out);

// The sample grid of a surface: `width` samples per row, `depth` rows, cells
// `cell` apart (for "chart1D"). Fewer than two rows or columns make no cell.
struct SurfaceGrid {
  int width = 0;
  int depth = 0;
  float cell = 1.0f;
};
SurfaceGrid SurfaceGridOf(const Form& as_surface, std::size_t samples);

// The colour of a connection of weight `weight` into a neuron of activation
// `activation` under an edge's colour mode: green for positive values, red
// for negative ones, from a floor of 0.3.
glm::vec3 ConnectionColor(std::string_view mode, float weight, float activation);

}  // namespace vlt::render
