// The loading and saving commands of PluginManager::CallPlugin.
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/Master.h"
#include "commands/CommandServices.h"
#include "commands/PluginManager.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/Converter.h"
#include "host/Host.h"
#include "importers/Assimp.h"
#include "importers/ImportChild.h"
#include "interaction/Manipulation.h"
#include "model/KerasHelper.h"
#include "render/FormBounds.h"
#include "tensor/TensorHelper.h"
#include "transform/Timeline.h"
#include "ui/CoreForms.h"
#include "ui/CoreUI.h"

namespace {

using vlt::commands::OpenFile;
using vlt::commands::OpenFiles;
using vlt::commands::SaveFile;

// Runs a load, reporting any failure with its fixed message and giving no form.
template <typename Load>
std::shared_ptr<Form> Guarded(CoreUI& core, const char* message, Load&& load) {
  // An ImportStopped adds its own text to the fixed message; any other exception shows the message
  // alone. A load that returns null without throwing, such as a cancelled dialog, reports nothing.
  // Changes made before a throw are not undone.
  try {
    return load();
  } catch (const vlt::importers::ImportStopped& stopped) {
    core.timeline->Error(std::string(message) + " " + stopped.what());
    return nullptr;
  } catch (...) {
    core.timeline->Error(message);
    return nullptr;
  }
}

const Form* Property(const Form& form, const char* type) {
  return form.GetPropertyPointer(type);
}

std::string ParentFolder(const std::string& path) {
  // parent_path drops the final slash, so it is put back: "forms/a.vlt" gives "forms/".
  return std::filesystem::path(path).parent_path().string() + "/";
}

// A solid is seen from a third of a right angle to the right and a quarter
// above the front, so that its sides show apart.
constexpr glm::vec2 kSolidView(1.05f, 1.18f);
// A stack of pictures stands turned a quarter about y, its pictures edge-on
// to the front: it is seen from its side, a little above.
constexpr glm::vec2 kStackView(0.45f, 1.35f);

// The nearest panel above the form whose camera shows it.
std::shared_ptr<Form> ShowingPanel(const Form& form) {
  // The search starts at the parent, so the form itself is never the answer. A panel without a
  // camera is passed over in favour of one higher up, and a form not yet placed has no parent and
  // gives null.
  for (std::shared_ptr<Form> up = form.parent.lock(); up; up = up->parent.lock()) {
    if (up->HasProperty("panel") && up->HasProperty("camera")) return up;
  }
  return nullptr;
}

}  // namespace

// Hands the loaded form back unchanged, null included, so a loader can wrap its return value in
// this call. The camera move is merely queued.
std::shared_ptr<Form> PluginManager::FocusWhenPlaced(std::shared_ptr<Form> loaded,
                                                     std::optional<glm::vec2> angles) const {
  if (!loaded || !core || !core->timeline) return loaded;
  // The command's caller places what it returns; the task runs after that.
  core->timeline->Add([weak = std::weak_ptr<Form>(loaded), angles] {
    // The task holds the form weakly and does not capture the manager, so it can outlive both; a
    // form deleted before the task runs is left alone.
    const std::shared_ptr<Form> form = weak.lock();
    if (!form) return;
    const std::shared_ptr<Form> panel = ShowingPanel(*form);
    const std::optional<vlt::render::WorldBox> box = vlt::render::WorldBounds(*form);
    // Without a panel above the form, or without bounds to fit, the camera stays where it is.
    if (!panel || !box) return;
    Manipulation::CameraFocus(*panel, box->Centre(), box->Radius(), angles);
  });
  return loaded;
}

std::shared_ptr<Form> PluginManager::LoadTransformFromFile(Form&, const std::shared_ptr<Form>&) {
  return Guarded(*core, "Failed to load transform!", [&]() -> std::shared_ptr<Form> {
    std::string path = OpenFile(*core, "transforms", "vlt");
    // An empty path means that no file was chosen. That gives no form and no error message, here
    // and in the other dialog commands that test for it.
    if (path.empty()) return nullptr;
    return vlt::Converter().LoadAndInit(path, "", nullptr);
  });
}

