// XML and JSON text into forms, and the JSON and XML mirrors of form files.

#include <boost/lexical_cast.hpp>
#include <boost/log/trivial.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/Converter.h"
#include "formfile/VltFormat.h"
#include "formfile/XmlText.h"

namespace vlt {
namespace {

namespace pt = boost::property_tree;

// The deepest bracket nesting of JSON text, strings skipped; stops counting
// once past the limit.
int JsonDepth(std::string_view text, std::size_t* where) {
  // For example, [{"a":[1]}] gives 3. Opening and closing kinds are not matched against each
  // other; malformed text is left for the parser to report.
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // The character after a backslash is passed over, so in "a\"[" the inner quote doesn't end
      // the string and the bracket is not counted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      // The result is then one more than the limit, and `where` holds the offset of the bracket
      // that crossed it. In all other cases `where` is left untouched.
      if (deepest > kMaxJsonDepth) {
        *where = i;
        return deepest;
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

std::string TooDeep() {
  return "JSON nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

// Must run before read_json, whose parser recurses with the nesting and could exhaust the stack.
// It throws the parser's own error type, so callers handle both failures alike.
void CheckTreeDepth(const std::string& text, const std::string& name) {
  std::size_t where = 0;
  if (JsonDepth(text, &where) > kMaxJsonDepth)
    throw pt::json_parser::json_parser_error(TooDeep(), name, 0);
}

// Only regular files are read: a FIFO or a device could block or never end.
template <typename FileError>
std::string ReadRegularFile(const std::string& path) {
  // With an error code, a missing path doesn't throw a filesystem error but ends up as the
  // FileError that callers expect. FileError must be constructible from a message, a file name and
  // a line number.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) throw FileError("cannot open file", path, 0);
  std::ifstream file(path, std::ios::binary);
  if (!file) throw FileError("cannot open file", path, 0);
  std::ostringstream out;
  // For an empty file this sets the stream's failbit, and the result is an empty string.
  out << file.rdbuf();
  return out.str();
}

// Only the outer quotes go; JSON escapes stay as written, so a line break remains a backslash
// followed by "n". Strings inside arrays are stored decoded instead, as they don't pass through
// here.
std::string Unquoted(const nlohmann::json& value) {
  std::string text = value.dump();
  return text.size() >= 2 ? text.substr(1, text.size() - 2) : text;
}

// A fresh row set for an array: n rows, new ids, empty words, zero values.
void ResizeForArray(Form& form, std::size_t n) {
  // The three columns are emptied together so that their lengths stay equal.
  if (n == 0) {
    form.value.clear();
    form.word.clear();
    form.uuid.clear();
    return;
  }
  form.FusedResize(static_cast<int>(n), true, false, false, false);
}

}  // namespace

nlohmann::json Converter::ParseJson(const std::string& text) {
  std::size_t where = 0;
  // The nesting is checked first because walking the parsed value, as JsonTreeTraverse does,
  // recurses once per level. Using the library's parse_error means one handler covers both deep
  // and malformed text.
  if (JsonDepth(text, &where) > kMaxJsonDepth)
    throw nlohmann::json::parse_error::create(101, where, TooDeep(), nullptr);
  return nlohmann::json::parse(text);
}

Converter::ptree Converter::XMLToTree(const std::string& path) {
  std::string text = ReadRegularFile<pt::xml_parser_error>(path);
  // The form-file reader: whitespace trimmed, absurd nesting refused.
  ptree tree;
  vltformat::detail::VltStringToPtree(text, tree);
  return tree;
}

std::shared_ptr<Form> Converter::XmlDocumentToForm(const vltformat::XmlDom& dom) {
  const uint32_t first = dom.FirstElement();
  // Text without any element gives null, which callers of the XML readers must expect.
  if (first == vltformat::XmlDom::kNone) return nullptr;
  std::shared_ptr<Form> root = Form::MakeRoot(TypeFromElementName(dom.node(first).name));
  ElementsToForm(dom, 0, root, "", false, nullptr);
  return root;
}

// Unreadable files and malformed XML throw from here, whereas XMLStringToForm logs a parse error
// and returns null.
std::shared_ptr<Form> Converter::XMLToForm(const std::string& path, const std::string&) {
  std::string text = ReadRegularFile<pt::xml_parser_error>(path);
  vltformat::XmlDom dom;
  dom.Parse(text, vltformat::XmlDom::Keep::kElements, vltformat::kMaxXmlDepth);
  return XmlDocumentToForm(dom);
}

std::shared_ptr<Form> Converter::XMLStringToForm(const std::string& text, const std::string&) {
  // Declared before `dom`, so the text outlives the tree parsed from it.
  std::string owned = text;
  vltformat::XmlDom dom;
  try {
    dom.Parse(owned, vltformat::XmlDom::Keep::kElements, vltformat::kMaxXmlDepth);
  } catch (const pt::xml_parser_error& error) {
    BOOST_LOG_TRIVIAL(error) << "Failed to parse xml string " << error.what();
    return nullptr;
  }
  return XmlDocumentToForm(dom);
}

std::shared_ptr<Form> Converter::JSONStringToForm(const std::string& text, bool inline_scalars) {
  return JsonTreeToForm(ParseJson(text), inline_scalars);
}

std::shared_ptr<Form> Converter::JsonTreeToForm(const nlohmann::json& value, bool inline_scalars) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      std::shared_ptr<Form> form = Form::MakeRoot("json_object");
      JsonTreeTraverse(value, form, inline_scalars, false);
      return form;
    }
    case nlohmann::json::value_t::array: {
      std::shared_ptr<Form> form = Form::MakeRoot("json_array");
      JsonTreeTraverse(value, form, inline_scalars, true);
      return form;
    }
    // A scalar at the top level is handed over as its JSON text, so a string keeps its quotes and
    // escapes and a number is passed as text, not as a float.
    case nlohmann::json::value_t::string:
      return std::make_shared<Form>("json_string", value.dump());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return std::make_shared<Form>("json_number", value.dump());
    case nlohmann::json::value_t::boolean:
      return std::make_shared<Form>("json_boolean",
                                    std::string(value.get<bool>() ? "true" : "false"));
    case nlohmann::json::value_t::null:
      return std::make_shared<Form>("nil");
    default:
      return nullptr;
  }
}

// Fills `form` from `value`, recursing through object members. With inline_scalars,
// {"a":1,"b":{"c":"x"}} gives a child "a" whose first value is 1 and a child "b" with a child "c"
// whose first word is x. Without it, "a" gets a child "json_number" holding 1, and "c" a child
// "json_string". A null becomes a "nil" child in both modes.
void Converter::JsonTreeTraverse(const nlohmann::json& value, const std::shared_ptr<Form>& form,
                                 bool inline_scalars, bool force_children) {
  // An object's members become children named by their keys.
  auto add_members = [&](const nlohmann::json& object) {
    // The library keeps members sorted by key, so children come in key order rather than text
    // order. Of a key repeated in the text, only the last value is left.
    for (const auto& [key, member] : object.items()) {
      std::shared_ptr<Form> child = form->AddFormMove(Form(key));
      JsonTreeTraverse(member, child, inline_scalars, false);
    }
  };
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      form->AddFormMove(Form("nil"));
      return;
    case nlohmann::json::value_t::object:
      add_members(value);
      return;
    case nlohmann::json::value_t::array: {
      // Element m owns row m. For [1,"x",true,{"k":2}] there are four rows: value[0] is 1, word[1]
      // is "x", word[2] is "true", and row 3 stays blank while "k" becomes a child of the form.
      // The resize must come first, since the loop writes rows by index.
      ResizeForArray(*form, value.size());
      for (std::size_t m = 0; m < value.size(); ++m) {
        const nlohmann::json& element = value[m];
        if (element.is_number()) {
          // Values are floats, so large whole numbers are rounded: 16777217 is stored as 16777216.
          form->value[m] = element.get<float>();
        } else if (element.is_string()) {
          form->word[m] = element.get<std::string>();
        } else if (element.is_boolean()) {
          form->word[m] = element.get<bool>() ? "true" : "false";
        } else if (element.is_object()) {
          add_members(element);
        }
      }
      return;
    }
    case nlohmann::json::value_t::string:
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
    case nlohmann::json::value_t::boolean:
      break;
    default:
      return;
  }

