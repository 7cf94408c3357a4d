/*
 * Turns a tensor's flat values into pictures: one map per channel, or one kernel per input of a
 * chosen filter. Both builders first hold the element count of the shape against the data and, on
 * a mismatch, return early with only the error text filled in, so callers test that before using
 * the sizes. Otherwise they cut out the wanted stretch of data, find one range over it and scale
 * the values by that range. Placing the maps is separate arithmetic that needs no tensor.
 */
#include "visual/FeatureMaps.h"

#include <algorithm>

#include "visual/TensorMath.h"

namespace vlt::visual {
namespace {

// Sizes arrive as floats, so they are cast to whole numbers first: the text reads "[3, 32, 32]"
// and not "[3.000000, ...".
std::string DimensionsText(std::span<const float> shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(static_cast<long long>(shape[i]));
  }
  return text + "]";
}

}  // namespace

FeatureMapSet MakeFeatureMaps(std::span<const float> shape, std::span<const float> data) {
  FeatureMapSet maps;
  const std::optional<std::uint64_t> count = ElementCount(shape);
  if (!count || *count != data.size()) {
    maps.error = "Tensor data does not match its shape " + DimensionsText(shape) + ".";
    return maps;
  }
  // Reduce to (C, H, W): a leading channel for a matrix, the first item of a batch.
  std::span<const float> sizes = shape;
  // A batch shaped (8, 3, 32, 32) goes on as (3, 32, 32); a matrix (28, 28) counts as one channel,
  // and any other rank is refused below.
  if (sizes.size() == 4) sizes = sizes.subspan(1);
  if (sizes.size() == 2) {
    maps.channels = 1;
  } else if (sizes.size() == 3) {
    maps.channels = static_cast<std::int64_t>(sizes[0]);
    sizes = sizes.subspan(1);
  } else {
    maps.error = "Cannot display dimensions: " + DimensionsText(shape) + " as feature maps.";
    return maps;
  }
  maps.height = static_cast<std::int64_t>(sizes[0]);
  maps.width = static_cast<std::int64_t>(sizes[1]);
  const std::size_t plane = static_cast<std::size_t>(maps.height * maps.width);
  const std::span<const float> shown = data.first(static_cast<std::size_t>(maps.channels) * plane);

  const ValueRange range = FindRange(shown);
  // For a constant tensor the divisor becomes 1, so each value is 0 / 1 = 0 and not the NaN of 0 /
  // 0.
  const float width = range.max == range.min ? 1.0f : range.max - range.min;
  maps.values.resize(shown.size());
  const auto row = static_cast<std::size_t>(maps.width);
  for (std::int64_t c = 0; c < maps.channels; ++c) {
    const float* source = shown.data() + c * plane;
    float* target = maps.values.data() + c * plane;
    for (std::int64_t r = 0; r < maps.height; ++r) {
      // Rows are flipped here: with height 4, target row 0 reads source row 3 and target row 3
      // reads source row 0.
      const float* from = source + (maps.height - 1 - r) * row;
      float* to = target + r * row;
      for (std::size_t q = 0; q < row; ++q) to[q] = (from[q] - range.min) / width;
    }
  }
  return maps;
}

// The 0.05 gap does not grow with the scale. At scale 1, index 4 in the world is column 1, row 1,
// at x = 1.05 and y = 1.15; index 1 in the panel is at y = -0.5 - 2 - 0.05 = -2.55.
glm::vec3 FeatureMapCorner(bool in_world, int index, float scale) {
  const auto i = static_cast<float>(index);
  if (!in_world) return {0.0f, -0.5f - (i + 1.0f) * scale - 0.05f * i, -0.1f};
  const auto column = static_cast<float>(index % 3);
  const auto row = static_cast<float>(index / 3);
  return {column * scale + 0.05f * column, 0.1f + row * scale + 0.05f * row, -0.1f};
}

FilterKernelSet MakeFilterKernels(std::span<const float> shape, std::span<const float> data,
                                  std::int64_t filter) {
  FilterKernelSet kernels;
  const std::optional<std::uint64_t> count = ElementCount(shape);
  if (shape.size() != 4 || !count || *count != data.size()) {
    kernels.error =
        "Convolution weights " + DimensionsText(shape) + " do not hold four sizes and their data.";
    return kernels;
  }
  const auto outputs = static_cast<std::int64_t>(shape[0]);
  if (filter < 0 || filter >= outputs) {
    kernels.error = "Filter " + std::to_string(filter) + " is not among the " +
                    std::to_string(outputs) + " filters.";
    return kernels;
  }
  kernels.inputs = static_cast<std::int64_t>(shape[1]);
  kernels.height = static_cast<std::int64_t>(shape[2]);
  kernels.width = static_cast<std::int64_t>(shape[3]);
  const std::size_t length =
      static_cast<std::size_t>(kernels.inputs * kernels.height * kernels.width);
  // Filters lie one after another: for weights (16, 3, 5, 5) each takes 75 values, so filter 2
  // starts at value 150.
  const std::span<const float> weights =
      data.subspan(static_cast<std::size_t>(filter) * length, length);

  const ValueRange range = FindRange(weights);
  const float width = range.max - range.min;
  kernels.values.resize(length);
  // A constant filter maps to 1 here, whereas a constant tensor in MakeFeatureMaps maps to 0.
  std::transform(weights.begin(), weights.end(), kernels.values.begin(),
                 [&](float w) { return width == 0.0f ? 1.0f : (w - range.min) / width; });
  return kernels;
}

}  // namespace vlt::visual
