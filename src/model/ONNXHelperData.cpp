// Decoding of ONNX tensor payloads into "data" forms, and the element-type tables.

#include <onnx/onnx_pb.h>

#include <cstring>
#include <iostream>
#include <type_traits>

#include "form/Form.h"
#include "model/ONNX2Form.h"
#include "model/ONNXHelper.h"
#include "tensor/ElementTypes.h"

namespace {

// The 17 element types as name -> code, or code -> name.
template <typename Key, typename Value>
std::map<Key, Value> BuildTypeTable() {
  // The position of a name in kElementTypeNames is its code, so reordering that array would change
  // both tables.
  std::map<Key, Value> table;
  for (std::size_t i = 0; i < vlt::kElementTypeNames.size(); ++i) {
    const std::string name(vlt::kElementTypeNames[i]);
    const int code = static_cast<int>(i);
    // The choice is made at compile time because the two emplace calls take their arguments in
    // opposite order, and each fits only one of the table types.
    if constexpr (std::is_same_v<Key, std::string>) {
      table.emplace(name, code);
    } else {
      table.emplace(code, name);
    }
  }
  return table;
}

// Bytes of one raw element of a decoded type; 0 for a type raw data is not decoded for.
std::size_t RawWidth(int data_type) {
  // The widths must equal the size of the type HandleRawData picks for the same code, or the
  // remainder reported by GetTensorData would be wrong. Complex types count one component, not the
  // pair: 4 bytes for COMPLEX64 and 8 for COMPLEX128.
  switch (data_type) {
    case onnx::TensorProto::UINT8:
    case onnx::TensorProto::INT8:
    case onnx::TensorProto::BOOL:
      return 1;
    case onnx::TensorProto::UINT16:
    case onnx::TensorProto::INT16:
      return 2;
    case onnx::TensorProto::FLOAT:
    case onnx::TensorProto::COMPLEX64:
    case onnx::TensorProto::INT32:
    case onnx::TensorProto::UINT32:
      return 4;
    case onnx::TensorProto::INT64:
    case onnx::TensorProto::DOUBLE:
    case onnx::TensorProto::COMPLEX128:
    case onnx::TensorProto::UINT64:
      return 8;
    default:
      return 0;
  }
}

// Puts the message both on the standard output and into the form, and lets the caller carry on, so
// one tensor can collect several errors.
void Report(Form& data, const std::string& message) {
  std::cout << message << "\n";
  data.AddFormMove(Form("error", message));
}

template <typename Field>
std::vector<float> FieldAsFloats(const Field& field) {
  std::vector<float> values;
  values.reserve(static_cast<std::size_t>(field.size()));
  for (const auto& element : field) values.push_back(static_cast<float>(element));
  return values;
}

}  // namespace

const std::map<std::string, int> ONNXHelper::tensor_type_protos =
    BuildTypeTable<std::string, int>();
const std::map<int, std::string> ONNXHelper::tensor_proto_types =
    BuildTypeTable<int, std::string>();

template <typename T>
std::vector<float> ONNXHelper::RawDataToVectorOfFormValues(const std::string& raw_data) {
  // Integer division drops an incomplete element at the end: 10 bytes read as float give 2
  // elements, and the last 2 bytes are never touched.
  const std::size_t count = raw_data.size() / sizeof(T);
  std::vector<float> values;
  values.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    T element;
    // Copied bytewise because the string's buffer need not be aligned for T. The bytes are taken
    // in the host's order, which suits the little-endian raw data on a little-endian machine.
    std::memcpy(&element, raw_data.data() + i * sizeof(T), sizeof(T));
    values.push_back(static_cast<float>(element));
  }
  return values;
}

// The template is defined in this source file and only declared in the header, so other sources
// can link just the instantiations listed here. A further element type needs its own line.
template std::vector<float> ONNXHelper::RawDataToVectorOfFormValues<float>(const std::string&);
template std::vector<float> ONNXHelper::RawDataToVectorOfFormValues<double>(const std::string&);
template std::vector<float> ONNXHelper::RawDataToVectorOfFormValues<uint8_t>(const std::string&);
template std::vector<float> ONNXHelper::RawDataToVectorOfFormValues<int8_t>(const std::string&);
template std::vector<float> ONNXHelper::RawDataToVectorOfFormValues<uint16_t>(const std::string&);
template std::vector<float> ONNXHelper::RawDataToVectorOfFormValues<int16_t>(const std::string&);
template std::vector<float> ONNXHelper::RawDataToVectorOfFormValues<int32_t>(const std::string&);
template std::vector<float> ONNXHelper::RawDataToVectorOfFormValues<int64_t>(const std::string&);
template std::vector<float> ONNXHelper::RawDataToVectorOfFormValues<uint32_t>(const std::string&);
template std::vector<float> ONNXHelper::RawDataToVectorOfFormValues<uint64_t>(const std::string&);

