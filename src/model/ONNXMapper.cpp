/*
 * Copies a model and turns its graph into linked records, one for each node, graph input and graph
 * output. SetupONNXGraph drives the work in a fixed order: the records are made, the tensor tables
 * inferred, ONNXIR exposes and validates intermediate tensors, newly added outputs are recorded,
 * and last the outgoing edges are drawn. The records borrow node and input descriptions from the
 * model copy, so those pointers are valid only while the mapper's model lives. Lookups by tensor
 * name and the ordered listings read the finished tables.
 */
#include "model/ONNXMapper.h"

#include <onnx/onnx_pb.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "form/Form.h"
#include "model/ONNXIR.h"
#include "tensor/LogHelper.h"

namespace {

// "<prefix><ten-digit number>_<rest>", formatted in this call's own buffer.
std::string RecordId(const char* prefix, int number, const std::string& rest) {
  // The format pads with zeros to ten digits and ends in an underscore, so number 3 with prefix
  // "Node_" and rest "conv1_Conv" gives "Node_0000000003_conv1_Conv". Even the lowest int needs
  // just 11 characters, the underscore and the terminator, which 16 bytes hold.
  char digits[16];
  std::snprintf(digits, sizeof digits, ONNXMapper::fmtID, number);
  return prefix + std::string(digits) + rest;
}

}  // namespace

ONNXMapper::ONNXMapper() : ONNXMapper(onnx::ModelProto()) {}

// The deep copy lets exposure and validation change the graph while the caller's model stays as it
// was, and the caller may drop it afterwards.
ONNXMapper::ONNXMapper(const onnx::ModelProto& source)
    : model(std::make_unique<onnx::ModelProto>(source)),
      onnx_model(std::make_shared<ONNXModel>()) {}

// The graph cuts the links between its records when it goes (~ONNXGraph).
ONNXMapper::~ONNXMapper() = default;

void ONNXMapper::Setup() {
  LogHelper::Instance().Message("INFO:", "[M000] Model graph set up:");
  // A fresh record tree on each call: node_list and the edge lists are appended to, so mapping
  // into old records would leave earlier entries among the new ones.
  onnx_model = std::make_shared<ONNXModel>();
  onnx_model->graph = std::make_shared<ONNXGraph>();
  onnx_model->model_proto = model.get();
  // A model without a main graph is mapped as an empty one; the default instance has static
  // lifetime, so graph_proto stays valid.
  SetupONNXGraph(model->has_graph() ? &model->graph() : &onnx::GraphProto::default_instance());
}

void ONNXMapper::SetupONNXGraph(const onnx::GraphProto* g) {
  if (!onnx_model->graph) onnx_model->graph = std::make_shared<ONNXGraph>();
  if (!onnx_model->model_proto) onnx_model->model_proto = model.get();
  std::shared_ptr<ONNXGraph> graph = onnx_model->graph;
  graph->graph_proto = g;
  const auto nodes = static_cast<std::size_t>(g->node_size());
  graph->producer_node.reserve(nodes);
  graph->node_list.reserve(nodes);
  graph->inputs.reserve(static_cast<std::size_t>(g->input_size()));
  graph->outputs.reserve(nodes);

  SetupONNXNodes(graph);
  SetupONNXInputs(graph);
  const std::size_t declared = SetupONNXOutputs(graph, 0);
  InferONNXPieces(graph);

  if (trace_validation || trace_exposure) {
    std::cerr << "================== ExposeIRnodes: ================== \n";
  }
  ONNXIR ir;
  const std::size_t exposed = ir.ExposeIRnodes(declared, onnx_model);
  if (trace_validation) {
    std::cerr << "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~ \n"
                 "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~ \n"
                 "***************** ValidateIRnodes: ***************** \n";
  }
  ir.ValidateIRnodes(declared, model->mutable_graph());
  if (trace_validation) {
    std::cerr << "----------------- ValidateIRnodes. ----------------- \n"
                 "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^ \n"
                 "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^ \n";
  }
  // Numbering goes on from the declared count, so declared outputs keep their indices and uids.
  if (exposed > declared) {
    const std::size_t recorded = SetupONNXOutputs(graph, declared);
    if (trace_validation || trace_exposure) {
      std::fprintf(stderr, "*** ExposeIRnodes: %zu --> %zu Outputs. \n", declared, recorded);
    }
  }
  // Edges come last: the output pass looks up producer_node, which the node pass fills, and it
  // must see the exposed outputs too.
  MapOutgoingEdgesToNodeInputs(graph);
  MapOutgoingEdgesToOutputs(graph);
}

