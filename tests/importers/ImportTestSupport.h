// What the importer tests watch: a folder of their own and the window titles.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "importers/WindowTitle.h"
#include "support/ConverterTestSupport.h"

namespace vlt::test {

// A test with a folder of its own for the files it imports, removed at the end.
class ImportFolder : public testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    WriteFile(dir_ / name, bytes);
    return (dir_ / name).string();
  }
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    return Write(name, std::string(bytes.begin(), bytes.end()));
  }
  std::filesystem::path dir_ = MakeTempDir("veltra-import");
};

// Records every progress title while it lives.
class TitleRecorder {
 public:
  TitleRecorder() {
    previous_ =
        importers::SetTitleSink([this](const std::string& text) { titles.push_back(text); });
  }
  ~TitleRecorder() { importers::SetTitleSink(previous_); }
  TitleRecorder(const TitleRecorder&) = delete;
  TitleRecorder& operator=(const TitleRecorder&) = delete;

  std::vector<std::string> titles;

 private:
  importers::TitleSink previous_;
};

}  // namespace vlt::test
