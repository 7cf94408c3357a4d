// Our declaration of the onnxruntime C API (function table version 6).
//
// The runtime ships as a prebuilt shared library without a header. Every
// declaration below follows the library's public, append-only ABI: slot N
// of the table is the N-th function pointer. Code calls the runtime through
// the C++ layer in OnnxRuntime.h, not through this table directly.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct OrtEnv;
struct OrtStatus;
struct OrtMemoryInfo;
struct OrtIoBinding;
struct OrtSession;
struct OrtValue;
struct OrtRunOptions;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtSessionOptions;
struct OrtCustomOpDomain;
struct OrtMapTypeInfo;
struct OrtSequenceTypeInfo;
struct OrtModelMetadata;
struct OrtThreadingOptions;
struct OrtArenaCfg;
struct OrtKernelInfo;
struct OrtKernelContext;
struct OrtCustomOp;
struct OrtCUDAProviderOptions;
struct OrtROCMProviderOptions;
struct OrtOpenVINOProviderOptions;

// Public struct; callers only hold pointers obtained from the library.
struct OrtAllocator {
  uint32_t version;
  void* (*Alloc)(OrtAllocator*, size_t);
  void (*Free)(OrtAllocator*, void*);
  const OrtMemoryInfo* (*Info)(const OrtAllocator*);
};

enum ONNXTensorElementDataType {
  ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED = 0,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT = 1,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8 = 2,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8 = 3,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16 = 4,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16 = 5,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32 = 6,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 = 7,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING = 8,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL = 9,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16 = 10,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE = 11,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32 = 12,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64 = 13,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_COMPLEX64 = 14,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_COMPLEX128 = 15,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16 = 16,
};

enum ONNXType {
  ONNX_TYPE_UNKNOWN = 0,
  ONNX_TYPE_TENSOR = 1,
  ONNX_TYPE_SEQUENCE = 2,
  ONNX_TYPE_MAP = 3,
  ONNX_TYPE_OPAQUE = 4,
  ONNX_TYPE_SPARSETENSOR = 5,
  ONNX_TYPE_OPTIONAL = 6,
};

enum OrtErrorCode {
  ORT_OK = 0,
  ORT_FAIL = 1,
  ORT_INVALID_ARGUMENT = 2,
  ORT_NO_SUCHFILE = 3,
  ORT_NO_MODEL = 4,
  ORT_ENGINE_ERROR = 5,
  ORT_RUNTIME_EXCEPTION = 6,
  ORT_INVALID_PROTOBUF = 7,
  ORT_MODEL_LOADED = 8,
  ORT_NOT_IMPLEMENTED = 9,
  ORT_INVALID_GRAPH = 10,
  ORT_EP_FAIL = 11,
};

enum OrtLoggingLevel {
  ORT_LOGGING_LEVEL_VERBOSE = 0,
  ORT_LOGGING_LEVEL_INFO = 1,
  ORT_LOGGING_LEVEL_WARNING = 2,
  ORT_LOGGING_LEVEL_ERROR = 3,
  ORT_LOGGING_LEVEL_FATAL = 4,
};

enum OrtAllocatorType {
  OrtInvalidAllocator = -1,
  OrtDeviceAllocator = 0,
  OrtArenaAllocator = 1,
};

enum OrtMemType {
  OrtMemTypeCPUInput = -2,
  OrtMemTypeCPUOutput = -1,
  OrtMemTypeCPU = OrtMemTypeCPUOutput,
  OrtMemTypeDefault = 0,
};

enum GraphOptimizationLevel {
  ORT_DISABLE_ALL = 0,
  ORT_ENABLE_BASIC = 1,
  ORT_ENABLE_EXTENDED = 2,
  ORT_ENABLE_ALL = 99,
};

enum ExecutionMode {
  ORT_SEQUENTIAL = 0,
  ORT_PARALLEL = 1,
};

