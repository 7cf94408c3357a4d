// A CoreUI whose root holds what the commands look for (the universe, the
// status panel, the tooltip panel) and desktop services that record what the
// commands ask of them.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/CommandServices.h"
#include "commands/PluginManager.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "form/ServiceSlot.h"
#include "support/Process.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"

namespace vlt::test {

// Builds the smallest tree the commands can work on: universe_content beside panel_single, which
// holds the status and tooltip panels. Each subtree is filled before it is moved into its parent,
// because the local form is spent afterwards.
inline std::shared_ptr<Form> CommandRoot() {
  auto root = Form::MakeRoot("base");
  root->AddForm(Form("universe_content"));
  auto single = root->AddForm(Form("panel_single"));
  Form status("load_status_panel");
  // The status panel starts hidden and its counters start at zero, so a test can tell a finished
  // load from one that left a count behind.
  status.AddForm(Form("skip_form", "true"));
  Form sequence("sequence");
  sequence.AddForm(Form("active", "false"));
  status.AddForm(std::move(sequence));
  Form content("content");
  content.AddForm(Form("text", ""));
  status.AddForm(std::move(content));
  status.AddForm(Form("file_size_map", 0.0f));
  status.AddForm(Form("lines_counted", 0.0f));
  status.AddForm(Form("forms_counted", 0.0f));
  single->AddForm(std::move(status));
  Form tooltip("tooltip_panel");
  for (const char* field : {"botLeftX", "botLeftY", "width"}) tooltip.AddForm(Form(field, 0.0f));
  tooltip.AddForm(Form("height", 0.05f));
  Form label("content");
  // The text "old", the shown state and the id 42 are marks to be overwritten: hiding the tooltip
  // must turn them into an empty text, "true" and 0.
  label.AddForm(Form("text", "old"));
  tooltip.AddForm(std::move(label));
  tooltip.AddForm(Form("skip_form", "false"));
  tooltip.AddForm(Form("uuid_to_match", 42ULL));
  single->AddForm(std::move(tooltip));
  return root;
}

// The recording services append under the mutex. Tests read the vectors directly, so they should
// do so only when no command is still recording.
struct Recorded {
  std::mutex mutex;
  std::vector<int> cursors;
  std::vector<std::vector<std::string>> spawned;
  std::vector<std::string> dialogs;  // "open <folder> <filter>", ...
};

// The service lambdas capture this. The mutex inside recorded makes the struct impossible to copy
// or move, which keeps that pointer valid.
struct CommandCore {
  CommandCore() : core(CommandRoot()) {
    core.SetupTimeline();
    // Points at the form already in the root, so changes made through either path show in both.
    core.universe_content = core.root->GetSharedProperty("universe_content");
    auto services = std::make_shared<commands::CommandServices>();
    services->open_file = [this](const std::string& folder, const char* filter) {
      Note("open " + folder + " " + filter);
      return answer;
    };
    services->open_files = [this](const std::string& folder, const char* filter) {
      Note("open_many " + folder + " " + filter);
      // An empty answer becomes an empty list, not a list with one empty name.
      return answer.empty() ? std::vector<std::string>{} : std::vector<std::string>{answer};
    };
    services->save_file = [this](const std::string& folder, const char* filter) {
      Note("save " + folder + " " + filter);
      return answer;
    };
    services->set_cursor = [this](int shape) {
      std::lock_guard lock(recorded.mutex);
      recorded.cursors.push_back(shape);
    };
    services->spawn = [this](const std::vector<std::string>& argv) {
      std::lock_guard lock(recorded.mutex);
      recorded.spawned.push_back(argv);
    };
    installed = std::make_unique<ScopedService<commands::CommandServices>>(
        commands::InstalledCommandServices(), services);
  }

  void Note(std::string text) {
    std::lock_guard lock(recorded.mutex);
    recorded.dialogs.push_back(std::move(text));
  }

  // Several frames give a task that posts another task a later drain to run in.
  void Drain(int frames = 3) {
    for (int i = 0; i < frames; ++i) core.timeline->ProcessTimeline();
  }

  // Drains frames until `done` holds or five seconds pass.
  bool DrainUntil(const std::function<bool()>& done) {
    // Meant for work that finishes on another thread or after a delay. The condition is tested
    // after each drain, with a 5 ms pause between tries, and false means the time ran out.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      Drain(1);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Looks the panel up on each call and relies on the layout from CommandRoot, since a missing
  // panel would be a null dereference.
  Form& Status() {
    return *core.root->GetSharedProperty("panel_single")->GetSharedProperty("load_status_panel");
  }
  Form& Tooltip() {
    return *core.root->GetSharedProperty("panel_single")->GetSharedProperty("tooltip_panel");
  }
  std::string StatusText() {
    return FirstWord(Status().GetPropertyReference("content").GetPropertyReference("text"));
  }

  // Sends a bare word through CallPlugin. CallForm instead passes a whole command form, needed
  // when the command carries children such as the pressed button. Both use a new PluginManager per
  // call.
  std::shared_ptr<Form> Call(const std::string& word) {
    return PluginManager(core).CallPlugin(Form("plugin_call", word));
  }
  std::shared_ptr<Form> CallForm(Form command) {
    return PluginManager(core).CallPluginForm(std::move(command), core.root);
  }

  // What the file dialogs return; empty stands for a cancelled dialog.
  std::string answer;
  Recorded recorded;
  CoreUI core;
  // Declared last and so destroyed first, before the core and the records that the service lambdas
  // write to.
  std::unique_ptr<ScopedService<commands::CommandServices>> installed;
};

}  // namespace vlt::test