  // A scalar: into the form itself, or as a typed child.
  const bool as_child = !inline_scalars || force_children;
  if (value.is_number()) {
    float number = value.get<float>();
    if (as_child) {
      form->AddFormMove(Form("json_number", number));
    } else {
      vlt::SetFirstValue(*form, number);
    }
    return;
  }
  std::string word = value.is_boolean() ? (value.get<bool>() ? "true" : "false") : Unquoted(value);
  if (as_child) {
    form->AddFormMove(Form(value.is_boolean() ? "json_boolean" : "json_string", word));
  } else {
    vlt::SetFirstWord(*form, std::move(word));
  }
}

std::shared_ptr<Form> Converter::JsonDataToForm(const std::string& text) {
  ParseJson(text);
  return nullptr;
}

Converter::ptree Converter::JSONFileToTree(const std::string& path) {
  std::string text = ReadRegularFile<pt::json_parser::json_parser_error>(path);
  CheckTreeDepth(text, path);
  ptree tree;
  std::istringstream stream(text);
  // The property tree keeps scalars as text, and array elements become children with empty keys.
  pt::read_json(stream, tree);
  return tree;
}

Converter::ptree Converter::JSONStringToTree(const std::string& text) {
  CheckTreeDepth(text, "<string>");
  ptree tree;
  std::istringstream stream(text);
  pt::read_json(stream, tree);
  return tree;
}

