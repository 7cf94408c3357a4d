// A renderer that draws nothing, for running the layout walk alone: its
// benchmark and its fuzz target. Forms with a "position" get a model matrix,
// as they would from the program's renderer, so the matrix stack is walked.
#pragma once

#include "form/Form.h"
#include "host/LayoutRenderer.h"

namespace vlt {

class NullLayoutRenderer final : public LayoutRenderer {
 public:
  bool isReadyToDraw() const override { return true; }
  void initializeFrameDraw() override {}
  void finalizeFrameDraw() override {}
  void getFramebufferSize(int& width, int& height) override {
    width = 1920;
    height = 1080;
  }
  void setDisplayFlags(const DisplayFlags&) override {}
  void setCamera(const Form&, const glm::dvec4&) override {}
  void setCurrentPanel(const Form*) override {}
  void panelOverlay() override {}
  std::optional<glm::mat4> parseAxis(const Form& form) override {
    if (!form.HasProperty("position")) return std::nullopt;
    return glm::mat4(1.0f);
  }
  void pushAxis(const glm::mat4&) override { ++depth; }
  void popAxis() override { depth = depth > 0 ? depth - 1 : 0; }
  void clearAxes() override { depth = 0; }
  void draw(const Form&, const std::optional<glm::mat4>&) override { ++drawn; }
  void forgetPointCloud(std::uint64_t) override {}

  // The model-matrix stack's depth and the forms drawn so far.
  int depth = 0;
  long long drawn = 0;
};

}  // namespace vlt
