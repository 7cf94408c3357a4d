// Fitting a user tensor to the shape a model input declares.

#include <climits>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "form/Form.h"
#include "form/FormFields.h"
#include "model/ONNXInput.h"
#include "tensor/LogHelper.h"
#include "tensor/TensorHelper.h"

namespace {

constexpr const char* kIncompatible = "[!E-M003] User-input incompatible with the model! \n";
constexpr const char* kUnresolved = "[!E-M003-A] User-input incompatible with the model! \n";

// A fitted image may hold at most this many elements: a model declaring a
// vast picture must not make one binding take all memory.
constexpr uint64_t kMostImageElements = uint64_t{1} << 25;

// The sizes of both sides, as the fitting reads them.
struct Sizes {
  std::vector<int32_t> model;  // free dimensions as 1
  std::vector<bool> free;
  std::vector<float> user;
  uint64_t model_product = 1;  // G
  uint64_t user_product = 1;   // H
};

// product *= factor; false when it leaves 64 bits.
bool MultiplyInto(uint64_t& product, uint64_t factor) {
  return !__builtin_mul_overflow(product, factor, &product);
}

template <typename T>
std::string ListText(const std::vector<T>& values) {
  std::ostringstream text;
  for (const T& v : values) text << v << ", ";
  return text.str();
}

Sizes ReadSizes(const Form& shape, const std::vector<std::shared_ptr<Form>>& dims) {
  Sizes sizes;
  sizes.user = shape.value;
  for (const std::shared_ptr<Form>& dim : dims) {
    const float declared = dim ? vlt::FirstValue(*dim) : 0.0f;
    // 0 marks a free dimension; a negative or unreadable size is no more fixed.
    const bool free = !(declared >= 1.0f);
    if (!free && declared > static_cast<float>(INT32_MAX)) {
      throw std::invalid_argument(std::string(kIncompatible) +
                                  "The model declares a dimension too large to hold.\n");
    }
    sizes.free.push_back(free);
    sizes.model.push_back(free ? 1 : static_cast<int32_t>(declared));
    MultiplyInto(sizes.model_product, static_cast<uint64_t>(sizes.model.back()));
  }
  for (float size : sizes.user) {
    if (!(size >= 0.0f) || size >= 1.8e19f ||
        !MultiplyInto(sizes.user_product, static_cast<uint64_t>(size))) {
      throw std::invalid_argument(std::string(kIncompatible) + "User-input shape = [" +
                                  ListText(sizes.user) + "] cannot be read as sizes.\n");
    }
  }
  return sizes;
}

// The number of elements the tensor's "data" holds (words for text tensors).
uint64_t ElementsHeld(const Form& tensor) {
  const Form* data = tensor.GetPropertyPointer("data");
  if (data == nullptr) return 0;
  const Form* type = tensor.GetPropertyPointer("type");
  return type != nullptr && vlt::FirstWord(*type) == "STRING" ? data->word.size()
                                                              : data->value.size();
}

// Writes `sizes` as the tensor's "shape", one row each, with new ids.
void SetShape(Form& tensor, const std::vector<float>& sizes) {
  std::shared_ptr<Form> shape = tensor.GetOrAddProperty("shape");
  shape->FusedResize(static_cast<int>(sizes.size()), true, false, false, false);
  shape->value = sizes;
}

// ---- The image road ----

// Where the channels of a four-dimensional layout sit.
enum class Layout { kChannelsFirst, kChannelsLast };

struct ImagePlan {
  Layout user;
  Layout model;
};

// A three-channel picture bound to a three-channel input. Matching layouts
// take precedence, channels last first; a picture in the other layout than
// the model's is put into the model's.
std::optional<ImagePlan> PlanImage(const Sizes& sizes) {
  if (sizes.model.size() != 4 || sizes.user.size() != 4) return std::nullopt;
  const bool model_last = !sizes.free[3] && sizes.model[3] == 3;
  const bool model_first = !sizes.free[1] && sizes.model[1] == 3;
  const bool user_last = sizes.user[3] == 3.0f;
  const bool user_first = sizes.user[1] == 3.0f;
  if (user_last && model_last) return ImagePlan{Layout::kChannelsLast, Layout::kChannelsLast};
  if (user_first && model_first) return ImagePlan{Layout::kChannelsFirst, Layout::kChannelsFirst};
  if (user_last && model_first) return ImagePlan{Layout::kChannelsLast, Layout::kChannelsFirst};
  if (user_first && model_last) return ImagePlan{Layout::kChannelsFirst, Layout::kChannelsLast};
  return std::nullopt;
}

void FitImage(const std::shared_ptr<Form>& tensor, const Sizes& sizes, const ImagePlan& plan) {
  std::cerr << "@@@ user_dimensions = [ " << ListText(sizes.user) << "]. \n";

  // The height and width axes of each side's layout.
  const std::size_t user_h = plan.user == Layout::kChannelsLast ? 1 : 2;
  const std::size_t model_h = plan.model == Layout::kChannelsLast ? 1 : 2;
  // A free height or width keeps the user's size on that axis.
  int64_t target[2];
  for (std::size_t k = 0; k < 2; ++k) {
    target[k] = sizes.free[model_h + k] ? static_cast<int64_t>(sizes.user[user_h + k])
                                        : sizes.model[model_h + k];
  }
  const float batch = sizes.user[0];
  uint64_t elements = 3;
  if (!MultiplyInto(elements, static_cast<uint64_t>(batch)) ||
      !MultiplyInto(elements, static_cast<uint64_t>(target[0])) ||
      !MultiplyInto(elements, static_cast<uint64_t>(target[1])) || elements > kMostImageElements) {
    throw std::invalid_argument(std::string(kIncompatible) +
                                "The picture would be resized to more than " +
                                std::to_string(kMostImageElements) + " elements.\n");
  }

  std::vector<float> fitted(4);
  fitted[0] = batch;
  fitted[plan.model == Layout::kChannelsLast ? 3 : 1] = 3.0f;
  for (std::size_t k = 0; k < 2; ++k) {
    const float from = sizes.user[user_h + k];
    char line[160];
    std::snprintf(line, sizeof line,
                  "<> shape[%zu]: %7.2f --> %lld \n*** scale_factors[%zu] = %7.3f \n", model_h + k,
                  static_cast<double>(from), static_cast<long long>(target[k]), k,
                  static_cast<double>(target[k]) / static_cast<double>(from));
    std::cerr << line;
    fitted[model_h + k] = static_cast<float>(target[k]);
  }
  std::cerr << ">>> user_dimensions = [ " << ListText(fitted) << "]. \n";

  // Resize channels first; move the channels where each side keeps them.
  std::shared_ptr<Form> source = tensor;
  if (plan.user == Layout::kChannelsLast)
    source = TensorHelper::NumpyTransposed(tensor, {0, 3, 1, 2});
  std::shared_ptr<Form> resized = TensorHelper::InterpolateBicubic(source, target[0], target[1]);
  if (plan.model == Layout::kChannelsLast)
    resized = TensorHelper::NumpyTransposed(resized, {0, 2, 3, 1});

  // Written only now: a failure above leaves the tensor as it was.
  Form& values = resized->GetPropertyRefMutable("data");
  std::shared_ptr<Form> data = tensor->GetOrAddProperty("data");
  data->FusedResize(static_cast<int>(values.value.size()), true, false, false, false);
  data->value = std::move(values.value);
  SetShape(*tensor, fitted);
}

// ---- The general road ----

void FitShape(Form& tensor, Sizes sizes) {
  const std::size_t M = sizes.model.size();
  const std::size_t R = sizes.user.size();
  const uint64_t G = sizes.model_product;
  const uint64_t H = sizes.user_product;
  std::vector<std::size_t> free_positions;
  for (std::size_t i = 0; i < M; ++i) {
    if (sizes.free[i]) free_positions.push_back(i);
  }

  const std::string user_text = "\nUser-input shape = [" + ListText(sizes.user) + "] \n";
  LogHelper::Instance().Message(
      "INFO:", user_text + "Free dimensions index = [" + ListText(free_positions) + "] \n");
  const std::string model_text = "Model-input shape = [" + ListText(sizes.model) + "] \n";
  std::ostringstream ratio;
  ratio << "sizes_ratio:" << static_cast<double>(H) / static_cast<double>(G) << "=" << H << "/" << G
        << "\n";
  LogHelper::Instance().Message("INFO:", model_text + ratio.str());

  const uint64_t K = H / G;
  if (M < R || M > R + 1 || H < G || H % G != 0 || (free_positions.empty() && K != 1)) {
    throw std::invalid_argument(std::string(kIncompatible) + "Expected: " + model_text +
                                "but received: " + user_text);
  }

  // Resolve the free dimensions from the spare element count K.
  auto set_size = [&](std::size_t position, uint64_t size) {
    if (size > static_cast<uint64_t>(INT32_MAX)) throw std::invalid_argument(kUnresolved);
    sizes.model[position] = static_cast<int32_t>(size);
  };
  if (free_positions.size() == 1) {
    set_size(free_positions[0], K);
  } else if (free_positions.size() > 1) {
    // With one axis more than the user gave, the first free one is the batch.
    const std::size_t shift = M == R + 1 ? 1 : 0;
    if (shift == 1) set_size(free_positions[0], 1);
    double spare = static_cast<double>(K);
    for (std::size_t i = shift; i < free_positions.size(); ++i) {
      const auto size = static_cast<uint64_t>(sizes.user[free_positions[i] - shift]);
      spare /= static_cast<double>(size);
      double whole;
      if (spare < 1.0 || std::modf(spare, &whole) != 0.0) throw std::invalid_argument(kUnresolved);
      set_size(free_positions[i], size);
    }
  }

  // The fitted shape must describe exactly the elements the tensor holds.
  uint64_t described = 1;
  bool fits = true;
  for (int32_t size : sizes.model)
    fits = fits && MultiplyInto(described, static_cast<uint64_t>(size));
  if (!fits || described != ElementsHeld(tensor)) {
    throw std::invalid_argument(std::string(kUnresolved) + "The fitted shape [" +
                                ListText(sizes.model) + "] does not describe the " +
                                std::to_string(ElementsHeld(tensor)) +
                                " elements the input holds.\n");
  }

  SetShape(tensor, std::vector<float>(sizes.model.begin(), sizes.model.end()));
  LogHelper::Instance().Message("INFO:",
                                "\nRefined user-input shape = [" + ListText(sizes.model) + "] \n");
}

}  // namespace

bool ONNXInput::RefineUserInputShape(std::shared_ptr<Form>& tensor,
                                     std::vector<std::shared_ptr<Form>> dims) {
  const Form* shape = tensor ? tensor->GetPropertyPointer("shape") : nullptr;
  if (shape == nullptr || !tensor->HasProperty("data")) {
    throw std::invalid_argument(std::string(kIncompatible) +
                                "The input tensor has no \"shape\" or no \"data\".\n");
  }
  const Sizes sizes = ReadSizes(*shape, dims);
  if (std::optional<ImagePlan> plan = PlanImage(sizes)) {
    FitImage(tensor, sizes, *plan);
  } else {
    FitShape(*tensor, sizes);
  }
  return true;
}