std::shared_ptr<Form> Converter::JSONFileToForm(const std::string& path) {
  ptree tree = JSONFileToTree(path);
  // An empty object has no first member to make a root from.
  if (tree.empty()) return nullptr;
  // Only the first member is read; it plays the part of an XML file's root element, with its
  // attributes under "<xmlattr>". So {"vmodule":{"<xmlattr>":{"value":"2.5"}}} gives the root a
  // first value of 2.5.
  const auto& [key, node] = tree.front();
  std::shared_ptr<Form> root = Form::MakeRoot(TypeFromElementName(key));
  root->word[0] = node.get<std::string>("<xmlattr>.word", "");
  if (auto text = node.get_optional<std::string>("<xmlattr>.value")) {
    double number = 0.0;
    // Text that is not a number leaves the root's value as MakeRoot set it.
    if (boost::conversion::try_lexical_convert(*text, number)) {
      // A finite number that no float can hold, such as 1e39, is refused, because converting it
      // would be undefined. Infinities and NaN are let through.
      if (std::isfinite(number) && std::fabs(number) > FLT_MAX)
        throw boost::bad_lexical_cast(typeid(std::string), typeid(float));
      root->value[0] = static_cast<float>(number);
    }
  }
  TreeToForm(node, root, "", false, nullptr);
  root->InitializeVpointers(false);
  return root;
}

void Converter::JSONFileToFormLockStep(const std::string& path, const std::string& lock_path,
                                       const std::string& type, Form* target) {
  // When it is not this side's turn, neither the target nor the lock file is touched.
  if (!IsLockfileUnlocked(lock_path, "Remote Engine Done")) return;
  std::string text;
  std::ifstream file(path);
  if (file) {
    // Only one line is read, so the JSON must not be spread over several. The lock is passed back
    // at once, before parsing, and the writer can go on even if the text turns out to be
    // malformed.
    std::getline(file, text);
    UnlockLockfile(lock_path, "Veltra Done");
  } else {
    std::cout << " Could not open JSON file" << std::endl;
  }
  std::shared_ptr<Form> form = JSONStringToForm(text, true);
  if (!form || target == nullptr) return;
  form->type = type;
  // Old forms of the type go before the new one is added; in the other order the new form would
  // match the type and be deleted too. Since parsing is already over, malformed text throws before
  // the target is changed.
  target->DeleteAllFormsByType(type, false, true);
  target->AddForm(form);
}

void Converter::TreeToJSON(const ptree& tree, const std::string& path) {
  // Throws if the tree can't be expressed as JSON, for instance when a node has both text and
  // children.
  pt::write_json(path, tree, std::locale(), true);
}

void Converter::TreeToXML(const ptree& tree, const std::string& path) {
  pt::write_xml(path, tree, std::locale(), vltformat::xml_writer_pars);
}

}  // namespace vlt
