// Model graph forms built outside the model importer: inputs and outputs,
// nodes with their tensor buttons, the graph with its node inputs linked to
// the tensors that feed them, and the fused edge between two neuron layers.
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include "form/FormFields.h"
#include "tensor/ColorMap.h"
#include "ui/ButtonHelper.h"
#include "ui/CoreForms.h"
#include "ui/GraphBuilderServices.h"

namespace {

std::shared_ptr<Form> NewRoot(Form form) {
  auto root = Form::MakeRoot(std::move(form));
  root->UpdateChildrenParents(root);
  return root;
}

// Products and sums of the button layout are formed in double precision and
// rounded once.
float Rounded(double value) {
  return static_cast<float>(value);
}

// A deep copy of the control placed at the position under the parent.
void PlaceControl(Form& parent, const Form& control, const glm::vec3& position) {
  std::shared_ptr<Form> placed = control.DeepCopy();
  placed->SetShared(std::make_shared<Form>(CoreForms::BuildPosition(position)));
  parent.AddForm(placed);
}

// Forms by their name word, the first of each name kept.
using NameIndex = std::unordered_map<std::string, std::shared_ptr<Form>>;

void IndexFirst(NameIndex& index, const std::string& name, const std::shared_ptr<Form>& form) {
  index.emplace(name, form);
}

}  // namespace

Form CoreForms::BuildInputOutput(bool input, const std::string& name,
                                 const std::vector<unsigned>& dimensions,
                                 const std::string& elem_type) {
  Form io(input ? "onnx_input" : "onnx_output", name);
  io.AddFormMove(Form("name", name));
  io.AddFormMove(BuildPosition(0.0f, 0.0f, 0.0f));

  Form sizes("dimensions");
  for (unsigned d : dimensions) {
    // A size that is not fixed reads "N".
    sizes.AddFormMove(d > 0 ? Form("dimension", static_cast<float>(d), std::to_string(d))
                            : Form("dimension", 0.0f, "N"));
  }
  Form shape("tensor_shape");
  shape.AddFormMove(std::move(sizes));
  Form tensor_type("tensor_type");
  tensor_type.AddFormMove(Form("elem_type", elem_type));
  Form type("type");
  type.AddFormMove(std::move(shape));
  type.AddFormMove(std::move(tensor_type));
  io.AddFormMove(std::move(type));
  return io;
}

Form CoreForms::BuildNode(const std::string& name, const std::string& op_type,
                          const std::vector<std::string>& inputs,
                          const std::vector<std::string>& outputs, bool feature_maps,
                          std::shared_ptr<Form> attributes, bool channels_last) {
  std::shared_ptr<Form> node = NewRoot(Form("node", op_type));
  node->AddFormMove(Form("name", name));
  node->AddFormMove(BuildPosition(0.0f, 0.0f, 0.0f));

  // The labelled quad with its operator colour and the anchors of its edges.
  Form quad = BuildLabeledQuadCompact("", glm::vec3(0.0f), 0.5f, 0.5f, op_type, glm::vec3(1.0f),
                                      0.07f, "roboto-mono", 5);
  quad.AddFormMove(BuildColor(0.5f * vlt::NodeColor(op_type), "color_override"));
  Form output_anchor("quad_anchor_output");
  output_anchor.AddFormMove(BuildVertex(0.5f, 0.25f, 0.0f, true));
  quad.AddFormMove(std::move(output_anchor));
  Form input_anchor("quad_anchor_input");
  input_anchor.AddFormMove(BuildVertex(0.0f, 0.25f, 0.0f, true));
  quad.AddFormMove(std::move(input_anchor));
  node->AddFormMove(std::move(quad));

  Form text_forms("text_forms");
  text_forms.AddFormMove(Form("attribute_info"));
  std::shared_ptr<Form> attribute_info =
      node->AddFormMove(std::move(text_forms))->GetSharedProperty("attribute_info");
  if (attributes) node->AddForm(attributes);
  vlt::GetGraphBuilderServices().print_attributes(node, attribute_info, 0, 0.015f);

  Form input_list("inputs");
  for (const std::string& input : inputs) input_list.AddFormMove(Form("input", input));
  node->AddFormMove(std::move(input_list));
  Form output_list("outputs");
  for (const std::string& output : outputs) output_list.AddFormMove(Form("output", output));
  node->AddFormMove(std::move(output_list));
  Form visualization("visualization");
  if (channels_last) visualization.AddFormMove(Form("channels_last"));
  node->AddFormMove(std::move(visualization));
  std::shared_ptr<Form> buttons = node->AddFormMove(Form("buttons"));

  // Outputs to the right of the quad stepping down, inputs to its left
  // stepping up.
  const ButtonHelper& templates = ButtonHelper::Instance();
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    PlaceControl(*buttons, *templates.TensorButton(outputs[i], ButtonHelper::kOutputLabelPosition),
                 {0.49877f, Rounded(-0.17 * static_cast<double>(i)), 0.001f});
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const double label_x = -0.02 * static_cast<double>(inputs[i].size()) - 0.03816;
    PlaceControl(*buttons, *templates.TensorButton(inputs[i], {Rounded(label_x), 0.13458f, 0.001f}),
                 {-0.15f, Rounded(0.17 * static_cast<double>(i)), 0.001f});
  }
  if (feature_maps) PlaceControl(*buttons, *templates.button_feature_map, {0.23f, 0.0f, 0.001f});
  return Form(*node);
}

