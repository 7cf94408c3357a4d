// The layers of a model graph as neurons: one layer per node under its
// "visualization", sized from the node's output or weights, the node's output
// values on its neurons, and on request the weighted edges from the previous
// node's neurons and the biases. Main thread.
#include <algorithm>
#include <array>
#include <boost/log/trivial.hpp>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "form/Form.h"
#include "form/FormFields.h"
#include "model/ONNXHelper.h"
#include "ui/CoreForms.h"
#include "visual/FeatureMapViews.h"
#include "visual/LayerGenerator.h"
#include "visual/TensorMath.h"
#include "visual/Visual.h"

namespace {

// Adds the property when it is missing, so even asking for it can change the node.
std::shared_ptr<Form> Visualization(const std::shared_ptr<Form>& node) {
  return node->GetOrAddProperty("visualization");
}

// Falls back to the first word of the node itself when it has no "name"; used for log messages.
std::string NodeName(const std::shared_ptr<Form>& node) {
  const Form* name = node->GetPropertyPointer("name");
  return name != nullptr ? vlt::FirstWord(*name) : vlt::FirstWord(*node);
}

// With `direct` only the node's own property counts; otherwise the search goes through the forms
// below it. A missing operator gives an empty string, which matches no operator name in the
// callers.
std::string OperatorOf(const std::shared_ptr<Form>& node, bool direct) {
  std::shared_ptr<Form> op =
      direct ? node->GetSharedProperty("op_type") : node->GetSharedFormByType("op_type");
  return op ? vlt::FirstWord(*op) : std::string();
}

// A neuron count read from a shape value: truncated toward zero; nothing for
// a size below one or past the limit (told in the log).
std::optional<int> NeuronCount(float size, const std::shared_ptr<Form>& node) {
  // NaN and infinity have to go first, since casting them to int is undefined. A size of 10.7
  // becomes 10, and 0.5 gives no layer.
  if (!std::isfinite(size) || size < 1.0f) return std::nullopt;
  if (size > static_cast<float>(vlt::visual::kMaxNeurons)) {
    BOOST_LOG_TRIVIAL(warning) << "The layer of node \"" << NodeName(node) << "\" would have "
                               << static_cast<std::int64_t>(size) << " neurons, more than "
                               << vlt::visual::kMaxNeurons << ": not shown";
    return std::nullopt;
  }
  return static_cast<int>(size);
}

// The node is passed by value because MakeLayerV2 wants its anchor as a modifiable reference. The
// node only lends its width for the placement; the layer itself is added under `vis`, as one
// column of `neurons` rows.
void MakeNeuronLayer(std::shared_ptr<Form> node, int neurons, const std::shared_ptr<Form>& vis) {
  LayerGenerator().MakeLayerV2(node, {1, neurons, 1}, 0, vis, 0.0f);
}

// Whether the node's INT attribute "transB" is set (non-zero).
bool TransposedWeights(const std::shared_ptr<Form>& node) {
  // A missing attribute, or one of another type than INT, counts as not transposed. The stored
  // float is truncated first, so 0.5 would count as 0.
  std::shared_ptr<Form> attribute = ONNXHelper::GetAttributeByName(node, "transB");
  if (!attribute) return false;
  const Form* type = attribute->GetPropertyPointer("type");
  if (type == nullptr || vlt::FirstWord(*type) != "INT") return false;
  const Form* value = attribute->GetPropertyPointer("int");
  return value != nullptr && std::trunc(vlt::FirstValue(*value)) != 0.0f;
}

}  // namespace

void Visual::VisualizeGraph(std::shared_ptr<Form> graph) {
  if (!graph) return;
  std::shared_ptr<Form> nodes = graph->GetSharedProperty("nodes");
  if (!nodes || !graph->HasProperty("initializers")) return;
  for (const std::shared_ptr<Form>& node : nodes->GetAllSharedFormsByType("node")) {
    const std::string op = OperatorOf(node, true);
    // These two operators are sized by their weight matrix, so their layers appear even without
    // output values. Other operators depend on an output tensor with a usable shape.
    if (op == "Gemm" || op == "MatMul") {
      DisplayNeuronsFromWeightMatrix(node);
    } else {
      DisplayNeuronsFromOutput(node);
    }
  }
}

