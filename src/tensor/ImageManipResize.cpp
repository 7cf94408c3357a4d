// The "resize_image_stack" command: nearest-neighbour resampling of the
// per-pixel colours of every image of a stack.

#include <boost/log/trivial.hpp>
#include <cmath>
#include <sstream>

#include "form/Form.h"
#include "form/FormFields.h"
#include "tensor/ImageManipHelper.h"

namespace {

// Vertex rows cost tens of bytes each: a parameter form asking for more
// pixels than a large picture has is refused rather than allowed to take all memory.
constexpr int64_t kMostPixels = int64_t{1} << 27;

// A size read from an image or the resize stage, truncated; 0 for anything
// that is not a whole positive size.
int64_t Size(const Form& holder, std::string_view type) {
  const Form* child = holder.GetPropertyPointer(type);
  const float value = child ? vlt::FirstValue(*child) : 0.0f;
  return value >= 1.0f && value < 9.0e15f ? static_cast<int64_t>(value) : 0;
}

// The nearest source index of a new row or column: rounded half away from
// zero in single precision, and never past the last source row or column.
int64_t SourceIndex(int64_t target, int64_t target_count, int64_t source_count) {
  const float scaled = static_cast<float>(target) / static_cast<float>(target_count) *
                       static_cast<float>(source_count);
  const auto rounded = static_cast<int64_t>(std::round(scaled));
  return std::min(rounded, source_count - 1);
}

}  // namespace

std::shared_ptr<Form> ImageManipHelper::ResizeImageStack(Form& form) {
  BOOST_LOG_TRIVIAL(info) << "Resizing all images";
  std::shared_ptr<Form> wrapper = form.GetSharedProperty("insite_wrapper");
  std::shared_ptr<Form> parameters =
      wrapper ? wrapper->GetSharedProperty("image_resize_parameters") : nullptr;
  std::shared_ptr<Form> stack = wrapper ? wrapper->GetSharedProperty("image_stack") : nullptr;
  if (!stack) return nullptr;
  for (const std::shared_ptr<Form>& image : stack->GetAllSharedProperties("image"))
    ResizeImage(parameters, image);
  return stack;
}

std::shared_ptr<Form> ImageManipHelper::ResizeImage(std::shared_ptr<Form> parameters,
                                                    std::shared_ptr<Form> image) {
  std::shared_ptr<Form> stage = GetParam(parameters, "Resize_Images", true);
  if (!stage || !image) return nullptr;

  const int64_t height = Size(*image, "height");
  const int64_t width = Size(*image, "width");
  const int64_t new_height = Size(*stage, "height");
  const int64_t new_width = Size(*stage, "width");
  const char* missing = height == 0       ? "Image height"
                        : width == 0      ? "Image width"
                        : new_height == 0 ? "Resize parameter height"
                        : new_width == 0  ? "Resize parameter width"
                                          : nullptr;
  if (missing != nullptr) {
    BOOST_LOG_TRIVIAL(error) << "Could not find a valid non-zero " << missing;
    return nullptr;
  }
  if (new_height > kMostPixels / new_width) {
    BOOST_LOG_TRIVIAL(error) << "Resize parameters of " << new_width << " x " << new_height
                             << " pixels are more than an image may have";
    return nullptr;
  }

  const Form* mode = stage->GetPropertyPointer("mode");
  const Form* nearest = mode ? mode->GetPropertyPointer("Nearest_Neighbour") : nullptr;
  if (nearest != nullptr && vlt::FirstWord(*nearest) != "true") {
    BOOST_LOG_TRIVIAL(error) << "Resize selected with no specified scaling mode, Please select one";
    return nullptr;
  }

  std::shared_ptr<Form> vertex = image->GetSharedProperty("vertex");
  std::shared_ptr<Form> color = vertex ? vertex->GetSharedProperty("color") : nullptr;
  if (!color) return nullptr;

  const int64_t pixels = height * width;
  for (const std::shared_ptr<Form>& channel : color->GetAllSubForms(true)) {
    if (static_cast<int64_t>(channel->value.size()) != pixels) {
      std::ostringstream expected;
      expected << static_cast<float>(pixels);
      BOOST_LOG_TRIVIAL(warning) << "Not resizing " << channel->type
                                 << " Because it does not have the required size of "
                                 << expected.str() << std::endl;
      continue;
    }
    NearestNeighbour2DInterpolation(static_cast<float>(height), static_cast<float>(width),
                                    static_cast<float>(new_height), static_cast<float>(new_width),
                                    *channel);
    vlt::SetFirstValue(*image->GetOrAddProperty("height"), static_cast<float>(new_height));
    vlt::SetFirstValue(*image->GetOrAddProperty("width"), static_cast<float>(new_width));
  }

  // Positions and any channel left as it was are cut or extended, not recomputed.
  vertex->FusedResize(static_cast<int>(new_height * new_width), true, false, true, false);
  return nullptr;
}

void ImageManipHelper::NearestNeighbour2DInterpolation(float old_height, float old_width,
                                                       float new_height, float new_width,
                                                       Form& channel) {
  const auto height = static_cast<int64_t>(old_height);
  const auto width = static_cast<int64_t>(old_width);
  const auto rows = static_cast<int64_t>(new_height);
  const auto columns = static_cast<int64_t>(new_width);
  if (height < 1 || width < 1 || rows < 1 || columns < 1) return;
  if (static_cast<int64_t>(channel.value.size()) < height * width) return;

  std::vector<float> resampled(static_cast<std::size_t>(rows * columns), 0.0f);
  for (int64_t x = 0; x < columns; ++x) {
    const int64_t source_column = SourceIndex(x, columns, width);
    for (int64_t y = 0; y < rows; ++y) {
      const int64_t source_row = SourceIndex(y, rows, height);
      resampled[static_cast<std::size_t>(y * columns + x)] =
          channel.value[static_cast<std::size_t>(source_row * width + source_column)];
    }
  }
  channel.value = std::move(resampled);
}
