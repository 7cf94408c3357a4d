#include "render/RowPyramid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vlt::render {

namespace {

// Whether `a` is a lower (higher) height than `b`: a number is both against a
// NaN, so that a block takes a NaN only when it holds nothing else.
bool Lower(float a, float b) {
  return a < b || (std::isnan(b) && !std::isnan(a));
}
bool Higher(float a, float b) {
  return a > b || (std::isnan(b) && !std::isnan(a));
}

constexpr std::size_t kFanOut = 4;

// Appends the two entries of one block, given its least and greatest row.
void PushBlock(std::vector<std::uint32_t>& rows, std::uint32_t low, std::uint32_t high) {
  rows.push_back(std::min(low, high));
  rows.push_back(std::max(low, high));
}

}  // namespace

RowPyramid BuildRowPyramid(std::span<const float> y) {
  RowPyramid pyramid;
  const std::size_t n = y.size();
  bool finite = false;
  for (const float v : y) {
    if (!std::isfinite(v)) continue;
    pyramid.low = finite ? std::min(pyramid.low, v) : v;
    pyramid.high = finite ? std::max(pyramid.high, v) : v;
    finite = true;
  }
  std::size_t entries = 0;
  for (std::size_t block = kFanOut; block < n; block *= kFanOut)
    entries += 2 * ((n + block - 1) / block);
  pyramid.rows.reserve(entries);

  // The first level from the rows.
  for (std::size_t block = kFanOut; block < n; block *= kFanOut) {
    RowPyramid::Level level{block, pyramid.rows.size(), (n + block - 1) / block};
    if (block == kFanOut) {
      for (std::size_t b = 0; b < level.blocks; ++b) {
        const std::size_t begin = b * block, end = std::min(n, begin + block);
        std::size_t low = begin, high = begin;
        for (std::size_t r = begin + 1; r < end; ++r) {
          if (Lower(y[r], y[low])) low = r;
          if (Higher(y[r], y[high])) high = r;
        }
        PushBlock(pyramid.rows, static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(high));
      }
    } else {
      // Each next level from the entries of the one below: a block's least
      // and greatest rows are among those of its four parts.
      const RowPyramid::Level below = pyramid.levels.back();
      for (std::size_t b = 0; b < level.blocks; ++b) {
        const std::size_t begin = below.first + 2 * b * kFanOut;
        const std::size_t end = below.first + 2 * std::min(below.blocks, (b + 1) * kFanOut);
        std::uint32_t low = pyramid.rows[begin], high = low;
        for (std::size_t e = begin + 1; e < end; ++e) {
          const std::uint32_t r = pyramid.rows[e];
          if (Lower(y[r], y[low])) low = r;
          if (Higher(y[r], y[high])) high = r;
        }
        PushBlock(pyramid.rows, low, high);
      }
    }
    pyramid.levels.push_back(level);
  }
  return pyramid;
}

PyramidDraw ChoosePyramidDraw(const RowPyramid& pyramid, std::size_t rows, float step, float z,
                              const glm::mat4& clip, glm::vec2 viewport, float block_pixels) {
  PyramidDraw full;
  full.count = rows;
  if (rows < 2) return full;

  // The chart is cut along its rows into pieces, each a flat quad from the
  // least to the greatest y: in view when its corners' box meets the screen,
  // and as many rows a pixel as its rows over its length on the screen.
  constexpr std::size_t kPieces = 256;
  const glm::dmat4 m(clip);
  const glm::dvec4 along = m * glm::dvec4(step, 0.0, 0.0, 0.0);
  const glm::dvec4 bottom = m * glm::dvec4(0.0, pyramid.low, z, 1.0);
  const glm::dvec4 top = m * glm::dvec4(0.0, pyramid.high, z, 1.0);
  const glm::dvec2 half_viewport = glm::dvec2(viewport) * 0.5;
  const std::size_t last = rows - 1;
  bool seen = false;
  std::size_t first_row = 0, end_row = 0;
  double densest = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < kPieces; ++i) {
    const std::size_t r0 = last * i / kPieces, r1 = last * (i + 1) / kPieces;
    if (r1 == r0) continue;
    const glm::dvec4 corners[4] = {
        bottom + static_cast<double>(r0) * along, top + static_cast<double>(r0) * along,
        bottom + static_cast<double>(r1) * along, top + static_cast<double>(r1) * along};
    glm::dvec2 at[4];
    for (int c = 0; c < 4; ++c) {
      // A piece reaching behind the eye has no length on the screen to go by.
      if (!(corners[c].w > 1e-9) || !std::isfinite(corners[c].w)) return full;
      at[c] = glm::dvec2(corners[c]) / corners[c].w;
    }
    const glm::dvec2 lo = glm::min(glm::min(at[0], at[1]), glm::min(at[2], at[3]));
    const glm::dvec2 hi = glm::max(glm::max(at[0], at[1]), glm::max(at[2], at[3]));
    if (!(hi.x >= -1.0 && lo.x <= 1.0 && hi.y >= -1.0 && lo.y <= 1.0)) continue;
    if (!seen) first_row = r0;
    seen = true;
    end_row = r1 + 1;
    const double pixels = std::max(glm::length((at[2] - at[0]) * half_viewport),
                                   glm::length((at[3] - at[1]) * half_viewport));
    if (pixels > 0.0) densest = std::min(densest, static_cast<double>(r1 - r0) / pixels);
  }
  if (!seen) return {true, -1, 0, 0};

  // The coarsest level whose blocks are narrow enough where rows lie densest.
  const double fit = densest * static_cast<double>(block_pixels);
  PyramidDraw draw;
  for (std::size_t k = 0; k < pyramid.levels.size(); ++k) {
    if (static_cast<double>(pyramid.levels[k].block) <= fit) draw.level = static_cast<int>(k);
  }
  if (draw.level < 0) {
    draw.first = first_row;
    draw.count = end_row - first_row;
    return draw;
  }
  const RowPyramid::Level& level = pyramid.levels[static_cast<std::size_t>(draw.level)];
  const std::size_t b0 = first_row / level.block;
  const std::size_t b1 = std::min(level.blocks, (end_row + level.block - 1) / level.block);
  draw.first = level.first + 2 * b0;
  draw.count = 2 * (b1 - b0);
  return draw;
}

}  // namespace vlt::render
