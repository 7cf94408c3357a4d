// The Host's reset operations (models, caches, cameras, side panels, the
// universe, the selection) and the file pipes.
#include "api/Master.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "host/Host.h"
#include "render/RendererOpenGL3.h"
#include "ui/CoreForms.h"
#include "ui/CoreUI.h"
#include "veltra/proto/vobj.pb.h"
#include "visual/Visual.h"

namespace {

constexpr float kUniverseAzimuth = 1.57f;
constexpr float kUniverseAltitude = 1.57f;
constexpr float kUniverseZoom = 20.0f;

}  // namespace

// Without a renderer, as when the layout walks for a caller's target, the cache step is skipped
// and the rest still runs.
void Host::ClearResources() {
  core->models.clear();
  core->keras_manager->Clear();
  if (layout.renderer) layout.renderer->clearAllCaches();
  ResetUniverseCamera();
  ClearNonUniverseForms();
}

// Does nothing before there is universe content, or when that content has no living parent. The
// camera belongs to the parent panel, not to the content form.
void Host::ResetUniverseCamera() {
  if (!core->universe_content) return;
  if (std::shared_ptr<Form> panel = core->universe_content->parent.lock()) {
    manipulation.ResetCamera(panel, kUniverseAzimuth, kUniverseAltitude, kUniverseZoom);
  }
}

void Host::ClearNonUniverseForms() {
  // Whatever tensor the view showed belonged to what was cleared.
  Visual::VisualizeTensorError(core->root, "Click a node tensor to view it.");
  // The tensor panel and the as-text panel are the ones found at the first call.
  if (!side_panels_looked_up_) {
    tensor_panel_ = core->root->GetSharedFormByType("tensor_panel", false);
    as_text_panel_ = core->root->GetSharedFormByTag("universe_content_as_text");
    // Set even when a lookup found nothing, so a panel absent at the first call stays null and is
    // passed over by every later call.
    side_panels_looked_up_ = true;
  }
  // The layout walk skips a form whose "skip_form" word is anything but "false", so this hides the
  // panel together with its subtree.
  if (tensor_panel_) vlt::SetFirstWord(*tensor_panel_->GetOrAddProperty("skip_form"), "true");
  if (as_text_panel_) {
    std::shared_ptr<Form> camera =
        converter.LoadAndInit("forms/components/core_ui/as_text_camera.vlt", "", nullptr);
    as_text_panel_->DeletePropertyByType("camera");
    as_text_panel_->AddForm(camera);
  }

  // The load-status panel as it was delivered.
  std::shared_ptr<Form> status = core->root->GetSharedFormByType("load_status_panel", false);
  if (!status) return;
  std::shared_ptr<Form> fresh =
      converter.LoadAndInit("forms/components/load_status_panel.vlt", "", nullptr);
  // The replacement is loaded and the parent locked before anything is deleted: if either is
  // missing, the old panel stays in place.
  std::shared_ptr<Form> parent = status->parent.lock();
  if (!fresh || !parent) return;
  parent->DeletePropertyByType("load_status_panel");
  parent->AddForm(fresh);
}

void Host::ClearUniverse() {
  network->dispatcher.HandleClearUniverse(veltra::Vobj());
}

void Host::ClearUniverseSync() {
  network->dispatcher.HandleClearUniverseSync();
}

// The selection is kept twice, as marker forms in the tree and in the manipulation's own
// container. Both are cleared here, so that neither outlives the other.
void Host::ClearSelectionFlags() {
  editing_value = false;
  editing_word = false;
  editing_type = false;
  for (const char* type : {"is_selected", "f_index", "a_range"}) {
    core->root->DeleteAllFormsByType(type, true, true);
  }
  manipulation.selection.clear();
}

void Host::InitFilePipe(std::string path, std::shared_ptr<Form> target) {
  Form pipe("vpointer", std::move(path));
  // The link is weak: a pipe does not keep its target alive, and RefreshFilePipes passes over
  // pipes whose target is gone.
  pipe.link = target;
  if (!file_pipe) file_pipe = std::make_shared<Form>("file_pipe");
  file_pipe->AddForm(std::move(pipe));
}

void Host::RefreshFilePipes() {
  if (!file_pipe) return;
  for (const std::shared_ptr<Form>& pipe : file_pipe->subforms.children) {
    const std::string& path = vlt::FirstWord(*pipe);
    std::shared_ptr<Form> target = pipe->link.lock();
    // The suffix test is case-sensitive: "a.npy" is loaded, "a.NPY" is not.
    if (!target || !(path.ends_with(".npy") || path.ends_with(".npz"))) continue;
    std::shared_ptr<Form> loaded = converter.LoadNumpy(path, true);
    // A failed load leaves the target with what it showed before.
    if (!loaded) continue;
    // Shown as text, left of the scene's middle.
    loaded->AddForm(CoreForms::BuildPosition(-3.0f, 0.0f, 0.0f));
    // This property makes the layout walk treat the form as drawable even without a "renderable".
    // Both properties are added before the assignment below, which overwrites the existing target
    // object, so pointers to it stay valid.
    loaded->AddForm(Form("as_text"));
    *target = *loaded;
  }
}
