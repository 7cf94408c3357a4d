/*
 * Follows pictures from encoded bytes to the forms that display them. The tests write small PNG
 * files into a temporary folder, load them with ImageFile and pass the image, its path or its
 * bytes to the builders, then compare rows and positions with values worked out by hand. Two
 * pieces of state outlast a single image: the table of embedded files, which the fixture clears
 * after each test, and the flip setting of the last load, which loadstring follows. Failed loads
 * are tested as well, since the builders answer them in different ways.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

#include "formfile/CoreFiles.h"
#include "support/FormExpect.h"
#include "support/Process.h"
#include "support/TestSupport.h"
#include "ui/CoreForms.h"
#include "ui/ImageFile.h"

namespace {

namespace fs = std::filesystem;
using vlt::test::At;
using vlt::test::ChildTypes;
using vlt::test::ValueAt;
using Types = std::vector<std::string>;

class ImageFormsTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = vlt::test::MakeTempDir("veltra-img"); }
  void TearDown() override {
    fs::remove_all(dir_);
    // The table is static and load prefers it to the disk, so entries left behind would reach the
    // next test.
    CoreFiles::Embedded.reset();
  }

  // A PNG of the given pixels (row 0 is the top row of the picture).
  std::string WritePng(const std::string& name, int width, int height, int channels,
                       const std::vector<unsigned char>& pixels) {
    const std::string path = (dir_ / name).string();
    // The writer returns 0 on failure. This is an EXPECT because ASSERT cannot be used in a
    // function that returns a value. The last argument is the row length in bytes, with no padding
    // between rows.
    EXPECT_NE(
        stbi_write_png(path.c_str(), width, height, channels, pixels.data(), width * channels), 0);
    return path;
  }

  static std::string Bytes(const std::string& path) {
    // Binary mode keeps each byte as it is; a translated line ending would damage a PNG.
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
  }

  fs::path dir_;
};

// 3 x 2 RGB: top row red, green, blue; bottom row black, white, grey.
const std::vector<unsigned char> kSixPixels = {255, 0, 0, 0,   255, 0,   0,  0,  255,
                                               0,   0, 0, 255, 255, 255, 64, 64, 64};

TEST_F(ImageFormsTest, ReadsPixelsWithTheFilesChannelCount) {
  const std::string path = WritePng("six.png", 3, 2, 3, kSixPixels);
  ImageFile<unsigned char> image;
  image.load(path, false);
  ASSERT_TRUE(image.is_loaded);
  EXPECT_EQ(image.width, 3);
  EXPECT_EQ(image.height, 2);
  EXPECT_EQ(image.channel_count, 3);
  EXPECT_EQ(image.pixel_count, 6);
  // 3 * 2 pixels of 3 channels make 18 bytes.
  EXPECT_EQ(image.byte_count, 18);
  EXPECT_EQ(image.source_path, path);
  // Red is the lowest byte of the result, then green, then blue: pure red reads as 255 and pure
  // blue as 0xFF0000.
  EXPECT_EQ(image.getPixelRGB(0, 0), 255u);
  EXPECT_EQ(image.getPixelRGB(2, 0), 0xFF0000u);

  // Flipped, row 0 is the bottom row; a following loadstring decodes flipped.
  image.load(path, true);
  EXPECT_EQ(image.getPixelRGB(1, 0), 0xFFFFFFu);
  ImageFile<unsigned char> from_bytes;
  // loadstring has no flip argument. The setting comes from the load before it, even though that
  // was made on another object, so the order of these calls matters.
  from_bytes.loadstring(Bytes(path));
  EXPECT_EQ(from_bytes.getPixelRGB(1, 0), 0xFFFFFFu);
  EXPECT_TRUE(from_bytes.source_path.empty());
  // Loading unflipped switches the shared setting back, and the same bytes now give green from the
  // top row instead of white from the bottom row.
  image.load(path, false);
  from_bytes.loadstring(Bytes(path));
  EXPECT_EQ(from_bytes.getPixelRGB(1, 0), 0x00FF00u);
}

TEST_F(ImageFormsTest, PixelReadsOfGreyAlphaAndOutOfBoundsPixels) {
  ImageFile<unsigned char> grey_alpha;
  grey_alpha.load(WritePng("ga.png", 2, 2, 2, {10, 1, 20, 2, 30, 3, 40, 4}), false);
  EXPECT_EQ(grey_alpha.channel_count, 2);
  // The grey value fills all three colours: 20 * (1 + 256 + 65536) is 20 * 65793. The alpha of 2
  // is left out.
  EXPECT_EQ(grey_alpha.getPixelRGB(1, 0), 20u * 65793u);

  ImageFile<unsigned char> rgba;
  rgba.load(WritePng("rgba.png", 1, 2, 4, {1, 2, 3, 200, 4, 5, 6, 100}), false);
  EXPECT_EQ(rgba.getPixelRGB(0, 1), 4u + 5u * 256u + 6u * 65536u);

  // x beyond the row wraps into the next row silently.
  {
    vlt::test::CaptureOutput capture(std::cerr);
    // The image is one pixel wide, so x 1 in row 0 has index 0 * 1 + 1 = 1, the same as x 0 in row
    // 1.
    EXPECT_EQ(rgba.getPixelRGB(1, 0), rgba.getPixelRGB(0, 1));
    EXPECT_EQ(capture.Finish(), "");
  }
  {
    vlt::test::CaptureOutput capture(std::cerr);
    // Index 2 lies past the two pixels, so the first pixel is returned along with a message.
    EXPECT_EQ(rgba.getPixelRGB(0, 2), rgba.getPixelRGB(0, 0));
    EXPECT_EQ(capture.Finish(),
              "[!] Invalid Image data index.\n[!] Pixel (0, 2) is out of Image bounds;\n"
              "\t returning pixel at (0, 0) instead.\n");
  }
  {
    // Coordinates far outside never overflow into a valid index.
    vlt::test::CaptureOutput capture(std::cerr);
    // The index would be 2147483647 * 1 + 2147483647 = 4294967294, which does not fit a 32-bit int
    // and would wrap to -2, so it has to be worked out in a wider type. The capture only keeps the
    // message off the console.
    EXPECT_EQ(rgba.getPixelRGB(2147483647, 2147483647), rgba.getPixelRGB(0, 0));
  }
  {
    ImageFile<unsigned char> never_loaded;
    vlt::test::CaptureOutput capture(std::cerr);
    // With no pixels there is no first pixel to fall back on, so the answer is white.
    EXPECT_EQ(never_loaded.getPixelRGB(0, 0), 0xFFFFFFu);
    EXPECT_NE(capture.Finish().find("[!] Warning: reading from unintialized ImageFile.\n"),
              std::string::npos);
  }
}

TEST_F(ImageFormsTest, PrefersTheEmbeddedCopyAndForgetsPixelsOfAFailedLoad) {
  fs::create_directories(dir_ / "images");
  const std::string red = WritePng("red.png", 1, 1, 3, {255, 0, 0});
  WritePng("images/a.png", 1, 1, 3, {0, 0, 255});
  CoreFiles::Embedded = std::make_unique<CoreFiles::Table>();
  // The embedded copy is red and the file on disk under the same name is blue, so the colour read
  // tells which one was used.
  CoreFiles::Embedded->AddBytes("images/a.png", Bytes(red));

  const fs::path old_dir = fs::current_path();
  // The relative name has to exist on disk as well, or the test would not show a preference. The
  // old directory is restored before the first ASSERT, which could leave the test early.
  fs::current_path(dir_);
  ImageFile<unsigned char> image;
  image.load("images/a.png", false);
  fs::current_path(old_dir);
  ASSERT_TRUE(image.is_loaded);
  EXPECT_EQ(image.getPixelRGB(0, 0), 255u);

  // The copy has to keep its pixels when the original fails to load: the failed load may drop its
  // own hold on them but must not free or clear what the copy uses.
  ImageFile<unsigned char> copy = image;
  image.load((dir_ / "missing.png").string(), true);
  EXPECT_FALSE(image.is_loaded);
  EXPECT_FALSE(image.pixels);
  EXPECT_EQ(copy.getPixelRGB(0, 0), 255u);

  // Folders and devices are not decoded.
  image.load(dir_.string(), false);
  EXPECT_FALSE(image.is_loaded);
  // This device never ends, so reading it to the end before deciding would hang the test.
  image.load("/dev/zero", false);
  EXPECT_FALSE(image.is_loaded);
  image.loadstring("not an image");
  EXPECT_FALSE(image.is_loaded);
}

TEST_F(ImageFormsTest, ImageVertexHasOneRowPerPixel) {
  ImageFile<unsigned char> image;
  image.load(WritePng("six.png", 3, 2, 3, kSixPixels), false);
  for (const bool depth : {false, true}) {
    const Form vertex = CoreForms::BuildImageVertex(glm::vec3(1, 2, 3), image, depth);
    EXPECT_FALSE(vertex.HasProperty("renderable"));
    // Parent forms have a row per pixel too, in values, words and uuids alike, so one index
    // addresses the same pixel throughout the form.
    for (const char* path : {"", "position", "position/x", "color", "color/b"}) {
      const Form& form = std::string(path).empty() ? vertex : At(vertex, path);
      EXPECT_EQ(form.value.size(), 6u) << path;
      EXPECT_EQ(form.word.size(), 6u) << path;
      EXPECT_EQ(form.uuid.size(), 6u) << path;
    }
    // Column 2, row 1 is row 5.
    const float x = depth ? 1.0f : 1.02f;
    // Pixels are 0.01 apart, so column 2 adds 0.02 and row 1 adds 0.01 to y. With depth on, the
    // columns run along z: x stays 1 and z becomes 3.02.
    const float z = depth ? 3.02f : 3.0f;
    EXPECT_FLOAT_EQ(ValueAt(vertex, "position/x", 5), x);
    EXPECT_FLOAT_EQ(ValueAt(vertex, "position/y", 5), 2.01f);
    EXPECT_FLOAT_EQ(ValueAt(vertex, "position/z", 5), z);
    EXPECT_FLOAT_EQ(ValueAt(vertex, "color/r", 0), 1.0f);
    EXPECT_FLOAT_EQ(ValueAt(vertex, "color/g", 0), 0.0f);
    EXPECT_FLOAT_EQ(ValueAt(vertex, "color/b", 2), 1.0f);
    EXPECT_FLOAT_EQ(ValueAt(vertex, "color/g", 5), static_cast<float>(64 / 255.0));
    // The parent's own values are only placeholders of 0; the coordinates are in its x, y and z
    // children.
    EXPECT_EQ(ValueAt(vertex, "position", 5), 0.0f);
  }

  ImageFile<unsigned char> grey;
  grey.load(WritePng("grey.png", 2, 1, 1, {10, 200}), false);
  const Form grey_vertex = CoreForms::BuildImageVertex(glm::vec3(0), grey, false);
  // The single grey channel is repeated in red, green and blue.
  EXPECT_EQ(ValueAt(grey_vertex, "color/r", 1), ValueAt(grey_vertex, "color/b", 1));
  EXPECT_FLOAT_EQ(ValueAt(grey_vertex, "color/g", 1), static_cast<float>(200 / 255.0));

  // An image that was never loaded still gives the complete form, with zero rows in it.
  const Form empty = CoreForms::BuildImageVertex(glm::vec3(0), ImageFile<unsigned char>(), false);
  EXPECT_TRUE(At(empty, "position/x").value.empty());
}

TEST_F(ImageFormsTest, ImageFromEncodedBytes) {
  const std::string path = WritePng("six.png", 3, 2, 3, kSixPixels);
  const Form image = CoreForms::BuildImage(Bytes(path), glm::vec3(4, 5, 6));
  EXPECT_EQ(ChildTypes(image),
            (Types{"height", "position", "quad_compact", "rotation", "scale", "width"}));
  // The width here is in pixels, unlike the quad built from an image file below, which is scaled.
  EXPECT_FLOAT_EQ(ValueAt(image, "width"), 3.0f);
  EXPECT_FLOAT_EQ(ValueAt(image, "position/z"), 6.0f);
  EXPECT_FLOAT_EQ(ValueAt(image, "quad_compact/uuid_to_render"), 1.0f);
  EXPECT_EQ(At(image, "quad_compact/texture/data").value.size(), 18u);

  vlt::test::CaptureOutput captured_out(std::cout);
  const Form broken = CoreForms::BuildImage("garbage", glm::vec3(0));
  // The path in the message is empty because an image decoded from bytes has no source path.
  EXPECT_EQ(captured_out.Finish(), "Could not load image with filepath \n");
  // Broken bytes still give a form of width 0, so a caller has to look for the quad to tell
  // whether decoding worked.
  EXPECT_FALSE(broken.HasProperty("quad_compact"));
  EXPECT_FLOAT_EQ(ValueAt(broken, "width"), 0.0f);
}

TEST_F(ImageFormsTest, PointCloudAndFusedColouredVertices) {
  // No point, one point and several are the cases that differ: the arguments fill the first row
  // only.
  for (const int n : {0, 1, 4}) {
    const Form cloud =
        CoreForms::BuildPointcloudVertex(n, 1, 2, 3, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, true);
    EXPECT_EQ(ChildTypes(cloud), (Types{"color", "position", "renderable", "texture_coord"}));
    for (const char* leaf : {"texture_coord/s", "color/g", "position/z"}) {
      const Form& form = At(cloud, leaf);
      ASSERT_EQ(form.value.size(), static_cast<std::size_t>(n)) << leaf;
      // Only the values grow with n; words and uuids stay at one row, even for an empty cloud.
      EXPECT_EQ(form.word.size(), 1u);
      EXPECT_EQ(form.uuid.size(), 1u);
      if (n > 1) {
        // For four points z holds 3, 0, 0, 0: the later rows are room to be filled in afterwards.
        EXPECT_EQ(form.value[1], 0.0f);
      }
    }
    if (n > 0) {
      EXPECT_FLOAT_EQ(ValueAt(cloud, "position/z"), 3.0f);
    }
    EXPECT_EQ(At(cloud, "color").value.size(), 1u);
  }

  const Form fused = CoreForms::BuildFusedColoredVertex(5, 1, 2, 3, 0.1f, 0.2f, 0.3f);
  // The reverse of the point cloud: uuids and colours get a row per vertex, with the colour
  // repeated in all five, while the position is shared and has one row.
  EXPECT_EQ(fused.uuid.size(), 5u);
  EXPECT_EQ(At(fused, "color/b").value, std::vector<float>(5, 0.3f));
  EXPECT_EQ(At(fused, "position/x").value.size(), 1u);
  EXPECT_TRUE(fused.HasProperty("renderable"));
}

TEST_F(ImageFormsTest, StacksOfImagesAndNumberedImages) {
  EXPECT_TRUE(CoreForms::BuildImageStack({}, glm::vec3(0), true).subforms.empty());

  const std::string a = WritePng("a.png", 3, 2, 3, kSixPixels);
  // The same file twice gives two layers. From the origin (1, 1, 0) the second one lies at z 1 and
  // is shifted to x 0.8.
  const Form stack = CoreForms::BuildImageStack({a, a}, glm::vec3(1, 1, 0), true);
  const auto layers = stack.subforms.TypeRange("image");
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_FLOAT_EQ(ValueAt(*layers[1], "stack_layer"), 1.0f);
  EXPECT_FLOAT_EQ(ValueAt(*layers[1], "quad/vertex/position/z"), 1.0f);
  EXPECT_FLOAT_EQ(ValueAt(*layers[1], "quad/vertex/position/x"), 0.8f);
  EXPECT_EQ(vlt::test::WordAt(*layers[0], "quad/texture"), a);
  // Each layer also carries its pixels as vertices, 3 * 2 = 6 rows.
  EXPECT_EQ(At(*layers[0], "vertex/position/x").value.size(), 6u);

  // A first number above the last is an empty range and gives no quads.
  EXPECT_TRUE(
      CoreForms::BuildMnistImageStack("d/", "img", 3, 2, ".png", glm::vec3(0)).subforms.empty());
  const Form mnist = CoreForms::BuildMnistImageStack("d/", "img", 0, 2, ".png", glm::vec3(0));
  const auto quads = mnist.subforms.TypeRange("quad");
  // Both ends count, so 0 to 2 gives three quads, and they are listed from the highest number down
  // to the lowest.
  ASSERT_EQ(quads.size(), 3u);
  EXPECT_EQ(vlt::test::WordAt(*quads[0], "texture"), "d/img2.png");
  EXPECT_EQ(vlt::test::WordAt(*quads[2], "texture"), "d/img0.png");
  EXPECT_FLOAT_EQ(ValueAt(*quads[0], "vertex/position/x"), -0.2f + 0.7f);
}

TEST_F(ImageFormsTest, ImageFilesBecomeTexturedQuads) {
  std::vector<unsigned char> pixels(200 * 100 * 3, 7);
  ImageFile<unsigned char> image;
  image.load(WritePng("wide.png", 200, 100, 3, pixels), true);
  const std::shared_ptr<Form> quad = CoreForms::BuildImageQuad(image);
  ASSERT_TRUE(quad);
  EXPECT_EQ(quad->type, "quad_compact");
  // A hundred pixels make one unit, so 200 x 100 pixels become 2 x 1.
  EXPECT_FLOAT_EQ(ValueAt(*quad, "width"), 2.0f);
  EXPECT_FLOAT_EQ(ValueAt(*quad, "height"), 1.0f);
  // A texture form may exist, but its word must not name a file, because the pixels travel in its
  // data child.
  EXPECT_FALSE(quad->HasProperty("texture") && !At(*quad, "texture").word[0].empty());
  EXPECT_EQ(At(*quad, "texture/data").value.size(), 60000u);
  // The 200 * 100 * 3 values share a single uuid; one for each value would cost far more than the
  // pixels themselves.
  EXPECT_EQ(At(*quad, "texture/data").uuid.size(), 1u);
  // Bytes are scaled to the range 0 to 1; index 59999 is the last value, which shows that the data
  // is filled to its end.
  EXPECT_FLOAT_EQ(ValueAt(*quad, "texture/data", 59999), 7.0f / 255.0f);
  EXPECT_FLOAT_EQ(ValueAt(*quad, "texture/num_channels"), 3.0f);

  ImageFile<unsigned char> grey_alpha;
  grey_alpha.load(WritePng("ga.png", 2, 1, 2, {1, 2, 3, 4}), true);
  // Two pixels with two channels stay four values; grey is not widened to three colours here.
  EXPECT_EQ(At(*CoreForms::BuildImageQuad(grey_alpha), "texture/data").value.size(), 4u);

  vlt::test::CaptureOutput captured_out(std::cout);
  ImageFile<unsigned char> missing;
  missing.load("nowhere.png", true);
  // A failed load gives a null pointer, not an empty quad, so callers have to check it before use.
  // The path is kept after the failure, which is how the message can name it.
  EXPECT_FALSE(CoreForms::BuildImageQuad(missing));
  EXPECT_EQ(captured_out.Finish(), "Could not load image with filepath nowhere.png\n");
}

}  // namespace
