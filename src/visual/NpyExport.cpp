/*
 * Checks a tensor's element count against its shape, copies the elements into a cnpy array and
 * saves it, turning a thrown std::exception into a returned message.
 */
#include "visual/NpyExport.h"

#include <algorithm>
#include <exception>

#include "importers/NpyReader.h"
#include "visual/TensorMath.h"

namespace vlt::visual {

std::string NpyExportPath(const std::string& chosen) {
  const std::size_t dot = chosen.rfind('.');
  // The comparison is case-sensitive: "a.v2" becomes "a.v2.npy" and "a.NPY" becomes "a.NPY.npy".
  const std::string extension = dot == std::string::npos ? chosen : chosen.substr(dot + 1);
  return extension == "npy" ? chosen : chosen + ".npy";
}

std::string WriteTensorNpy(const std::string& path, std::span<const float> shape,
                           std::span<const float> data) {
  const std::optional<std::uint64_t> count = ElementCount(shape);
  // ElementCount has turned away NaN, infinite and too large sizes, so the casts below are defined
  // and the copy fills the array exactly.
  if (!count || *count != data.size())
    return "Unable to save .npy: the data does not match the tensor's shape.";
  std::vector<std::size_t> sizes(shape.size());
  std::transform(shape.begin(), shape.end(), sizes.begin(),
                 [](float size) { return static_cast<std::size_t>(size); });
  try {
    cnpy::NpyArray array(sizes, sizeof(float), 'f');
    std::copy(data.begin(), data.end(), array.data<float>());
    cnpy::npy_save(path, array);
  } catch (const std::exception& error) {
    return std::string("Unable to save .npy: ") + error.what();
  }
  return {};
}

}  // namespace vlt::visual
