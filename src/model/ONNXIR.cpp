/*
 * Turns the intermediate tensors of a loaded model into graph outputs and drops outputs that
 * cannot be typed, changing the protobuf in place. ExposeIRnodes runs shape inference, indexes the
 * resulting descriptions by name, and for each node passes the signals found by DeduceIRsignals to
 * DeclareIRoutput. ValidateIRnodes works on the output list alone, so it should follow the
 * exposure if the added outputs are to be checked too. The `report` and `trace` flags affect only
 * what is printed to stderr.
 */
#include "model/ONNXIR.h"

#include <onnx/defs/schema.h>
#include <onnx/onnx_pb.h>
#include <onnx/shape_inference/implementation.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <unordered_map>

const std::string ONNXIR::IR_OUT_DOC_STRING = "Intermediate Node";

namespace {

// Element type 0 is UNDEFINED in ONNX. The shape plays no part, so a tensor with symbolic
// dimensions, or with no shape, still counts as typed.
bool IsTyped(const onnx::ValueInfoProto& value) {
  return value.type().has_tensor_type() && value.type().tensor_type().elem_type() != 0;
}

// "<label>_dims = [ d0, d1, ]. " with 0 for a symbolic or unset dimension.
void PrintDims(const char* label, const onnx::ValueInfoProto& value) {
  std::fprintf(stderr, "%s_dims = [ ", label);
  if (value.type().has_tensor_type() && value.type().tensor_type().has_shape()) {
    for (const auto& dim : value.type().tensor_type().shape().dim()) {
      std::fprintf(stderr, "%zd, ",
                   static_cast<ssize_t>(dim.has_dim_value() ? dim.dim_value() : 0));
    }
  }
  std::fprintf(stderr, "]. \n");
}

int ElementTypeOf(const onnx::ValueInfoProto& value) {
  return value.type().has_tensor_type() ? value.type().tensor_type().elem_type() : 0;
}

// 0 can mean a scalar, a missing shape or a type that is not a tensor; it is used for printing
// only.
int RankOf(const onnx::ValueInfoProto& value) {
  if (!value.type().has_tensor_type() || !value.type().tensor_type().has_shape()) return 0;
  return value.type().tensor_type().shape().dim_size();
}

}  // namespace

std::size_t ONNXIR::ExposeIRnodes(std::size_t declared,
                                  std::shared_ptr<ONNXMapper::ONNXModel> model) {
  // Must come before value_info is read, because inference writes its results there. Strict mode
  // is 0, so a node whose shape cannot be inferred does not make the call throw.
  onnx::shape_inference::InferShapes(*model->model_proto, onnx::OpSchemaRegistry::Instance(),
                                     onnx::ShapeInferenceOptions(false, 0, false));
  const std::shared_ptr<ONNXMapper::ONNXGraph>& graph = model->graph;
  const int described = graph->graph_proto->value_info_size();
  if (trace) std::fprintf(stderr, "@@@ ExposeIRnodes() n_IR_outputs = %d. \n", described);
  if (described == 0) return declared;

  // Holds copies keyed by tensor name, so each signal is looked up without scanning value_info
  // again. If a name occurs twice, the later description wins.
  std::unordered_map<std::string, onnx::ValueInfoProto> descriptions;
  descriptions.reserve(static_cast<std::size_t>(described));
  for (const onnx::ValueInfoProto& value : graph->graph_proto->value_info()) {
    descriptions[value.name()] = value;
    if (trace) std::fprintf(stderr, " <- [%s. \n", value.name().c_str());
  }

  onnx::GraphProto* target = model->model_proto->mutable_graph();
  std::vector<std::string> signals;
  for (const std::shared_ptr<ONNXMapper::ONNXNode>& node : graph->node_list) {
    // DeduceIRsignals appends to the vector. Without this, the signals of earlier nodes would be
    // declared again for every later node.
    signals.clear();
    DeduceIRsignals(node->node_proto->output(), node->graph_outputs, signals);
    if (trace) std::fprintf(stderr, "node_name = %s. \n", node->node_id.c_str());
    for (const std::string& signal : signals) {
      if (trace) std::fprintf(stderr, " -> [%s. \n", signal.c_str());
      auto found = descriptions.find(signal);
      // A signal that inference left without a description is passed over, since there is no type
      // to declare it with.
      if (found != descriptions.end()) DeclareIRoutput(target, found->second);
    }
  }
  // Outputs are added through `model_proto` but counted through `graph_proto`, so both must refer
  // to the same graph for this number to include them.
  const std::size_t exposed = static_cast<std::size_t>(graph->graph_proto->output_size());
  if (report)
    std::fprintf(stderr, "@@@ ExposeIRnodes() [Outputs] = %zu --> %zu. \n", declared, exposed);
  return exposed;
}

