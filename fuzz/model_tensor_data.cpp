// Tensor payloads of ONNX records (initializers and attribute tensors) into
// "data" forms, and shape words of parameter forms into dimensions.
// Oracle: a decoded payload never holds more values than its bytes can carry.
//
// Input: a mode byte. Even: the rest is a serialised TensorProto. Odd: the
// rest is a shape word.
#include <onnx/onnx_pb.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "form/Form.h"
#include "model/ONNXHelper.h"
#include "tensor/TensorHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::uint8_t mode = input.Byte();
  const std::string_view rest = input.Rest();
  if (mode % 2 == 0) {
    onnx::TensorProto tensor;
    if (!tensor.ParseFromArray(rest.data(), static_cast<int>(rest.size()))) return 0;
    std::shared_ptr<Form> decoded = ONNXHelper::GetTensorData(&tensor);
    const std::size_t carried = tensor.raw_data().size() +
                                static_cast<std::size_t>(tensor.float_data_size()) +
                                static_cast<std::size_t>(tensor.int32_data_size()) +
                                static_cast<std::size_t>(tensor.int64_data_size()) +
                                static_cast<std::size_t>(tensor.double_data_size()) +
                                static_cast<std::size_t>(tensor.uint64_data_size()) + 1;
    if (decoded->value.size() > carried)
      fuzz::Fail("a payload decoded into more values than it carries");
  } else {
    TensorHelper::GetShapeArray(std::make_shared<Form>("shape", std::string(rest)));
  }
  return 0;
}
