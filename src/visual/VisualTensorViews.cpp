// The tensor panel: axis order, point cloud, inspector, error text, and the
// dispatch that puts them in place.
#include <algorithm>
#include <optional>
#include <stdexcept>

#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/Converter.h"
#include "host/Req.h"
#include "interaction/Manipulation.h"
#include "render/FormBounds.h"
#include "tensor/LogHelper.h"
#include "tensor/TensorHelper.h"
#include "ui/CoreForms.h"
#include "visual/LabelText.h"
#include "visual/NpyExport.h"
#include "visual/TensorMath.h"
#include "visual/TensorStatistics.h"
#include "visual/Visual.h"
#include "visual/VisualForms.h"

namespace {

namespace visual = vlt::visual;

// Finds the tensor the panel names, turns it into a point cloud or feature maps with an inspector
// beside it, or writes it to a file. RefreshVisualizedTensor looks the tensor up and hands it to
// VisualizeTensor, which builds the new content and camera apart from the tree, marks the old
// cloud as garbage and then swaps the forms. A tensor that cannot be drawn ends in
// VisualizeTensorError, which puts a message in the same place. The methods share no fields: their
// common state is the form tree below root, where they read the typed settings and write their
// results.
constexpr char kPointCloudTemplate[] = "forms/components/tensors/template_pointcloud.vlt";
constexpr char kStatsTemplate[] = "forms/components/tensors/stats_content.vlt";
constexpr char kErrorTemplate[] = "forms/components/tensors/tensor_error.vlt";
constexpr char k3dCamera[] = "forms/components/tensors/3d_initial_camera.vlt";
constexpr char k2dCamera[] = "forms/components/tensors/2d_initial_camera.vlt";

// Picks the camera template in VisualizeTensor. "feature_maps" counts as flat although its content
// is built elsewhere; "3D" is tested separately, so a word in neither group loads no camera.
bool IsFlatView(const std::string& view) {
  return view == "2D" || view == "feature_maps" || view == "tensor_values" ||
         view == "tensor_values_only";
}

// The first word of a direct child, or empty.
std::string ChildWord(const std::shared_ptr<Form>& form, std::string_view type) {
  const Form* child = form ? form->GetPropertyPointer(type) : nullptr;
  return child ? vlt::FirstWord(*child) : std::string();
}

// Creates the postfix child on first use and overwrites its word afterwards, so notes do not pile
// up. A null field is ignored, which lets callers pass a failed lookup.
void SetPostfix(const std::shared_ptr<Form>& field, const char* word) {
  if (field) vlt::SetFirstWord(*field->GetOrAddProperty("postfix"), word);
}

// Returns a copy, so the result stays valid when the form changes. A null form gives an empty
// list.
std::vector<float> ValuesOf(const std::shared_ptr<Form>& form) {
  return form ? form->value : std::vector<float>{};
}

}  // namespace

// Besides returning the order, this writes a note behind the "dimensions_order" field, so calling
// it changes the panel. Without that field an empty text goes to SelectDims and no note is
// written.
std::vector<float> Visual::AutoSelectDims(std::vector<float> shape_values,
                                          std::shared_ptr<Form> root) {
  std::shared_ptr<Form> field = root ? root->GetSharedFormByTag("dimensions_order") : nullptr;
  bool used = true;
  std::vector<float> order =
      visual::SelectDims(field ? vlt::FirstWord(*field) : "", shape_values.size(), used);
  if (field) SetPostfix(field, used ? ") ok" : ") used default");
  return order;
}

