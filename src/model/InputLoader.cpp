#include "model/InputLoader.h"

#include <onnx/onnx_pb.h>

#include <climits>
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

std::shared_ptr<Form> NewRoot(std::string type, std::string word = {}) {
  auto form = std::make_shared<Form>(std::move(type), std::move(word));
  form->subforms.SetParent(form);
  return form;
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
  if (!image.is_loaded || image.width < 1 || image.height < 1 || image.channel_count < 1) {
    std::cout << "Could not decode the image " << path << std::endl;
    return nullptr;
  }

  const std::size_t plane =
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  const auto channels = static_cast<std::size_t>(image.channel_count);
  std::vector<float> values(plane * channels);
  const unsigned char* pixels = image.pixels.get();
  for (std::size_t pixel = 0; pixel < plane; ++pixel) {
    for (std::size_t c = 0; c < channels; ++c)
      values[c * plane + pixel] = pixels[pixel * channels + c];
  }

  auto tensor = NewRoot("tensor", path);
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
  onnx::TensorProto record;
  if (!bytes || bytes->size() > static_cast<std::size_t>(INT_MAX) ||
      !record.ParseFromArray(bytes->data(), static_cast<int>(bytes->size()))) {
    std::cout << "Could not read an ONNX tensor from " << path << std::endl;
    return nullptr;
  }
  auto holder = NewRoot("tensors");
  std::shared_ptr<Form> tensor = ONNX2Form::SetupTensorForm(&record, holder);
  const Form* data = tensor->GetPropertyPointer("data");
  if (data != nullptr && data->HasProperty("error"))
    std::cout << "Unsupported Protobuf Type" << std::endl;
  return tensor;
}
