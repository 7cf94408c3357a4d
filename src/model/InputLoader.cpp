#include "model/InputLoader.h"

#include <google/protobuf/io/coded_stream.h>
#include <onnx/onnx_pb.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

#include "form/Form.h"
#include "importers/NumpyImport.h"
#include "model/ONNX2Form.h"
#include "ui/ImageFile.h"

namespace {

// The whole file, or nothing when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return bytes;
}

// The product of the dims (1 for none); nothing for a negative dim or a
// product past 64 bits.
std::optional<std::uint64_t> ElementCount(const onnx::TensorProto& record) {
  std::uint64_t count = 1;
  for (std::int64_t dim : record.dims()) {
    if (dim < 0 || __builtin_mul_overflow(count, static_cast<std::uint64_t>(dim), &count))
      return std::nullopt;
  }
  return count;
}

// The element types an input file may hold: the numbers a NumPy array can
// hold as well. Strings, booleans, halves and complex numbers are no input a
// model run takes from a file.
bool AcceptedElementType(int type) {
  switch (type) {
    case onnx::TensorProto::FLOAT:
    case onnx::TensorProto::UINT8:
    case onnx::TensorProto::INT8:
    case onnx::TensorProto::UINT16:
    case onnx::TensorProto::INT16:
    case onnx::TensorProto::INT32:
    case onnx::TensorProto::INT64:
    case onnx::TensorProto::DOUBLE:
    case onnx::TensorProto::UINT32:
    case onnx::TensorProto::UINT64:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::shared_ptr<Form> InputLoader::NpyToTensor(const std::string& path) {
  return vlt::importers::LoadNpyToTensor(path, "");
}

std::shared_ptr<Form> InputLoader::NpzToTensor(const std::string& path) {
  return vlt::importers::LoadNpzToTensor(path, "", "");
}

std::shared_ptr<Form> InputLoader::ImageToTensor(const std::string& path) {
  // Decoded from the file's bytes with its own flip choice (none: the top row
  // first, as NumPy and the imaging libraries hold pictures), leaving the
  // process-wide choice of other image loads alone.
  const std::optional<std::string> bytes = ReadFile(path);
  ImageFile<unsigned char> image;
  if (bytes) image.loadstring(*bytes, false);
  std::shared_ptr<Form> tensor = ImageToTensor(image, path);
  if (!tensor) std::cout << "Could not decode the image " << path << std::endl;
  return tensor;
}

std::shared_ptr<Form> InputLoader::ImageToTensor(const ImageFile<unsigned char>& image,
                                                 const std::string& name) {
  const int channels = image.channel_count;
  if (!image.is_loaded || !image.pixels || image.width < 1 || image.height < 1 || channels < 1 ||
      channels > 4)
    return nullptr;
  const std::size_t plane =
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  const auto depth = static_cast<std::size_t>(channels);
  if (image.byte_count < 0 || static_cast<std::size_t>(image.byte_count) != plane * depth)
    return nullptr;

  std::vector<float> values(plane * depth);
  const unsigned char* pixels = image.pixels.get();
  for (std::size_t pixel = 0; pixel < plane; ++pixel) {
    for (std::size_t c = 0; c < depth; ++c) values[c * plane + pixel] = pixels[pixel * depth + c];
  }

  auto tensor = Form::MakeRoot("tensor", name);
  tensor->AddFormMove(Form("type", "UINT8"));
  tensor->AddFormMove(
      Form("shape",
           std::vector<float>{1.0f, static_cast<float>(channels), static_cast<float>(image.height),
                              static_cast<float>(image.width)},
           true, true, true));
  tensor->AddFormMove(Form("data", std::move(values), true, true, true));
  return tensor;
}

std::shared_ptr<Form> InputLoader::ProtobufToTensor(const std::string& path) {
  const std::optional<std::string> bytes = ReadFile(path);
  if (!bytes) {
    std::cout << "Could not read an ONNX tensor from " << path << std::endl;
    return nullptr;
  }
  return ProtobufBytesToTensor(*bytes, path);
}

std::shared_ptr<Form> InputLoader::ProtobufBytesToTensor(std::string_view bytes,
                                                         const std::string& source) {
  onnx::TensorProto record;
  google::protobuf::io::CodedInputStream stream(
      reinterpret_cast<const std::uint8_t*>(bytes.data()),
      static_cast<int>(std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(INT_MAX))));
  stream.SetTotalBytesLimit(INT_MAX);
  if (bytes.size() > static_cast<std::size_t>(INT_MAX) || !record.ParseFromCodedStream(&stream) ||
      !stream.ConsumedEntireMessage()) {
    std::cout << "Could not read an ONNX tensor from " << source << std::endl;
    return nullptr;
  }
  // A refused type gives nothing, so that the file's reader says it could not
  // load the file rather than binding a tensor without data.
  if (!AcceptedElementType(record.data_type())) {
    std::cout << "Unsupported Protobuf Type" << std::endl;
    return nullptr;
  }
  auto holder = Form::MakeRoot("tensors");
  std::shared_ptr<Form> tensor = ONNX2Form::SetupTensorForm(&record, holder);
  const Form* data = tensor->GetPropertyPointer("data");
  if (data == nullptr || data->HasProperty("error")) {
    std::cout << "Unsupported Protobuf Type" << std::endl;
    return nullptr;
  }
  // A scalar has no axes: its shape stays empty, as the model declares it.
  if (record.dims_size() == 0) {
    if (Form* shape = tensor->GetPropertyPointerMUTABLE("shape"))
      shape->FusedResize(0, true, false, false, false);
  }
  // Elements short of the dims (or past them) would be read out of bounds later.
  const std::size_t elements = std::max(data->value.size(), data->word.size());
  const std::optional<std::uint64_t> count = ElementCount(record);
  if (!count || *count != elements) {
    std::cout << "The ONNX tensor in " << source << " holds " << elements
              << " elements where its dims ask for "
              << (count ? std::to_string(*count) : std::string("more than can be counted"))
              << std::endl;
    return nullptr;
  }
  return tensor;
}
