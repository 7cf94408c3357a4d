// Queries over the form tree of an imported model.

#include <onnx/onnx_pb.h>

#include <boost/log/trivial.hpp>
#include <functional>

#include "form/Form.h"
#include "form/FormFields.h"
#include "model/ONNXHelper.h"
#include "model/ONNXMapper.h"

namespace {

// The first word of the form's direct child of that type; empty when there is none.
std::string ChildWord(const Form& form, std::string_view type) {
  const Form* child = form.GetPropertyPointer(type);
  return child ? vlt::FirstWord(*child) : std::string();
}

// Direct children `type` of the child `holder` of `form`; empty when either is missing.
std::vector<std::shared_ptr<Form>> ChildrenOf(const std::shared_ptr<Form>& form,
                                              std::string_view holder, const std::string& type) {
  // A null form is accepted so that callers can pass on the result of a lookup without checking it
  // first.
  if (!form) return {};
  std::shared_ptr<Form> parent = form->GetSharedProperty(holder);
  return parent ? parent->GetAllSharedProperties(type) : std::vector<std::shared_ptr<Form>>{};
}

// Shared walk behind the set overloads of GetNodesByName and GetNodesByOpType. The set is handed
// through to `keep`, so their lambdas need no captures, and matches stay in the order GetNodes
// gives.
std::vector<std::shared_ptr<Form>> FilterNodes(
    const std::shared_ptr<Form>& model, const std::unordered_set<std::string>& words,
    const std::function<bool(const Form&, const std::unordered_set<std::string>&)>& keep) {
  std::vector<std::shared_ptr<Form>> kept;
  // GetNodes returns its own vector, so moving pointers out of it below leaves the form tree as it
  // was.
  for (std::shared_ptr<Form>& node : ONNXHelper::GetNodes(model)) {
    if (keep(*node, words)) kept.push_back(std::move(node));
  }
  return kept;
}

}  // namespace

// The result keeps the order ChildrenOf gives. ONNXInput binds user tensors to these inputs by
// position, so sorting or filtering differently here would send tensors to other inputs.
std::vector<std::shared_ptr<Form>> ONNXHelper::GetExternalInputs(std::shared_ptr<Form> model) {
  std::vector<std::shared_ptr<Form>> external;
  std::shared_ptr<Form> graph = model ? model->GetSharedProperty("graph") : nullptr;
  for (std::shared_ptr<Form>& input : ChildrenOf(graph, "inputs", "node")) {
    // Only the presence of the mark counts; its value is not read.
    if (input->HasProperty("external_input")) external.push_back(std::move(input));
  }
  return external;
}

std::vector<std::shared_ptr<Form>> ONNXHelper::GetAttributesBySubformWord(
    std::shared_ptr<Form> node, const std::string& type,
    const std::unordered_set<std::string>& words) {
  std::vector<std::shared_ptr<Form>> found;
  for (std::shared_ptr<Form>& attribute : ChildrenOf(node, "attributes", "attribute")) {
    // The presence test is not redundant: ChildWord gives an empty string for a missing child,
    // which would match if `words` held an empty string.
    if (attribute->HasProperty(type) && words.contains(ChildWord(*attribute, type))) {
      found.push_back(std::move(attribute));
    }
  }
  return found;
}

// The first match wins. The returned form is shared with the tree, so changes made through it
// change the model's attribute.
std::shared_ptr<Form> ONNXHelper::GetAttributeByName(std::shared_ptr<Form> node,
                                                     const std::string& name) {
  for (std::shared_ptr<Form>& attribute : ChildrenOf(node, "attributes", "attribute")) {
    if (ChildWord(*attribute, "name") == name) return attribute;
  }
  return nullptr;
}

std::vector<std::shared_ptr<Form>> ONNXHelper::GetNodes(std::shared_ptr<Form> model) {
  return ChildrenOf(model ? model->GetSharedProperty("graph") : nullptr, "nodes", "node");
}

std::vector<std::shared_ptr<Form>> ONNXHelper::GetNodesByName(
    std::shared_ptr<Form> model, const std::unordered_set<std::string>& names) {
  // A node without a "name" child is compared as an empty string, so it is kept only if the set
  // holds one.
  return FilterNodes(model, names, [](const Form& node, const auto& set) {
    return set.contains(ChildWord(node, "name"));
  });
}

std::vector<std::shared_ptr<Form>> ONNXHelper::GetNodesByName(std::shared_ptr<Form> model,
                                                              const std::string& name) {
  // Building the set explicitly selects the other overload; passing `name` itself would call this
  // method again without end.
  return GetNodesByName(std::move(model), std::unordered_set<std::string>{name});
}

// Words are compared exactly, case included. One call with {"Conv", "Relu"} collects both kinds in
// a single walk, interleaved as they stand in the graph.
std::vector<std::shared_ptr<Form>> ONNXHelper::GetNodesByOpType(
    std::shared_ptr<Form> model, const std::unordered_set<std::string>& op_types) {
  return FilterNodes(model, op_types, [](const Form& node, const auto& set) {
    return set.contains(ChildWord(node, "op_type"));
  });
}

std::vector<std::shared_ptr<Form>> ONNXHelper::GetNodesByOpType(std::shared_ptr<Form> model,
                                                                const std::string& op_type) {
  return GetNodesByOpType(std::move(model), std::unordered_set<std::string>{op_type});
}

std::shared_ptr<Form> ONNXHelper::GetNodeOutputByName(std::shared_ptr<Form> model,
                                                      const std::string& name) {
  for (const std::shared_ptr<Form>& node : GetNodes(model)) {
    for (std::shared_ptr<Form>& output : ChildrenOf(node, "outputs", "output")) {
      // An output is known by its own first word, unlike nodes and attributes, which carry a
      // "name" child. With equal names the first output in node order is returned.
      if (vlt::FirstWord(*output) == name) return output;
    }
  }
  return nullptr;
}

