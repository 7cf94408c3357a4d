// A minimal layout walk for drawing form files outside the program: the
// protocol the renderer expects of the host's walker, without sequences,
// links or garbage collection. Each panel: view box -> clearAxes ->
// setCamera; each form: parseAxis -> draw -> pushAxis -> children ->
// popAxis; a panel's own content, then its overlay, then nested panels.
#pragma once

#include <glm/vec4.hpp>
#include <memory>
#include <vector>

#include "render/RendererOpenGL3.h"

class Form;

namespace vlt::probe {

class ProbeWalker {
 public:
  explicit ProbeWalker(RendererOpenGL3& renderer) : renderer_(renderer) {}

  // One whole frame of the tree below `root`: Walk, then the frame end.
  void DrawFrame(const Form& root);
  // The frame begin and the walk with all its drawing, without the frame end
  // (which presents the picture and waits for the GL).
  void Walk(const Form& root);

 private:
  struct OpenPanel {
    const Form* form;
    glm::dvec4 viewport;  // x, y, width, height as fractions of the screen
  };

  void Visit(const Form& form, std::size_t depth);
  void PushPanel(const Form& panel);
  // The children a visit walks, split into panels (sorted by "z-index") and
  // the rest, in buffers reused from frame to frame.
  void CollectChildren(const Form& form, std::size_t depth);

  RendererOpenGL3& renderer_;
  // The scene's "view_parameters", looked up once per scene.
  const Form* scene_ = nullptr;
  std::shared_ptr<Form> view_parameters_;
  std::vector<OpenPanel> panels_;
  std::vector<std::vector<const Form*>> children_;
  std::vector<std::vector<const Form*>> nested_panels_;
};

}  // namespace vlt::probe
