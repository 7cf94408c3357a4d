/*
 * Wraps the onnxruntime C interface in owning C++ objects and exceptions. Calls go through the
 * function table from Api(), and Check() turns a returned status into an Error. Objects the C
 * calls create are put into handles whose releasers give them back through the same table. Value
 * builds and reads tensors, while Session reads its input and output signature once at
 * construction and then runs. An Env is needed before a Session can be made, and the shorter Run
 * forms end in the one that fills caller-provided slots.
 */
#include "model/OnnxRuntime.h"

#include <cstdlib>
#include <numeric>

namespace vlt::ort {

Error::Error(OrtErrorCode code, const std::string& message)
    : std::runtime_error(message), code_(code) {}

const OrtApi& Api() {
  // A function-local static is set up once, even with several threads calling. If the initialiser
  // throws, the static stays unset and the next call tries again.
  static const OrtApi* api = [] {
    // The runtime's vendor telemetry would queue events in a database under the
    // user's home folder at every environment made. It reads this switch when
    // an environment is made, and every environment is made after this first use.
    setenv("ORT_DISABLE_TELEMETRY", "1", 1);
    const OrtApiBase* base = OrtGetApiBase();
    // GetApi returns null when the loaded library is older than the requested version.
    const OrtApi* table = base ? base->GetApi(kApiVersion) : nullptr;
    if (!table)
      throw Error(ORT_FAIL,
                  "onnxruntime does not offer API version " + std::to_string(kApiVersion));
    return table;
  }();
  return *api;
}

std::string VersionString() {
  // Asks the base directly and not Api(), so the version can be read even when the library lacks
  // the wanted function table.
  return OrtGetApiBase()->GetVersionString();
}

// Takes ownership of the status; null means success. The message text belongs to the status, so it
// is copied into a string before the release; in the other order it would be read after being
// freed.
void Check(OrtStatus* status) {
  if (!status) return;
  const OrtApi& api = Api();
  OrtErrorCode code = api.GetErrorCode(status);
  std::string message = api.GetErrorMessage(status);
  api.ReleaseStatus(status);
  throw Error(code, message);
}

namespace detail {
// The C table has a separate release function for each of these opaque types, so the releaser is
// specialised per type; a new handle type needs its own specialisation.
template <>
void Releaser<OrtEnv>::operator()(OrtEnv* h) const {
  Api().ReleaseEnv(h);
}
template <>
void Releaser<OrtSessionOptions>::operator()(OrtSessionOptions* h) const {
  Api().ReleaseSessionOptions(h);
}
template <>
void Releaser<OrtSession>::operator()(OrtSession* h) const {
  Api().ReleaseSession(h);
}
template <>
void Releaser<OrtValue>::operator()(OrtValue* h) const {
  Api().ReleaseValue(h);
}
template <>
void Releaser<OrtTypeInfo>::operator()(OrtTypeInfo* h) const {
  Api().ReleaseTypeInfo(h);
}
template <>
void Releaser<OrtTensorTypeAndShapeInfo>::operator()(OrtTensorTypeAndShapeInfo* h) const {
  Api().ReleaseTensorTypeAndShapeInfo(h);
}
template <>
void Releaser<OrtRunOptions>::operator()(OrtRunOptions* h) const {
  Api().ReleaseRunOptions(h);
}
template <>
void Releaser<OrtMemoryInfo>::operator()(OrtMemoryInfo* h) const {
  Api().ReleaseMemoryInfo(h);
}
}  // namespace detail

namespace {

// The runtime owns this allocator and shares it, so callers do not release it.
OrtAllocator* DefaultAllocator() {
  OrtAllocator* allocator = nullptr;
  Check(Api().GetAllocatorWithDefaultOptions(&allocator));
  return allocator;
}

// A string the runtime allocated, freed with the allocator that made it.
std::string TakeString(char* text, OrtAllocator* allocator) {
  std::string result = text ? text : "";
  if (text) Check(Api().AllocatorFree(allocator, text));
  return result;
}

// The caller owns the info through the handle, and a pointer taken from it is good only while the
// handle lives.
Handle<OrtTensorTypeAndShapeInfo> TensorInfoOf(const OrtValue* value) {
  OrtTensorTypeAndShapeInfo* info = nullptr;
  Check(Api().GetTensorTypeAndShape(value, &info));
  return Handle<OrtTensorTypeAndShapeInfo>(info);
}

std::vector<int64_t> DimensionsOf(const OrtTensorTypeAndShapeInfo* info) {
  // The rank is asked first so that the vector has room for the second call. A scalar has rank 0
  // and returns an empty vector without that call.
  size_t rank = 0;
  Check(Api().GetDimensionsCount(info, &rank));
  std::vector<int64_t> dims(rank);
  if (rank) Check(Api().GetDimensions(info, dims.data(), rank));
  return dims;
}

ValueInfo DescribeTypeInfo(std::string name, const OrtTypeInfo* type_info) {
  ValueInfo info;
  info.name = std::move(name);
  Check(Api().GetOnnxTypeFromTypeInfo(type_info, &info.kind));
  // Sequences, maps and other kinds keep just their name and kind; element type and shape stay at
  // their defaults.
  if (info.kind != ONNX_TYPE_TENSOR) return info;
  // The cast gives a view into type_info, not a new object, so it is not released here and
  // type_info must outlive its use.
  const OrtTensorTypeAndShapeInfo* tensor = nullptr;
  Check(Api().CastTypeInfoToTensorInfo(type_info, &tensor));
  if (!tensor) return info;
  Check(Api().GetTensorElementType(tensor, &info.element_type));
  info.shape = DimensionsOf(tensor);
  return info;
}

}  // namespace

// The product starts at 1, so an empty shape counts one element, as for a scalar; [2, 3, 4] gives
// 24 and [2, 0, 4] gives 0.
size_t ShapeElementCount(std::span<const int64_t> shape) {
  size_t count = 1;
  for (int64_t d : shape) {
    // Tested before the cast, which would turn -1 into a huge unsigned number.
    if (d < 0) throw std::invalid_argument("tensor shape has a negative dimension");
    if (__builtin_mul_overflow(count, static_cast<size_t>(d), &count))
      throw std::invalid_argument("tensor shape holds more elements than 64 bits can count");
  }
  return count;
}

size_t ElementSize(ONNXTensorElementDataType type) {
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
      return 1;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16:
      return 2;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32:
      return 4;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_COMPLEX64:
      return 8;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_COMPLEX128:
      return 16;
    default:
      // Strings land here as well: 0 tells callers that the elements have no fixed width in bytes.
      return 0;
  }
}

