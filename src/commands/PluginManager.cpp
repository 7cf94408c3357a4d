/*
 * Turns the first word of a command form into a call of a PluginManager member. Two static tables
 * pair words with member pointers, one for each entry: CallPlugin and CallPluginForm hand their
 * table to Dispatch, which runs the matching row and returns what it produced, or empty for an
 * unknown word. The remaining functions are helpers around forms: running generators, highlighting
 * quads, deciding on a camera reset, opening the browser, releasing textures and showing errors.
 */
#include "commands/PluginManager.h"

#include <iostream>
#include <nlohmann/json.hpp>
#include <utility>

#include "commands/CommandServices.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "form/Global.h"
#include "net/AnalyticsProvider.h"
#include "transform/Timeline.h"
#include "ui/CoreForms.h"
#include "ui/CoreUI.h"
#include "ui/TextureCache.h"

// The universe and root pointers are taken once, here, so a copy of the manager goes on holding
// these forms even if the CoreUI is later given others. The core is a plain pointer and has to
// outlive every copy.
PluginManager::PluginManager(CoreUI& core_ui)
    : core(&core_ui), universe(core_ui.universe_content), root(core_ui.root) {}

// The rows are static, so the returned span stays valid for the life of the program. A word bound
// to NoEffect still counts as recognised: it is listed by PluginWords and reaches the dispatch
// probe, though its result is the same empty one an unknown word gives.
std::span<const PluginManager::Row> PluginManager::PluginTable() {
  static const Row rows[] = {
      {"load_transform_from_file", &PluginManager::LoadTransformFromFile},
      {"load_form_from_file", &PluginManager::LoadFormFromFile},
      {"clear_and_load_form_from_file", &PluginManager::ClearAndLoadFormFromFile},
      {"load_snapshot_from_file", &PluginManager::LoadSnapshotFromFile},
      {"load_vlt_from_string", &PluginManager::LoadVltFromString},
      {"load_mlp_from_file", &PluginManager::LoadMlpFromFile},
      {"load_csv_from_file", &PluginManager::LoadCsvFromFile},
      {"load_numpy_from_file", &PluginManager::LoadNumpyFromFile},
      {"load_image_from_file", &PluginManager::LoadImageFromFile},
      {"load_mesh_from_file", &PluginManager::LoadMeshFromFile},
      {"load_pointcloud_from_file", &PluginManager::LoadPointcloudFromFile},
      {"run_current_onnx_model", &PluginManager::NoEffect},
      {"compute_onnx_graph", &PluginManager::NoEffect},
      {"create_tensor", &PluginManager::CreateTensor},
      {"import_tensor", &PluginManager::ImportTensor},
      {"save_loc", &PluginManager::SaveLoc},
      {"save_universe", &PluginManager::SaveUniverse},
      {"auto_numbering_of_layers", &PluginManager::NoEffect},
      {"auto_numbering_of_layers_reverse", &PluginManager::NoEffect},
      {"insert_layer_yz_indexes", &PluginManager::NoEffect},
      {"insert_vbind_value_and_word", &PluginManager::InsertVbindValueAndWord},
      {"previous_slide", &PluginManager::NoEffect},
      {"next_slide", &PluginManager::NoEffect},
      {"add_to_slide", &PluginManager::NoEffect},
      {"open_presentation", &PluginManager::NoEffect},
      {"load_forgetful_graph", &PluginManager::NoEffect},
  };
  return rows;
}

