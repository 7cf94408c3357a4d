// The one entry point from an ONNX model (a file or bytes) to a loaded model:
// parse, map and expose, build the model's forms, open the runtime session.
// Runs wholly on the caller's thread; loads of different models may overlap.
#pragma once

#include <cstddef>
#include <glm/vec3.hpp>
#include <memory>
#include <string>

class CoreUI;
class ONNXContainer;
namespace onnx {
class ModelProto;
}

class ONNXLoader {
 public:
  // Throws std::runtime_error: "Could not open model file: …", "Could not parse
  // ONNX model", or the runtime's coded error when it refuses the model.
  static std::shared_ptr<ONNXContainer> LoadONNXModelPath(const std::string& path, CoreUI& core,
                                                          bool hierarchical, glm::vec3 position);
  static std::shared_ptr<ONNXContainer> LoadONNXModelData(const char* bytes, std::size_t count,
                                                          CoreUI& core, bool hierarchical,
                                                          glm::vec3 position);
  // The whole file; throws std::runtime_error when it cannot be opened or read.
  static std::string LoadProtoToString(const std::string& path);
  // Throws std::runtime_error when the bytes are not a model record.
  static onnx::ModelProto LoadProtoViaData(const char* bytes, std::size_t count);
};
