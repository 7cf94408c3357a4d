// The arithmetic of the tensor views, apart from any form: element counts,
// NumPy-style transposition, the axis orders typed into the tensor panel, and
// the nested grid on which a point cloud lays out a tensor's elements. No
// state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vlt::visual {

// The most points a point-cloud view builds; larger tensors are refused.
inline constexpr std::uint64_t kMaxPoints = std::uint64_t{1} << 26;
// The most neurons of one layer of the neuron display, and the most rows of
// the edge between two layers (a few hundred megabytes of forms).
inline constexpr int kMaxNeurons = 1 << 20;
inline constexpr std::uint64_t kMaxEdgeRows = std::uint64_t{1} << 22;

// The product of the sizes as a 64-bit count (1 for no sizes); empty when a
// size is negative, not finite, or the product passes 64 bits. Sizes are
// truncated toward zero, as the shape values of a tensor form are read.
std::optional<std::uint64_t> ElementCount(std::span<const float> shape);

// The axis order typed into the "Dimensions order" field, for a tensor of
// `rank` dimensions: digits separated by commas (whitespace ignored); missing
// trailing axes are appended and axes of `rank` or more dropped. `used` says
// whether the text was taken (false: the identity order was used instead).
std::vector<float> SelectDims(std::string_view typed, std::size_t rank, bool& used);

// The axis names of the point layout, one per dimension from the innermost:
// x, -y, z, x, -y, z, ...
std::vector<std::string> DefaultAxisNames(std::size_t rank);
// The names typed into the "Axes display order" field: exactly `rank` of
// "x", "-x", "y", "-y", "z", "-z" separated by commas; empty otherwise.
std::optional<std::vector<std::string>> ParseAxisNames(std::string_view typed, std::size_t rank);

struct ValueRange {
  float min = 0.0f;
  float max = 0.0f;
};
// The smallest and largest element in one pass; 0 and 0 for no elements.
ValueRange FindRange(std::span<const float> data);

// The colour coordinate of each element, (v - min) / |max - min|, into `t`;
// 0 for every element when the range is 0. Writes min(data, t) entries.
void ColourCoordinates(std::span<const float> data, ValueRange range, std::span<float> t);

// Adds to x, y and z the grid position of every point of a tensor of that
// shape (outermost size first) laid out along the named axes (innermost
// first). The three spans hold one entry per point; extra entries are not
// touched. Runs on the OpenMP team for large tensors.
void LayOutPoints(std::span<const float> shape, const std::vector<std::string>& names,
                  std::span<float> x, std::span<float> y, std::span<float> z);

}  // namespace vlt::visual
