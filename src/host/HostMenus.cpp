// The menu bar's drop-down menus and the welcome card. A menu title (a form
// holding "opens_menu") opens the drop-down panel whose "dropdown_menu" word
// it names; a click anywhere else, Escape or a chosen entry closes it, as on
// any desktop. The entries' own commands run through the mouse listeners like
// every other button. The welcome card is an interface panel shown while the
// universe is empty.
#include <string>

#include "form/Form.h"
#include "form/FormFields.h"
#include "host/Host.h"
#include "host/Req.h"
#include "ui/CoreUI.h"

namespace {

// The welcome card's picture is twice as wide as it is tall; the universe
// ends where the menu bar begins.
constexpr float kWelcomeAspect = 2.0f;
constexpr float kUniverseTop = 0.955f;

bool Shown(const Form& panel) {
  const Form* skip = panel.GetPropertyPointer("skip_form");
  return skip != nullptr && vlt::FirstWord(*skip) == "false";
}

void Show(Form& panel, bool shown) {
  vlt::SetFirstWord(*panel.GetOrAddProperty("skip_form"), shown ? "false" : "true");
}

// The menu's name a title or a drop-down panel carries.
const std::string& MenuName(const Form& form, const char* type) {
  static const std::string kNone;
  const Form* name = form.GetPropertyPointer(type);
  return name != nullptr ? vlt::FirstWord(*name) : kNone;
}

// An open title is drawn lit: its highlight's alpha.
void LightTitle(Form& title, bool lit) {
  if (Form* highlight = title.GetPropertyPointerMUTABLE("highlight"))
    vlt::SetFirstValue(*highlight->GetOrAddProperty("a"), lit ? 1.0f : 0.0f);
}

}  // namespace

void Host::FindMenus() {
  menu_titles_.clear();
  menu_panels_.clear();
  for (const std::shared_ptr<Form>& mark : core->root->GetAllSharedFormsByType("opens_menu")) {
    if (std::shared_ptr<Form> title = mark->parent.lock()) menu_titles_.push_back(title);
  }
  for (const std::shared_ptr<Form>& mark : core->root->GetAllSharedFormsByType("dropdown_menu")) {
    if (std::shared_ptr<Form> panel = mark->parent.lock()) menu_panels_.push_back(panel);
  }
  welcome_panel_ = core->root->GetSharedFormByTag("welcome_panel");
}

bool Host::OpenMenu(const std::string& name) {
  bool found = false;
  for (const std::shared_ptr<Form>& panel : menu_panels_) {
    const bool mine = MenuName(*panel, "dropdown_menu") == name;
    found = found || mine;
    Show(*panel, mine);
  }
  for (const std::shared_ptr<Form>& title : menu_titles_)
    LightTitle(*title, found && MenuName(*title, "opens_menu") == name);
  Req::Async::Draw();
  return found;
}

bool Host::CloseMenus() {
  bool closed = false;
  for (const std::shared_ptr<Form>& panel : menu_panels_) {
    if (!Shown(*panel)) continue;
    Show(*panel, false);
    closed = true;
  }
  for (const std::shared_ptr<Form>& title : menu_titles_) LightTitle(*title, false);
  if (closed) Req::Async::Draw();
  return closed;
}

std::string Host::OpenMenuName() const {
  for (const std::shared_ptr<Form>& panel : menu_panels_) {
    if (Shown(*panel)) return MenuName(*panel, "dropdown_menu");
  }
  return {};
}

// The title the pick `id` falls on: the title itself or its caption.
std::shared_ptr<Form> Host::MenuTitleAt(std::uint64_t id) const {
  if (id == 0) return nullptr;
  for (const std::shared_ptr<Form>& title : menu_titles_) {
    if (vlt::FirstUuid(*title) == id || title->GetFormPointerByUuid(id) != nullptr) return title;
  }
  return nullptr;
}

bool Host::MenuClick(std::uint64_t id) {
  // The click the menus take reaches no form's "mouse" sequence but an entry's.
  Form* clicked = MouseChild("clicked_uuid");
  if (std::shared_ptr<Form> title = MenuTitleAt(id)) {
    const std::string& name = MenuName(*title, "opens_menu");
    // A second click on the open menu's title closes it.
    if (OpenMenuName() == name) {
      CloseMenus();
    } else {
      OpenMenu(name);
    }
    if (clicked != nullptr) vlt::SetFirstWord(*clicked, "0");
    return true;
  }
  const std::string open = OpenMenuName();
  if (open.empty()) return false;
  // An entry's command runs through the listeners from this click, so the
  // menu can go at once; a click away only closes it.
  bool entry = false;
  for (const std::shared_ptr<Form>& panel : menu_panels_) {
    if (MenuName(*panel, "dropdown_menu") == open && id != 0)
      entry = panel->GetFormPointerByUuid(id) != nullptr;
  }
  CloseMenus();
  if (clicked != nullptr) vlt::SetFirstWord(*clicked, entry ? std::to_string(id) : "0");
  return true;
}

void Host::MenuHover(std::uint64_t id) {
  // While a menu is open, the pointer moving onto another title opens that one.
  const std::string open = OpenMenuName();
  if (open.empty()) return;
  if (std::shared_ptr<Form> title = MenuTitleAt(id)) {
    const std::string& name = MenuName(*title, "opens_menu");
    if (name != open) OpenMenu(name);
  }
}

void Host::ShowWelcomeWhileEmpty() {
  if (!welcome_panel_ || !core->universe_content) return;
  const bool empty = core->universe_content->subforms.size() == 0;
  if (Shown(*welcome_panel_) != empty) {
    Show(*welcome_panel_, empty);
    Req::Async::Draw();
  }
  if (!empty) return;

  // The panel's share of the window's height follows the window's shape, so
  // that the card keeps its own, centred over the universe below the bar.
  const auto [width, height] = layout.GetWidthAndHeight();
  if (width <= 0 || height <= 0) return;
  const float share = vlt::FirstValue(*welcome_panel_->GetOrAddProperty("width"));
  const float tall =
      share * static_cast<float>(width) / static_cast<float>(height) / kWelcomeAspect;
  Form& panel_height = *welcome_panel_->GetOrAddProperty("height");
  if (vlt::FirstValue(panel_height) == tall) return;
  vlt::SetFirstValue(panel_height, tall);
  vlt::SetFirstValue(*welcome_panel_->GetOrAddProperty("botLeftY"), (kUniverseTop - tall) / 2.0f);
  Req::Async::Draw();
}
