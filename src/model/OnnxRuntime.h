// A thin C++ layer over the onnxruntime C API: owning handles that release
// themselves, and an exception for every failed call.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/ort/OrtApi.h"

namespace vlt::ort {

// The version this program asks the runtime for.
inline constexpr uint32_t kApiVersion = 6;

// A failed runtime call: the runtime's message and error code.
class Error : public std::runtime_error {
 public:
  Error(OrtErrorCode code, const std::string& message);
  OrtErrorCode code() const { return code_; }

 private:
  OrtErrorCode code_;
};

// The function table; throws Error when the library does not offer kApiVersion.
const OrtApi& Api();
// The runtime's release string, e.g. "1.30.0".
std::string VersionString();
// Throws Error carrying the status's message when status is non-null, releasing it.
void Check(OrtStatus* status);

namespace detail {
template <typename T>
struct Releaser {
  void operator()(T* handle) const;
};
}  // namespace detail

template <typename T>
using Handle = std::unique_ptr<T, detail::Releaser<T>>;

// The process environment. The runtime shares one instance behind every Env.
class Env {
 public:
  explicit Env(OrtLoggingLevel level = ORT_LOGGING_LEVEL_WARNING,
               const std::string& log_id = "veltra");
  OrtEnv* get() const { return env_.get(); }

 private:
  Handle<OrtEnv> env_;
};

// Options of one run.
class RunOptions {
 public:
  RunOptions();
  RunOptions& SetRunLogVerbosityLevel(int level);
  OrtRunOptions* get() const { return options_.get(); }

 private:
  Handle<OrtRunOptions> options_;
};

class SessionOptions {
 public:
  SessionOptions();
  SessionOptions& SetIntraOpNumThreads(int threads);
  SessionOptions& SetInterOpNumThreads(int threads);
  SessionOptions& SetGraphOptimizationLevel(GraphOptimizationLevel level);
  SessionOptions& SetLogSeverityLevel(OrtLoggingLevel level);
  OrtSessionOptions* get() const { return options_.get(); }

 private:
  Handle<OrtSessionOptions> options_;
};

// One runtime value; the tensors made here own their buffers.
class Value {
 public:
  Value() = default;
  explicit Value(OrtValue* value) : value_(value) {}

  // A tensor of the given shape whose elements are copied from data.
  // Throws std::invalid_argument when data does not hold exactly the shape's count.
  template <typename T>
  static Value Tensor(std::span<const int64_t> shape, std::span<const T> data);
  static Value StringTensor(std::span<const int64_t> shape, const std::vector<std::string>& data);
  // A float tensor over the caller's elements, not copied: they must outlive
  // the value and stay where they are. Throws std::invalid_argument when
  // data does not hold exactly the shape's count.
  static Value View(std::span<const int64_t> shape, std::span<float> data);
  // A tensor of any fixed-width element type from its elements' bytes, in the
  // runtime's layout (FLOAT16 and BFLOAT16 as 16-bit patterns, complex values as
  // pairs). Throws std::invalid_argument when the byte count does not fit the shape.
  static Value FromBytes(std::span<const int64_t> shape, ONNXTensorElementDataType type,
                         std::span<const std::byte> bytes);

  bool IsTensor() const;
  ONNXTensorElementDataType ElementType() const;
  std::vector<int64_t> Shape() const;
  size_t ElementCount() const;
  // The element buffer; T must match ElementType().
  template <typename T>
  std::span<const T> Data() const;
  std::vector<std::string> Strings() const;
  // The elements' bytes, whatever their fixed-width type.
  std::span<const std::byte> Bytes() const;

  OrtValue* get() const { return value_.get(); }
  explicit operator bool() const { return value_ != nullptr; }

 private:
  static Value Allocate(std::span<const int64_t> shape, ONNXTensorElementDataType type);
  void* MutableData() const;
  void RequireType(ONNXTensorElementDataType type) const;

