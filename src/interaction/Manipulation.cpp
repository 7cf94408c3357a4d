/*
 * Moves a camera stored as form fields in answer to zoom, pan, rotate and focus requests.
 * CameraInitialization has to bind a panel's fields before the gestures have any effect; they
 * write through those bindings and return early while no camera is bound. A 2D camera is its eye
 * position alone, with z as the height. A 3D camera is an aim, two angles and a distance, and its
 * eye is recomputed from them after a change. Focusing on a sphere uses no bindings and works on
 * the panel it is given.
 */
#include "interaction/Manipulation.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "form/Form.h"
#include "form/FormFields.h"
#include "host/Req.h"
#include "interaction/ManipulationDetail.h"

namespace {

constexpr float kTwoPi = 6.2831855f;
// The altitude stays 0.01 inside 0 and pi. At either end its sine is zero, the eye lies on the
// vertical through the aim, and the azimuth no longer moves it.
constexpr float kMinAltitude = 0.01f;
constexpr float kMaxAltitude = 3.1315928f;
constexpr float kMinZoom3D = 0.5f;
constexpr double kMinZoom2D = 0.1;

using vlt::interaction::Number;

// The eye rule of a camera that circles its aim: y is up, azimuth 0 on the
// aim's +x side, altitude 0 straight above it.
glm::vec3 EyeOf(float azimuth, float altitude, float zoom, const glm::vec3& aim) {
  // The sine gives the radius of the horizontal circle: altitude pi/2, azimuth 0 and zoom 2 put
  // the eye at the aim plus (2, 0, 0).
  const float s = std::sin(altitude);
  return {std::cos(azimuth) * (s * zoom) + aim.x, std::cos(altitude) * zoom + aim.y,
          std::sin(azimuth) * (s * zoom) + aim.z};
}

// The "x", "y" and "z" children of a position; false unless all three exist.
bool BindXYZ(const Form* position, std::shared_ptr<Form>& x, std::shared_ptr<Form>& y,
             std::shared_ptr<Form>& z) {
  if (position == nullptr) return false;
  auto& holder = const_cast<Form&>(*position);
  x = holder.GetSharedProperty("x");
  y = holder.GetSharedProperty("y");
  z = holder.GetSharedProperty("z");
  return x && y && z;
}

}  // namespace

void Manipulation::CameraInitialization(std::shared_ptr<Form> panel, NavigationLimits limits) {
  Req::Async::Draw();
  limits_ = std::move(limits);
  // Set after the move above, which replaces the whole struct, panel included.
  limits_.panel = std::move(panel);
  camera_.reset();
  // Old bindings go before anything can fail, so an early return below leaves camera_ null, which
  // is the state the gestures test for.
  eye_x_ = eye_y_ = eye_z_ = aim_x_ = aim_y_ = aim_z_ = azimuth_ = altitude_ = zoom_ = nullptr;
  if (!limits_.panel) return;

  std::shared_ptr<Form> camera = limits_.panel->GetSharedProperty("camera");
  const Form* eye = camera ? camera->GetPropertyPointer("cam_eye") : nullptr;
  if (eye == nullptr) {
    std::cerr << "[!] Missing <cam_eye> in <camera> of panel with <(2/3)d_navigation>\n";
    return;
  }
  if (!BindXYZ(eye->GetPropertyPointer("position"), eye_x_, eye_y_, eye_z_)) return;
  camera_ = camera;
  cam_2d = camera->HasProperty("simple_ortho_cam");
  // The eye position is all a 2D camera needs: panning changes x and y, zooming changes z.
  if (cam_2d) return;

  // The aim is optional. Without it a 3D camera still takes new angles and zoom, but ApplyEyeRule
  // does not move the eye and panning does nothing.
  if (const Form* aim = camera->GetPropertyPointer("cam_aim")) {
    BindXYZ(aim->GetPropertyPointer("position"), aim_x_, aim_y_, aim_z_);
  }
  if (std::shared_ptr<Form> celestial = camera->GetSharedProperty("cam_celestial")) {
    azimuth_ = celestial->GetSharedProperty("azimuth");
    altitude_ = celestial->GetSharedProperty("altitude");
    zoom_ = celestial->GetSharedProperty("zoom");
  }
  // A 3D camera without its angles and distance stays unbound.
  if (!azimuth_ || !altitude_ || !zoom_) camera_.reset();
}

