// The graph form: graph inputs, outputs and nodes, their anchors, and the
// links from every node input to the form producing its value.

#include <onnx/onnx_pb.h>

#include <iostream>
#include <unordered_map>

#include "form/FormFields.h"
#include "model/ONNX2Form.h"
#include "tensor/ColorMap.h"
#include "ui/CoreForms.h"

namespace {

// Returns a copy of the child's first word. A missing child gives an empty string, so callers
// can't tell it from a child with an empty word.
std::string ChildWord(const Form& form, std::string_view type) {
  const Form* child = form.GetPropertyPointer(type);
  return child ? vlt::FirstWord(*child) : std::string();
}

// The "labels" of the vertex under the box's anchor.
std::shared_ptr<Form> AnchorLabels(const std::shared_ptr<Form>& quad, std::string_view anchor) {
  std::shared_ptr<Form> holder = quad ? quad->GetSharedProperty(anchor) : nullptr;
  std::shared_ptr<Form> vertex = holder ? holder->GetSharedProperty("vertex") : nullptr;
  // A missing box, anchor or vertex gives null, which AddLabel ignores; only the "labels" form
  // itself is created on demand.
  return vertex ? vertex->GetOrAddProperty("labels") : nullptr;
}

void AddLabel(const std::shared_ptr<Form>& labels, const std::string& name, bool unmovable) {
  if (!labels) return;
  Form label("label", name);
  // The mark goes on before the label is moved into the tree, as `label` must not be used after
  // that.
  if (unmovable) label.AddFormMove(Form("unmovable"));
  labels->AddFormMove(std::move(label));
}

// The first "output" of `holder`'s "outputs" whose word is `name`. The
// outputs are children of "outputs" and hold none of their own, so their
// children are all there is to look at: a search of the tree would weigh
// every "output" of the model for each name.
std::shared_ptr<Form> OutputNamed(const std::shared_ptr<Form>& holder, const std::string& name) {
  std::shared_ptr<Form> outputs = holder ? holder->GetSharedProperty("outputs") : nullptr;
  if (!outputs) return nullptr;
  for (std::shared_ptr<Form>& output : outputs->GetAllSharedProperties("output")) {
    if (vlt::FirstWord(*output) == name) return output;
  }
  return nullptr;
}

// The scheme holds both categories asked for here.
glm::vec3 HalfColor(const std::string& category) {
  // Halves each channel, so 0.8 becomes 0.4. The lookup uses `at`, which throws for a category the
  // scheme lacks instead of adding a black one.
  return 0.5f * vlt::node_color_scheme.at(category);
}

}  // namespace