void Visual::DisplayNeuronsFromOutput(std::shared_ptr<Form> node) {
  if (!node) return;
  std::shared_ptr<Form> outputs = node->GetSharedProperty("outputs");
  std::shared_ptr<Form> tensor = outputs ? outputs->GetSharedFormByType("tensor") : nullptr;
  if (!tensor) return;
  std::shared_ptr<Form> shape = tensor->GetSharedFormByType("shape");
  std::shared_ptr<Form> vis = Visualization(node);
  // The earlier layer goes before the shape is judged: repeated calls do not pile up layers, and a
  // node whose shape has become unusable does not keep an outdated one.
  vis->DeleteAllFormsByType("layer_data", false);
  // A shape of fewer than two sizes has no neuron count.
  if (!shape || shape->value.size() < 2) return;
  // The second size is taken as the neuron count, the first being the batch: (1, 10) gives 10
  // neurons, and (1, 64, 28, 28) gives 64, one per channel.
  const std::optional<int> neurons = NeuronCount(shape->value[1], node);
  if (!neurons) return;
  MakeNeuronLayer(node, *neurons, vis);
  // Has to follow the making of the layer, because it looks up the "layer_data" just added under
  // the visualization.
  UpdateNeuronOutputs(node);
}

void Visual::DisplayNeuronsFromWeightMatrix(std::shared_ptr<Form> node) {
  std::shared_ptr<Form> weights = vlt::visual::GetInitializerFromInput(1, node);
  if (!weights) return;
  std::vector<float> dims;
  if (const Form* shape = weights->GetFormPointerByType("shape")) {
    for (float size : shape->value) {
      // Zero sizes are reported and left out, and the remaining ones move up: (0, 10) leaves only
      // {10}, too few for a matrix.
      if (std::trunc(size) == 0.0f) {
        std::cerr << "error: no dims found in tensor" << std::endl;
        continue;
      }
      dims.push_back(std::trunc(size));
    }
  }
  // With no sizes at all the node keeps its earlier layer; with just one, the earlier layer is
  // removed below and none replaces it.
  if (dims.empty()) return;
  std::shared_ptr<Form> vis = Visualization(node);
  vis->DeleteAllFormsByType("layer_data", false);
  if (dims.size() < 2) return;
  // The neurons are the outputs of the product. Weights of 128 x 10 turn 128 inputs into 10
  // outputs, so the second size counts; with transB the same layer is stored as 10 x 128 and the
  // first one does.
  const std::optional<int> neurons = NeuronCount(TransposedWeights(node) ? dims[0] : dims[1], node);
  if (neurons) MakeNeuronLayer(node, *neurons, vis);
}

void Visual::Gemm(std::shared_ptr<Form> node) {
  DisplayNeuronsFromWeightMatrix(std::move(node));
}

// MatMul has no "transB" attribute, so the shared code takes the second size for it.
void Visual::MatMul(std::shared_ptr<Form> node) {
  DisplayNeuronsFromWeightMatrix(std::move(node));
}

// Works only on a layer that already exists and returns quietly if the layer, the tensor or one of
// their parts is missing, so it can be called again whenever the node has new output values.
void Visual::UpdateNeuronOutputs(std::shared_ptr<Form> node) {
  if (!node) return;
  std::shared_ptr<Form> vis = Visualization(node);
  std::shared_ptr<Form> layer = vis->GetSharedProperty("layer_data");
  std::shared_ptr<Form> tensor = node->GetSharedFormByType("tensor");
  if (!layer || !tensor) return;
  std::shared_ptr<Form> vertex = layer->GetSharedFormByType("vertex");
  std::shared_ptr<Form> data = tensor->GetSharedFormByType("data");
  if (!vertex || !data) return;
  if (std::shared_ptr<Form> output = vertex->GetSharedProperty("output"))
    output->value = data->value;
}

