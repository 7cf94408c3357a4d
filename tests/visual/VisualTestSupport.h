// Tensors and values for the tests of the tensor views.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "form/Form.h"
#include "formfile/CoreFiles.h"

namespace vlt::test {

// 0, 1, ..., n - 1.
inline std::vector<float> Iota(std::size_t n) {
  std::vector<float> values(n);
  std::iota(values.begin(), values.end(), 0.0f);
  return values;
}

// A "tensor" form named `name` with its "data", "shape" and, when given, "type".
inline std::shared_ptr<Form> MakeTensor(const std::string& name, std::vector<float> shape,
                                        std::vector<float> data, const std::string& type = "") {
  auto tensor = Form::MakeRoot("tensor", name);
  tensor->AddFormMove(Form("data"))->value = std::move(data);
  tensor->AddFormMove(Form("shape"))->value = std::move(shape);
  if (!type.empty()) tensor->AddFormMove(Form("type", type));
  return tensor;
}

// The views load their templates from the embedded-file table.
class EmbeddedFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!CoreFiles::Embedded) CoreFiles::Embedded = CoreFiles::Embed();
  }
};

}  // namespace vlt::test
