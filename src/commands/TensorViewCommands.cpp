// The commands of the tensor panel (which tensor it shows and how, the model
// run on the user's input file, the NumPy export) and of the feature maps and
// filters drawn beside a model's nodes. They run on the main thread, inside
// the transform that named them, and change the live tree directly.
#include <exception>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "commands/CommandServices.h"
#include "commands/PluginManager.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "form/Global.h"
#include "formfile/Converter.h"
#include "model/ComputeGraph.h"
#include "model/KerasHelper.h"
#include "model/ONNXInput.h"
#include "net/AnalyticsProvider.h"
#include "tensor/LogHelper.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"
#include "visual/FeatureMapViews.h"
#include "visual/Visual.h"
#include "visual/VisualForms.h"

namespace {

// Shared by the attribute, output and input commands, for a tensor that cannot be found.
constexpr const char* kNotFound = "Tensor data not found.";

// Gives an empty word when the view or its type is missing, so comparisons with names such as "3D"
// simply fail. The form is read at each call, which lets a command change the type and ask again.
std::string ViewType(const std::shared_ptr<Form>& core_form) {
  std::shared_ptr<Form> view = vlt::visual::FindPanelForm(core_form, "tensor_view");
  const Form* type = view ? view->GetPropertyPointer("view_type") : nullptr;
  return type ? vlt::FirstWord(*type) : std::string();
}

// The tensor panel, shown; empty when the interface has none.
std::shared_ptr<Form> ShowTensorPanel(const std::shared_ptr<Form>& core_form) {
  std::shared_ptr<Form> panel = vlt::visual::FindPanelForm(core_form, "tensor_panel");
  // The commands do this before they look for their tensor, so the panel is already open if they
  // end with an error message in it.
  if (panel) panel->SetSubformWord("skip_form", "false");
  return panel;
}

// Records the kind and name of the tensor on the panel. A missing panel is accepted, so callers
// need not test for it first.
void SetShown(const std::shared_ptr<Form>& panel, const std::string& kind,
              const std::string& name) {
  if (!panel) return;
  panel->SetSubformWord("tensor_type", kind);
  panel->SetSubformWord("tensor_name", name);
}

// With no panel the helper gets an empty form and answers true, so the camera is reset.
bool CameraNeedsReset(const std::shared_ptr<Form>& core_form) {
  return DoResetTensorCam(vlt::visual::FindPanelForm(core_form, "tensor_panel"));
}

// A matched form: a direct child of the command form or of its insite wrapper.
std::shared_ptr<Form> Matched(Form& command, const char* type) {
  // A direct child wins over one in the wrapper. Both lookups can fail, so callers have to test
  // the result.
  if (std::shared_ptr<Form> direct = command.GetSharedProperty(type)) return direct;
  std::shared_ptr<Form> wrapper = command.GetSharedProperty("insite_wrapper");
  return wrapper ? wrapper->GetSharedProperty(type) : nullptr;
}

// Draws the node's feature maps and output heads again, with its own scale.
void RedrawNode(const std::shared_ptr<Form>& node, bool channels_last) {
  ComputeGraph("error").HandleNodeVisualization(node, channels_last);
}

}  // namespace

// An empty scope, or one with no tagged form in it, falls back to the root held since
// construction.
std::shared_ptr<Form> PluginManager::CoreForm(const std::shared_ptr<Form>& scope) const {
  if (scope) {
    if (std::shared_ptr<Form> tagged = scope->GetSharedFormByTag("core_ui")) return tagged;
  }
  return root;
}