// Here `declared` is only printed; it does not limit which outputs are checked.
void ONNXIR::ValidateIRnodes(std::size_t declared, onnx::GraphProto* graph) {
  if (report) {
    std::fprintf(stderr, "====================================  \n");
    for (int i = 0; i < graph->input_size(); ++i) {
      const onnx::ValueInfoProto& input = graph->input(i);
      PrintDims("input", input);
      std::fprintf(stderr, "--> input %d[%s]: Type %d; [%d dims] tensor  \n", i,
                   input.name().c_str(), ElementTypeOf(input), RankOf(input));
      std::fprintf(stderr, "--------------- \n");
    }
  }
  std::fprintf(stderr, ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>> \n");

  const int before = graph->output_size();
  int count = before;
  int examined = 0;
  // `i` is the position in the shrinking list and `examined` the position in the original one.
  // With outputs A, B, C and B untyped, B is erased at i = 1, C moves to 1 and is checked there,
  // and the loop ends with count 2 and examined 3.
  for (int i = 0; i < count; ++examined) {
    const onnx::ValueInfoProto& output = graph->output(i);
    if (!IsTyped(output)) {
      std::fprintf(stderr, "--> output %d=%d[%s]: still UNDEFINED! \n", examined, i,
                   output.name().c_str());
      // Erasing ends the life of `output`, so its name has to be printed first. `i` stays put
      // because the next output has moved into this place.
      graph->mutable_output()->erase(graph->mutable_output()->begin() + i);
      --count;
      continue;
    }
    if (report) {
      PrintDims("output", output);
      std::fprintf(stderr, "--> output %d/%zu[%s]: Type %d; [%d dims] tensor  \n", examined,
                   declared, output.name().c_str(), ElementTypeOf(output), RankOf(output));
      std::fprintf(stderr, "--------------- \n");
    }
    ++i;
  }
  if (report) {
    std::fprintf(stderr, "<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<< \n");
    std::fprintf(stderr, "ValidateIRnodes() %d --> %d=%d=%d valid output tensors  \n", before,
                 count, examined, graph->output_size());
    std::fprintf(stderr, "--------------- \n");
  }
}

void ONNXIR::DeduceIRsignals(const google::protobuf::RepeatedPtrField<std::string>& outputs,
                             const std::vector<std::string>& declared,
                             std::vector<std::string>& signals) {
  // std::set_difference needs both ranges sorted, which the sets provide. Outputs "b", "a", "b"
  // with "a" declared give just "b".
  const std::set<std::string> produced(outputs.begin(), outputs.end());
  const std::set<std::string> known(declared.begin(), declared.end());
  std::set_difference(produced.begin(), produced.end(), known.begin(), known.end(),
                      std::back_inserter(signals));
}

// Appends without looking for an existing output of that name, so keeping names unique is up to
// the caller.
void ONNXIR::DeclareIRoutput(onnx::GraphProto* graph, const onnx::ValueInfoProto& value_info) {
  // The graph owns the new entry; the pointer is only for filling it in.
  onnx::ValueInfoProto* output = graph->add_output();
  output->set_name(value_info.name());
  output->set_doc_string(IR_OUT_DOC_STRING);
  *output->mutable_type() = value_info.type();
}
