/*
 * Converts tensors between forms, which keep numeric elements as 32-bit floats whatever their
 * declared type, and the runtime's typed values. Going out, ToRuntimeValue checks type, shape and
 * element count, then converts the floats to the declared element type. Coming back,
 * OrtTensorToForm turns numeric elements into floats again and records the shape beside them.
 * Shape words are parsed into floats first and checked as dimensions in a second step. Bad form
 * content makes the outward path throw, while the shape parsers log and return a marker value.
 */
#include "tensor/TensorHelper.h"

#include <algorithm>
#include <boost/log/trivial.hpp>
#include <iostream>
#include <limits>
#include <regex>
#include <stdexcept>
#include <type_traits>

#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/Converter.h"
#include "tensor/ElementTypes.h"
#include "tensor/HalfFloat.h"

namespace {

// A float as an integer element: truncated toward zero, saturated at the
// type's bounds, NaN as 0 (the plain cast is undefined there).
template <typename T>
T ElementFromFloat(float v) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v);
  } else {
    // NaN has to be caught first: it fails both comparisons below and would reach the cast.
    if (std::isnan(v)) return T{0};
    if (v <= static_cast<float>(std::numeric_limits<T>::min()))
      return std::numeric_limits<T>::min();
    // For 32- and 64-bit types the maximum rounds up as a float: the int32_t maximum becomes
    // 2147483648, one past the range. Testing with >= rather than > stops that value from reaching
    // the cast.
    if (v >= static_cast<float>(std::numeric_limits<T>::max()))
      return std::numeric_limits<T>::max();
    return static_cast<T>(v);
  }
}

// T cannot be bool, since a vector of bool packs its elements and offers no plain array;
// ToRuntimeValue sends that type through BitPatternTensor as uint8_t.
template <typename T>
vlt::ort::Value TypedTensor(std::span<const int64_t> dims, const std::vector<float>& values) {
  std::vector<T> elements(values.size());
  std::transform(values.begin(), values.end(), elements.begin(), ElementFromFloat<T>);
  return vlt::ort::Value::Tensor<T>(dims, elements);
}

// For element types stored under a different C++ type: T is only the storage, `convert` produces
// each pattern, and `type` names what the bytes mean. T must have the size of that element type.
template <typename T, typename Convert>
vlt::ort::Value BitPatternTensor(std::span<const int64_t> dims, ONNXTensorElementDataType type,
                                 const std::vector<float>& values, Convert convert) {
  std::vector<T> elements(values.size());
  std::transform(values.begin(), values.end(), elements.begin(), convert);
  return vlt::ort::Value::FromBytes(dims, type, std::as_bytes(std::span<const T>(elements)));
}

std::string DescribeDims(std::span<const int64_t> dims) {
  std::string text = "[";
  for (std::size_t i = 0; i < dims.size(); ++i) text += (i ? ", " : "") + std::to_string(dims[i]);
  return text + "]";
}

// Expects `out` to be empty: it appends, and reserves room for this tensor's elements only. The
// caller clears reused storage first.
template <typename T>
void AppendAsFloats(std::span<const std::byte> bytes, std::vector<float>& out) {
  const std::size_t count = bytes.size() / sizeof(T);
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    T element;
    std::memcpy(&element, bytes.data() + i * sizeof(T), sizeof(T));
    if constexpr (std::is_same_v<T, bool>) {
      out.push_back(element ? 1.0f : 0.0f);
    } else {
      // A float has 24 bits of precision, so large integers and many doubles are rounded: 16777217
      // comes back as 16777216.
      out.push_back(static_cast<float>(element));
    }
  }
}

