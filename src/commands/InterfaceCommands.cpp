// The interface commands of PluginManager::CallPluginForm: tooltips, closing
// panels, the cursor, the web pages, the camera, the settings and the tutorial.
#include <charconv>
#include <chrono>
#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>

#include "commands/CommandServices.h"
#include "commands/PluginManager.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "form/Global.h"
#include "host/Host.h"
#include "model/ONNXHelper.h"
#include "net/AnalyticsProvider.h"
#include "render/RendererOpenGL3.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"
#include "ui/Modal.h"

namespace {

constexpr int kArrowCursor = 0x36001;

std::shared_ptr<Form> TooltipPanel(const PluginManager& manager) {
  // Any of these parts may be missing, and the callers treat an empty result as nothing to show or
  // hide.
  std::shared_ptr<Form> single =
      manager.root ? manager.root->GetSharedProperty("panel_single") : nullptr;
  return single ? single->GetSharedProperty("tooltip_panel") : nullptr;
}

// The host, or an error naming what needed it.
Host* RequireHost(CoreUI& core, const char* what) {
  Host* host = core.GetHostPtr();
  // The error is posted here, so callers only have to skip their work on null.
  if (!host) core.timeline->Error(std::string(what) + " needs the running program");
  return host;
}

// The uuid of the form under the pointer, or `fallback` when the word is not a number.
unsigned long long HoveredUuid(const std::shared_ptr<Form>& mouse, unsigned long long fallback) {
  const Form* hover = mouse ? mouse->GetPropertyPointer("hover_uuid") : nullptr;
  if (!hover) return fallback;
  const std::string& word = vlt::FirstWord(*hover);
  unsigned long long id = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), id);
  // The whole word must be a number that fits. "12a" stops at the letter and gives `fallback`, as
  // do an empty word and a number too large for the type.
  return error == std::errc() && end == word.data() + word.size() && !word.empty() ? id : fallback;
}

std::string FirstWordOf(const std::shared_ptr<Form>& form) {
  return form ? vlt::FirstWord(*form) : std::string();
}

}  // namespace

namespace vlt::commands {

TooltipPlace PlaceTooltip(double x, double y, double fb_width, double fb_height, double scale,
                          double height, std::size_t text_bytes) {
  // The results are fractions of the window, with y counted from the bottom. With the pointer at
  // (400, 300) in an 800 by 600 window, scale 1, height 0.05 and 20 bytes of text, the width is
  // about 0.129, the left edge 0.505 and the bottom 0.435.
  constexpr double kLetter = 0.0053181;
  constexpr double kMargins = 0.0225;
  scale = std::abs(scale);
  // A scale of 0 would make the divisors below infinite and place every tooltip as if the pointer
  // were in the top left corner.
  if (scale == 0.0) scale = 1.0;
  const auto width = static_cast<float>(kLetter * static_cast<double>(text_bytes) + kMargins);
  // The size is in framebuffer pixels while the pointer is in window units, so the scale is
  // divided out: at 1600 pixels and scale 2, x = 400 lies at 0.5.
  double left = x / (fb_width / scale);
  // The pointer's y grows downwards and the panel's upwards, hence the subtraction from 1.
  const double cursor = 1.0 - y / (fb_height / scale);
  double bottom = cursor - height;
  left += 0.005;
  // The shifts keep the box a little away from the pointer. The result may fall below the window,
  // which the last test corrects: a cursor at 0.04 with height 0.05 gives -0.025, and the box
  // moves up to 0.055.
  bottom -= 0.015;
  if (left + width > 0.99) {
    // The box is pushed back so that its right edge lies at 0.99: a width of 0.129 puts the left
    // edge at 0.861.
    left = 0.99 - width;
  } else if (left < 0.01) {
    left = 0.01;
  }
  // Near the window's foot the tooltip goes above the cursor: it never leaves the window.
  if (bottom < 0.01) bottom = cursor + 0.015;
  // Font size and text position are relative to the box, so both are divided by its width; the
  // letters then keep their size in the window however long the text is. The text starts half the
  // margin in from the left edge, which is -0.5.
  return {static_cast<float>(left), static_cast<float>(bottom), width,
          static_cast<float>(kLetter / width), static_cast<float>(-0.5 + kMargins / 2.0 / width)};
}

}  // namespace vlt::commands