Form CoreForms::BuildGraph(std::shared_ptr<Form> graph, std::shared_ptr<Form> inputs,
                           std::shared_ptr<Form> outputs, std::shared_ptr<Form> initializers) {
  if (!graph) throw std::invalid_argument("BuildGraph needs a graph form");
  graph->AddFormMove(Form("renderable"));
  graph->AddFormMove(Form("skip_children"));
  graph->AddFormMove(BuildPosition(0.0f, 0.0f, 0.0f));

  // A graph without "nodes" has nothing to link or lay out.
  if (std::shared_ptr<Form> nodes = graph->GetSharedFormByType("nodes", false)) {
    // What a node input can name, in the order of precedence: an initializer,
    // another node's output, a graph input; among equal names the first found.
    NameIndex by_initializer, by_node_output, by_graph_input;
    if (initializers) {
      for (const std::shared_ptr<Form>& tensor :
           initializers->GetAllSharedFormsByType("tensor", false)) {
        // A tensor without a name names nothing.
        if (std::shared_ptr<Form> name = tensor->GetSharedFormByType("name", false)) {
          IndexFirst(by_initializer, vlt::FirstWord(*name), tensor);
        }
      }
    }
    const std::vector<std::shared_ptr<Form>> node_outputs =
        nodes->GetAllSharedFormsByType("output", false);
    for (const std::shared_ptr<Form>& output : node_outputs)
      IndexFirst(by_node_output, vlt::FirstWord(*output), output);
    if (inputs) {
      for (const std::shared_ptr<Form>& input : inputs->subforms.children) {
        IndexFirst(by_graph_input, vlt::FirstWord(*input), input);
      }
    }

    for (const std::shared_ptr<Form>& node : nodes->subforms.children) {
      for (const std::shared_ptr<Form>& input : node->GetAllSharedFormsByType("input", false)) {
        std::shared_ptr<Form> pointer = input->AddFormMove(Form("vpointer"));
        const std::string& name = vlt::FirstWord(*input);
        std::string points_to = "nothing";
        for (const auto& [index, kind] :
             {std::pair{&by_initializer, "initializer"}, std::pair{&by_node_output, "node_output"},
              std::pair{&by_graph_input, "onnx_input"}}) {
          auto found = index->find(name);
          if (found == index->end()) continue;
          pointer->link = found->second;
          points_to = kind;
          break;
        }
        if (points_to == "nothing") {
          const std::string node_name = node->GetSubformWord("name", "");
          std::cout << "onnx_input: " << name << " of node "
                    << (node_name.empty() ? "()" : node_name) << " with op_type "
                    << node->GetSubformWord("op_type", "")
                    << " could not be matched to any elements in the graph" << std::endl;
        }
        input->AddFormMove(Form("points_to", points_to));
      }
    }

    // A node output that is also a graph output points to it.
    if (outputs) {
      for (const std::shared_ptr<Form>& output : node_outputs) {
        for (const std::shared_ptr<Form>& graph_output : outputs->subforms.children) {
          if (vlt::FirstWord(*graph_output) != vlt::FirstWord(*output)) continue;
          Form pointer("vpointer");
          pointer.link = graph_output;
          output->AddFormMove(std::move(pointer));
          break;
        }
      }
    }

    vlt::GetGraphBuilderServices().lay_out_graph(graph);
  }

  graph->AddFormMove(Form("hierarchical_layout", 1.0f));
  for (const std::shared_ptr<Form>& part : {inputs, outputs, initializers}) {
    if (part) graph->AddForm(part);
  }
  graph->InitializeVpointers(false);
  return Form(*graph);
}

std::shared_ptr<Form> CoreForms::BuildEdgeFromVpointers(std::shared_ptr<Form> a,
                                                        std::shared_ptr<Form> b) {
  if (!a || !b || a->value.empty() || b->value.empty()) {
    throw std::invalid_argument("an edge between layers needs two layers with values");
  }
  if (a->value.size() >
      static_cast<std::size_t>(std::numeric_limits<int>::max()) / b->value.size()) {
    throw std::invalid_argument("an edge between layers of " + std::to_string(a->value.size()) +
                                " and " + std::to_string(b->value.size()) +
                                " rows has too many rows");
  }
  std::shared_ptr<Form> edge = NewRoot(Form("edge"));
  for (const std::shared_ptr<Form>& end : {a, b}) {
    Form pointer("vpointer");
    pointer.link = end;
    edge->AddFormMove(std::move(pointer));
  }
  edge->AddFormMove(Form("renderable"));
  edge->AddFormMove(Form("weight"));
  edge->AddFormMove(Form("show_activation"));
  // One row per pair of a row of a and a row of b.
  edge->FusedResize(static_cast<int>(a->value.size() * b->value.size()), true, false, true, false);
  return edge;
}
