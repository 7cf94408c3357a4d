// ONNX model bytes (files and API messages) into a loaded model's forms:
// parsing, mapping with the exposure of intermediate outputs, and the whole
// form tree with mock inputs, buttons and the column layout. The runtime
// session is left out: onnxruntime is not ours to fuzz.
//
// Input: the model bytes.
#include <onnx/onnx_pb.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

#include "FuzzSupport.h"
#include "model/ONNX2Form.h"
#include "model/ONNXLoader.h"
#include "model/ONNXMapper.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The button templates come from the embedded-file table.
  CoreFiles::Embedded = CoreFiles::Embed();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::shared_ptr<ONNXMapper> mapper;
  try {
    mapper = std::make_shared<ONNXMapper>(
        ONNXLoader::LoadProtoViaData(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
    return 0;  // not a model record
  }
  try {
    mapper->Setup();
    ONNX2Form::BuildForm(mapper, false, glm::vec3(0.0f));
  } catch (const std::exception&) {
    // Shape inference refuses some malformed graphs by throwing; the loader
    // passes that on to its caller.
  }
  return 0;
}