std::shared_ptr<Form> PluginManager::ClosePanel(Form& command, const std::shared_ptr<Form>&) {
  Global::Analytics.Track("Closed", nullptr, false);
  std::shared_ptr<Form> button = command.GetSharedFormByType("button_panel_close", false);
  std::shared_ptr<Form> panel = button ? button->parent.lock() : nullptr;
  std::shared_ptr<Form> holder = panel ? panel->parent.lock() : nullptr;
  // A close button that is not inside a panel with a parent of its own has nothing to remove, and
  // the command ends quietly.
  if (!holder) return nullptr;
  // The removal waits for a Timeline task, so the tree does not change under the command being
  // run. The captured pointers keep the panel and its holder alive until then.
  core->timeline->Add([self = *this, panel, holder] {
    // The cache is cleared while the panel is still in its holder, before the deletion takes it
    // out.
    ClearTextureCache(panel, *self.core);
    holder->DeleteFormByUuid(vlt::FirstUuid(*panel));
  });
  return nullptr;
}

std::shared_ptr<Form> PluginManager::ShowTooltip(Form& command, const std::shared_ptr<Form>&) {
  // The text lies in different places: a "quad_compact" keeps it in the injector of its
  // "hover_entered" sequence, a "vtab" in the effect of that sequence's transform. The first kind
  // wins when both are ancestors, and a missing step leaves the text empty.
  std::string text;
  unsigned long long id = 0;
  if (std::shared_ptr<Form> quad = command.GetFirstAncestor("quad_compact")) {
    id = vlt::FirstUuid(*quad);
    std::shared_ptr<Form> sequence = quad->GetSequenceWithName("hover_entered");
    std::shared_ptr<Form> injector = sequence ? sequence->GetSharedProperty("injector") : nullptr;
    text = FirstWordOf(injector ? injector->GetSharedFormByType("data", false) : nullptr);
  } else if (std::shared_ptr<Form> tab = command.GetFirstAncestor("vtab")) {
    id = vlt::FirstUuid(*tab);
    std::shared_ptr<Form> sequence = tab->GetSequenceWithName("hover_entered");
    std::shared_ptr<Form> transform = sequence ? sequence->GetSharedProperty("transform") : nullptr;
    std::shared_ptr<Form> effect = transform ? transform->GetSharedProperty("effect") : nullptr;
    text = FirstWordOf(effect ? effect->GetSharedFormByType("mutation_word", false) : nullptr);
  }
  // The thread holds the Timeline itself, not the CoreUI: a tooltip armed just
  // before the program ends posts to a queue nobody drains.
  std::thread([self = *this, timeline = core->timeline, id, text = std::move(text)] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The waiting thread only posts; the pointer and the panel are read and changed inside the
    // task.
    timeline->Add([self, id, text] {
      Host* host = self.core->GetHostPtr();
      std::shared_ptr<Form> mouse = host ? host->GetMouse() : nullptr;
      // The pointer may have moved on during the wait: a tooltip armed for form 12 is dropped when
      // form 15 is now hovered. When there is no mouse or no readable uuid, `id` itself comes back
      // and the tooltip is shown.
      if (HoveredUuid(mouse, id) != id) return;
      std::shared_ptr<Form> panel = TooltipPanel(self);
      Form* width = panel ? panel->GetPropertyPointerMUTABLE("width") : nullptr;
      Form* content = panel ? panel->GetPropertyPointerMUTABLE("content") : nullptr;
      Form* label = content ? content->GetPropertyPointerMUTABLE("text") : nullptr;
      Form* skip = panel ? panel->GetPropertyPointerMUTABLE("skip_form") : nullptr;
      // All parts are checked before the first one is written, so an incomplete panel is left as
      // it was.
      if (!width || !label || !skip) return;
      // These defaults keep the placement computable without a mouse or a renderer.
      double x = 0.0, y = 0.0, fb_width = 1.0, fb_height = 1.0, scale = 1.0;
      if (mouse) {
        if (const Form* px = mouse->GetPropertyPointer("xpos_previous")) x = vlt::FirstValue(*px);
        if (const Form* py = mouse->GetPropertyPointer("ypos_previous")) y = vlt::FirstValue(*py);
      }
      if (host && host->GetRenderer()) {
        // A window without area would report 0, and the placement divides by these sizes.
        fb_width = std::max(1, host->GetRenderer()->width);
        fb_height = std::max(1, host->GetRenderer()->height);
        scale = host->GetRenderer()->hiDpiScale;
      }
      std::shared_ptr<Form> height = panel->GetOrAddProperty("height");
      const vlt::commands::TooltipPlace place = vlt::commands::PlaceTooltip(
          x, y, fb_width, fb_height, scale, vlt::FirstValue(*height), text.size());
      vlt::SetFirstValue(*panel->GetOrAddProperty("botLeftX"), place.bot_left_x);
      vlt::SetFirstValue(*panel->GetOrAddProperty("botLeftY"), place.bot_left_y);
      vlt::SetFirstValue(*width, place.width);
      vlt::SetFirstValue(*label->GetOrAddProperty("font_size"), place.font_size);
      vlt::SetFirstValue(*label->GetOrAddProperty("position")->GetOrAddProperty("x"),
                         place.text_left);
      vlt::SetFirstWord(*label, text);
      // The panel is uncovered last, when its place, its size and its text already belong
      // together.
      vlt::SetFirstWord(*skip, "false");
    });
  }).detach();
  return nullptr;
}

