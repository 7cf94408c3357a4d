// The min/max pyramid of a large line chart's rows and the part of it a frame
// draws, checked without a GL context.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <glm/gtc/matrix_transform.hpp>
#include <limits>
#include <random>
#include <vector>

#include "render/RowPyramid.h"

namespace {

using vlt::render::BuildRowPyramid;
using vlt::render::ChoosePyramidDraw;
using vlt::render::PyramidDraw;
using vlt::render::RowPyramid;

// Every block of every level holds its least and greatest rows (the first of
// equals, a number before a NaN), in row order.
TEST(RowPyramid, EveryBlockHoldsItsLeastAndGreatestRowsInTheirOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  const struct {
    const char* name;
    std::size_t rows;
    // Rows whose y is NaN: every tenth, or all.
    int nan_every;
    bool steps_of_four;
  } cases[] = {
      {"fewer rows than a block", 4, 0, false}, {"one row past a block", 5, 0, false},
      {"exactly one level", 16, 0, false},      {"a short last block", 4097, 0, false},
      {"repeated heights", 1000, 0, true},      {"some heights not numbers", 1000, 10, false},
      {"no height a number", 64, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> y(c.rows);
    for (std::size_t i = 0; i < c.rows; ++i) {
      y[i] = c.steps_of_four ? static_cast<float>(i / 4 % 3) : noise(random);
      if (c.nan_every != 0 && i % static_cast<std::size_t>(c.nan_every) == 0) y[i] = nan;
    }
    const RowPyramid pyramid = BuildRowPyramid(y);

    std::size_t block = 8, entries = 0;
    EXPECT_EQ(pyramid.levels.empty(), c.rows <= 8);
    for (const RowPyramid::Level& level : pyramid.levels) {
      EXPECT_EQ(level.block, block);
      EXPECT_EQ(level.first, entries);
      ASSERT_EQ(level.blocks, (c.rows + block - 1) / block);
      for (std::size_t b = 0; b < level.blocks; ++b) {
        const std::size_t begin = b * block, end = std::min(c.rows, begin + block);
        std::size_t low = begin, high = begin;
        for (std::size_t r = begin; r < end; ++r) {
          const bool number = !std::isnan(y[r]);
          if (number && (std::isnan(y[low]) || y[r] < y[low])) low = r;
          if (number && (std::isnan(y[high]) || y[r] > y[high])) high = r;
        }
        const std::uint32_t first = pyramid.rows[level.first + 2 * b];
        const std::uint32_t second = pyramid.rows[level.first + 2 * b + 1];
        EXPECT_EQ(first, std::min(low, high)) << "level of " << block << ", block " << b;
        EXPECT_EQ(second, std::max(low, high)) << "level of " << block << ", block " << b;
      }
      entries += 2 * level.blocks;
      block *= 4;
    }
    EXPECT_EQ(pyramid.rows.size(), entries);
    // Levels go on until a block holds the whole chart.
    EXPECT_GE(block, c.rows);
    if (c.rows > 8) EXPECT_LT(block / 4, c.rows);
    // A third of a float a row, and the short last block of each level.
    EXPECT_LE(pyramid.Bytes(), c.rows * sizeof(float) / 3 + 8 * pyramid.levels.size());
  }
}

// A chart of a million rows at x = row / 10^6 in [0, 1) under an orthographic
// camera showing x in [left, right] on a screen 1000 pixels wide.
PyramidDraw Choose(const RowPyramid& pyramid, float left, float right, float z = 0.0f,
                   const glm::mat4& model = glm::mat4(1.0f)) {
  const glm::mat4 clip = glm::ortho(left, right, -1.0f, 1.0f, -10.0f, 10.0f) * model;
  return ChoosePyramidDraw(pyramid, 1000000, 1e-6f, z, clip, {1000.0f, 500.0f}, 0.5f);
}

TEST(RowPyramid, AFrameDrawsTheRowsInViewFromBlocksOfAtMostHalfAPixel) {
  std::vector<float> y(1000000);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = std::sin(static_cast<float>(i) * 0.01f) * 0.5f;
  const RowPyramid pyramid = BuildRowPyramid(y);
  ASSERT_EQ(pyramid.levels.size(), 9u);

  const struct {
    const char* name;
    float left, right;
    // The level drawn (-1: the rows) and the rows the draw must cover.
    int level;
    std::size_t first_row, end_row;
  } cases[] = {
      // 1000 rows a pixel: blocks of 128 rows.
      {"the whole chart", 0.0f, 1.0f, 2, 0, 1000000},
      // The right half in view, still 1000 rows a pixel.
      {"its right half", 0.5f, 1.5f, 2, 500000, 1000000},
      // 20 rows a pixel: blocks of 8.
      {"a fiftieth", 0.2f, 0.22f, 0, 200000, 220000},
      // 10 rows a pixel: the rows themselves.
      {"a hundredth", 0.3f, 0.31f, -1, 300000, 310000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PyramidDraw draw = Choose(pyramid, c.left, c.right);
    EXPECT_FALSE(draw.empty);
    ASSERT_EQ(draw.level, c.level);
    std::size_t first_row = draw.first, end_row = draw.first + draw.count;
    if (draw.level >= 0) {
      const RowPyramid::Level& level = pyramid.levels[static_cast<std::size_t>(draw.level)];
      ASSERT_EQ((draw.first - level.first) % 2, 0u);
      ASSERT_EQ(draw.count % 2, 0u);
      first_row = (draw.first - level.first) / 2 * level.block;
      end_row = std::min<std::size_t>(1000000, first_row + draw.count / 2 * level.block);
    }
    // All rows in view, and not much more than them (a piece of the chart each side).
    EXPECT_LE(first_row, c.first_row);
    EXPECT_GE(end_row, c.end_row);
    EXPECT_LE(end_row - first_row, (c.end_row - c.first_row) + 2 * 1000000 / 256 + 2 * 512);
  }

  // Out of view, nothing; reaching behind the eye, every row.
  const PyramidDraw gone = Choose(pyramid, 2.0f, 3.0f);
  EXPECT_TRUE(gone.empty);
  EXPECT_EQ(gone.count, 0u);
  const glm::mat4 perspective =
      glm::perspective(1.0f, 2.0f, 0.1f, 100.0f) *
      glm::lookAt(glm::vec3(0.5f, 0, 0.2f), glm::vec3(0.5f, 0, -1.0f), glm::vec3(0, 1, 0)) *
      glm::rotate(glm::mat4(1.0f), -1.5f, glm::vec3(0, 1, 0));
  const PyramidDraw behind =
      ChoosePyramidDraw(pyramid, 1000000, 1e-6f, 0.0f, perspective, {1000.0f, 500.0f}, 0.5f);
  EXPECT_EQ(behind.level, -1);
  EXPECT_EQ(behind.first, 0u);
  EXPECT_EQ(behind.count, 1000000u);
  // A model matrix that stretches the chart 10 times gives blocks of 32.
  EXPECT_EQ(
      Choose(pyramid, 0.0f, 1.0f, 0.0f, glm::scale(glm::mat4(1.0f), {10.0f, 1.0f, 1.0f})).level, 1);
}

}  // namespace
