// The results of the model-output heads as forms: a classifier's top class,
// or a Tiny YOLO detector's boxes, drawn on a copy of the model's input
// image. Results are built apart from the tree on the model-run thread and
// put in place of the node's earlier result on the main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

class Form;

namespace vlt::visual {

struct ClassifierHead {
  const char* result_type;  // the node's child that holds the result
  const char* model_name;   // in the messages of the input-image lookup
  const std::vector<std::string>* labels;
  const char* rejection;  // logged for an output of another shape
  const char* console_prefix;
  const char* score_separator;
};
const ClassifierHead& VggHead();
const ClassifierHead& ObstacleHead();
const ClassifierHead& RoofHead();
const ClassifierHead& ResnetHead();

// The overlay on which a head draws: a copy of the input image's quad at the
// node (or of `image` when given), found below the node's "universe_content"
// ancestor; empty, with a console line, when there is none. Reads the tree only.
std::shared_ptr<Form> InputImageOverlay(const std::shared_ptr<Form>& image,
                                        const std::shared_ptr<Form>& node,
                                        const std::string& model_name, int size);

// A new result holder of the head's type with the top class's label on the
// overlay; empty when the output is not 1 x classes (a warning is logged) or
// there is no input image.
std::shared_ptr<Form> BuildClassifierResult(const ClassifierHead& head,
                                            const std::shared_ptr<Form>& output,
                                            const std::shared_ptr<Form>& node,
                                            const std::shared_ptr<Form>& image);
// A new "TinyYoloOutput" holder with one labelled outline per detection.
std::shared_ptr<Form> BuildTinyYoloResult(const std::shared_ptr<Form>& output,
                                          const std::shared_ptr<Form>& node,
                                          const std::shared_ptr<Form>& image);

// Replaces every earlier form of the holder's type below the node with the
// holder. Main thread.
void SwapInResult(const std::shared_ptr<Form>& node, std::shared_ptr<Form> holder);

}  // namespace vlt::visual