// Lets the user choose a file, loads it as tensors, places them under the input node's outputs and
// runs the model on them. Keras models go to their own loader instead. Failures after the model
// and node are found arrive as exceptions and are shown through the Timeline.
std::shared_ptr<Form> PluginManager::LoadAndRunUserInput(Form& command,
                                                         const std::shared_ptr<Form>&) {
  std::shared_ptr<Form> model = Matched(command, "model");
  // The match nearest the command is preferred; only without one is the command form searched for
  // a model.
  if (!model) model = command.GetSharedFormByType("model");
  // This comes before the search for a node, because the Keras loader needs only the model.
  if (model && model->HasProperty("keras_model_tag")) {
    vlt::LoadKerasInputs(*core, model);
    return nullptr;
  }
  // The button's own node; a transform that matched only the model means its user input.
  std::shared_ptr<Form> node = Matched(command, "node");
  // The "UserInput" node is looked for through the model first and then through its graph, so
  // either placing of the nodes is found.
  if (!node && model) {
    node = model->GetSubformWithWord("node", "UserInput");
    std::shared_ptr<Form> graph = node ? nullptr : model->GetSharedFormByType("graph");
    if (graph) node = graph->GetSubformWithWord("node", "UserInput");
  }
  Timeline& timeline = *core->timeline;
  if (!model || !node) {
    timeline.Error("Button error, try reloading the model.");
    return nullptr;
  }
  try {
    LogHelper::Instance().Message("INFO:", "Loading file..");
    const std::string path =
        vlt::commands::OpenFile(*core, "np", "pb,png,npy,jpg,npz,jpeg,tga,bmp,hdr,pic");
    Global::Analytics.Track("Clicked Load and Run Input Button", {{"filepath", path}}, false);
    std::error_code missing;
    // The overload with an error code does not throw: a path that cannot be examined counts as
    // absent and gives the same message as a missing file.
    if (!path.empty() && !std::filesystem::exists(path, missing)) {
      throw std::runtime_error("Failed to load input: " + path + ", file does not exist!");
    }
    // An empty path is not an error. It is logged and still handed to the loader, and if that
    // yields no inputs the command ends without an error message.
    if (path.empty()) LogHelper::Instance().Message("INFO:", "Did not load empty file");
    std::shared_ptr<Form> inputs = ONNXInput::LoadFileInputs(path);
    if (!inputs) return nullptr;

    // The order matters: the new tensors enter the tree first, and the pointers and the model's
    // inputs are refreshed after that, so the run below works with the file just loaded.
    ONNXInput::SetOutputsForm(node->GetSharedFormByType("outputs"), inputs);
    ONNXInput::AddButtons2(node, false);
    model->InitializeVpointers(false);
    ONNXInput::RefreshONNXInputs(model, true);
    Global::Analytics.Track("Loaded and Bound ONNX Inputs", nullptr, false);
    timeline.DisplayMessage("INFO:", "Running model inference..", true);
    // Inference needs a model with a uuid that is registered in the core's models. Otherwise the
    // run is skipped without an error, and the loaded inputs stay bound to the node.
    if (!model->uuid.empty()) {
      auto found = core->models.find(vlt::FirstUuid(*model));
      if (found != core->models.end()) {
        ComputeGraph("error").ExecuteComputeGraph(found->second);
        // The panel is redrawn after the run, so that it can show the new values, and its camera
        // is reset regardless of the view type.
        Visual::RefreshVisualizedTensor(core->root, true);
      }
    }
    timeline.CloseMessage();
  } catch (const std::exception& error) {
    // The exception may come from the run, while the progress message is up, so that message is
    // closed before the error is shown.
    timeline.CloseMessage();
    timeline.Error(error.what());
  }
  return nullptr;
}

// Keeps the user's camera unless the kind of view has changed since the camera was marked.
std::shared_ptr<Form> PluginManager::VisualizeTensorRefresh(Form&,
                                                            const std::shared_ptr<Form>& scope) {
  std::shared_ptr<Form> core_form = CoreForm(scope);
  Visual::RefreshVisualizedTensor(core_form, CameraNeedsReset(core_form));
  return nullptr;
}

// Differs from VisualizeTensorRefresh only in resetting the camera each time.
std::shared_ptr<Form> PluginManager::VisualizeTensorRefreshCenter(
    Form&, const std::shared_ptr<Form>& scope) {
  Visual::RefreshVisualizedTensor(CoreForm(scope), true);
  return nullptr;
}