// Asks for a model file and starts loading it, clearing the scene first if wanted. It returns
// nothing, because most formats are read on another thread.
void PluginManager::StartLoad(bool clear_first) {
  PluginManager copy(*this);
  std::string path = OpenFile(*core, "models", "h5,vlt,onnx,vltx");
  if (path.empty()) return;
  // Clearing waits until a path is known, so a cancelled dialog leaves the scene untouched. It
  // must also come before the load starts, or it could remove what was just loaded.
  if (clear_first) {
    Host* host = core->GetHostPtr();
    if (host) {
      host->ClearUniverseSync();
    } else if (universe) {
      universe->DeepDeleteChildren();
    }
  }
  // Keras files are handed over on the calling thread; the other extensions go to the worker
  // below.
  if (std::filesystem::path(path).extension() == ".h5") {
    vlt::LoadKerasModel(*core, path);
    return;
  }
  // The thread is detached and may outlast this manager, so it owns its copy of the manager and of
  // the path. An exception leaving the thread would end the program, so LoadFileWorker has to deal
  // with its own failures.
  std::thread([copy = std::move(copy), path]() mutable { copy.LoadFileWorker(path); }).detach();
}

// The null result means there is nothing for the caller to place, not that the load failed.
std::shared_ptr<Form> PluginManager::LoadFormFromFile(Form&, const std::shared_ptr<Form>&) {
  StartLoad(false);
  return nullptr;
}

std::shared_ptr<Form> PluginManager::ClearAndLoadFormFromFile(Form&, const std::shared_ptr<Form>&) {
  StartLoad(true);
  return nullptr;
}

// Takes one of two routes: a .vltx path is replayed through the host's dispatcher, while another
// file is loaded and sorted into the universe in place of the previous snapshot.
std::shared_ptr<Form> PluginManager::LoadSnapshotFromFile(Form& command,
                                                          const std::shared_ptr<Form>&) {
  // An open message is closed first, so that an error reported further down is not closed with it.
  core->timeline->CloseMessage();
  return Guarded(*core, "Failed to load snapshot!", [&]() -> std::shared_ptr<Form> {
    // The path is stored in the transform around the command, not in the command itself.
    std::shared_ptr<Form> transform = command.GetFirstAncestor("transform");
    if (!transform) return nullptr;
    std::shared_ptr<Form> snapshot_path = transform->GetSharedFormByType("snapshot_path");
    if (!snapshot_path) return nullptr;
    const std::string path = vlt::FirstWord(*snapshot_path);
    if (path.find(".vltx") != std::string::npos) {
      Host* host = core->GetHostPtr();
      if (!host || !host->network) {
        core->timeline->Error("Snapshot replays need the running program");
        return nullptr;
      }
      // The universe is cleared only once the network is known to exist, so a refused replay
      // leaves it as it was.
      host->ClearUniverse();
      host->network->dispatcher.HandleSnapshot(path);
      return nullptr;
    }
    // The converter needs a name here because its generator_parents are read after the load; a
    // temporary would be gone by then.
    vlt::Converter converter;
    std::shared_ptr<Form> loaded = converter.LoadAndInit(path, "", core);
    std::vector<std::shared_ptr<Form>> generators(converter.generator_parents.begin(),
                                                  converter.generator_parents.end());
    ResolveGenerators(generators);
    // Without a universe there is nothing to sort into, so the loaded form goes to the caller
    // whole.
    if (!universe) return loaded;
    // The previous snapshot lives in two places: its panels, found by the snapshot_panel mark set
    // below, and one vsnapshot form with the rest. Both must go, or the old and new snapshots
    // would show together.
    for (const std::shared_ptr<Form>& panel :
         universe->GetAllSharedPropertiesByTag("snapshot_panel")) {
      universe->DeleteFormByUuid(vlt::FirstUuid(*panel));
    }
    universe->DeleteAllFormsByType("vsnapshot", false);
    auto snapshot = std::make_shared<Form>("vsnapshot");
    if (!loaded || loaded->type != "vmodule") return loaded;
    for (const std::shared_ptr<Form>& child : loaded->GetAllSubForms(false)) {
      // Panels go directly under the universe and other children into the vsnapshot: a module with
      // one panel and three other forms adds two children to the universe.
      if (child->HasProperty("panel")) {
        child->GetOrAddProperty("snapshot_panel");
        universe->AddForm(child);
      } else {
        snapshot->AddForm(child);
      }
    }
    universe->AddForm(snapshot);
    // The children are already placed, so returning the module would offer them to the caller a
    // second time.
    return nullptr;
  });
}

