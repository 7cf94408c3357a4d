// The "manipulate_image_data" command: an image's channels as a model input.

#include "tensor/ImageManipHelper.h"

#include <boost/log/trivial.hpp>
#include <cmath>

#include "form/Form.h"
#include "form/FormFields.h"
#include "tensor/TensorHelper.h"

namespace {

// ManipulateImageData looks the cache up by this type and OutputTensor stores it under the same
// one, so the two must agree.
constexpr const char* kCacheType = "Manipulated_Image_Data";

// The command form's "insite_wrapper" child `type`; empty when either is missing.
std::shared_ptr<Form> Matched(Form& command, std::string_view type) {
  std::shared_ptr<Form> wrapper = command.GetSharedProperty("insite_wrapper");
  return wrapper ? wrapper->GetSharedProperty(type) : nullptr;
}

bool IsOn(const Form* form) {
  return form != nullptr && vlt::FirstWord(*form) == "true";
}

// A pixel count read from an image or a parameter form, truncated; 0 for
// anything that is not a positive finite size.
int64_t PixelCount(const Form& holder, std::string_view type) {
  const Form* child = holder.GetPropertyPointer(type);
  const float value = child ? vlt::FirstValue(*child) : 0.0f;
  // NaN fails both comparisons and gives 0. The upper bound keeps the cast within int64_t; 2.7
  // becomes 2 and 0.5 becomes 0.
  return value >= 1.0f && value < 9.0e15f ? static_cast<int64_t>(value) : 0;
}

}  // namespace

std::shared_ptr<Form> ImageManipHelper::GetParam(std::shared_ptr<Form> parameters,
                                                 const std::string& name, bool must_be_on) {
  std::shared_ptr<Form> stage = parameters ? parameters->GetSharedProperty(name) : nullptr;
  if (!stage) {
    BOOST_LOG_TRIVIAL(warning) << "Image manipulation parameter of type: " << name
                               << " cannot be found" << std::endl;
    return nullptr;
  }
  if (IsOn(stage.get()) || !must_be_on) return stage;
  return nullptr;
}

std::shared_ptr<Form> ImageManipHelper::ManipulateImageData(Form& form) {
  std::shared_ptr<Form> parameters = Matched(form, "image_manipulation_parameters");
  // Checked before the image is looked up, so a disabled manipulation ends without the
  // missing-image error.
  if (!GetParam(parameters, "_1_Enable_Manipulation", true)) return nullptr;
  std::shared_ptr<Form> image = Matched(form, "image");
  if (!image) {
    BOOST_LOG_TRIVIAL(error) << "Could not find image to manipulate";
    return nullptr;
  }
  const int64_t height = PixelCount(*image, "height");
  const int64_t width = PixelCount(*image, "width");

  if (GetParam(parameters, "_2_Use_Cached_Data", true)) {
    // An existing cache is returned as it stands, without comparing it to the present flip, scale
    // or shape stages; those take effect only when the result is computed anew.
    if (std::shared_ptr<Form> cache = image->GetSharedProperty(kCacheType)) return cache;
    BOOST_LOG_TRIVIAL(warning)
        << "Could not find cached copy of manipulation data, performing computations";
  }

  // Needed whatever its word says, because its "data" children name the channels to gather.
  std::shared_ptr<Form> channels = GetParam(parameters, "_5_Concat_Channels", false);
  if (!channels) return nullptr;

  // Gather the channels named by the stage's location paths, in order.
  std::vector<float> output;
  for (const std::shared_ptr<Form>& data :
       channels->GetAllSharedFormsByType("data", false, false)) {
    // A path that finds nothing is skipped, so the output comes out shorter; TensorHelper later
    // refuses to convert the tensor if its shape asks for more elements.
    std::shared_ptr<Form> channel = Form::MatchFormByExactLocation(image, vlt::FirstWord(*data));
    if (!channel) continue;
    // A copy, so the flips below leave the image's own channel untouched.
    std::vector<float> values = channel->value;
    // Flips work on one channel at a time, before joining, because width and height describe a
    // single channel. On the joined list FlipRows would exchange rows between channels.
    if (std::shared_ptr<Form> reorder = GetParam(parameters, "_3_Reorder_Data", true)) {
      if (height > 0) {
        if (IsOn(reorder->GetPropertyPointer("flip_rows"))) FlipRows(values, width, height);
        if (IsOn(reorder->GetPropertyPointer("flip_columns"))) FlipColumns(values, width, height);
      }
    }
    output.insert(output.end(), values.begin(), values.end());
  }

  // Scaling runs once over the joined channels, dividing before multiplying: with divide 255 and
  // multiply 2, a value of 127.5 becomes 0.5 and then 1.
  if (std::shared_ptr<Form> scale = GetParam(parameters, "_4_Scale", true)) {
    if (const Form* divide = scale->GetPropertyPointer("divide"))
      DivideElementwise(output, vlt::FirstValue(*divide));
    if (const Form* multiply = scale->GetPropertyPointer("multiply")) {
      MultiplyElementwise(output, vlt::FirstValue(*multiply));
    }
  }

  if (std::shared_ptr<Form> stage = GetParam(parameters, "_6_Output_As_Tensor", true)) {
    return OutputTensor(image, stage, kCacheType, std::move(output));
  }
  BOOST_LOG_TRIVIAL(error)
      << "No appropriate output was selected for the image manipulation result";
  return nullptr;
}

