// Data files that form files include reach the forms through the importers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

#include "form/Form.h"
#include "formfile/Converter.h"
#include "formfile/ConverterServices.h"
#include "importers/DataIncludes.h"
#include "support/ConverterTestSupport.h"
#include "support/Process.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using vlt::test::FromText;
using vlt::test::WriteFile;

// Form files loaded with the data importers' readers installed, as the program runs.
class DataIncludeTest : public vlt::test::ConverterFixture {
 protected:
  // As a fixture member this is set up before a test body runs and lasts until the body ends, so
  // the forms loaded in between find the readers.
  vlt::ScopedService<vlt::DataIncludes> readers_{vlt::InstalledDataIncludes(),
                                                 vlt::importers::ConverterDataIncludes()};
};

TEST_F(DataIncludeTest, CsvImageAndNpzIncludesLoadThroughTheImporters) {
  const std::string csv = (dir_ / "t.csv").string();
  std::ofstream(csv) << "a,b\n1,2\n3,4\n";
  const std::string png = (dir_ / "p.png").string();
  const unsigned char pixels[] = {10, 20, 30, 40, 50, 60};
  // The last argument is the length of a pixel row in bytes: two pixels of three channels make 6.
  // The function returns 0 when it could not write the file.
  ASSERT_NE(stbi_write_png(png.c_str(), 2, 1, 3, pixels, 6), 0);
  const std::string npz = (dir_ / "w.npz").string();
  vlt::test::RunPython(
      "import sys, numpy as np\nnp.savez(sys.argv[1], w=np.array([[1.5, -2], [300, 4]], "
      "dtype='<f4'))",
      {npz});

  // Each include sits inside the form that receives its data. The key names the array to take from
  // the archive, and the empty shape is there to be filled with the array's dimensions.
  const std::string text =
      "<scene>\n"
      "  <holder><vcomponent word=\"" +
      csv +
      "\"/></holder>\n"
      "  <picture><vcomponent word=\"" +
      png +
      "\"/></picture>\n"
      "  <layer><shape/><vcomponent word=\"" +
      npz +
      "\"><key word=\"w\"/></vcomponent></layer>\n"
      "</scene>\n";
  vlt::test::CaptureOutput captured_out(std::cout);
  const std::shared_ptr<Form> scene = vlt::Converter().VltStringToForm(text, "", nullptr);
  captured_out.Finish();
  ASSERT_TRUE(scene);

  const std::shared_ptr<Form> table = scene->GetSharedFormByType("table", false);
  ASSERT_TRUE(table);
  const std::shared_ptr<Form> cell = table->GetSharedFormByType("tablecell", false);
  ASSERT_TRUE(cell);
  // The header line is not part of the data, and the cells follow row by row.
  EXPECT_EQ(cell->GetPropertyReference("data").value, (std::vector<float>{1, 2, 3, 4}));
  EXPECT_TRUE(table->HasProperty("table_iterator"));

  const std::shared_ptr<Form> image = scene->GetSharedFormByType("image", false);
  ASSERT_TRUE(image);
  const std::shared_ptr<Form> data = image->GetSharedFormByType("data", false);
  ASSERT_TRUE(data);
  // Two pixels with three channels make six values.
  EXPECT_EQ(data->value.size(), 6u);

  const std::shared_ptr<Form> layer = scene->GetSharedFormByType("layer", false);
  ASSERT_TRUE(layer);
  // The two-by-two array arrives flattened, row after row.
  EXPECT_EQ(layer->GetPropertyReference("data").value, (std::vector<float>{1.5f, -2, 300, 4}));
  EXPECT_TRUE(layer->GetPropertyReference("shape").HasProperty("dim_1"));
}

