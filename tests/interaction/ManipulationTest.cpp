// The panel cameras: binding, orbit, pan, zoom and reset, with the numbers a
// user sees.
#include <gtest/gtest.h>

#include <cmath>

#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/Converter.h"
#include "interaction/Manipulation.h"

namespace {

// Loads small panels from VLT text, drives their cameras through Manipulation and reads the result
// back out of the same camera forms. CameraInitialization has to come first for pan, rotation,
// zoom and the node form of CameraFocus, since those calls act on whichever camera was bound last.
// ResetCamera and the focus on a centre and radius are handed their panel instead. In an orbiting
// camera the eye follows from the aim, two angles and a distance, while a flat camera has only an
// eye.
std::shared_ptr<Form> Panel(const std::string& camera) {
  vlt::Converter converter;
  return converter.VltStringToForm("<panel_single><panel/>" + camera + "</panel_single>", "",
                                   nullptr);
}

// The parts agree with each other: with both angles at half pi, a distance of 10 from an aim at
// the origin puts the eye at (0, 0, 10).
const char* kOrbiting = R"(<camera>
    <cam_eye><position><x/><y/><z value="10"/></position></cam_eye>
    <cam_aim><position><x/><y/><z/></position></cam_aim>
    <cam_celestial><azimuth value="1.5707964"/><altitude value="1.5707964"/><zoom value="10"/>
    </cam_celestial></camera>)";
// There is no cam_aim and no cam_celestial here, so a test on this camera can read cam_eye only.
const char* kFlat = R"(<camera><simple_ortho_cam/>
    <cam_eye><position><x/><y/><z value="10"/></position></cam_eye></camera>)";

// Angles and distance sit directly under cam_celestial, whereas the eye and the aim keep their
// axes one level deeper, under position.
float At(const Form& panel, const char* holder, const char* axis) {
  const Form& camera = panel.GetPropertyReference("camera");
  if (std::string_view(holder) == "cam_celestial") {
    return vlt::FirstValue(camera.GetPropertyReference(holder).GetPropertyReference(axis));
  }
  return vlt::FirstValue(camera.GetPropertyReference(holder)
                             .GetPropertyReference("position")
                             .GetPropertyReference(axis));
}

TEST(Manipulation, ResetPutsTheEyeTwentyUnitsInFrontOfTheOrigin) {
  std::shared_ptr<Form> panel = Panel(kOrbiting);
  Manipulation manipulation;
  manipulation.CameraInitialization(panel, NavigationLimits{});
  // Moves the aim off the origin first, so that the zeros below show that the reset recentres it.
  manipulation.CameraPan(40, -30);
  manipulation.ResetCamera(panel, 1.57f, 1.57f, 20.0f);
  EXPECT_FLOAT_EQ(At(*panel, "cam_aim", "x"), 0.0f);
  EXPECT_FLOAT_EQ(At(*panel, "cam_aim", "y"), 0.0f);
  // The angle 1.57 falls just short of half pi: 20 * cos(1.57) is about 0.016, which appears on x
  // through the azimuth and on y through the altitude.
  EXPECT_NEAR(At(*panel, "cam_eye", "x"), 0.016f, 1e-3f);
  EXPECT_NEAR(At(*panel, "cam_eye", "y"), 0.016f, 1e-3f);
  EXPECT_NEAR(At(*panel, "cam_eye", "z"), 20.0f, 1e-3f);
}

