// Data files that form files include: NumPy archives, images and CSV tables. The form-file
// codec reaches these members through the readers installed for it (ConverterDataIncludes).

#include <boost/property_tree/ptree.hpp>
#include <filesystem>
#include <stdexcept>

#include "form/Form.h"
#include "formfile/Converter.h"
#include "formfile/ConverterServices.h"
#include "formfile/CoreFiles.h"
#include "importers/DataIncludes.h"
#include "importers/DataTableLoader.h"
#include "importers/ImageImport.h"
#include "importers/NumpyImport.h"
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
    throw std::runtime_error("[!] Error: data include \"" + path +
                             "\" is not a regular file; not loaded");
}

}  // namespace

std::shared_ptr<Form> Converter::LoadImageFile(const ImageFile<unsigned char>& image) {
  return CoreForms::BuildImageQuad(image);
}

std::shared_ptr<Form> Converter::CsvToForm(const std::string& path) {
  CheckDataFile(path);
  DataTableLoader loader(*this);
  loader.column_spacing = 0.3f;
  loader.row_spacing = 0.05f;
  return loader.CsvToForm(path);
}

void Converter::ReadImageInclude(const ptree& element, const std::string& path,
                                 const std::shared_ptr<Form>& parent, const std::string& folder,
                                 CoreUI* core) {
  auto image_form = Form::MakeRoot("image");
  TreeToForm(element, image_form, folder, true, core);

  // Decode the picture: the embedded table first, then the disk.
  if (!CoreFiles::HasEmbeddedFile(path)) CheckDataFile(path);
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
  image_form->AddOrReplaceUniqueProperty(
      std::make_shared<Form>(CoreForms::BuildRotation(0.0f, 0.0f, 0.0f)));
  image_form->AddOrReplaceUniqueProperty(
      std::make_shared<Form>(CoreForms::BuildScale(1.0f, 1.0f, 1.0f)));

  // The textured quad; a picture that cannot be decoded has none, and the
  // image form keeps its size and placement only.
  if (std::shared_ptr<Form> quad = LoadImageFile(image)) {
    quad->AddFormMove(Form("uuid_to_render", 1.0f));
    image_form->AddForm(quad);
  }
  parent->AddForm(image_form);
}

void Converter::LoadNpz(Form& target, const std::string& path, const std::string& key) {
  CheckDataFile(path);
  importers::LoadNpz(target, path, key);
}

namespace importers {
namespace {

class Readers final : public DataIncludes {
 public:
  void LoadNpz(Converter& converter, Form& target, const std::string& path,
               const std::string& key) override {
    converter.LoadNpz(target, path, key);
  }
  void ReadImageInclude(Converter& converter, const boost::property_tree::ptree& element,
                        const std::string& path, const std::shared_ptr<Form>& parent,
                        const std::string& folder, CoreUI* core) override {
    converter.ReadImageInclude(element, path, parent, folder, core);
  }
  std::shared_ptr<Form> CsvToForm(Converter& converter, const std::string& path) override {
    return converter.CsvToForm(path);
  }
};

}  // namespace

std::shared_ptr<DataIncludes> ConverterDataIncludes() {
  static const std::shared_ptr<DataIncludes> readers = std::make_shared<Readers>();
  return readers;
}

}  // namespace importers
}  // namespace vlt
