// Images given as model input files: decoded, then reordered channel by
// channel into a tensor form.
//
// Input: the encoded image.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "model/InputLoader.h"
#include "ui/ImageFile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A decode costs time in proportion to its pixels: a lower limit keeps
  // every input fast under the sanitizers. The checks are the same.
  vlt::SetImagePixelLimit(std::int64_t{1} << 22);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ImageFile<unsigned char> image;
  image.loadstring(std::string(reinterpret_cast<const char*>(data), size), false);
  InputLoader::ImageToTensor(image);
  return 0;
}
