// One loaded ONNX model for as long as it is loaded: its form tree, its mapper
// and its runtime session.
#pragma once

#include <memory>
#include <string>
#include <vector>

class Form;
class ONNXMapper;
class ONNXRuntimeManager;
namespace vlt::ort {
class Env;
}

class ONNXContainer {
 public:
  ONNXContainer() = default;
  // Takes the mapper and the model form its model record holds; no session yet.
  explicit ONNXContainer(std::shared_ptr<ONNXMapper> mapper);
  virtual ~ONNXContainer() = default;

  // Makes the session from the mapper's current model, replacing any earlier
  // one; on failure the earlier one stays and the runtime's error is thrown.
  void CreateOrtSession(std::shared_ptr<vlt::ort::Env> env);
  // A session made from a serialised model; the runtime's error is thrown.
  static std::shared_ptr<ONNXRuntimeManager> MakeOrtSession(std::shared_ptr<vlt::ort::Env> env,
                                                            const std::string& model);

  // The outputs a run asks for: the mapper's outputs that the session has (a
  // declared output removed by validation is not among them), in the
  // session's order. Empty without a mapper or a session.
  std::vector<std::string> RunnableOutputNames() const;

  std::shared_ptr<Form> model_form;
  std::shared_ptr<ONNXMapper> mapper;
  std::shared_ptr<ONNXRuntimeManager> runtime;
};
