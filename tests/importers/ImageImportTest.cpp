// Lists of image files become image stacks; include words name images by their ending.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

#include "importers/ImageImport.h"
#include "support/FormExpect.h"
#include "support/Process.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using vlt::test::ValueAt;

// GoogleTest builds a new fixture for each test, so the member initializer of dir_ makes a fresh
// folder each time and TearDown removes it.
class ImageImportTest : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(dir_); }

  // A 3 x 2 RGB picture.
  std::string WritePng(const std::string& name) {
    // 3 x 2 pixels of 3 bytes are 18 bytes, packed without padding, hence the row stride of 9 in
    // the call below.
    static const unsigned char kPixels[] = {255, 0, 0, 0,   255, 0,   0,  0,  255,
                                            0,   0, 0, 255, 255, 255, 64, 64, 64};
    const std::string path = (dir_ / name).string();
    EXPECT_NE(stbi_write_png(path.c_str(), 3, 2, 3, kPixels, 3 * 3), 0);
    return path;
  }

  fs::path dir_ = vlt::test::MakeTempDir("veltra-img");
};

// Four paths go in: a good picture, a missing one, the good one again and one that cannot be
// decoded. Two images come out, yet the size stays 4 and the second image keeps index 2, its place
// in the list. The repeated path is not merged.
TEST_F(ImageImportTest, ImageStackSkipsMissingFilesButCountsThem) {
  // An empty list gives a null result, not an empty stack.
  EXPECT_FALSE(vlt::importers::LoadImageFiles({}));
  const std::string a = WritePng("a.png");
  const std::string broken = (dir_ / "broken.png").string();
  std::ofstream(broken) << "not a picture";

  vlt::test::CaptureOutput captured_out(std::cout);
  const auto stack = vlt::importers::LoadImageFiles({a, (dir_ / "gone.png").string(), a, broken});
  const std::string out = captured_out.Finish();
  ASSERT_TRUE(stack);
  EXPECT_FLOAT_EQ(ValueAt(*stack, "stack_size"), 4.0f);
  const auto images = stack->subforms.TypeRange("image");
  ASSERT_EQ(images.size(), 2u);
  EXPECT_FLOAT_EQ(ValueAt(*images[1], "stack_index"), 2.0f);
  // Position follows the place in the list, not the count of loaded images: index 2 lies at x =
  // -2, leaving a gap for the missing file at 1.
  EXPECT_FLOAT_EQ(ValueAt(*images[1], "position/x"), -2.0f);
  EXPECT_FLOAT_EQ(ValueAt(*images[1], "rotation/y"), 1.5707964f);
  // This number is 1 where the stack index is 2, so the two cannot be swapped for each other.
  EXPECT_FLOAT_EQ(ValueAt(*images[1], "quad_compact/uuid_to_render"), 1.0f);
  EXPECT_NE(out.find("gone.png"), std::string::npos);
  EXPECT_NE(out.find("broken.png"), std::string::npos);

  // A list of one is laid flat: no quarter turn about y, unlike the images of a longer stack.
  const auto single = vlt::importers::LoadImageFiles({a});
  EXPECT_FLOAT_EQ(ValueAt(*single, "image/rotation/y"), 0.0f);
  EXPECT_FLOAT_EQ(ValueAt(*single, "image/stack_index"), 0.0f);
}

TEST(ImageImport, RecognisesImageEndingsCaseSensitively) {
  const std::pair<const char*, bool> cases[] = {
      {"picture.PNG", false}, {"a.png.jpg", true}, {"x.jpeg", true}, {"x.tif", false},
      {"dir/y.hdr", true},    {"png", false},      {"z.pic", true},  {"a.png ", false},
  };
  // Only the last ending counts, and it needs its dot: "a.png.jpg" passes, while "png" and "a.png
  // " with a trailing space do not.
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(vlt::importers::RegexMatchImage(path), expected) << path;
  }
  // Include words come from files: a very long one is an answer, not a stack overflow.
  EXPECT_TRUE(vlt::importers::RegexMatchImage(std::string(300000, 'a') + ".png"));
  // The ending alone would pass; the line break earlier in the name makes the answer false.
  EXPECT_FALSE(vlt::importers::RegexMatchImage("line\nbreak.png"));
}

}  // namespace
