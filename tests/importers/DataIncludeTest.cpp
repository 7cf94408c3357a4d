// Data files that form files include reach the forms through the importers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

#include "form/Form.h"
#include "formfile/Converter.h"
#include "formfile/CoreFiles.h"
#include "support/Process.h"

namespace {

namespace fs = std::filesystem;

TEST(DataInclude, CsvImageAndNpzIncludesLoadThroughTheImporters) {
  CoreFiles::Embedded = CoreFiles::Embed();
  const fs::path dir = vlt::test::MakeTempDir("veltra-include");
  const std::string csv = (dir / "t.csv").string();
  std::ofstream(csv) << "a,b\n1,2\n3,4\n";
  const std::string png = (dir / "p.png").string();
  const unsigned char pixels[] = {10, 20, 30, 40, 50, 60};
  ASSERT_NE(stbi_write_png(png.c_str(), 2, 1, 3, pixels, 6), 0);
  const std::string npz = (dir / "w.npz").string();
  vlt::test::RunPython(
      "import sys, numpy as np\nnp.savez(sys.argv[1], w=np.array([[1.5, -2], [300, 4]], dtype='<f4'))",
      {npz});

  const std::string text = "<scene>\n"
                           "  <holder><vcomponent word=\"" + csv + "\"/></holder>\n"
                           "  <picture><vcomponent word=\"" + png + "\"/></picture>\n"
                           "  <layer><shape/><vcomponent word=\"" + npz +
                           "\"><key word=\"w\"/></vcomponent></layer>\n"
                           "</scene>\n";
  testing::internal::CaptureStdout();
  const std::shared_ptr<Form> scene = vlt::Converter().VltStringToForm(text, "", nullptr);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(scene);

  const std::shared_ptr<Form> table = scene->GetSharedFormByType("table", false);
  ASSERT_TRUE(table);
  const std::shared_ptr<Form> cell = table->GetSharedFormByType("tablecell", false);
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->GetPropertyReference("data").value, (std::vector<float>{1, 2, 3, 4}));
  EXPECT_TRUE(table->HasProperty("table_iterator"));

  const std::shared_ptr<Form> image = scene->GetSharedFormByType("image", false);
  ASSERT_TRUE(image);
  const std::shared_ptr<Form> data = image->GetSharedFormByType("data", false);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->value.size(), 6u);

  const std::shared_ptr<Form> layer = scene->GetSharedFormByType("layer", false);
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->GetPropertyReference("data").value, (std::vector<float>{1.5f, -2, 300, 4}));
  EXPECT_TRUE(layer->GetPropertyReference("shape").HasProperty("dim_1"));

  fs::remove_all(dir);
  CoreFiles::Embedded.reset();
}

}  // namespace
