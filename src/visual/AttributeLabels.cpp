// The attribute panels of model nodes, and the typed reading of one attribute.
#include <boost/log/trivial.hpp>
#include <cstring>
#include <iostream>

#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/Converter.h"
#include "ui/CoreForms.h"
#include "visual/AttributesHelper.h"
#include "visual/FeatureMapViews.h"
#include "visual/LabelText.h"
#include "visual/Visual.h"

namespace {

// The limit handed to CutLabel; a line that comes back changed counts as too long and becomes
// clickable.
constexpr std::size_t kLongestLine = 40;
constexpr int kCompactFrom = 7;  // attributes from which the lines are set closer
constexpr char kUnreadable[] = "ERROR: (Attribute cannot be read.)";

// String attributes can hold bytes that are not valid UTF-8; these are replaced so that the rest
// of the word can still be shown.
std::string Word(const std::string& text) {
  return vlt::visual::To_StringWithPointCode(text, vlt::visual::InvalidUtf8::kReplace);
}

// A value as an int: truncated toward zero; values past the int range are clamped, NaN is 0.
int AsInt(float v) {
  // Only NaN differs from itself. The upper bound is the largest float below 2^31: 2147483647
  // would round up to 2147483648 as a float, and converting that to int is undefined. So 2.9 gives
  // 2, -2.9 gives -2 and 3e9 gives 2147483520.
  const float clamped = v != v ? 0.0f : std::max(-2147483648.0f, std::min(v, 2147483520.0f));
  return static_cast<int>(clamped);
}

// Values as listed.
void AddNumbers(const std::vector<float>& values, std::vector<std::string>& items) {
  for (float v : values) items.push_back(std::to_string(AsInt(v)));
}

}  // namespace

// Collects the values as words according to the type word, then joins them: an INTS attribute
// "pads" with values 1 and 2 becomes "  pads[1, 2]". A known type whose value form is absent gives
// empty brackets, while an unknown type also loses its name to the error text.
std::string Visual::AttributeLine(const std::shared_ptr<Form>& attribute) {
  std::string name = attribute ? attribute->GetSubformWord("name", "", 0) : "";
  const std::string type = attribute ? attribute->GetSubformWord("type", "", 0) : "";
  std::vector<std::string> items;
  // Both lambdas use the attribute without a null test. A null attribute has an empty type and so
  // ends in the last branch, which calls neither; a branch that accepted an empty type would break
  // this.
  auto child = [&](const char* child_type) { return attribute->GetSharedProperty(child_type); };
  auto below = [&](const char* child_type) { return attribute->GetSharedFormByType(child_type); };
  if (type == "FLOAT" || type == "float") {
    if (auto form = child("float"); form && !form->value.empty())
      AddNumbers({form->value[0]}, items);
  } else if (type == "INT" || type == "int") {
    if (auto form = child("int"); form && !form->value.empty()) AddNumbers({form->value[0]}, items);
  } else if (type == "STRING") {
    if (auto form = below("string")) items.push_back(Word(vlt::FirstWord(*form)));
  } else if (type == "TENSOR") {
    // A tensor is listed by its shape, not its data, so a 64 by 3 tensor adds just "64, 3".
    std::shared_ptr<Form> tensor = below("tensor");
    if (auto shape = tensor ? tensor->GetSharedProperty("shape") : nullptr)
      AddNumbers(shape->value, items);
  } else if (type == "GRAPH") {
    // A single graph is shown as a fixed 1; its contents are not looked at.
    items.emplace_back("1");
  } else if (type == "FLOATS" || type == "floats") {
    if (auto form = child("floats")) AddNumbers(form->value, items);
  } else if (type == "INTS" || type == "ints") {
    if (auto form = child("ints")) AddNumbers(form->value, items);
  } else if (type == "STRINGS" || type == "strings") {
    if (auto form = below("strings")) {
      for (const std::string& word : form->word) items.push_back(Word(word));
    }
  } else if (type == "GRAPHS" || type == "graphs") {
    if (auto form = below("graphs")) AddNumbers(form->value, items);
  } else if (type == "FUNCTION" || type == "function") {
    if (auto form = below("activation")) items.push_back(Word(vlt::FirstWord(*form)));
  } else {
    std::cout << "Could not read Attribute" << std::endl;
    name = kUnreadable;
  }
  std::string line = "  " + name + "[";
  for (std::size_t i = 0; i < items.size(); ++i) line += (i ? ", " : "") + items[i];
  return line + "]";
}

