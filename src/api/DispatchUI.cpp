// The dispatcher's state: the forms it keeps, its templates, the registry of
// client ids and the logging forms.
#include "api/DispatchUI.h"

#include <charconv>

#include "form/Form.h"
#include "form/FormFields.h"
#include "form/RandomEngine.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"

DispatchUI::DispatchUI(CoreUI& core_ui) : core(&core_ui) {
  Initialize();
}

DispatchUI::~DispatchUI() = default;

void DispatchUI::Initialize() {
  root = core->root;
  universe = core->universe_content;
  if (root) {
    if (std::shared_ptr<Form> network = root->GetSharedFormByType("network", false)) {
      api = network->GetSharedFormByType("api", false);
    }
    if (api) {
      socket_factory = api->GetSharedProperty("socket_factory");
      logger = api->GetSharedProperty("logger");
    }
    debugger = root->GetSharedFormByTag("debugger_state");
  }

  // Each template through a converter of its own, as a file of its own.
  vlt::Converter metrics_loader;
  metrics_template = metrics_loader.LoadAndInit("forms/components/KPI/nn_metrics.vlt",
                                                "forms/components/KPI/", nullptr);
  vlt::Converter camera_loader;
  camera_template = camera_loader.LoadAndInit("forms/components/3d_camera.vlt", "", nullptr);
}

std::shared_ptr<Form> DispatchUI::GenSocket() {
  std::shared_ptr<Form> socket_form;
  if (socket_factory) {
    socket_form = socket_factory->DeepCopy();
  } else {
    // A universe without the "network" forms still gets working contexts.
    socket_form = Form::MakeRoot("socket_factory");
    for (const char* child : {"client", "in", "out"}) socket_form->AddForm(Form(child));
  }
  socket_form->type = "socket";
  return socket_form;
}

// ---- Registry ----

bool DispatchUI::HasId(std::uint64_t id) const {
  return id != 0 && registry.contains(id);
}

std::shared_ptr<Form> DispatchUI::LookupId(std::uint64_t id) const {
  if (id == 0) return nullptr;
  auto entry = registry.find(id);
  return entry == registry.end() ? nullptr : entry->second.lock();
}

void DispatchUI::Register(std::uint64_t id, const std::shared_ptr<Form>& form) {
  // Id 0 names no object: every request with it makes a new one.
  if (id != 0) registry[id] = form;
}

std::optional<std::uint64_t> DispatchUI::ParseId(std::string_view word) {
  std::uint64_t id = 0;
  const char* end = word.data() + word.size();
  auto [stop, error] = std::from_chars(word.data(), end, id);
  if (word.empty() || error != std::errc() || stop != end) return std::nullopt;
  return id;
}

// ---- Panels and logging forms ----

std::shared_ptr<Form> DispatchUI::GetPanelByUniqueTag(const std::string& type,
                                                      std::shared_ptr<Form> search_root) {
  if (!search_root) return nullptr;
  std::shared_ptr<Form> found = search_root->GetSharedFormByType(type, false);
  std::shared_ptr<Form> parent = found ? found->parent.lock() : nullptr;
  return parent ? parent->GetSharedProperty("content") : nullptr;
}

Form DispatchUI::LogUICore(const std::string&) {
  if (!logger) return Form();
  // A deep copy keeping the ids: the live logger's positions stay where they are.
  Form copy = *logger->DeepCopyNoGenID();
  // Scatter the texts a little so that successive ones do not cover each other.
  RandomEngine random(0);
  const float offset =
      static_cast<float>(static_cast<double>(random.next() >> 11) * 0x1.0p-53) * 0.6f - 0.3f;
  for (const char* axis : {"x", "y"}) {
    if (Form* coordinate = copy.GetFormPointerByType(axis)) {
      vlt::SetFirstValue(*coordinate, vlt::FirstValue(*coordinate) + offset);
    }
  }
  return copy;
}

void DispatchUI::LogUI(const std::string& text) {
  Form log = LogUICore("text");
  if (Form* target = log.GetFormPointerByType("text")) vlt::SetFirstWord(*target, text);
  if (log.type.empty() || !core->timeline) return;
  core->timeline->Add(log);
}

void DispatchUI::LogUI(std::shared_ptr<Form> form) {
  Form log = LogUICore("effect");
  if (Form* effect = log.GetFormPointerByType("effect"); effect != nullptr && form)
    effect->AddForm(std::move(form));
  if (log.type.empty() || !core->timeline) return;
  core->timeline->Add(log);
}