// The template rows fix a command's number at compile time, so that several words can share one
// function while each row still has the common signature. ScaleFeatureMaps<1>, for example, steps
// the scale by 1 * 0.125, and the default and arrow cursor words both ask for 0x36001.
// "save_universe" stands in both tables and so works through either entry.
std::span<const PluginManager::Row> PluginManager::PluginFormTable() {
  static const Row rows[] = {
      {"save_universe", &PluginManager::SaveUniverse},
      {"load_onnx_from_name", &PluginManager::NoEffect},
      {"compile_layers", &PluginManager::CompileLayers},
      {"delete_layer", &PluginManager::DeleteLayer},
      {"manipulate_image_data", &PluginManager::ManipulateImageData},
      {"resize_image_stack", &PluginManager::ResizeImageStack},
      {"vbind_in", &PluginManager::VbindIn},
      {"vbind_out", &PluginManager::VbindOut},
      {"vbind_tensor", &PluginManager::VbindTensor},
      {"vbind_to_selected", &PluginManager::VbindToSelected},
      {"run_vpointed_sequence", &PluginManager::RunVpointedSequence},
      {"neuron_visualization", &PluginManager::NeuronVisualization},
      {"neuron_connection", &PluginManager::NeuronConnection},
      {"neuron_disconnection", &PluginManager::NeuronDisconnection},
      {"scale_feature_maps_up", &PluginManager::ScaleFeatureMaps<1>},
      {"scale_feature_maps_down", &PluginManager::ScaleFeatureMaps<-1>},
      {"load_and_run_user_input", &PluginManager::LoadAndRunUserInput},
      {"visualize_tensor_refresh", &PluginManager::VisualizeTensorRefresh},
      {"visualize_tensor_refresh_center", &PluginManager::VisualizeTensorRefreshCenter},
      {"visualize_feature_maps", &PluginManager::VisualizeFeatureMaps},
      {"tensor_export_npy", &PluginManager::TensorExportNpy},
      {"visualize_tensor_values", &PluginManager::VisualizeTensorValues},
      {"visualize_attribute_tensor", &PluginManager::VisualizeAttributeTensor},
      {"visualize_output_tensor", &PluginManager::VisualizeOutputTensor},
      {"visualize_input_tensor", &PluginManager::VisualizeInputTensor},
      {"add_visualize_tensor_tag", &PluginManager::AddVisualizeTensorTag},
      {"remove_visualize_tensor_tag", &PluginManager::RemoveVisualizeTensorTag},
      {"visualize_tensor_warning", &PluginManager::VisualizeTensorWarning},
      {"radio_button_clicked", &PluginManager::RadioButtonClicked},
      {"toggle_filter_visualization", &PluginManager::ToggleFilterVisualization},
      {"toggle_subgraph_view", &PluginManager::ToggleSubgraphView},
      {"close_panel", &PluginManager::ClosePanel},
      {"show_tooltip", &PluginManager::ShowTooltip},
      {"hide_tooltip", &PluginManager::HideTooltip},
      {"open_docs", &PluginManager::OpenDocs},
      {"www_help", &PluginManager::WwwHelp},
      {"www_slack", &PluginManager::WwwSlack},
      {"www_tutorial", &PluginManager::WwwTutorial},
      {"www_gallery", &PluginManager::WwwGallery},
      {"update", &PluginManager::Update},
      {"set_mouse_cursor_default", &PluginManager::SetCursorShape<0x36001>},
      {"set_mouse_cursor_hand", &PluginManager::SetCursorShape<0x36004>},
      {"set_mouse_cursor_arrow", &PluginManager::SetCursorShape<0x36001>},
      {"set_mouse_cursor_ibeam", &PluginManager::SetCursorShape<0x36002>},
      {"set_mouse_cursor_crosshair", &PluginManager::SetCursorShape<0x36003>},
      {"set_mouse_cursor_hresize", &PluginManager::SetCursorShape<0x36005>},
      {"set_mouse_cursor_vresize", &PluginManager::SetCursorShape<0x36006>},
      {"clear_universe", &PluginManager::ClearUniverse},
      {"reset_camera", &PluginManager::ResetCamera},
      {"refresh_camera", &PluginManager::RefreshCamera},
      {"open_settings", &PluginManager::OpenSettings},
      {"zoom_on_scroll", &PluginManager::ZoomOnScroll},
      {"close_modal", &PluginManager::CloseModal},
      {"tutorial_next", &PluginManager::TutorialNext},
      {"tutorial_previous", &PluginManager::TutorialPrevious},
      {"tutorial_open", &PluginManager::TutorialOpen},
  };
  return rows;
}

// The views point at string literals, not at the rows' own storage, so callers may keep them.
std::vector<std::string_view> PluginManager::PluginWords() {
  std::vector<std::string_view> words;
  for (const Row& row : PluginTable()) words.push_back(row.word);
  return words;
}

std::vector<std::string_view> PluginManager::PluginFormWords() {
  std::vector<std::string_view> words;
  for (const Row& row : PluginFormTable()) words.push_back(row.word);
  return words;
}

// Searches the table from the top and stops at the first equal word. The comparison is exact, so
// "save_loc" finds its row and "Save_loc" does not. Callers cannot tell an unknown word from a
// command that returned empty.
std::shared_ptr<Form> PluginManager::Dispatch(std::span<const Row> table, std::string_view entry,
                                              Form& command, const std::shared_ptr<Form>& scope) {
  const std::string& word = vlt::FirstWord(command);
  for (const Row& row : table) {
    if (row.word.size() != word.size() || row.word != word) continue;
    // The probe gets the row's word, not the form's, so the view it receives remains valid after
    // the command form is gone.
    if (dispatch_probe) {
      dispatch_probe(entry, row.word);
      return nullptr;
    }
    return (this->*row.run)(command, scope);
  }
  return nullptr;
}

// The word is tracked before the table is searched, so unknown words are reported too, and before
// the form is moved from. The moved form lives only until this call returns: a command that goes
// on later has to take what it needs from it. Commands reached through this entry get an empty
// scope.
std::shared_ptr<Form> PluginManager::CallPlugin(Form&& command) {
  Global::Analytics.Track("Plugin call " + vlt::FirstWord(command), nullptr, false);
  Form owned(std::move(command));
  return Dispatch(PluginTable(), "CallPlugin", owned, nullptr);
}

