#include "render/RowPyramid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vlt::render {

namespace {

// A row's height as its block's least (greatest) candidate: a NaN counts as
// the greatest (least) there is, so that a block takes a NaN only when it holds
// nothing else. Plain floats compared, the loops compile without branches.
float LowKey(float v) {
  return v == v ? v : std::numeric_limits<float>::infinity();
}
float HighKey(float v) {
  return v == v ? v : -std::numeric_limits<float>::infinity();
}

// Blocks of the first level, and how many of a level's blocks make one of the
// next. Drawing a block needs two vertices: the first level's blocks of 8 cost
// a third of a float a row, and where rows are too sparse for them (fewer than
// 16 a pixel) the rows themselves are no more vertices than the finest blocks
// draw at worst (16 a pixel).
constexpr std::size_t kFirstBlock = 8;
constexpr std::size_t kFanOut = 4;

}  // namespace

// One thread makes the pyramid of a million rows in some 7 ms, against some
// 300 ms for the frame that first draws them; the shared workers took it to
// 3 ms, but their first use costs more memory than the pyramid saves.
RowPyramid BuildRowPyramid(std::span<const float> y) {
  RowPyramid pyramid;
  const std::size_t n = y.size();
  std::size_t entries = 0;
  for (std::size_t block = kFirstBlock; block < n; block *= kFanOut) {
    pyramid.levels.push_back({block, entries, (n + block - 1) / block});
    entries += 2 * pyramid.levels.back().blocks;
  }
  pyramid.rows.resize(entries);
  std::uint32_t* const rows = pyramid.rows.data();

  // Kept in locals: the compiler cannot tell the pyramid's fields from the rows.
  float low_y = std::numeric_limits<float>::infinity();
  float high_y = -std::numeric_limits<float>::infinity();
  for (const float v : y) {
    if (!std::isfinite(v)) continue;
    low_y = std::min(low_y, v);
    high_y = std::max(high_y, v);
  }
  if (low_y <= high_y) {
    pyramid.low = low_y;
    pyramid.high = high_y;
  }

  for (std::size_t k = 0; k < pyramid.levels.size(); ++k) {
    const RowPyramid::Level& level = pyramid.levels[k];
    std::uint32_t* out = rows + level.first;
    // The first level from the rows themselves, each next one from the
    // entries of the level below: a block's least and greatest rows are among
    // those of its four parts.
    const bool from_rows = k == 0;
    const std::uint32_t* below = from_rows ? nullptr : rows + pyramid.levels[k - 1].first;
    const std::size_t parts = from_rows ? n : 2 * pyramid.levels[k - 1].blocks;
    const std::size_t span = from_rows ? kFirstBlock : 2 * kFanOut;
    const auto row = [&](std::size_t e) {
      return from_rows ? static_cast<std::uint32_t>(e) : below[e];
    };
    for (std::size_t b = 0; b < level.blocks; ++b) {
      const std::size_t begin = b * span, end = std::min(parts, begin + span);
      std::uint32_t low = row(begin), high = low;
      float lowest = LowKey(y[low]), highest = HighKey(y[low]);
      for (std::size_t e = begin + 1; e < end; ++e) {
        const std::uint32_t r = row(e);
        const float v = y[r];
        const float low_key = LowKey(v), high_key = HighKey(v);
        const bool lower = (low_key < lowest);
        const bool higher = (high_key > highest);
        low = lower ? r : low;
        lowest = lower ? low_key : lowest;
        high = higher ? r : high;
        highest = higher ? high_key : highest;
      }
      out[2 * b] = std::min(low, high);
      out[2 * b + 1] = std::max(low, high);
    }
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
