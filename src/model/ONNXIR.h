// Exposure of intermediate tensors: ONNX shape inference types every
// intermediate tensor, each typed node output that is not yet a graph output
// is declared as one, and graph outputs whose element type is still unknown
// are removed, so the session is asked only for tensors it can describe.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "model/ONNXMapper.h"

namespace google::protobuf {
template <typename T>
class RepeatedPtrField;
}

class ONNXIR {
 public:
  // The documentation string of every output the exposure declares.
  static const std::string IR_OUT_DOC_STRING;

  // Returns the number of graph outputs after the exposure (`declared` when
  // the graph has no value descriptions).
  std::size_t ExposeIRnodes(std::size_t declared, std::shared_ptr<ONNXMapper::ONNXModel> model);
  // Removes every graph output whose type is not a tensor of a known element type.
  void ValidateIRnodes(std::size_t declared, onnx::GraphProto* graph);
  // The node's output names not in `declared`, sorted, without duplicates.
  static void DeduceIRsignals(const google::protobuf::RepeatedPtrField<std::string>& outputs,
                              const std::vector<std::string>& declared,
                              std::vector<std::string>& signals);
  static void DeclareIRoutput(onnx::GraphProto* graph, const onnx::ValueInfoProto& value_info);

  bool report = true;
  bool trace = true;
};
