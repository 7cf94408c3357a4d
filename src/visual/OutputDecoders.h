// Decoding the outputs of known models: the top class of a classifier and
// the boxes of a Tiny YOLO detector (13 x 13 cells, 5 anchors, 20 classes,
// 416 x 416 pixels). No state; any thread.
#pragma once

#include <array>
#include <glm/vec3.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vlt::visual {

struct TopClass {
  int index = 0;
  double score = 0.0;  // the raw output value, no softmax
};

// The first largest score of a 1 x `classes` output; empty for any other
// shape or when the data does not hold exactly that many values.
std::optional<TopClass> ClassifyOutput(std::span<const float> shape, std::span<const float> data,
                                       std::size_t classes);

inline constexpr int kYoloClasses = 20;
inline constexpr int kYoloAnchors = 5;
inline constexpr int kYoloGrid = 13;
inline constexpr float kYoloInputSize = 416.0f;

struct YoloClass {
  const char* name;
  glm::vec3 colour;  // components 0 .. 1
};
const std::array<YoloClass, kYoloClasses>& YoloClasses();

struct YoloDetection {
  int row = 0;
  int column = 0;
  int anchor = 0;
  int class_index = 0;
  float score = 0.0f;  // class probability times objectness
  // Centre and size in input pixels.
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};

// Every candidate whose score is above 0.3, in row, column, anchor order (no
// suppression). Empty for an output that is not 1 x 125 x 13 x 13 with that
// many values.
std::optional<std::vector<YoloDetection>> DecodeTinyYolo(std::span<const float> shape,
                                                         std::span<const float> data);

// Where a detection is drawn on the unit overlay over the input image.
struct YoloBoxPlacement {
  glm::vec3 corner;  // the outline's first corner (left edge, box centre height)
  float width = 0.0f;
  float height = 0.0f;
  float line_width = 0.0f;
  float label_z = 0.0f;
};
YoloBoxPlacement PlaceYoloBox(const YoloDetection& detection);

}  // namespace vlt::visual
