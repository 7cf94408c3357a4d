// User input files as "tensor" forms: NumPy arrays, ONNX tensor records and
// images. Each returns an empty pointer, with a console line saying why, when
// the file cannot be read.
#pragma once

#include <memory>
#include <string>

class Form;

class InputLoader {
 public:
  // The array of a ".npy" file.
  static std::shared_ptr<Form> NpyToTensor(const std::string& path);
  // A "tensors" form with one "tensor" per array of a ".npz" file, in name order.
  static std::shared_ptr<Form> NpzToTensor(const std::string& path);
  // The picture as a "UINT8" tensor of shape [1, channels, height, width]
  // (the file's own channel count), channel after channel, top row first.
  static std::shared_ptr<Form> ImageToTensor(const std::string& path);
  // The one serialised ONNX TensorProto a ".pb" file holds.
  static std::shared_ptr<Form> ProtobufToTensor(const std::string& path);
};