// Adds the "data" child of a tensor form made from a runtime value; the
// elements go into `values`, whose capacity is reused.
std::shared_ptr<Form> OrtTensorDataToFormData(std::shared_ptr<Form> tensor,
                                              const vlt::ort::Value& value,
                                              std::vector<float> values) {
  const ONNXTensorElementDataType type = value.ElementType();
  if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING) {
    tensor->AddFormMove(Form("data", value.Strings(), false, false, false));
    return tensor;
  }
  // Clearing keeps the capacity. Float tensors are exempt because `values` may itself be the
  // buffer the runtime wrote to; the address and count test below then finds the elements in place
  // and skips the copy.
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) values.clear();
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: {
      // The runtime's buffer is aligned for its element type. A run may have
      // written the elements straight into `values` already.
      std::span<const std::byte> bytes = value.Bytes();
      const auto* first = reinterpret_cast<const float*>(bytes.data());
      const std::size_t count = bytes.size() / sizeof(float);
      if (first != values.data() || values.size() != count) values.assign(first, first + count);
      break;
    }
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
      AppendAsFloats<uint8_t>(value.Bytes(), values);
      break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8:
      AppendAsFloats<int8_t>(value.Bytes(), values);
      break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16:
      AppendAsFloats<uint16_t>(value.Bytes(), values);
      break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16:
      AppendAsFloats<int16_t>(value.Bytes(), values);
      break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
      AppendAsFloats<int32_t>(value.Bytes(), values);
      break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
      AppendAsFloats<int64_t>(value.Bytes(), values);
      break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32:
      AppendAsFloats<uint32_t>(value.Bytes(), values);
      break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64:
      AppendAsFloats<uint64_t>(value.Bytes(), values);
      break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
      AppendAsFloats<double>(value.Bytes(), values);
      break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
      AppendAsFloats<bool>(value.Bytes(), values);
      break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16: {
      std::span<const std::byte> bytes = value.Bytes();
      values.resize(bytes.size() / 2);
      for (std::size_t i = 0; i < values.size(); ++i) {
        uint16_t pattern;
        std::memcpy(&pattern, bytes.data() + 2 * i, 2);
        // The half pattern 0x3C00 and the bfloat16 pattern 0x3F80 both decode to 1, so the element
        // type must select the decoder.
        values[i] = type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16 ? vlt::FloatFromHalf(pattern)
                                                                  : vlt::FloatFromBFloat16(pattern);
      }
      break;
    }
    default: {
      const std::size_t count = value.ElementCount();
      BOOST_LOG_TRIVIAL(error) << "Ort Tensor of type: " << static_cast<int>(type) << " - "
                               << vlt::ElementTypeName(type)
                               << " Cannot be converted to Form Tensor. Creating tensor of empty "
                                  "Float/Double values of with "
                               << count << " elements" << std::endl;
      values.assign(count, 0.0f);
    }
  }
  tensor->AddFormMove(Form("data", std::move(values), false, false, false));
  return tensor;
}

}  // namespace

std::vector<int64_t> TensorHelper::ValidShape(const std::string& name,
                                              const std::vector<float>& shape) {
  std::vector<int64_t> dims = GetShapeArray(shape);
  // GetShapeArray reports failure by an empty list, which is also its result for a shape without
  // dimensions. Only a non-empty input tells the two apart.
  if (dims.empty() && !shape.empty()) {
    throw std::invalid_argument("tensor \"" + name + "\" has a dimension smaller than 1");
  }
  return dims;
}

uint64_t TensorHelper::ElementCount(std::span<const int64_t> dims) {
  return vlt::ort::ShapeElementCount(dims);
}

std::vector<int64_t> TensorHelper::GetShapeArray(const std::vector<float>& values) {
  std::vector<int64_t> dims;
  dims.reserve(values.size());
  for (float v : values) {
    if (!(v >= 1.0f)) {  // also NaN
      BOOST_LOG_TRIVIAL(error)
          << "Tensor cannot be initialized with any dimension of size smaller than 1" << std::endl;
      return {};
    }
    // Fractions are dropped, 2.9 giving 2, and a value beyond int64_t is held at its maximum.
    dims.push_back(ElementFromFloat<int64_t>(v));
  }
  return dims;
}

std::vector<int64_t> TensorHelper::GetShapeArray(std::shared_ptr<Form> shape_word) {
  // A refused word comes back as a single 0, which the float overload refuses in turn, so the
  // caller gets an empty list.
  return GetShapeArray(GetShapeArrayAsFormValue(std::move(shape_word)));
}

std::vector<float> TensorHelper::GetShapeArrayAsFormValue(std::shared_ptr<Form> shape_word) {
  const std::string word = shape_word ? vlt::FirstWord(*shape_word) : std::string();
  // Matches a leading comma, a comma followed by a non-digit, or a trailing comma, as in ",3",
  // "3,,4" and "3,". Being static, the pattern is compiled once.
  static const std::regex kCommaOutOfPlace("(((^,)|(,[^[:digit:]]))|(,$))");
  if (std::regex_search(word, kCommaOutOfPlace)) {
    BOOST_LOG_TRIVIAL(error)
        << "Commas MUST be followed and preceded by numeric characters in Shape definition"
        << std::endl;
    return {0.0f};
  }
  // Still needed after the pattern, which looks only around commas: "2x3" passes it and is stopped
  // here, as are signs, spaces and decimal points.
  if (!std::all_of(word.begin(), word.end(),
                   [](char c) { return (c >= '0' && c <= '9') || c == ','; })) {
    BOOST_LOG_TRIVIAL(error) << "Shape definition should only contain integers or commas."
                             << std::endl;
    return {0.0f};
  }
  try {
    return vlt::Converter::StringToFusedValue(word, ",");
  } catch (const std::exception&) {
    // Digits past what a float holds: a failed shape like the others.
    BOOST_LOG_TRIVIAL(error) << "Shape definition holds a dimension too large to read."
                             << std::endl;
    return {0.0f};
  }
}

vlt::ort::Value TensorHelper::FormToOrtTensor(std::shared_ptr<Form> tensor) {
  return ToRuntimeValue(std::move(tensor), false);
}

