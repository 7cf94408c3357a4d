// Panel requests: a panel of the window with its place, size, navigation,
// background, border, camera and light. The first request of an id creates
// the panel; later ones merge into the live panel so that only what they set
// changes.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "api/DispatchUI.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "ui/CoreForms.h"
#include "veltra/proto/vobj.pb.h"

namespace {

using vlt::SetFirstValue;

void SetPosition(Form& position, float x, float y, float z) {
  SetFirstValue(*position.GetOrAddProperty("x"), x);
  SetFirstValue(*position.GetOrAddProperty("y"), y);
  SetFirstValue(*position.GetOrAddProperty("z"), z);
}

glm::vec3 ReadPosition(const Form& position) {
  return {position.GetSubformValue("x", 0.0f), position.GetSubformValue("y", 0.0f),
          position.GetSubformValue("z", 0.0f)};
}

// The camera of the panel: a copy of the camera template with the request's
// eye and aim, and the orbit that puts the eye there.
std::shared_ptr<Form> BuildPanelCamera(const Form& camera_template, const veltra::Camera& request,
                                       bool two_d) {
  std::shared_ptr<Form> camera = camera_template.DeepCopy();
  if (two_d) camera->AddOrReplaceUniqueProperty(std::make_shared<Form>("simple_ortho_cam"));

  Form& eye_position = *camera->GetOrAddProperty("cam_eye")->GetOrAddProperty("position");
  if (request.has_position())
    SetPosition(eye_position, request.position().x(), request.position().y(),
                request.position().z());
  const glm::vec3 eye = ReadPosition(eye_position);

  // A 2D panel looks straight at its plane; a 3D one at the aim given, else
  // ten units ahead along -z.
  Form& aim_position = *camera->GetOrAddProperty("cam_aim")->GetOrAddProperty("position");
  SetPosition(aim_position, eye.x, eye.y, eye.z - 10.0f);
  if (two_d || camera->HasProperty("simple_ortho_cam")) {
    SetPosition(aim_position, eye.x, eye.y, 0.0f);
  } else if (request.has_aim()) {
    SetPosition(aim_position, request.aim().x(), request.aim().y(), request.aim().z());
  }
  const glm::vec3 aim = ReadPosition(aim_position);

  // The orbit that the cameras' eye rule turns back into this eye:
  // eye − aim = zoom · (sin(alt) cos(az), cos(alt), sin(alt) sin(az)), with
  // d = aim − eye. An eye on the aim has no direction: the template's orbit
  // stays.
  const glm::vec3 d = aim - eye;
  const float zoom = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  if (zoom > 0.0f && std::isfinite(zoom)) {
    Form& orbit = *camera->GetOrAddProperty("cam_celestial");
    SetFirstValue(*orbit.GetOrAddProperty("azimuth"), std::atan2(-d.z, -d.x));
    SetFirstValue(*orbit.GetOrAddProperty("altitude"),
                  std::acos(std::clamp(-d.y / zoom, -1.0f, 1.0f)));
    SetFirstValue(*orbit.GetOrAddProperty("zoom"), zoom);
  }
  return camera;
}

}  // namespace