TEST_F(DataIncludeTest, ReadsImagesAndNumPyArchivesRelativeToTheFolder) {
  auto root = FromText(
      "<base><vcomponent word=\"images/ui/test_pattern.png\"><align word=\"right\"/><valign "
      "word=\"top\"/>"
      "</vcomponent></base>");
  const Form& image = root->GetPropertyReference("image");
  EXPECT_EQ(image.GetSubformValue("width", 0.0f), 4.0f);
  EXPECT_EQ(image.GetSubformValue("height", 0.0f), 2.0f);
  // The pattern is 4 wide and 2 high, and right and top alignment move it by a hundredth of that
  // size in the negative direction: -0.04 and -0.02.
  EXPECT_FLOAT_EQ(image.GetPropertyReference("position").GetSubformValue("x", 0.0f), -0.04f);
  EXPECT_FLOAT_EQ(image.GetPropertyReference("position").GetSubformValue("y", 0.0f), -0.02f);
  EXPECT_NE(image.GetFormRefByType("uuid_to_render", false).type, "");

  // Only lower-case extensions name images; a very long word is tested without exhausting the
  // stack.
  EXPECT_THROW(FromText("<base><vcomponent word=\"images/ui/test_pattern.PNG\"/></base>"),
               std::runtime_error);
  vlt::test::CaptureOutput captured_err(std::cerr);
  // The word contains .png but ends in .x, so it names no image, and its 300000 letters would
  // overflow a matcher that recurses once per character.
  EXPECT_THROW(
      FromText("<base><vcomponent word=\"" + std::string(300000, 'a') + ".png.x\"/></base>"),
      std::runtime_error);
  captured_err.Finish();

  // The archive mixes element types so that a reader has to follow each array's own type; the
  // includes below pick f and i by key.
  vlt::test::RunPython(
      "import numpy as np, sys\n"
      "np.savez(sys.argv[1], f=np.array([[1.5, -2.0], [3.0, 4.25]], dtype=np.float32),\n"
      "         i=np.array([-300, 7], dtype=np.int16), d=np.array([0.1, 1e10]), u=np.array([200, "
      "3], dtype=np.uint8))\n",
      {(dir_ / "arrays.npz").string()});
  vlt::test::CaptureOutput captured_out(std::cout);
  // The first include gives a full path, while the second gives just the file name and is found
  // through the folder passed as the last argument.
  auto holder = FromText("<base><tensor value=\"1\"><shape/><vcomponent word=\"" +
                             (dir_ / "arrays.npz").string() +
                             "\"><key word=\"f\"/><other/></vcomponent></tensor>"
                             "<ints><shape/><vcomponent word=\"arrays.npz\" value=\"1\"><key "
                             "word=\"i\"/></vcomponent></ints>"
                             "</base>",
                         dir_.string() + "/");
  captured_out.Finish();
  const Form& tensor = holder->GetPropertyReference("tensor");
  EXPECT_EQ(tensor.GetPropertyReference("shape").GetSubformValue("dim_1", 0.0f), 2.0f);
  const Form& data = tensor.GetPropertyReference("data");
  EXPECT_EQ(std::vector<float>(data.value.begin(), data.value.end()),
            (std::vector<float>{1.5f, -2.0f, 3.0f, 4.25f}));
  // An element inside the include that is no key is not carried over to the tensor.
  EXPECT_FALSE(tensor.HasProperty("other"));
  const Form& ints = holder->GetPropertyReference("ints").GetPropertyReference("data");
  // The value -300 does not fit into one byte, so this fails if the 16-bit numbers are read at the
  // wrong width or without their sign.
  EXPECT_EQ(std::vector<float>(ints.value.begin(), ints.value.end()),
            (std::vector<float>{-300.0f, 7.0f}));

  WriteFile(dir_ / "table.csv", "a,b\n1,2\n3,4\n");
  auto table = FromText("<base><vcomponent word=\"" + (dir_ / "table.csv").string() +
                        "\"><marker/></vcomponent></base>");
  const Form* loaded = table->GetPropertyPointer("table");
  ASSERT_NE(loaded, nullptr);
  // For a table, an extra element inside the include does end up in the loaded form.
  EXPECT_TRUE(loaded->HasProperty("marker"));
}

TEST_F(DataIncludeTest, RefusesDataIncludesThatAreNoRegularFile) {
  fs::create_directories(dir_ / "folder.npz");
  // Opening a pipe for reading normally waits for a writer, and none ever comes here. The type
  // must therefore be checked before the file is opened, or the test would hang instead of
  // failing.
  mkfifo((dir_ / "pipe.csv").c_str(), 0600);
  vlt::test::CaptureOutput quiet(std::cout);
  for (std::string word : {(dir_ / "folder.npz").string(), (dir_ / "pipe.csv").string()}) {
    // The message matters as well as the throw: another error, such as a failed read, must not
    // pass for the refusal. Getting past the call without an exception is recorded as a failure.
    try {
      FromText("<base><vcomponent word=\"" + word + "\"/></base>");
      ADD_FAILURE() << word;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("not a regular file"), std::string::npos)
          << error.what();
    }
  }
}

}  // namespace
