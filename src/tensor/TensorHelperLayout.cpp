// Axis permutations of "tensor" forms: NumPy's transpose and the channels-first
// flip the tensor views use.

#include <numeric>
#include <stdexcept>

#include "form/Form.h"
#include "form/FormFields.h"
#include "tensor/TensorHelper.h"

namespace {

// The elements of `source` (row-major, sizes `dims`) in the order of the
// permuted tensor.
template <typename T>
std::vector<T> Permute(const std::vector<T>& source, const std::vector<int64_t>& dims,
                       const std::vector<std::size_t>& axes) {
  // Row-major strides say how far the source offset moves for one step along each source axis:
  // sizes (2, 3, 4) give 12, 4 and 1.
  const std::size_t rank = dims.size();
  std::vector<uint64_t> strides(rank, 1);
  for (std::size_t k = rank; k-- > 1;) strides[k - 1] = strides[k] * static_cast<uint64_t>(dims[k]);

  // Walk the result in its own row-major order with an odometer over its
  // sizes, moving the source offset by the stride of each permuted axis.
  std::vector<T> result;
  result.reserve(source.size());
  std::vector<int64_t> index(rank, 0);
  uint64_t offset = 0;
  // The loop runs once per source element and checks no bounds, so the caller must make sure that
  // source holds exactly the product of dims.
  for (std::size_t n = 0; n < source.size(); ++n) {
    result.push_back(source[offset]);
    // The last result axis turns fastest, and the loop carries to the one before only when an axis
    // wraps. With sizes (2, 3) and axes (1, 0) the strides are 3 and 1, and the offsets read are
    // 0, 3, 1, 4, 2, 5.
    for (std::size_t k = rank; k-- > 0;) {
      const std::size_t axis = axes[k];
      if (++index[k] < dims[axis]) {
        offset += strides[axis];
        break;
      }
      // A wrapped axis takes back the steps it made, one fewer than its size, before the next axis
      // advances.
      offset -= strides[axis] * static_cast<uint64_t>(dims[axis] - 1);
      index[k] = 0;
    }
  }
  return result;
}

}  // namespace

std::shared_ptr<Form> TensorHelper::NumpyTransposed(std::shared_ptr<Form> tensor,
                                                    const std::vector<float>& axes) {
  if (!tensor) throw std::invalid_argument("no tensor form to transpose");
  const Form* data = tensor->GetPropertyPointer("data");
  const Form* shape = tensor->GetPropertyPointer("shape");
  const std::string& name = vlt::FirstWord(*tensor);
  if (data == nullptr || shape == nullptr) {
    throw std::invalid_argument("tensor \"" + name + "\" has no \"data\" or no \"shape\"");
  }
  const std::vector<int64_t> dims = ValidShape(name, shape->value);
  const uint64_t count = ElementCount(dims);

  // The axes must name each axis of the tensor once.
  std::vector<std::size_t> order;
  std::vector<bool> seen(dims.size(), false);
  for (float axis : axes) {
    // The negated comparison also refuses NaN. The range tests must come before the casts, which
    // index seen; a fractional axis is cut to its whole part, so 1.7 counts as 1.
    if (!(axis >= 0.0f) || axis >= static_cast<float>(dims.size()) ||
        seen[static_cast<std::size_t>(axis)]) {
      order.clear();
      break;
    }
    order.push_back(static_cast<std::size_t>(axis));
    seen[order.back()] = true;
  }
  // A bad or repeated axis emptied order above, so this one size test reports those cases as well
  // as a list that is too short.
  if (order.size() != dims.size()) {
    throw std::invalid_argument("the axes given do not permute the " + std::to_string(dims.size()) +
                                " axes of tensor \"" + name + "\"");
  }
  // The data may carry float values, words or both. A list is permuted only when it has exactly
  // one entry per element; a list of another length is left out of the result.
  const bool has_values = data->value.size() == count;
  const bool has_words = data->word.size() == count;
  if (!has_values && !has_words) {
    throw std::invalid_argument("tensor \"" + name + "\" holds " +
                                std::to_string(data->value.size()) +
                                " elements but its shape needs " + std::to_string(count));
  }

  auto result = std::make_shared<Form>("tensor");
  result->subforms.SetParent(result);
  result->word = tensor->word;
  if (const Form* type = tensor->GetPropertyPointer("type")) result->AddForm(Form(*type));
  std::vector<float> sizes;
  for (std::size_t axis : order) sizes.push_back(static_cast<float>(dims[axis]));
  result->AddFormMove(Form("shape", std::move(sizes), true, true, true));
  Form permuted("data");
  if (has_values)
    permuted.value = Permute(static_cast<const std::vector<float>&>(data->value), dims, order);
  if (has_words) permuted.word = Permute(data->word.ToVector(), dims, order);
  result->AddFormMove(std::move(permuted));
  return result;
}

std::shared_ptr<Form> TensorHelper::FlipDimsForViz(std::shared_ptr<Form> tensor, bool force) {
  // A null tensor or one without a shape comes back as it is. Where no flip applies the caller
  // gets the same form, not a copy, so changes to the result would reach the source.
  const Form* shape = tensor ? tensor->GetPropertyPointer("shape") : nullptr;
  if (shape == nullptr || shape->value.size() != 4) return tensor;
  const float last = shape->value[3];
  if (!force && last != 3.0f && last != 1.0f) return tensor;
  // Sizes (1, 416, 416, 3) become (1, 3, 416, 416).
  return NumpyTransposed(tensor, {0.0f, 3.0f, 1.0f, 2.0f});
}
