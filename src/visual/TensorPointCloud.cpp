// Point clouds of libtorch tensors: the dimensions laid out three at a time on
// x, y and z, each point grey by its normalised value.
#include <torch/torch.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "form/Form.h"
#include "tensor/TensorHelper.h"
#include "ui/CoreForms.h"
#include "visual/TensorMath.h"
#include "visual/Visual.h"

namespace {

// The elements scaled to 0 ... 1 by the minimum and maximum, row-major; all
// 0 when every element is the same (there is no range to scale by).
std::vector<float> NormalisedElements(const at::Tensor& t) {
  // Converting first lets integer, half or double tensors through: the item<float> and
  // data_ptr<float> calls below require 32-bit floats.
  at::Tensor values = t.to(torch::kFloat32);
  const float low = values.min().item<float>();
  const float high = values.max().item<float>();
  // The comparison is also false when the minimum and maximum are NaN, so a tensor holding a NaN
  // comes out all 0 as well.
  at::Tensor normalised =
      high > low ? TensorHelper::NormalizeTensor(values) : torch::zeros_like(values);
  // A permuted view keeps its old memory order. Without a contiguous tensor, the linear read
  // through data_ptr would pair values with the wrong points.
  normalised = normalised.contiguous();
  const float* data = normalised.data_ptr<float>();
  return std::vector<float>(data, data + normalised.numel());
}

}  // namespace

// Sizes (2, 3, 4) become (4, 3, 2), and element [a][b][c] is then found at [c][b][a]. No element
// is copied, so writes through the result reach the original.
at::Tensor Visual::FlipDimensions(const at::Tensor& t) {
  std::vector<int64_t> order;
  for (int64_t d = t.dim() - 1; d >= 0; --d) order.push_back(d);
  return t.permute(order);
}

void Visual::Tensor(const at::Tensor& t, std::shared_ptr<Form> target, bool single_slice,
                    std::array<float, 3> offset, bool reverse_axes) {
  if (!target) return;
  // Checked before the old view is deleted, so a tensor refused here leaves the earlier picture in
  // place.
  if (t.dim() == 0 || (single_slice && t.dim() < 2)) {
    throw std::invalid_argument("a tensor of " + std::to_string(t.dim()) +
                                " dimensions cannot be shown" +
                                (single_slice ? " as one slice" : ""));
  }
  target->DeleteFormByType("visualize_tensor", true);
  std::shared_ptr<Form> view = target->AddFormMove(Form("visualize_tensor"));

  at::Tensor x = t;
  if (single_slice || reverse_axes) x = FlipDimensions(x);
  // After the axis reversal, the quarter turn and the flip together swap the last two axes. A (2,
  // 3) matrix, reversed to (3, 2), is (2, 3) again with every element back at its own row and
  // column. With more dimensions the other axes stay reversed.
  if (single_slice) {
    x = torch::rot90(x, -1, {x.dim() - 2, x.dim() - 1});
    x = x.flip({x.dim() - 1});
  }
  // TensorUpToND makes y grow with the row index, so reversing the rows gives row 0 the largest y.
  // A one-dimensional tensor has no rows and is reversed along its only axis.
  x = x.flip({x.dim() >= 2 ? x.dim() - 2 : x.dim() - 1});
  TensorUpToND(x, view, single_slice, offset);
}

