// Shared steps of the model tests: fixture models mapped, built and loaded.
#pragma once

#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>

#include <glm/vec3.hpp>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "form/Form.h"
#include "formfile/CoreFiles.h"
#include "model/ONNX2Form.h"
#include "model/ONNXContainer.h"
#include "model/ONNXLoader.h"
#include "model/ONNXMapper.h"
#include "support/ModelFixtures.h"
#include "support/TestSupport.h"
#include "ui/CoreUI.h"

namespace vlt::test {

// The button templates of model forms come from the embedded-file table.
inline void UseEmbeddedFiles() {
  if (!CoreFiles::Embedded) CoreFiles::Embedded = CoreFiles::Embed();
}

// The fixture model parsed and set up (intermediate outputs exposed).
inline std::shared_ptr<ONNXMapper> MappedFixture(const std::string& name) {
  UseEmbeddedFiles();
  const std::string bytes = ModelFixtureBytes(name);
  auto mapper =
      std::make_shared<ONNXMapper>(ONNXLoader::LoadProtoViaData(bytes.data(), bytes.size()));
  mapper->Setup();
  return mapper;
}

// The fixture's model form built without a runtime session.
inline std::shared_ptr<Form> BuiltFixture(const std::string& name, bool hierarchical = true,
                                          std::shared_ptr<ONNXMapper>* mapper_out = nullptr) {
  std::shared_ptr<ONNXMapper> mapper = MappedFixture(name);
  ONNX2Form::BuildForm(mapper, hierarchical, glm::vec3(0.0f));
  if (mapper_out) *mapper_out = mapper;
  return mapper->onnx_model->form;
}

// A core with an empty tree, as the loader needs for the runtime environment.
struct ModelCore {
  ModelCore() : core(MakeRoot()) { UseEmbeddedFiles(); }
  static std::shared_ptr<Form> MakeRoot() {
    auto root = Form::MakeRoot("base");
    return root;
  }
  std::shared_ptr<ONNXContainer> Load(const std::string& name, bool hierarchical = true) {
    return ONNXLoader::LoadONNXModelPath(ModelFixture(name).string(), core, hierarchical,
                                         glm::vec3(0.0f));
  }
  CoreUI core;
};

// Model code narrates on both console streams; these tests read forms, and
// what a test wants of the standard output it takes with Stdout().
class QuietTest : public ::testing::Test {
 protected:
  // The standard output since the test began or since the last call.
  std::string Stdout() {
    std::string text = out_->Finish();
    out_.emplace(std::cout);
    return text;
  }

 private:
  std::optional<vlt::test::CaptureOutput> errors_{std::in_place, std::cerr};
  std::optional<vlt::test::CaptureOutput> out_{std::in_place, std::cout};
};

inline std::string ChildWord(const Form& form, std::string_view type) {
  const Form* child = form.GetPropertyPointer(type);
  return child && !child->word.empty() ? child->word[0] : std::string();
}

inline float ChildValue(const Form& form, std::string_view type) {
  const Form* child = form.GetPropertyPointer(type);
  return child && !child->value.empty() ? child->value[0] : 0.0f;
}

inline glm::vec3 PositionOf(const Form& form) {
  const Form& position = form.GetPropertyReference("position");
  return {ChildValue(position, "x"), ChildValue(position, "y"), ChildValue(position, "z")};
}

}  // namespace vlt::test
