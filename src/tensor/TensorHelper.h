// Conversions of "tensor" forms (children "data", "shape" and "type") to and
// from libtorch tensors and onnxruntime values, filled tensors, and the shape
// words ("1,3,416,416") of parameter forms. No state; any thread.
//
// libtorch stays out of this header: callers of the libtorch members include
// <torch/torch.h> themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "model/OnnxRuntime.h"

namespace at {
class Tensor;
}
class Form;

class TensorHelper {
 public:
  // A 32-bit float tensor aliasing the form's "data" values: the form must
  // outlive it and its data must not be resized meanwhile. Throws
  // std::invalid_argument when "data" or "shape" is missing or their counts differ.
  static at::Tensor FormToTorchTensor(std::shared_ptr<Form> tensor, bool to_device);
  // A new "tensor" form holding the tensor's sizes and elements (read as floats).
  static std::shared_ptr<Form> TorchTensorToForm(const at::Tensor& tensor, const std::string& type);

  // A runtime value of the element type the "type" word names (float for
  // "FLOAT", an unknown or a missing word), converted from the float "data";
  // strings from the "data" words. Throws std::invalid_argument when the data
  // does not hold exactly the shape's element count.
  static vlt::ort::Value FormToOrtTensor(std::shared_ptr<Form> tensor);
  // The same, but the elements of a float tensor are not copied: the value
  // reads the form's "data", which must outlive it unchanged (one run).
  static vlt::ort::Value FormToOrtTensorView(std::shared_ptr<Form> tensor);
  // A new "tensor" form with the given "type" word; empty when the value is
  // not a tensor. The elements are written into `storage`, whose memory the
  // new "data" keeps (a run hands over the storage of the tensor it replaces).
  static std::shared_ptr<Form> OrtTensorToForm(const vlt::ort::Value& value,
                                               const std::string& type,
                                               std::vector<float> storage = {});

  // "FLOAT" tensor forms of the shape word the form carries; empty for a bad word.
  static std::shared_ptr<Form> CreateFilledValueTensor(std::shared_ptr<Form> shape_word,
                                                       float fill);
  static std::shared_ptr<Form> CreateFilledRandomTensor(std::shared_ptr<Form> shape_word, float low,
                                                        float high);

  // Dimensions truncated toward zero; empty (with an error record) when any is below 1.
  static std::vector<int64_t> GetShapeArray(const std::vector<float>& values);
  static std::vector<int64_t> GetShapeArray(std::shared_ptr<Form> shape_word);
  // The sizes of a shape word; the single value 0 (with an error record) for a bad word.
  static std::vector<float> GetShapeArrayAsFormValue(std::shared_ptr<Form> shape_word);

  // (t - min) / (max - min) over the whole tensor.
  static at::Tensor NormalizeTensor(const at::Tensor& tensor);
  // A new float tensor form of the four-dimensional (N, C, H, W) tensor with
  // its last two axes resampled to `height` x `width` (libtorch's bicubic
  // interpolation, corners not aligned). Throws std::invalid_argument for a
  // tensor that FormToTorchTensor refuses or that is not four-dimensional.
  static std::shared_ptr<Form> InterpolateBicubic(std::shared_ptr<Form> tensor, int64_t height,
                                                  int64_t width);

  // A new "tensor" form whose "shape" and "data" are the tensor's with its
  // axes permuted as NumPy's transpose does: axis k of the result is axis
  // axes[k] of the source. Its words and "type" are the source's. Throws
  // std::invalid_argument when the axes are no permutation of the tensor's
  // axes or its data does not hold the shape's element count.
  static std::shared_ptr<Form> NumpyTransposed(std::shared_ptr<Form> tensor,
                                               const std::vector<float>& axes);
  // The tensor channels-first for display: a transposed copy (axes 0, 3, 1, 2)
  // of a four-dimensional tensor whose last size is 3 or 1, or of any
  // four-dimensional one with `force`; otherwise the tensor itself.
  static std::shared_ptr<Form> FlipDimsForViz(std::shared_ptr<Form> tensor, bool force);
  // The "tensor" reached through the form's "vpointer" (at most three links), else the form.
  static std::shared_ptr<Form> GetVpointedTensor(std::shared_ptr<Form> form);

  // The product of the dimensions; std::invalid_argument when negative or past 64 bits.
  static uint64_t ElementCount(std::span<const int64_t> dims);
  // The dimensions of a "shape"; std::invalid_argument (naming the tensor) when one is below 1.
  static std::vector<int64_t> ValidShape(const std::string& name, const std::vector<float>& shape);

 private:
  static vlt::ort::Value ToRuntimeValue(std::shared_ptr<Form> tensor, bool view);
};
