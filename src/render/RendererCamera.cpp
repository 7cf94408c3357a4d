// Each panel's view box and camera.
#include <iostream>

#include "form/FormFields.h"
#include "host/Req.h"
#include "render/CameraMath.h"
#include "render/FormRows.h"
#include "render/RendererOpenGL3.h"

namespace {

// Every depth at the near plane, x and y passed through: what a flat pass
// drawn in clip coordinates needs.
const glm::mat4 kFlatProjection(glm::vec4(1, 0, 0, 0), glm::vec4(0, 1, 0, 0), glm::vec4(0, 0, 0, 0),
                                glm::vec4(0, 0, -1, 1));

// Tells an absent position from one at the origin: without a "position" child the result is empty,
// so each caller can keep its own fallback, such as the (0, 0, 5) of the orthographic eye.
std::optional<glm::vec3> PositionOf(const Form& holder) {
  if (!holder.HasProperty("position")) return std::nullopt;
  return vlt::render::ChildXYZ(holder, "position", glm::vec3(0.0f));
}

// What the panel's "camera" form asks of a perspective camera.
vlt::render::CameraTarget ReadCameraTarget(const Form& camera) {
  // What the form leaves out stays empty or at the CameraTarget default. The offset is looked up
  // beneath the eye form, and the zoom beneath the celestial form.
  vlt::render::CameraTarget target;
  const Form& eye = camera.GetPropertyReference("cam_eye");
  target.eye = PositionOf(eye);
  target.offset = PositionOf(eye.GetPropertyReference("cam_offset"));
  target.aim = PositionOf(camera.GetPropertyReference("cam_aim"));
  target.direction = PositionOf(camera.GetPropertyReference("cam_direction"));
  const Form& celestial = camera.GetPropertyReference("cam_celestial");
  if (const Form* zoom = celestial.GetPropertyPointer("zoom")) {
    target.zoom = vlt::render::RowValue(*zoom, 0);
  }
  return target;
}

}  // namespace

// A uniform belongs to one GL program and keeps its value until set again, so every change to
// currentCamera that drawing should see has to be followed by this call.
void RendererOpenGL3::SendCameraToPrograms() {
  for (auto& [key, program] : programs) {
    program.set("in_view", currentCamera.view);
    program.set("in_projection", currentCamera.projection);
    program.set("in_screen_pan_x", currentCamera.screenPanX);
    program.set("in_screen_pan_y", currentCamera.screenPanY);
  }
}

// Leaves the panel in a flat state, with pixel box, aspect, screen axes and flat projection all
// set. BuildPerspectiveCamera later reads the aspect stored here, so this must run before it.
void RendererOpenGL3::setViewBox(const glm::dvec4& box) {
  viewBox = vlt::render::ComputeViewBox(box, fboWidth, fboHeight);
  glViewport(viewBox.x, viewBox.y, viewBox.width, viewBox.height);
  // The viewport only maps coordinates and does not bound a clear; the scissor box, while its test
  // is enabled, keeps clears inside the panel too.
  glScissor(viewBox.x, viewBox.y, viewBox.width, viewBox.height);

  currentCamera.viewportWidth = viewBox.width;
  currentCamera.viewportHeight = viewBox.height;
  currentCamera.viewportX = viewBox.x;
  currentCamera.viewportY = viewBox.y;
  currentCamera.aspect = viewBox.aspect;
  currentCamera.screenPanX = glm::vec3(1.0f, 0.0f, 0.0f);
  currentCamera.screenPanY = glm::vec3(0.0f, 1.0f, 0.0f);
  currentCamera.view = vlt::render::LookAt(glm::vec3(0.0f, 0.0f, 5.0f), glm::vec3(0.0f));
  currentCamera.projection = kFlatProjection;

  SendCameraToPrograms();
  programs.at("poly").set("in_point_size", 5.0f);
  programs.at("text").set("in_point_size", 150.0f);
  if (Global::Renderer::metal_shader) {
    ShaderProgram& ibl = programs.at("ibl");
    ibl.set("in_point_size", 5.0f);
    ibl.set("camera_position", glm::vec3(0.0f, 0.0f, 5.0f));
  }
}