// Returns the very form passed in when shape or data is missing, when the values do not fill the
// shape, or when the axes are rejected. A caller must therefore not write into the result as if it
// were a copy.
std::shared_ptr<Form> Visual::NumpyTransposed(std::shared_ptr<Form> tensor,
                                              std::vector<float> axes) {
  if (!tensor) return tensor;
  std::shared_ptr<Form> shape = tensor->GetSharedFormByType("shape");
  std::shared_ptr<Form> data = tensor->GetSharedFormByType("data");
  if (!shape || !data) return tensor;
  // The views show values: a tensor whose values do not fill its shape is
  // shown as it is.
  const std::optional<std::uint64_t> count = visual::ElementCount(shape->value);
  // Shape 2, 3 needs 6 values; with 5 the tensor comes back unchanged. A string tensor that holds
  // words and no values also leaves here, which keeps the type and words that BuildVisualTensor
  // reads later.
  if (!count || *count != data->value.size()) return tensor;
  std::shared_ptr<Form> transposed;
  try {
    transposed = TensorHelper::NumpyTransposed(tensor, axes);
  } catch (const std::invalid_argument&) {
    // Axes that do not fit fall back to the unchanged tensor without a message. Other exceptions
    // pass on to the caller.
    return tensor;
  }
  // The view's copy is named after its source; it keeps only the values.
  auto result = Form::MakeRoot("tensor", "shuffled_" + vlt::FirstWord(*tensor) + "_reordered");
  Form result_data("data");
  result_data.value = std::move(transposed->GetPropertyPointerMUTABLE("data")->value);
  Form result_shape("shape");
  result_shape.value = std::move(transposed->GetPropertyPointerMUTABLE("shape")->value);
  result->AddFormMove(std::move(result_data));
  result->AddFormMove(std::move(result_shape));
  return result;
}

// Moves the last axis to second place: shape 8, 32, 32, 3 becomes 8, 3, 32, 32. Without force_flip
// this needs four axes and a last size of 3 or 1; force_flip skips both tests. When nothing is to
// be flipped the input itself is returned.
std::shared_ptr<Form> Visual::FlipDimsForViz(std::shared_ptr<Form> tensor, bool force_flip) {
  std::shared_ptr<Form> shape = tensor ? tensor->GetSharedFormByType("shape") : nullptr;
  if (!shape) return tensor;
  const std::vector<float>& sizes = shape->value;
  const bool channels_last = sizes.size() == 4 && (sizes[3] == 3.0f || sizes[3] == 1.0f);
  if (!channels_last && !force_flip) return tensor;
  return NumpyTransposed(tensor->DeepCopy(), {0.0f, 3.0f, 1.0f, 2.0f});
}

std::string Visual::To_StringWithPointCode(const std::string& utf8_text) {
  return visual::To_StringWithPointCode(utf8_text);
}

