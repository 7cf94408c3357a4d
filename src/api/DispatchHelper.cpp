/*
 * Turns the NumPy data carried by an ONNX request into forms, both for model inputs and for
 * explanation pictures. The two entry points share the payload lookup and the decoder but no
 * state, since each call makes its own converter. Failures are handled at different levels: an
 * unreadable input file throws, a bad dictionary is refused as a whole, and a bad preview is
 * logged and skipped while the remaining ones continue.
 */
#include "api/DispatchHelper.h"

#include <limits>
#include <stdexcept>

#include "api/ClientFiles.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/Converter.h"
#include "tensor/LogHelper.h"
#include "ui/CoreForms.h"
#include "veltra/proto/vobj.pb.h"

namespace {

// A request of another kind yields protobuf's shared empty message, so callers can read its fields
// without a check and find nothing in them. That message is static, so the returned reference
// stays valid.
const veltra::Onnx& Payload(const veltra::Vobj& request) {
  return request.has_onnx() ? request.onnx() : veltra::Onnx::default_instance();
}

// Protobuf keeps bytes in a std::string that may contain zero bytes, so the length is passed along
// explicitly. Callers must check the result for null.
std::shared_ptr<Form> DecodeNpy(vlt::Converter& converter, const std::string& bytes) {
  return converter.LoadNumpyBytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  bytes.size(), false);
}

// Logs a refused dictionary; the request then carries no inputs.
std::shared_ptr<Form> RefuseDictionary(const std::string& reason) {
  LogHelper::Instance().Message("ERROR:", "[!E-U003] " + reason + "\n");
  return nullptr;
}

// Width, height and channel count of a preview from its shape (h, w[, c]).
struct PreviewSize {
  int width = 0;
  int height = 0;
  int channels = 1;
};

// Rows come before columns in the array, so (224, 320, 3) becomes width 320, height 224 and 3
// channels, and (224, 320) keeps the default of one channel. Fewer than two dimensions leave the
// size at 0 x 0.
PreviewSize SizeOfPreview(const std::vector<float>& shape) {
  // Negative, NaN and huge dimensions become -1, which the caller refuses. The range is tested
  // before the cast because converting a float that does not fit an int is undefined.
  auto size = [](float v) { return v >= 0.0f && v < 1.0e9f ? static_cast<int>(v) : -1; };
  PreviewSize preview;
  if (shape.size() >= 2) {
    preview.width = size(shape[1]);
    preview.height = size(shape[0]);
  }
  if (shape.size() >= 3) preview.channels = size(shape[2]);
  return preview;
}

}  // namespace

std::shared_ptr<Form> DispatchHelper::HandleONNXInputs(const veltra::Vobj& request) {
  const veltra::Onnx& payload = Payload(request);
  vlt::Converter converter;
  LogHelper& log = LogHelper::Instance();

  // The first source that is filled in decides the result. A path that fails does not fall back to
  // the buffer or the dictionary.
  if (const std::string& path = payload.numpy_filepath(); !path.empty()) {
    log.Message("INFO:", "[U001] Load numpy model input from file:" + path + "\n");
    // Only a regular file: a pipe or a device would hold the socket thread.
    if (std::string problem =
            vlt::ClientFileProblem(path, std::numeric_limits<std::uint64_t>::max());
        !problem.empty()) {
      throw std::runtime_error("Model input " + path + " was not read: " + problem);
    }
    return converter.LoadNumpy(path, false);
  }
  if (!payload.np_bytes().empty()) {
    log.Message("INFO:", "[U002] Load model input from a numpy data buffer:\n");
    return DecodeNpy(converter, payload.np_bytes());
  }

  const veltra::Dictionary& dictionary = payload.dict_inputs();
  // An empty dictionary simply means no inputs and is not logged, unlike one whose lists differ in
  // length.
  if (dictionary.key_size() == 0) return nullptr;
  // Keys and arrays are paired by index in the loop below, so both lists must be equally long.
  if (dictionary.key_size() != dictionary.np_array_size())
    return RefuseDictionary("Invalid Dictionary size! ");

  std::string text = "[U003] Load model input from dictionary: ";
  auto tensors = std::make_shared<Form>("tensors");
  tensors->subforms.SetParent(tensors);
  for (int i = 0; i < dictionary.key_size(); ++i) {
    const std::string& key = dictionary.key(i);
    text += key + ", ";
    const veltra::Numpy& entry = dictionary.np_array(i);
    // One decoded tensor per key, or the dictionary binds nothing.
    if (entry.np_array_size() == 0 || entry.np_array(0).empty()) {
      return RefuseDictionary("Dictionary entry \"" + key + "\" holds no array bytes.");
    }
    // Only the first array of an entry is decoded. A failure here also drops the tensors already
    // collected from earlier keys.
    std::shared_ptr<Form> tensor = DecodeNpy(converter, entry.np_array(0));
    if (!tensor) return RefuseDictionary("Dictionary entry \"" + key + "\" is not .npy data.");
    tensor->AddFormMove(Form("key", key));
    tensors->AddForm(tensor);
  }
  // Logged only once every entry has been decoded, so a refused dictionary leaves just its error
  // message.
  log.Message("INFO:", text);
  return tensors;
}