// The view request takes effect only in the default branch of ToRuntimeValue; the other element
// types ignore the flag.
vlt::ort::Value TensorHelper::FormToOrtTensorView(std::shared_ptr<Form> tensor) {
  return ToRuntimeValue(std::move(tensor), true);
}

vlt::ort::Value TensorHelper::ToRuntimeValue(std::shared_ptr<Form> tensor, bool view) {
  if (!tensor) throw std::invalid_argument("no tensor form to convert");
  Form* data = tensor->GetPropertyPointerMUTABLE("data");
  const Form* shape = tensor->GetPropertyPointer("shape");
  const std::string& name = vlt::FirstWord(*tensor);
  if (data == nullptr || shape == nullptr) {
    throw std::invalid_argument("tensor \"" + name + "\" has no \"data\" or no \"shape\"");
  }
  const Form* type_form = tensor->GetPropertyPointer("type");
  // A name outside the table gives 0, which ends in the default branch below and is treated as
  // FLOAT. Complex names are known codes without a case, so they are refused before they can get
  // there.
  const int type = vlt::ElementTypeCode(type_form ? vlt::FirstWord(*type_form) : "");
  if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_COMPLEX64 ||
      type == ONNX_TENSOR_ELEMENT_DATA_TYPE_COMPLEX128) {
    throw std::invalid_argument("tensor \"" + name +
                                "\" is complex; the runtime has no complex tensors");
  }
  const std::vector<int64_t> dims = ValidShape(name, shape->value);
  const uint64_t count = ElementCount(dims);
  // Strings live in `word` and numbers in `value`, so the count has to come from the matching
  // list. Shape 2, 3 needs 6; five held elements throw before any tensor is built.
  const uint64_t held =
      type == ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING ? data->word.size() : data->value.size();
  if (held != count) {
    throw std::invalid_argument("tensor \"" + name + "\" holds " + std::to_string(held) +
                                " elements but its shape " + DescribeDims(dims) + " needs " +
                                std::to_string(count));
  }

  const std::vector<float>& v = data->value;
  using vlt::ort::Value;
  // The cases work because kElementTypeNames lists its names in the order of ONNX's element codes.
  // Reordering that table would build tensors of the wrong type.
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING:
      return Value::StringTensor(dims, data->word);
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
      return TypedTensor<uint8_t>(dims, v);
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8:
      return TypedTensor<int8_t>(dims, v);
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16:
      return TypedTensor<uint16_t>(dims, v);
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16:
      return TypedTensor<int16_t>(dims, v);
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
      return TypedTensor<int32_t>(dims, v);
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
      return TypedTensor<int64_t>(dims, v);
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32:
      return TypedTensor<uint32_t>(dims, v);
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64:
      return TypedTensor<uint64_t>(dims, v);
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
      return TypedTensor<double>(dims, v);
    // Any non-zero value is true: 0.5 gives 1 here, while integer truncation would have made it 0.
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
      return BitPatternTensor<uint8_t>(dims, ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL, v,
                                       [](float x) -> uint8_t { return x != 0.0f ? 1 : 0; });
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
      return BitPatternTensor<uint16_t>(dims, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16, v,
                                        vlt::HalfFromFloat);
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16:
      return BitPatternTensor<uint16_t>(dims, ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16, v,
                                        vlt::BFloat16FromFloat);
    default:
      return view ? Value::View(dims, data->value) : Value::Tensor<float>(dims, v);
  }
}

std::shared_ptr<Form> TensorHelper::OrtTensorToForm(const vlt::ort::Value& value,
                                                    const std::string& type,
                                                    std::vector<float> storage) {
  if (!value || !value.IsTensor()) {
    std::cout << "This Ort Value is not a Tensor" << std::endl;
    return {};
  }
  auto tensor = Form::MakeRoot("tensor");
  // This name comes from the caller, whereas the elements are decoded by the value's own element
  // type, so the two have to match.
  tensor->AddFormMove(Form("type", type));
  std::vector<float> dims;
  for (int64_t d : value.Shape()) dims.push_back(static_cast<float>(d));
  tensor->AddFormMove(Form("shape", std::move(dims), true, true, true));
  // Moving a vector hands over its buffer without relocating it, so the address comparison for
  // float tensors still holds after these moves.
  return OrtTensorDataToFormData(std::move(tensor), value, std::move(storage));
}

std::shared_ptr<Form> TensorHelper::GetVpointedTensor(std::shared_ptr<Form> form) {
  if (!form) return form;
  const Form* vpointer = form->GetPropertyPointer("vpointer");
  if (vpointer == nullptr) return form;
  std::shared_ptr<Form> target = vpointer->link.lock();
  // Looks at three targets at most, so links that form a circle cannot trap the loop.
  for (int step = 0; step < 3 && target; ++step) {
    if (target->type == "tensor") return target;
    target = target->link.lock();
  }
  // Without a tensor in reach the form itself is returned, so a non-null argument never gives
  // null.
  return form;
}
