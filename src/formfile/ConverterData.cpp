// Data files that form files include: NumPy archives, images and CSV tables.

#include <boost/property_tree/ptree.hpp>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "form/Form.h"
#include "formfile/Converter.h"
#include "formfile/CoreFiles.h"
#include "importers/ImageImport.h"
#include "importers/NpyReader.h"
#include "ui/CoreForms.h"
#include "ui/ImageFile.h"

namespace vlt {
namespace {

namespace fs = std::filesystem;

// Data includes may name any regular file, never a device, FIFO or folder.
void CheckDataFile(const std::string& path) {
  std::error_code error;
  fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) return;  // the reader reports a missing file itself
  if (!fs::is_regular_file(status))
    throw std::runtime_error("[!] Error: data include \"" + path + "\" is not a regular file; not loaded");
}

// One element of a NumPy array, by the array's own type, as a float.
float Element(const cnpy::NpyArray& array, std::size_t i) {
  const char* at = array.data<char>() + i * array.word_size;
  auto read = [at](auto sample) {
    decltype(sample) v;
    std::memcpy(&v, at, sizeof v);
    return static_cast<float>(v);
  };
  switch (array.kind) {
    case 'f':
      if (array.word_size == 4) return read(float{});
      if (array.word_size == 8) return read(double{});
      if (array.word_size == 16) return read((long double){});
      break;
    case 'i':
      if (array.word_size == 1) return read(int8_t{});
      if (array.word_size == 2) return read(int16_t{});
      if (array.word_size == 4) return read(int32_t{});
      if (array.word_size == 8) return read(int64_t{});
      break;
    case 'u':
      if (array.word_size == 1) return read(uint8_t{});
      if (array.word_size == 2) return read(uint16_t{});
      if (array.word_size == 4) return read(uint32_t{});
      if (array.word_size == 8) return read(uint64_t{});
      break;
    case 'b': return *at != 0 ? 1.0f : 0.0f;
    default: break;
  }
  throw std::runtime_error(std::string("[!] Error: NumPy element type '") + array.kind + std::to_string(array.word_size) +
                           "' cannot be shown as values");
}

}  // namespace

bool Converter::RegexMatchImage(const std::string& path) { return importers::RegexMatchImage(path); }

std::shared_ptr<Form> Converter::LoadImageFile(const ImageFile<unsigned char>& image) {
  return importers::LoadImageFile(image);
}

std::shared_ptr<Form> Converter::CsvToForm(const std::string& path) {
  CheckDataFile(path);
  throw std::runtime_error("[!] Error: the CSV table importer is not available; \"" + path + "\" not loaded");
}

void Converter::ReadImageInclude(const ptree& element, const std::string& path, const std::shared_ptr<Form>& parent,
                                 const std::string& folder, CoreUI* core) {
  auto image_form = std::make_shared<Form>("image");
  image_form->subforms.SetParent(image_form);
  TreeToForm(element, image_form, folder, true, core);

  // Decode the picture: the embedded table first, then the disk.
  if (!CoreFiles::GetEmbeddedFileAsString(path)) CheckDataFile(path);
  ImageFile<unsigned char> image;
  image.load(path, true);
  image_form->AddFormMove(Form("width", static_cast<float>(image.width)));
  image_form->AddFormMove(Form("height", static_cast<float>(image.height)));

  // Anchor the picture by its alignment.
  std::string align = image_form->GetSubformWord("align", "");
  std::string valign = image_form->GetSubformWord("valign", "");
  float ax = align == "center" ? -0.5f : align == "right" ? -1.0f : 0.0f;
  float ay = valign == "middle" ? -0.5f : valign == "top" ? -1.0f : 0.0f;
  image_form->AddOrReplaceUniqueProperty(std::make_shared<Form>(
      CoreForms::BuildPosition(static_cast<float>(image.width) * ax * 0.01f,
                               static_cast<float>(image.height) * ay * 0.01f, 0.0f)));
  image_form->AddOrReplaceUniqueProperty(std::make_shared<Form>(CoreForms::BuildRotation(0.0f, 0.0f, 0.0f)));
  image_form->AddOrReplaceUniqueProperty(std::make_shared<Form>(CoreForms::BuildScale(1.0f, 1.0f, 1.0f)));

  // The textured quad; a picture that cannot be decoded has none, and the
  // image form keeps its size and placement only.
  if (std::shared_ptr<Form> quad = LoadImageFile(image)) {
    quad->AddFormMove(Form("uuid_to_render", 1.0f));
    image_form->AddForm(quad);
  }
  parent->AddForm(image_form);
}

void Converter::LoadNpz(Form& target, const std::string& path, const std::string& key) {
  std::cout << "Loading " << path << "..." << std::endl;
  CheckDataFile(path);
  cnpy::npz_t archive = cnpy::npz_load(path);
  auto found = archive.find(key);
  if (found == archive.end()) return;
  const cnpy::NpyArray& array = found->second;
  std::cout << "loading key: " << key << std::endl;

  // Shape, one "dim_i" form per dimension.
  std::shared_ptr<Form> shape = target.GetOrAddProperty("shape");
  for (std::size_t i = 0; i < array.shape.size(); ++i)
    shape->AddFormMove(Form("dim_" + std::to_string(i), static_cast<float>(array.shape[i])));

  // Data, one value per element, decoded by the array's type.
  std::size_t count = array.word_size == 0 ? 0 : std::min(array.num_vals, array.num_bytes() / array.word_size);
  std::vector<float> values(count);
  for (std::size_t i = 0; i < count; ++i) values[i] = Element(array, i);
  Form data("data");
  data.value = std::move(values);
  target.AddFormMove(std::move(data));
}

}  // namespace vlt
