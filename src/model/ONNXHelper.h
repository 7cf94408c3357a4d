// Static helpers on ONNX model records and on the forms of an imported model:
// decoding of tensor payloads into "data" forms, the element-type tables, and
// queries over the model form tree. None keeps state.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class Form;
class ONNXMapper;
namespace onnx {
class TensorProto;
}

class ONNXHelper {
 public:
  // ---- Tensor data decoding ----

  // Element-type name -> ONNX code, and its inverse (the 17 codes 0-16).
  static const std::map<std::string, int> tensor_type_protos;
  static const std::map<int, std::string> tensor_proto_types;

  // A "data" form holding the tensor's elements as values (words for strings);
  // every problem becomes an "error" child and a line on the standard output.
  static std::shared_ptr<Form> GetTensorData(const onnx::TensorProto* tensor);
  // Raw little-endian bytes decoded by element type; empty for a type not decoded.
  // Only whole elements are read.
  static std::vector<float> HandleRawData(const int& data_type, const std::string& raw_data);
  template <typename T>
  static std::vector<float> RawDataToVectorOfFormValues(const std::string& raw_data);
  static bool IsLittleEndianOrder() { return true; }

  // ---- Model form queries ----

  // The "node" children of "graph"/"inputs" that carry "external_input", in child order.
  static std::vector<std::shared_ptr<Form>> GetExternalInputs(std::shared_ptr<Form> model);
  // The node's "attribute" forms whose `type` child's word is in `words`.
  static std::vector<std::shared_ptr<Form>> GetAttributesBySubformWord(
      std::shared_ptr<Form> node, const std::string& type,
      const std::unordered_set<std::string>& words);
  static std::shared_ptr<Form> GetAttributeByName(std::shared_ptr<Form> node,
                                                  const std::string& name);
  static std::vector<std::shared_ptr<Form>> GetNodes(std::shared_ptr<Form> model);
  static std::vector<std::shared_ptr<Form>> GetNodesByName(
      std::shared_ptr<Form> model, const std::unordered_set<std::string>& names);
  static std::vector<std::shared_ptr<Form>> GetNodesByName(std::shared_ptr<Form> model,
                                                           const std::string& name);
  static std::vector<std::shared_ptr<Form>> GetNodesByOpType(
      std::shared_ptr<Form> model, const std::unordered_set<std::string>& op_types);
  static std::vector<std::shared_ptr<Form>> GetNodesByOpType(std::shared_ptr<Form> model,
                                                             const std::string& op_type);
  static std::shared_ptr<Form> GetNodeOutputByName(std::shared_ptr<Form> model,
                                                   const std::string& name);
  // The graph-output forms the node's "output" links point at (empty where expired).
  static std::vector<std::shared_ptr<Form>> GetGraphOutputFormsForNode(std::shared_ptr<Form> node);
  static void ClearInputVisualization(std::shared_ptr<Form> form);
  // Makes the model's "compute_graph" sequence run once; false when it has none.
  static bool ExecuteModel(std::shared_ptr<Form> model);
  // Copies the initializer values of the mapper's model into the initializer forms.
  static void RefreshONNXInitializers(std::shared_ptr<Form> model,
                                      std::shared_ptr<ONNXMapper> mapper);
  // Whether the tensor's "shape" fits the input's declared dimensions (0 or less: any size).
  static bool ONNXInputTensorDimensionMatch(std::shared_ptr<Form> input,
                                            std::shared_ptr<Form> tensor);
};
