// The update job: every scene object a handler builds reaches the tree through
// it, on the main thread. It decides from the registry whether the request's
// object exists and is updated in place, or is added (again) and registered.
#include <google/protobuf/field_mask.pb.h>
#include <google/protobuf/util/field_mask_util.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "api/DispatchUI.h"
#include "form/Form.h"
#include "form/Global.h"
#include "net/AnalyticsProvider.h"
#include "transform/Timeline.h"
#include "ui/CoreForms.h"
#include "ui/CoreUI.h"
#include "veltra/proto/vobj.pb.h"

// Runs on the caller's thread and only builds and queues the job. The request is copied, so the
// caller's message may go once this returns.
void DispatchUI::UpdateUI(std::shared_ptr<Form> templ, const veltra::Vobj& request,
                          std::optional<Updater> updater, std::optional<Adder> adder) {
  core->timeline->Add(
      MakeUpdateLambda(std::move(templ), request, std::move(updater), std::move(adder)));
}

// Copies the request without one top-level field, given by number, through a mask of the fields
// that are set. Paths in kept_paths put parts of that field back: with load as payload and
// "load.load_tag" kept, the copy has the tags and nothing else of load.
veltra::Vobj DispatchUI::WithoutPayload(const veltra::Vobj& request, int payload,
                                        const std::vector<std::string>& kept_paths) {
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  request.GetReflection()->ListFields(request, &fields);
  google::protobuf::FieldMask kept_fields;
  for (const google::protobuf::FieldDescriptor* field : fields) {
    if (field->number() != payload) kept_fields.add_paths(field->name());
  }
  for (const std::string& path : kept_paths) kept_fields.add_paths(path);
  veltra::Vobj kept;
  google::protobuf::util::FieldMaskUtil::MergeMessageTo(
      request, kept_fields, google::protobuf::util::FieldMaskUtil::MergeOptions(), &kept);
  // The payload stays set, empty: what the job asks of the request's kind still holds.
  if (const google::protobuf::FieldDescriptor* field =
          veltra::Vobj::descriptor()->FindFieldByNumber(payload);
      field != nullptr && field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE &&
      request.GetReflection()->HasField(request, field)) {
    // MutableMessage creates the submessage if it is absent, which marks the field as set, and
    // keeps what kept_paths already merged. It works on message fields alone, so a scalar payload
    // stays out of the copy.
    kept.GetReflection()->MutableMessage(&kept, field);
  }
  return kept;
}

// The job owns its template, its callbacks and a shared copy of the request, so copying the
// function does not copy the message.
std::function<void()> DispatchUI::MakeUpdateLambda(std::shared_ptr<Form> templ,
                                                   const veltra::Vobj& request,
                                                   std::optional<Updater> updater,
                                                   std::optional<Adder> adder) {
  auto message = std::make_shared<const veltra::Vobj>(request);
  Updater update = updater ? std::move(*updater) : Updater(&DefaultUpdater);
  Adder add = adder ? std::move(*adder) : Adder(&DefaultAdder);
  return [this, templ = std::move(templ), message, update = std::move(update),
          add = std::move(add)] {
    Global::Analytics.Track("Dispatch " + templ->type, nlohmann::json(), false);
    if (!universe) {
      std::cerr << "[!] No universe to show '" << message->name()
                << "' in: the request was dropped." << std::endl;
      return;
    }
    const std::uint64_t id = message->id();
    // Id 0 means no id: it is not looked up, and the object takes the add path below.
    const auto entry = id != 0 ? registry.find(id) : registry.end();
    const bool registered = entry != registry.end();
    // The registry does not keep forms alive: an id can be registered while its form is gone. Then
    // live is null and the template is added anew.
    const std::shared_ptr<Form> live = registered ? entry->second.lock() : nullptr;

    // A live object without a panel named changes in place.
    if (live && !message->has_panel_id()) {
      update(live, templ, *message);
      return;
    }
    const std::shared_ptr<Form> parent = ChooseParent(*message);
    if (live) {
      // A live object sent with a panel is moved: its old form goes, and the template is added
      // under the chosen parent and registered under the same id.
      RemoveLiveForm(live);
    } else if (registered) {
      std::cout << "Cached form no longer in veltra, replacing with: " << templ->type << std::endl;
    }
    Register(id, add(parent, templ, *message));
  };
}

