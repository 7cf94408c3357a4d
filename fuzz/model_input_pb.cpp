// Serialised ONNX tensors given as model input files: parsed, their raw data
// checked against their dims and element type, and converted to a tensor form.
//
// Input: the bytes of the ".pb" file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzSupport.h"
#include "model/InputLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputLoader::ProtobufBytesToTensor(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
