/*
 * Turns an ONNX model, from a path or from bytes in memory, into a container with its forms and
 * its runtime session. The path entry reads the whole file and passes it to the bytes entry, which
 * parses, maps, and then builds forms and session side by side. The mapper is shared by the forms
 * and the container, while the session works from a serialised copy.
 */
#include "model/ONNXLoader.h"

#include <onnx/onnx_pb.h>

#include <climits>
#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>

#include "host/BlockTimer.h"
#include "model/ONNX2Form.h"
#include "model/ONNXContainer.h"
#include "model/ONNXMapper.h"
#include "model/ONNXRuntimeManager.h"
#include "tensor/LogHelper.h"
#include "ui/CoreUI.h"

namespace {

// Marked noreturn, so callers need no code after it; the message is logged before it is thrown.
[[noreturn]] void Fail(const std::string& message) {
  LogHelper::Instance().Message("ERROR:", message);
  throw std::runtime_error(message);
}

}  // namespace

std::shared_ptr<ONNXContainer> ONNXLoader::LoadONNXModelPath(const std::string& path, CoreUI& core,
                                                             bool hierarchical,
                                                             glm::vec3 position) {
  vlt::BlockTimer<vlt::Milliseconds> timer("LoadONNXModel_File");
  const std::string bytes = LoadProtoToString(path);
  // Only a pointer and a length are passed, so `bytes` has to outlive this call.
  return LoadONNXModelData(bytes.data(), bytes.size(), core, hierarchical, position);
}

std::string ONNXLoader::LoadProtoToString(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) Fail("Could not open model file: " + path);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) Fail("Could not read model file: " + path);
  return bytes;
}

onnx::ModelProto ONNXLoader::LoadProtoViaData(const char* bytes, std::size_t count) {
  onnx::ModelProto model;
  // ParseFromArray takes an int, so a larger count is refused before the cast could change it.
  if (count > static_cast<std::size_t>(INT_MAX) ||
      !model.ParseFromArray(bytes, static_cast<int>(count))) {
    Fail("Could not parse ONNX model");
  }
  return model;
}

std::shared_ptr<ONNXContainer> ONNXLoader::LoadONNXModelData(const char* bytes, std::size_t count,
                                                             CoreUI& core, bool hierarchical,
                                                             glm::vec3 position) {
  auto mapper = std::make_shared<ONNXMapper>(LoadProtoViaData(bytes, count));
  mapper->Setup();
  // The session is made from the changed model alone, which building the forms
  // only reads: it is made on a thread of its own meanwhile. A build that
  // throws waits for it and drops it; its own failure is thrown once the forms
  // are built.
  std::string changed;
  // Has to follow Setup, so that the session sees the mapper's changes.
  mapper->ModelToString(changed);
  std::future<std::shared_ptr<ONNXRuntimeManager>> session =
      std::async(std::launch::async, [env = core.OrtEnvironment(), model = std::move(changed)] {
        return ONNXContainer::MakeOrtSession(env, model);
      });
  ONNX2Form::BuildForm(mapper, hierarchical, position);
  auto container = std::make_shared<ONNXContainer>(mapper);
  // Waits here if the session is not ready yet.
  container->runtime = session.get();
  return container;
}
