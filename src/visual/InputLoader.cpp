/*
 * Reads model inputs from disk and brings them to one shape of result, a form built by the
 * Converter. NumPy files go to it directly, while images and ONNX tensors are first checked and
 * copied into a NumPy array in memory. The path versions only load; the checks sit in the
 * overloads that take an image or bytes, so data already in memory passes the same ones. Each call
 * makes its own Converter and shares nothing with other calls.
 */
#include "visual/InputLoader.h"

#include <google/protobuf/io/coded_stream.h>
#include <onnx/onnx_pb.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "form/Form.h"
#include "formfile/Converter.h"
#include "importers/NpyReader.h"
#include "ui/ImageFile.h"

namespace {

// The two things a NumPy array needs to describe an element: its type letter ('f' float, 'i'
// signed, 'u' unsigned) and its size in bytes.
struct ElementKind {
  char kind;
  std::size_t size;
};

// The ONNX element types whose raw data the NumPy conversion reads.
std::optional<ElementKind> KindOf(int data_type) {
  switch (data_type) {
    case onnx::TensorProto::FLOAT:
      return ElementKind{'f', 4};
    case onnx::TensorProto::UINT8:
      return ElementKind{'u', 1};
    case onnx::TensorProto::INT8:
      return ElementKind{'i', 1};
    case onnx::TensorProto::UINT16:
      return ElementKind{'u', 2};
    case onnx::TensorProto::INT16:
      return ElementKind{'i', 2};
    case onnx::TensorProto::INT32:
      return ElementKind{'i', 4};
    case onnx::TensorProto::INT64:
      return ElementKind{'i', 8};
    case onnx::TensorProto::DOUBLE:
      return ElementKind{'f', 8};
    case onnx::TensorProto::UINT32:
      return ElementKind{'u', 4};
    case onnx::TensorProto::UINT64:
      return ElementKind{'u', 8};
    // Types without a case, such as strings or booleans, end here, and the caller reports them as
    // unsupported.
    default:
      return std::nullopt;
  }
}

}  // namespace

namespace vlt::visual {

std::shared_ptr<Form> InputLoader::NpyToTensor(const std::string& path) {
  vlt::Converter converter;
  return converter.LoadNpyToTensor(path, "", false);
}

std::shared_ptr<Form> InputLoader::NpzToTensor(const std::string& path) {
  vlt::Converter converter;
  return converter.LoadNpzToTensor(path, "", "", false);
}

std::shared_ptr<Form> InputLoader::ImageToTensor(const std::string& path) {
  ImageFile<unsigned char> image;
  // Whether loading worked is not asked here; the overload called next judges it from the image's
  // fields.
  image.load(path, false);
  return ImageToTensor(image);
}

std::shared_ptr<Form> InputLoader::ImageToTensor(const ImageFile<unsigned char>& image) {
  // An image that did not decode, or whose fields disagree with its bytes, gives nothing.
  const int channels = image.channel_count;
  if (!image.pixels || image.width <= 0 || image.height <= 0 || channels < 1 || channels > 4)
    return nullptr;
  // Both factors are widened before multiplying, so the product is not formed in int, where large
  // images would overflow.
  const std::size_t pixels =
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  if (image.byte_count < 0 ||
      static_cast<std::size_t>(image.byte_count) != pixels * static_cast<std::size_t>(channels)) {
    return nullptr;
  }
  // The leading 1 is the batch size, giving the (N, C, H, W) order, with one unsigned byte per
  // element.
  cnpy::NpyArray array(
      {1, static_cast<std::size_t>(channels), static_cast<std::size_t>(image.height),
       static_cast<std::size_t>(image.width)},
      1, 'u');
  unsigned char* planar = array.data<unsigned char>();
  // Image bytes are interleaved by pixel, the tensor is planar by channel. Two RGB pixels r0 g0 b0
  // r1 g1 b1 become r0 r1 g0 g1 b0 b1: for c = 1, p = 1, byte 1 * 3 + 1 = 4 goes to place 1 * 2 +
  // 1 = 3.
  for (int c = 0; c < channels; ++c) {
    for (std::size_t p = 0; p < pixels; ++p)
      planar[c * pixels + p] = image.pixels[p * channels + c];
  }
  vlt::Converter converter;
  return converter.NpyArrayToForm(array, "", false);
}

std::shared_ptr<Form> InputLoader::ProtobufToTensor(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return nullptr;
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return nullptr;
  return ProtobufBytesToTensor(bytes);
}

std::shared_ptr<Form> InputLoader::ProtobufBytesToTensor(std::string_view bytes) {
  onnx::TensorProto tensor;
  // The stream takes its size as an int, so a larger length is capped and cannot turn negative in
  // the cast.
  google::protobuf::io::CodedInputStream stream(
      reinterpret_cast<const std::uint8_t*>(bytes.data()),
      static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX)));
  stream.SetTotalBytesLimit(INT_MAX);
  // Parsing can also succeed by stopping at an end-group tag, so the stream must confirm that the
  // message ended properly.
  if (!tensor.ParseFromCodedStream(&stream) || !stream.ConsumedEntireMessage()) return nullptr;

  const std::optional<ElementKind> kind = KindOf(tensor.data_type());
  if (!kind) {
    std::cout << "Unsupported Protobuf Type" << std::endl;
    return std::make_shared<Form>("tensor");
  }
  // The elements must all be in the raw data: a tensor that keeps them in the
  // typed fields, or whose raw data is short, gives nothing rather than a
  // read past its bytes.
  std::vector<std::size_t> shape;
  // Starting at 1 makes a tensor without dimensions a scalar of one element. A FLOAT tensor of (2,
  // 3) gives 6 elements and must hold exactly 24 raw bytes.
  std::size_t count = 1;
  for (std::int64_t dim : tensor.dims()) {
    // The sign is tested before the cast, which would turn -1 into a huge unsigned size.
    if (dim < 0 || __builtin_mul_overflow(count, static_cast<std::size_t>(dim), &count))
      return nullptr;
    shape.push_back(static_cast<std::size_t>(dim));
  }
  std::size_t byte_count = 0;
  if (__builtin_mul_overflow(count, kind->size, &byte_count) ||
      tensor.raw_data().size() != byte_count)
    return nullptr;
  cnpy::NpyArray array(shape, kind->size, kind->kind);
  // A tensor with a zero dimension has no bytes, and the copy is skipped so that memcpy is not
  // handed pointers to nothing.
  if (byte_count > 0) std::memcpy(array.data<char>(), tensor.raw_data().data(), byte_count);
  vlt::Converter converter;
  return converter.NpyArrayToForm(array, "", false);
}

}  // namespace vlt::visual