// Loads the cloud template, reorders the tensor, checks its size, then fills positions, colours
// and optional labels. min and max set the colour range. It throws std::invalid_argument for a
// tensor it cannot draw, which VisualizeTensor turns into the error text; by then the note on the
// axis order may already be written.
std::shared_ptr<Form> Visual::BuildVisualTensor(std::shared_ptr<Form> tensor,
                                                std::shared_ptr<Form> root, float min, float max,
                                                bool show_values) {
  vlt::Converter converter;
  std::shared_ptr<Form> cloud = converter.LoadAndInit(kPointCloudTemplate, "", nullptr);

  // Points on or off: the values-only view shows the labels alone.
  const std::shared_ptr<Form> view = vlt::visual::FindPanelForm(root, "tensor_view");
  // A missing view or view_type gives an empty word, so the points are shown.
  const bool values_only = ChildWord(view, "view_type") == "tensor_values_only";
  vlt::SetFirstWord(*cloud->GetOrAddProperty("show_points"), values_only ? "false" : "true");

  // The tensor in the order typed into the panel.
  const std::vector<float> typed_shape =
      ValuesOf(tensor ? tensor->GetSharedFormByType("shape") : nullptr);
  // Shape, data and type below are all read from the reordered tensor, so that sizes and elements
  // agree. It may be the source tensor itself, hence everything after this only reads it.
  std::shared_ptr<Form> reordered = NumpyTransposed(tensor, AutoSelectDims(typed_shape, root));
  const std::vector<float> shape =
      ValuesOf(reordered ? reordered->GetSharedFormByType("shape") : nullptr);
  std::shared_ptr<Form> data = reordered ? reordered->GetSharedFormByType("data") : nullptr;
  const std::string type = ChildWord(reordered, "type");
  const bool words = type == "strings" || type == "STRINGS";

  // Count the points in 64 bits and refuse what the data cannot back.
  const std::optional<std::uint64_t> count = visual::ElementCount(shape);
  // String tensors keep their elements in word, the others in value, so the count must look at the
  // matching list. For shape 2, 3 that list must hold exactly 6.
  const std::size_t held = data ? (words ? data->word.size() : data->value.size()) : 0;
  if (!count || *count != held) {
    throw std::invalid_argument("the tensor's data holds " + std::to_string(held) +
                                " elements, not the count of its shape " +
                                visual::ShapeText(shape));
  }
  if (*count > visual::kMaxPoints) {
    throw std::invalid_argument("the tensor holds " + std::to_string(*count) +
                                " elements, more than the " + std::to_string(visual::kMaxPoints) +
                                " a point cloud shows");
  }

  // Axis names: the typed ones when they fit the tensor, else the default.
  std::vector<std::string> names = visual::DefaultAxisNames(shape.size());
  if (std::shared_ptr<Form> field = root ? root->GetSharedFormByTag("axes_order") : nullptr) {
    std::optional<std::vector<std::string>> typed =
        visual::ParseAxisNames(vlt::FirstWord(*field), shape.size());
    if (typed) names = std::move(*typed);
    // Moving the names out leaves the optional engaged, so this test still tells whether the typed
    // names were accepted.
    SetPostfix(field, typed ? ")" : ") used default");
  }

  // Narrowed only after the kMaxPoints check; an earlier cast could wrap a larger count.
  const int n = static_cast<int>(*count);
  auto vertex =
      std::make_shared<Form>(CoreForms::BuildPointcloudVertex(n, 0, 0, 0, 1, 1, 0, 1, 1, true));
  // The explicit reference return type matters: without it the lambda would return a copy and the
  // vertex would stay unfilled.
  auto leaf = [&](const char* type_name) -> std::vector<float>& {
    return vertex->GetSharedFormByType(type_name)->value;
  };
  visual::LayOutPoints(shape, names, leaf("x"), leaf("y"), leaf("z"));
  // Words have no range to colour by, so their points keep the t values they were built with.
  if (!words && data) visual::ColourCoordinates(data->value, {min, max}, leaf("t"));

  if (show_values) {
    const char* label_template = "forms/components/tensors/text_tensor_template_floats.vlt";
    Form labels("tensor_data");
    if (words) {
      label_template = "forms/components/tensors/text_tensor_template_words.vlt";
      // Starts from an empty list whatever the constructor put there, so that there is one label
      // per element, in data order.
      labels.word.clear();
      labels.word.reserve(data->word.size());
      for (const std::string& word : data->word) {
        labels.word.push_back(visual::To_StringWithPointCode(word, visual::InvalidUtf8::kReplace));
      }
    } else {
      if (type == "int" || type == "ints" || type == "INT" || type == "INTS") {
        label_template = "forms/components/tensors/text_tensor_template_integers.vlt";
      }
      // Copied, not moved, because data can belong to the source tensor.
      if (data) labels.value = data->value;
    }
    vertex->AddFormMove(std::move(labels));
    std::shared_ptr<Form> text = converter.LoadAndInit(label_template, "", nullptr);
    vlt::SetFirstWord(*text, "true");
    cloud->AddForm(text);
    vlt::SetFirstValue(*cloud->GetOrAddProperty("highlight")->GetOrAddProperty("a"), 0.35f);
  }

  // The template brings its own vertex. It has to go before the new one is added, as this deletes
  // by type and would take both.
  cloud->DeleteAllFormsByType("vertex", false, true);
  cloud->AddForm(vertex);
  return cloud;
}

