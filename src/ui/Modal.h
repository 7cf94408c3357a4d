// Modal dialogs as form trees: a panel over the whole window that darkens the
// scene, a dialog box with its own camera holding texts, buttons and pictures,
// and a scrollable content panel inside the box. Dialogs are built off the live
// tree and attached to, or removed from, the root form only by Timeline tasks.
#pragma once

#include <memory>
#include <string>
#include <vector>

class CoreUI;
class Form;

namespace Modal {

// A text of the dialog. Titles and body texts have their own styles; a
// `chars_per_line` of 0 takes the style's default.
struct Text {
  std::string text;
  float x = 0.0f;
  float y = 0.0f;
  float chars_per_line = 0.0f;
  bool is_title = false;
  bool in_content = false;

  std::shared_ptr<Form> ToForm() const;
};

// A button that runs a command word. Outside the content panel its position
// is a fraction of the dialog box (its lower-left corner); inside, a position
// in the content panel's camera.
struct Button {
  std::string caption;
  std::string command;
  float x = 0.0f;
  float y = 0.0f;
  bool in_content = false;

  std::shared_ptr<Form> ToForm() const;
};

// A picture file, centred on its position at 0.01 units per pixel times
// `scale`. A banner lies behind the other elements and takes the place of the
// default banner of the box.
struct Image {
  std::string path;
  float x = 0.0f;
  float y = 0.0f;
  float scale = 1.0f;
  bool is_banner = false;
  bool in_content = false;

  std::shared_ptr<Form> ToForm() const;
};

// A complete dialog, not attached: the resizer panel is `width` by `height`
// with its lower-left corner at (`bot_left_x`, `bot_left_y`), fractions of the
// window; a `scroll_depth` above 0 shows the content panel and lets it scroll
// down that far. An empty pointer when the component file yields no form;
// throws std::runtime_error when a component file cannot be read.
std::shared_ptr<Form> CreateModalPanel(std::vector<Text> texts, std::vector<Button> buttons,
                                       std::vector<Image> images, float width, float height,
                                       float bot_left_x, float bot_left_y, float scroll_depth);

// Any thread: the next Timeline drain adds the dialog under the root form.
void ShowModalPanel(CoreUI* core, std::shared_ptr<Form> panel);

// Any thread: builds a message dialog (a title, a text, one button and an
// optional banner picture) and shows it. Open dialogs stay open.
void ShowModalPanel(CoreUI* core, std::string title, std::string text, std::string caption,
                    std::string command, std::string image, float image_scale, float image_x,
                    float image_y);

// Any thread: the next Timeline drain releases the textures of every attached
// dialog and removes the dialogs from the root form.
void CloseModalPanel(CoreUI* core);

}  // namespace Modal