// Both this node and the previous one need their layers first, since the edge is built between the
// two "vertex" forms; if either is missing, nothing is changed in the edges.
void Visual::DisplayEdgeMatrix(std::shared_ptr<Form> node) {
  if (!node) return;
  std::shared_ptr<Form> previous = vlt::visual::GetPreviousNode(node);
  const std::string op = OperatorOf(node, false);
  if (!previous) return;
  std::shared_ptr<Form> previous_vertex = Visualization(previous)->GetSharedFormByType("vertex");
  std::shared_ptr<Form> vis = Visualization(node);
  std::shared_ptr<Form> vertex = vis->GetSharedFormByType("vertex");
  if (!previous_vertex || !vertex) return;
  // The old edge is dropped before the limit and the build are tried, so a refused or failed
  // attempt leaves the node without connections.
  vis->DeleteAllFormsByType("edge", false);

  // Two layers of many thousand neurons would ask for more edge rows than memory holds.
  const std::uint64_t rows =
      static_cast<std::uint64_t>(vertex->value.size()) * previous_vertex->value.size();
  // Each pair of neurons takes one row: two layers of 4096 neurons ask for 4096 x 4096 = 16777216.
  // The count is formed in 64 bits and checked before anything is built.
  if (rows > vlt::visual::kMaxEdgeRows) {
    BOOST_LOG_TRIVIAL(warning) << "The connections into node \"" << NodeName(node) << "\" ("
                               << vertex->value.size() << " x " << previous_vertex->value.size()
                               << " = " << rows << ") are more than " << vlt::visual::kMaxEdgeRows
                               << ": not shown";
    return;
  }
  std::shared_ptr<Form> edge;
  try {
    edge = CoreForms::BuildEdgeFromVpointers(vertex, previous_vertex);
  } catch (const std::invalid_argument& error) {
    // A layer whose neurons are not generated yet has no rows to connect.
    BOOST_LOG_TRIVIAL(info) << "No connections into node \"" << NodeName(node)
                            << "\": " << error.what();
    return;
  }
  edge->AddFormMove(Form("edge_color_mode", "weight"));
  edge->AddFormMove(Form("highlight_input"));
  // An edge of any operator but these three matrix products gets the "one_to_one" marker, and so
  // does that of a node without an operator.
  if (op != "MatMul" && op != "Gemm" && op != "MatMulInteger")
    edge->AddFormMove(Form("one_to_one"));
  vis->AddForm(edge);
}

// Needs the edge that DisplayEdgeMatrix adds; without it, or without weights on input 1, nothing
// happens.
void Visual::DisplayWeights(std::shared_ptr<Form> node) {
  std::shared_ptr<Form> weights = vlt::visual::GetInitializerFromInput(1, node);
  if (!weights) return;
  std::shared_ptr<Form> edge = Visualization(node)->GetSharedProperty("edge");
  if (!edge) return;
  std::shared_ptr<Form> weight = edge->GetSharedProperty("weight");
  const Form* data = weights->GetPropertyPointer("data");
  if (!weight || data == nullptr) return;
  // The weights fill the edge's rows in their element order; the row count stays the edge's.
  const std::size_t n = std::min(weight->value.size(), data->value.size());
  // The shorter side sets the limit: 6 weights on 4 rows fill all 4 and drop 2, while 4 weights on
  // 6 rows leave the last 2 at their earlier values.
  std::copy_n(data->value.begin(), n, weight->value.begin());
}

// Input 2 is where Gemm and Conv take their optional bias. A node without it, such as a MatMul, is
// left as it is.
void Visual::DisplayBiases(std::shared_ptr<Form> node) {
  std::shared_ptr<Form> biases = vlt::visual::GetInitializerFromInput(2, node);
  if (!biases) return;
  std::shared_ptr<Form> layer = Visualization(node)->GetSharedProperty("layer_data");
  if (!layer) return;
  std::shared_ptr<Form> vertex = layer->GetSharedFormByType("vertex");
  std::shared_ptr<Form> bias = vertex ? vertex->GetSharedProperty("bias") : nullptr;
  const Form* data = biases->GetPropertyPointer("data");
  // The whole list of values is replaced, so its length becomes that of the bias tensor, unlike in
  // DisplayWeights, where the edge's row count is kept.
  if (bias && data != nullptr) bias->value = data->value;
}