std::shared_ptr<Form> PluginManager::HideTooltip(Form&, const std::shared_ptr<Form>&) {
  // The panel is hidden at once, not through a task. A tooltip still in its half-second wait is
  // not cancelled here; its own check of the hovered form decides whether it appears.
  std::shared_ptr<Form> panel = TooltipPanel(*this);
  if (!panel) return nullptr;
  if (Form* match = panel->GetPropertyPointerMUTABLE("uuid_to_match")) {
    // The uuid list may be empty, and writing its first element would then be out of bounds.
    if (match->uuid.empty())
      match->uuid.push_back(0);
    else
      match->uuid[0] = 0;
  }
  if (Form* content = panel->GetPropertyPointerMUTABLE("content")) {
    if (Form* label = content->GetPropertyPointerMUTABLE("text")) vlt::SetFirstWord(*label, "");
  }
  if (Form* skip = panel->GetPropertyPointerMUTABLE("skip_form")) vlt::SetFirstWord(*skip, "true");
  return nullptr;
}

std::shared_ptr<Form> PluginManager::OpenDocs(Form&, const std::shared_ptr<Form>&) {
  SetCursor(kArrowCursor);
  LaunchWebBrowser(vlt::commands::DocsAddress());
  return nullptr;
}

std::shared_ptr<Form> PluginManager::WwwHelp(Form&, const std::shared_ptr<Form>&) {
  SetCursor(kArrowCursor);
  // The page path brings its own slash, so an address set through the environment should not end
  // in one. The same holds for the other pages joined to an address here.
  LaunchWebBrowser(vlt::commands::DocsAddress() + "/visualization.html");
  return nullptr;
}

std::shared_ptr<Form> PluginManager::WwwSlack(Form&, const std::shared_ptr<Form>&) {
  SetCursor(kArrowCursor);
  LaunchWebBrowser(vlt::commands::SiteAddress() + "/join-slack");
  return nullptr;
}

std::shared_ptr<Form> PluginManager::WwwTutorial(Form&, const std::shared_ptr<Form>&) {
  SetCursor(kArrowCursor);
  LaunchWebBrowser(vlt::commands::TutorialAddress());
  return nullptr;
}

std::shared_ptr<Form> PluginManager::WwwGallery(Form&, const std::shared_ptr<Form>&) {
  LaunchWebBrowser(vlt::commands::SiteAddress() + "/gallery");
  return nullptr;
}

std::shared_ptr<Form> PluginManager::Update(Form&, const std::shared_ptr<Form>&) {
  SetCursor(kArrowCursor);
  LaunchWebBrowser(vlt::commands::SiteAddress() + "/gallery");
  return nullptr;
}

void PluginManager::SetCursor(int shape) {
  auto services = vlt::commands::InstalledCommandServices().Get();
  // The error means that no cursor function is installed. The function that InstallCommands sets
  // does nothing while there is no host, and that case is not reported here.
  if (services && services->set_cursor) {
    services->set_cursor(shape);
  } else {
    core->timeline->Error("Cursors are not available in this build");
  }
}

std::shared_ptr<Form> PluginManager::ClearUniverse(Form&, const std::shared_ptr<Form>&) {
  // Without a host the error is already posted, and no message claims that the universe was
  // cleared.
  if (Host* host = RequireHost(*core, "Clearing the universe")) {
    host->ClearUniverseSync();
    // A destructive action says what it did.
    core->timeline->DisplayMessage("", "Cleared the universe", false);
  }
  return nullptr;
}

std::shared_ptr<Form> PluginManager::ResetCamera(Form&, const std::shared_ptr<Form>&) {
  if (Host* host = RequireHost(*core, "Resetting the camera")) host->ResetUniverseCamera();
  return nullptr;
}