// Writes a heading on `first_line` and one line per attribute below it, stepping down by twice the
// text size. Without a node, a target or any attribute nothing is added, not even the heading.
void Visual::PrintAttributes(std::shared_ptr<Form> node, std::shared_ptr<Form> target,
                             int first_line, float size) {
  std::shared_ptr<Form> attributes = node ? node->GetSharedProperty("attributes") : nullptr;
  if (!attributes || !target) return;
  const std::vector<std::shared_ptr<Form>> list = attributes->GetAllSharedFormsByType("attribute");
  if (list.empty()) return;
  const glm::vec3 white(1.0f);
  target->AddFormMove(CoreForms::BuildText(
      "Attributes: ", {0.02f, 0.48f - 2 * size * static_cast<float>(first_line), 0.0f}, white, size,
      "default"));

  // Many attributes: closer lines, and a lower node label to make room.
  const bool compact = list.size() >= kCompactFrom;
  const float s = compact ? 0.8f : 1.0f;
  if (compact) {
    std::shared_ptr<Form> quad = node->GetSharedProperty("quad_compact");
    std::shared_ptr<Form> label = quad ? quad->GetSharedProperty("text") : nullptr;
    std::shared_ptr<Form> position = label ? label->GetSharedProperty("position") : nullptr;
    // Each form on the way to the label's y may be absent; the label then stays where it is and
    // the attributes are still printed.
    if (Form* y = position ? position->GetPropertyPointerMUTABLE("y") : nullptr)
      vlt::SetFirstValue(*y, 0.05f);
  }
  int line_index = first_line;
  for (const std::shared_ptr<Form>& attribute : list) {
    // A null-free name and type are not required here, since AttributeLine turns an unreadable
    // attribute into an error line that takes its place in the list.
    const std::string line = AttributeLine(attribute);
    ++line_index;
    const float y = 0.48f - 2 * s * size * static_cast<float>(line_index);
    const std::string shown = vlt::visual::CutLabel(line, kLongestLine);
    if (shown == line) {
      target->AddFormMove(
          CoreForms::BuildText(line, {0.025f, y, 0.0f}, white, 0.5f * s * size, "default"));
      continue;
    }
    // A long line is cut and can be clicked to show the whole attribute.
    vlt::Converter converter;
    // The template is copied before its word, size and position are set, so these edits go to this
    // line's own form.
    std::shared_ptr<Form> text =
        converter.LoadAndInit("forms/components/tensors/attribute_text_form.vlt", "", nullptr)
            ->DeepCopy();
    vlt::SetFirstWord(*text, shown);
    vlt::SetFirstValue(*text->GetOrAddProperty("font_size"), 0.5f * s * size);
    vlt::SetFirstValue(*text->GetOrAddProperty("position")->GetOrAddProperty("y"), y);
    std::shared_ptr<Form> sequence = text->GetSharedFormByTag("attribute_sequence", true);
    if (std::shared_ptr<Form> word =
            sequence ? sequence->GetSharedFormByType("mutation_word") : nullptr) {
      // The click sequence gets the attribute's plain name, because the displayed word is cut and
      // carries indentation and values.
      vlt::SetFirstWord(*word, attribute->GetSubformWord("name", "", 0));
    }
    target->AddForm(text);
  }
}

// Gives each node a "text_forms" group with one form for inputs and one for attributes. The input
// form is left empty here, and the attribute form stays empty for a node without attributes.
void Visual::ShowOnnxInfoOnNodes(std::shared_ptr<Form> graph) {
  if (!graph) return;
  for (const std::shared_ptr<Form>& node : graph->GetAllSharedFormsByType("node")) {
    std::shared_ptr<Form> text_forms = node->AddFormMove(Form("text_forms"));
    text_forms->AddFormMove(Form("input_info"));
    PrintAttributes(node, text_forms->AddFormMove(Form("attribute_info")), 0, 0.015f);
  }
}

// Returns the next free line: 1 when only the heading was written, one more for each weight
// listed, and 0 when there is no target. A null node still gets the heading.
int Visual::PrintInputs(std::shared_ptr<Form> node, std::shared_ptr<Form> target, float size) {
  std::shared_ptr<Form> inputs = node ? node->GetSharedProperty("inputs") : nullptr;
  const std::size_t count = inputs ? inputs->GetAllSharedFormsByType("input").size() : 0;
  const glm::vec3 white(1.0f);
  if (!target) return 0;
  target->AddFormMove(
      CoreForms::BuildText("Inputs: ", {0.02f, 0.48f, 0.0f}, white, size, "default"));
  int line = 1;
  // The first input is what flows in; the others are the weights, listed by shape.
  for (std::size_t i = 1; i < count; ++i) {
    std::shared_ptr<Form> initializer =
        vlt::visual::GetInitializerFromInput(static_cast<int>(i), node);
    const Form* shape = initializer ? initializer->GetPropertyPointer("shape") : nullptr;
    // An input without a known shape uses up no line, so the list has no gaps.
    if (!shape) continue;
    // Gives for example "w  [64 x 3 x 7 x 7]" for an initializer "w" of that shape.
    std::string text = vlt::FirstWord(*initializer) + "  [";
    for (std::size_t k = 0; k < shape->value.size(); ++k)
      text += (k ? " x " : "") + std::to_string(AsInt(shape->value[k]));
    text += "]";
    target->AddFormMove(CoreForms::BuildText(
        text, {0.02f, 0.48f - 2 * size * static_cast<float>(line), 0.0f}, white, size, "default"));
    ++line;
  }
  return line;
}

template <>
int AttributesHelper::GetAttribute<int>(const std::shared_ptr<Form>& attribute,
                                        const std::string& name, const char* type,
                                        int default_value, bool) {
  const Form* type_form = attribute ? attribute->GetPropertyPointer("type") : nullptr;
  // Compares the contents of the stored word with `type`, so "int" does not match "INT" here,
  // although AttributeLine accepts both spellings.
  if (!type_form || vlt::FirstWord(*type_form) != type) {
    BOOST_LOG_TRIVIAL(warning) << "Form attribute type does not match expected attribute type of"
                               << type << "\n returning default attribute value: " << default_value
                               << "\n";
    return default_value;
  }
  if (std::strcmp(type, "INT") == 0) {
    const Form* value = attribute->GetPropertyPointer("int");
    // An INT attribute with no stored value also yields the default, but without a warning.
    return value && !value->value.empty() ? AsInt(value->value[0]) : default_value;
  }
  // Reached when the attribute does have the expected type but that type is not "INT", for example
  // when "FLOAT" is asked of a FLOAT attribute.
  BOOST_LOG_TRIVIAL(warning) << name << " of attribute type " << type
                             << " is not valid or is not supported\n";
  BOOST_LOG_TRIVIAL(warning) << "returning default attribute value: " << default_value << "\n";
  return default_value;
}
