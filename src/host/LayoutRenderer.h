// What the layout walk asks of the renderer, and nothing more: the frame
// cycle, panels with their cameras and overlays, the model-matrix stack, the
// drawing of one form and the point clouds that other code marked as garbage.
// The program's renderer stands behind it (RendererLayout); tests stand a
// recording fake there to see the walk's order, viewports and skip rules.
#pragma once

#include <cstdint>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>
#include <optional>

class Form;

namespace vlt {

// The scene-wide display switches of "view_parameters".
struct DisplayFlags {
  bool show_edges = true;
  bool show_vertices = true;
  bool show_text = true;
  bool show_weights = true;
  bool show_faces = true;
  bool show_floor = true;
};

class LayoutRenderer {
 public:
  virtual ~LayoutRenderer() = default;

  // Whether this frame does GL work; the walk runs either way.
  virtual bool isReadyToDraw() const = 0;
  virtual void initializeFrameDraw() = 0;
  virtual void finalizeFrameDraw() = 0;
  // The window's framebuffer in pixels.
  virtual void getFramebufferSize(int& width, int& height) = 0;
  virtual void setDisplayFlags(const DisplayFlags& flags) = 0;

  // Sets the viewport (fractions of the framebuffer, origin bottom left),
  // draws the panel's background and sets up its camera; the panel becomes
  // the current one.
  virtual void setCamera(const Form& panel, const glm::dvec4& viewport) = 0;
  // Makes a panel current again without setting anything up.
  virtual void setCurrentPanel(const Form* panel) = 0;
  // The current panel's decorations and the flush of its deferred drawing.
  virtual void panelOverlay() = 0;

  // The form's model matrix composed onto the current one; empty when the
  // form has no "position", "rotation" or "scale".
  virtual std::optional<glm::mat4> parseAxis(const Form& form) = 0;
  virtual void pushAxis(const glm::mat4& axis) = 0;
  virtual void popAxis() = 0;
  virtual void clearAxes() = 0;

  virtual void draw(const Form& form, const std::optional<glm::mat4>& axis) = 0;

  // Subtrees drawn again as they were. `replaySubtree` draws what the last
  // recorded visit of the form's subtree drew, when nothing that visit
  // depended on has changed since, and says whether it did. Otherwise the
  // walk visits the subtree between `beginSubtreeRecord` (false: not
  // recorded) and `endSubtreeRecord`, or drops the recording when it meets
  // what cannot be replayed. A target that keeps nothing replays nothing.
  virtual bool replaySubtree(const Form&) { return false; }
  // Whether the form's subtree was recorded, holding nothing for the walk to
  // do but drawing, and no form it reads changed since: a frame that does
  // not draw need not visit it.
  virtual bool unchangedSubtree(const Form&) { return false; }
  virtual bool beginSubtreeRecord(const Form&) { return false; }
  virtual void endSubtreeRecord() {}
  virtual void abandonSubtreeRecord() {}
  // Whether the recording begun can still be kept: false once the drawing
  // met what a replay cannot repeat.
  virtual bool recordingSubtree() const { return false; }
  // Drops a point cloud's GPU copy by its form id.
  virtual void forgetPointCloud(std::uint64_t id) = 0;
};

}  // namespace vlt
