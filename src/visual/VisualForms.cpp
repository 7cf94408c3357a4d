/*
 * Finds forms of the tensor panel and fills its view with feature maps. Lookups by type go through
 * a process-wide cache that is checked against the live tree on each hit. The feature-map path
 * resolves the tensor, brings it to channel order, computes the maps and builds their forms
 * detached, and only then replaces what the view shows. A failure in computing the maps shows an
 * error text instead and leaves the camera alone.
 */
#include "visual/VisualForms.h"

#include <cctype>
#include <map>
#include <mutex>

#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/Converter.h"
#include "host/Req.h"
#include "visual/FeatureMapViews.h"
#include "visual/FeatureMaps.h"
#include "visual/Visual.h"

namespace vlt::visual {
namespace {

// Climbs the parent links. The root does not count as below itself, and a detached form runs out
// of parents and gives false.
bool IsBelow(const std::shared_ptr<Form>& form, const std::shared_ptr<Form>& root) {
  for (std::shared_ptr<Form> at = form->parent.lock(); at; at = at->parent.lock()) {
    if (at == root) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<Form> FindPanelForm(const std::shared_ptr<Form>& root, const std::string& type) {
  if (!root) return nullptr;
  struct Entry {
    std::weak_ptr<Form> root;
    std::weak_ptr<Form> form;
  };
  static std::mutex mutex;
  // One entry per type, so a lookup under another root replaces it. The weak pointers keep no
  // removed form alive.
  static std::map<std::string, Entry> cache;
  {
    std::lock_guard lock(mutex);
    Entry& entry = cache[type];
    std::shared_ptr<Form> form = entry.form.lock();
    // A live pointer is not enough: a form taken out of the tree may still be held elsewhere, so
    // its ancestry is checked as well.
    if (form && entry.root.lock() == root && IsBelow(form, root)) return form;
  }
  // The search runs without the lock; two threads may both search, and the later one's result
  // stays in the cache.
  std::shared_ptr<Form> form = root->GetSharedFormByType(type);
  if (form) {
    std::lock_guard lock(mutex);
    cache[type] = {root, form};
  }
  return form;
}

std::shared_ptr<Form> AttributeTensor(const std::shared_ptr<Form>& root) {
  std::shared_ptr<Form> attribute =
      root ? root->GetSharedFormByTag("last_clicked_attribute") : nullptr;
  std::shared_ptr<Form> type = attribute ? attribute->GetSharedFormByType("type") : nullptr;
  if (!type) return nullptr;
  const std::string word = FirstWord(*type);
  // The values sit in a child named after the type in lower case: the word "FLOATS" leads to the
  // child "floats". The new tensor keeps the word as written.
  std::string lower = word;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::shared_ptr<Form> values = attribute->GetSharedFormByType(lower);
  if (!values) return nullptr;
  auto tensor = Form::MakeRoot("tensor");
  // Works on a copy, so renaming it leaves the attribute's own form as it was.
  Form data(*values);
  data.type = "data";
  tensor->AddFormMove(std::move(data));
  Form shape("shape");
  shape.value = {1.0f, static_cast<float>(values->value.size())};
  tensor->AddFormMove(std::move(shape));
  tensor->AddFormMove(Form("type", word));
  return tensor;
}

void ShowFeatureMapsInPanel(std::shared_ptr<Form> tensor, const std::shared_ptr<Form>& root,
                            bool reset_camera) {
  Req::Async::Draw();
  std::shared_ptr<Form> view = FindPanelForm(root, "tensor_view");
  if (!tensor) {
    std::shared_ptr<Form> kind = FindPanelForm(root, "tensor_type");
    std::shared_ptr<Form> name = FindPanelForm(root, "tensor_name");
    // Both lookups return null for a null root, so finding them also proves that `root` can be
    // used.
    if (kind && name) tensor = root->GetSharedFormByTypeAndWord(FirstWord(*kind), FirstWord(*name));
  }
  if (!tensor || !view) return;
  std::shared_ptr<Form> shape = tensor->GetSharedFormByType("shape");
  // A tensor without any "shape" passes this test and reaches MakeFeatureMaps with empty sizes.
  if (shape && shape->value.size() < 2) {
    Visual::VisualizeTensorError(root, "No feature maps for this node type");
    return;
  }
  std::shared_ptr<Form> shown = Visual::FlipDimsForViz(tensor, false);
  std::shared_ptr<Form> data = shown->GetSharedFormByType("data");
  // Read again because a transposed copy has its own sizes; the earlier ones would not match its
  // data.
  shape = shown->GetSharedFormByType("shape");
  const FeatureMapSet maps =
      MakeFeatureMaps(shape ? std::span<const float>(shape->value) : std::span<const float>(),
                      data ? std::span<const float>(data->value) : std::span<const float>());
  if (!maps.error.empty()) {
    Visual::VisualizeTensorError(root, maps.error);
    return;
  }

  // Build apart, then swap in: camera first, then the content.
  auto content = std::make_shared<Form>("content");
  content->GetOrAddProperty("visualization")
      ->AddForm(BuildFeatureMapForms(maps, false, 1.5f, nullptr));
  if (reset_camera) {
    vlt::Converter converter;
    std::shared_ptr<Form> camera =
        converter.LoadAndInit("forms/components/tensors/2d_initial_camera.vlt", "", nullptr);
    const Form* view_type = view->GetPropertyPointer("view_type");
    SetFirstWord(*camera->GetOrAddProperty("this_view_type"),
                 view_type ? FirstWord(*view_type) : "");
    // Looked up before the new camera is added, while the type still names the old one. Deleting
    // by id then removes that one and not its replacement.
    std::shared_ptr<Form> old_camera = view->GetSharedFormByType("camera");
    view->AddForm(camera);
    if (old_camera && !old_camera->uuid.empty()) view->DeleteFormByUuid(old_camera->uuid[0]);
  }
  // Must come before the content is deleted, while the point cloud can still be found below the
  // view.
  MarkForGarbageCollection(view->GetSharedFormByType("pointcloud"), root);
  view->DeleteAllFormsByType("content", false);
  view->AddForm(content);
}

}  // namespace vlt::visual