TEST(Manipulation, OrbitKeepsTheAltitudeInRangeAndWrapsTheAzimuth) {
  std::shared_ptr<Form> panel = Panel(kOrbiting);
  Manipulation manipulation;
  manipulation.CameraInitialization(panel, NavigationLimits{});
  manipulation.CameraRotation(0, -100000);
  // The upper stop is pi - 0.01 and the lower one 0.01, so even a huge drag leaves the eye short
  // of the vertical axis through the aim.
  EXPECT_FLOAT_EQ(At(*panel, "cam_celestial", "altitude"), 3.1315928f);
  manipulation.CameraRotation(0, 100000);
  EXPECT_FLOAT_EQ(At(*panel, "cam_celestial", "altitude"), 0.01f);
  for (int turn = 0; turn < 100; ++turn) manipulation.CameraRotation(100, 0);
  // The bound is one full turn, 2 pi. The absolute value lets the azimuth wrap on either side of
  // zero.
  EXPECT_LT(std::abs(At(*panel, "cam_celestial", "azimuth")), 6.2831855f);
}

TEST(Manipulation, ZoomingInPastTheAimWalksTheCameraForward) {
  std::shared_ptr<Form> panel = Panel(kOrbiting);
  // Only the stored distance changes here; the eye still stands at z 10 until a camera call
  // recomputes it.
  panel->GetFormPointerByType("zoom")->value[0] = 1.0f;
  Manipulation manipulation;
  manipulation.CameraInitialization(panel, NavigationLimits{});
  manipulation.CameraZoom(0, 0);  // the eye from the angles and the distance
  manipulation.CameraZoom(0, 2);
  // The distance stops at 0.5, and the aim moves from z 0 to -0.1, away from an eye on the +z
  // side.
  EXPECT_FLOAT_EQ(At(*panel, "cam_celestial", "zoom"), 0.5f);
  EXPECT_NEAR(At(*panel, "cam_aim", "z"), -0.1f, 1e-5f);

  // An eye on its aim has no direction: the camera stays finite.
  panel->GetFormPointerByType("cam_eye")->GetFormPointerByType("z")->value[0] =
      At(*panel, "cam_aim", "z");
  // The eye's x and y were computed from cosines of a rounded half pi and need not be exactly 0,
  // so they are set to match an aim on the z axis.
  panel->GetFormPointerByType("cam_eye")->GetFormPointerByType("x")->value[0] = 0.0f;
  panel->GetFormPointerByType("cam_eye")->GetFormPointerByType("y")->value[0] = 0.0f;
  manipulation.CameraZoom(0, 5);
  // Normalising a zero-length direction would give NaN, which isfinite catches on whichever axis
  // it reaches.
  for (const char* axis : {"x", "y", "z"}) EXPECT_TRUE(std::isfinite(At(*panel, "cam_eye", axis)));
}

TEST(Manipulation, AFlatCameraZoomsNoCloserThanATenthAndPansWithinItsBounds) {
  std::shared_ptr<Form> panel = Panel(kFlat);
  Manipulation manipulation;
  NavigationLimits limits;
  // One bound per axis is set and the opposite one keeps its default, so a single test covers both
  // a clamped and an open side.
  limits.min_x = -1.0f;
  limits.max_y = 0.5f;
  manipulation.CameraInitialization(panel, limits);
  EXPECT_TRUE(manipulation.IsCam2D());
  // 200 steps are far more than the way from 10 down to 0.1 needs, so the result is the floor and
  // not a point on the way.
  for (int step = 0; step < 200; ++step) manipulation.CameraZoom(0, 5);
  EXPECT_FLOAT_EQ(At(*panel, "cam_eye", "z"), 0.1f);
  // A positive pan moves the eye towards -x and +y, which are the two sides with a bound.
  manipulation.CameraPan(1e6f, 1e6f);
  EXPECT_FLOAT_EQ(At(*panel, "cam_eye", "x"), -1.0f);
  EXPECT_FLOAT_EQ(At(*panel, "cam_eye", "y"), 0.5f);
  // Only the bounds that are set hold.
  manipulation.CameraPan(-1e6f, -1e6f);
  // The sign is reversed, so the eye leaves through the sides without a bound; 100 is just a loose
  // mark for having gone far.
  EXPECT_GT(At(*panel, "cam_eye", "x"), 100.0f);
  EXPECT_LT(At(*panel, "cam_eye", "y"), -100.0f);
}