Env::Env(OrtLoggingLevel level, const std::string& log_id) {
  OrtEnv* env = nullptr;
  Check(Api().CreateEnv(level, log_id.c_str(), &env));
  // Adopted only after the check, so a failed creation throws with the handle still empty. The
  // option constructors follow the same steps.
  env_.reset(env);
}

RunOptions::RunOptions() {
  OrtRunOptions* options = nullptr;
  Check(Api().CreateRunOptions(&options));
  options_.reset(options);
}

RunOptions& RunOptions::SetRunLogVerbosityLevel(int level) {
  Check(Api().RunOptionsSetRunLogVerbosityLevel(get(), level));
  return *this;
}

SessionOptions::SessionOptions() {
  OrtSessionOptions* options = nullptr;
  Check(Api().CreateSessionOptions(&options));
  options_.reset(options);
}

SessionOptions& SessionOptions::SetIntraOpNumThreads(int threads) {
  Check(Api().SetIntraOpNumThreads(get(), threads));
  return *this;
}

SessionOptions& SessionOptions::SetInterOpNumThreads(int threads) {
  Check(Api().SetInterOpNumThreads(get(), threads));
  return *this;
}

SessionOptions& SessionOptions::SetGraphOptimizationLevel(GraphOptimizationLevel level) {
  Check(Api().SetSessionGraphOptimizationLevel(get(), level));
  return *this;
}

SessionOptions& SessionOptions::SetLogSeverityLevel(OrtLoggingLevel level) {
  Check(Api().SetSessionLogSeverityLevel(get(), level));
  return *this;
}

Value Value::Allocate(std::span<const int64_t> shape, ONNXTensorElementDataType type) {
  ShapeElementCount(shape);  // rejects negative dimensions
  OrtValue* value = nullptr;
  Check(Api().CreateTensorAsOrtValue(DefaultAllocator(), shape.data(), shape.size(), type, &value));
  return Value(value);
}

