/*
 * Brings a CoreUI up in a fixed order: load services, configuration, universe tree, Timeline,
 * version check. Each step uses what the one before it left in the members. The constructor that
 * wraps a given tree stops after the services, so its timeline and version_check stay null until
 * SetupTimeline is called.
 */
#include "ui/CoreUI.h"

#include <stdexcept>

#include "form/Form.h"
#include "form/FormFields.h"
#include "model/OnnxRuntime.h"
#include "net/Updates.h"
#include "transform/Timeline.h"
#include "ui/CoreLoadServices.h"

CoreUI::CoreUI() {
  vlt::InstallCoreLoadServices();
  LoadUniverse();
}

CoreUI::CoreUI(std::shared_ptr<Form> root_form) : root(std::move(root_form)) {
  vlt::InstallCoreLoadServices();
}

// Defined here because destroying version_check needs the complete VersionCheck type, which the
// header only declares.
CoreUI::~CoreUI() = default;

std::shared_ptr<Form> CoreUI::LoadVLT(const std::string& path) {
  return converter.LoadAndInit(path, "", nullptr);
}

void CoreUI::LoadUniverse() {
  std::shared_ptr<Form> config = LoadVLT("forms/config.vlt");
  std::shared_ptr<Form> tree = config->GetSharedProperty("tree");
  // Without a universe file name there is nothing to fall back to.
  if (!tree || tree->word.empty() || tree->word[0].empty()) {
    throw std::runtime_error("[!] The configuration \"forms/config.vlt\" names no universe file");
  }

  std::shared_ptr<Form> base = Form::MakeRoot("base");
  std::shared_ptr<Form> universe = LoadVLT(tree->word[0]);
  base->AddForm(universe);
  // Assigned only after both files have loaded, so an exception from either leaves the previous
  // root in place. The lookup and SetupTimeline below read it.
  root = base;

  debug = config->GetSharedProperty("debug");
  threading = config->GetSharedProperty("threading");
  universe_content = root->GetSharedFormByType("universe_content", false);

  SetupTimeline();

  if (std::shared_ptr<Form> menu = root->GetSharedFormByTag("main_menu_engine")) {
    if (std::shared_ptr<Form> skip = menu->GetSharedProperty("skip_form")) {
      vlt::SetFirstWord(*skip, "false");
    }
  }

  // Start-up does not wait for the answer: the buttons change in a later frame.
  version_check->Start(root);
}

void CoreUI::SetupTimeline() {
  std::shared_ptr<Form> hardware_timeline =
      root ? root->GetSharedFormByType("hardware_timeline", false) : nullptr;
  timeline = std::make_shared<Timeline>(*this);
  timeline->BindTree(root, hardware_timeline);
  // The callback holds the Timeline weakly: a check that ends after the Timeline is gone drops its
  // task instead of keeping it alive.
  version_check = std::make_unique<Network::Updates::VersionCheck>(
      [weak = std::weak_ptr<Timeline>(timeline)](std::function<void()> task) {
        if (const std::shared_ptr<Timeline> target = weak.lock()) target->Add(std::move(task));
      });
}

std::shared_ptr<vlt::ort::Env> CoreUI::OrtEnvironment() {
  // Threads that arrive during the first call wait for it to finish. If creation throws, the flag
  // stays unset and the next call tries again.
  std::call_once(ort_env_once_, [this] {
    ort_env_ = std::make_shared<vlt::ort::Env>(ORT_LOGGING_LEVEL_WARNING, "");
  });
  return ort_env_;
}

void CoreUI::tickTimer() {
  total_frame_timer.start = std::chrono::steady_clock::now();
}