  Handle<OrtValue> value_;
};

// The element type tag of a C++ element type.
template <typename T>
constexpr ONNXTensorElementDataType ElementTypeOf();

// The declared type of a model input or output.
struct ValueInfo {
  std::string name;
  ONNXType kind = ONNX_TYPE_UNKNOWN;
  ONNXTensorElementDataType element_type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::vector<int64_t> shape;  // -1 for a symbolic dimension
};

class Session {
 public:
  // Loads a model from bytes in memory; throws Error for bytes the runtime rejects.
  Session(const Env& env, std::span<const std::byte> model, const SessionOptions& options);
  Session(const Env& env, std::span<const std::byte> model);

  const std::vector<ValueInfo>& Inputs() const { return inputs_; }
  const std::vector<ValueInfo>& Outputs() const { return outputs_; }

  // Runs the model; returns the requested outputs in the order named.
  std::vector<Value> Run(const std::vector<std::string>& input_names,
                         const std::vector<Value>& inputs,
                         const std::vector<std::string>& output_names) const;
  std::vector<Value> Run(const std::vector<std::string>& input_names,
                         const std::vector<Value>& inputs,
                         const std::vector<std::string>& output_names,
                         const RunOptions& options) const;
  // The same into `outputs` (one per name): an entry that holds a tensor is
  // written in place, an empty one receives the runtime's own value.
  void Run(const std::vector<std::string>& input_names, const std::vector<Value>& inputs,
           const std::vector<std::string>& output_names, std::vector<Value>& outputs,
           const RunOptions& options) const;
  // Runs the model for all its outputs.
  std::vector<Value> Run(const std::vector<std::string>& input_names,
                         const std::vector<Value>& inputs) const;

  OrtSession* get() const { return session_.get(); }

 private:
  void ReadSignature();

  Handle<OrtSession> session_;
  std::vector<ValueInfo> inputs_;
  std::vector<ValueInfo> outputs_;
};

// ---- template definitions ----

template <typename T>
constexpr ONNXTensorElementDataType ElementTypeOf() {
  if constexpr (std::is_same_v<T, float>)
    return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
  else if constexpr (std::is_same_v<T, double>)
    return ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE;
  else if constexpr (std::is_same_v<T, int8_t>)
    return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8;
  else if constexpr (std::is_same_v<T, int16_t>)
    return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16;
  else if constexpr (std::is_same_v<T, int32_t>)
    return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;
  else if constexpr (std::is_same_v<T, int64_t>)
    return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
  else if constexpr (std::is_same_v<T, uint8_t>)
    return ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8;
  else if constexpr (std::is_same_v<T, uint16_t>)
    return ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16;
  else if constexpr (std::is_same_v<T, uint32_t>)
    return ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32;
  else if constexpr (std::is_same_v<T, uint64_t>)
    return ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64;
  else if constexpr (std::is_same_v<T, bool>)
    return ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL;
  else
    static_assert(sizeof(T) == 0, "no onnxruntime element type for this C++ type");
}

// The number of elements of a shape; throws std::invalid_argument for a
// negative dimension or a count that does not fit 64 bits.
size_t ShapeElementCount(std::span<const int64_t> shape);
// Bytes of one element of a fixed-width type; 0 for STRING and UNDEFINED.
size_t ElementSize(ONNXTensorElementDataType type);

template <typename T>
Value Value::Tensor(std::span<const int64_t> shape, std::span<const T> data) {
  if (ShapeElementCount(shape) != data.size())
    throw std::invalid_argument("tensor data holds " + std::to_string(data.size()) +
                                " elements but its shape needs " +
                                std::to_string(ShapeElementCount(shape)));
  Value value = Allocate(shape, ElementTypeOf<T>());
  if (!data.empty()) std::memcpy(value.MutableData(), data.data(), data.size_bytes());
  return value;
}

template <typename T>
std::span<const T> Value::Data() const {
  RequireType(ElementTypeOf<T>());
  return {static_cast<const T*>(MutableData()), ElementCount()};
}

}  // namespace vlt::ort