// Runs in a fixed order: reset, flat view box, underlay, then the panel's real camera. The two
// builders rely on the box and aspect set up before them.
void RendererOpenGL3::setCamera(const Form& panel, const glm::dvec4& box) {
  if (!frameBegun) std::cerr << "[i] Warning: setCamera() called before initializeFrameDraw()\n";
  currentCamera = Camera{};
  currentPanel = &panel;
  const std::uint64_t key = vlt::FirstUuid(panel);
  // A copy, since the entry is overwritten a few lines below and the perspective follow still
  // needs last frame's eye, aim and zoom. A panel seen for the first time gets a default Camera
  // here.
  const Camera previous = cameras[key];

  setViewBox(box);
  cameras[key] = currentCamera;
  currentCamera.isOrtho = false;
  // Has to come before the builders, while the programs still hold the flat camera.
  panelUnderlay(panel);

  const Form& camera = panel.GetPropertyReference("camera");
  if (camera.HasProperty("simple_ortho_cam")) {
    BuildOrthographicCamera(panel, camera, key);
  } else {
    BuildPerspectiveCamera(camera, key, previous);
  }
}

void RendererOpenGL3::BuildOrthographicCamera(const Form& panel, const Form& camera,
                                              std::uint64_t key) {
  glm::vec3 eye = PositionOf(camera.GetPropertyReference("cam_eye")).value_or(glm::vec3(0, 0, 5));
  // One bad component discards the whole eye: (2, 3, NaN) becomes (0, 0, 5), not (2, 3, 5).
  if (!std::isfinite(eye.x) || !std::isfinite(eye.y) || !std::isfinite(eye.z)) eye = {0, 0, 5};

  static const std::string kNone;
  // The aim is the point of the z = 0 plane with the eye's own x and y, so moving the eye sideways
  // shifts the picture without tilting it.
  currentCamera.view = vlt::render::LookAt(eye, glm::vec3(eye.x, eye.y, 0.0f));
  currentCamera.projection =
      vlt::render::OrthoProjection(eye.z, vlt::render::ChildWord(panel, "align", kNone),
                                   vlt::render::ChildWord(panel, "valign", kNone));
  currentCamera.isOrtho = true;
  cameras[key] = currentCamera;

  SendCameraToPrograms();
}

void RendererOpenGL3::BuildPerspectiveCamera(const Form& camera, std::uint64_t key,
                                             const Camera& previous) {
  const float k = vlt::render::SmoothingFactor(meanFrameDuration);
  const Form& celestial = camera.GetPropertyReference("cam_celestial");
  const float azimuth = vlt::render::ChildValue(celestial, "azimuth");
  const float altitude = vlt::render::ChildValue(celestial, "altitude");

  const vlt::render::CameraMotion motion = vlt::render::FollowPerspectiveCamera(
      ReadCameraTarget(camera), previous.eye, previous.aim, previous.zoom, k);
  // A camera still on its way asks for another frame, which carries on from the state stored in
  // cameras below.
  if (motion.moving) Req::Async::Draw();

  currentCamera.eye = motion.eye;
  currentCamera.aim = motion.aim;
  currentCamera.zoom = motion.zoom;
  currentCamera.view = vlt::render::LookAt(motion.eye, motion.aim);
  currentCamera.projection = vlt::render::PerspectiveProjection(currentCamera.aspect);
  currentCamera.screenPanX = vlt::render::ScreenPanX(azimuth);
  currentCamera.screenPanY = vlt::render::ScreenPanY(azimuth, altitude);
  currentCamera.isOrtho = false;
  cameras[key] = currentCamera;

  SendCameraToPrograms();
  // Points shrink as the zoom value grows: a zoom of 20 gives size 5, a zoom of 50 gives size 2.
  // This replaces the fixed size set by setViewBox.
  programs.at("poly").set("in_point_size", 100.0f / motion.zoom);
  programs.at("text").set("in_point_size", 120.0f);
  if (Global::Renderer::metal_shader) {
    ShaderProgram& ibl = programs.at("ibl");
    ibl.set("in_point_size", 100.0f / motion.zoom);
    ibl.set("camera_position", motion.eye);
  }
  // Comes last, once the programs hold the perspective camera; orthographic panels do not reach
  // it.
  panelUnderlayPostCamera();
}