TEST(Manipulation, SwitchedOffNavigationAndMissingCamerasDoNothing) {
  std::shared_ptr<Form> panel = Panel(kFlat);
  Manipulation manipulation;
  NavigationLimits limits;
  limits.pan = false;
  limits.rotate = false;
  manipulation.CameraInitialization(panel, limits);
  manipulation.CameraPan(50, 50);
  manipulation.CameraRotation(50, 50);
  // The eye started at x 0, so an exact comparison shows that the pan was ignored.
  EXPECT_EQ(At(*panel, "cam_eye", "x"), 0.0f);

  // This panel has no camera form. Binding, zooming and resetting must cope with that and must not
  // create one.
  std::shared_ptr<Form> bare = Panel("");
  manipulation.CameraInitialization(bare, NavigationLimits{});
  manipulation.CameraZoom(0, 1);
  manipulation.ResetCamera(bare, 1, 1, 1);
  // The single subform is the panel tag from the text.
  EXPECT_EQ(bare->subforms.size(), 1u);
}

TEST(Manipulation, ExpiredSelectionEntriesAreDropped) {
  Manipulation manipulation;
  auto kept = std::make_shared<Form>("kept");
  manipulation.selection.push_back(kept);
  // The temporary is the only owner, so this weak entry has expired by the end of the statement.
  manipulation.selection.push_back(std::make_shared<Form>("gone"));
  manipulation.selection.push_back(kept);
  manipulation.DropExpiredSelection();
  // Both entries for the kept form survive: expired entries are dropped, duplicates are not.
  ASSERT_EQ(manipulation.selection.size(), 2u);
  EXPECT_EQ(manipulation.selection[0].lock(), kept);
}

TEST(Manipulation, FocusPointsTheCameraAtOneElement) {
  vlt::Converter converter;
  std::shared_ptr<Form> node = converter.VltStringToForm(
      R"(<node><position><x value="1"/><y value="2"/><z value="3"/></position></node>)", "",
      nullptr);
  std::shared_ptr<Form> orbiting = Panel(kOrbiting);
  Manipulation manipulation;
  manipulation.CameraInitialization(orbiting, NavigationLimits{});
  manipulation.CameraFocus(node, 0, nullptr, true);
  // The aim lands half a unit to the +x side of the node at (1, 2, 3), so the node is not centred.
  EXPECT_FLOAT_EQ(At(*orbiting, "cam_aim", "x"), 1.5f);
  EXPECT_FLOAT_EQ(At(*orbiting, "cam_aim", "y"), 2.0f);
  EXPECT_FLOAT_EQ(At(*orbiting, "cam_celestial", "zoom"), 2.65f);
  // With both angles at half pi the whole distance lies along z, giving 3 + 2.65 = 5.65.
  EXPECT_NEAR(At(*orbiting, "cam_eye", "z"), 3.0f + 2.65f, 1e-3f);

  std::shared_ptr<Form> flat = Panel(kFlat);
  manipulation.CameraInitialization(flat, NavigationLimits{});
  manipulation.CameraFocus(node, 1, nullptr, true);  // no second element: no change
  EXPECT_FLOAT_EQ(At(*flat, "cam_eye", "z"), 10.0f);
  manipulation.CameraFocus(node, 0, nullptr, false);  // no world position: the position
  // The flat eye ends at the node plus (0.1, -0.1, 5), that is (1.1, 1.9, 8).
  EXPECT_FLOAT_EQ(At(*flat, "cam_eye", "x"), 1.1f);
  EXPECT_FLOAT_EQ(At(*flat, "cam_eye", "y"), 1.9f);
  EXPECT_FLOAT_EQ(At(*flat, "cam_eye", "z"), 8.0f);
  // A panel that asks for no focus gets none.
  std::shared_ptr<Form> panel = Panel("<disable_camera_focus/><position><x/><y/><z/></position>");
  // The focused form is not the bound one: the camera that would move is still the flat one, so
  // its height is what gets checked.
  manipulation.CameraFocus(panel, 0, nullptr, true);
  EXPECT_FLOAT_EQ(At(*flat, "cam_eye", "z"), 8.0f);
}