ONNXMapper::ONNXGraph::~ONNXGraph() {
  for (const std::shared_ptr<ONNXNode>& node : node_list) node->outgoing.clear();
  for (const auto& [name, input] : inputs) input->outgoing.clear();
}

void ONNXMapper::SetupONNXNodes(std::shared_ptr<ONNXGraph> graph) {
  int i = 0;
  for (const onnx::NodeProto& proto : graph->graph_proto->node()) {
    auto node = std::make_shared<ONNXNode>();
    node->index = i;
    // The position makes the uid unique even where nodes share a name or have none, which matters
    // because the uid is the key of the nodes table.
    node->uid = RecordId("Node_", i, proto.name() + "_" + proto.op_type());
    node->name = node->tensor_name = node->node_id = node->uid;
    node->node_proto = &proto;
    graph->nodes[node->node_id] = node;
    // node_list keeps the model's order, which the hashed nodes table loses and the edge pass
    // relies on. The move must follow the table entry, since it empties the pointer.
    graph->node_list.push_back(std::move(node));
    ++i;
  }
}

void ONNXMapper::SetupONNXInputs(std::shared_ptr<ONNXGraph> graph) {
  int i = 0;
  for (const onnx::ValueInfoProto& proto : graph->graph_proto->input()) {
    auto input = std::make_shared<ONNXInput>();
    input->input_index = i;
    input->uid = RecordId("Input_", i, proto.name());
    input->value_info = &proto;
    input->name = proto.name();
    graph->inputs[input->name] = std::move(input);
    ++i;
  }
}

std::size_t ONNXMapper::SetupONNXOutputs(std::shared_ptr<ONNXGraph> graph, std::size_t first) {
  std::size_t k = first;
  for (const onnx::ValueInfoProto& proto : graph->graph_proto->output()) {
    // Skipped outputs take no number. With "y" recorded as 0 and the model now listing y, h1 and
    // h2, a call with first = 1 gives h1 number 1 and h2 number 2 and returns 3.
    if (graph->outputs.contains(proto.name())) continue;
    auto output = std::make_shared<ONNXOutput>();
    output->output_index = static_cast<int32_t>(k);
    output->uid = RecordId("Output_", static_cast<int>(k), proto.name());
    output->value_info = std::make_shared<const onnx::ValueInfoProto>(proto);
    output->name = proto.name();
    graph->outputs[output->name] = std::move(output);
    ++k;
  }
  return k;
}

void ONNXMapper::InferONNXPieces(std::shared_ptr<ONNXGraph> graph) {
  for (const auto& [id, node] : graph->nodes) {
    // A tensor maps to a single uid, so where several nodes read one tensor the last visited
    // stays; the outgoing lists carry the full fan-out.
    for (const std::string& name : node->node_proto->input()) graph->consumer_of[name] = node->uid;
    for (const std::string& name : node->node_proto->output()) graph->producer_of[name] = node->uid;
  }
  // An input or output names the node that reads or writes its tensor, and
  // that node lists it.
  auto attach = [&graph](const auto& records,
                         const std::unordered_map<std::string, std::string>& nodes_of,
                         std::vector<std::string> ONNXNode::*names,
                         std::vector<int32_t> ONNXNode::*indices, auto record_index) {
    for (const auto& [name, record] : records) {
      auto found = nodes_of.find(name);
      if (found == nodes_of.end()) continue;
      ONNXNode& node = *graph->nodes.at(found->second);
      record->node_id = node.uid;
      record->tensor_name = name;
      record->index = node.index;
      (node.*names).push_back(name);
      (node.*indices).push_back(record_index(*record));
    }
  };
  attach(graph->inputs, graph->consumer_of, &ONNXNode::graph_inputs, &ONNXNode::graph_input_indices,
         [](const ONNXInput& input) { return input.input_index; });
  attach(graph->outputs, graph->producer_of, &ONNXNode::graph_outputs,
         &ONNXNode::graph_output_indices,
         [](const ONNXOutput& output) { return output.output_index; });
}

