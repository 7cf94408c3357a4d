/*
 * Builds neuron layers by loading a template form, writing the shape and index into it, placing it
 * and applying the transform that starts its generator. Setup collects handles to the template's
 * parts; a part that is not found stays empty and later steps pass over it, but without
 * "layer_data" no layer is made. The shape has to be written before the trigger is applied, since
 * the generator works from the template's values. Separate helpers sort the edges of a finished
 * model and hand weight vectors out to them in that order.
 */
#include "visual/LayerGenerator.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>

#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/Converter.h"
#include "transform/TransformWrapper.h"
#include "ui/CoreUI.h"

namespace {

// Accepts an empty handle and does nothing, which lets callers write to template parts that were
// not found.
void SetFirstValue(const std::shared_ptr<Form>& form, float value) {
  if (form) vlt::SetFirstValue(*form, value);
}

// A missing parent, a missing form and a stored zero all read as 0, so placement falls back to the
// bare offset.
float FirstValueBelow(const std::shared_ptr<Form>& form, const std::string& type) {
  std::shared_ptr<Form> found = form ? form->GetSharedFormByType(type) : nullptr;
  return found ? vlt::FirstValue(*found) : 0.0f;
}

// The layer's "position" x, y, z (each left alone when not given).
void Place(const std::shared_ptr<Form>& layer_data, std::optional<float> x, std::optional<float> y,
           std::optional<float> z) {
  std::shared_ptr<Form> position = layer_data->GetSharedProperty("position");
  if (!position) return;
  if (x) SetFirstValue(position->GetSharedProperty("x"), *x);
  if (y) SetFirstValue(position->GetSharedProperty("y"), *y);
  if (z) SetFirstValue(position->GetSharedProperty("z"), *z);
}

}  // namespace

LayerGenerator::Layer LayerGenerator::SetupFusedLayer(int index,
                                                      const std::array<int, 3>& shape) const {
  // The first factor is widened so that the product is formed in 64 bits: 65536 x 65536 x 1 is
  // seen as 4294967296 and refused, where 32 bits would wrap it to 0.
  const std::int64_t count = static_cast<std::int64_t>(shape[0]) * shape[1] * shape[2];
  if (count < 0 || count > std::numeric_limits<int>::max()) {
    throw std::invalid_argument("a layer of " + std::to_string(shape[0]) + " x " +
                                std::to_string(shape[1]) + " x " + std::to_string(shape[2]) +
                                " neurons cannot be made");
  }
  Layer layer;
  {
    vlt::Converter converter;
    layer.template_root = converter.LoadAndInit(kTemplate, "", nullptr);
  }
  if (!layer.template_root) {
    std::cout << "Could not load the layer template " << kTemplate << std::endl;
    // The handles are all empty at this point; the Make functions recognise the failure by the
    // missing "layer_data" and return null.
    return layer;
  }
  GetAndCheckSubform(layer.layer_data, layer.template_root, "layer_data");
  if (!layer.layer_data) return layer;
  GetAndCheckSubform(layer.vertex, layer.layer_data, "vertex");
  if (layer.vertex) GetAndCheckSubform(layer.layer, layer.vertex, "layer");

  // The play button's "mouse" sequence holds the trigger transform.
  const Form& generator = layer.layer_data->GetPropertyReference("zzzzzzzzzzzzzzzzzz")
                              .GetPropertyReference("layer_generator");
  if (!generator.IsNil()) {
    // The generator can hold several sequences; the first one named "mouse" is taken, and one
    // without a name is passed over. The const_cast is there to call the search through a const
    // reference.
    for (const std::shared_ptr<Form>& sequence :
         const_cast<Form&>(generator).GetAllSharedFormsByType("sequence")) {
      const Form* name = sequence->GetPropertyPointer("name");
      if (name == nullptr || vlt::FirstWord(*name) != "mouse") continue;
      GetAndCheckSubform(layer.transform, sequence, "transform");
      break;
    }
  }
  if (!layer.transform)
    std::cout << "Could not find the transform to trigger layer generator" << std::endl;

  GetAndCheckSubform(layer.layer_shape, layer.layer_data, "layer_shape");
  if (layer.layer_shape) {
    GetAndCheckSubform(layer.columns, layer.layer_shape, "columns");
    GetAndCheckSubform(layer.rows, layer.layer_shape, "rows");
    GetAndCheckSubform(layer.depth, layer.layer_shape, "depth");
  }
  // The handles and numbers pair up by position: a dense layer of 10 neurons comes in as {1, 10,
  // 1} and gets 1 column, 10 rows and depth 1. Handles left empty above are skipped.
  SetValues({layer.columns, layer.rows, layer.depth}, {shape[0], shape[1], shape[2]});
  SetFirstValue(layer.layer, static_cast<float>(index));
  layer.neuron_count = static_cast<int>(count);
  return layer;
}

// `out` is overwritten even on a miss, so no earlier handle survives in it.
void LayerGenerator::GetAndCheckSubform(std::shared_ptr<Form>& out,
                                        const std::shared_ptr<Form>& parent,
                                        const std::string& type) const {
  out = parent ? parent->GetSharedFormByType(type) : nullptr;
  if (!out) std::cout << "Could not get shared form by type \"" << type << "\"" << std::endl;
}

