// Builds the form tree of a mapped ONNX model: the model form, its graph with
// the input, output and node forms, their labelled boxes, anchors and buttons,
// the links from every node input to the form producing its value, the value,
// type, tensor and attribute forms, mock inputs, the user input node, and the
// layout. The tree is reached afterwards through the model record's `form`.
#pragma once

#include <cstddef>
#include <glm/vec3.hpp>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "form/Form.h"
#include "model/ONNXMapper.h"

namespace onnx {
class AttributeProto;
class TensorProto;
class TypeProto;
}  // namespace onnx

class ONNX2Form {
 public:
  // The documentation text of exposed intermediate outputs.
  static const std::string IR_OUT_DOC_STRING;
  // The colour of the user input node, the one that loads and runs the user's input.
  static constexpr glm::vec3 kUserInputColor{0.72f, 0.58f, 0.02f};

  // Copies of the tensor button's template, made ahead on a thread of their
  // own while the model is built.
  class ButtonStock;

  // What one model build carries from node to node: whether the nodes given
  // buttons so far belong to a chain that began at a convolution (they then
  // get the feature-map button), and the build's stock of tensor buttons, if
  // any. One per model build, so overlapping builds and successive models
  // never share it.
  struct FeatureMapChain {
    bool conv_node_chain = false;
    ButtonStock* stock = nullptr;
  };

  // ---- The model ----
  // `hierarchical` chooses the graphviz layout over the breadth-first one;
  // `position` is the layout's origin.
  static void BuildForm(std::shared_ptr<ONNXMapper> mapper, bool hierarchical, glm::vec3 position);
  static void SetupModelForm(std::shared_ptr<ONNXMapper::ONNXModel> model, FeatureMapChain& chain);
  static std::shared_ptr<Form> BuildUserInputNode();
  // Moves the graph so that its leftmost external input sits at x = y = 0.
  static void CenterModel(std::shared_ptr<Form> model_form);

  // ---- Graph, inputs, outputs and nodes ----
  static void SetupGraphForm(std::shared_ptr<ONNXMapper::ONNXGraph> graph,
                             std::shared_ptr<Form> parent, FeatureMapChain& chain);
  static void SetupInputForm(std::shared_ptr<ONNXMapper::ONNXInput> input,
                             std::shared_ptr<Form> inputs);
  static void SetupOutputForm(std::shared_ptr<ONNXMapper::ONNXOutput> output,
                              std::shared_ptr<Form> outputs);
  static void SetupNodeForm(std::shared_ptr<ONNXMapper::ONNXNode> node, std::shared_ptr<Form> nodes,
                            int index, FeatureMapChain& chain);
  static std::shared_ptr<Form> BuildNode(std::string name, glm::vec3 position);
  static void BuildNodeAnchors(std::shared_ptr<ONNXMapper::ONNXNode> node);
  static void BuildOutputAnchor(std::shared_ptr<ONNXMapper::ONNXOutput> output);
  static void BuildInputAnchor(std::shared_ptr<ONNXMapper::ONNXInput> input);
  static void AddEdgeAnchorsToShape(std::shared_ptr<Form>& shape, bool input, bool output);
  // Links every node input to the initializer, node output or graph input it reads.
  static void SetupNodeInputVpointers(std::shared_ptr<ONNXMapper::ONNXGraph> graph);

  // The root of a part of the model under construction: the parent of the
  // forms added below it, with no index of its own. A model is built form by
  // form and joins an indexed tree (the universe) once, whole; an index kept
  // true through every one of those additions would cost more than the few
  // searches of the build save.
  template <typename... Args>
  static std::shared_ptr<Form> MakeBuildRoot(Args&&... args) {
    auto root = std::make_shared<Form>(std::forward<Args>(args)...);
    root->subforms.owner = root;
    return root;
  }

  // ---- Values, types, tensors and attributes ----
  // Adds a child `type` whose first word is `value` (decimal for numbers); nothing when !add.
  template <typename T>
  static std::shared_ptr<Form> AddFormWithWord(std::shared_ptr<Form> parent,
                                               const std::string& type, const T& value, bool add);
  static void SetupONNXDataForm(std::shared_ptr<ONNXMapper::ONNXData> record,
                                const std::string& type, const std::string& word, bool labelled);
  static std::shared_ptr<Form> BuildDataForm(const std::string& type, const std::string& word,
                                             bool labelled, glm::vec3 position);
  static void SetupValueInfoForm(const onnx::ValueInfoProto* value_info, std::shared_ptr<Form> form,
                                 std::shared_ptr<Form> parent);
  static void SetupTypeForm(const onnx::TypeProto* type, std::shared_ptr<Form> type_form);
  static std::shared_ptr<Form> SetupTensorForm(const onnx::TensorProto* tensor,
                                               std::shared_ptr<Form> parent);
  static void SetupAttributeForm(const onnx::AttributeProto* attribute,
                                 std::shared_ptr<Form> attributes, FeatureMapChain& chain);
  static void AddShapeLabel(std::shared_ptr<Form> form);

  // ---- Buttons ----
  // Starts making `count` copies of the tensor button's template ahead; the
  // thread stops when the stock goes.
  static std::shared_ptr<ButtonStock> StartButtonStock(std::size_t count);
  // `word`: the node's operator type, "Output" for an external input, "Input"
  // for an initialized one.
  static void AddButtons(std::shared_ptr<Form> form, const std::string& word,
                         FeatureMapChain& chain);
};

template <typename T>
std::shared_ptr<Form> ONNX2Form::AddFormWithWord(std::shared_ptr<Form> parent,
                                                 const std::string& type, const T& value,
                                                 bool add) {
  static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, long long> ||
                std::is_same_v<T, int>);
  if (!add || !parent) return nullptr;
  if constexpr (std::is_same_v<T, std::string>) {
    return parent->AddFormMove(Form(type, value));
  } else {
    return parent->AddFormMove(Form(type, std::to_string(value)));
  }
}