void Visual::TensorUpToND(const at::Tensor& t, std::shared_ptr<Form> target, bool single_slice,
                          std::array<float, 3> offset) {
  if (!target) return;
  const int64_t dims = t.dim();
  if (dims == 0 || (single_slice && dims < 2))
    throw std::invalid_argument("a tensor of " + std::to_string(dims) +
                                " dimensions has no points to lay out");
  // One slice is the first block in row-major order, the one where all leading indices are 0.
  const int64_t count = single_slice ? t.size(dims - 1) * t.size(dims - 2) : t.numel();
  // The limit also keeps the count within an int, which the resize below casts it to.
  if (count < 0 || static_cast<std::uint64_t>(count) > vlt::visual::kMaxPoints)
    throw std::invalid_argument("a point cloud of " + std::to_string(count) +
                                " points is more than can be shown");

  Form data("data");
  // Holds the whole tensor even for a single slice, so it can be longer than the list of points.
  data.value = NormalisedElements(t);

  Form vertex = CoreForms::BuildColoredVertex(offset[0], offset[1], offset[2], 1, 1, 1, true);
  if (Form* renderable = vertex.GetPropertyPointerMUTABLE("renderable"))
    renderable->AddFormMove(Form("as_squares"));
  vertex.FusedResize(static_cast<int>(count), true, false, true, true);
  // The layout loops write through raw pointers up to `count`, so each axis must hold exactly that
  // many entries before they start.
  for (const char* axis : {"x", "y", "z"}) {
    if (vertex.GetPropertyReference("position").GetPropertyReference(axis).value.size() !=
        static_cast<std::size_t>(count))
      throw std::runtime_error("the point cloud's positions could not be made");
  }

  // Row-major strides of the sizes: point j is element j of "data".
  std::vector<int64_t> strides(static_cast<std::size_t>(dims), 1);
  // Sizes (2, 3, 4) give strides 12, 4 and 1, so index d of element j is (j / stride) % size.
  for (int64_t d = dims - 2; d >= 0; --d)
    strides[static_cast<std::size_t>(d)] = strides[static_cast<std::size_t>(d + 1)] * t.size(d + 1);
  // The last group may have fewer than three dimensions. A missing one gets size 1 and stride 1,
  // and since j % 1 is 0 it moves no point.
  auto size_of = [&](int64_t d) { return d < 0 ? int64_t{1} : t.size(d); };
  auto stride_of = [&](int64_t d) {
    return d < 0 ? int64_t{1} : strides[static_cast<std::size_t>(d)];
  };

  Form& position = vertex.GetPropertyRefMutable("position");
  float* px = position.GetPropertyRefMutable("x").value.data();
  float* py = position.GetPropertyRefMutable("y").value.data();
  float* pz = position.GetPropertyRefMutable("z").value.data();
  float sx = 0.1f;
  float sy = 0.1f;
  float sz = 0.1f;
  // Sizes (2, 3, 4, 5) take two passes: 5, 4 and 3 go on x, y and z, then 2 goes on x again at the
  // wider spacing. For a single slice the indices beyond the last two dimensions are 0 for every
  // point, so only x and y change.
  for (int64_t i = dims - 1; i >= 0; i -= 3) {
    const int64_t size_x = size_of(i), size_y = size_of(i - 1), size_z = size_of(i - 2);
    const int64_t stride_x = stride_of(i), stride_y = stride_of(i - 1), stride_z = stride_of(i - 2);
#pragma omp parallel for schedule(static)
    // Each iteration touches only entry j of the three arrays, so the threads need no locking. An
    // empty tensor runs no iteration and so never divides by a zero size.
    for (int64_t j = 0; j < count; ++j) {
      px[j] += static_cast<float>((j / stride_x) % size_x) * sx;
      py[j] += static_cast<float>((j / stride_y) % size_y) * sy;
      pz[j] += static_cast<float>((j / stride_z) % size_z) * sz;
    }
    // One extra step leaves a gap between blocks. Five points 0.1 apart span 0 to 0.4, and the
    // next block starts at 0.1 * 6 = 0.6.
    sx *= static_cast<float>(size_x + 1);
    sy *= static_cast<float>(size_y + 1);
    sz *= static_cast<float>(size_z + 1);
  }

  Form& color = vertex.GetPropertyRefMutable("color");
  for (const char* channel : {"r", "g", "b"}) {
    std::vector<float>& grey = color.GetPropertyRefMutable(channel).value;
    // The smaller length bounds the copy, because a single slice has fewer points than "data" has
    // values.
    std::copy_n(data.value.begin(), std::min<std::size_t>(grey.size(), data.value.size()),
                grey.begin());
  }
  // Moved only now, since the colours above are read from it.
  vertex.AddFormMove(std::move(data));
  target->AddFormMove(std::move(vertex));
}
