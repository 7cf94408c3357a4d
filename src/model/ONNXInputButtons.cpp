// The user input node's outputs, their buttons and the node's preview.

#include <algorithm>

#include "form/Form.h"
#include "form/FormFields.h"
#include "model/ComputeGraph.h"
#include "model/NodeViews.h"
#include "model/ONNX2Form.h"
#include "model/ONNXInput.h"
#include "ui/ButtonHelper.h"

// Numbers the wrappers by position: with two tensors found, `outputs` gets "output" children "0"
// and "1", each given one tensor. A null argument returns false before anything is touched; an
// empty `tensors` still returns true and leaves `outputs` with no "output" child.
bool ONNXInput::SetOutputsForm(std::shared_ptr<Form> outputs, std::shared_ptr<Form> tensors) {
  if (!outputs || !tensors) return false;
  // Without this, a second call would add another "0", "1" and so on after the old ones.
  outputs->DeleteAllChildsByType("output", false);
  const std::vector<std::shared_ptr<Form>> found =
      tensors->GetAllSharedFormsByType("tensor", false, false);
  for (std::size_t i = 0; i < found.size(); ++i) {
    outputs->AddFormMove(Form("output", std::to_string(i)))->AddForm(found[i]);
  }
  return true;
}

void ONNXInput::AddButtons2(std::shared_ptr<Form> node, bool with_load_button) {
  if (!node) return;
  std::shared_ptr<Form> buttons = node->GetOrAddProperty("buttons");
  const std::shared_ptr<vlt::NodeViews> views = vlt::GetNodeViews();

  // One button per output; those of an earlier call go first, so a node
  // bound again and again keeps one set.
  buttons->DeleteAllFormsByLambda([](Form& form) { return form.HasProperty(kOutputButtonTag); },
                                  false);
  const std::vector<std::shared_ptr<Form>> outputs =
      node->GetAllSharedFormsByType("output", false, false);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    std::shared_ptr<Form> button = ButtonHelper::Instance().TensorButton(
        vlt::FirstWord(*outputs[i]), ButtonHelper::kOutputLabelPosition);
    // This tag is what the deletion above looks for; a button added without it would stay behind
    // on the next call.
    button->AddFormMove(Form(kOutputButtonTag));
    // The second coordinate grows by 0.17 per output: 0, 0.17, 0.34.
    views->AddOwnControl(buttons, std::move(button),
                         {0.49877f, static_cast<float>(static_cast<double>(i) * 0.17), 0.001f});
  }
  if (with_load_button) {
    views->AddControls(buttons, ButtonHelper::Instance().button_load_and_play,
                       {0.23f, 0.0f, 0.001f});
  }

  // The node's preview of its first output.
  std::shared_ptr<Form> visualization = node->GetSharedProperty("visualization");
  // The buttons are already in place here, so a node without this property only goes without a
  // preview.
  if (!visualization) return;
  visualization->DeleteAllFormsByType("visualize_tensor", false);
  visualization->AddFormMove(Form("visualize_tensor"));
  // A scale that is already set is kept; 0.5 is only the starting value.
  if (!visualization->HasProperty("image_scale"))
    visualization->AddFormMove(Form("image_scale", 0.5f));
  ComputeGraph("error").HandleNodeVisualization(node, false);

  // Looked up after HandleNodeVisualization, because the caption and quads are edited in what that
  // call leaves behind.
  std::shared_ptr<Form> preview = visualization->GetSharedProperty("visualize_tensor");
  std::shared_ptr<Form> text = preview ? preview->GetSharedFormByType("text", false) : nullptr;
  if (!text) return;
  // The preview's caption loses its leading tensor label; the feature maps
  // show their own colours.
  if (!text->word.empty()) text->word[0].erase(0, std::min<std::size_t>(12, text->word[0].size()));
  for (const std::shared_ptr<Form>& quad : preview->GetAllSharedFormsByType("quad", false, false)) {
    // A quad lacking either property is passed over.
    Form* texture = quad->GetPropertyPointerMUTABLE("texture");
    Form* remap = texture ? texture->GetPropertyPointerMUTABLE("color_remap") : nullptr;
    if (remap != nullptr) vlt::SetFirstWord(*remap, "");
  }
}
