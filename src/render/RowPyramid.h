// A min/max pyramid over the rows of a large line chart whose x grows with
// the row, so that a frame draws about as many vertices as the screen has
// pixels across the chart rather than one per row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <glm/glm.hpp>
#include <span>
#include <vector>

namespace vlt::render {

// Level k (k = 0, 1, ...) cuts the rows into blocks of 8 × 4^k; each block
// gives the row of its least y and the row of its greatest, in the order they
// occur, so that a line strip through the entries of consecutive blocks runs
// over the same heights as the full line does within each block. The entries
// are row indices: drawn as the elements of the chart's own vertices, x, the
// colour and the pick id of each row come out of the programs as they do for
// the full draw.
struct RowPyramid {
  struct Level {
    std::size_t block = 0;   // rows per block
    std::size_t first = 0;   // index of the level's first entry in `rows`
    std::size_t blocks = 0;  // two entries each
  };
  std::vector<Level> levels;
  std::vector<std::uint32_t> rows;
  // The least and greatest finite y of all rows (both 0 when none is).
  float low = 0.0f;
  float high = 0.0f;

  std::size_t Bytes() const { return rows.size() * sizeof(std::uint32_t); }
};

// The first level is made from the rows, each next one from the level below
// it in one pass. A y that is not a number is taken only by a block holding
// nothing else. Levels are made while a block holds fewer rows than the chart.
RowPyramid BuildRowPyramid(std::span<const float> y);

// The rows of a chart that are in view and what to draw of them.
struct PyramidDraw {
  // Nothing of the chart is in view.
  bool empty = false;
  // Draw the rows [first, first + count) themselves (level < 0), or the
  // entries [first, first + count) of `rows` from that level.
  int level = -1;
  std::size_t first = 0;
  std::size_t count = 0;
};

// Where a chart of `rows` rows at x = row × `step`, y in [pyramid.low,
// pyramid.high] and one `z` lands under `clip` (projection × view × model),
// on a viewport of `viewport` pixels: the rows in view, drawn from the
// coarsest level whose blocks are at most `block_pixels` wide on the screen
// where rows lie the densest, or the rows themselves where no level's blocks
// are that narrow. Rows behind the eye make the rows themselves drawn.
PyramidDraw ChoosePyramidDraw(const RowPyramid& pyramid, std::size_t rows, float step, float z,
                              const glm::mat4& clip, glm::vec2 viewport, float block_pixels);

}  // namespace vlt::render
