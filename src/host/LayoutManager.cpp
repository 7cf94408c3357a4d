// The LayoutManager as the owner of the renderer and the window; the walk
// itself is in LayoutWalk.cpp.
#include "host/LayoutManager.h"

#include <GLFW/glfw3.h>

#include "form/Form.h"
#include "render/RendererOpenGL3.h"
#include "render/RendererTextureCache.h"
#include "ui/CoreUI.h"

namespace {

// The program's renderer behind the walk's interface.
class RendererLayout final : public vlt::LayoutRenderer {
 public:
  // Keeps only a reference, so the renderer must outlive this adapter. LayoutManager ensures it by
  // declaring the renderer before own_target_, which is therefore destroyed first.
  explicit RendererLayout(RendererOpenGL3& renderer) : renderer_(renderer) {}

  bool isReadyToDraw() const override { return renderer_.isReadyToDraw(); }
  void initializeFrameDraw() override { renderer_.initializeFrameDraw(); }
  void finalizeFrameDraw() override { renderer_.finalizeFrameDraw(); }
  void getFramebufferSize(int& width, int& height) override {
    glfwGetFramebufferSize(renderer_.getWindow(), &width, &height);
  }
  void setDisplayFlags(const vlt::DisplayFlags& flags) override {
    renderer_.show_edges = flags.show_edges;
    renderer_.show_vertices = flags.show_vertices;
    renderer_.show_text = flags.show_text;
    renderer_.show_weights = flags.show_weights;
    renderer_.show_faces = flags.show_faces;
    renderer_.show_floor = flags.show_floor;
  }
  void setCamera(const Form& panel, const glm::dvec4& viewport) override {
    renderer_.setCamera(panel, viewport);
  }
  // A plain pointer is stored, so the panel form must stay alive for as long as it is current.
  void setCurrentPanel(const Form* panel) override { renderer_.currentPanel = panel; }
  void panelOverlay() override { renderer_.panelOverlay(); }
  std::optional<glm::mat4> parseAxis(const Form& form) override {
    return renderer_.parseAxis(form);
  }
  void pushAxis(const glm::mat4& axis) override { renderer_.pushAxis(axis); }
  void popAxis() override { renderer_.popAxis(); }
  void clearAxes() override { renderer_.clearAxes(); }
  void draw(const Form& form, const std::optional<glm::mat4>& axis) override {
    renderer_.draw(form, axis);
  }
  bool replaySubtree(const Form& form) override { return renderer_.replaySubtree(form); }
  bool unchangedSubtree(const Form& form) override { return renderer_.unchangedSubtree(form); }
  bool beginSubtreeRecord(const Form& form) override { return renderer_.beginSubtreeRecord(form); }
  void endSubtreeRecord() override { renderer_.endSubtreeRecord(); }
  void abandonSubtreeRecord() override { renderer_.abandonSubtreeRecord(); }
  bool recordingSubtree() const override { return renderer_.recordingSubtree(); }
  // The cloud's GPU copy goes; its next draw builds it from the form, and the
  // picture is drawn anew.
  void forgetPointCloud(std::uint64_t id) override {
    RendererOpenGL3::forgetFromCache_impl(id, renderer_.pointclouds);
  }

 private:
  RendererOpenGL3& renderer_;
};

}  // namespace

// Members are initialized in the order the header declares them, whatever the order written here:
// the renderer must stay declared before own_target_, and own_target_ before target_, since each
// is built from the one before.
LayoutManager::LayoutManager(CoreUI& core_ui, int new_width, int new_height, const char* new_title)
    : renderer(std::make_unique<RendererOpenGL3>(new_width, new_height, new_title, core_ui)),
      width(new_width),
      height(new_height),
      title(new_title),
      core(&core_ui),
      own_target_(std::make_unique<RendererLayout>(*renderer)),
      target_(own_target_.get()) {
  graphSequenceCache.max_load_factor(1.0f);
  // callback_glfw_window_resize gets back to this object through the pointer, so the object must
  // keep its address; the deleted copy operations help keep it so.
  glfwSetWindowUserPointer(renderer->getWindow(), this);
  // Closing dialogs hand their textures back to the renderer that made them.
  texture_cache_ = std::make_shared<vlt::render::RendererTextureCache>();
  core->texture_cache = texture_cache_;
}

// The renderer and the texture cache stay null here, and the caller's target must outlive this
// object. The size stays 0 by 0 until the first frame that draws asks the target for it.
LayoutManager::LayoutManager(CoreUI& core_ui, vlt::LayoutRenderer& target)
    : core(&core_ui), target_(&target) {
  graphSequenceCache.max_load_factor(1.0f);
}

LayoutManager::~LayoutManager() {
  // The CoreUI may by now hold another LayoutManager's cache, so only the one installed by this
  // object is taken back. One built on a caller's target has no cache and leaves the CoreUI alone.
  if (core != nullptr && texture_cache_ && core->texture_cache == texture_cache_) {
    core->texture_cache.reset();
  }
}

void LayoutManager::initializeLayoutDraw() {
  // The answer is kept for the whole frame: the walk and finalizeLayoutDraw test drawing_ rather
  // than ask again, so a frame that was begun is also finished.
  drawing_ = target_->isReadyToDraw();
  if (!drawing_) return;
  target_->initializeFrameDraw();
  // Viewports with a fixed aspect are computed from this size. A frame that does not draw returns
  // above and keeps the last known one.
  target_->getFramebufferSize(width, height);
}

void LayoutManager::drawPanel() {
  if (target_->isReadyToDraw()) target_->panelOverlay();
}

// Gives {0, 0} when there is no renderer or no window.
std::pair<int, int> LayoutManager::GetWidthAndHeight() const {
  int window_width = 0;
  int window_height = 0;
  if (renderer && renderer->getWindow() != nullptr) {
    glfwGetWindowSize(renderer->getWindow(), &window_width, &window_height);
  }
  return {window_width, window_height};
}

void LayoutManager::callback_glfw_window_resize(GLFWwindow* window, int, int) {
  // GLFW returns null for a window whose user pointer was never set, hence the check below.
  auto* layout = static_cast<LayoutManager*>(glfwGetWindowUserPointer(window));
  if (layout != nullptr && layout->renderer) layout->renderer->onWindowResize();
}

void LayoutManager::parseSoundForm(Form& form) {
  if (form.type != "chord") return;
  // The group holds references into the live tree, not copies, so the list must be cleared before
  // those forms are destroyed. A chord without sounds still adds an empty group.
  std::vector<std::reference_wrapper<const Form>> group = form.GetAllFormRefsByType("sound");
  soundEmitList.push_back(std::move(group));
}

void LayoutManager::finalizeSoundEmit() {
  soundEmitList.clear();
}
