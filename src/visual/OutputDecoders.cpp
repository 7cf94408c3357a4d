/*
 * Turns raw model outputs into a best class or into detected boxes, and maps a box from input
 * pixels to overlay units. Both decoders first compare the shape and the number of values with
 * what they expect, and only then index into the data. A detection from DecodeTinyYolo goes on to
 * PlaceYoloBox for its position, while its class index looks up the name and colour in
 * YoloClasses.
 */
#include "visual/OutputDecoders.h"

#include <algorithm>
#include <cmath>

#include "visual/TensorMath.h"

namespace vlt::visual {
namespace {

// Width and height of each anchor in grid cells. The decoder multiplies them by kCellPixels, so
// the first anchor is 1.08 * 32 = 34.56 pixels wide.
constexpr float kAnchors[kYoloAnchors][2] = {
    {1.08f, 1.19f}, {3.42f, 4.41f}, {6.63f, 11.38f}, {9.42f, 5.11f}, {16.62f, 10.52f}};
// The input size divided by the grid: 416 / 13 = 32.
constexpr float kCellPixels = 32.0f;
constexpr float kScoreThreshold = 0.3f;

float Sigmoid(float v) {
  return 1.0f / (1.0f + std::exp(-v));
}

glm::vec3 Colour(float r, float g, float b) {
  return glm::vec3(r, g, b) / 255.0f;
}

// The shapes must agree in rank and in every size. An uncountable shape gives an empty optional,
// which equals no number, so it fails too. Callers rely on the count to keep their indexing within
// the data.
bool ShapeIs(std::span<const float> shape, std::span<const float> expected, std::size_t values) {
  return std::equal(shape.begin(), shape.end(), expected.begin(), expected.end()) &&
         ElementCount(shape) == values;
}

}  // namespace

std::optional<TopClass> ClassifyOutput(std::span<const float> shape, std::span<const float> data,
                                       std::size_t classes) {
  const float expected[] = {1.0f, static_cast<float>(classes)};
  // Zero classes must be refused here, because max_element over no values returns the end, which
  // cannot be dereferenced.
  if (classes == 0 || !ShapeIs(shape, expected, data.size())) return std::nullopt;
  const auto best = std::max_element(data.begin(), data.end());
  return TopClass{static_cast<int>(best - data.begin()), static_cast<double>(*best)};
}

// The order is that of the model's class channels: class_index is used directly as the position in
// this table, so moving an entry would rename detections.
const std::array<YoloClass, kYoloClasses>& YoloClasses() {
  static const std::array<YoloClass, kYoloClasses> classes = {{
      {"aeroplane", Colour(0, 0, 0)},       {"bicycle", Colour(255, 0, 0)},
      {"bird", Colour(255, 0, 255)},        {"boat", Colour(0, 0, 255)},
      {"bottle", Colour(0, 255, 0)},        {"bus", Colour(0, 255, 128)},
      {"car", Colour(128, 255, 0)},         {"cat", Colour(128, 128, 0)},
      {"chair", Colour(0, 128, 255)},       {"cow", Colour(128, 0, 128)},
      {"diningtable", Colour(255, 0, 128)}, {"dog", Colour(128, 0, 255)},
      {"horse", Colour(255, 128, 128)},     {"motorbike", Colour(128, 255, 128)},
      {"person", Colour(255, 255, 0)},      {"pottedplant", Colour(255, 128, 128)},
      {"sheep", Colour(128, 128, 255)},     {"sofa", Colour(255, 128, 128)},
      {"train", Colour(128, 255, 128)},     {"tvmonitor", Colour(255, 255, 255)},
  }};
  return classes;
}

std::optional<std::vector<YoloDetection>> DecodeTinyYolo(std::span<const float> shape,
                                                         std::span<const float> data) {
  constexpr int kChannels = kYoloAnchors * (5 + kYoloClasses);
  const float expected[] = {1.0f, kChannels, kYoloGrid, kYoloGrid};
  if (!ShapeIs(shape, expected, data.size())) return std::nullopt;
  constexpr std::size_t kPlane = kYoloGrid * kYoloGrid;

  std::vector<YoloDetection> detections;
  for (int r = 0; r < kYoloGrid; ++r) {
    for (int c = 0; c < kYoloGrid; ++c) {
      // The data holds one 13 x 13 plane per channel. Row 2, column 3 is cell 2 * 13 + 3 = 29, and
      // its channel 4 lies at 4 * 169 + 29 = 705.
      const std::size_t cell =
          static_cast<std::size_t>(r) * kYoloGrid + static_cast<std::size_t>(c);
      auto at = [&](int channel) {
        return data[static_cast<std::size_t>(channel) * kPlane + cell];
      };
      for (int b = 0; b < kYoloAnchors; ++b) {
        // Each anchor owns 25 channels: four for the box, one for objectness, then 20 class
        // scores. Anchor 2 starts at channel 50, with its class scores in 55 to 74.
        const int base = b * (5 + kYoloClasses);
        // Softmax over the class scores, largest first subtracted for range.
        std::array<float, kYoloClasses> probabilities{};
        for (int j = 0; j < kYoloClasses; ++j) probabilities[j] = at(base + 5 + j);
        const float largest = *std::max_element(probabilities.begin(), probabilities.end());
        float sum = 0.0f;
        for (float& p : probabilities) sum += (p = std::exp(p - largest));
        const auto best = std::max_element(probabilities.begin(), probabilities.end());
        const float score = *best / sum * Sigmoid(at(base + 4));
        // Written as a negation so that a NaN score is dropped as well.
        if (!(score > kScoreThreshold)) continue;

        YoloDetection detection;
        detection.row = r;
        detection.column = c;
        detection.anchor = b;
        detection.class_index = static_cast<int>(best - probabilities.begin());
        detection.score = score;
        // The sigmoid keeps the centre inside its own cell: a raw 0 in column 6 gives (0.5 + 6) *
        // 32 = 208, the middle of the input.
        detection.x = (Sigmoid(at(base)) + static_cast<float>(c)) * kCellPixels;
        detection.y = (Sigmoid(at(base + 1)) + static_cast<float>(r)) * kCellPixels;
        // The exponential keeps sizes from going negative, and a raw 0 gives the anchor's own
        // size.
        detection.width = std::exp(at(base + 2)) * kCellPixels * kAnchors[b][0];
        detection.height = std::exp(at(base + 3)) * kCellPixels * kAnchors[b][1];
        detections.push_back(detection);
      }
    }
  }
  return detections;
}

YoloBoxPlacement PlaceYoloBox(const YoloDetection& detection) {
  YoloBoxPlacement placement;
  // The centre moves to the left edge and pixels become fractions of the input: x 208 with width
  // 104 gives (208 - 52) / 416 = 0.375.
  const float left = (detection.x - detection.width / 2.0f) / kYoloInputSize;
  // The outline rises from the box centre's height, as the detector's overlay always has.
  const float base = 0.9f - detection.y / kYoloInputSize;
  placement.corner = {left, base, 0.01f};
  placement.width = detection.width / kYoloInputSize * 0.8f;
  placement.height = detection.height / kYoloInputSize * 0.9f;
  // Squaring thins weak detections faster than strong ones: score 1 gives 0.005, score 0.5 gives
  // 0.00125.
  placement.line_width = detection.score * detection.score * 0.005f;
  // Depth depends on the anchor, from 0.01 to 0.018, so labels of different anchors in one cell do
  // not share a plane.
  placement.label_z = static_cast<float>(detection.anchor) * 0.002f + 0.01f;
  return placement;
}

}  // namespace vlt::visual
