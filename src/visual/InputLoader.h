// Model input files read into "tensor" forms (or a "tensors" form of several):
// NumPy arrays and archives, serialised ONNX tensors and images. They only
// read and convert; a null result means the file could not be read. Any
// thread; no state.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class Form;
template <typename T>
class ImageFile;

namespace vlt::visual {

class InputLoader {
 public:
  static std::shared_ptr<Form> NpyToTensor(const std::string& path);
  static std::shared_ptr<Form> NpzToTensor(const std::string& path);
  // A "UINT8" tensor of shape (1, channels, height, width), channel-planar.
  static std::shared_ptr<Form> ImageToTensor(const std::string& path);
  static std::shared_ptr<Form> ImageToTensor(const ImageFile<unsigned char>& image);
  // One serialised onnx TensorProto whose elements are in its raw data; a
  // childless "tensor" for an element type that cannot be read.
  static std::shared_ptr<Form> ProtobufToTensor(const std::string& path);
  static std::shared_ptr<Form> ProtobufBytesToTensor(std::string_view bytes);
};

}  // namespace vlt::visual