// Fills the inspector's template and returns it without touching the panel. A missing tensor or
// data is treated as an empty list of values, and the texts are still written.
std::shared_ptr<Form> Visual::BuildHistogramAndStats(std::shared_ptr<Form> tensor,
                                                     std::shared_ptr<Form> root,
                                                     std::optional<float> min,
                                                     std::optional<float> max) {
  vlt::Converter converter;
  std::shared_ptr<Form> content = converter.LoadAndInit(kStatsTemplate, "", nullptr);
  const std::vector<float> shape =
      ValuesOf(tensor ? tensor->GetSharedFormByType("shape") : nullptr);
  const std::shared_ptr<Form> data = tensor ? tensor->GetSharedFormByType("data") : nullptr;
  // The span does not own the values; data keeps them alive until the statistics are done.
  const std::span<const float> values =
      data ? std::span<const float>(data->value) : std::span<const float>();
  const visual::TensorStatistics stats = visual::ComputeStatistics(values, min, max);

  if (stats.has_histogram) {
    Form bars = CoreForms::BuildColoredVertex(0, 0, 0, 1, 1, 0, false);
    // The loop below writes x[bin] without a bounds check, so the resize must come first.
    bars.FusedResize(visual::kHistogramBins, true, false, true, false);
    Form renderable("renderable");
    renderable.AddFormMove(Form("as_bar_graph"));
    bars.AddFormMove(std::move(renderable));
    bars.AddFormMove(Form("unselectable"));
    bars.AddFormMove(Form("unmovable"));
    std::vector<float>& x = bars.GetFormPointerByType("x")->value;
    // Bars stand at a fixed step: bin 0 at 0, bin 10 at 0.6.
    for (int bin = 0; bin < visual::kHistogramBins; ++bin) x[bin] = static_cast<float>(bin) * 0.06f;
    bars.GetFormPointerByType("y")->value.assign(stats.heights.begin(), stats.heights.end());
    // The width shrinks as bins are added while the step in x stays 0.06, so a new bin count
    // affects both. For example, 50 bins would give about 0.029, just under half a step.
    bars.AddFormMove(Form("bar_width", 3.0f / (static_cast<float>(visual::kHistogramBins) * 2.1f)));

    Form histogram("histogram");
    histogram.AddFormMove(CoreForms::BuildPosition(1.8f, -1.8f, 0.0f));
    histogram.AddFormMove(std::move(bars));
    histogram.AddFormMove(Form("unselectable"));
    histogram.AddFormMove(Form("unmovable"));
    content->AddFormMove(std::move(histogram));
    content->AddFormMove(Form("unselectable"));
    content->AddFormMove(Form("unmovable"));
  }

  // A tag the template lacks is skipped, so a text can be removed from the template without a
  // change here.
  auto write_word = [&](const char* tag, const std::string& word) {
    if (std::shared_ptr<Form> text = content->GetSharedFormByTag(tag))
      vlt::SetFirstWord(*text, word);
  };
  auto write_value = [&](const char* tag, float value) {
    if (std::shared_ptr<Form> text = content->GetSharedFormByTag(tag))
      vlt::SetFirstValue(*text, value);
  };
  write_word("tensor_shape", visual::ShapeText(shape));
  // The name shown is the one in the panel, not the tensor's own word.
  if (std::shared_ptr<Form> name = vlt::visual::FindPanelForm(root, "tensor_name")) {
    write_word("tensor_name", vlt::FirstWord(*name));
  }
  if (tensor && tensor->HasProperty("type")) write_word("tensor_type", ChildWord(tensor, "type"));
  write_value("tensor_mean", stats.mean);
  write_value("tensor_stdev", stats.stdev);
  write_value("tensor_max", stats.max);
  write_value("tensor_min", stats.min);
  return content;
}

// Deletes nothing itself: it leaves a marker with the cloud's first uuid. Call it while the cloud
// is still in the view, since afterwards the lookup has no uuid to give. Null arguments and a
// cloud without a uuid are ignored.
void MarkForGarbageCollection(std::shared_ptr<Form> pointcloud, std::shared_ptr<Form> root) {
  if (!pointcloud || pointcloud->uuid.empty() || !root) return;
  // Found as the frame's end finds it: the first "garbage" below the root.
  std::shared_ptr<Form> garbage = vlt::visual::FindPanelForm(root, "garbage");
  if (!garbage) return;
  Form marker("garbage_pointcloud");
  marker.uuid = {pointcloud->uuid[0]};
  garbage->AddFormMove(std::move(marker));
}