// Builds the graph's forms in a fixed order. Inputs come before initializers, because the
// initializer loop looks up the finished input forms by name. Nodes are built in list order, since
// `chain` carries the feature-map state from one node to the next. The links between node inputs
// and their sources are not made here; SetupNodeInputVpointers adds them once this tree stands.
void ONNX2Form::SetupGraphForm(std::shared_ptr<ONNXMapper::ONNXGraph> graph,
                               std::shared_ptr<Form> parent, FeatureMapChain& chain) {
  const onnx::GraphProto& proto = *graph->graph_proto;
  SetupONNXDataForm(graph, "graph", proto.name(), false);
  std::shared_ptr<Form> form = graph->form;
  AddFormWithWord(form, "name", proto.name(), true);
  AddFormWithWord(form, "doc_string", proto.doc_string(), true);
  parent->AddForm(form);

  std::shared_ptr<Form> inputs = form->AddFormMove(Form("inputs"));
  for (const auto& input : ONNXMapper::InputsInOrder(*graph)) SetupInputForm(input, inputs);
  std::shared_ptr<Form> outputs = form->AddFormMove(Form("outputs"));
  for (const auto& output : ONNXMapper::OutputsInOrder(*graph)) SetupOutputForm(output, outputs);
  std::shared_ptr<Form> nodes = form->AddFormMove(Form("nodes"));
  for (std::size_t i = 0; i < graph->node_list.size(); ++i) {
    // The index serves as the name of a node that has none.
    SetupNodeForm(graph->node_list[i], nodes, static_cast<int>(i), chain);
  }

  std::shared_ptr<Form> value_infos = form->AddFormMove(Form("value_infos"));
  for (const onnx::ValueInfoProto& value : proto.value_info()) {
    SetupValueInfoForm(&value, std::make_shared<Form>("value_info"), value_infos);
  }

  std::shared_ptr<Form> initializers = form->AddFormMove(Form("initializers"));
  for (const onnx::TensorProto& initializer : proto.initializer()) {
    std::shared_ptr<Form> tensor = SetupTensorForm(&initializer, initializers);
    auto input = graph->inputs.find(initializer.name());
    // An initializer that is not also listed as a graph input needs only its tensor form.
    if (input == graph->inputs.end() || !input->second->form) continue;
    // A graph input that is also an initializer (older models list them so)
    // is fed by the initializer, not by the user.
    std::shared_ptr<Form> input_form = input->second->form;
    input_form->DeleteFormByType("external_input");
    input_form->AddFormMove(Form("initialized_input"));
    // The input gets an "output" carrying its own word and pointing to the initializer's tensor.
    // This has to come before AddButtons, which makes one tensor button for each "output" it
    // finds.
    std::shared_ptr<Form> output =
        input_form->GetOrAddProperty("outputs")->GetOrAddProperty("output");
    vlt::SetFirstWord(*output, vlt::FirstWord(*input_form));
    output->GetOrAddProperty("vpointer")->link = tensor;
    // "Input" neither starts nor ends a feature-map chain, so the state left by the last node
    // decides whether this input gets the feature-map button too.
    AddButtons(input_form, "Input", chain);
    std::shared_ptr<Form> quad = input->second->quad;
    std::shared_ptr<Form> color = quad ? quad->GetSharedProperty("color") : nullptr;
    // The colour was already halved in SetupInputForm; here green alone is halved again, so 0.4
    // becomes 0.2 while red and blue stay.
    if (Form* green = color ? color->GetPropertyPointerMUTABLE("g") : nullptr) {
      vlt::SetFirstValue(*green, vlt::FirstValue(*green) * 0.5f);
    }
  }

  form->AddFormMove(Form("xai_radio_pointer"))->AddFormMove(Form("vpointer", "xai_radio_buttons"));
}

// Fills the record's form and box first, since the later steps use both. The "external_input" mark
// is provisional: SetupGraphForm takes it away again when an initializer of the same name turns
// up.
void ONNX2Form::SetupInputForm(std::shared_ptr<ONNXMapper::ONNXInput> input,
                               std::shared_ptr<Form> inputs) {
  const std::string& name = input->value_info->name();
  SetupONNXDataForm(input, "node", name, true);
  SetupValueInfoForm(input->value_info, input->form, inputs);
  AddFormWithWord(input->form, "external_input",
                  std::string("Input tensor must be provided by user"), true);
  input->quad->AddFormMove(CoreForms::BuildColor(HalfColor("InputNodes"), "color"));
  BuildInputAnchor(input);
  AddShapeLabel(input->form);
}

// Puts an anchor on both sides of the box and labels them differently: an input named "data" gets
// "data" on its output side and "dataInput" on its input side.
void ONNX2Form::BuildInputAnchor(std::shared_ptr<ONNXMapper::ONNXInput> input) {
  AddEdgeAnchorsToShape(input->quad, true, true);
  AddLabel(AnchorLabels(input->quad, "quad_anchor_output"), input->name, false);
  AddLabel(AnchorLabels(input->quad, "quad_anchor_input"), input->name + "Input", false);
}

void ONNX2Form::SetupOutputForm(std::shared_ptr<ONNXMapper::ONNXOutput> output,
                                std::shared_ptr<Form> outputs) {
  // An output whose doc string contains the intermediate-node text anywhere counts as an exposed
  // intermediate value; one with an empty doc string counts as declared.
  const bool declared =
      output->value_info->doc_string().find(IR_OUT_DOC_STRING) == std::string::npos;
  SetupONNXDataForm(output, "onnx_output", output->name, declared);
  SetupValueInfoForm(output->value_info.get(), output->form, outputs);
  // Intermediate values keep their form under "outputs" but get no colour or anchor here.
  if (!declared) return;
  output->quad->AddFormMove(CoreForms::BuildColor(HalfColor("OutputNodes"), "color"));
  BuildOutputAnchor(output);
}

// A graph output gets only the input side, since it ends an edge and starts none.
void ONNX2Form::BuildOutputAnchor(std::shared_ptr<ONNXMapper::ONNXOutput> output) {
  AddEdgeAnchorsToShape(output->quad, true, false);
  AddLabel(AnchorLabels(output->quad, "quad_anchor_input"), output->name, false);
}

