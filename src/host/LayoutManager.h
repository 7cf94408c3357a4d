// Turns the form tree into one frame. Once per frame the loop hands it the
// root form; it walks the tree depth first (a form, then its subtree, then its
// next sibling), decides for every form whether it is skipped, drawn, opened
// as a panel or only passed through, computes the viewport of every nested
// panel from its placement and its parent's viewport, keeps the renderer's
// model-matrix stack in step with the walk, queues the "sequence" forms that
// are switched on, and hands everything to the renderer in a fixed order. The
// walk runs every frame; only the GL work waits for a draw request.
//
// The LayoutManager owns the renderer, and with it the window. The walk sees
// the renderer only through LayoutRenderer, so it can run against a fake.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <glm/vec4.hpp>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/LayoutRenderer.h"

class CoreUI;
class Form;
class RendererOpenGL3;
struct GLFWwindow;

namespace vlt {
class TextureCache;
}

class LayoutManager {
 public:
  // A viewport: x, y, width and height as fractions of the framebuffer,
  // origin at the bottom left.
  using Viewport = glm::dvec4;

  // Opens the window with its OpenGL context and makes the renderer.
  LayoutManager(CoreUI& core, int width, int height, const char* title);
  // Walks for a renderer of the caller's; no window is made.
  LayoutManager(CoreUI& core, vlt::LayoutRenderer& target);
  ~LayoutManager();
  LayoutManager(const LayoutManager&) = delete;
  LayoutManager& operator=(const LayoutManager&) = delete;

  // One frame of the tree below `root`.
  void draw(Form& root);
  // Whether the last draw() did GL work (else the walk only ran).
  bool drew() const { return drawing_; }
  // Ends the frame and drops the point clouds marked as garbage.
  void finalizeLayoutDraw();
  // The frame begin alone.
  void initializeLayoutDraw();
  // The current panel's overlay, when the frame draws.
  void drawPanel();
  // The window's size in screen coordinates (not the framebuffer's).
  std::pair<int, int> GetWidthAndHeight() const;
  // The window's size and refresh callbacks: the framebuffers are rebuilt at
  // the next frame, which is drawn.
  static void callback_glfw_window_resize(GLFWwindow* window, int width, int height);

  // Sound groups: a "chord" collects its "sound" forms. Nothing plays them.
  void parseSoundForm(Form& form);
  void finalizeSoundEmit();

  // Whether the walk hands the form to the renderer: it is shown as text, or
  // it has a "renderable" that is switched on.
  static bool IsDrawable(const Form& form);
  // The viewport of `panel` inside `parent` on a framebuffer of the given size.
  static Viewport PanelViewport(const Form& panel, const Viewport& parent, int framebuffer_width,
                                int framebuffer_height);

  // The renderer and the window; null when walking for a renderer of the caller's.
  std::unique_ptr<RendererOpenGL3> renderer;
  std::vector<std::vector<std::reference_wrapper<const Form>>> soundEmitList;
  int width = 0;
  int height = 0;
  const char* title = "";
  // Periodic "sequence" visits over the whole run.
  std::uint64_t sequenceCounter = 0;
  CoreUI* core = nullptr;
  // Per graph id, the "active" forms of its button sequences, found once.
  std::unordered_map<std::uint64_t, std::vector<std::shared_ptr<const Form>>> graphSequenceCache;

 private:
  // A form waiting in the walk, with the number of links followed to reach it.
  struct Pending {
    const Form* form;
    int links;
  };
  struct OpenPanel {
    const Form* form;
    Viewport viewport;
  };

  // Visits one form: skip rules, sequences, drawing or panel set-up, the
  // model matrix, then what the walk meets next.
  void Read(const Form& form, int links);
  void pushPanel(const Form& panel);
  // Queues a copy of a sequence that is switched on.
  void FireSequence(const Form& sequence);
  // The run-once sequences of a graph's buttons and layer generators.
  void CollectGraphSequences(const Form& graph);
  // The children a visit walks, panels apart, sorted by "z-index".
  void CollectChildren(const Form& form);
  // A form of many children is drawn as its subtree was last drawn while
  // nothing it depends on has changed; otherwise its visit is recorded for
  // later frames. True when it was drawn so.
  bool ReplayOrRecord(const Form& form, bool panel);
  // The walk meets what a recording cannot replay: the recording is dropped.
  void StopRecordingAt(const Form& form, bool panel);

  std::unique_ptr<vlt::LayoutRenderer> own_target_;
  // The texture cache this LayoutManager's renderer gave the CoreUI.
  std::shared_ptr<vlt::TextureCache> texture_cache_;
  vlt::LayoutRenderer* target_ = nullptr;
  // Whether this frame does GL work.
  bool drawing_ = false;
  // The "garbage" form once found, and when to look for one again.
  std::weak_ptr<Form> garbage_;
  std::chrono::steady_clock::time_point next_garbage_search_;
  // The scene's "view_parameters", looked up at the first frame and kept.
  bool view_parameters_looked_up_ = false;
  std::shared_ptr<const Form> view_parameters_;

  // The structures of one walk, kept from frame to frame for their storage.
  // The back of `walk_` is the front of the walk; the back of `panels_` is
  // the innermost open panel.
  std::vector<Pending> walk_;
  std::vector<OpenPanel> panels_;
  // The forms this frame reached through links, and whether the bound on
  // them was reported.
  std::size_t linked_visits_ = 0;
  bool warned_link_bound_ = false;
  std::vector<const Form*> children_;
  // The nested panels of a visit with their "z-index".
  std::vector<std::pair<float, const Form*>> nested_panels_;
  std::vector<const Form*> graph_sequences_;
  // The subtree being recorded for replay, none while none is, and the
  // number its end marker in the walk carries.
  const Form* recording_ = nullptr;
  int recording_number_ = 0;
};
