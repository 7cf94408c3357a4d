// The universe jobs: clear, close, delete, save and load. Their handlers run
// on a socket thread and only post the job; the jobs change the tree, the
// registry and the window on the main thread.
#include <boost/log/trivial.hpp>
#include <filesystem>
#include <iostream>

#include "api/ClientFiles.h"
#include "api/DispatchUI.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/CoreFiles.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"
#include "veltra/proto/vobj.pb.h"

void DispatchUI::HandleClearUniverse(const veltra::Vobj&) {
  ledger.Clear();
  core->timeline->Add([this] { HandleClearUniverseSync(); });
}

void DispatchUI::HandleClearUniverseSync() {
  if (universe) universe->DeepDeleteChildren();
  registry.clear();
  if (host_hooks.clear_resources) host_hooks.clear_resources();
  if (debugger) vlt::SetFirstWord(*debugger->GetOrAddProperty("skip_form"), "true");
}

void DispatchUI::HandleCloseWindow(const veltra::Vobj& request) {
  const bool close =
      request.data_case() == veltra::Vobj::kClosewindow && request.closewindow().close();
  core->timeline->Add([this, close] {
    if (host_hooks.set_window_should_close) host_hooks.set_window_should_close(close);
  });
}

void DispatchUI::HandleDeleteRequest(std::uint64_t id) {
  ledger.Forget(id);
  core->timeline->Add([this, id] {
    if (!HasId(id)) {
      std::cerr << "[!] Delete error: object doesn't exist in veltra." << std::endl;
      return;
    }
    if (std::shared_ptr<Form> live = LookupId(id)) RemoveLiveForm(live);
    registry.erase(id);
  });
}

void DispatchUI::ForgetDeletedObjects() {
  // A deletion in the window hides a form by marking its type with "~"; an
  // undo brings it back, counted again when it is next sent.
  auto hidden = [](std::shared_ptr<Form> form) {
    for (int depth = 0; form && depth < 100000; ++depth) {
      if (!form->type.empty() && form->type.front() == '~') return true;
      form = form->parent.lock();
    }
    return false;
  };
  for (const auto& [id, entry] : registry) {
    std::shared_ptr<Form> form = entry.lock();
    if (!form || hidden(form)) ledger.Forget(id);
  }
}

void DispatchUI::HandleSave(const veltra::Vobj& request) {
  for (const std::string& path : request.filepath())
    core->timeline->Add([this, path] { RunSaveJob(path); });
}

void DispatchUI::RunSaveJob(const std::string& path) {
  // Objects without a client name are saved under their id, so a load can
  // bind them again.
  for (const auto& [id, entry] : registry) {
    std::shared_ptr<Form> form = entry.lock();
    if (form && !form->HasProperty("API_object_uuid"))
      form->AddForm(Form("API_object_uuid", std::to_string(id)));
  }
  std::cout << "Saving new .vlt file at " << path << std::endl;
  BOOST_LOG_TRIVIAL(info) << "API save to \"" << path << "\"";
  if (!universe) return;

  // Whatever the path names is left alone: the save takes a free name beside
  // it, and says which.
  vlt::Converter saver;
  const std::string written = saver.SaveFile(universe, path, core);
  if (written.empty()) {
    core->timeline->Error("Universe not saved to \"" + vlt::Converter::SaveFileName(path) + "\"");
    return;
  }
  core->timeline->DisplayMessage("INFO:", "Universe saved as " + written);
}

void DispatchUI::HandleLoad(const veltra::Vobj& request) {
  core->timeline->Add(
      [this, message = std::make_shared<const veltra::Vobj>(request)] { RunLoadJob(*message); });
}

void DispatchUI::RunLoadJob(const veltra::Vobj& request) {
  if (!universe) return;
  const bool binds =
      request.data_case() == veltra::Vobj::kLoad && request.load().load_tag_size() > 0;
  for (const std::string& path : request.filepath()) {
    std::cout << "Loading .vlt file from " << path << std::endl;
    BOOST_LOG_TRIVIAL(info) << "API load from \"" << path << "\"";

    // One file that cannot be loaded does not stop the others.
    std::shared_ptr<Form> loaded;
    try {
      if (!CoreFiles::HasEmbeddedFile(path)) {
        if (std::string problem = vlt::ClientFileProblem(path, vlt::kMaxClientFormFileBytes);
            !problem.empty()) {
          throw std::runtime_error(problem);
        }
      }
      loaded = converter.LoadAndInit(path, "", nullptr);
    } catch (const std::exception& error) {
      core->timeline->Error("Could not load \"" + path + "\": " + error.what());
      continue;
    }

    ChooseParent(request)->AddForm(loaded);
    if (!binds) continue;

    // Client names recorded in the file bind the client's new ids; the first
    // match in breadth-first order wins.
    const std::vector<std::shared_ptr<Form>> named =
        loaded->GetAllSharedFormsByTag("API_object_uuid", false, false);
    for (const veltra::LoadTag& tag : request.load().load_tag()) {
      auto match =
          std::find_if(named.begin(), named.end(), [&tag](const std::shared_ptr<Form>& form) {
            return vlt::FirstWord(form->GetPropertyReference("API_object_uuid")) == tag.tag();
          });
      if (match == named.end()) {
        std::cout << "Could not find object with python unique name " << tag.tag()
                  << " in the universe. Python object handler not bound to in-universe object."
                  << std::endl;
        continue;
      }
      registry[tag.id()] = *match;
    }
  }
  // Links between the loaded trees and the rest of the universe.
  universe->InitializeVpointers(false);
}