TEST(Manipulation, FocusOnLoadedContentFitsItsSphereInTheView) {
  Manipulation manipulation;
  // An orbiting camera looks at the centre from a distance at which a sphere
  // of radius 2 fills the 45 degree view with a little room.
  std::shared_ptr<Form> orbiting = Panel(kOrbiting);
  // No CameraInitialization comes before this call, because this overload works on the panel it is
  // given.
  manipulation.CameraFocus(*orbiting, {4.0f, -2.0f, 1.0f}, 2.0f);
  EXPECT_FLOAT_EQ(At(*orbiting, "cam_aim", "x"), 4.0f);
  EXPECT_FLOAT_EQ(At(*orbiting, "cam_aim", "y"), -2.0f);
  const float zoom = At(*orbiting, "cam_celestial", "zoom");
  // 0.3926991 is half of 45 degrees in radians. A sphere touches the edge of the view at radius /
  // sin(half angle), so radius 2 with 15 percent of room gives 2.3 / 0.3827, about 6.01.
  EXPECT_NEAR(zoom, 2.0f * 1.15f / std::sin(0.3926991f), 1e-3f);
  EXPECT_NEAR(At(*orbiting, "cam_eye", "z"), 1.0f + zoom, 1e-3f) << "the angles stay";
  EXPECT_NEAR(At(*orbiting, "cam_eye", "x"), 4.0f, 1e-3f);

  // Given angles turn the camera; a point is seen from the distance of a node's focus.
  manipulation.CameraFocus(*orbiting, {0.0f, 0.0f, 0.0f}, 0.0f, glm::vec2(0.0f, 1.5707964f));
  // The sphere formula would give distance 0 for radius 0 and put the eye on the aim, so 2.65 is
  // used instead.
  EXPECT_FLOAT_EQ(At(*orbiting, "cam_celestial", "zoom"), 2.65f);
  EXPECT_NEAR(At(*orbiting, "cam_eye", "x"), 2.65f, 1e-3f) << "azimuth 0 is on the +x side";
  EXPECT_NEAR(At(*orbiting, "cam_eye", "z"), 0.0f, 1e-3f);

  // A flat camera moves over the centre and rises with the radius.
  std::shared_ptr<Form> flat = Panel(kFlat);
  manipulation.CameraFocus(*flat, {1.0f, 2.0f, 3.0f}, 1.0f);
  EXPECT_FLOAT_EQ(At(*flat, "cam_eye", "x"), 1.0f);
  EXPECT_FLOAT_EQ(At(*flat, "cam_eye", "y"), 2.0f);
  // The height is the centre's z of 3 plus 20 for a radius of 1.
  EXPECT_NEAR(At(*flat, "cam_eye", "z"), 23.0f, 1e-3f);

  // No focus for a panel that asks for none, nor for bounds that are not numbers.
  std::shared_ptr<Form> fixed = Panel(std::string("<disable_camera_focus/>") + kFlat);
  manipulation.CameraFocus(*fixed, {1.0f, 2.0f, 3.0f}, 1.0f);
  EXPECT_FLOAT_EQ(At(*fixed, "cam_eye", "z"), 10.0f);
  manipulation.CameraFocus(*flat, {NAN, 0.0f, 0.0f}, 1.0f);
  manipulation.CameraFocus(*flat, {0.0f, 0.0f, 0.0f}, INFINITY);
  // Either bad call would show here if accepted: the first would make x NaN, the second would make
  // it 0.
  EXPECT_FLOAT_EQ(At(*flat, "cam_eye", "x"), 1.0f);
}

}  // namespace