// Builds the node's form on its own and adds it to `nodes` as the last step, when its children,
// buttons and anchors are in place. The form's word is the operator type, and the node's name is a
// child, so two "Conv" nodes differ by "name" and not by their word.
void ONNX2Form::SetupNodeForm(std::shared_ptr<ONNXMapper::ONNXNode> node,
                              std::shared_ptr<Form> nodes, int index, FeatureMapChain& chain) {
  const onnx::NodeProto& proto = *node->node_proto;
  // An unnamed node is called by its zero-based index: the third node becomes "2", and its map
  // pointer below "2_xai_map_pointer".
  const std::string name = proto.name().empty() ? std::to_string(index) : proto.name();
  SetupONNXDataForm(node, "node", proto.op_type(), true);
  std::shared_ptr<Form> form = node->form;
  AddFormWithWord(form, "name", name, true);
  AddFormWithWord(form, "op_type", proto.op_type(), true);
  AddFormWithWord(form, "domain", proto.domain(), true);
  AddFormWithWord(form, "doc_string", proto.doc_string(), true);
  const glm::vec3 color = 0.5f * vlt::NodeColor(proto.op_type());
  node->quad->AddFormMove(CoreForms::BuildColor(color, "color_override"));

  std::shared_ptr<Form> attributes = form->AddFormMove(Form("attributes"));
  for (const onnx::AttributeProto& attribute : proto.attribute()) {
    SetupAttributeForm(&attribute, attributes, chain);
  }
  std::shared_ptr<Form> inputs = form->AddFormMove(Form("inputs"));
  // ONNX writes an omitted optional input as an empty name. It gets a form as well, so the forms
  // keep the positions of the operator's inputs.
  for (const std::string& input : proto.input()) AddFormWithWord(inputs, "input", input, true);
  form->AddFormMove(Form("toForm"));
  std::shared_ptr<Form> outputs = form->AddFormMove(Form("outputs"));
  for (const std::string& output : proto.output()) AddFormWithWord(outputs, "output", output, true);
  form->AddFormMove(Form("visualization"));
  // AddFormMove returns the form it added, so these calls nest: "xai" holds "map_pointer", which
  // holds "vpointer".
  form->AddFormMove(Form("xai"))
      ->AddFormMove(Form("map_pointer"))
      ->AddFormMove(Form("vpointer", name + "_xai_map_pointer"));

  // After the attributes: the subgraph button depends on them.
  AddButtons(form, proto.op_type(), chain);
  BuildNodeAnchors(node);
  nodes->AddForm(form);
}

// A node has one anchor per side, however many values it handles, and the values are told apart by
// labels. A node reading "a" and "b" and writing "c" gets two labels on its input vertex and one
// on its output vertex. Unlike those of graph inputs and outputs, these labels are unmovable.
void ONNX2Form::BuildNodeAnchors(std::shared_ptr<ONNXMapper::ONNXNode> node) {
  AddEdgeAnchorsToShape(node->quad, true, true);
  std::shared_ptr<Form> in_labels = AnchorLabels(node->quad, "quad_anchor_input");
  for (const std::string& name : node->node_proto->input()) AddLabel(in_labels, name, true);
  std::shared_ptr<Form> out_labels = AnchorLabels(node->quad, "quad_anchor_output");
  for (const std::string& name : node->node_proto->output()) AddLabel(out_labels, name, true);
}

// Makes a node form that has no ONNXMapper record behind it, such as the user input node. The name
// is both the form's word and its "name" child.
std::shared_ptr<Form> ONNX2Form::BuildNode(std::string name, glm::vec3 position) {
  std::shared_ptr<Form> node = BuildDataForm("node", name, true, position);
  AddFormWithWord(node, "name", name, true);
  return node;
}