// Makes the same call as VisualizeTensorValues, but with the camera reset forced rather than
// decided by the view type. No tensor is passed in either case.
std::shared_ptr<Form> PluginManager::VisualizeFeatureMaps(Form&,
                                                          const std::shared_ptr<Form>& scope) {
  vlt::visual::ShowFeatureMapsInPanel(nullptr, CoreForm(scope), true);
  return nullptr;
}

std::shared_ptr<Form> PluginManager::VisualizeTensorValues(Form&,
                                                           const std::shared_ptr<Form>& scope) {
  std::shared_ptr<Form> core_form = CoreForm(scope);
  vlt::visual::ShowFeatureMapsInPanel(nullptr, core_form, CameraNeedsReset(core_form));
  return nullptr;
}

// The exporter gets a function that asks for the path, so the save dialog opens only when the
// exporter calls it. The function captures this manager and must not outlive it.
std::shared_ptr<Form> PluginManager::TensorExportNpy(Form&, const std::shared_ptr<Form>& scope) {
  Visual::ExportTensorToNpy(CoreForm(scope),
                            [this] { return vlt::commands::SaveFile(*core, "np", "npy"); });
  return nullptr;
}

// The panel's "tensor_metrics" form tells which attribute is wanted, and the command form supplies
// the attributes to search. The attribute with that name is marked as the last one clicked, and
// its tensor is then drawn in the panel.
std::shared_ptr<Form> PluginManager::VisualizeAttributeTensor(Form& command,
                                                              const std::shared_ptr<Form>& scope) {
  std::shared_ptr<Form> core_form = CoreForm(scope);
  std::shared_ptr<Form> panel = ShowTensorPanel(core_form);
  std::shared_ptr<Form> metrics = vlt::visual::FindPanelForm(core_form, "tensor_metrics");
  const Form* name_form = metrics ? metrics->GetPropertyPointer("tensor_name") : nullptr;
  std::shared_ptr<Form> attributes = command.GetSharedFormByType("attributes");
  // Without a name or attributes the command ends silently, although the panel has been shown by
  // now.
  if (!name_form || !attributes) return nullptr;
  std::shared_ptr<Form> attribute;
  // The first "name" form with the wanted word and a living parent decides; the parent is the
  // attribute itself. The parent link is weak, so it can be empty even when the name matches.
  for (const std::shared_ptr<Form>& name : attributes->GetAllSharedFormsByType("name")) {
    if (vlt::FirstWord(*name) != vlt::FirstWord(*name_form)) continue;
    attribute = name->parent.lock();
    if (attribute) break;
  }
  if (!attribute) return nullptr;

  // One attribute of the whole interface is the one shown.
  if (core_form) core_form->DeleteAllFormsByType("last_clicked_attribute", false, true);
  // The attributes come from the command form and need not lie below the core form, so their old
  // marks are cleared separately.
  attributes->DeleteAllFormsByType("last_clicked_attribute", false, true);
  // The mark is placed before AttributeTensor is called, because that function is handed the whole
  // attributes form and not the chosen attribute.
  attribute->AddFormMove(Form("last_clicked_attribute"));
  if (!attribute->GetSharedFormByType("type")) {
    Visual::VisualizeTensorError(core_form, kNotFound);
    return nullptr;
  }
  std::shared_ptr<Form> tensor = vlt::visual::AttributeTensor(attributes);
  if (!tensor) return nullptr;
  if (panel) panel->SetSubformWord("tensor_type", "attribute");
  std::shared_ptr<Form> view = vlt::visual::FindPanelForm(core_form, "tensor_view");
  // An attribute is not drawn in the "3D" view. The type is changed before it is read again below:
  // "3D" becomes "2D", which is not "feature_maps", so the camera is reset.
  if (view && ViewType(core_form) == "3D") view->SetSubformWord("view_type", "2D");
  Visual::VisualizeTensor(tensor, core_form, ViewType(core_form) != "feature_maps");
  return nullptr;
}

