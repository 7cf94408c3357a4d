/*
 * Assembles a panel's form tree bottom-up: each child is filled first, then moved into its parent,
 * so a local form is spent once it has been added. BuildPanel takes the rectangle from
 * BuildDefaultProps and the colours from CoreForms, and its flag changes only the camera. Nothing
 * is shared between calls; the caller owns the returned tree and attaches it.
 */
#include "ui/CorePanels.h"

#include "ui/CoreForms.h"

namespace {

// π/2 as a float: the camera looks straight down its axis.
constexpr float kQuarterTurn = 1.5707964f;

Form CameraPosition(const std::string& type, float z) {
  Form holder(type);
  holder.AddFormMove(CoreForms::BuildPosition(0.0f, 0.0f, z));
  return holder;
}

}  // namespace

std::vector<Form> CorePanels::BuildDefaultProps(float x, float y, float width, float height) {
  std::vector<Form> props;
  props.emplace_back("height", height);
  props.emplace_back("width", width);
  props.emplace_back("botLeftX", x);
  props.emplace_back("botLeftY", y);
  return props;
}

// Fractions of the window: width 0.25 gives 0.75 for count 1 and 0.5 for count 2. A product above
// 1 gives a negative edge.
float CorePanels::CalculateXOffset(float width, float count) {
  return 1.0f - width * count;
}

Form CorePanels::BuildPanel(float x, float y, float width, float height, bool three_d) {
  Form panel("panel_single");
  Form panel_tag("panel");
  std::vector<Form> props = BuildDefaultProps(x, y, width, height);

  Form camera("camera");
  Form decorate("decorate");
  if (three_d) {
    // The eye sits at z = 10 and the aim at z = 0, so the zoom of 10 equals the distance between
    // them. Change them together.
    Form celestial("cam_celestial");
    celestial.AddFormMove(Form("azimuth", kQuarterTurn));
    celestial.AddFormMove(Form("altitude", kQuarterTurn));
    celestial.AddFormMove(Form("zoom", 10.0f));
    camera.AddFormMove(CameraPosition("cam_eye", 10.0f));
    camera.AddFormMove(CameraPosition("cam_aim", 0.0f));
    camera.AddFormMove(std::move(decorate));
    camera.AddFormMove(std::move(celestial));
  } else {
    camera.AddFormMove(Form("simple_ortho_cam"));
    camera.AddFormMove(std::move(decorate));
  }

  Form background("background");
  background.AddFormMove(CoreForms::BuildColor(0.0f, 0.1f, 0.15f, "solid"));
  // Both top corners share one colour and both bottom corners a darker one, so the shade varies
  // only from top to bottom.
  Form gradient("gradient");
  gradient.AddFormMove(CoreForms::BuildColor(0.18f, 0.22f, 0.28f, "top_left"));
  gradient.AddFormMove(CoreForms::BuildColor(0.18f, 0.22f, 0.28f, "top_right"));
  gradient.AddFormMove(CoreForms::BuildColor(0.09f, 0.13f, 0.21f, "bot_right"));
  gradient.AddFormMove(CoreForms::BuildColor(0.09f, 0.13f, 0.21f, "bot_left"));
  background.AddFormMove(std::move(gradient));

  Form border("border");
  border.AddFormMove(CoreForms::BuildColor(0.2f, 0.3f, 0.38f, "solid"));

  panel.AddForms(std::move(props));
  panel.AddFormMove(std::move(panel_tag));
  panel.AddFormMove(std::move(camera));
  panel.AddFormMove(std::move(background));
  panel.AddFormMove(std::move(border));
  return panel;
}
