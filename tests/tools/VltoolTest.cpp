#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/Process.h"

namespace fs = std::filesystem;
using vlt::test::RunProcess;

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream out;
  out << file.rdbuf();
  return out.str();
}

std::vector<std::string> ResourceKeys() {
  std::vector<std::string> keys;
  for (const auto& entry : fs::recursive_directory_iterator(RESOURCES_DIR)) {
    if (!entry.is_regular_file()) continue;
    std::string key = fs::relative(entry.path(), RESOURCES_DIR).generic_string();
    if (key != "CMakeLists.txt" && key.find("/.") == std::string::npos && key.front() != '.') keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(Vltool, ListsEveryResourceSorted) {
  auto result = RunProcess({VLTOOL_PATH, "ls"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  std::string expected;
  for (const std::string& key : ResourceKeys()) expected += key + "\n";
  EXPECT_EQ(result.output, expected);
}

TEST(Vltool, CatGivesBackEveryResourceByteForByte) {
  std::vector<std::string> keys = ResourceKeys();
  ASSERT_FALSE(keys.empty());
  bool multi_chunk = false;
  for (const std::string& key : keys) {
    std::string bytes = ReadFile(fs::path(RESOURCES_DIR) / key);
    multi_chunk |= bytes.size() > 8192;
    auto result = RunProcess({VLTOOL_PATH, "cat", key});
    EXPECT_EQ(result.exit_code, 0) << key;
    EXPECT_TRUE(result.output == bytes) << key;
  }
  EXPECT_TRUE(multi_chunk) << "no resource spans several chunks";
}

TEST(Vltool, ReportsMissingFilesAndBadCommands) {
  struct Case {
    std::vector<std::string> argv;
    int exit_code;
    std::string message;
  } cases[] = {
      {{"cat", "forms/none.vlt"}, 1, "no embedded file"},
      {{"cat", "/forms/config.vlt"}, 1, "no embedded file"},
      {{"cat", "Forms/config.vlt"}, 1, "no embedded file"},
      {{"cat"}, 2, "usage"},
      {{"frobnicate"}, 2, "unknown command"},
      {{}, 2, "usage"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{VLTOOL_PATH};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    auto result = RunProcess(argv);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
  }
  auto dotted = RunProcess({VLTOOL_PATH, "cat", "./forms//config.vlt"});
  EXPECT_EQ(dotted.exit_code, 0);
  EXPECT_EQ(dotted.output, ReadFile(fs::path(RESOURCES_DIR) / "forms/config.vlt"));
}

}  // namespace
