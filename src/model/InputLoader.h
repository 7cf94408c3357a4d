// User input files as "tensor" forms: NumPy arrays and archives, serialised
// ONNX tensors and images. Each only reads and converts, on any thread; an
// empty result, with a console line saying why, means the file could not be
// read, and the caller says "Failed to load input file!".
#pragma once

#include <memory>
#include <string>
#include <string_view>

class Form;
template <typename T>
class ImageFile;

class InputLoader {
 public:
  // The array of a ".npy" file.
  static std::shared_ptr<Form> NpyToTensor(const std::string& path);
  // A "tensors" form with one "tensor" per array of a ".npz" file, in name order.
  static std::shared_ptr<Form> NpzToTensor(const std::string& path);
  // The picture as a "UINT8" tensor of shape [1, channels, height, width]
  // (the file's own channel count, one to four), channel after channel, top
  // row first. An image whose fields disagree with its pixels gives nothing.
  static std::shared_ptr<Form> ImageToTensor(const std::string& path);
  static std::shared_ptr<Form> ImageToTensor(const ImageFile<unsigned char>& image,
                                             const std::string& name = {});
  // The one serialised ONNX TensorProto a ".pb" file holds, its elements read
  // from the raw data or the typed fields. Nothing when the bytes are not one
  // whole record, the element type cannot be read, or the elements do not
  // fill the dims exactly.
  static std::shared_ptr<Form> ProtobufToTensor(const std::string& path);
  static std::shared_ptr<Form> ProtobufBytesToTensor(std::string_view bytes,
                                                     const std::string& source = "the bytes");
};
