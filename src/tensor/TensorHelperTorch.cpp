// The libtorch half of TensorHelper, kept apart so that only this file pays
// for libtorch's headers.

#include <torch/torch.h>

#include "form/Form.h"
#include "form/FormFields.h"
#include "tensor/TensorHelper.h"

at::Tensor TensorHelper::FormToTorchTensor(std::shared_ptr<Form> tensor, bool to_device) {
  if (!tensor) throw std::invalid_argument("no tensor form to convert");
  // The mutable pointer is needed because from_blob takes a non-const address.
  Form* data = tensor->GetPropertyPointerMUTABLE("data");
  const Form* shape = tensor->GetPropertyPointer("shape");
  if (data == nullptr || shape == nullptr) {
    throw std::invalid_argument("tensor form has no \"data\" or no \"shape\"");
  }
  const std::vector<int64_t> dims = ValidShape(vlt::FirstWord(*tensor), shape->value);
  // from_blob sees only an address and sizes, so a shape larger than the data would make libtorch
  // read past the end of the vector. The counts are therefore compared first.
  if (ElementCount(dims) != data->value.size()) {
    throw std::invalid_argument("tensor form holds " + std::to_string(data->value.size()) +
                                " values but its shape needs " +
                                std::to_string(ElementCount(dims)));
  }
  // The wrapped tensor neither copies nor owns the values; in-place operations on it write into
  // the form.
  at::Tensor wrapped = torch::from_blob(data->value.data(), dims, torch::kFloat32);
  // Moving to CUDA makes a copy, so in that case the result no longer aliases the form and writes
  // to it do not come back. Without a CUDA device the request is ignored and the CPU tensor is
  // returned.
  if (to_device && torch::cuda::is_available()) return wrapped.to(torch::kCUDA);
  return wrapped;
}

std::shared_ptr<Form> TensorHelper::TorchTensorToForm(const at::Tensor& tensor,
                                                      const std::string& type) {
  auto form = Form::MakeRoot("tensor");
  form->AddFormMove(Form("type", type));
  // Read in memory order from a dense copy: a strided or expanded view may
  // address fewer elements than it has.
  const at::Tensor local =
      (tensor.is_cuda() ? tensor.to(torch::kCPU, torch::kFloat32) : tensor).contiguous();
  // Shapes are kept as floats in a form, which hold whole numbers exactly up to 16777216.
  std::vector<float> sizes(local.sizes().begin(), local.sizes().end());
  form->AddFormMove(Form("shape", std::move(sizes), true, true, true));
  // data_ptr<float> throws unless the elements are 32-bit floats. The pointer belongs to local,
  // which has to stay alive until the values are copied out below.
  const float* elements = local.data_ptr<float>();
  std::vector<float> values(elements, elements + local.numel());
  form->AddFormMove(Form("data", std::move(values), true, true, true));
  return form;
}

std::shared_ptr<Form> TensorHelper::CreateFilledValueTensor(std::shared_ptr<Form> shape_word,
                                                            float fill) {
  const std::vector<int64_t> dims = GetShapeArray(std::move(shape_word));
  // An empty list means the shape word was refused, so callers have to test the returned pointer
  // for null.
  if (dims.empty()) return {};
  return TorchTensorToForm(torch::full(dims, fill, torch::kFloat32), "FLOAT");
}

std::shared_ptr<Form> TensorHelper::CreateFilledRandomTensor(std::shared_ptr<Form> shape_word,
                                                             float low, float high) {
  const std::vector<int64_t> dims = GetShapeArray(std::move(shape_word));
  if (dims.empty()) return {};
  // empty leaves the memory uninitialised; uniform_ then fills it in place before the elements are
  // copied into the form.
  return TorchTensorToForm(torch::empty(dims, torch::kFloat32).uniform_(low, high), "FLOAT");
}

at::Tensor TensorHelper::NormalizeTensor(const at::Tensor& tensor) {
  // The minimum maps to 0 and the maximum to 1: 2, 4 and 6 become 0, 0.5 and 1.
  return (tensor - tensor.min()) / (tensor.max() - tensor.min());
}

std::shared_ptr<Form> TensorHelper::InterpolateBicubic(std::shared_ptr<Form> tensor, int64_t height,
                                                       int64_t width) {
  // Passing true lets the resampling run on a CUDA device when there is one; TorchTensorToForm
  // brings the result back to the CPU.
  const at::Tensor source = FormToTorchTensor(std::move(tensor), true);
  if (source.dim() != 4)
    throw std::invalid_argument("bicubic resizing needs a four-dimensional tensor");
  namespace F = torch::nn::functional;
  // The size names only the last two axes, so (1, 3, 10, 10) resized to 20 x 30 gives (1, 3, 20,
  // 30).
  const at::Tensor resized = F::interpolate(source, F::InterpolateFuncOptions()
                                                        .size(std::vector<int64_t>{height, width})
                                                        .mode(torch::kBicubic)
                                                        .align_corners(false));
  return TorchTensorToForm(resized, "float");
}
