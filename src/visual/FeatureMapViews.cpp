/*
 * Builds the picture grid of a layer's feature maps and, for Conv nodes, the views of the filters
 * behind them. BuildFeatureMapForms makes the whole tree detached and only reads the node;
 * SwapInFeatureMaps then exchanges it for the previous one. VisualizeConvFilter opens or closes
 * one filter view on a map and records that in the node's "active_filter_indices". That list lies
 * beside the maps, not inside them, so it outlives a swap on the same node and lets a rebuild
 * reopen the listed views.
 */
#include "visual/FeatureMapViews.h"

#include <iostream>
#include <optional>

#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/Converter.h"
#include "render/RendererOpenGL3.h"
#include "ui/ButtonHelper.h"
#include "ui/CoreForms.h"
#include "visual/FeatureMaps.h"

namespace vlt::visual {
namespace {

bool IsConv(const std::shared_ptr<Form>& node) {
  const Form* op_type = node ? node->GetPropertyPointer("op_type") : nullptr;
  return op_type && FirstWord(*op_type) == "Conv";
}

// Creates both forms when they are absent, so even a lookup through this changes the node;
// IsFilterListed is the reading counterpart.
std::shared_ptr<Form> ActiveFilters(const std::shared_ptr<Form>& node) {
  return node->GetOrAddProperty("visualization")->GetOrAddProperty("active_filter_indices");
}

// The filter buttons of a map, on the map quad's first vertex.
void AddFilterButtons(Form& quad, float scale, bool active) {
  std::shared_ptr<Form> group = ButtonHelper::Instance().filter_buttons;
  if (!group) return;
  // The loaded button group is shared by all maps, so each map works on its own copy.
  group = group->DeepCopy();
  std::shared_ptr<Form> on = group->GetSharedFormByTag("filter_button_on");
  std::shared_ptr<Form> off = group->GetSharedFormByTag("filter_button_off");
  std::shared_ptr<Form> text = group->GetSharedProperty("text");
  if (!on || !off || !text) return;
  // Start from the hidden-filter state, where the "on" button is drawn; an active filter moves
  // "renderable" to the "off" button. The text is drawn in both states.
  on->AddFormMove(Form("renderable"));
  text->AddFormMove(Form("renderable"));
  if (active) {
    on->DeletePropertyByType("renderable");
    off->AddFormMove(Form("renderable"));
  }
  // Offset and size follow the map's scale: at 0.5 the group sits at (-0.15, 0.3) with scale 1.
  // The tiny z keeps it out of the quad's own plane.
  group->AddOrReplaceUniqueProperty(
      std::make_shared<Form>(CoreForms::BuildPosition(-0.3f * scale, 0.6f * scale, 0.000001f)));
  group->AddOrReplaceUniqueProperty(
      std::make_shared<Form>(CoreForms::BuildScale(2 * scale, 2 * scale, 1.0f)));
  if (std::shared_ptr<Form> vertex = quad.GetSharedProperty("vertex")) {
    vertex->AddForm(group);
    group->InitializeVpointers(false);
  }
}

// Whether the node lists the filter as shown, without adding anything to it.
bool IsFilterListed(const std::shared_ptr<Form>& node, int index) {
  const Form* visualization = node->GetPropertyPointer("visualization");
  const Form* filters =
      visualization ? visualization->GetPropertyPointer("active_filter_indices") : nullptr;
  return filters && filters->HasProperty(std::to_string(index));
}

// The filter view of one filter of the node's weights; empty (with a console
// line saying why) when the weights cannot show it.
std::optional<Form> BuildFilterView(const std::shared_ptr<Form>& node, int filter, double scale) {
  // Input 1 of an ONNX Conv holds the weights; input 0 is the data flowing in.
  std::shared_ptr<Form> weights = GetInitializerFromInput(1, node);
  std::shared_ptr<Form> shape = weights ? weights->GetSharedProperty("shape") : nullptr;
  std::shared_ptr<Form> data = weights ? weights->GetSharedProperty("data") : nullptr;
  if (!shape || !data) {
    std::cout << "Could not extract Initializer data to construct filter visualization"
              << std::endl;
    return std::nullopt;
  }
  const FilterKernelSet kernels = MakeFilterKernels(shape->value, data->value, filter);
  if (!kernels.error.empty()) {
    std::cout << kernels.error << std::endl;
    return std::nullopt;
  }

  Form view("filter_visualization");
  const auto s = static_cast<float>(2.0 * scale);
  view.AddFormMove(CoreForms::BuildScale(s, s, 1.0f));
  const std::size_t plane = static_cast<std::size_t>(kernels.height * kernels.width);
  // One quad per input channel of the filter, set one behind another along z: channels 0, 1 and 2
  // lie at 0.1, -0.2 and -0.5.
  for (std::int64_t c = 0; c < kernels.inputs; ++c) {
    Form kernel = CoreForms::BuildQuadCompact(
        "", {-0.25f, 0.0f, 0.1f - 0.3f * static_cast<float>(c)}, 0.25f, 0.25f);
    SetFirstWord(kernel.GetPropertyRefMutable("renderable"), "kernel");
    Form texture("texture");
    texture.AddFormMove(Form("num_channels", 1.0f));
    Form values("data");
    // Kernels lie back to back in the values, so for 3 by 3 kernels channel 2 takes values 18 to
    // 26.
    const auto first =
        kernels.values.begin() + static_cast<std::ptrdiff_t>(c * static_cast<std::int64_t>(plane));
    values.value.assign(first, first + static_cast<std::ptrdiff_t>(plane));
    texture.AddFormMove(std::move(values));
    texture.AddFormMove(Form("width", static_cast<float>(kernels.width)));
    texture.AddFormMove(Form("height", static_cast<float>(kernels.height)));
    texture.AddFormMove(Form("unfiltered"));
    texture.AddFormMove(Form("reload"));
    texture.AddFormMove(Form("color_remap", "turbo"));
    kernel.AddFormMove(std::move(texture));
    view.AddFormMove(std::move(kernel));
  }
  return view;
}

}  // namespace

// Requires `maps.values` to hold channels x height x width values, channel after channel, since
// each map is cut out without a bounds check. The node matters only in the world view, where a
// Conv node adds filter buttons.
std::shared_ptr<Form> BuildFeatureMapForms(const FeatureMapSet& maps, bool in_world, float scale,
                                           const std::shared_ptr<Form>& node) {
  auto result = Form::MakeRoot("visualize_tensor");
  result->AddFormMove(CoreForms::BuildPosition(0.0f, 0.5f, 0.15f));
  vlt::Converter converter;
  std::shared_ptr<Form> title =
      converter.LoadAndInit(in_world ? "forms/components/tensors/feature_maps_text_in_world.vlt"
                                     : "forms/components/tensors/feature_maps_text_in_panel.vlt",
                            "", nullptr);
  SetFirstWord(*title, "Feature Maps (H: " + std::to_string(maps.height) +
                           " x W: " + std::to_string(maps.width) + "): ");
  title->AddFormMove(Form("unselectable"));
  result->AddForm(title);

  const bool conv = in_world && IsConv(node);
  const std::size_t plane = static_cast<std::size_t>(maps.height * maps.width);
  for (std::int64_t i = 0; i < maps.channels; ++i) {
    auto data = std::make_shared<Form>("data");
    // With 4 by 5 maps a plane is 20 values, so channel 2 takes values 40 to 59.
    const auto first =
        maps.values.begin() + static_cast<std::ptrdiff_t>(i * static_cast<std::int64_t>(plane));
    data->value.assign(first, first + static_cast<std::ptrdiff_t>(plane));
    const int index = static_cast<int>(i);
    std::shared_ptr<Form> quad = result->AddFormMove(CoreForms::BuildTexture(
        static_cast<int>(maps.width), static_cast<int>(maps.height), 1,
        FeatureMapCorner(in_world, index, scale), data, scale, "turbo", true));
    if (!conv) continue;
    // VisualizeConvFilter reads this back to learn which filter a map belongs to.
    quad->AddFormMove(Form("index", static_cast<float>(index)));
    // Built apart from the tree: the node is read, never written.
    const bool active = IsFilterListed(node, index);
    AddFilterButtons(*quad, scale, active);
    // A listed filter gets its view again, so open views survive a rebuild of the maps. If the
    // weights cannot show it, the map stays without one.
    if (!active) continue;
    if (std::optional<Form> view = BuildFilterView(node, index, scale)) {
      quad->GetSharedProperty("vertex")->AddFormMove(std::move(*view));
    }
  }
  return result;
}

// Null maps leave the old ones in place. Textures are released while their forms still exist,
// because each form is what identifies its texture.
void SwapInFeatureMaps(const std::shared_ptr<Form>& owner, std::shared_ptr<Form> maps) {
  if (!owner || !maps) return;
  std::shared_ptr<Form> visualization = owner->GetOrAddProperty("visualization");
  if (std::shared_ptr<Form> old = visualization->GetSharedProperty("visualize_tensor")) {
    // The maps' own pixels; the icons of the filter buttons are shared files and stay.
    for (Form* texture : old->GetAllFormPtrsByType("texture")) {
      if (FirstWord(*texture).empty()) RendererOpenGL3::releaseTexture(*texture);
    }
  }
  visualization->DeleteFormByType("visualize_tensor", true);
  visualization->AddForm(std::move(maps));
}

// The list is a set of child forms whose type is the filter number, such as "12". Adding a number
// twice therefore keeps one entry.
void SetFilterActiveStatus(const std::shared_ptr<Form>& node, int index, bool active) {
  if (!node) return;
  std::shared_ptr<Form> filters = ActiveFilters(node);
  const std::string key = std::to_string(index);
  if (active) {
    filters->AddOrReplaceUniqueProperty(std::make_shared<Form>(key));
  } else {
    filters->DeleteFormByType(key);
  }
}

// Adds the empty list to a node that lacks one, so code that must leave the node untouched uses
// IsFilterListed instead.
bool IsFilterActiveStatus(const std::shared_ptr<Form>& node, int index) {
  return node && ActiveFilters(node)->HasProperty(std::to_string(index));
}

// Works as a toggle on the map's vertex: an existing view is removed and unlisted, otherwise one
// is built, attached and listed. View and list change together, so a later rebuild shows the same
// filters.
void VisualizeConvFilter(const std::shared_ptr<Form>& node, const std::shared_ptr<Form>& map_quad,
                         double scale) {
  if (!IsConv(node)) {
    std::cout << "This node was not detected as a Conv node of an ONNX model, filters cannot be "
                 "visualized"
              << std::endl;
    return;
  }
  std::shared_ptr<Form> vertex = map_quad ? map_quad->GetSharedProperty("vertex") : nullptr;
  if (!vertex) return;
  // A map quad without an "index" counts as filter 0.
  const int filter = static_cast<int>(map_quad->GetSubformValue("index", 0.0f, 0));
  if (vertex->HasProperty("filter_visualization")) {
    vertex->DeleteFormByType("filter_visualization", true);
    SetFilterActiveStatus(node, filter, false);
    return;
  }

  // Weights without four sizes and their data open nothing, and no empty view is left.
  std::optional<Form> view = BuildFilterView(node, filter, scale);
  if (!view) return;
  vertex->AddFormMove(std::move(*view));
  SetFilterActiveStatus(node, filter, true);
}

// Follows the first input's link to the form it points at, then climbs two parents to the node
// that owns it. The links and parents are weak pointers, so an expired one gives an empty result,
// as does a missing input.
std::shared_ptr<Form> GetPreviousNode(const std::shared_ptr<Form>& node) {
  std::shared_ptr<Form> inputs = node ? node->GetSharedFormByType("inputs") : nullptr;
  if (!inputs) return nullptr;
  const std::vector<std::shared_ptr<Form>> list = inputs->GetAllSharedFormsByType("input");
  if (list.empty()) return nullptr;
  std::shared_ptr<Form> link = list[0]->GetSharedFormByType("vpointer");
  std::shared_ptr<Form> target = link ? link->link.lock() : nullptr;
  std::shared_ptr<Form> parent = target ? target->parent.lock() : nullptr;
  return parent ? parent->parent.lock() : nullptr;
}

// For index 0 the result is the producing node, not an initializer; for higher ones it is the form
// the input links to. Callers after weights therefore start at 1.
std::shared_ptr<Form> GetInitializerFromInput(int index, const std::shared_ptr<Form>& node) {
  std::shared_ptr<Form> inputs = node ? node->GetSharedFormByType("inputs") : nullptr;
  // Negative indexes must stop here: -1 cast to size_t plus 1 wraps to 0, which would pass the
  // size test below.
  if (!inputs || index < 0) return nullptr;
  const std::vector<std::shared_ptr<Form>> list = inputs->GetAllSharedFormsByType("input");
  if (list.size() < static_cast<std::size_t>(index) + 1) return nullptr;
  if (index == 0) return GetPreviousNode(node);
  std::shared_ptr<Form> link =
      list[static_cast<std::size_t>(index)]->GetSharedFormByType("vpointer");
  return link ? link->link.lock() : nullptr;
}

}  // namespace vlt::visual
