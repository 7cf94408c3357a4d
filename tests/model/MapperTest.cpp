/*
 * Checks how ONNX models are mapped to ONNXMapper's records and what the mapper writes back into
 * the protobuf model. Most tests load a fixture through MappedFixture; the others build a protobuf
 * in memory and call the mapper or ONNXIR directly. They then compare two views that have to
 * agree: the model's own output list and the records in onnx_model->graph, which refer to each
 * other by uid strings and by "outgoing" lists. The fixture captures std::cerr for the whole test,
 * so mapping messages are read back through Trace().
 */
#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>

#include <algorithm>
#include <iostream>
#include <optional>

#include "ModelTestSupport.h"
#include "model/ONNXIR.h"
#include "support/TestSupport.h"

namespace {

using vlt::test::MappedFixture;

// Reads the protobuf model and not the record map, so a test sees the outputs that were added or
// removed, in their final order.
std::vector<std::string> GraphOutputs(const ONNXMapper& mapper) {
  std::vector<std::string> names;
  for (const auto& output : mapper.model->graph().output()) names.push_back(output.name());
  return names;
}

std::vector<std::string> Uids(const std::vector<std::shared_ptr<ONNXMapper::ONNXData>>& records) {
  std::vector<std::string> uids;
  for (const auto& record : records) uids.push_back(record->uid);
  return uids;
}

class MapperTest : public ::testing::Test {
 protected:
  // The error stream since the test began or since the last call.
  std::string Trace() {
    // Take the text first: emplace destroys the finished capture before it constructs the next one
    // on std::cerr.
    std::string text = errors_->Finish();
    errors_.emplace(std::cerr);
    return text;
  }

