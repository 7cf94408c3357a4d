// The interaction engine: the selection and the camera of the focused panel.
// The host drives it from the input callbacks and its reset operations; it
// draws nothing and owns no window. Main thread only.
//
// A 3D camera circles an aim point: its eye follows from the aim and the
// "cam_celestial" angles and distance. A 2D camera ("simple_ortho_cam") has an
// eye only, whose z is the zoom.
#pragma once

#include <memory>
#include <optional>
#include <vector>

class Form;

// The navigation settings of a panel: optional bounds of the 2D eye, and
// whether panning, zooming and orbiting are allowed.
struct NavigationLimits {
  std::optional<float> min_x;
  std::optional<float> min_y;
  std::optional<float> max_x;
  std::optional<float> max_y;
  bool pan = true;
  bool zoom = true;
  bool rotate = true;
  std::shared_ptr<Form> panel;
};

class Manipulation {
 public:
  // Binds the camera of the panel; a panel whose camera lacks what a camera
  // needs leaves the camera unbound, and the camera operations do nothing.
  void CameraInitialization(std::shared_ptr<Form> panel, NavigationLimits limits);
  // Zoom by `amount` (the first argument is not read).
  void CameraZoom(float unused, float amount);
  // Pan by pointer travel; a 2D eye stays within its bounds.
  void CameraPan(float dx, float dy);
  // Orbit by pointer travel (0.008 radians a pixel); a 2D camera pans.
  void CameraRotation(float dx, float dy);
  // Writes a view into the first "azimuth", "altitude", "zoom" and
  // "cam_aim" below `form`, then settles the bound camera.
  void ResetCamera(std::shared_ptr<Form> form, float azimuth, float altitude, float zoom);
  void SetCam2D(bool two_d) { cam_2d = two_d; }
  bool IsCam2D() const { return cam_2d; }

  // Forgets the selected forms that no longer exist; the others keep their order.
  void DropExpiredSelection();

  // The selected forms, in the order they were selected.
  std::vector<std::weak_ptr<Form>> selection;

 private:
  // The 3D eye from the aim and the celestial values.
  void ApplyEyeRule();
  bool Has3DCamera() const;

  NavigationLimits limits_;
  // The bound camera's forms; each holds its number as its first value.
  std::shared_ptr<Form> camera_;
  std::shared_ptr<Form> eye_x_, eye_y_, eye_z_;
  std::shared_ptr<Form> aim_x_, aim_y_, aim_z_;
  std::shared_ptr<Form> azimuth_, altitude_, zoom_;
  bool cam_2d = false;
};
