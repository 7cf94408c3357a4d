// A CoreUI on an empty root "base" with a Timeline, as dialogs need one, and
// readers of the dialogs attached to it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/ConverterServices.h"
#include "formfile/CoreFiles.h"
#include "importers/DataIncludes.h"
#include "support/RecordingPluginCommands.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"
#include "ui/TextureCache.h"

namespace vlt::test {

// Tests that load resources: the embedded-file table is built for the suite, and the pictures
// that dialog forms include are read by the data importers, installed as the program does.
class WithEmbeddedTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoreFiles::Embedded = CoreFiles::Embed();
    readers_ = std::make_unique<ScopedService<DataIncludes>>(InstalledDataIncludes(),
                                                             importers::ConverterDataIncludes());
  }
  static void TearDownTestSuite() {
    readers_.reset();
    CoreFiles::Embedded.reset();
  }

 private:
  inline static std::unique_ptr<ScopedService<DataIncludes>> readers_;
};

// Remembers which texture forms it was asked to release.
class RecordingTextures : public TextureCache {
 public:
  void ReleaseTexture(const Form& texture) override { released.push_back(texture); }
  std::vector<Form> released;
};

struct DialogCore {
  DialogCore() : core(Form::MakeRoot("base")) {
    core.SetupTimeline();
    core.texture_cache = textures;
  }

  // Runs every posted task and queued form, as the frames of the main loop do.
  void Drain(int frames = 3) {
    for (int i = 0; i < frames; ++i) core.timeline->ProcessTimeline();
  }

  std::vector<std::shared_ptr<Form>> Dialogs() {
    return core.root->GetAllSharedPropertiesByTag("modal_panel_tag");
  }

  std::shared_ptr<Form> OnlyDialog() {
    auto dialogs = Dialogs();
    return dialogs.size() == 1 ? dialogs[0] : nullptr;
  }

  // Installs on this core a stand-in for the command layer that records every
  // command and hands it to `respond`; it goes with the core.
  std::shared_ptr<RecordingPluginCommands> RecordCommands(
      RecordingPluginCommands::Responder respond = {}) {
    auto commands = std::make_shared<RecordingPluginCommands>();
    if (respond) commands->SetResponder(std::move(respond));
    core.plugin_commands.Install(commands);
    return commands;
  }

  CoreUI core;
  std::shared_ptr<RecordingTextures> textures = std::make_shared<RecordingTextures>();
};

// The first words of the renderable texts below a form, breadth-first.
inline std::vector<std::string> ShownTexts(Form& form) {
  std::vector<std::string> texts;
  for (const auto& text : form.GetAllSharedFormsByType("text", false)) {
    if (text->HasProperty("renderable") && !FirstWord(*text).empty())
      texts.push_back(FirstWord(*text));
  }
  return texts;
}

// The buttons of a dialog (panels or quads) by their caption.
inline std::shared_ptr<Form> ButtonWithCaption(Form& dialog, const std::string& caption) {
  for (const char* type : {"button_panel", "button_quad"}) {
    for (const auto& button : dialog.GetAllSharedFormsByType(type, false)) {
      auto label = button->GetSharedFormByTag("modal_btn_caption_tag");
      if (label && FirstWord(*label) == caption) return button;
    }
  }
  return nullptr;
}

inline std::vector<std::string> Captions(Form& dialog) {
  std::vector<std::string> captions;
  for (const auto& label : dialog.GetAllSharedFormsByTag("modal_btn_caption_tag")) {
    captions.push_back(FirstWord(*label));
  }
  return captions;
}

// A button's sequence of that name (on the button or on its quad).
inline std::shared_ptr<Form> SequenceNamed(Form& button, const std::string& name) {
  for (const auto& sequence : button.GetAllSharedFormsByType("sequence", false)) {
    if (sequence->GetSubformWord("name", "") == name) return sequence;
  }
  return nullptr;
}

}  // namespace vlt::test
