// Helpers shared by the converter tests.
#pragma once

#include <boost/property_tree/ptree.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "form/Form.h"
#include "formfile/Converter.h"
#include "formfile/CoreFiles.h"
#include "support/Process.h"

namespace vlt::test {

inline std::shared_ptr<Form> FromText(const std::string& text, const std::string& folder = "") {
  Converter converter;
  return converter.VltStringToForm(text, folder, nullptr);
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream out;
  out << file.rdbuf();
  return out.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// One child element of the tree a form writes, with its attributes.
inline boost::property_tree::ptree Written(const std::shared_ptr<Form>& form) {
  Converter converter;
  boost::property_tree::ptree tree;
  converter.FormToTree(form, tree, nullptr, {});
  return tree;
}

// A temporary folder, removed at the end, and the embedded table installed.
class ConverterFixture : public testing::Test {
 protected:
  void SetUp() override {
    if (!CoreFiles::Embedded) CoreFiles::Embedded = CoreFiles::Embed();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_ = MakeTempDir("veltra-converter");
};

}  // namespace vlt::test