// The universe must exist; the jobs check that before they call. Without a panel id the result is
// the universe itself. With panel 7 registered, a request of type "Sphere" gets the "content" of
// panel 7, and one of type "Panel" gets panel 7.
std::shared_ptr<Form> DispatchUI::ChooseParent(const veltra::Vobj& request) {
  std::shared_ptr<Form> parent = universe;
  if (!request.has_panel_id()) return parent;
  const std::uint64_t panel_id = request.panel_id().value();
  if (std::shared_ptr<Form> panel = LookupId(panel_id)) {
    parent = std::move(panel);
  } else {
    std::cerr << "[!] Requested panel " << panel_id << " not found. Sending vobj '"
              << request.name() << "' to universe instead." << std::endl;
  }
  // A panel nests directly below its panel; anything else goes into "content".
  if (request.type() != "Panel") parent = parent->GetOrAddProperty("content");
  return parent;
}

// Deletes by the form's first uuid, through the universe if the parent is gone; a form without a
// uuid stays. The registry entry is left to the caller: the delete job erases it, the update job
// registers the new form.
void DispatchUI::RemoveLiveForm(const std::shared_ptr<Form>& form) {
  if (form->uuid.empty()) return;
  if (std::shared_ptr<Form> parent = form->parent.lock()) {
    parent->DeleteFormByUuid(form->uuid[0]);
  } else if (universe) {
    universe->DeleteFormByUuid(form->uuid[0]);
  }
}

// Overwrites the content of the live form instead of exchanging the object, so pointers to it, the
// registry's among them, stay valid.
void DispatchUI::DefaultUpdater(std::shared_ptr<Form> live, std::shared_ptr<Form> templ,
                                const veltra::Vobj& request) {
  // The template is completed before the assignment, so the request's transform and name reach the
  // live form with the rest.
  UpdatePosRotScale(templ, request);
  EnsurePythonTypeAndUUIDAdded(templ, request);
  // The assignment would take the template's empty parent link: the live form
  // keeps its place, and the children it now shares point back to it.
  const std::weak_ptr<Form> parent = live->parent;
  *live = *templ;
  live->parent = parent;
  live->UpdateChildrenParents(live);
}

std::shared_ptr<Form> DispatchUI::DefaultAdder(std::shared_ptr<Form> parent,
                                               std::shared_ptr<Form> templ,
                                               const veltra::Vobj& request) {
  UpdatePosRotScale(templ, request);
  EnsurePythonTypeAndUUIDAdded(templ, request);
  return parent->AddForm(std::move(templ));
}

// Replaces just the parts the request names: with "position" alone in the map, the form's rotation
// and scale are not touched.
void DispatchUI::UpdatePosRotScale(std::shared_ptr<Form> form, const veltra::Vobj& request) {
  if (!form) return;
  const auto& transformation = request.transformation();
  auto put = [&form](Form built) {
    form->AddOrReplaceUniqueProperty(std::make_shared<Form>(std::move(built)));
  };
  if (auto found = transformation.find("position"); found != transformation.end()) {
    put(CoreForms::BuildPosition(found->second.x(), found->second.y(), found->second.z()));
  }
  // A quaternion wins over Euler angles: if both are sent, "rotation" is ignored.
  if (auto found = transformation.find("quaternion"); found != transformation.end()) {
    put(CoreForms::BuildRotation(found->second.x(), found->second.y(), found->second.z(),
                                 found->second.w()));
  } else if (auto euler = transformation.find("rotation"); euler != transformation.end()) {
    put(CoreForms::BuildRotation(euler->second.x(), euler->second.y(), euler->second.z()));
  }
  if (auto found = transformation.find("scale"); found != transformation.end()) {
    put(CoreForms::BuildScale(found->second.x(), found->second.y(), found->second.z()));
  }
}

// The class type is added only if the form has none, while a name replaces the older one and an
// empty name changes nothing. The load job matches its tags against this name.
void DispatchUI::EnsurePythonTypeAndUUIDAdded(std::shared_ptr<Form> form,
                                              const veltra::Vobj& request) {
  if (!form) return;
  if (!form->HasProperty("API_class_type")) form->AddForm(Form("API_class_type", request.type()));
  if (!request.name().empty()) {
    form->AddOrReplaceUniqueProperty(std::make_shared<Form>("API_object_uuid", request.name()));
  }
}
