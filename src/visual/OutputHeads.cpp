/*
 * Decodes a model's output tensor and draws the result on an overlay made from the model's input
 * image. Each build function decodes first, so a rejected tensor causes no image search, then gets
 * the overlay inside a new holder and adds its label or boxes to it. The finished holder goes to
 * SwapInResult, which exchanges it for the node's earlier result. A null holder at any point means
 * there is no new result, and the earlier one stays.
 */
#include "visual/OutputHeads.h"

#include <boost/log/trivial.hpp>
#include <iostream>
#include <sstream>

#include "form/Form.h"
#include "form/FormFields.h"
#include "ui/CoreForms.h"
#include "visual/ClassLabels.h"
#include "visual/OutputDecoders.h"

namespace vlt::visual {
namespace {

// Both sizes reach InputImageOverlay, which uses them only when it has to build a new textured
// quad.
constexpr int kClassifierInput = 224;
constexpr int kYoloInput = 416;

// The shape and elements of a "tensor" form; empty spans when missing.
struct TensorView {
  std::span<const float> shape;
  std::span<const float> data;
};
// The spans point into the values of the "shape" and "data" forms, so the tensor must stay alive
// and unchanged while the view is in use. A missing part leaves its span empty; without data the
// decoders then reject the tensor.
TensorView ViewOf(const std::shared_ptr<Form>& tensor) {
  TensorView view;
  if (!tensor) return view;
  if (std::shared_ptr<Form> shape = tensor->GetSharedFormByType("shape")) view.shape = shape->value;
  if (std::shared_ptr<Form> data = tensor->GetSharedFormByType("data")) view.data = data->value;
  return view;
}

// The holder with its overlay, or empty when there is no input image.
std::shared_ptr<Form> NewHolder(const char* type, const std::shared_ptr<Form>& image,
                                const std::shared_ptr<Form>& node, const std::string& model_name,
                                int size, std::shared_ptr<Form>& overlay) {
  // The overlay is handed back besides the holder because the caller still has to add its label or
  // boxes to it.
  overlay = InputImageOverlay(image, node, model_name, size);
  if (!overlay) return nullptr;
  auto holder = Form::MakeRoot(type);
  holder->AddForm(overlay);
  return holder;
}

}  // namespace

// The length of the label list is also the class count the output must have. The size in the
// rejection text is only text and must be kept in step with the list by hand.
const ClassifierHead& VggHead() {
  static const ClassifierHead head{
      "VGGOutputTensor",
      "Vgg_16",
      &ClassLabels::VGG_LABELS,
      "The tensor does not match the expected Vgg 16 output size of 1x1000",
      "VGG output classified as ",
      " with a score of "};
  return head;
}
// The result type differs from that of the other heads, so swapping in this result leaves theirs
// at the same node alone.
const ClassifierHead& ObstacleHead() {
  static const ClassifierHead head{
      "ObstacleDetection",
      "Vgg 16",
      &ClassLabels::Obstacle_Labels,
      "The tensor does not match the expected Vgg 16 output size of 1x2",
      "VGG output classified For Obstacles is as ",
      " with a score of "};
  return head;
}
const ClassifierHead& RoofHead() {
  static const ClassifierHead head{
      "OrbelanousRoofDetection",
      "Vgg 16",
      &ClassLabels::Orbelanous_Labels,
      "The tensor does not match the expected Vgg 16 output size of 1x11",
      "VGG output classified For Orbelan Roofs is as ",
      " with a score of "};
  return head;
}
const ClassifierHead& ResnetHead() {
  static const ClassifierHead head{
      "ResnetOutputTensor",
      "Resnet18",
      &ClassLabels::RESNET_LABELS,
      "The tensor does not match the expected Resnet 18 output size0f 1x20",
      "Resnet output classified as ",
      "with a score of "};
  return head;
}

std::shared_ptr<Form> InputImageOverlay(const std::shared_ptr<Form>& image_argument,
                                        const std::shared_ptr<Form>& node,
                                        const std::string& model_name, int size) {
  std::shared_ptr<Form> image = image_argument;
  if (!image) {
    std::shared_ptr<Form> content;
    // The search starts at the parent and takes the nearest matching ancestor. Parents are weak
    // links, so each is locked while it is examined. A null node ends up in the error branch
    // below.
    for (auto at = node ? node->parent.lock() : nullptr; at; at = at->parent.lock()) {
      if (at->type == "universe_content") {
        content = at;
        break;
      }
    }
    if (!content) {
      std::cout << "Error while trying to find input image for " << model_name << std::endl;
      return nullptr;
    }
    // The last image of the stack at index 0.
    if (std::shared_ptr<Form> stack = content->GetSharedFormByType("image_stack")) {
      // A stack without an "images" property is searched directly.
      std::shared_ptr<Form> images =
          stack->HasProperty("images") ? stack->GetSharedProperty("images") : stack;
      for (const std::shared_ptr<Form>& candidate : images->GetAllSharedFormsByType("image")) {
        const Form* index = candidate->GetPropertyPointer("stack_index");
        // The loop does not stop at a match, so a later image with index 0 replaces an earlier
        // one. Images without a "stack_index" are passed over.
        if (index && FirstValue(*index) == 0.0f) image = candidate;
      }
    }
    if (!image) {
      std::cout << "Could not find input image for " << model_name << std::endl;
      return nullptr;
    }
  }
  if (std::shared_ptr<Form> quad = image->GetSharedProperty("quad_compact")) {
    // A deep copy, because the position and size are replaced here and labels are added later; the
    // displayed input image must not change with them.
    std::shared_ptr<Form> copy = quad->DeepCopy();
    copy->AddOrReplaceUniqueProperty(
        std::make_shared<Form>(CoreForms::BuildPosition(0.5f, 1.0f, -0.1f)));
    // Height and width become 1 whatever the source's size, since boxes and labels are placed in
    // units of the overlay.
    copy->AddOrReplaceUniqueProperty(std::make_shared<Form>("height", 1.0f));
    copy->AddOrReplaceUniqueProperty(std::make_shared<Form>("width", 1.0f));
    return copy;
  }
  if (std::shared_ptr<Form> quad = image->GetSharedProperty("quad")) {
    const Form* texture = quad->GetPropertyPointer("texture");
    // With only a plain "quad", a new quad is built that shows the same texture instead of copying
    // the form.
    return std::make_shared<Form>(CoreForms::BuildTexturedQuad(
        {0.0f, 1.0f, -1.0f}, size, size, texture ? FirstWord(*texture) : "", 1.0f, true));
  }
  // An image with neither kind of quad gives no overlay, and the head then builds no result.
  return nullptr;
}

std::shared_ptr<Form> BuildClassifierResult(const ClassifierHead& head,
                                            const std::shared_ptr<Form>& output,
                                            const std::shared_ptr<Form>& node,
                                            const std::shared_ptr<Form>& image) {
  const TensorView view = ViewOf(output);
  // Passing the label count as the class count guarantees that the index found is a valid position
  // in the label list further down.
  const std::optional<TopClass> top = ClassifyOutput(view.shape, view.data, head.labels->size());
  if (!top) {
    BOOST_LOG_TRIVIAL(warning) << head.rejection;
    return nullptr;
  }
  std::shared_ptr<Form> overlay;
  std::shared_ptr<Form> holder =
      NewHolder(head.result_type, image, node, head.model_name, kClassifierInput, overlay);
  if (!holder) return nullptr;
  const std::string& label = (*head.labels)[static_cast<std::size_t>(top->index)];
  // Formatted apart from std::cout, whose flags other code may have changed.
  std::ostringstream line;
  line << head.console_prefix << label << head.score_separator << top->score;
  std::cout << line.str() << std::endl;
  overlay->AddFormMove(
      CoreForms::BuildText(label, {0.1f, 0.8f, 0.2f}, glm::vec3(1.0f), 0.06f, "default"));
  return holder;
}

std::shared_ptr<Form> BuildTinyYoloResult(const std::shared_ptr<Form>& output,
                                          const std::shared_ptr<Form>& node,
                                          const std::shared_ptr<Form>& image) {
  const TensorView view = ViewOf(output);
  const std::optional<std::vector<YoloDetection>> detections =
      DecodeTinyYolo(view.shape, view.data);
  // Only a wrong shape ends here. An output with no detection above the threshold still gives a
  // holder with empty "boxes", which lets the swap clear the boxes of the previous run.
  if (!detections) {
    BOOST_LOG_TRIVIAL(warning)
        << "The tensor does not match the expected Tiny YOLO output size of 1x125x13x13.\n";
    return nullptr;
  }
  std::shared_ptr<Form> overlay;
  std::shared_ptr<Form> holder =
      NewHolder("TinyYoloOutput", image, node, "tiny yolo", kYoloInput, overlay);
  if (!holder) return nullptr;
  std::shared_ptr<Form> boxes = overlay->AddFormMove(Form("boxes"));
  for (const YoloDetection& detection : *detections) {
    const YoloClass& yolo_class = YoloClasses()[static_cast<std::size_t>(detection.class_index)];
    const YoloBoxPlacement box = PlaceYoloBox(detection);
    Form outline = CoreForms::BuildOutlineQuad(box.corner, box.width, box.height, yolo_class.colour,
                                               box.line_width);
    const glm::vec3 label_at(box.corner.x + 0.01f, box.corner.y + 0.02f, box.label_z);
    // The text is a pale tint of the class colour, with components from 0.8 to 1: black gives
    // light grey (0.8, 0.8, 0.8) and red gives (1, 0.8, 0.8).
    outline.AddFormMove(CoreForms::BuildText(
        yolo_class.name, label_at, glm::vec3(0.8f) + 0.2f * yolo_class.colour, 0.02f, "default"));
    // Estimated from the number of letters at text size 0.02 plus a tenth: "bicycle" has 7, giving
    // 7 * 0.02 * 1.1 = 0.154.
    const float label_width =
        static_cast<float>(std::string_view(yolo_class.name).size()) * 0.02f * 1.1f;
    Form background = CoreForms::BuildQuadCompact("", {box.corner.x, box.corner.y, box.label_z},
                                                  0.036f, label_width);
    background.AddFormMove(CoreForms::BuildColor(yolo_class.colour, "color_override"));
    // The outline is moved into "boxes" on the next line, so its text and background have to be
    // attached before that.
    outline.AddFormMove(std::move(background));
    boxes->AddFormMove(std::move(outline));
    std::cout << "detected " << yolo_class.name << " with score: " << detection.score << std::endl;
  }
  return holder;
}

void SwapInResult(const std::shared_ptr<Form>& node, std::shared_ptr<Form> holder) {
  // A failed build arrives as a null holder and leaves the earlier result in place.
  if (!node || !holder) return;
  // Deletion comes first, because the new holder has the same type and would be removed along with
  // the old ones. The type is also read here before the holder is moved away.
  node->DeleteAllFormsByType(holder->type, false, true);
  node->AddForm(std::move(holder));
}

}  // namespace vlt::visual