std::vector<float> ONNXHelper::HandleRawData(const int& data_type, const std::string& raw_data) {
  switch (data_type) {
    case onnx::TensorProto::FLOAT:
    // A complex element is read as two consecutive floats, real part then imaginary part, so the
    // result has twice as many values as the tensor has elements.
    case onnx::TensorProto::COMPLEX64:
      return RawDataToVectorOfFormValues<float>(raw_data);
    case onnx::TensorProto::UINT8:
    case onnx::TensorProto::BOOL:
      return RawDataToVectorOfFormValues<uint8_t>(raw_data);
    case onnx::TensorProto::INT8:
      return RawDataToVectorOfFormValues<int8_t>(raw_data);
    case onnx::TensorProto::UINT16:
      return RawDataToVectorOfFormValues<uint16_t>(raw_data);
    case onnx::TensorProto::INT16:
      return RawDataToVectorOfFormValues<int16_t>(raw_data);
    case onnx::TensorProto::INT32:
      return RawDataToVectorOfFormValues<int32_t>(raw_data);
    case onnx::TensorProto::INT64:
      return RawDataToVectorOfFormValues<int64_t>(raw_data);
    case onnx::TensorProto::DOUBLE:
    case onnx::TensorProto::COMPLEX128:
      return RawDataToVectorOfFormValues<double>(raw_data);
    case onnx::TensorProto::UINT32:
      return RawDataToVectorOfFormValues<uint32_t>(raw_data);
    case onnx::TensorProto::UINT64:
      return RawDataToVectorOfFormValues<uint64_t>(raw_data);
    case onnx::TensorProto::FLOAT16:
      std::cout << "Tensor data of type FLOAT16 is not supported\n";
      return {};
    case onnx::TensorProto::BFLOAT16:
      std::cout << "Tensor data of type BFLOAT16 is not supported\n";
      return {};
    default:
      std::cout << "invalid type";
      return {};
  }
}

// Raw bytes take precedence; the typed field that belongs to the element type is read only when
// there are none. The problems reported at the top don't end the decoding, so an external tensor
// with no inline data usually gets "Tensor has no data" as a second error.
std::shared_ptr<Form> ONNXHelper::GetTensorData(const onnx::TensorProto* tensor) {
  auto data = ONNX2Form::MakeBuildRoot("data");

  // Code 0 is ONNX's UNDEFINED and is treated like an absent type.
  const bool type_missing = !tensor->has_data_type() || tensor->data_type() == 0;
  if (type_missing) Report(*data, "Tensor has no specified data type");
  if (tensor->has_segment()) Report(*data, "Tensor has segmented data which is not supported");
  if (tensor->has_data_location() && tensor->data_location() == onnx::TensorProto::EXTERNAL) {
    Report(*data, "Tensor data is external which is not supported");
  }

  // Raw data that is present but empty counts as absent, and the typed fields are tried instead.
  if (tensor->has_raw_data() && !tensor->raw_data().empty()) {
    const std::string& raw = tensor->raw_data();
    if (type_missing) {
      // Without a type the element width is unknown, so the bytes are kept unread as the first
      // word. This relies on a fresh form already having that word.
      data->word[0] = raw;
      return data;
    }
    data->value = HandleRawData(tensor->data_type(), raw);
    // A fragment of an element at the end is not part of the tensor.
    const std::size_t width = RawWidth(tensor->data_type());
    // Width 0 marks a type that isn't decoded, and testing it first also avoids a modulo by zero.
    // For FLOAT with 10 bytes, 10 % 4 = 2 bytes are reported as ignored, while the two whole
    // elements stay in the value.
    if (width != 0 && raw.size() % width != 0) {
      Report(*data, "Tensor raw data of " + std::to_string(raw.size()) +
                        " bytes is not a whole number of " + std::to_string(width) +
                        "-byte elements; the last " + std::to_string(raw.size() % width) +
                        " bytes are ignored");
    }
    return data;
  }

  // Generic because each typed field has its own element type; all of them end up as floats in the
  // data form.
  auto decode = [&](const auto& field) {
    if (field.empty()) {
      Report(*data, "Tensor has no data");
    } else {
      data->value = FieldAsFloats(field);
    }
  };
  switch (tensor->data_type()) {
    case onnx::TensorProto::FLOAT:
    case onnx::TensorProto::COMPLEX64:
      decode(tensor->float_data());
      break;
    case onnx::TensorProto::UINT8:
    case onnx::TensorProto::INT8:
    case onnx::TensorProto::UINT16:
    case onnx::TensorProto::INT16:
    case onnx::TensorProto::INT32:
    case onnx::TensorProto::BOOL:
      // ONNX has no separate fields for the narrow integers and BOOL; it stores them widened, one
      // per int32_data entry.
      decode(tensor->int32_data());
      break;
    case onnx::TensorProto::INT64:
      decode(tensor->int64_data());
      break;
    case onnx::TensorProto::DOUBLE:
    case onnx::TensorProto::COMPLEX128:
      decode(tensor->double_data());
      break;
    case onnx::TensorProto::UINT32:
    case onnx::TensorProto::UINT64:
      // Both unsigned types share uint64_data, so UINT32 must not be looked for in int32_data.
      decode(tensor->uint64_data());
      break;
    case onnx::TensorProto::STRING:
      if (tensor->string_data().empty()) {
        Report(*data, "Tensor has no data");
      } else {
        // Strings become the form's words, one per element, and the value is left alone.
        data->word.assign(tensor->string_data().begin(), tensor->string_data().end());
      }
      break;
    case onnx::TensorProto::FLOAT16:
      Report(*data, "Tensor data of type FLOAT16 is not supported");
      break;
    case onnx::TensorProto::BFLOAT16:
      Report(*data, "Tensor data of type BFLOAT16 is not supported");
      break;
    // A tensor with no type and no raw data also ends up here, because an unset type reads as 0;
    // it then carries this error as well as the one about the missing type.
    default:
      Report(*data, "invalid Tensor type");
  }
  return data;
}
