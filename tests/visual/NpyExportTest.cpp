// Tensors written as ".npy" files and read back by NumPy.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/Process.h"
#include "visual/NpyExport.h"

namespace vlt::visual {
namespace {

// NumPy does the reading, so header, type and value order are checked by an independent reader.
TEST(NpyExportTest, NumPyReadsTheShapeTypeAndValues) {
  const std::filesystem::path dir = test::MakeTempDir("npy_export");
  const std::string path = (dir / "tensor.npy").string();
  // An empty string means success; any other result is an error text.
  ASSERT_EQ(
      WriteTensorNpy(path, std::vector<float>{1, 2, 3}, std::vector<float>{0, 1.5f, -2, 3, 4, 5}),
      "");
  // The path is passed as an argument rather than pasted into the script, so it needs no Python
  // quoting.
  const std::string printed = test::RunPython(
      "import sys, numpy\n"
      "a = numpy.load(sys.argv[1])\n"
      "print(a.shape, a.dtype, a.ravel().tolist())\n",
      {path});
  EXPECT_EQ(printed, "(1, 2, 3) float32 [0.0, 1.5, -2.0, 3.0, 4.0, 5.0]\n");
  std::filesystem::remove_all(dir);
}

TEST(NpyExportTest, RefusesDataThatDoesNotFitTheShapeAndUnwritablePaths) {
  const std::filesystem::path dir = test::MakeTempDir("npy_export");
  const std::string path = (dir / "short.npy").string();
  EXPECT_NE(WriteTensorNpy(path, std::vector<float>{1, 64, 112, 112}, std::vector<float>(10)), "");
  // The sizes multiply to 2^65, which wraps to 0 in 64-bit arithmetic, so the shape must be
  // refused and not taken for a small one.
  EXPECT_NE(WriteTensorNpy(path, std::vector<float>{4294967296.0f, 4294967296.0f, 2},
                           std::vector<float>(10)),
            "");
  // Neither refusal may leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(path));
  // A missing parent directory is reported as an error and not created.
  EXPECT_NE(WriteTensorNpy((dir / "missing" / "a.npy").string(), std::vector<float>{1},
                           std::vector<float>{1}),
            "");
  std::filesystem::remove_all(dir);
}

// The match is case-sensitive, so ".NPY" gets a second extension, and a dot in a directory name
// does not count as one.
TEST(NpyExportTest, AppendsTheExtensionUnlessPresentExactly) {
  EXPECT_EQ(NpyExportPath("/tmp/a"), "/tmp/a.npy");
  EXPECT_EQ(NpyExportPath("/tmp/a.npy"), "/tmp/a.npy");
  EXPECT_EQ(NpyExportPath("/tmp/a.NPY"), "/tmp/a.NPY.npy");
  EXPECT_EQ(NpyExportPath("/tmp/run.2/out"), "/tmp/run.2/out.npy");
}

}  // namespace
}  // namespace vlt::visual
