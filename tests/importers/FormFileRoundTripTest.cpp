// Built trees saved as form files and loaded again through the form-file code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

#include "formfile/Converter.h"
#include "formfile/CoreFiles.h"
#include "importers/DataTableLoader.h"
#include "support/Process.h"
#include "support/TestSupport.h"
#include "ui/CoreForms.h"
#include "ui/CorePanels.h"
#include "ui/Dashboard.h"

namespace {

namespace fs = std::filesystem;

// The words without trailing empty ones: the reader gives a multi-row form one
// (empty) word per row.
std::vector<std::string> Words(const Form& form) {
  // Works on a copy, so the form keeps its words. Only the end is trimmed: {"a", "", ""} becomes
  // {"a"}, {"", "a"} stays as it is, and a list of empty words becomes an empty list.
  std::vector<std::string> words(form.word.begin(), form.word.end());
  while (!words.empty() && words.back().empty()) words.pop_back();
  return words;
}

// Type, words and values of both trees, child by child; ids are not compared.
void ExpectSameTree(const Form& expected, const Form& actual, const std::string& path) {
  // ASSERT leaves only this call: a node of the wrong type is not searched further, but the loop
  // of its parent goes on with the siblings.
  ASSERT_EQ(actual.type, expected.type) << path;
  EXPECT_EQ(Words(actual), Words(expected)) << path << "/" << expected.type;
  ASSERT_EQ(actual.value.size(), expected.value.size()) << path << "/" << expected.type;
  for (std::size_t i = 0; i < expected.value.size(); ++i) {
    // Infinite and finite values alike come back exactly.
    ASSERT_EQ(actual.value[i], expected.value[i]) << path << "/" << expected.type << " row " << i;
  }
  // Must hold before the loop, which indexes both lists with the expected count.
  ASSERT_EQ(actual.subforms.size(), expected.subforms.size()) << path << "/" << expected.type;
  for (int i = 0; i < expected.subforms.size(); ++i) {
    // The path gathers the types above a node for the failure text: the root gets "", its children
    // "/scene", the children of the chart "/scene/chart".
    ExpectSameTree(expected.subforms[i], actual.subforms[i], path + "/" + expected.type);
  }
}

class FormFileRoundTripTest : public ::testing::Test {
 protected:
  // One embedded set serves the whole suite and is released after the last test, while the folder
  // is new for each test.
  static void SetUpTestSuite() { CoreFiles::Embedded = CoreFiles::Embed(); }
  static void TearDownTestSuite() { CoreFiles::Embedded.reset(); }
  void SetUp() override { dir_ = vlt::test::MakeTempDir("veltra-roundtrip"); }
  void TearDown() override { fs::remove_all(dir_); }

  // Loads with a second converter, so nothing the saving one remembers can stand in for what the
  // file holds. The path to load is the one SaveFile returns, since the name passed in has no
  // extension.
  std::shared_ptr<Form> SaveAndLoad(const std::shared_ptr<Form>& tree) {
    vlt::Converter converter;
    vlt::test::CaptureOutput captured_out(std::cout);
    const std::string written = converter.SaveFile(tree, (dir_ / "scene").string(), nullptr);
    captured_out.Finish();
    // ASSERT needs a void function, so an empty path is only recorded here and the load still
    // runs; the caller checks the pointer.
    EXPECT_FALSE(written.empty());
    return vlt::Converter().VLTToForm(written, "", nullptr);
  }

  fs::path dir_;
};

TEST_F(FormFileRoundTripTest, BuiltScenesKeepTypesWordsAndValues) {
  auto scene = Form::MakeRoot("scene");
  // The name has a colon, a space and a two-byte letter, and 0.1f and 1e-7f have no exact binary
  // form, so careless quoting or rounding in the text would show.
  scene->AddFormMove(CoreForms::BuildText("Layer 1: é", glm::vec3(0.1f, -2.5f, 1e-7f),
                                          glm::vec3(0.3f, 0.5f, 0.3f), 0.2f, "default"));
  scene->AddFormMove(CoreForms::BuildLabeledQuadCompact("images/ui/test_pattern.png",
                                                        glm::vec3(1, 2, 3), 0.5f, 1.25f, "Conv",
                                                        glm::vec3(1), 0.1f, "default", 12));
  scene->AddFormMove(CoreForms::BuildOutlineQuad(glm::vec3(0), 4, 3, glm::vec3(0.2f), 0.15f));
  scene->AddFormMove(
      CoreForms::BuildPointcloudVertex(5, 1, 2, 3, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, true));
  scene->AddFormMove(CorePanels::BuildPanel(0, 0.05f, 1, 0.95f, true));

  auto chart = std::make_shared<Form>("chart");
  Dashboard::Border(chart, 11, 20, "x-axis", "y-axis", glm::vec3(0.3f, 0.3f, 0.8f), 0.5f);
  Dashboard::AddDivisions(chart, 1, 15, 20, glm::vec3(0.15f, 0, 0));
  Dashboard::TickMark(chart, "max", 4.5f, glm::vec3(0.3f, 0.5f, 0.3f), glm::vec3(0));
  scene->AddForm(chart);

  const std::string picture = (dir_ / "p.png").string();
  const unsigned char pixels[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 99, 199};
  // 2 x 2 pixels of 3 bytes make 12 bytes with 6 to a row; the writer returns 0 on failure.
  ASSERT_NE(stbi_write_png(picture.c_str(), 2, 2, 3, pixels, 6), 0);
  ImageFile<unsigned char> image;
  image.load(picture, true);
  scene->AddFormMove(CoreForms::BuildImageVertex(glm::vec3(0.5f, 0.25f, 0), image, false));
  scene->AddForm(vlt::Converter().LoadImageFile(image));

  const std::string csv = (dir_ / "t.csv").string();
  // The unnamed stream closes at the end of the statement, so the bytes are on disk before the
  // loader opens the file. The cell x is no number, and 1e999 is beyond the range of a double.
  std::ofstream(csv) << "a,b,c\n1,2,3\n4,x,1e999\n";
  scene->AddForm(DataTableLoader(vlt::Converter()).CsvToForm(csv));

  const std::shared_ptr<Form> loaded = SaveAndLoad(scene);
  ASSERT_TRUE(loaded);
  ExpectSameTree(*scene, *loaded, "");
}

}  // namespace