// Testing azimuth_ alone is enough, because CameraInitialization drops a 3D camera unless azimuth,
// altitude and zoom were all found.
bool Manipulation::Has3DCamera() const {
  return camera_ && !cam_2d && azimuth_;
}

// The eye is derived here and never read back, so a 3D gesture must change the aim, angles or zoom
// and call this last; a value written straight to the eye is lost at the next call.
void Manipulation::ApplyEyeRule() {
  if (!Has3DCamera() || !aim_x_) return;
  const glm::vec3 eye = EyeOf(Number(*azimuth_), Number(*altitude_), Number(*zoom_),
                              {Number(*aim_x_), Number(*aim_y_), Number(*aim_z_)});
  Number(*eye_x_) = eye.x;
  Number(*eye_y_) = eye.y;
  Number(*eye_z_) = eye.z;
}

void Manipulation::CameraZoom(float, float amount) {
  if (!limits_.zoom || !camera_) return;
  Req::Async::Draw();
  if (cam_2d) {
    float& z = Number(*eye_z_);
    // The step is a fifth of the height per unit, so zooming feels alike at any height: z 5 with
    // amount 1 gives 4.
    z = static_cast<float>(std::max(z - 0.2 * (amount * z), kMinZoom2D));
    return;
  }
  if (!Has3DCamera()) return;
  float& zoom = Number(*zoom_);
  // The step shrinks with the root of the distance: zoom 4 with amount 1 gives 2, while zoom 1
  // gives 0 and falls under the floor below.
  zoom = zoom - std::sqrt(zoom) * amount;
  if (zoom < kMinZoom3D) {
    // Closer than this the camera walks forward, aim and eye together.
    if (aim_x_) {
      const float vx = Number(*aim_x_) - Number(*eye_x_);
      const float vy = Number(*aim_y_) - Number(*eye_y_);
      const float vz = Number(*aim_z_) - Number(*eye_z_);
      const float n = 1.0f / std::sqrt(vx * vx + vy * vy + vz * vz);
      // An eye on its aim has no direction to walk in.
      if (std::isfinite(n)) {
        // Moves the aim 0.1 along the line of sight. The eye still holds its old place here and
        // follows in ApplyEyeRule.
        Number(*aim_x_) = static_cast<float>(Number(*aim_x_) + static_cast<double>(vx * n) * 0.1);
        Number(*aim_y_) = static_cast<float>(Number(*aim_y_) + static_cast<double>(vy * n) * 0.1);
        Number(*aim_z_) = static_cast<float>(Number(*aim_z_) + static_cast<double>(vz * n) * 0.1);
      }
    }
    zoom = kMinZoom3D;
  }
  ApplyEyeRule();
}

void Manipulation::CameraPan(float dx, float dy) {
  if (!limits_.pan || !camera_) return;
  Req::Async::Draw();
  if (cam_2d) {
    float& x = Number(*eye_x_);
    float& y = Number(*eye_y_);
    // Higher up, the same drag covers more ground: at z 5 the factor is 0.0025, so a dx of 100
    // lowers x by 0.25.
    const double f = Number(*eye_z_) * 0.0001 + 0.002;
    x = static_cast<float>(x - dx * f);
    y = static_cast<float>(y + dy * f);
    // An unset bound leaves its side open. The upper bound is applied last and wins if the two
    // cross.
    if (limits_.min_x) x = std::max(*limits_.min_x, x);
    if (limits_.max_x) x = std::min(*limits_.max_x, x);
    if (limits_.min_y) y = std::max(*limits_.min_y, y);
    if (limits_.max_y) y = std::min(*limits_.max_y, y);
    return;
  }
  if (!Has3DCamera() || !aim_x_) return;
  const double f = Number(*zoom_) * 0.0005 + 0.02;
  const float sa = std::sin(Number(*azimuth_));
  const float ca = std::cos(Number(*azimuth_));
  const float sl = std::sin(Number(*altitude_));
  const float cl = std::cos(Number(*altitude_));
  // The aim slides in the plane at right angles to the line of sight. At azimuth 0 and altitude
  // pi/2, dx moves it along z and dy along y; with zoom 2 the factor is 0.021, so 100 units move
  // it 2.1. Angles and zoom stay, so the eye shifts by the same amount.
  Number(*aim_x_) = static_cast<float>(Number(*aim_x_) - (cl * (ca * dy) + sa * dx) * f);
  Number(*aim_y_) = static_cast<float>(Number(*aim_y_) + dy * (sl * f));
  Number(*aim_z_) = static_cast<float>(Number(*aim_z_) + (ca * dx - cl * (sa * dy)) * f);
  ApplyEyeRule();
}