// Does nothing without the layer's data or its trigger, so a layer whose template lacks the
// transform is still placed and added, but not started. The transform runs with "layer_data" as
// the root of its own CoreUI, which is why the layer need not be in the tree yet.
void LayerGenerator::GenerateFusedLayer(Layer* layer) const {
  if (layer == nullptr || !layer->layer_data || !layer->transform) return;
  CoreUI core(layer->layer_data);
  TransformWrapper trigger(core, layer->transform, nullptr);
  trigger.ApplyTransform(false);
}

std::shared_ptr<Form> LayerGenerator::MakeLayerV2(std::shared_ptr<Form>& anchor,
                                                  const std::array<int, 3>& shape, int index,
                                                  std::shared_ptr<Form> parent,
                                                  float x_offset) const {
  Layer layer = SetupFusedLayer(index, shape);
  if (!layer.layer_data || !parent) return nullptr;
  // Only the anchor's width is read. A width of 2 with an offset of 0.1 puts the layer at x = 2 *
  // 0.5 + 0.1 = 1.1; an anchor without a width gives x = 0.1.
  const float width = FirstValueBelow(anchor, "width");
  Place(layer.layer_data, width * 0.5f + x_offset, 0.55f, 0.15f);
  // The trigger is applied while the template is still whole; the button's parts are taken out
  // only afterwards.
  GenerateFusedLayer(&layer);
  layer.layer_data->DeleteAllFormsByType("as_text", false);
  if (std::shared_ptr<Form> holder = layer.layer_data->GetSharedProperty("zzzzzzzzzzzzzzzzzz")) {
    if (std::shared_ptr<Form> generator = holder->GetSharedProperty("layer_generator"))
      generator->DeleteAllFormsByType("quad_compact", false);
  }
  parent->AddForm(layer.layer_data);
  return layer.layer_data;
}

std::shared_ptr<Form> LayerGenerator::MakeLayer(std::shared_ptr<Form>& parent,
                                                const std::array<int, 3>& shape, int index,
                                                float x_offset) const {
  Layer layer = SetupFusedLayer(index, shape);
  if (!layer.layer_data || !parent) return nullptr;
  const float width = FirstValueBelow(parent, "width");
  const std::shared_ptr<Form> position = parent->GetSharedProperty("position");
  // The template's own y is kept. A parent without a "position" counts as z = 0, which puts the
  // layer at z = 0.5.
  Place(layer.layer_data, width * 0.5f + x_offset, std::nullopt,
        FirstValueBelow(position, "z") + 0.5f);
  GenerateFusedLayer(&layer);
  parent->AddForm(layer.layer_data);
  return layer.layer_data;
}

std::shared_ptr<Form> LayerGenerator::MakeLayers(const std::vector<std::vector<int>>& sizes) const {
  std::shared_ptr<Form> layers = Form::MakeRoot("Layers");
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // Only the first number of an entry counts: {{4}, {3}} gives layers of 4 and 3 rows with
    // indices 1 and 2. An empty entry still makes a layer, with 0 rows, so the numbering stays in
    // step with the list.
    const int rows = sizes[i].empty() ? 0 : sizes[i][0];
    MakeLayer(layers, {1, rows, 1}, static_cast<int>(i) + 1, 0.0f);
  }
  return layers;
}

void LayerGenerator::SetValues(std::vector<std::shared_ptr<Form>> forms,
                               const std::vector<int>& values) const {
  for (std::size_t i = 0; i < forms.size() && i < values.size(); ++i)
    SetFirstValue(forms[i], static_cast<float>(values[i]));
}

// The weights are taken by value so that each matching vector can be moved into its edge without
// another copy.
void LayerGenerator::SetEdgeWeights(std::vector<std::shared_ptr<Form>>& edges,
                                    std::vector<std::vector<float>> weights) const {
  std::cout << "nn_model has " << weights.size() << "set of weights" << std::endl;
  std::size_t edge = 0;
  for (std::size_t j = 0; j < weights.size(); ++j) {
    // The edge cursor moves only on a match. With edges of 12 and 8 rows and vectors of 12, 3 and
    // 8 values, the first goes to edge 0, the 3 (a bias, say) is passed over, and the 8 goes to
    // edge 1.
    if (edge >= edges.size() || !edges[edge] || weights[j].size() != edges[edge]->value.size()) {
      continue;
    }
    std::cout << "weight[" << j << "] is of size: " << weights[j].size() << std::endl;
    if (std::shared_ptr<Form> weight = edges[edge]->GetSharedFormByType("weight"))
      weight->value = std::move(weights[j]);
    // The edge counts as used even if it has no "weight" form to fill, so the next vector is
    // compared with the next edge.
    ++edge;
  }
}

std::vector<std::shared_ptr<Form>> LayerGenerator::GetEdges(
    const std::shared_ptr<Form>& root) const {
  std::vector<std::shared_ptr<Form>> edges =
      root ? root->GetAllSharedFormsByType("edge") : std::vector<std::shared_ptr<Form>>{};
  // An edge without "layer_a" sorts as if it came from layer 0.
  auto layer_a = [](const std::shared_ptr<Form>& edge) {
    const Form* a = edge->GetPropertyPointer("layer_a");
    return a == nullptr ? 0.0f : vlt::FirstValue(*a);
  };
  // SetEdgeWeights gives out weights in list order, so this sort is what pairs them with the
  // layers. std::sort is not stable: edges with equal "layer_a" may come out in either order.
  std::sort(edges.begin(), edges.end(),
            [&](const std::shared_ptr<Form>& l, const std::shared_ptr<Form>& r) {
              return vlt::KeyLess(layer_a(l), layer_a(r));
            });
  return edges;
}