enum OrtLanguageProjection {
  ORT_PROJECTION_C = 0,
  ORT_PROJECTION_CPLUSPLUS = 1,
  ORT_PROJECTION_CSHARP = 2,
  ORT_PROJECTION_PYTHON = 3,
  ORT_PROJECTION_JAVA = 4,
  ORT_PROJECTION_WINML = 5,
  ORT_PROJECTION_NODEJS = 6,
};

typedef void (*OrtLoggingFunction)(void* param, OrtLoggingLevel severity, const char* category,
                                   const char* logid, const char* code_location,
                                   const char* message);

// The function table, slots 0-157 (API versions 1-6).
struct OrtApi {
  // 0: make a status object with a code and a copied message
  OrtStatus* (*CreateStatus)(OrtErrorCode, const char*);
  // 1: error code held by a status
  OrtErrorCode (*GetErrorCode)(const OrtStatus*);
  // 2: message held by a status (owned by the status)
  const char* (*GetErrorMessage)(const OrtStatus*);
  // 3: create (or share) the process environment with a log level and log id
  OrtStatus* (*CreateEnv)(OrtLoggingLevel, const char*, OrtEnv**);
  // 4: same, routing log lines to a callback
  OrtStatus* (*CreateEnvWithCustomLogger)(OrtLoggingFunction, void*, OrtLoggingLevel, const char*,
                                          OrtEnv**);
  // 5: turn platform telemetry on
  OrtStatus* (*EnableTelemetryEvents)(const OrtEnv*);
  // 6: turn platform telemetry off
  OrtStatus* (*DisableTelemetryEvents)(const OrtEnv*);
  // 7: load a model from a file path
  OrtStatus* (*CreateSession)(const OrtEnv*, const char*, const OrtSessionOptions*, OrtSession**);
  // 8: load a model from bytes in memory (pointer, length)
  OrtStatus* (*CreateSessionFromArray)(const OrtEnv*, const void*, size_t, const OrtSessionOptions*,
                                       OrtSession**);
  // 9: run: input names, input values, input count, output names, output count, output array (NULL
  // entries are allocated by the runtime)
  OrtStatus* (*Run)(OrtSession*, const OrtRunOptions*, const char* const*, const OrtValue* const*,
                    size_t, const char* const*, size_t, OrtValue**);
  // 10: new session options
  OrtStatus* (*CreateSessionOptions)(OrtSessionOptions**);
  // 11: save the optimised model to this path
  OrtStatus* (*SetOptimizedModelFilePath)(OrtSessionOptions*, const char*);
  // 12: copy session options
  OrtStatus* (*CloneSessionOptions)(const OrtSessionOptions*, OrtSessionOptions**);
  // 13: sequential or parallel execution
  OrtStatus* (*SetSessionExecutionMode)(OrtSessionOptions*, ExecutionMode);
  // 14: turn profiling on with a file prefix
  OrtStatus* (*EnableProfiling)(OrtSessionOptions*, const char*);
  // 15: turn profiling off
  OrtStatus* (*DisableProfiling)(OrtSessionOptions*);
  // 16: enable memory-pattern planning
  OrtStatus* (*EnableMemPattern)(OrtSessionOptions*);
  // 17: disable memory-pattern planning
  OrtStatus* (*DisableMemPattern)(OrtSessionOptions*);
  // 18: use the CPU memory arena
  OrtStatus* (*EnableCpuMemArena)(OrtSessionOptions*);
  // 19: do not use the CPU memory arena
  OrtStatus* (*DisableCpuMemArena)(OrtSessionOptions*);
  // 20: log id of the session
  OrtStatus* (*SetSessionLogId)(OrtSessionOptions*, const char*);
  // 21: verbose-log level of the session
  OrtStatus* (*SetSessionLogVerbosityLevel)(OrtSessionOptions*, int);
  // 22: minimum log severity of the session (an OrtLoggingLevel value)
  OrtStatus* (*SetSessionLogSeverityLevel)(OrtSessionOptions*, int);
  // 23: graph optimisation level
  OrtStatus* (*SetSessionGraphOptimizationLevel)(OrtSessionOptions*, GraphOptimizationLevel);
  // 24: threads inside one operator (0 = default)
  OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions*, int);
  // 25: threads across operators (0 = default)
  OrtStatus* (*SetInterOpNumThreads)(OrtSessionOptions*, int);
  // 26: new custom-operator domain
  OrtStatus* (*CreateCustomOpDomain)(const char*, OrtCustomOpDomain**);
  // 27: add a custom operator to a domain
  OrtStatus* (*CustomOpDomain_Add)(OrtCustomOpDomain*, const OrtCustomOp*);
  // 28: attach a custom-op domain to session options
  OrtStatus* (*AddCustomOpDomain)(OrtSessionOptions*, OrtCustomOpDomain*);
  // 29: load a shared library of custom ops; returns its handle
  OrtStatus* (*RegisterCustomOpsLibrary)(OrtSessionOptions*, const char*, void**);
  // 30: number of model inputs
  OrtStatus* (*SessionGetInputCount)(const OrtSession*, size_t*);
  // 31: number of model outputs
  OrtStatus* (*SessionGetOutputCount)(const OrtSession*, size_t*);
  // 32: number of overridable initializers
  OrtStatus* (*SessionGetOverridableInitializerCount)(const OrtSession*, size_t*);
  // 33: type info of input i (release with slot 98)
  OrtStatus* (*SessionGetInputTypeInfo)(const OrtSession*, size_t, OrtTypeInfo**);
  // 34: type info of output i (release with slot 98)
  OrtStatus* (*SessionGetOutputTypeInfo)(const OrtSession*, size_t, OrtTypeInfo**);
  // 35: type info of overridable initializer i
  OrtStatus* (*SessionGetOverridableInitializerTypeInfo)(const OrtSession*, size_t, OrtTypeInfo**);
  // 36: name of input i, allocated with the given allocator (free with slot 76)
  OrtStatus* (*SessionGetInputName)(const OrtSession*, size_t, OrtAllocator*, char**);
  // 37: name of output i, allocated with the given allocator
  OrtStatus* (*SessionGetOutputName)(const OrtSession*, size_t, OrtAllocator*, char**);
  // 38: name of overridable initializer i
  OrtStatus* (*SessionGetOverridableInitializerName)(const OrtSession*, size_t, OrtAllocator*,
                                                     char**);
  // 39: new run options
  OrtStatus* (*CreateRunOptions)(OrtRunOptions**);
  // 40: verbose-log level of one run
  OrtStatus* (*RunOptionsSetRunLogVerbosityLevel)(OrtRunOptions*, int);
  // 41: log severity of one run
  OrtStatus* (*RunOptionsSetRunLogSeverityLevel)(OrtRunOptions*, int);
  // 42: tag used in the run's log id
  OrtStatus* (*RunOptionsSetRunTag)(OrtRunOptions*, const char*);
  // 43: read the run verbose-log level
  OrtStatus* (*RunOptionsGetRunLogVerbosityLevel)(const OrtRunOptions*, int*);
  // 44: read the run log severity
  OrtStatus* (*RunOptionsGetRunLogSeverityLevel)(const OrtRunOptions*, int*);
  // 45: read the run tag (owned by the options)
  OrtStatus* (*RunOptionsGetRunTag)(const OrtRunOptions*, const char**);
  // 46: ask running sessions using these options to stop
  OrtStatus* (*RunOptionsSetTerminate)(OrtRunOptions*);
  // 47: clear the stop request
  OrtStatus* (*RunOptionsUnsetTerminate)(OrtRunOptions*);
  // 48: new tensor whose buffer the runtime allocates (shape, rank, element type)
  OrtStatus* (*CreateTensorAsOrtValue)(OrtAllocator*, const int64_t*, size_t,
                                       ONNXTensorElementDataType, OrtValue**);
  // 49: tensor over a caller-owned buffer (buffer, byte length, shape, rank, type)
  OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo*, void*, size_t, const int64_t*,
                                               size_t, ONNXTensorElementDataType, OrtValue**);
  // 50: 1 if the value is a tensor
  OrtStatus* (*IsTensor)(const OrtValue*, int*);
  // 51: pointer to a tensor's element buffer
  OrtStatus* (*GetTensorMutableData)(OrtValue*, void**);
  // 52: set all strings of a string tensor
  OrtStatus* (*FillStringTensor)(OrtValue*, const char* const*, size_t);
  // 53: total bytes of all strings in a string tensor
  OrtStatus* (*GetStringTensorDataLength)(const OrtValue*, size_t*);
  // 54: copy all strings out (buffer, its size, offsets, offsets count)
  OrtStatus* (*GetStringTensorContent)(const OrtValue*, void*, size_t, size_t*, size_t);
  // 55: tensor view of a type info (not to be released; NULL if not a tensor)
  OrtStatus* (*CastTypeInfoToTensorInfo)(const OrtTypeInfo*, const OrtTensorTypeAndShapeInfo**);
  // 56: kind of value a type info describes
  OrtStatus* (*GetOnnxTypeFromTypeInfo)(const OrtTypeInfo*, ONNXType*);
  // 57: new empty type-and-shape object
  OrtStatus* (*CreateTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo**);
  // 58: set its element type
  OrtStatus* (*SetTensorElementType)(OrtTensorTypeAndShapeInfo*, ONNXTensorElementDataType);
  // 59: set its shape
  OrtStatus* (*SetDimensions)(OrtTensorTypeAndShapeInfo*, const int64_t*, size_t);
  // 60: element type
  OrtStatus* (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo*, ONNXTensorElementDataType*);
  // 61: rank
  OrtStatus* (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo*, size_t*);
  // 62: copy the dimensions (-1 for a symbolic dimension)
  OrtStatus* (*GetDimensions)(const OrtTensorTypeAndShapeInfo*, int64_t*, size_t);
  // 63: names of symbolic dimensions ("" where fixed)
  OrtStatus* (*GetSymbolicDimensions)(const OrtTensorTypeAndShapeInfo*, const char**, size_t);
  // 64: product of the dimensions
  OrtStatus* (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo*, size_t*);
  // 65: type and shape of a tensor value (release with slot 99)
  OrtStatus* (*GetTensorTypeAndShape)(const OrtValue*, OrtTensorTypeAndShapeInfo**);
  // 66: type info of a value (release with slot 98)
  OrtStatus* (*GetTypeInfo)(const OrtValue*, OrtTypeInfo**);
  // 67: kind of a value (tensor, sequence, map, …)
  OrtStatus* (*GetValueType)(const OrtValue*, ONNXType*);
  // 68: describe memory: device name, allocator type, device id, memory type
  OrtStatus* (*CreateMemoryInfo)(const char*, OrtAllocatorType, int, OrtMemType, OrtMemoryInfo**);
  // 69: describe CPU memory
  OrtStatus* (*CreateCpuMemoryInfo)(OrtAllocatorType, OrtMemType, OrtMemoryInfo**);
  // 70: 0 if equal, -1 if not
  OrtStatus* (*CompareMemoryInfo)(const OrtMemoryInfo*, const OrtMemoryInfo*, int*);
  // 71: device name ("Cpu" for CPU)
  OrtStatus* (*MemoryInfoGetName)(const OrtMemoryInfo*, const char**);
  // 72: device id
  OrtStatus* (*MemoryInfoGetId)(const OrtMemoryInfo*, int*);
  // 73: memory type
  OrtStatus* (*MemoryInfoGetMemType)(const OrtMemoryInfo*, OrtMemType*);
  // 74: allocator type
  OrtStatus* (*MemoryInfoGetType)(const OrtMemoryInfo*, OrtAllocatorType*);
  // 75: allocate bytes with an allocator
  OrtStatus* (*AllocatorAlloc)(OrtAllocator*, size_t, void**);
  // 76: free memory from an allocator (names, strings returned by other slots)
  OrtStatus* (*AllocatorFree)(OrtAllocator*, void*);
  // 77: memory info of an allocator
  OrtStatus* (*AllocatorGetInfo)(const OrtAllocator*, const OrtMemoryInfo**);
  // 78: the shared default CPU allocator (never released)
  OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator**);
  // 79: fix a symbolic dimension by its denotation
  OrtStatus* (*AddFreeDimensionOverride)(OrtSessionOptions*, const char*, int64_t);
  // 80: element of a sequence, or keys (0) / values (1) of a map
  OrtStatus* (*GetValue)(const OrtValue*, int, OrtAllocator*, OrtValue**);
  // 81: sequence length (2 for a map)
  OrtStatus* (*GetValueCount)(const OrtValue*, size_t*);
  // 82: build a sequence or map from values
  OrtStatus* (*CreateValue)(const OrtValue* const*, size_t, ONNXType, OrtValue**);
  // 83: build an opaque value (domain, type name, data, size)
  OrtStatus* (*CreateOpaqueValue)(const char*, const char*, const void*, size_t, OrtValue**);
  // 84: copy data out of an opaque value
  OrtStatus* (*GetOpaqueValue)(const char*, const char*, const OrtValue*, void*, size_t);
  // 85: custom op: float attribute
  OrtStatus* (*KernelInfoGetAttribute_float)(const OrtKernelInfo*, const char*, float*);
  // 86: custom op: int64 attribute
  OrtStatus* (*KernelInfoGetAttribute_int64)(const OrtKernelInfo*, const char*, int64_t*);
  // 87: custom op: string attribute (size in/out)
  OrtStatus* (*KernelInfoGetAttribute_string)(const OrtKernelInfo*, const char*, char*, size_t*);
  // 88: custom op: number of inputs
  OrtStatus* (*KernelContext_GetInputCount)(const OrtKernelContext*, size_t*);
  // 89: custom op: number of outputs
  OrtStatus* (*KernelContext_GetOutputCount)(const OrtKernelContext*, size_t*);
  // 90: custom op: input i
  OrtStatus* (*KernelContext_GetInput)(const OrtKernelContext*, size_t, const OrtValue**);
  // 91: custom op: output i with the given shape
  OrtStatus* (*KernelContext_GetOutput)(OrtKernelContext*, size_t, const int64_t*, size_t,
                                        OrtValue**);
  // 92: release an environment reference
  void (*ReleaseEnv)(OrtEnv*);
  // 93: free a status
  void (*ReleaseStatus)(OrtStatus*);
  // 94: free a memory info
  void (*ReleaseMemoryInfo)(OrtMemoryInfo*);
  // 95: free a session
  void (*ReleaseSession)(OrtSession*);
  // 96: free a value (not a caller-owned buffer behind it)
  void (*ReleaseValue)(OrtValue*);
  // 97: free run options
  void (*ReleaseRunOptions)(OrtRunOptions*);
  // 98: free a type info
  void (*ReleaseTypeInfo)(OrtTypeInfo*);
  // 99: free a type-and-shape object
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo*);
  // 100: free session options
  void (*ReleaseSessionOptions)(OrtSessionOptions*);
  // 101: free a custom-op domain
  void (*ReleaseCustomOpDomain)(OrtCustomOpDomain*);
  // 102: denotation string of a type and its length
  OrtStatus* (*GetDenotationFromTypeInfo)(const OrtTypeInfo*, const char**, size_t*);
  // 103: map view of a type info (not released; NULL if not a map)
  OrtStatus* (*CastTypeInfoToMapTypeInfo)(const OrtTypeInfo*, const OrtMapTypeInfo**);
  // 104: sequence view of a type info (not released)
  OrtStatus* (*CastTypeInfoToSequenceTypeInfo)(const OrtTypeInfo*, const OrtSequenceTypeInfo**);
  // 105: key type of a map
  OrtStatus* (*GetMapKeyType)(const OrtMapTypeInfo*, ONNXTensorElementDataType*);
  // 106: value type of a map
  OrtStatus* (*GetMapValueType)(const OrtMapTypeInfo*, OrtTypeInfo**);
  // 107: element type of a sequence
  OrtStatus* (*GetSequenceElementType)(const OrtSequenceTypeInfo*, OrtTypeInfo**);
  // 108: free a map type info
  void (*ReleaseMapTypeInfo)(OrtMapTypeInfo*);
  // 109: free a sequence type info
  void (*ReleaseSequenceTypeInfo)(OrtSequenceTypeInfo*);
  // 110: stop profiling; returns the profile file name
  OrtStatus* (*SessionEndProfiling)(OrtSession*, OrtAllocator*, char**);
  // 111: model metadata (release with slot 118)
  OrtStatus* (*SessionGetModelMetadata)(const OrtSession*, OrtModelMetadata**);
  // 112: producer name
  OrtStatus* (*ModelMetadataGetProducerName)(const OrtModelMetadata*, OrtAllocator*, char**);
  // 113: graph name
  OrtStatus* (*ModelMetadataGetGraphName)(const OrtModelMetadata*, OrtAllocator*, char**);
  // 114: model domain
  OrtStatus* (*ModelMetadataGetDomain)(const OrtModelMetadata*, OrtAllocator*, char**);
  // 115: model description
  OrtStatus* (*ModelMetadataGetDescription)(const OrtModelMetadata*, OrtAllocator*, char**);
  // 116: value of a custom metadata key (NULL if absent)
  OrtStatus* (*ModelMetadataLookupCustomMetadataMap)(const OrtModelMetadata*, OrtAllocator*,
                                                     const char*, char**);
  // 117: model version number
  OrtStatus* (*ModelMetadataGetVersion)(const OrtModelMetadata*, int64_t*);
  // 118: free model metadata
  void (*ReleaseModelMetadata)(OrtModelMetadata*);
  // 119: environment with process-wide thread pools
  OrtStatus* (*CreateEnvWithGlobalThreadPools)(OrtLoggingLevel, const char*,
                                               const OrtThreadingOptions*, OrtEnv**);
  // 120: session uses the global thread pools
  OrtStatus* (*DisablePerSessionThreads)(OrtSessionOptions*);
  // 121: new global thread-pool options
  OrtStatus* (*CreateThreadingOptions)(OrtThreadingOptions**);
  // 122: free thread-pool options
  void (*ReleaseThreadingOptions)(OrtThreadingOptions*);
  // 123: all custom metadata keys and their count
  OrtStatus* (*ModelMetadataGetCustomMetadataMapKeys)(const OrtModelMetadata*, OrtAllocator*,
                                                      char***, int64_t*);
  // 124: fix a symbolic dimension by its name
  OrtStatus* (*AddFreeDimensionOverrideByName)(OrtSessionOptions*, const char*, int64_t);
  // 125: names of execution providers built in
  OrtStatus* (*GetAvailableProviders)(char***, int*);
  // 126: free that list (note: returns a status)
  OrtStatus* (*ReleaseAvailableProviders)(char**, int);
  // 127: byte length of string i
  OrtStatus* (*GetStringTensorElementLength)(const OrtValue*, size_t, size_t*);
  // 128: copy string i out (buffer size, index, buffer)
  OrtStatus* (*GetStringTensorElement)(const OrtValue*, size_t, size_t, void*);
  // 129: set string i
  OrtStatus* (*FillStringTensorElement)(OrtValue*, const char*, size_t);
  // 130: set a session config key/value
  OrtStatus* (*AddSessionConfigEntry)(OrtSessionOptions*, const char*, const char*);
  // 131: allocator of a session for given memory (release with slot 132)
  OrtStatus* (*CreateAllocator)(const OrtSession*, const OrtMemoryInfo*, OrtAllocator**);
  // 132: free an allocator from slot 131
  void (*ReleaseAllocator)(OrtAllocator*);
  // 133: run with pre-bound inputs/outputs
  OrtStatus* (*RunWithBinding)(OrtSession*, const OrtRunOptions*, const OrtIoBinding*);
  // 134: new I/O binding for a session
  OrtStatus* (*CreateIoBinding)(OrtSession*, OrtIoBinding**);
  // 135: free an I/O binding
  void (*ReleaseIoBinding)(OrtIoBinding*);
  // 136: bind a value to an input name
  OrtStatus* (*BindInput)(OrtIoBinding*, const char*, const OrtValue*);
  // 137: bind a value to an output name
  OrtStatus* (*BindOutput)(OrtIoBinding*, const char*, const OrtValue*);
  // 138: let the runtime allocate an output on a device
  OrtStatus* (*BindOutputToDevice)(OrtIoBinding*, const char*, const OrtMemoryInfo*);
  // 139: names of bound outputs (one buffer, lengths, count)
  OrtStatus* (*GetBoundOutputNames)(const OrtIoBinding*, OrtAllocator*, char**, size_t**, size_t*);
  // 140: values of bound outputs after a run
  OrtStatus* (*GetBoundOutputValues)(const OrtIoBinding*, OrtAllocator*, OrtValue***, size_t*);
  // 141: drop all bound inputs
  void (*ClearBoundInputs)(OrtIoBinding*);
  // 142: drop all bound outputs
  void (*ClearBoundOutputs)(OrtIoBinding*);
  // 143: pointer to one element by its index tuple
  OrtStatus* (*TensorAt)(OrtValue*, const int64_t*, size_t, void**);
  // 144: shared allocator kept by the environment
  OrtStatus* (*CreateAndRegisterAllocator)(OrtEnv*, const OrtMemoryInfo*, const OrtArenaCfg*);
  // 145: tell telemetry which language binding is used
  OrtStatus* (*SetLanguageProjection)(const OrtEnv*, OrtLanguageProjection);
  // 146: profiling start time in ns
  OrtStatus* (*SessionGetProfilingStartTimeNs)(const OrtSession*, uint64_t*);
  // 147: global intra-op thread count
  OrtStatus* (*SetGlobalIntraOpNumThreads)(OrtThreadingOptions*, int);
  // 148: global inter-op thread count
  OrtStatus* (*SetGlobalInterOpNumThreads)(OrtThreadingOptions*, int);
  // 149: whether global pool threads spin (0/1)
  OrtStatus* (*SetGlobalSpinControl)(OrtThreadingOptions*, int);
  // 150: supply an initializer by name (value must outlive the session)
  OrtStatus* (*AddInitializer)(OrtSessionOptions*, const char*, const OrtValue*);
  // 151: environment with log callback and global thread pools
  OrtStatus* (*CreateEnvWithCustomLoggerAndGlobalThreadPools)(OrtLoggingFunction, void*,
                                                              OrtLoggingLevel, const char*,
                                                              const OrtThreadingOptions*, OrtEnv**);
  // 152: add the CUDA provider (fails on a CPU-only build)
  OrtStatus* (*SessionOptionsAppendExecutionProvider_CUDA)(OrtSessionOptions*,
                                                           const OrtCUDAProviderOptions*);
  // 153: add the ROCm provider (fails on a CPU-only build)
  OrtStatus* (*SessionOptionsAppendExecutionProvider_ROCM)(OrtSessionOptions*,
                                                           const OrtROCMProviderOptions*);
  // 154: add the OpenVINO provider (fails on a CPU-only build)
  OrtStatus* (*SessionOptionsAppendExecutionProvider_OpenVINO)(OrtSessionOptions*,
                                                               const OrtOpenVINOProviderOptions*);
  // 155: flush denormals to zero in global pools
  OrtStatus* (*SetGlobalDenormalAsZero)(OrtThreadingOptions*);
  // 156: arena config: max memory, extend strategy, initial chunk, max dead bytes
  OrtStatus* (*CreateArenaCfg)(size_t, int, int, int, OrtArenaCfg**);
  // 157: free an arena config
  void (*ReleaseArenaCfg)(OrtArenaCfg*);
};

struct OrtApiBase {
  const OrtApi* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)(void);
};

const OrtApiBase* OrtGetApiBase(void);

}  // extern "C"

static_assert(sizeof(OrtApi) == 158 * sizeof(void*), "the function table has 158 slots");
static_assert(sizeof(OrtApiBase) == 2 * sizeof(void*));
