// The decoders behind ImageFile: every format with the file's own channels,
// and hostile files refused before they cost memory.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

#include "ui/ImageFile.h"

namespace {

using Image = ImageFile<unsigned char>;

void AppendBytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<std::size_t>(size));
}

void BigEndian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

void Chunk(std::string& png, const char* type, const std::string& data) {
  BigEndian(png, static_cast<std::uint32_t>(data.size()));
  const std::string body = type + data;
  png += body;
  BigEndian(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                  static_cast<uInt>(body.size()))));
}

// A PNG of any colour type and bit depth: `rows` are the raw scanlines
// without their filter bytes; `palette` and `transparency` are added when not
// empty.
// With `interlaced`, the rows are those of the seven Adam7 passes in order.
std::string Png(int width, int height, int depth, int colour, const std::vector<std::string>& rows,
                const std::string& palette = {}, const std::string& transparency = {},
                bool interlaced = false) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  BigEndian(header, static_cast<std::uint32_t>(width));
  BigEndian(header, static_cast<std::uint32_t>(height));
  header +=
      {static_cast<char>(depth), static_cast<char>(colour), 0, 0, static_cast<char>(interlaced)};
  Chunk(png, "IHDR", header);
  if (!palette.empty()) Chunk(png, "PLTE", palette);
  if (!transparency.empty()) Chunk(png, "tRNS", transparency);
  std::string raw;
  for (const std::string& row : rows) raw += '\0' + row;
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
           reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  packed.resize(packed_size);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", "");
  return png;
}

// 3 x 2 RGB: top row red, green, blue; bottom row black, white, grey.
const std::vector<unsigned char> kSixPixels = {255, 0, 0, 0,   255, 0,   0,  0,  255,
                                               0,   0, 0, 255, 255, 255, 64, 64, 64};

std::string Encoded(const char* format) {
  std::string out;
  const std::string kind = format;
  if (kind == "png") stbi_write_png_to_func(AppendBytes, &out, 3, 2, 3, kSixPixels.data(), 9);
  if (kind == "bmp") stbi_write_bmp_to_func(AppendBytes, &out, 3, 2, 3, kSixPixels.data());
  if (kind == "tga") stbi_write_tga_to_func(AppendBytes, &out, 3, 2, 3, kSixPixels.data());
  if (kind == "jpg") stbi_write_jpg_to_func(AppendBytes, &out, 3, 2, 3, kSixPixels.data(), 100);
  if (kind == "hdr") {
    std::vector<float> linear;
    for (unsigned char c : kSixPixels) linear.push_back(c == 255 ? 1.0f : 0.0f);
    stbi_write_hdr_to_func(AppendBytes, &out, 3, 2, 3, linear.data());
  }
  // A 2 x 1 GIF by hand (no writer at hand): palette red, blue; pixels 0, 1.
  if (kind == "gif") {
    out = std::string("GIF89a\x02\x00\x01\x00\x80\x00\x00", 13) +
          std::string("\xff\x00\x00\x00\x00\xff", 6) +
          std::string(",\x00\x00\x00\x00\x02\x00\x01\x00\x00\x02\x02\x44\x0a\x00;", 16);
  }
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

TEST(ImageFileDecode, EveryFormatDecodesWithItsOwnChannelsAndOrientation) {
  const struct {
    const char* format;
    int width;
    int channels;  // GIF decodes with alpha, as before
    std::uint32_t top_left;
    std::uint32_t bottom_right;
    int tolerance;
  } cases[] = {
      {"png", 3, 3, 0x0000FFu, 0x404040u, 0}, {"bmp", 3, 3, 0x0000FFu, 0x404040u, 0},
      {"tga", 3, 3, 0x0000FFu, 0x404040u, 0}, {"jpg", 3, 3, 0x0000FFu, 0x404040u, 40},
      {"hdr", 3, 3, 0x0000FFu, 0x000000u, 0}, {"gif", 2, 4, 0x0000FFu, 0xFF0000u, 0},
  };
  const auto near = [](std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8) {
      const int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
      if (d > tolerance || d < -tolerance) return false;
    }
    return true;
  };
  for (const auto& c : cases) {
    const std::string bytes = Encoded(c.format);
    for (const bool flip : {false, true}) {
      Image setter;
      setter.load("", flip);
      Image image;
      image.loadstring(bytes);
      ASSERT_TRUE(image.is_loaded) << c.format;
      EXPECT_EQ(image.width, c.width) << c.format;
      EXPECT_EQ(image.channel_count, c.channels) << c.format;
      EXPECT_EQ(image.byte_count, image.width * image.height * c.channels) << c.format;
      const int last_x = image.width - 1, last_y = image.height - 1;
      const std::uint32_t top_left = image.getPixelRGB(0, flip ? last_y : 0);
      const std::uint32_t bottom_right = image.getPixelRGB(last_x, flip ? 0 : last_y);
      EXPECT_TRUE(near(top_left, c.top_left, c.tolerance))
          << c.format << " flip " << flip << " " << std::hex << top_left;
      EXPECT_TRUE(near(bottom_right, c.bottom_right, c.tolerance))
          << c.format << " flip " << flip << " " << std::hex << bottom_right;
    }
  }
}