void DispatchUI::HandlePanel(const veltra::Vobj& request) {
  const veltra::Panel& panel = request.panel();
  auto templ = std::make_shared<Form>(panel.name());
  templ->subforms.SetParent(templ);
  PanelUpdater updater;
  updater.dispatch = this;
  auto replace_with = [&](Form property) {
    updater.replace.push_back(property.type);
    templ->AddFormMove(std::move(property));
  };

  // A place or size that is no finite number is left unset: the panel keeps
  // what it had, and a new one takes the layout's default.
  auto place = [&](bool has, const char* field, const char* type, float value) {
    if (!has) return;
    if (!std::isfinite(value)) {
      std::cerr << "[!] Panel " << request.id() << ": its " << field << " is " << value
                << ", not a finite number; it is left as it was" << std::endl;
      return;
    }
    replace_with(Form(type, value));
  };
  place(panel.has_screen_x(), "screen_x", "botLeftX", panel.screen_x().value());
  place(panel.has_screen_y(), "screen_y", "botLeftY", panel.screen_y().value());
  place(panel.has_width(), "width", "width", panel.width().value());
  place(panel.has_height(), "height", "height", panel.height().value());
  const std::string navigation =
      panel.has_navigation() ? panel.navigation().value() : std::string();
  if (navigation == "3d") replace_with(Form("3d_navigation"));
  if (navigation == "2d") replace_with(Form("2d_navigation"));
  if (panel.has_depth_priority()) replace_with(Form("z-index", panel.depth_priority().value()));

  // Set only when the panel is created.
  templ->AddFormMove(Form("content"));
  templ->AddFormMove(Form("maximize", 5.0f, "false"));
  std::shared_ptr<Form> tag = templ->AddFormMove(Form("panel"));
  if (!panel.has_dynamic() || panel.dynamic().value()) tag->AddFormMove(Form("dynamic"));
  templ->AddFormMove(Form("model_panel"));

  if (panel.has_movable() && !panel.movable().value()) replace_with(Form("unmovable"));

  switch (panel.background_case()) {
    case veltra::Panel::kBgColor:
      PanelBackgroundStep(*templ, updater.replace);
      templ->GetSharedProperty("background")
          ->AddFormMove(CoreForms::BuildColor(panel.bg_color().x(), panel.bg_color().y(),
                                              panel.bg_color().z(), "solid"));
      break;
    case veltra::Panel::kBgImage:
      PanelBackgroundStep(*templ, updater.replace);
      templ->GetSharedProperty("background")
          ->AddFormMove(Form("texture", panel.bg_image().value()));
      break;
    case veltra::Panel::kBgGradient: {
      PanelBackgroundStep(*templ, updater.replace);
      const veltra::Gradient& corners = panel.bg_gradient();
      Form gradient("gradient");
      auto corner = [&gradient](bool present, const veltra::Vec3& color, const char* type) {
        if (present)
          gradient.AddFormMove(CoreForms::BuildColor(color.x(), color.y(), color.z(), type));
      };
      corner(corners.has_bottom_left(), corners.bottom_left(), "bot_left");
      corner(corners.has_bottom_right(), corners.bottom_right(), "bot_right");
      corner(corners.has_top_left(), corners.top_left(), "top_left");
      corner(corners.has_top_right(), corners.top_right(), "top_right");
      templ->GetSharedProperty("background")->AddFormMove(std::move(gradient));
      break;
    }
    case veltra::Panel::kBgRemoved:
      updater.remove.emplace_back("background");
      break;
    case veltra::Panel::BACKGROUND_NOT_SET:
      templ->AddFormMove(Form("background"));
      updater.keep.emplace_back("background");
      break;
  }
  if (panel.has_bg_alpha()) {
    templ->GetOrAddProperty("background")->AddFormMove(Form("alpha", panel.bg_alpha().value()));
    updater.replace.emplace_back("background");
  }

  if (panel.has_border_thickness() || panel.has_border_color() || panel.has_border_alpha()) {
    Form border("border");
    if (panel.has_border_thickness())
      border.AddFormMove(Form("thickness", panel.border_thickness().value()));
    if (panel.has_border_color()) {
      const veltra::Vec3& color = panel.border_color();
      border.AddFormMove(CoreForms::BuildColor(color.x(), color.y(), color.z(), "solid"));
    }
    if (panel.has_border_alpha()) border.AddFormMove(Form("alpha", panel.border_alpha().value()));
    replace_with(std::move(border));
  }

  if (panel.has_camera() && camera_template) {
    templ->AddForm(
        BuildPanelCamera(*camera_template, panel.camera(), templ->HasProperty("2d_navigation")));
    updater.replace.emplace_back("camera");
  }

  if (panel.has_light_intensity()) {
    Form lighting("lighting");
    lighting.AddFormMove(Form("light"))
        ->AddFormMove(Form("intensity", panel.light_intensity().value()));
    replace_with(std::move(lighting));
  }

  UpdateUI(templ, request, Updater(std::move(updater)));
}

void DispatchUI::PanelUpdater::operator()(std::shared_ptr<Form> live, std::shared_ptr<Form> templ,
                                          const veltra::Vobj& request) const {
  for (const std::string& type : remove) live->DeleteAllPropertiesByType(type);
  live->TransferUniqueProperties(templ, replace);
  live->TransferNonOverlappingProperties(templ, keep);
  UpdatePosRotScale(live, request);
  EnsurePythonTypeAndUUIDAdded(live, request);
}

void DispatchUI::PanelBackgroundStep(Form& panel, std::vector<std::string>& replace) {
  // Searches by type do not enter the background.
  panel.GetOrAddProperty("background")->AddForm(Form("skip_matching"));
  replace.emplace_back("background");
}