void Visual::VisualizeTensorError(std::shared_ptr<Form> root, const std::string& message) {
  // A message that begins with "Click" is shown in the panel but not logged as an error.
  if (message.rfind("Click", 0) != 0)
    LogHelper::Instance().Message("ERROR:", "[!E-V000] " + message);
  Req::Async::Draw();
  std::shared_ptr<Form> view = vlt::visual::FindPanelForm(root, "tensor_view");
  if (!view) return;

  // The new camera and message are complete before the view changes.
  vlt::Converter converter;
  std::shared_ptr<Form> camera = converter.LoadAndInit(k2dCamera, "", nullptr);
  auto content = std::make_shared<Form>("content");
  content->AddForm(converter.LoadAndInit(kErrorTemplate, "", nullptr));
  if (Form* text = content->GetPropertyPointerMUTABLE("text")) vlt::SetFirstWord(*text, message);

  MarkForGarbageCollection(view->GetSharedFormByType("pointcloud"), root);
  view->DeleteAllChildsByType("content", false, true);
  view->DeleteAllChildsByType("camera", false, true);
  root->DeleteAllFormsByType("last_clicked_attribute", false, true);
  view->AddForm(camera);
  view->AddForm(content);
}

// Runs in a fixed order: build, swap, inspector, then attach the content. Missing data shows an
// error, while a missing "tensor_view" ends the call quietly. With fresh_camera false the present
// camera stays.
void Visual::VisualizeTensor(std::shared_ptr<Form> tensor, std::shared_ptr<Form> root,
                             bool fresh_camera) {
  Req::Async::Draw();
  std::shared_ptr<Form> model = root ? root->GetSharedFormByType("model") : nullptr;
  // For a model with this tag the flip is forced, whatever the tensor's last size is.
  const bool keras = model && model->HasProperty("keras_model_tag");
  std::shared_ptr<Form> data = tensor ? tensor->GetSharedFormByType("data") : nullptr;
  if (!data) {
    VisualizeTensorError(root, "Tensor data not available.");
    return;
  }
  std::shared_ptr<Form> view = vlt::visual::FindPanelForm(root, "tensor_view");
  if (!view) return;
  const std::string view_type = ChildWord(view, "view_type");

  // Build the new view apart from the tree; a tensor that cannot be shown
  // gets the error text and leaves the old view's forms to it.
  const visual::ValueRange range = visual::FindRange(data->value);
  std::shared_ptr<Form> flipped = FlipDimsForViz(tensor, keras);
  std::shared_ptr<Form> content = std::make_shared<Form>("content");
  if (view_type == "2D" || view_type == "3D" || view_type == "tensor_values" ||
      view_type == "tensor_values_only") {
    const bool values = view_type == "tensor_values" || view_type == "tensor_values_only";
    try {
      content->AddForm(BuildVisualTensor(flipped, root, range.min, range.max, values));
    } catch (const std::invalid_argument& error) {
      VisualizeTensorError(root, std::string("Tensor cannot be shown: ") + error.what() + ".");
      return;
    }
  }
  std::shared_ptr<Form> camera;
  if (fresh_camera && (view_type == "3D" || IsFlatView(view_type))) {
    vlt::Converter converter;
    camera = converter.LoadAndInit(view_type == "3D" ? k3dCamera : k2dCamera, "", nullptr);
    vlt::SetFirstWord(*camera->GetOrAddProperty("this_view_type"), view_type);
  }

  // Swap: release the old point cloud, then replace content and camera.
  MarkForGarbageCollection(view->GetSharedFormByType("pointcloud"), root);
  view->DeleteAllFormsByType("content", false);
  if (fresh_camera) {
    // Fetched before the new camera is added, so the lookup cannot return the new one. Deleting by
    // uuid then removes the old camera alone, where deleting by type would take both.
    std::shared_ptr<Form> old_camera = view->GetSharedProperty("camera");
    if (camera) view->AddForm(camera);
    if (old_camera && !old_camera->uuid.empty()) view->DeleteFormByUuid(old_camera->uuid[0]);
    // A large tensor's points reach past the fixed view: the fresh camera
    // keeps its angles and steps back until all of them are in the panel.
    if (camera && view_type == "3D") {
      // Measured on the content, which is not yet attached to the view; the camera already is, as
      // CameraFocus works on the view. Without a box the template's camera is left as loaded.
      if (const std::optional<vlt::render::WorldBox> box = vlt::render::WorldBounds(*content)) {
        Manipulation::CameraFocus(*view, box->Centre(), box->Radius());
      }
    }
  }

  // The inspector beside the view.
  try {
    // Takes the unflipped tensor, so the shape shown is the source's. The statistics are built
    // before the old ones are deleted: if that throws, the old inspector stays and the view is
    // still completed.
    std::shared_ptr<Form> stats = BuildHistogramAndStats(tensor, root, range.min, range.max);
    if (std::shared_ptr<Form> metrics = vlt::visual::FindPanelForm(root, "tensor_metrics")) {
      metrics->DeleteAllFormsByType("content", false);
      metrics->AddForm(stats);
    }
  } catch (const std::exception&) {
    LogHelper::Instance().Message("ERROR:", "Could not build histogram");
  }

  // Feature maps are placed by their own function and leave content empty. For an unknown view
  // type content is empty too, and nothing is added.
  if (view_type == "feature_maps") {
    vlt::visual::ShowFeatureMapsInPanel(flipped, root, true);
  } else if (!content->subforms.empty()) {
    view->AddForm(content);
  }
}