TEST(ImageFileDecode, PngChannelsFollowTheFileAsBefore) {
  // Palettes become colours, transparency entries an alpha channel, small
  // grey depths whole bytes, 16-bit samples their high byte.
  const struct {
    const char* what;
    std::string png;
    int channels;
    std::uint32_t first;
  } cases[] = {
      {"palette",
       Png(2, 1, 8, 3, {std::string("\x01\x00", 2)}, std::string("\x10\x20\x30\x40\x50\x60", 6)), 3,
       0x605040u},
      {"palette with transparency",
       Png(2, 1, 8, 3, {std::string("\x00\x01", 2)}, std::string("\x10\x20\x30\x40\x50\x60", 6),
           "\x80"),
       4, 0x302010u},
      {"1-bit grey", Png(3, 1, 1, 0, {"\xa0"}), 1, 0xFFFFFFu},
      {"16-bit grey", Png(1, 1, 16, 0, {"\x12\x34"}), 1, 0x121212u},
      {"16-bit RGB alpha", Png(1, 1, 16, 6, {std::string("\xab\x00\xcd\x00\xef\x00\x01\x00", 8)}),
       4, 0xEFCDABu},
      {"grey alpha", Png(1, 1, 8, 4, {"\x7f\x01"}), 2, 0x7F7F7Fu},
  };
  for (const auto& c : cases) {
    Image image;
    image.loadstring(c.png);
    ASSERT_TRUE(image.is_loaded) << c.what;
    EXPECT_EQ(image.channel_count, c.channels) << c.what;
    EXPECT_EQ(image.getPixelRGB(0, 0), c.first) << c.what;
  }

  // Adam7: a 2 x 2 grey image is passes 1, 6 and 7 (pixel 0,0; 1,0; the second row),
  // read unflipped whatever an earlier load chose.
  Image setter;
  setter.load("", false);
  Image interlaced;
  interlaced.loadstring(Png(2, 2, 8, 0, {"\x10", "\x20", "\x30\x40"}, {}, {}, true));
  ASSERT_TRUE(interlaced.is_loaded);
  EXPECT_EQ(interlaced.getPixelRGB(1, 0), 0x202020u);
  EXPECT_EQ(interlaced.getPixelRGB(1, 1), 0x404040u);
}

TEST(ImageFileDecode, HostileFilesAreRefusedBeforeAnyDecode) {
  // Headers claiming millions of pixels (within the pixel limit) from a few
  // dozen bytes, and a JPEG whose Huffman table counts overrun any table.
  for (const char* name :
       {"huge_header.tga", "huge_header.gif", "huge_header.png", "overrun_huffman.jpg"}) {
    const std::string bytes = ReadFile(std::string("data/") + name);
    ASSERT_FALSE(bytes.empty()) << name;
    const auto start = std::chrono::steady_clock::now();
    Image image;
    image.loadstring(bytes);
    EXPECT_FALSE(image.is_loaded) << name;
    EXPECT_EQ(image.pixels, nullptr) << name;
    EXPECT_EQ(image.byte_count, 0) << name;
    image.load(std::string("data/") + name, true);
    EXPECT_FALSE(image.is_loaded) << name;
    // Refused from the header: no decode of millions of pixels.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << name;
  }
  // A file cut short is refused rather than completed with invented pixels.
  for (const char* format : {"png", "jpg"}) {
    const std::string bytes = Encoded(format);
    Image image;
    image.loadstring(bytes.substr(0, bytes.size() / 2));
    EXPECT_FALSE(image.is_loaded) << format;
  }
}

TEST(ImageFileDecode, ThePixelLimitIsASettingCheckedFromTheHeader) {
  const std::int64_t before = vlt::ImagePixelLimit();
  for (const char* format : {"png", "jpg", "bmp", "tga", "hdr", "gif"}) {
    const std::string bytes = Encoded(format);
    Image image;
    image.loadstring(bytes);
    const int pixels = image.pixel_count;
    vlt::SetImagePixelLimit(pixels - 1);
    image.loadstring(bytes);
    EXPECT_FALSE(image.is_loaded) << format;
    vlt::SetImagePixelLimit(pixels);
    image.loadstring(bytes);
    EXPECT_TRUE(image.is_loaded) << format;
  }
  vlt::SetImagePixelLimit(before);
}

TEST(ImageFileDecode, PixelReadsStayInsideThePixelsWhateverTheFieldsSay) {
  // An image with no pixels, as one built by hand arrives, and fields that
  // promise more components than the pixels hold.
  Image empty;
  empty.is_loaded = true;
  empty.channel_count = 3;
  empty.pixels = std::shared_ptr<unsigned char[]>(new unsigned char[0]);
  std::ostringstream discard;
  std::streambuf* old = std::cerr.rdbuf(discard.rdbuf());
  EXPECT_EQ(empty.getPixelRGB(0, 0), 0xFFFFFFu);
  Image short_pixels;
  short_pixels.is_loaded = true;
  short_pixels.width = short_pixels.height = 1;
  short_pixels.channel_count = 3;
  short_pixels.byte_count = 1;
  short_pixels.pixels = std::shared_ptr<unsigned char[]>(new unsigned char[1]{7});
  EXPECT_EQ(short_pixels.getPixelRGB(0, 0), 0xFFFFFFu);
  std::cerr.rdbuf(old);
}

}  // namespace
