// The transform editor: a screen of columns for the three parts of a
// transform, with sample shapes and drawing buttons, and the transform set
// that binds such an editor.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "form/Form.h"
#include "transform/Timeline.h"
#include "ui/CoreForms.h"
#include "ui/CorePanels.h"
#include "ui/CoreUI.h"

namespace {

Form Panel(float x, float y, float width, float height) {
  return CorePanels::BuildPanel(x, y, width, height, false);
}

Form Panel3D(float x, float y, float width, float height) {
  return CorePanels::BuildPanel(x, y, width, height, true);
}

Form Nil() {
  return Form("nil");
}

Form Tagged(Form form, const char* tag) {
  form.AddFormMove(Form(tag));
  return form;
}

// A column of the editor: its area above a bar of buttons, left to right.
Form Column(float x, Form area, std::vector<Form> buttons) {
  Form bar = Panel(0.0f, 0.0f, 1.0f, 0.05f);
  for (Form& button : buttons) bar.AddFormMove(std::move(button));
  Form column = Panel(x, 0.0f, 0.25f, 0.95f);
  column.AddFormMove(std::move(area));
  column.AddFormMove(std::move(bar));
  return column;
}

// A form of `type` holding one transform with every child wrapped as given.
Form HoldingTransform(const std::string& type, Form insite, Form insite_scope, Form effect,
                      Form outsite, Form outsite_scope) {
  Form form(type);
  form.AddTransform(std::move(insite), std::move(insite_scope), std::move(effect),
                    std::move(outsite), std::move(outsite_scope), 1.0f, 1.0f);
  return form;
}

Form Vertex(float x, float y) {
  return CoreForms::BuildVertex(x, y, 0.0f, false);
}

// A renderable vertex whose x and y follow the mouse's local position by
// their rules.
Form FollowingVertex(float x, float y, const std::string& x_rule, const std::string& y_rule) {
  Form vertex = CoreForms::BuildVertex(x, y, 0.0f, true);
  for (const auto& [axis, bound, rule] :
       {std::tuple{"x", "local_x", x_rule}, std::tuple{"y", "local_y", y_rule}}) {
    Form* coordinate = vertex.GetFormPointerByType(axis);
    coordinate->SetForm(Form("bound_value", bound));
    coordinate->SetForm(Form("effect_rule", rule));
  }
  return vertex;
}

// A drawing button: a left click in the universe draws the shape where the
// mouse is.
Form DrawingButton(float x, Form shape) {
  Form drawing =
      HoldingTransform("left_click", Form("type", "mouse"), Nil(), std::move(shape), Nil(), Nil());
  Form button = Panel(x, 0.0f, 0.2f, 1.0f);
  button.AddFormMove(HoldingTransform("on_click", Nil(), Nil(), std::move(drawing),
                                      Form("type", "left_click"), Form("type", "mouse")));
  return button;
}

Form MouseForm() {
  Form mouse("mouse");
  mouse.AddFormMove(Form("left_click"));
  mouse.AddFormMove(Form("right_click"));
  for (const char* axis : {"local_x", "local_y", "global_x", "global_y"})
    mouse.AddFormMove(Form(axis, 0.0f));
  mouse.AddFormMove(Form("last_clicked", ""));
  return mouse;
}

}  // namespace