// Follows the "vpointer" link of each output to the form it refers to. Outputs without one are
// skipped, so positions in the result need not match positions among the node's outputs.
std::vector<std::shared_ptr<Form>> ONNXHelper::GetGraphOutputFormsForNode(
    std::shared_ptr<Form> node) {
  std::vector<std::shared_ptr<Form>> targets;
  for (const std::shared_ptr<Form>& output : ChildrenOf(node, "outputs", "output")) {
    if (const Form* vpointer = output->GetPropertyPointer("vpointer")) {
      // The link does not keep its target alive: lock() gives null once that form is gone, and the
      // null is added too. Callers must check each entry.
      targets.push_back(vpointer->link.lock());
    }
  }
  return targets;
}

void ONNXHelper::ClearInputVisualization(std::shared_ptr<Form> form) {
  if (form && form->HasProperty("input_visualizations")) {
    form->DeleteAllChildsByType("input_visualizations", false, false);
  }
}

// Nothing is run within this call. It walks from graph to button to sequence and leaves a request
// there; true means that the sequence was found.
bool ONNXHelper::ExecuteModel(std::shared_ptr<Form> model) {
  std::shared_ptr<Form> graph = model ? model->GetSharedProperty("graph") : nullptr;
  std::shared_ptr<Form> button = graph ? graph->GetSharedProperty("execute_graph_button") : nullptr;
  std::shared_ptr<Form> sequence = button ? button->GetSharedProperty("sequence") : nullptr;
  // One test covers a missing model, graph, button or sequence, because each lookup passes null on
  // to the next.
  if (!sequence) {
    BOOST_LOG_TRIVIAL(error) << "Could not execute the sequence in the ONNX model"
                             << (graph ? vlt::FirstWord(*graph) : std::string());
    return false;
  }
  if (Form* active = sequence->GetPropertyPointerMUTABLE("active"))
    vlt::SetFirstWord(*active, "once");
  return true;
}

// Copies tensor contents from the mapper's protobuf into the existing forms, so the rest of the
// tree stays in place. Records and forms are paired by name, so their orders may differ.
void ONNXHelper::RefreshONNXInitializers(std::shared_ptr<Form> model,
                                         std::shared_ptr<ONNXMapper> mapper) {
  if (!model) {
    BOOST_LOG_TRIVIAL(error) << "Could not find old ONNX model to update the initializers";
    return;
  }
  std::shared_ptr<Form> graph = model->GetSharedProperty("graph");
  if (!graph) return;
  std::shared_ptr<Form> initializers = graph->GetSharedProperty("initializers");
  if (!initializers) {
    BOOST_LOG_TRIVIAL(error) << "Could not access the initializers of the model";
    return;
  }
  if (!mapper || !mapper->onnx_model || !mapper->onnx_model->model_proto) return;
  // Fetched once, before the loop, since every record searches the same list.
  const std::vector<std::shared_ptr<Form>> tensors = initializers->GetAllSharedProperties("tensor");
  for (const onnx::TensorProto& record : mapper->onnx_model->model_proto->graph().initializer()) {
    std::shared_ptr<Form> target;
    for (const std::shared_ptr<Form>& tensor : tensors) {
      if (ChildWord(*tensor, "name") == record.name()) {
        target = tensor;
        break;
      }
    }
    if (!target) {
      BOOST_LOG_TRIVIAL(error)
          << "Could not find an initializer in the graph that has the following name: "
          << record.name();
      // A record without a form is logged and skipped, and the remaining ones are still refreshed.
      continue;
    }
    if (Form* data = target->GetPropertyPointerMUTABLE("data")) {
      // Only the elements are replaced. The "data" form itself and its siblings under the tensor
      // stay, so pointers to them remain valid.
      data->value = GetTensorData(&record)->value;
    }
  }
}

// Compares the input's declared dimensions with the elements of the tensor's "shape", position by
// position. For declared 0, 3, 224, 224 a tensor of 1, 3, 224, 224 matches, while 1, 3, 256, 224
// fails at index 2.
bool ONNXHelper::ONNXInputTensorDimensionMatch(std::shared_ptr<Form> input,
                                               std::shared_ptr<Form> tensor) {
  const Form* dimensions = nullptr;
  if (input) {
    const Form* type = input->GetPropertyPointer("type");
    const Form* shape = type ? type->GetPropertyPointer("tensor_shape") : nullptr;
    dimensions = shape ? shape->GetPropertyPointer("dimensions") : nullptr;
  }
  if (dimensions == nullptr) {
    BOOST_LOG_TRIVIAL(error) << "Could not find dimensions for "
                             << (input ? vlt::FirstWord(*input) : std::string()) << " ONNX input";
    return false;
  }
  const std::vector<const Form*> expected = dimensions->GetAllPropertyPtrs("dimension");
  const Form* shape = tensor ? tensor->GetPropertyPointer("shape") : nullptr;
  // The ranks must agree before the loop indexes both lists with one counter. An empty shape is
  // refused even when no dimensions are declared.
  if (shape == nullptr || shape->value.empty() || shape->value.size() != expected.size())
    return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const float size = vlt::FirstValue(*expected[i]);
    // Zero or less stands for a dimension not known in advance, so any size is accepted there,
    // with a warning.
    if (size <= 0.0f) {
      BOOST_LOG_TRIVIAL(warning)
          << "Could not infer expected dimension of size 0 or less, accepting tensor dimension of "
          << shape->value[i];
    } else if (size != shape->value[i]) {
      return false;
    }
  }
  return true;
}