std::shared_ptr<Form> PluginManager::RefreshCamera(Form&, const std::shared_ptr<Form>&) {
  if (Host* host = RequireHost(*core, "Refreshing the camera"))
    host->manipulation.CameraRotation(0, 0);
  return nullptr;
}

std::shared_ptr<Form> PluginManager::OpenSettings(Form&, const std::shared_ptr<Form>&) {
  core->settings->Render(core);
  return nullptr;
}

std::shared_ptr<Form> PluginManager::ZoomOnScroll(Form& command, const std::shared_ptr<Form>&) {
  // The settings hold the leading value: it is flipped there and then copied, so a difference
  // between the two ends with this click. Without a host only the setting changes.
  const bool zoom = !core->settings->zoom_on_scroll;
  core->settings->zoom_on_scroll = zoom;
  // The wheel reads the interaction layer's copy; the two stay equal.
  if (Host* host = core->GetHostPtr()) host->manipulation.zoom_on_scroll = zoom;
  if (std::shared_ptr<Form> label = command.GetSharedFormByType("text", false)) {
    // The label names the mode that is now active, not the one a further click would bring.
    vlt::SetFirstWord(*label, zoom ? "Zoom" : "Scroll");
  }
  return nullptr;
}

std::shared_ptr<Form> PluginManager::CloseModal(Form&, const std::shared_ptr<Form>&) {
  Modal::CloseModalPanel(core);
  SetCursor(kArrowCursor);
  return nullptr;
}

std::shared_ptr<Form> PluginManager::TutorialNext(Form&, const std::shared_ptr<Form>&) {
  // The page is moved before the rendering. No range is checked here or in TutorialPrevious, so
  // Render receives whatever number results.
  core->tutorial->page += 1;
  core->tutorial->Render(core);
  return nullptr;
}

std::shared_ptr<Form> PluginManager::TutorialPrevious(Form&, const std::shared_ptr<Form>&) {
  core->tutorial->page -= 1;
  core->tutorial->Render(core);
  return nullptr;
}

std::shared_ptr<Form> PluginManager::TutorialOpen(Form&, const std::shared_ptr<Form>&) {
  // The page is left untouched, so the tutorial object renders with the number it already holds.
  core->tutorial->Render(core);
  return nullptr;
}

std::shared_ptr<Form> PluginManager::RadioButtonClicked(Form& command,
                                                        const std::shared_ptr<Form>&) {
  std::shared_ptr<Form> clicked = command.GetSharedFormByType("quad_compact", false);
  if (!clicked) {
    std::cout << "Could not retrive quad_compact on radio button" << std::endl;
    return nullptr;
  }
  const Form* state = clicked->GetPropertyPointer("button_state");
  // A click on the button that is already on changes nothing, so a click cannot leave the group
  // without a choice. A button without a state is ignored.
  if (!state || vlt::FirstWord(*state) == "on") return nullptr;
  std::shared_ptr<Form> group = clicked->parent.lock();
  if (!group) return nullptr;
  // Every button of the group goes off first, the clicked one too, and only then is the clicked
  // one switched on. In the reverse order this loop would switch it off again. With A on and B
  // clicked, both go off and B comes on.
  for (const std::shared_ptr<Form>& button : group->GetAllSharedProperties("quad_compact")) {
    button->SetSubformWord("button_state", "off");
    button->SetSubformWord("texture", "images/ui_icons/radio_button_off.png");
  }
  clicked->SetSubformWord("button_state", "on");
  clicked->SetSubformWord("texture", "images/ui_icons/radio_button_on.png");
  return nullptr;
}

std::shared_ptr<Form> PluginManager::ToggleSubgraphView(Form& command,
                                                        const std::shared_ptr<Form>&) {
  std::shared_ptr<Form> node = command.GetSharedProperty("node");
  if (!node) return nullptr;
  // Each graph attribute is switched by its own state: if one is folded and another open, they
  // change places instead of becoming equal.
  for (const std::shared_ptr<Form>& attribute :
       ONNXHelper::GetAttributesBySubformWord(node, "type", {"GRAPH", "GRAPHS"})) {
    if (attribute->HasProperty("skip_children")) {
      // All markers of this type are removed, so that one call is enough to undo the hiding even
      // if several were added.
      attribute->DeleteAllChildsByType("skip_children", false, true);
    } else {
      attribute->AddForm(Form("skip_children"));
    }
  }
  return nullptr;
}