// The tensor uses the caller's floats in place, so the buffer must outlive the value, and a write
// through either side shows in the other. Shape [2, 3] needs exactly 6 floats.
Value Value::View(std::span<const int64_t> shape, std::span<float> data) {
  if (ShapeElementCount(shape) != data.size())
    throw std::invalid_argument("tensor data holds " + std::to_string(data.size()) +
                                " elements but its shape needs " +
                                std::to_string(ShapeElementCount(shape)));
  static const Handle<OrtMemoryInfo> cpu = [] {
    OrtMemoryInfo* info = nullptr;
    Check(Api().CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &info));
    return Handle<OrtMemoryInfo>(info);
  }();
  OrtValue* value = nullptr;
  Check(Api().CreateTensorWithDataAsOrtValue(cpu.get(), data.data(), data.size_bytes(),
                                             shape.data(), shape.size(),
                                             ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &value));
  return Value(value);
}

Value Value::StringTensor(std::span<const int64_t> shape, const std::vector<std::string>& data) {
  if (ShapeElementCount(shape) != data.size())
    throw std::invalid_argument("string tensor data does not match its shape");
  Value value = Allocate(shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING);
  std::vector<const char*> pointers;
  pointers.reserve(data.size());
  for (const std::string& s : data) pointers.push_back(s.c_str());
  Check(Api().FillStringTensor(value.get(), pointers.data(), pointers.size()));
  return value;
}

Value Value::FromBytes(std::span<const int64_t> shape, ONNXTensorElementDataType type,
                       std::span<const std::byte> bytes) {
  const size_t width = ElementSize(type);
  if (width == 0)
    throw std::invalid_argument("element type " + std::to_string(type) + " has no fixed width");
  size_t needed = 0;
  // For FLOAT and shape [2, 3] this is 6 * 4 = 24 bytes. The overflow test comes first, because a
  // wrapped product could match the size by chance.
  if (__builtin_mul_overflow(ShapeElementCount(shape), width, &needed) || needed != bytes.size())
    throw std::invalid_argument("tensor data holds " + std::to_string(bytes.size()) +
                                " bytes but its shape needs " + std::to_string(needed));
  Value value = Allocate(shape, type);
  // A tensor with a zero dimension has nothing to copy, and its pointers may be null, which memcpy
  // does not allow.
  if (!bytes.empty()) std::memcpy(value.MutableData(), bytes.data(), bytes.size());
  return value;
}

bool Value::IsTensor() const {
  int is_tensor = 0;
  Check(Api().IsTensor(get(), &is_tensor));
  return is_tensor != 0;
}

ONNXTensorElementDataType Value::ElementType() const {
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  // The temporary handle lives to the end of this full expression, so its pointer is valid
  // throughout the call.
  Check(Api().GetTensorElementType(TensorInfoOf(get()).get(), &type));
  return type;
}

std::vector<int64_t> Value::Shape() const {
  return DimensionsOf(TensorInfoOf(get()).get());
}

size_t Value::ElementCount() const {
  size_t count = 0;
  Check(Api().GetTensorShapeElementCount(TensorInfoOf(get()).get(), &count));
  return count;
}

// Points into the value's own buffer, or the caller's for a View, and must not be used after the
// value is gone.
void* Value::MutableData() const {
  void* data = nullptr;
  Check(Api().GetTensorMutableData(get(), &data));
  return data;
}

void Value::RequireType(ONNXTensorElementDataType type) const {
  ONNXTensorElementDataType actual = ElementType();
  if (actual != type)
    throw std::invalid_argument("tensor holds element type " + std::to_string(actual) + ", not " +
                                std::to_string(type));
}

std::span<const std::byte> Value::Bytes() const {
  const size_t width = ElementSize(ElementType());
  if (width == 0) throw std::invalid_argument("tensor elements have no fixed width");
  // A view, not a copy, so it ends with the value. Six INT64 elements give 48 bytes.
  return {static_cast<const std::byte*>(MutableData()), ElementCount() * width};
}

std::vector<std::string> Value::Strings() const {
  RequireType(ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING);
  size_t count = ElementCount();
  std::vector<std::string> strings(count);
  for (size_t i = 0; i < count; ++i) {
    size_t length = 0;
    Check(Api().GetStringTensorElementLength(get(), i, &length));
    strings[i].resize(length);
    // The length counts bytes without a terminator, so the string is sized exactly and empty
    // elements need no read.
    if (length) Check(Api().GetStringTensorElement(get(), length, i, strings[i].data()));
  }
  return strings;
}

Session::Session(const Env& env, std::span<const std::byte> model)
    : Session(env, model, SessionOptions()) {}

Session::Session(const Env& env, std::span<const std::byte> model, const SessionOptions& options) {
  OrtSession* session = nullptr;
  Check(
      Api().CreateSessionFromArray(env.get(), model.data(), model.size(), options.get(), &session));
  session_.reset(session);
  // Follows the reset, since it queries the session through get(). If it throws, the handle
  // already owns the session and releases it.
  ReadSignature();
}