// The command is this call's own form, so a command may change it without touching the caller's.
// The scope may be empty, and it is passed on unchecked.
std::shared_ptr<Form> PluginManager::CallPluginForm(Form command, std::shared_ptr<Form> scope) {
  return Dispatch(PluginFormTable(), "CallPluginForm", command, scope);
}

std::shared_ptr<Form> PluginManager::NoEffect(Form&, const std::shared_ptr<Form>&) {
  return nullptr;
}

// Empty entries and forms without a "generator" property are passed over. The vector is walked in
// place, so no generator may add entries to it or remove them.
void PluginManager::ResolveGenerators(std::vector<std::shared_ptr<Form>>& forms) {
  for (const std::shared_ptr<Form>& form : forms) {
    if (!form) continue;
    std::shared_ptr<Form> generator = form->GetSharedProperty("generator");
    if (generator) generator->ExecuteTransforms(*core, form);
  }
}

// Depth 1 means the form's own "quad_compact", and each further level takes one more step: for
// depth 3 the loop runs with level 1 and 2, ending on the third quad. A depth of 0 or less acts
// like 1.
void PluginManager::SetQuadHighlight(std::shared_ptr<Form> form, int depth, glm::vec4 colour) {
  std::shared_ptr<Form> quad = form ? form->GetSharedProperty("quad_compact") : nullptr;
  for (int level = 1; quad && level < depth; ++level)
    quad = quad->GetSharedProperty("quad_compact");
  // A chain shorter than the depth ends here with a message; the last quad that was found is not
  // highlighted in its place.
  if (!quad) {
    std::cout << "Could not find appropriate quad to highlight at depth " << depth << " of "
              << (form ? form->type : std::string()) << std::endl;
    return;
  }
  // The old highlight goes first, so that highlighting a quad again replaces the colour and does
  // not stack a second form on it.
  quad->DeleteFormByType("highlight");
  quad->AddForm(CoreForms::BuildHighlight(colour, "highlight"));
}

// Compares the view's "view_type" with the "this_view_type" noted on its camera. Without a form or
// a view the answer is true. A view of "3D" with a camera marked "2D" gives true, while two
// missing words are equal and give false.
bool DoResetTensorCam(std::shared_ptr<Form> form) {
  // Looked up at every call: a panel that was replaced is never the one read.
  std::shared_ptr<Form> view = form ? form->GetSharedFormByType("tensor_view") : nullptr;
  if (!view) return true;
  // A missing owner or property yields an empty word, so a camera with no mark differs from any
  // named view and asks for a reset.
  auto first_word = [](const Form* owner, const char* type) {
    const Form* found = owner ? owner->GetPropertyPointer(type) : nullptr;
    return found ? vlt::FirstWord(*found) : std::string();
  };
  const std::string view_kind = first_word(view.get(), "view_type");
  const std::string camera_kind = first_word(view->GetPropertyPointer("camera"), "this_view_type");
  auto flat = [](const std::string& kind) {
    return kind == "2D" || kind == "tensor_values" || kind == "tensor_values_only";
  };
  // This test has to come before the plain comparison: "2D" and "tensor_values" are different
  // words, but changing between flat views keeps the camera.
  if (flat(view_kind) && flat(camera_kind)) return false;
  return view_kind != camera_kind;
}

void LaunchWebBrowser(std::string_view address) {
  std::string target(address.empty() ? vlt::commands::SiteAddress() : std::string(address));
  // An installed spawn service takes the place of starting a process. Only the direct path reports
  // a failure to start.
  auto services = vlt::commands::InstalledCommandServices().Get();
  if (services && services->spawn) {
    services->spawn({"xdg-open", target});
  } else if (!vlt::commands::SpawnDetached({"xdg-open", target})) {
    std::cerr << "Could not start the web browser" << std::endl;
  }
}

// Callers run this before deleting the forms, since the textures are found through the "texture"
// forms still in the tree. The forms themselves stay; without a form or a cache nothing happens.
void ClearTextureCache(std::shared_ptr<Form> form, CoreUI& core) {
  std::shared_ptr<vlt::TextureCache> cache = core.texture_cache;
  if (!form || !cache) return;
  for (const std::shared_ptr<Form>& texture : form->GetAllSharedFormsByType("texture", false)) {
    cache->ReleaseTexture(*texture);
  }
}

// The message reaches the error stream in every case, even without a text form. The highlight flag
// affects only the effects on the text.
void ShowError(std::string_view message, std::shared_ptr<Form> text, bool highlight) {
  std::cerr << message << std::endl;
  if (!text) return;
  vlt::SetFirstWord(*text, std::string(message));
  if (!highlight) return;
  // Both effects are optional: a text with no highlight or no "fade_out" form still shows its
  // message.
  if (std::shared_ptr<Form> mark = text->GetSharedProperty("highlight")) {
    vlt::SetFirstValue(*mark->GetOrAddProperty("a"), 1.0f);
  }
  if (std::shared_ptr<Form> fade = text->GetSharedFormByTag("fade_out")) {
    vlt::SetFirstWord(*fade->GetOrAddProperty("active"), "true");
  }
}