void ONNXMapper::MapOutgoingEdgesToNodeInputs(std::shared_ptr<ONNXGraph> graph) {
  for (const std::shared_ptr<ONNXNode>& node : graph->node_list) {
    // Outputs are registered before the inputs are looked up, so a node that reads its own output
    // links to itself. Producers are found only among nodes already reached, which fits ONNX's
    // rule that nodes are listed in topological order. A node that reads one tensor twice is
    // appended twice.
    for (const std::string& name : node->node_proto->output()) graph->producer_node[name] = node;
    for (const std::string& name : node->node_proto->input()) {
      if (auto input = graph->inputs.find(name); input != graph->inputs.end()) {
        input->second->outgoing.push_back(node);
      }
      if (auto producer = graph->producer_node.find(name); producer != graph->producer_node.end()) {
        producer->second->outgoing.push_back(node);
      }
    }
  }
}

void ONNXMapper::MapOutgoingEdgesToOutputs(std::shared_ptr<ONNXGraph> graph) {
  for (const auto& [name, output] : graph->outputs) {
    auto producer = graph->producer_node.find(name);
    if (producer != graph->producer_node.end()) producer->second->outgoing.push_back(output);
  }
}

std::shared_ptr<Form> ONNXMapper::GetNodeFromOutputName(const std::string& name) const {
  if (!onnx_model || !onnx_model->graph) return nullptr;
  const ONNXGraph& graph = *onnx_model->graph;
  // Two lookups: tensor name to uid, then uid to node record. Using find() leaves the tables
  // unchanged for unknown names.
  auto producer = graph.producer_of.find(name);
  if (producer == graph.producer_of.end()) return nullptr;
  auto node = graph.nodes.find(producer->second);
  return node == graph.nodes.end() ? nullptr : node->second->form;
}

void ONNXMapper::ModelToString(std::string& bytes) const {
  model->SerializeToString(&bytes);
}

std::vector<std::shared_ptr<Form>> ONNXMapper::GetInitializers() const {
  std::shared_ptr<Form> graph_form =
      onnx_model && onnx_model->graph ? onnx_model->graph->form : nullptr;
  // A missing link, from the graph record to its form to the "initializers" child, ends in the
  // message and an empty list.
  std::shared_ptr<Form> initializers =
      graph_form ? graph_form->GetSharedFormByType("initializers", false) : nullptr;
  if (!initializers) {
    std::cout << "Could not extract initializers from ONNX model" << std::endl;
    return {};
  }
  return initializers->GetAllSharedFormsByType("tensor", false, false);
}

namespace {

template <typename Record, typename Index>
std::vector<std::shared_ptr<Record>> Ordered(
    const std::unordered_map<std::string, std::shared_ptr<Record>>& table, Index index) {
  std::vector<std::shared_ptr<Record>> records;
  records.reserve(table.size());
  for (const auto& [name, record] : table) records.push_back(record);
  // Hash table order is arbitrary; the indices are distinct within a table, so the sort gives one
  // fixed order.
  std::sort(records.begin(), records.end(),
            [&](const auto& a, const auto& b) { return index(*a) < index(*b); });
  return records;
}

}  // namespace

std::vector<std::shared_ptr<ONNXMapper::ONNXInput>> ONNXMapper::InputsInOrder(
    const ONNXGraph& graph) {
  return Ordered(graph.inputs, [](const ONNXInput& input) { return input.input_index; });
}

std::vector<std::shared_ptr<ONNXMapper::ONNXOutput>> ONNXMapper::OutputsInOrder(
    const ONNXGraph& graph) {
  return Ordered(graph.outputs, [](const ONNXOutput& output) { return output.output_index; });
}