std::shared_ptr<Form> CoreUI::BuildTemplate() {
  // Loaded first: when it fails nothing of the template is made.
  std::shared_ptr<Form> vertex_movement = LoadVLT("transforms/random_vertex_movement.vlt");

  auto root = Form::MakeRoot("panel_single");
  root->AddFormMove(Form("panel"));
  root->AddFormMove(Form("core-ui"));
  root->AddForms(CorePanels::BuildDefaultProps(0.0f, 0.0f, 1.0f, 1.0f));

  // Top bar; its right-hand panel holds the mouse.
  Form top = Panel(0.0f, 0.95f, 1.0f, 0.05f);
  top.AddFormMove(Panel(0.0f, 0.0f, 0.1f, 1.0f));
  top.AddFormMove(Panel(0.1f, 0.0f, 0.1f, 1.0f));
  Form mouse_panel = Panel(0.9f, 0.0f, 0.1f, 1.0f);
  mouse_panel.AddFormMove(MouseForm());
  top.AddFormMove(std::move(mouse_panel));
  root->AddFormMove(std::move(top));

  // The insite, effect, outsite and universe columns; the effect and universe
  // columns hold their area above a bar of five buttons.
  root->AddFormMove(Tagged(Panel(0.0f, 0.0f, 0.25f, 0.95f), "insite_ui"));

  Form play = Panel(0.0f, 0.0f, 0.2f, 1.0f);
  Form installed("on_click");
  installed.AddForm(vertex_movement);
  play.AddFormMove(HoldingTransform("on_click", Nil(), Nil(), std::move(installed),
                                    Form("type", "on_click"), Form("tag", "play_button")));
  Form quad = Panel(0.4f, 0.0f, 0.2f, 1.0f);
  quad.AddFormMove(CoreForms::BuildQuad(Vertex(0.4f, 0.4f), Vertex(0.4f, -0.4f),
                                        Vertex(-0.4f, -0.4f), Vertex(-0.4f, 0.4f)));
  Form playable = Panel(0.6f, 0.0f, 0.2f, 1.0f);
  playable.AddFormMove(Form("on_click"));
  playable.AddFormMove(Form("play_button"));
  playable.AddFormMove(CoreForms::BuildDemoTriangle());
  Form triangles = Panel(0.8f, 0.0f, 0.2f, 1.0f);
  triangles.AddFormMove(CoreForms::BuildDemoTriangle());
  triangles.AddFormMove(CoreForms::BuildTriangle(Vertex(-0.2f, -0.75f), Vertex(-0.2f, 0.75f),
                                                 Vertex(0.8f, 0.0f), true));
  root->AddFormMove(Column(0.25f, Tagged(Panel(0.0f, 0.05f, 1.0f, 0.95f), "effect_ui"),
                           {std::move(play), Panel(0.2f, 0.0f, 0.2f, 1.0f), std::move(quad),
                            std::move(playable), std::move(triangles)}));

  root->AddFormMove(Tagged(Panel(0.5f, 0.0f, 0.25f, 0.95f), "outsite_ui"));

  Form clear = Panel(0.8f, 0.0f, 0.2f, 1.0f);
  clear.AddFormMove(
      HoldingTransform("on_click", Nil(), Nil(), Nil(), Nil(), Form("type", "universe")));
  root->AddFormMove(Column(
      0.75f, Tagged(Panel3D(0.0f, 0.05f, 1.0f, 0.95f), "universe"),
      {DrawingButton(0.0f, FollowingVertex(0.0f, 0.0f, "local_x", "local_y")),
       DrawingButton(0.2f,
                     CoreForms::BuildEdge(FollowingVertex(-0.2f, 0.0f, "local_x - 0.2", "local_y"),
                                          FollowingVertex(0.2f, 0.0f, "local_x + 0.2", "local_y"))),
       DrawingButton(0.4f,
                     CoreForms::BuildTriangle(
                         FollowingVertex(0.0f, 0.1f, "local_x + 0.0", "local_y + 0.1"),
                         FollowingVertex(-0.1f, -0.1f, "local_x - 0.1", "local_y - 0.1"),
                         FollowingVertex(0.1f, -0.1f, "local_x + 0.1", "local_y - 0.1"), true)),
       DrawingButton(0.6f, CoreForms::BuildQuad(
                               FollowingVertex(-0.2f, 0.1f, "local_x - 0.2 ", "local_y + 0.1"),
                               FollowingVertex(0.2f, 0.1f, "local_x + 0.2", "local_y + 0.1"),
                               FollowingVertex(0.2f, -0.1f, "local_x + 0.2", "local_y - 0.1"),
                               FollowingVertex(-0.2f, -0.1f, "local_x - 0.2", "local_y - 0.1"))),
       std::move(clear)}));
  return root;
}

void CoreUI::BindTransformUI() {
  if (!timeline) throw std::logic_error("BindTransformUI needs a CoreUI with a Timeline");
  std::shared_ptr<Form> bindings = LoadVLT("transforms/core_ui/series_bind_transform_view.vlt");
  timeline->Add(*bindings);
}