void Manipulation::CameraRotation(float dx, float dy) {
  if (!limits_.rotate || !camera_) return;
  if (cam_2d) {
    // A 2D camera has no angles, so the drag pans instead, and CameraPan applies its own
    // permission and bounds as well.
    CameraPan(dx, dy);
    return;
  }
  if (!Has3DCamera()) return;
  Req::Async::Draw();
  float& azimuth = Number(*azimuth_);
  float& altitude = Number(*altitude_);
  // A dx of 100 turns the camera by 0.8 radians. fmod keeps the sign, so the azimuth stays between
  // minus and plus one full turn and does not grow over long drags.
  azimuth = std::fmod(static_cast<float>(azimuth + dx * 0.008), kTwoPi);
  altitude = static_cast<float>(altitude - dy * 0.008);
  if (altitude < kMinAltitude) altitude = kMinAltitude;
  if (altitude > kMaxAltitude) altitude = kMaxAltitude;
  ApplyEyeRule();
}

void Manipulation::ResetCamera(std::shared_ptr<Form> form, float azimuth, float altitude,
                               float zoom) {
  Req::Async::Draw();
  if (!form) return;
  // The first of each below the form, breadth first.
  const std::pair<const char*, float> values[] = {
      {"azimuth", azimuth}, {"altitude", altitude}, {"zoom", zoom}};
  for (const auto& [type, number] : values) {
    // The search can return the form itself, which is not a field below it and must not be
    // overwritten.
    if (Form* found = form->GetFormPointerByType(type); found != nullptr && found != form.get()) {
      Number(*found) = number;
    }
  }
  if (Form* aim = form->GetFormPointerByType("cam_aim"); aim != nullptr && aim != form.get()) {
    std::shared_ptr<Form> position = aim->GetOrAddProperty("position");
    for (const char* axis : {"x", "y", "z"}) Number(*position->GetOrAddProperty(axis)) = 0.0f;
  }
  // Gestures of zero length bring the bound camera's values back into range and recompute its eye
  // from the numbers just written, if the form holds that camera. Each one still obeys its own
  // permission in limits_.
  CameraZoom(0.0f, 0.0f);
  CameraRotation(0.0f, 0.0f);
  CameraPan(0.0f, 0.0f);
}

void Manipulation::CameraFocus(const std::shared_ptr<Form>& form, int element,
                               const std::shared_ptr<Form>&, bool use_position) {
  if (!form) return;
  if (form->type == "panel_single" && form->HasProperty("disable_camera_focus")) return;
  std::shared_ptr<Form> position;
  if (use_position) {
    position = form->GetSharedProperty("position");
  } else {
    if ((form->type == "node" || form->type == "onnx_output") && rebuild_world_position) {
      // An earlier world position may be out of date, so it is removed and computed anew, with one
      // more try if the first leaves none. This happens even when no camera is bound.
      form->DeleteAllPropertiesByType("world_position");
      rebuild_world_position(*form, form->uuid.size());
      if (!form->HasProperty("world_position")) rebuild_world_position(*form, form->uuid.size());
    }
    position = form->GetSharedProperty("world_position");
    if (!position) position = form->GetSharedProperty("position");
  }
  if (!position || element < 0 || static_cast<std::size_t>(element) >= position->value.size()) {
    return;
  }
  const auto index = static_cast<std::size_t>(element);
  // A missing axis or a column too short for the element reads as 0, so a position without z is
  // focused at z 0.
  auto coordinate = [&position, index](const char* axis) {
    const Form* found = position->GetFormPointerByType(axis);
    if (found == nullptr || found == position.get() || index >= found->value.size()) return 0.0f;
    return found->value.Row(index);
  };
  const float x = coordinate("x");
  const float y = coordinate("y");
  const float z = coordinate("z");
  if (!camera_) return;
  if (cam_2d) {
    Number(*eye_x_) = static_cast<float>(x + 0.1);
    Number(*eye_y_) = static_cast<float>(y - 0.1);
    Number(*eye_z_) = z + 5.0f;
    return;
  }
  if (!Has3DCamera() || !aim_x_) return;
  Number(*aim_x_) = x + 0.5f;
  Number(*aim_y_) = y;
  Number(*aim_z_) = z;
  // Only aim and distance change; the angles stay as they were, so the view keeps its direction.
  Number(*zoom_) = 2.65f;
  ApplyEyeRule();
}