std::shared_ptr<Form> PluginManager::LoadVltFromString(Form& command,
                                                       const std::shared_ptr<Form>&) {
  return Guarded(*core, "Failed to load [.vlt] file!", [&]() -> std::shared_ptr<Form> {
    const Form* filename = Property(command, "filename");
    if (!filename || vlt::FirstWord(*filename).empty()) return nullptr;
    const std::string path = vlt::FirstWord(*filename);
    // The directory is a member and keeps this value after the command, even if the load then
    // fails. An empty filename returns earlier and leaves it alone.
    directory = ParentFolder(path);
    return vlt::Converter().LoadAndInit(path, directory, nullptr);
  });
}

std::shared_ptr<Form> PluginManager::LoadMlpFromFile(Form&, const std::shared_ptr<Form>&) {
  return Guarded(*core, "Failed to load MLP!", [&] {
    return FocusWhenPlaced(vlt::Converter().LoadAndInit(
        "forms/components/core_ui/basic_dnn_convention.vlt", "", nullptr));
  });
}

std::shared_ptr<Form> PluginManager::LoadCsvFromFile(Form&, const std::shared_ptr<Form>&) {
  return Guarded(*core, "Failed to load [.csv] file!", [&]() -> std::shared_ptr<Form> {
    std::string path = OpenFile(*core, "csv", "csv");
    return path.empty() ? nullptr : FocusWhenPlaced(vlt::Converter().CsvToForm(path));
  });
}

std::shared_ptr<Form> PluginManager::LoadNumpyFromFile(Form&, const std::shared_ptr<Form>&) {
  return Guarded(*core, "Failed to load [.npy] file!", [&]() -> std::shared_ptr<Form> {
    std::string path = OpenFile(*core, "np", "npz,npy");
    return path.empty() ? nullptr : FocusWhenPlaced(vlt::Converter().LoadNumpy(path, false));
  });
}

std::shared_ptr<Form> PluginManager::LoadImageFromFile(Form&, const std::shared_ptr<Form>&) {
  return Guarded(*core, "Failed to load image!", [&] {
    std::shared_ptr<Form> stack = vlt::Converter().LoadImageFiles(
        OpenFiles(*core, "images", "png,jpg,tga,bmp,gif,hdr,pic,jpeg"), false, false);
    // A stack with a stack_size of 2 or more is turned to show its pictures apart. A single
    // picture, or a stack without that property, is focused without given angles, and a null stack
    // passes through.
    const Form* size = stack ? Property(*stack, "stack_size") : nullptr;
    const bool several = size != nullptr && vlt::FirstValue(*size) >= 2.0f;
    return FocusWhenPlaced(stack, several ? std::optional<glm::vec2>(kStackView) : std::nullopt);
  });
}

std::shared_ptr<Form> PluginManager::LoadMeshFromFile(Form&, const std::shared_ptr<Form>&) {
  return Guarded(*core, "Failed to load mesh!", [&]() -> std::shared_ptr<Form> {
    std::vector<std::string> paths = OpenFiles(*core, "meshes", "obj,ply,glb,gltf");
    if (paths.empty()) return nullptr;
    // A single mesh is returned as it is, without a group around it.
    if (paths.size() == 1) return FocusWhenPlaced(LoadMeshFile(paths[0], false), kSolidView);
    auto group = std::make_shared<Form>("mesh_group");
    for (const std::string& path : paths) {
      if (path.empty()) continue;
      // A file that gives null is left out and the others are kept, but an exception from any one
      // file reaches Guarded and drops the whole group.
      if (std::shared_ptr<Form> mesh = LoadMeshFile(path, false)) group->AddForm(mesh);
    }
    // A zero position and rotation with unit scale leave the meshes where their files put them,
    // and let the group be moved as one.
    group->AddForm(CoreForms::BuildPosition(0, 0, 0));
    group->AddForm(CoreForms::BuildRotation(0, 0, 0));
    group->AddForm(CoreForms::BuildScale(1, 1, 1));
    return FocusWhenPlaced(group, kSolidView);
  });
}

