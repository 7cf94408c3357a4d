// The records of one parsed ONNX model: the model, its main graph, every node,
// graph input and graph output, the tables that tie each tensor to the nodes
// that produce and consume it, and each record's outgoing edges. Setting the
// mapper up also exposes every typed intermediate tensor as a graph output of
// the mapper's own copy of the model, the copy the runtime session is made from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class Form;
namespace onnx {
class GraphProto;
class ModelProto;
class NodeProto;
class ValueInfoProto;
}  // namespace onnx

class ONNXMapper {
 public:
  // What every record has.
  struct ONNXData {
    std::shared_ptr<Form> form;                       // the record's form in the model tree
    std::shared_ptr<Form> position;                   // its "position" child
    std::shared_ptr<Form> quad;                       // its labelled box, when it has one
    std::shared_ptr<Form> quad_position;              // the box's "position"
    std::vector<std::shared_ptr<ONNXData>> outgoing;  // the records this one feeds
    int32_t index = -1;
    std::string name = "unknown";
    std::string tensor_name = "unknown";
    std::string node_id = "unknown";
    std::string uid = "n/a";
  };

  struct ONNXNode : ONNXData {
    const onnx::NodeProto* node_proto = nullptr;
    std::vector<std::string> graph_inputs;
    std::vector<int32_t> graph_input_indices;
    std::vector<std::string> graph_outputs;
    std::vector<int32_t> graph_output_indices;
  };

  struct ONNXInput : ONNXData {
    int32_t input_index = -1;
    const onnx::ValueInfoProto* value_info = nullptr;
  };

  struct ONNXOutput : ONNXData {
    int32_t output_index = -1;
    // A copy: validation may delete the output from the model afterwards.
    std::shared_ptr<const onnx::ValueInfoProto> value_info;
  };

  struct ONNXGraph : ONNXData {
    const onnx::GraphProto* graph_proto = nullptr;
    std::unordered_map<std::string, std::shared_ptr<ONNXInput>> inputs;
    std::unordered_map<std::string, std::shared_ptr<ONNXOutput>> outputs;
    std::unordered_map<std::string, std::shared_ptr<ONNXNode>> nodes;
    std::unordered_map<std::string, std::string> consumer_of;
    std::unordered_map<std::string, std::string> producer_of;
    std::unordered_map<std::string, std::shared_ptr<ONNXNode>> producer_node;
    std::vector<std::shared_ptr<ONNXNode>> node_list;

    // A node may feed itself (one tensor named as its input and its output): the edges are cut
    // when the graph goes, so that such a loop frees its records too.
    ~ONNXGraph();
  };

  struct ONNXModel : ONNXData {
    onnx::ModelProto* model_proto = nullptr;
    std::shared_ptr<ONNXGraph> graph;
  };

  // The format of record numbers in uids.
  static constexpr const char* fmtID = "%010d_";

  ONNXMapper();
  explicit ONNXMapper(const onnx::ModelProto& model);
  ~ONNXMapper();
  ONNXMapper(const ONNXMapper&) = delete;
  ONNXMapper& operator=(const ONNXMapper&) = delete;

  // Maps the main graph and exposes its intermediate outputs.
  void Setup();
  // Maps `graph` into the current graph record (also a subgraph, on an empty mapper).
  void SetupONNXGraph(const onnx::GraphProto* graph);

  void SetupONNXNodes(std::shared_ptr<ONNXGraph> graph);
  void SetupONNXInputs(std::shared_ptr<ONNXGraph> graph);
  // Records the graph outputs not yet recorded, numbered from `first`; returns the next number.
  std::size_t SetupONNXOutputs(std::shared_ptr<ONNXGraph> graph, std::size_t first);
  void InferONNXPieces(std::shared_ptr<ONNXGraph> graph);
  void MapOutgoingEdgesToNodeInputs(std::shared_ptr<ONNXGraph> graph);
  void MapOutgoingEdgesToOutputs(std::shared_ptr<ONNXGraph> graph);

  // The form of the node that produces the tensor; empty when there is none.
  std::shared_ptr<Form> GetNodeFromOutputName(const std::string& name) const;
  // The model in its current, changed state, in the protobuf wire format.
  void ModelToString(std::string& bytes) const;
  // The initializer "tensor" forms of the graph form.
  std::vector<std::shared_ptr<Form>> GetInitializers() const;

  // The input and output tables in the model's order (by input_index and
  // output_index), the fixed order in which builders and layouts visit them.
  static std::vector<std::shared_ptr<ONNXInput>> InputsInOrder(const ONNXGraph& graph);
  static std::vector<std::shared_ptr<ONNXOutput>> OutputsInOrder(const ONNXGraph& graph);

  std::unique_ptr<onnx::ModelProto> model;
  std::shared_ptr<ONNXModel> onnx_model;
  bool trace_validation = true;
  bool trace_exposure = true;
};