 private:
  // Constructed with the fixture, so output from the mapping at the start of a test body is
  // already caught. The optional lets Trace() replace the capture in place.
  std::optional<vlt::test::CaptureOutput> errors_{std::in_place, std::cerr};
};

TEST_F(MapperTest, MapsAChainAndExposesItsIntermediateOutputsInNodeOrder) {
  std::shared_ptr<ONNXMapper> mapper = MappedFixture("chain.onnx");
  const ONNXMapper::ONNXGraph& graph = *mapper->onnx_model->graph;

  EXPECT_EQ(GraphOutputs(*mapper), (std::vector<std::string>{"Y", "sum", "product"}));
  // Output 0 is the declared Y, so the loop starts at 1 and sees the two exposed outputs. The doc
  // string is what tells them from declared ones, and they need an element type to count as typed
  // tensors.
  for (int i = 1; i < 3; ++i) {
    const onnx::ValueInfoProto& exposed = mapper->model->graph().output(i);
    EXPECT_EQ(exposed.doc_string(), "Intermediate Node");
    EXPECT_EQ(exposed.type().tensor_type().elem_type(), onnx::TensorProto::FLOAT);
  }
  EXPECT_EQ(graph.outputs.at("Y")->output_index, 0);
  EXPECT_EQ(graph.outputs.at("sum")->output_index, 1);
  EXPECT_EQ(graph.outputs.at("product")->output_index, 2);
  // The number in a uid is the record's position padded to ten digits: output_index 1 gives
  // "Output_0000000001_sum". Node uids add the operator type after the name.
  EXPECT_EQ(graph.outputs.at("sum")->uid, "Output_0000000001_sum");

  ASSERT_EQ(graph.node_list.size(), 3u);
  const auto& sigmoid = graph.node_list[2];
  EXPECT_EQ(sigmoid->uid, "Node_0000000002_sigmoid_Sigmoid");
  EXPECT_EQ(graph.outputs.at("Y")->node_id, sigmoid->uid);
  // Not the same as output_index: Y is output 0 of the graph, but its index is 2, the place of its
  // producer sigmoid in node_list.
  EXPECT_EQ(graph.outputs.at("Y")->index, 2);
  EXPECT_EQ(sigmoid->graph_outputs, (std::vector<std::string>{"Y"}));
  EXPECT_EQ(graph.inputs.at("X")->uid, "Input_0000000000_X");
  EXPECT_EQ(graph.inputs.at("X")->node_id, graph.node_list[0]->uid);

  // Edges follow the data: X feeds add, add feeds mul and its exposed output.
  EXPECT_EQ(Uids(graph.inputs.at("X")->outgoing),
            (std::vector<std::string>{graph.node_list[0]->uid}));
  // "add" has two edges because its result is both read by "mul" and exposed as an output; the
  // node comes before the output record.
  EXPECT_EQ(Uids(graph.node_list[0]->outgoing),
            (std::vector<std::string>{graph.node_list[1]->uid, "Output_0000000001_sum"}));
  EXPECT_EQ(Uids(sigmoid->outgoing), (std::vector<std::string>{"Output_0000000000_Y"}));
  EXPECT_NE(Trace().find("@@@ ExposeIRnodes() [Outputs] = 1 --> 3."), std::string::npos);
}

TEST_F(MapperTest, AnInputReadByTwoNodesFeedsBothButIsListedByOne) {
  std::shared_ptr<ONNXMapper> mapper = MappedFixture("two_outputs.onnx");
  const ONNXMapper::ONNXGraph& graph = *mapper->onnx_model->graph;
  // Both edges are kept in "outgoing", while graph_inputs names X on a single node. Code that
  // needs all the readers of an input has to follow "outgoing".
  EXPECT_EQ(graph.inputs.at("X")->outgoing.size(), 2u);
  const std::size_t listing =
      std::count_if(graph.node_list.begin(), graph.node_list.end(), [](const auto& node) {
        return std::find(node->graph_inputs.begin(), node->graph_inputs.end(), "X") !=
               node->graph_inputs.end();
      });
  EXPECT_EQ(listing, 1u);
}

TEST_F(MapperTest, ExposesTheOutputsOfOneNodeInByteOrder) {
  std::shared_ptr<ONNXMapper> mapper = MappedFixture("topk_hidden.onnx");
  // The declared output keeps the first place; the two exposed ones follow sorted by name, "a"
  // before "z", which fixes their output_index as 1 and 2.
  EXPECT_EQ(GraphOutputs(*mapper), (std::vector<std::string>{"Y", "a", "z"}));
  EXPECT_EQ(mapper->onnx_model->graph->outputs.at("a")->output_index, 1);
}

TEST_F(MapperTest, AnOutputThatIsAGraphInputHasNoProducer) {
  std::shared_ptr<ONNXMapper> mapper = MappedFixture("optional_input.onnx");
  const ONNXMapper::ONNXGraph& graph = *mapper->onnx_model->graph;
  // The output record of "X" is the graph output, not the input.
  const auto& passthrough = graph.outputs.at("X");
  // Without a producer the record holds these placeholder values, so check for "unknown" or -1
  // before using them to look up a node. The lookup by output name answers with null.
  EXPECT_EQ(passthrough->node_id, "unknown");
  EXPECT_EQ(passthrough->tensor_name, "unknown");
  EXPECT_EQ(passthrough->index, -1);
  EXPECT_EQ(mapper->GetNodeFromOutputName("X"), nullptr);
  // The omitted optional input is a name like any other.
  EXPECT_EQ(graph.consumer_of.at(""), graph.node_list[0]->uid);
}

TEST_F(MapperTest, RemovesDeclaredOutputsThatAreNotTypedTensors) {
  std::shared_ptr<ONNXMapper> mapper = MappedFixture("sequence_output.onnx");
  EXPECT_EQ(GraphOutputs(*mapper), (std::vector<std::string>{"Y"}));
  // The record stays: runs must not ask the session for it.
  EXPECT_EQ(mapper->onnx_model->graph->outputs.at("S")->output_index, 0);
  // S keeps output_index 0 although output 0 of the model is now Y. After a removal, output_index
  // no longer works as a position in the model's output list.
  EXPECT_NE(Trace().find("--> output 0=0[S]: still UNDEFINED! \n"), std::string::npos);
}

TEST_F(MapperTest, ValidationReportsItsCounts) {
  onnx::GraphProto graph;
  // A name without a type is enough to have the output dropped, so the count goes from 1 to 0.
  graph.add_output()->set_name("untyped");
  ONNXIR ir;
  ir.ValidateIRnodes(1, &graph);
  EXPECT_EQ(graph.output_size(), 0);
  EXPECT_NE(Trace().find("ValidateIRnodes() 1 --> 0=1=0 valid output tensors"), std::string::npos);
}

TEST_F(MapperTest, AModelWithoutAGraphMapsToAnEmptyGraph) {
  // A default ModelProto has no graph set. Setup() must still create an empty graph record, and
  // the model must still serialize to bytes that parse.
  auto mapper = std::make_shared<ONNXMapper>(onnx::ModelProto());
  mapper->Setup();
  EXPECT_TRUE(mapper->onnx_model->graph->node_list.empty());
  EXPECT_TRUE(mapper->onnx_model->graph->inputs.empty());
  std::string bytes;
  mapper->ModelToString(bytes);
  onnx::ModelProto parsed;
  EXPECT_TRUE(parsed.ParseFromString(bytes));
}

TEST_F(MapperTest, NodesFeedingThemselvesAreFreedWithTheMapper) {
  // Node "a" reads its own output; "b" and "c" feed each other.
  onnx::ModelProto model;
  model.set_ir_version(8);
  model.add_opset_import()->set_version(13);
  onnx::GraphProto* graph = model.mutable_graph();
  graph->add_input()->set_name("X");
  // Each node reads X and one more name, so the third argument decides which node feeds which.
  const auto add_node = [graph](const char* name, const char* input, const char* output) {
    onnx::NodeProto* node = graph->add_node();
    node->set_name(name);
    node->set_op_type("Add");
    node->add_input("X");
    node->add_input(input);
    node->add_output(output);
  };
  add_node("a", "A", "A");
  add_node("b", "C", "B");
  add_node("c", "B", "C");
  auto mapper = std::make_shared<ONNXMapper>(model);
  mapper->Setup();
  // Weak pointers observe the nodes without keeping them alive, so expired() shows whether the
  // last owner is gone.
  std::vector<std::weak_ptr<ONNXMapper::ONNXNode>> nodes;
  for (const auto& node : mapper->onnx_model->graph->node_list) nodes.emplace_back(node);
  ASSERT_EQ(nodes.size(), 3u);
  // Proves that the cycle was really built. Without an edge from "a", the nodes would be freed
  // anyway and the final check would show nothing.
  EXPECT_FALSE(nodes[0].lock()->outgoing.empty());
  // The "outgoing" lists hold shared pointers, so "a" owns itself and "b" and "c" own each other.
  // Dropping the mapper frees them only if those edges are cut on the way.
  mapper.reset();
  for (const auto& node : nodes) EXPECT_TRUE(node.expired());
}

}  // namespace
