// Text requests: a string or a number shown as a text form, with the styling
// the request sets; a resend with the same id changes only what it carries.
#include "api/DispatchUI.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "ui/CoreForms.h"
#include "veltra/proto/vobj.pb.h"

// Runs on a socket thread, so it touches no live form: it fills a template and a record of what
// the request set, and leaves the change to the posted job. With neither a string nor a number the
// words stay empty and both flags stay false, so a resend can restyle alone.
void DispatchUI::HandleText(const veltra::Vobj& request) {
  const veltra::Text& text = request.text();
  auto templ = std::make_shared<Form>(
      CoreForms::BuildText("", glm::vec3(0.0f), glm::vec3(1.0f), 0.03f, "default"));
  TextUpdater updater;
  // Each property the request sets replaces the default and is listed for updates.
  auto put = [&templ, &updater](Form property) {
    // The type is read before the property is moved from on the next line.
    updater.properties.push_back(property.type);
    templ->AddOrReplaceUniqueProperty(std::make_shared<Form>(std::move(property)));
  };
  auto word = [&put](const char* type, const std::string& value) { put(Form(type, value)); };
  auto number = [&put](const char* type, float value) { put(Form(type, value)); };

  // "from" tells the drawing whether the words or the number are shown.
  if (text.text_types_case() == veltra::Text::kStrText) {
    vlt::SetFirstWord(*templ, text.str_text());
    // Listed even when empty: a form that showed 3.5 and is resent as "abc" must lose its "value"
    // here.
    word("from", "");
    updater.words_changed = true;
  } else if (text.text_types_case() == veltra::Text::kNumText) {
    vlt::SetFirstValue(*templ, text.num_text());
    word("from", "value");
    updater.values_changed = true;
  }
  if (text.has_color())
    put(CoreForms::BuildColor(text.color().x(), text.color().y(), text.color().z(), "color"));
  if (text.has_highlight()) {
    const veltra::Vec4& h = text.highlight();
    put(CoreForms::BuildHighlight(glm::vec4(h.x(), h.y(), h.z(), h.w()), "highlight"));
  }
  // A repeated field cannot tell empty from unset, so a resend without stops keeps the live
  // gradient. The w of a stop is not used.
  if (text.gradient_size() > 0) {
    Form gradient("gradient");
    for (const veltra::Vec4& stop : text.gradient()) {
      gradient.AddFormMove(CoreForms::BuildColor(stop.x(), stop.y(), stop.z(), "color"));
    }
    put(std::move(gradient));
  }
  if (text.has_font()) word("font", text.font().value());
  if (text.has_font_size()) number("font_size", text.font_size().value());
  if (text.has_prefix()) word("prefix", text.prefix().value());
  if (text.has_postfix()) word("postfix", text.postfix().value());
  if (text.has_precision()) number("precision", static_cast<float>(text.precision().value()));
  if (text.has_chars_per_line())
    number("chars_per_line", static_cast<float>(text.chars_per_line().value()));
  if (text.has_fixed()) word("fixed", text.fixed().value());
  if (text.has_billboard()) word("billboard", text.billboard().value());
  if (text.has_align()) word("align", text.align().value());
  if (text.has_valign()) word("valign", text.valign().value());

  // The record is moved away here, so every put must come before.
  UpdateUI(templ, request, Updater(std::move(updater)));
}

void DispatchUI::TextUpdater::operator()(std::shared_ptr<Form> live, std::shared_ptr<Form> templ,
                                         const veltra::Vobj& request) const {
  // The flags decide, not the content: an empty string that was sent clears the words, while a
  // resend of only a color keeps them.
  if (words_changed) live->word = templ->word;
  if (values_changed) live->value = templ->value;
  // Defaults from BuildText are not listed, so they do not overwrite earlier styling.
  live->TransferUniqueProperties(templ, properties);
  UpdatePosRotScale(live, request);
  EnsurePythonTypeAndUUIDAdded(live, request);
}