// Uses the panel's type word as the form type to search for and its name as that form's word. If
// nothing matches, the view stays as it is.
void Visual::RefreshVisualizedTensor(std::shared_ptr<Form> root, bool fresh_camera) {
  std::shared_ptr<Form> kind_form = vlt::visual::FindPanelForm(root, "tensor_type");
  std::shared_ptr<Form> name_form = vlt::visual::FindPanelForm(root, "tensor_name");
  if (!kind_form || !name_form) return;
  const std::string kind = vlt::FirstWord(*kind_form);
  const std::string name = vlt::FirstWord(*name_form);
  if (kind != "attribute") {
    if (std::shared_ptr<Form> found = root->GetSharedFormByTypeAndWord(kind, name)) {
      VisualizeTensor(found, root, fresh_camera);
    }
    return;
  }
  // An attribute's values as a 1 x N tensor; the camera stays.
  if (std::shared_ptr<Form> tensor = vlt::visual::AttributeTensor(root))
    VisualizeTensor(tensor, root, false);
}

// Looks the tensor up before asking for a path, so the user is not asked when there is nothing to
// save. It writes the stored shape and values, not the order shown in the view.
void Visual::ExportTensorToNpy(std::shared_ptr<Form> root,
                               const std::function<std::string()>& ask_path) {
  std::shared_ptr<Form> kind_form = vlt::visual::FindPanelForm(root, "tensor_type");
  std::shared_ptr<Form> name_form = vlt::visual::FindPanelForm(root, "tensor_name");
  const std::string kind = kind_form ? vlt::FirstWord(*kind_form) : "";
  const std::string name = name_form ? vlt::FirstWord(*name_form) : "";
  std::shared_ptr<Form> tensor;
  if (kind == "attribute") {
    tensor = vlt::visual::AttributeTensor(root);
  } else if (root && kind_form && name_form) {
    // The panel's word "initializer" stands for forms of type "tensor"; other kinds are searched
    // under their own word.
    tensor = root->GetSharedFormByTypeAndWord(kind == "initializer" ? "tensor" : kind, name);
  }
  std::shared_ptr<Form> shape = tensor ? tensor->GetSharedProperty("shape") : nullptr;
  std::shared_ptr<Form> data = tensor ? tensor->GetSharedProperty("data") : nullptr;
  if (!shape || !data) {
    VisualizeTensorError(root, "Unable to save .npy");
    return;
  }
  const std::string chosen = ask_path ? ask_path() : "";
  // An empty path, or no ask_path at all, ends the export without a message.
  if (chosen.empty()) return;
  const std::string failure =
      visual::WriteTensorNpy(visual::NpyExportPath(chosen), shape->value, data->value);
  // An empty text from the writer means success; anything else replaces the view with that
  // message.
  if (!failure.empty()) VisualizeTensorError(root, failure);
}