void Session::ReadSignature() {
  const OrtApi& api = Api();
  OrtAllocator* allocator = DefaultAllocator();

  // Inputs and outputs are read through parallel slots of the table.
  using CountSlot = OrtStatus* (*)(const OrtSession*, size_t*);
  using NameSlot = OrtStatus* (*)(const OrtSession*, size_t, OrtAllocator*, char**);
  using TypeSlot = OrtStatus* (*)(const OrtSession*, size_t, OrtTypeInfo**);
  auto read = [&](CountSlot count_of, NameSlot name_of, TypeSlot type_of) {
    std::vector<ValueInfo> infos;
    size_t count = 0;
    Check(count_of(get(), &count));
    for (size_t i = 0; i < count; ++i) {
      char* name = nullptr;
      Check(name_of(get(), i, allocator, &name));
      // Freed at once, before the type query below can throw and leave the name allocated.
      std::string owned = TakeString(name, allocator);
      OrtTypeInfo* type_info = nullptr;
      Check(type_of(get(), i, &type_info));
      // Takes ownership before DescribeTypeInfo, which may throw.
      Handle<OrtTypeInfo> held(type_info);
      infos.push_back(DescribeTypeInfo(std::move(owned), type_info));
    }
    return infos;
  };
  inputs_ = read(api.SessionGetInputCount, api.SessionGetInputName, api.SessionGetInputTypeInfo);
  outputs_ =
      read(api.SessionGetOutputCount, api.SessionGetOutputName, api.SessionGetOutputTypeInfo);
}

std::vector<Value> Session::Run(const std::vector<std::string>& input_names,
                                const std::vector<Value>& inputs) const {
  std::vector<std::string> output_names;
  output_names.reserve(outputs_.size());
  for (const ValueInfo& output : outputs_) output_names.push_back(output.name);
  return Run(input_names, inputs, output_names);
}

std::vector<Value> Session::Run(const std::vector<std::string>& input_names,
                                const std::vector<Value>& inputs,
                                const std::vector<std::string>& output_names) const {
  return Run(input_names, inputs, output_names, RunOptions());
}

std::vector<Value> Session::Run(const std::vector<std::string>& input_names,
                                const std::vector<Value>& inputs,
                                const std::vector<std::string>& output_names,
                                const RunOptions& options) const {
  std::vector<Value> outputs(output_names.size());
  Run(input_names, inputs, output_names, outputs, options);
  return outputs;
}

void Session::Run(const std::vector<std::string>& input_names, const std::vector<Value>& inputs,
                  const std::vector<std::string>& output_names, std::vector<Value>& outputs,
                  const RunOptions& options) const {
  // The C call gets one count for names and values together, so a mismatch would make it read past
  // the shorter array; the same holds for the outputs.
  if (input_names.size() != inputs.size())
    throw std::invalid_argument("run got " + std::to_string(input_names.size()) +
                                " input names for " + std::to_string(inputs.size()) + " inputs");
  if (outputs.size() != output_names.size())
    throw std::invalid_argument("run got " + std::to_string(outputs.size()) +
                                " output places for " + std::to_string(output_names.size()) +
                                " output names");
  std::vector<const char*> in_names, out_names;
  std::vector<const OrtValue*> in_values;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (!inputs[i])
      throw std::invalid_argument("run input \"" + input_names[i] + "\" holds no value");
    in_names.push_back(input_names[i].c_str());
    in_values.push_back(inputs[i].get());
  }
  for (const std::string& name : output_names) out_names.push_back(name.c_str());

  std::vector<OrtValue*> raw_outputs;
  raw_outputs.reserve(outputs.size());
  // A null entry asks the runtime for a new value; a non-null one is written in place.
  for (const Value& output : outputs) raw_outputs.push_back(output.get());
  OrtStatus* status =
      Api().Run(session_.get(), options.get(), in_names.data(), in_values.data(), in_values.size(),
                out_names.data(), out_names.size(), raw_outputs.data());
  // Take ownership of what the runtime made before checking, so a partial
  // result is released too.
  for (size_t i = 0; i < outputs.size(); ++i) {
    // Slots that already held a value keep it: wrapping the same pointer again would give it two
    // owners and release it twice.
    if (!outputs[i]) outputs[i] = Value(raw_outputs[i]);
  }
  Check(status);
}

}  // namespace vlt::ort
