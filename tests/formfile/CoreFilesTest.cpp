/*
 * Checks how resource files are cut into compressed chunks, stored in a table and joined again on
 * lookup. Lookups go through the one global table, CoreFiles::Embedded, so the tests that use it
 * run in a fixture that swaps it out and back. A lookup returns an empty optional for an unknown
 * path, which differs from the empty string of an empty file.
 */
#include <gtest/gtest.h>

#include "formfile/Base64.h"
#include "formfile/CoreFiles.h"
#include "formfile/EmbeddedChunks.h"
#include "support/TestSupport.h"

namespace {

// Installs a table for one test and puts the previous one back.
class EmbeddedTable : public testing::Test {
 protected:
  // The move leaves the global pointer null, so each test must install its own table before
  // looking anything up. TearDown's assignment destroys that table.
  void SetUp() override { saved_ = std::move(CoreFiles::Embedded); }
  void TearDown() override { CoreFiles::Embedded = std::move(saved_); }
  std::unique_ptr<CoreFiles::Table> saved_;
};

TEST(EmbeddedChunks, CutsFilesInto8192ByteFrames) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> chunks;
  } cases[] = {{0, {}}, {1, {1}}, {8192, {8192}}, {8193, {8192, 1}}, {20000, {8192, 8192, 3616}}};
  for (const Case& c : cases) {
    std::string bytes(c.size, 'q');
    auto chunks = vlt::MakeEmbeddedChunks(bytes);
    ASSERT_EQ(chunks.size(), c.chunks.size()) << c.size;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      // The second member is the length before compression, the first the frame as base64 text.
      // For 20000 bytes the lengths are 8192, 8192 and 3616.
      EXPECT_EQ(chunks[i].second, c.chunks[i]);
      std::string frame = vlt::base64_decode(chunks[i].first);
      EXPECT_EQ(frame.substr(0, 4), std::string("\x28\xb5\x2f\xfd", 4));  // one zstd frame
    }
  }
}

TEST_F(EmbeddedTable, BuiltTableHoldsTheResources) {
  CoreFiles::Embedded = CoreFiles::Embed();
  auto keys = CoreFiles::Embedded->Keys();
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_NE(std::find(keys.begin(), keys.end(), "forms/config.vlt"), keys.end());
  EXPECT_EQ(std::find(keys.begin(), keys.end(), "CMakeLists.txt"), keys.end());
}

TEST_F(EmbeddedTable, NormalisesPathsBeforeTheLookup) {
  CoreFiles::Embedded = CoreFiles::Embed();
  auto config = CoreFiles::GetEmbeddedFileAsString("forms/config.vlt");
  ASSERT_TRUE(config);
  EXPECT_NE(config->find("<config>"), std::string::npos);
  for (const char* path :
       {"./forms/config.vlt", "forms//config.vlt", "forms\\config.vlt", "forms/x/../config.vlt"})
    EXPECT_EQ(CoreFiles::GetEmbeddedFileAsString(path), config) << path;
  // A leading slash, different case, a climb out of the root, an empty path and a folder name are
  // not repaired: each is simply not found.
  for (const char* path :
       {"/forms/config.vlt", "Forms/config.vlt", "../resources/forms/config.vlt", "", "forms"})
    EXPECT_FALSE(CoreFiles::GetEmbeddedFileAsString(path)) << path;
}

TEST_F(EmbeddedTable, JoinsChunksAndKeepsEmptyFiles) {
  auto table = std::make_unique<CoreFiles::Table>();
  std::string big;
  // 8193 bytes need two chunks, and steps of 7 run through all 256 byte values, zero included, so
  // a join that stops at a zero byte would show.
  for (int i = 0; i < 8193; ++i) big.push_back(static_cast<char>(i * 7));
  table->AddBytes("data/big.bin", big);
  table->AddBytes("data/empty.txt", "");
  // A chunk that does not decompress contributes nothing; the others still join.
  static const auto good = vlt::MakeEmbeddedChunks("tail");
  table->Add("data/broken.bin", {{"bm90IHpzdGQ=", 8}, {good[0].first, good[0].second}});
  CoreFiles::Embedded = std::move(table);

  EXPECT_EQ(CoreFiles::Embedded->Find("data/big.bin")->size(), 2u);
  EXPECT_EQ(CoreFiles::GetEmbeddedFileAsString("data/big.bin"), big);
  auto empty = CoreFiles::GetEmbeddedFileAsString("data/empty.txt");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  vlt::test::CaptureOutput captured_err(std::cerr);
  auto broken = CoreFiles::GetEmbeddedFileAsString("data/broken.bin");
  captured_err.Finish();
  EXPECT_EQ(broken, "tail");
  EXPECT_FALSE(CoreFiles::GetEmbeddedFileAsString("data/none"));

  // With no table installed a lookup finds nothing instead of following a null pointer.
  CoreFiles::Embedded.reset();
  EXPECT_FALSE(CoreFiles::GetEmbeddedFileAsString("data/big.bin"));
}

}  // namespace
