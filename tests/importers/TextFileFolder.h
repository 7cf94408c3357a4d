// A fresh folder per test for the text files the importers read.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/Process.h"

namespace vlt::test {

class TextFileFolder : public ::testing::Test {
 protected:
  explicit TextFileFolder(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override { dir_ = MakeTempDir(prefix_); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes the bytes as they are (no line-end translation); returns the path.
  std::string Write(const std::string& name, const std::string& text) {
    const std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  std::filesystem::path dir_;

 private:
  std::string prefix_;
};

}  // namespace vlt::test
