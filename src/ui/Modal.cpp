/*
 * Builds modal dialogs as form trees and queues their opening and closing on the CoreUI's
 * timeline. CreateModalPanel loads the panel component, sizes it, and adds what each ToForm
 * returns to the outer box or the inner content, as in_content says; for texts and buttons that
 * flag also picks the font size or the component. Showing hangs the finished tree under the root,
 * and closing finds dialogs by their tag, so no handle to an open panel is kept.
 */
#include "ui/Modal.h"

#include <boost/property_tree/ptree.hpp>
#include <stdexcept>
#include <utility>

#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/Converter.h"
#include "transform/Timeline.h"
#include "ui/CoreForms.h"
#include "ui/CoreUI.h"
#include "ui/TextureCache.h"

namespace Modal {
namespace {

constexpr const char* kModalComponent = "forms/components/modal_panel.vlt";
constexpr const char* kActionButtonComponent = "forms/components/button_modal_action.vlt";
constexpr const char* kQuadButtonComponent = "forms/components/button_modal_quad.vlt";
constexpr const char* kDefaultBanner = "images/modal/default_banner.png";

// The direct child of that type, made when missing, gets the word.
void SetPropertyWord(Form& form, std::string_view type, std::string word) {
  vlt::SetFirstWord(*form.GetOrAddProperty(type), std::move(word));
}

void SetPropertyValue(Form& form, std::string_view type, float value) {
  vlt::SetFirstValue(*form.GetOrAddProperty(type), value);
}

// Throws in the caller, before anything is queued, when there is no CoreUI or it has no timeline.
Timeline& TimelineOf(CoreUI* core) {
  if (core == nullptr || !core->timeline) {
    throw std::invalid_argument("modal dialogs need a CoreUI with a Timeline");
  }
  return *core->timeline;
}

}  // namespace

// The tag, font and colour depend on is_title, while in_content scales the font: both kinds are 16
// times smaller inside the content (0.3 against 0.01875, 0.16 against 0.01).
std::shared_ptr<Form> Text::ToForm() const {
  // Built as forms, not as form-file text, so every character shows as written.
  Form form("text", text);
  form.AddFormMove(Form("unselectable"));
  if (is_title) {
    form.AddFormMove(Form("modal_title_tag"));
    // A chars_per_line of 0 means the default: 1000 for a title, and for other text 100 in the
    // content or 60 in the box.
    form.AddFormMove(Form("chars_per_line", chars_per_line != 0.0f ? chars_per_line : 1000.0f));
    form.AddFormMove(Form("shrink_to_fit_n_chars", 30.0f));
    form.AddFormMove(CoreForms::BuildColor(0.42f, 0.17f, 0.88f, "color"));
    form.AddFormMove(Form("font", "fira-mono-bold"));
    form.AddFormMove(Form("font_size", in_content ? 0.01875f : 0.3f));
  } else {
    form.AddFormMove(Form("modal_text_tag"));
    const float default_line = in_content ? 100.0f : 60.0f;
    form.AddFormMove(
        Form("chars_per_line", chars_per_line != 0.0f ? chars_per_line : default_line));
    form.AddFormMove(CoreForms::BuildColor(0.145f, 0.035f, 0.360f, "color"));
    form.AddFormMove(Form("font", "roboto-mono"));
    form.AddFormMove(Form("font_size", in_content ? 0.01f : 0.16f));
  }
  form.AddFormMove(CoreForms::BuildPosition(x, y, 0.0f));
  form.AddFormMove(Form("renderable"));
  form.AddFormMove(Form("align", "left"));
  form.AddFormMove(Form("valign", "top"));

  // The text form sits inside a plain "text" holder, as a form-file element
  // read on its own arrives.
  std::shared_ptr<Form> holder = Form::MakeRoot("text");
  holder->AddFormMove(std::move(form));
  return holder;
}

// The two components take their position differently: the quad button through a position form on
// its "quad_compact" property, the action button through botLeftX and botLeftY on the button
// itself. The caption goes to one tagged label, the command to every form tagged as an action.
std::shared_ptr<Form> Button::ToForm() const {
  vlt::Converter converter;
  std::shared_ptr<Form> button = converter.LoadAndInit(
      in_content ? kQuadButtonComponent : kActionButtonComponent, "", nullptr);
  if (in_content) {
    if (std::shared_ptr<Form> quad = button->GetSharedProperty("quad_compact")) {
      quad->AddFormMove(CoreForms::BuildPosition(x, y, -0.1f));
    }
  } else {
    button->AddFormMove(Form("botLeftX", x));
    button->AddFormMove(Form("botLeftY", y));
  }
  if (std::shared_ptr<Form> label = button->GetSharedFormByTag("modal_btn_caption_tag")) {
    vlt::SetFirstWord(*label, caption);
  }
  for (const std::shared_ptr<Form>& action :
       button->GetAllSharedFormsByTag("modal_btn_action_tag", true)) {
    vlt::SetFirstWord(*action, command);
  }
  return button;
}

std::shared_ptr<Form> Image::ToForm() const {
  auto graphic = Form::MakeRoot("graphic");
  // Texts sit at z 0, pictures at -0.1 and banners at -0.2, so overlapping elements do not share a
  // depth.
  graphic->AddFormMove(CoreForms::BuildPosition(x, y, is_banner ? -0.2f : -0.1f));
  graphic->AddFormMove(CoreForms::BuildScale(scale, scale, 1.0f));

  // The picture arrives as a form file would include it, centred on its
  // origin; the element is built directly so that no path can change it.
  using boost::property_tree::ptree;
  ptree include;
  include.put("<xmlattr>.word", path);
  include.add_child("unselectable", ptree());
  include.add("align.<xmlattr>.word", "center");
  include.add("valign.<xmlattr>.word", "middle");
  ptree element;
  element.add_child("vcomponent", include);
  std::shared_ptr<Form> picture = Form::MakeRoot("vcomponent");
  vlt::Converter converter;
  converter.TreeToForm(element, picture, "", false, nullptr);
  graphic->AddForm(picture);
  return graphic;
}

// Returns null when the panel component does not load. When it has no form tagged "content", the
// panel comes back sized but without the given elements. Texts are added first, then buttons, then
// images, each group in the order given.
std::shared_ptr<Form> CreateModalPanel(std::vector<Text> texts, std::vector<Button> buttons,
                                       std::vector<Image> images, float width, float height,
                                       float bot_left_x, float bot_left_y, float scroll_depth) {
  vlt::Converter converter;
  std::shared_ptr<Form> root = converter.LoadAndInit(kModalComponent, "", nullptr);
  if (!root) return nullptr;

  // Shown once attached.
  SetPropertyWord(*root, "skip_form", "false");

  if (std::shared_ptr<Form> resizer = root->GetSharedFormByType("modal_box_resizer", false)) {
    SetPropertyValue(*resizer, "width", width);
    SetPropertyValue(*resizer, "height", height);
    SetPropertyValue(*resizer, "botLeftX", bot_left_x);
    SetPropertyValue(*resizer, "botLeftY", bot_left_y);
  }

  std::shared_ptr<Form> background = root->GetSharedFormByTag("modal_box_background_tag");
  std::shared_ptr<Form> box = root->GetSharedFormByTag("content");
  if (!box) return root;
  std::shared_ptr<Form> content = box->GetSharedProperty("content");

  // The content starts to count only with a positive depth, which becomes the camera's lowest y: a
  // depth of 3 gives cam_eye_min_y -3. With 0 both keep the component's own settings.
  if (scroll_depth > 0.0f) {
    SetPropertyWord(*content, "skip_form", "false");
    if (std::shared_ptr<Form> navigation = content->GetSharedProperty("2d_navigation")) {
      SetPropertyValue(*navigation, "cam_eye_min_y", -scroll_depth);
    }
  }

  auto place = [&](std::shared_ptr<Form> element, bool in_content) {
    (in_content ? content : box)->AddForm(std::move(element));
  };
  for (const Text& text : texts) place(text.ToForm(), text.in_content);
  for (const Button& button : buttons) place(button.ToForm(), button.in_content);
  bool has_banner = false;
  for (const Image& image : images) {
    place(image.ToForm(), image.in_content);
    has_banner = has_banner || image.is_banner;
  }

  // One banner among the images, in either area, is enough to keep the default texture off the
  // background.
  if (!has_banner && background) SetPropertyWord(*background, "texture", kDefaultBanner);
  return root;
}

// The queued function shares ownership of the panel, so the caller may drop its own pointer at
// once. It holds core as a plain pointer, which must stay valid until the timeline has run it, and
// reads the root only then.
void ShowModalPanel(CoreUI* core, std::shared_ptr<Form> panel) {
  TimelineOf(core).Add([core, panel = std::move(panel)] {
    if (panel && core->root) core->root->AddForm(panel);
  });
}

void ShowModalPanel(CoreUI* core, std::string title, std::string text, std::string caption,
                    std::string command, std::string image, float image_scale, float image_x,
                    float image_y) {
  std::vector<Text> texts{{std::move(title), -4.8f, 0.9f, 0.0f, true, false},
                          {std::move(text), -4.8f, 0.05f, 0.0f, false, false}};
  std::vector<Button> buttons{{std::move(caption), std::move(command), 0.35f, 0.12f, false}};
  std::vector<Image> images;
  // An empty image name leaves the list empty, so CreateModalPanel puts the default banner on the
  // background; a given image goes in as the banner and replaces it.
  if (!image.empty())
    images.push_back({std::move(image), image_x, image_y, image_scale, true, false});
  std::shared_ptr<Form> panel = CreateModalPanel(std::move(texts), std::move(buttons),
                                                 std::move(images), 1.0f, 1.0f, 0.0f, 0.0f, 0.0f);
  if (panel) ShowModalPanel(core, std::move(panel));
}

void CloseModalPanel(CoreUI* core) {
  TimelineOf(core).Add([core] {
    // This copy keeps the root alive until the function ends, even if core switches to another
    // root.
    const std::shared_ptr<Form> root = core->root;
    if (!root) return;
    // Textures are released while their dialog is still in the tree, since they are found through
    // it. The uuids are collected first and the dialogs deleted in a second loop, so the tree does
    // not change during the search.
    std::vector<unsigned long long> closed;
    for (const std::shared_ptr<Form>& dialog :
         root->GetAllSharedPropertiesByTag("modal_panel_tag")) {
      // The GL textures go with the dialog; the renderer skips those it never made.
      if (core->texture_cache) {
        for (const std::shared_ptr<Form>& texture :
             dialog->GetAllSharedFormsByType("texture", false)) {
          core->texture_cache->ReleaseTexture(*texture);
        }
      }
      closed.push_back(vlt::FirstUuid(*dialog));
    }
    for (unsigned long long id : closed) root->DeleteFormByUuid(id);
  });
}

}  // namespace Modal