void DispatchHelper::HandleXAIPreview(const veltra::Vobj& request, std::shared_ptr<Form> map) {
  if (!map) return;
  vlt::Converter converter;
  for (const veltra::Xai_dict& preview : Payload(request).xai_dict()) {
    std::shared_ptr<Form> tensor = DecodeNpy(converter, preview.preview_data());
    std::shared_ptr<Form> entry = map->GetOrAddProperty(preview.node_name() + "_xai_previews");
    std::shared_ptr<Form> slot = entry->GetOrAddProperty("xai_" + preview.type() + "_preview");
    // The slot is emptied before the new array is checked, so a preview that fails leaves it empty
    // instead of showing the old picture. If a request repeats a node and type, the later preview
    // replaces the earlier one.
    slot->DeleteChildren();
    vlt::SetFirstWord(*entry->GetOrAddProperty("vpointed"),
                      preview.node_name() + "_xai_map_pointer");

    std::shared_ptr<Form> data = tensor ? tensor->GetSharedProperty("data") : nullptr;
    std::shared_ptr<Form> shape = tensor ? tensor->GetSharedFormByType("shape", false) : nullptr;
    if (!data || !shape) {
      LogHelper::Instance().Message("ERROR:", "[!E-U003] The " + preview.type() +
                                                  " preview of node " + preview.node_name() +
                                                  " holds no readable array.\n");
      continue;
    }
    // The texture is read as width x height x channels values: a shape that
    // promises more than the array holds shows nothing.
    const PreviewSize size = SizeOfPreview(shape->value);
    // Negative sizes are clamped to 0 first, since -1 cast to unsigned would become enormous. A 2
    // x 3 picture with 4 channels needs 24 values: an array of 24 or more passes and one of 20 is
    // refused.
    const auto needed = static_cast<std::uint64_t>(std::max(size.width, 0)) *
                        static_cast<std::uint64_t>(std::max(size.height, 0)) *
                        static_cast<std::uint64_t>(std::max(size.channels, 0));
    // The signs are tested separately because the clamp turns a negative side into a needed count
    // of 0, which would otherwise pass.
    if (size.width < 0 || size.height < 0 || size.channels < 1 || needed > data->value.size()) {
      LogHelper::Instance().Message("ERROR:", "[!E-U003] The " + preview.type() +
                                                  " preview of node " + preview.node_name() +
                                                  " has a shape its data does not fill.\n");
      continue;
    }

    Form quad = CoreForms::BuildTexture(size.width, size.height, size.channels,
                                        glm::vec3(0.0f, -0.5f, 0.02f), data, 0.5f, "", true);
    if (Form* unfiltered = quad.GetFormPointerByType("unfiltered"))
      vlt::SetFirstWord(*unfiltered, "true");
    Form image("image");
    image.AddForm(quad);
    slot->AddFormMove(std::move(image));
  }
}