// Draws the first tensor found below the command form and notes on the panel which tensor it is
// and which model it belongs to.
std::shared_ptr<Form> PluginManager::VisualizeOutputTensor(Form& command,
                                                           const std::shared_ptr<Form>& scope) {
  std::shared_ptr<Form> core_form = CoreForm(scope);
  std::shared_ptr<Form> panel = ShowTensorPanel(core_form);
  std::shared_ptr<Form> tensor = command.GetSharedFormByType("tensor");
  if (!tensor) {
    Visual::VisualizeTensorError(core_form, kNotFound);
    return nullptr;
  }
  SetShown(panel, "tensor", vlt::FirstWord(*tensor));
  if (panel) {
    // The panel keeps a link to the tensor's model. The link is set only if the tensor has a model
    // above it.
    std::shared_ptr<Form> scope_pointer = panel->GetOrAddProperty("model_scope_ptr");
    vlt::SetFirstWord(*scope_pointer, "model_scope");
    if (std::shared_ptr<Form> model = tensor->GetFirstAncestor("model"))
      scope_pointer->link = model;
  }
  Visual::VisualizeTensor(tensor, core_form, true);
  return nullptr;
}

// The clicked text gives the name, and the model above that text limits the search, so an equal
// name in another model is not picked up.
std::shared_ptr<Form> PluginManager::VisualizeInputTensor(Form& command,
                                                          const std::shared_ptr<Form>& scope) {
  std::shared_ptr<Form> core_form = CoreForm(scope);
  std::shared_ptr<Form> panel = ShowTensorPanel(core_form);
  std::shared_ptr<Form> text = command.GetSharedFormByType("text");
  const std::string name = text ? vlt::FirstWord(*text) : std::string();
  std::shared_ptr<Form> model = text ? text->GetFirstAncestor("model") : nullptr;
  std::shared_ptr<Form> candidate;
  if (model) {
    // An initializer of that name, else a node, else a model output.
    if ((candidate = model->GetSharedFormByTypeAndWord("tensor", name))) {
      SetShown(panel, "initializer", name);
    } else if ((candidate = model->GetSharedFormByTypeAndWord("node", name))) {
      SetShown(panel, "node", name);
    } else if (std::shared_ptr<Form> output = model->GetSharedFormByTypeAndWord("output", name)) {
      // An output is not itself the form to draw: its "tensor" child is, and if there is none the
      // candidate stays empty and the error below is shown.
      SetShown(panel, "output", vlt::FirstWord(*output));
      candidate = output->GetSharedFormByType("tensor");
    }
  }
  // Catches every way of having nothing to draw: no text, no model above it, no form of that name,
  // or an output without a tensor.
  if (!candidate) {
    Visual::VisualizeTensorError(core_form, kNotFound);
    return nullptr;
  }
  // Feature maps keep their camera whatever this answer is; other views follow it. A "3D" view
  // with a camera marked "2D" is reset, and a "2D" view with the same camera is not.
  const bool reset = CameraNeedsReset(core_form);
  Visual::VisualizeTensor(candidate, core_form,
                          ViewType(core_form) == "feature_maps" ? false : reset);
  return nullptr;
}

// Builds a fresh warning from its form file each time. If the file cannot be loaded, or there is
// no place for it, the message goes to the error stream, so it is not lost.
std::shared_ptr<Form> PluginManager::VisualizeTensorWarning(Form& command,
                                                            const std::shared_ptr<Form>&) {
  const Form* message_form = command.GetPropertyPointer("message");
  const std::string message = message_form ? vlt::FirstWord(*message_form) : std::string();
  std::shared_ptr<Form> view = root ? root->GetSharedFormByType("tensor_view") : nullptr;
  std::shared_ptr<Form> warning;
  try {
    warning =
        vlt::Converter().LoadAndInit("forms/components/tensors/tensor_warning.vlt", "", nullptr);
  } catch (const std::exception&) {
    warning = nullptr;
  }
  std::shared_ptr<Form> text =
      warning ? warning->GetSharedFormByTag("tensor_warning_text_tag") : nullptr;
  if (!view || !text) {
    std::cerr << "[!] Tensor Warning: " << message << std::endl;
    return nullptr;
  }
  // Shown under the tensor view, in place of an earlier warning.
  vlt::SetFirstWord(*text, message);
  // Each warning loaded from the file replaces one of the same type, so the deletion has to come
  // before the new form is added, or it would remove that one too.
  view->DeleteAllFormsByType(warning->type, false, true);
  view->AddForm(warning);
  return nullptr;
}