void Manipulation::CameraFocus(Form& panel, const glm::vec3& centre, float radius,
                               std::optional<glm::vec2> angles) {
  if (panel.type == "panel_single" && panel.HasProperty("disable_camera_focus")) return;
  Form* camera = panel.GetPropertyPointerMUTABLE("camera");
  Form* eye = camera ? camera->GetPropertyPointerMUTABLE("cam_eye") : nullptr;
  Form* eye_position = eye ? eye->GetPropertyPointerMUTABLE("position") : nullptr;
  // Values that are not finite are refused before the first write, since they would stay in the
  // camera fields and spoil later gestures.
  if (eye_position == nullptr || !std::isfinite(radius) || !std::isfinite(centre.x) ||
      !std::isfinite(centre.y) || !std::isfinite(centre.z)) {
    return;
  }
  auto axis = [](Form& position, const char* name) -> float& {
    return Number(*position.GetOrAddProperty(name));
  };
  // A little room around the sphere, so that its rim is not on the border.
  const float reach = std::max(radius, 0.0f) * 1.15f;
  Req::Async::Draw();
  if (camera->HasProperty("simple_ortho_cam")) {
    // The orthographic view spans 0.05 of the eye's height on either side;
    // a point is seen from the height of a focus on a node.
    axis(*eye_position, "x") = centre.x;
    axis(*eye_position, "y") = centre.y;
    // A radius of 1 gives a reach of 1.15 and a height of 23.
    axis(*eye_position, "z") =
        reach > 0.0f ? std::max(reach / 0.05f, static_cast<float>(kMinZoom2D)) : 5.0f;
    return;
  }
  Form* aim = camera->GetPropertyPointerMUTABLE("cam_aim");
  Form* aim_position = aim ? aim->GetPropertyPointerMUTABLE("position") : nullptr;
  Form* celestial = camera->GetPropertyPointerMUTABLE("cam_celestial");
  // Checked before the first write, so an incomplete 3D camera is not left half moved.
  if (aim_position == nullptr || celestial == nullptr) return;
  axis(*aim_position, "x") = centre.x;
  axis(*aim_position, "y") = centre.y;
  axis(*aim_position, "z") = centre.z;
  // The perspective view's half-angle is 22.5 degrees: at this distance the
  // sphere fits its height. A point gets the distance of a focus on a node.
  constexpr float kSinHalfView = 0.38268343f;
  // The sight line that grazes a sphere meets its radius at a right angle, hence the sine and not
  // the tangent: radius 1 gives 1.15 / 0.3827, about 3.0.
  const float zoom = reach > 0.0f ? std::max(reach / kSinHalfView, kMinZoom3D) : 2.65f;
  axis(*celestial, "zoom") = zoom;
  if (angles) {
    axis(*celestial, "azimuth") = angles->x;
    axis(*celestial, "altitude") = std::clamp(angles->y, kMinAltitude, kMaxAltitude);
  }
  const glm::vec3 seen_from =
      EyeOf(axis(*celestial, "azimuth"), axis(*celestial, "altitude"), zoom, centre);
  axis(*eye_position, "x") = seen_from.x;
  axis(*eye_position, "y") = seen_from.y;
  axis(*eye_position, "z") = seen_from.z;
}

std::optional<float> Manipulation::EyeY() const {
  // camera_ is tested too, because a rejected 3D camera leaves eye_y_ bound.
  if (!camera_ || !eye_y_) return std::nullopt;
  return vlt::FirstValue(*eye_y_);
}

void Manipulation::DropExpiredSelection() {
  // The selection holds weak references, so a form destroyed elsewhere leaves a dead entry until
  // this runs; the others keep their order.
  std::erase_if(selection, [](const std::weak_ptr<Form>& entry) { return entry.expired(); });
}