std::shared_ptr<Form> PluginManager::LoadPointcloudFromFile(Form&, const std::shared_ptr<Form>&) {
  return Guarded(*core, "Failed to load pointcloud!", [&]() -> std::shared_ptr<Form> {
    std::string path = OpenFile(*core, "data", "las,laz,xml,obj,ply,glb,gltf");
    return path.empty() ? nullptr : FocusWhenPlaced(vlt::Converter().LoadPointCloud(path));
  });
}

// A fixed fill is tried before a random one, so it wins if both are set. With neither, no tensor
// is made.
std::shared_ptr<Form> PluginManager::CreateTensor(Form& command, const std::shared_ptr<Form>&) {
  std::shared_ptr<Form> shape = command.GetSharedProperty("shape");
  if (!shape || vlt::FirstWord(*shape).empty()) return nullptr;
  const Form* fill_value = Property(command, "fill_value");
  // The same form carries the switch as its word and the fill number as its value.
  if (fill_value && vlt::FirstWord(*fill_value) == "true") {
    return TensorHelper::CreateFilledValueTensor(shape, vlt::FirstValue(*fill_value));
  }
  const Form* random = Property(command, "fill_random");
  // Both bounds are checked here because they are dereferenced unchecked in the call below.
  if (random && vlt::FirstWord(*random) == "true" && random->HasProperty("min") &&
      random->HasProperty("max")) {
    return TensorHelper::CreateFilledRandomTensor(shape, vlt::FirstValue(*Property(*random, "min")),
                                                  vlt::FirstValue(*Property(*random, "max")));
  }
  return nullptr;
}

std::shared_ptr<Form> PluginManager::ImportTensor(Form& command, const std::shared_ptr<Form>&) {
  const Form* file = Property(command, "npz_file");
  const Form* name = Property(command, "tensor_name");
  const Form* type = Property(command, "type");
  // The tensor name is required for both formats, though the .npy route does not use it.
  if (!file || !name || !type) return nullptr;
  const std::string& path = vlt::FirstWord(*file);
  const bool visualize = command.HasProperty("visualize");
  vlt::Converter converter;
  // The last letter picks the reader: "weights.npy" ends in y and holds one array, while
  // "weights.npz" is an archive from which the array is picked by name.
  if (path.ends_with("y")) return converter.LoadNpyToTensor(path, vlt::FirstWord(*type), visualize);
  return converter.LoadNpzToTensor(path, vlt::FirstWord(*name), vlt::FirstWord(*type), visualize);
}

// Saves nothing itself: it returns a plugin_call form naming save_form for the caller to place.
std::shared_ptr<Form> PluginManager::SaveLoc(Form&, const std::shared_ptr<Form>&) {
  auto call = std::make_shared<Form>("plugin_call", "");
  call->AddForm(Form("save_form"));
  return call;
}

std::shared_ptr<Form> PluginManager::SaveUniverse(Form& command, const std::shared_ptr<Form>&) {
  const std::string chosen = SaveFile(*core, "forms", "vlt");
  // The universe the transform matched; a button that matched none saves the whole universe.
  std::shared_ptr<Form> content = command.GetSharedFormByType("universe_content");
  if (!content) content = universe;
  if (chosen.empty() || !content) return nullptr;
  // The returned name is the one shown to the user, and an empty one means that nothing was saved.
  const std::string written = vlt::Converter().SaveFile(content, chosen, core);
  if (written.empty()) {
    core->timeline->Error("Could not save the universe to " + chosen);
  } else {
    core->timeline->DisplayMessage("INFO:", "Universe saved as " + written);
  }
  return nullptr;
}

std::shared_ptr<Form> PluginManager::InsertVbindValueAndWord(Form&, const std::shared_ptr<Form>&) {
  std::shared_ptr<Form> loaded = vlt::Converter().LoadAndInit(
      "forms/components/core_ui/vbind_value_and_word.vlt", "", nullptr);
  if (!loaded) return nullptr;
  // The binders take the uuid of the form just loaded, so they refer to this copy and not to
  // another one inserted from the same file.
  const std::string id = std::to_string(vlt::FirstUuid(*loaded));
  for (const std::shared_ptr<Form>& binder : loaded->GetAllSharedFormsByType("uuid_binder", true)) {
    // Changing the type turns the placeholder into a real uuid form, so a later search for
    // uuid_binder no longer finds it.
    binder->type = "uuid";
    vlt::SetFirstWord(*binder, id);
  }
  return loaded;
}