// The step is 0.125 up or down: from 0.5, one step up gives 0.625. Without an "image_scale" no
// value is changed, but the node is still drawn again.
void PluginManager::ScaleNodeFeatureMaps(Form& command, float step) {
  std::shared_ptr<Form> node = command.GetSharedFormByType("node");
  if (!node) return;
  std::shared_ptr<Form> visualization = node->GetOrAddProperty("visualization");
  if (Form* scale = visualization->GetPropertyPointerMUTABLE("image_scale")) {
    vlt::SetFirstValue(*scale, vlt::FirstValue(*scale) + step);
  }
  RedrawNode(node, false);
}

// Finds the node by the tag "visualization", then gives it an empty "visualize_tensor" form and
// redraws it. Running the command again starts over from a single such form.
std::shared_ptr<Form> PluginManager::AddVisualizeTensorTag(Form& command,
                                                           const std::shared_ptr<Form>&) {
  std::shared_ptr<Form> node = command.GetSharedFormByTag("visualization");
  if (!node) return nullptr;
  std::shared_ptr<Form> visualization = node->GetOrAddProperty("visualization");
  const bool channels_last = visualization->HasProperty("channels_last");
  // Maps drawn before are released with their textures.
  for (const std::shared_ptr<Form>& maps :
       visualization->GetAllSharedFormsByType("visualize_tensor")) {
    ClearTextureCache(maps, *core);
  }
  visualization->DeleteAllFormsByType("visualize_tensor", false, true);
  visualization->AddFormMove(Form("visualize_tensor"));
  // The default of 0.5 is used only when no scale exists. RemoveVisualizeTensorTag leaves the
  // scale in place, so a size the user has stepped to, such as 0.625, returns when the maps are
  // shown again.
  if (!visualization->HasProperty("image_scale")) {
    visualization->AddFormMove(Form("image_scale", 0.5f));
  }
  RedrawNode(node, channels_last);
  return nullptr;
}

std::shared_ptr<Form> PluginManager::RemoveVisualizeTensorTag(Form& command,
                                                              const std::shared_ptr<Form>&) {
  std::shared_ptr<Form> node = command.GetSharedFormByType("node");
  if (!node) return nullptr;
  std::shared_ptr<Form> visualization = node->GetOrAddProperty("visualization");
  // The textures are released while their forms can still be found; after the deletion below this
  // search would miss them.
  ClearTextureCache(visualization, *core);
  visualization->DeleteAllFormsByType("visualize_tensor", false, true);
  return nullptr;
}

// Both the node and the clicked image must be direct children of the wrapper; unlike Matched, this
// does not look at the command form's own children.
std::shared_ptr<Form> PluginManager::ToggleFilterVisualization(Form& command,
                                                               const std::shared_ptr<Form>&) {
  std::shared_ptr<Form> wrapper = command.GetSharedProperty("insite_wrapper");
  std::shared_ptr<Form> node = wrapper ? wrapper->GetSharedProperty("node") : nullptr;
  std::shared_ptr<Form> quad = wrapper ? wrapper->GetSharedProperty("quad") : nullptr;
  if (!node || !quad) {
    std::cout << "Could not find node form or image (quad) form for filter visualization"
              << std::endl;
    return nullptr;
  }
  // GetOrAddProperty creates a missing "visualization", so the lookup has a form to search.
  // Without a scale the filter uses 0.5, the same default that AddVisualizeTensorTag sets.
  const Form* scale = node->GetOrAddProperty("visualization")->GetPropertyPointer("image_scale");
  vlt::visual::VisualizeConvFilter(node, quad, scale ? vlt::FirstValue(*scale) : 0.5);
  return nullptr;
}