void ONNX2Form::AddEdgeAnchorsToShape(std::shared_ptr<Form>& shape, bool input, bool output) {
  if (!shape) return;
  const Form* height = shape->GetPropertyPointer("height");
  const Form* width = shape->GetPropertyPointer("width");
  // A shape without a height or width is taken to be 1 by 1.
  const float h = height ? vlt::FirstValue(*height) : 1.0f;
  const float w = width ? vlt::FirstValue(*width) : 1.0f;
  auto add = [&](const char* type, glm::vec3 position, glm::vec3 color) {
    auto anchor = std::make_shared<Form>(type);
    Form vertex = CoreForms::BuildColoredVertex(position, color, true);
    // Added empty here so that the anchor builders find a place for their labels.
    vertex.AddFormMove(Form("labels"));
    vertex.AddFormMove(Form("unmovable"));
    anchor->AddFormMove(std::move(vertex));
    shape->AddForm(anchor);
  };
  // Both anchors sit at half height, the input on the left edge and the output on the right. With
  // w = 2 and h = 0.5 they are at (0, 0.25, 0) and (2, 0.25, 0).
  if (input) add("quad_anchor_input", {0.0f, h / 2, 0.0f}, {0.0f, 1.0f, 0.0f});
  if (output) add("quad_anchor_output", {w, h / 2, 0.0f}, {1.0f, 0.0f, 1.0f});
}

// Resolves each node input by name, trying initializers first, then node outputs, then graph
// inputs, and stops at the first kind that gives a link. The node forms must exist already, and
// the mock inputs too if graph inputs are to be linked. It should run once per graph, because each
// run adds another "vpointer" to every input.
void ONNX2Form::SetupNodeInputVpointers(std::shared_ptr<ONNXMapper::ONNXGraph> graph) {
  // Initializers by name, in their breadth-first order.
  std::unordered_map<std::string, std::vector<std::shared_ptr<Form>>> initializers;
  std::shared_ptr<Form> holder =
      graph->form ? graph->form->GetSharedProperty("initializers") : nullptr;
  if (holder) {
    for (std::shared_ptr<Form>& tensor : holder->GetAllSharedFormsByType("tensor", false, false)) {
      // Tensors sharing a name are all kept, in the order found.
      initializers[ChildWord(*tensor, "name")].push_back(tensor);
    }
  }

  for (const std::shared_ptr<ONNXMapper::ONNXNode>& node : graph->node_list) {
    std::shared_ptr<Form> inputs = node->form ? node->form->GetSharedProperty("inputs") : nullptr;
    if (!inputs) continue;
    // The node's inputs are the children of its "inputs", as for OutputNamed.
    for (const std::shared_ptr<Form>& input : inputs->GetAllSharedProperties("input")) {
      const std::string& name = vlt::FirstWord(*input);
      // Added before any lookup, so an input that matches nothing still has a "vpointer", with an
      // empty link.
      std::shared_ptr<Form> vpointer = input->AddFormMove(Form("vpointer"));
      auto link_to = [&](const std::shared_ptr<Form>& target, const char* kind) {
        vpointer->link = target;
        input->AddFormMove(Form("points_to", kind));
      };

      if (auto found = initializers.find(name); found != initializers.end()) {
        // If several initializers share the name, the link ends at the last one, and each adds its
        // own "points_to".
        for (const std::shared_ptr<Form>& tensor : found->second) link_to(tensor, "initializer");
      }
      // The link does not own its target, and an expired one here means that nothing has been
      // linked yet.
      if (!vpointer->link.expired()) continue;

      // A producer whose form is missing or has no output of this name leaves the link empty, and
      // the search goes on to the graph inputs.
      if (auto producer = graph->producer_node.find(name); producer != graph->producer_node.end()) {
        if (std::shared_ptr<Form> output = OutputNamed(producer->second->form, name)) {
          link_to(output, "node_output");
        }
      }
      if (!vpointer->link.expired()) continue;

      if (auto graph_input = graph->inputs.find(name); graph_input != graph->inputs.end()) {
        // Linked to the output the mock inputs put under the input; a
        // subgraph's inputs have none yet and stay unlinked.
        if (std::shared_ptr<Form> output = OutputNamed(graph_input->second->form, name)) {
          link_to(output, "node_output");
        }
        // Leaves even when no output was found: the name is a known graph input, so it is not
        // reported as unmatched.
        continue;
      }
      const std::string node_name = ChildWord(*node->form, "name");
      // Looked up only for the message below; it has no part in the linking.
      auto consumer = graph->consumer_of.find(name);
      std::cout << "onnx_input: " << name << " of node " << (node_name.empty() ? "()" : node_name)
                << " with op_type " << ChildWord(*node->form, "op_type")
                << " could not be matched to any elements in the graph\n"
                << "node = (" << (consumer != graph->consumer_of.end() ? consumer->second : "")
                << ")\n";
      // Marks the input as searched without success, which sets it apart from a graph input that
      // merely stayed unlinked and has no "points_to".
      input->AddFormMove(Form("points_to", "nothing"));
    }
  }
}
