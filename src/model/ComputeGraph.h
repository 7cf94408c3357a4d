// One inference run of a loaded model: the tensors of its external inputs go
// to the runtime session, every output the session has comes back as a
// "tensor" form under the "output" of the node that produced it, and each
// node then shows what its "visualization" switches ask for.
//
// A run changes the model's forms on the caller's thread without locks: the
// main thread for a live model, any thread for a model whose forms are not
// in the live tree yet. Runs of one model must not overlap.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/OnnxRuntime.h"

class Form;
class ONNXContainer;

class ComputeGraph {
 public:
  // Logs "[C003] …" and sets the process-wide log level to the word
  // ("trace" … "fatal").
  explicit ComputeGraph(const std::string& level);

  // One run over the bound inputs. A failure of the run is logged as
  // "[!E-C002] !!! Graph visualization failed: …" and rethrown; outputs
  // written before it stay.
  void ExecuteComputeGraph(std::shared_ptr<ONNXContainer> container);
  // The node's feature-map preview and output decoders, for its first output's tensor.
  void HandleNodeVisualization(std::shared_ptr<Form> node, bool keras);

  // One value and one name per external input that holds a tensor; the names
  // point into the input forms' words.
  static void ConvertFormInputs(std::shared_ptr<Form> model, std::vector<vlt::ort::Value>& values,
                                std::vector<const char*>& names);
  // Replaces the output form's "tensor" with the value's; returns the new tensor form.
  // Throws std::invalid_argument when the value is not a tensor.
  static std::shared_ptr<Form> OrtTensorToNodeOutputForm(const vlt::ort::Value& value,
                                                         std::shared_ptr<Form> output,
                                                         const std::string& type);
  // Whether the first children of `type` of both forms carry the same first word.
  static bool IsSameSubformWord(std::shared_ptr<Form> first, std::shared_ptr<Form> second,
                                const std::string& type);
};
