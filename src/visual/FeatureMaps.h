// The pictures of a tensor's channels and of a convolution's filters: values
// normalised to [0, 1] for the turbo colour map, and where each map goes. No
// state; any thread.
#pragma once

#include <cstdint>
#include <glm/vec3.hpp>
#include <span>
#include <string>
#include <vector>

namespace vlt::visual {

struct FeatureMapSet {
  std::int64_t channels = 0;
  std::int64_t height = 0;
  std::int64_t width = 0;
  // channels maps of height x width values, each map with its rows in
  // reverse order (the texture's first row is the tensor's last).
  std::vector<float> values;
  // Why no maps were made; empty on success.
  std::string error;
};

// The maps of a (C, H, W) tensor, of the first item of an (N, C, H, W) one,
// or of an (H, W) one as a single channel, normalised together over every
// shown element (all 0 for a constant tensor).
FeatureMapSet MakeFeatureMaps(std::span<const float> shape, std::span<const float> data);

// The first corner of map `index` at scale `scale`: one column downwards in
// the panel, three columns upwards in the world.
glm::vec3 FeatureMapCorner(bool in_world, int index, float scale);

struct FilterKernelSet {
  std::int64_t inputs = 0;
  std::int64_t height = 0;
  std::int64_t width = 0;
  // inputs kernels of height x width values, rows in stored order,
  // normalised over the whole filter (all 1 for a constant filter).
  std::vector<float> values;
  std::string error;
};

// Filter `filter` of convolution weights shaped (O, I, kH, kW).
FilterKernelSet MakeFilterKernels(std::span<const float> shape, std::span<const float> data,
                                  std::int64_t filter);

}  // namespace vlt::visual