std::shared_ptr<Form> ImageManipHelper::OutputTensor(std::shared_ptr<Form> image,
                                                     std::shared_ptr<Form> stage,
                                                     const std::string& name,
                                                     std::vector<float> values) {
  Form cache(name);
  std::shared_ptr<Form> tensor = cache.AddFormMove(Form("tensor"));
  // The stage's own "type" form, shared: the tensor follows the stage's choice.
  if (std::shared_ptr<Form> type = stage->GetSharedProperty("type")) {
    tensor->AddForm(type);
  } else {
    tensor->AddFormMove(Form("type", "FLOAT"));
  }
  tensor->AddFormMove(
      Form("shape", TensorHelper::GetShapeArrayAsFormValue(stage->GetSharedProperty("shape")),
           false, false, false));
  tensor->AddFormMove(Form("data", std::move(values), false, false, false));

  if (image) {
    // Old caches go first; in the reverse order this call would delete the new one as well.
    image->DeleteAllFormsByType(name, false);
    image->AddForm(cache);
  }
  return std::make_shared<Form>(cache);
}

void ImageManipHelper::FlipRows(std::vector<float>& values, int64_t width, int64_t rows) {
  if (width <= 0) return;
  const auto size = static_cast<int64_t>(values.size());
  // Row i and its mirror, the row ending i rows before the list's end; they
  // swap while row i ends before its mirror does.
  for (int64_t i = 0; i < rows; ++i) {
    const int64_t row = i * width;
    const int64_t mirror_end = size - row;
    // With width 2 and 6 values, row 0 swaps with the row at index 4. For row 1 the test is 4 >=
    // 4, so the middle row stays and the loop ends; going on would swap rows back.
    if (row + width >= mirror_end) break;
    for (int64_t k = 0; k < width; ++k) std::swap(values[row + k], values[mirror_end - width + k]);
  }
}

void ImageManipHelper::FlipColumns(std::vector<float>& values, int64_t width, int64_t rows) {
  if (width <= 0) return;
  const auto size = static_cast<int64_t>(values.size());
  // Stops at the first row that does not fit in the list, leaving a partial tail as it is. With
  // width 3, 1 2 3 4 5 6 becomes 3 2 1 6 5 4.
  for (int64_t i = 0; i < rows && (i + 1) * width <= size; ++i) {
    std::reverse(values.begin() + i * width, values.begin() + (i + 1) * width);
  }
}

void ImageManipHelper::DivideElementwise(std::vector<float>& values, float divisor) {
  for (float& v : values) v /= divisor;
}

void ImageManipHelper::MultiplyElementwise(std::vector<float>& values, float factor) {
  for (float& v : values) v *= factor;
}
