// Image files (PNG, JPEG, TGA, BMP, GIF, HDR, PIC) decoded by ImageFile, as
// encoded bytes from the API and as files, then read pixel by pixel and
// turned into a textured quad.
//
// Input: a mode byte (bit 0: flip, bit 1: read from a file), two signed
// pixel coordinates, then the encoded image.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "ui/CoreForms.h"
#include "ui/ImageFile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A decode costs time in proportion to its pixels: a lower limit keeps
  // every input fast under the sanitizers. The checks are the same.
  vlt::SetImagePixelLimit(std::int64_t{1} << 22);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::uint8_t mode = input.Byte();
  const int x = input.Value<std::int16_t>();
  const int y = input.Value<std::int16_t>();
  const std::string bytes(input.Rest());

  ImageFile<unsigned char> image;
  if (mode & 2) {
    image.load(fuzz::WriteScratchFile("image", bytes), mode & 1);
  } else {
    ImageFile<unsigned char> flip_setter;
    flip_setter.load("", mode & 1);
    image.loadstring(bytes);
  }
  image.getPixelRGB(0, 0);
  image.getPixelRGB(x, y);
  image.getPixelRGB(image.width - 1, image.height - 1);
  CoreForms::BuildImageQuad(image);
  return 0;
}
