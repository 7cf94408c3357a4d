// A decoded picture: 8-bit components with the file's own channel count,
// read from the embedded-file table before the disk.
//
// PNG and JPEG are decoded by libpng and libjpeg-turbo, the other formats
// (TGA, BMP, GIF, HDR, PIC) by stb_image. Every format is checked against the
// pixel limit below from its header, before anything is decoded; formats
// whose bytes bound the pixels they can describe are checked against that too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vlt {

// The most pixels (width x height) one image may have. Generous for real
// pictures; a small hostile file must not make the program allocate gigabytes.
inline constexpr std::int64_t kDefaultImagePixelLimit = std::int64_t{1} << 27;
std::int64_t ImagePixelLimit();
void SetImagePixelLimit(std::int64_t pixels);

}  // namespace vlt

template <typename T>
class ImageFile {
 public:
  int width = 0;
  int height = 0;
  int pixel_count = 0;
  int channel_count = 0;
  std::string source_path;
  bool is_loaded = false;
  // Rows one after the other, the components of a pixel adjacent; shared by
  // every copy of this image.
  std::shared_ptr<T[]> pixels;
  int byte_count = 0;

  // Decodes the picture at `path`; with `flip` row 0 is the bottom row. The
  // flip choice stays in force for later `loadstring` calls of any thread.
  void load(const std::string& path, bool flip);

  // Decodes an encoded picture held in memory, with the flip choice of the
  // last `load`.
  void loadstring(const std::string& bytes);
  // The same with its own flip choice, leaving the process-wide one alone.
  void loadstring(const std::string& bytes, bool flip);

  // The pixel's colour, red in the low byte; white when it cannot be read
  // (also when the fields disagree with the pixels they describe).
  std::uint32_t getPixelRGB(int x, int y) const;

  // The byte index of pixel (x, y), or 0 when it lies outside the pixels.
  int dataIndexFrom2DCoords(int x, int y) const;

  bool isValidDataIndex(int index) const;

 private:
  void Decode(const unsigned char* bytes, std::size_t length, bool flip);
  void DecodeFile(const std::string& path, bool flip);
};

extern template class ImageFile<unsigned char>;
