// The class names of the classifier outputs the model-output heads decode,
// indexed by the position of the class's score in the output. Read-only
// after start-up; any thread.
#pragma once

#include <string>
#include <vector>

namespace ClassLabels {

// The 1000 ImageNet classes (generated at build time from resources/data/imagenet_classes.txt).
extern const std::vector<std::string> VGG_LABELS;
extern const std::vector<std::string> RESNET_LABELS;
extern const std::vector<std::string> Obstacle_Labels;
extern const std::vector<std::string> Orbelanous_Labels;

}  // namespace ClassLabels
