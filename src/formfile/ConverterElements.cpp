// The element codec: one form to one XML element of the property tree and back.

#include <boost/lexical_cast.hpp>
#include <boost/property_tree/ptree.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>

#include "form/Form.h"
#include "formfile/Base64.h"
#include "formfile/Base91.h"
#include "formfile/Compression.h"
#include "formfile/Converter.h"
#include "formfile/ConverterServices.h"

namespace Default::Serialize {
const std::string xml_attrib_encoding = "<xmlattr>.enc";
const std::string xml_attrib_encoded_data_type = "<xmlattr>.edt";
const std::string xml_attrib_fused_data_count = "<xmlattr>.fdc";
}  // namespace Default::Serialize

namespace vlt {
namespace {

namespace Serialize = Default::Serialize;

constexpr std::string_view kWordSeparator = "|;|";
constexpr const char* kWordPath = "<xmlattr>.word";
constexpr const char* kValuePath = "<xmlattr>.value";
constexpr const char* kFusedPath = "<xmlattr>.fused";

// An attribute that holds a whole integer, surrounded by blanks or not; anything else counts as 0.
long long IntegerAttribute(const boost::property_tree::ptree& node, const std::string& path) {
  auto text = node.get_optional<std::string>(path);
  if (!text) return 0;
  std::string_view view = *text;
  while (!view.empty() && std::isspace(static_cast<unsigned char>(view.front()))) view.remove_prefix(1);
  while (!view.empty() && std::isspace(static_cast<unsigned char>(view.back()))) view.remove_suffix(1);
  if (!view.empty() && view.front() == '+') view.remove_prefix(1);
  long long value = 0;
  auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error != std::errc() || end != view.data() + view.size() || view.empty()) return 0;
  return value;
}

std::size_t ElementSize(EncodedType type) {
  switch (type) {
    case kFloat32: return 4;
    case kFloat64:
    case kEightByte3:
    case kEightByte4:
    case kEightByte5: return 8;
    default: return 0;
  }
}

std::string_view AsText(const std::vector<float>& values) {
  return std::string_view(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':'; }

bool IsNameChar(char c) {
  return IsNameStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// "_xHH_" at position i.
bool IsEscapeAt(std::string_view text, std::size_t i) {
  return i + 5 <= text.size() && text[i] == '_' && text[i + 1] == 'x' && IsHex(text[i + 2]) && IsHex(text[i + 3]) &&
         text[i + 4] == '_';
}

void AppendEscape(std::string& out, unsigned char c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "_x%02X_", c);
  out += buffer;
}

// Codes every character that cannot stand in an XML name ("." included, so
// the result is one element), and every "_" that would read back as the
// start of a code.
std::string EscapeName(std::string_view type) {
  std::string out;
  for (std::size_t i = 0; i < type.size(); ++i) {
    char c = type[i];
    bool valid = c != '.' && (i == 0 ? IsNameStart(c) || static_cast<unsigned char>(c) >= 0x80 : IsNameChar(c));
    if (!valid || IsEscapeAt(type, i) || (i == 0 && type == "_x_")) {
      AppendEscape(out, static_cast<unsigned char>(c));
    } else {
      out.push_back(c);
    }
  }
  if (out.empty()) out = "_x_";  // an empty type
  return out;
}

}  // namespace

std::string Converter::ElementName(const std::string& type) {
  // Types that begin with "mutation" carry a separator at their ninth
  // character ("mutation.value"). A letter or digit there is no separator:
  // "mutations" keeps its name instead of losing its last letter.
  if (type.size() > 8 && type.rfind("mutation", 0) == 0 && !std::isalnum(static_cast<unsigned char>(type[8]))) {
    std::string rest = type.substr(9);
    return "mutation_" + (rest.empty() ? rest : EscapeName(rest));
  }
  // A full stop nests elements by the property-tree path rules, so each
  // component is coded alone; a type with an empty component is one element.
  bool nests = type.find('.') != std::string::npos && type.front() != '.' && type.back() != '.' &&
               type.find("..") == std::string::npos;
  if (!nests) return EscapeName(type);
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = type.find('.', start);
    if (start > 0) out.push_back('.');
    out += EscapeName(std::string_view(type).substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

std::string Converter::TypeFromElementName(const std::string& name) {
  if (name == "_x_") return "";
  if (name.find("_x") == std::string::npos) return name;
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    if (IsEscapeAt(name, i)) {
      out.push_back(static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16)));
      i += 5;
    } else {
      out.push_back(name[i++]);
    }
  }
  return out;
}

void Converter::FormToTree(const std::shared_ptr<Form>& root, ptree& tree, CoreUI* core,
                           const ProgressCallback& progress) {
  ptree& node = tree.add_child(ptree::path_type(ElementName(root->type), '.'), ptree());
  if (progress) progress();
  FormToTreeLoop(*root, node, core, nullptr, progress);
}

void Converter::FormToTreeLoop(const Form& form, ptree& node, CoreUI* core, const Form* parent,
                               const ProgressCallback& progress) {
  // A loaded model is saved as its model bytes and its input node only.
  if (form.type == "model" && !form.uuid.empty()) {
    if (std::optional<std::string> bytes = detail::LoadedModelBytes(core, form.uuid[0])) {
      node.put(kWordPath, base64_encode(*bytes));
      if (progress) progress();
      for (const Form& child : form.subforms) {
        if (child.type == "node" && !child.word.empty() && child.word[0] == "UserInput") {
          ptree& child_node = node.add_child(ptree::path_type(ElementName(child.type), '.'), ptree());
          FormToTreeLoop(child, child_node, core, &form, progress);
          break;
        }
      }
      return;
    }
  }

  // Words.
  if (form.word.size() > 1 || (form.word.size() == 1 && !form.word[0].empty())) {
    std::string words = FormFusedWordToString(form, kWordSeparator);
    if (!words.empty()) node.put(kWordPath, words);
  }

  // Values: nothing when all are zero, text for one, a coded array for more.
  bool any_nonzero = false;
  for (float v : form.value) {
    if (!(v == 0.0f)) {
      any_nonzero = true;
      break;
    }
  }
  if (any_nonzero) {
    if (form.value.size() == 1) {
      node.put(kValuePath, FormFusedValueToString(form, ","));
    } else {
      Encoding encoding = kZstdBase64;
      node.put(kValuePath, FormValueToString(form, encoding));
      node.put(Serialize::xml_attrib_encoding, static_cast<int>(encoding));
      node.put(Serialize::xml_attrib_encoded_data_type, static_cast<int>(kFloat32));
      node.put(Serialize::xml_attrib_fused_data_count, form.value.size());
    }
  }

  // The reader restores a row count equal to the parent's by itself.
  if (parent != nullptr && parent->value.size() != form.value.size()) node.put(kFusedPath, form.value.size());

  if (progress) progress();

  for (const Form& child : form.subforms) {
    // Filled in place: the property tree copies whatever it is handed.
    ptree& child_node = node.add_child(ptree::path_type(ElementName(child.type), '.'), ptree());
    FormToTreeLoop(child, child_node, core, &form, progress);
  }
}

std::string Converter::FormFusedWordToString(const Form& form, std::string_view separator) {
  if (form.word.empty()) return "";
  if (form.word.size() == 1) return form.word[0];
  bool all_empty = std::all_of(form.word.begin(), form.word.end(), [](const std::string& w) { return w.empty(); });
  if (all_empty) return form.word[0];
  std::string out;
  for (const std::string& w : form.word) {
    out += w;
    out += separator;
  }
  out.resize(out.size() - separator.size());
  return out;
}

std::string Converter::FormFusedValueToString(const Form& form, std::string_view separator) {
  // Nine significant digits: every 32-bit float reads back unchanged.
  auto print = [](float v, std::string& out) {
    if (std::isnan(v)) {
      out += "nan";
    } else if (std::isinf(v)) {
      out += v < 0 ? "-inf" : "inf";
    } else {
      char buffer[32];
      int n = std::snprintf(buffer, sizeof buffer, "%.8e", static_cast<double>(v));
      out.append(buffer, static_cast<std::size_t>(n));
    }
  };
  std::string out;
  if (form.value.empty()) return out;
  if (form.value.size() < 2) {
    print(form.value[0], out);
    return out;
  }
  out.reserve(form.value.size() * 16);
  for (std::size_t i = 0; i < form.value.size(); ++i) {
    if (i > 0) out += separator;
    print(form.value[i], out);
  }
  return out;
}

std::string Converter::FormValueToString(const Form& form, Encoding& encoding) {
  // Raw bytes cannot live in an XML attribute: they are coded in base64 instead.
  if (encoding == kRaw) encoding = kBase64;
  std::string_view raw = AsText(form.value);
  auto fall_back = [&](const std::string& error) {
    std::cerr << "[i] Warning: compression failed: " << error << " Data will be saved uncompressed.\n";
    encoding = (encoding == kZlibBase91 || encoding == kZstdBase91) ? kBase91 : kBase64;
    return encoding == kBase91 ? base91_encode(raw) : base64_encode(raw);
  };

  switch (encoding) {
    case kText: return FormFusedValueToString(form, ",");
    case kBase64: return base64_encode(raw);
    case kBase91: return base91_encode(raw);
    case kZlibBase64:
    case kZlibBase91: {
      auto packed = zlib::Compress(form.value.data(), raw.size(), 9);
      if (packed.Failed()) return fall_back(packed.ErrorMessage());
      return encoding == kZlibBase64 ? base64_encode(packed.data) : base91_encode(packed.data);
    }
    case kLz4Base64: {
      auto packed = lz4::Compress(form.value.data(), raw.size(), 100);
      if (packed.Failed()) return fall_back(packed.ErrorMessage());
      return base64_encode(packed.data);
    }
    case kSnappyBase64: {
      auto packed = Snappy::Compress(form.value.data(), raw.size(), 0);
      if (packed.Failed()) return fall_back(packed.ErrorMessage());
      return base64_encode(packed.data);
    }
    case kZstdBase64:
    case kZstdBase91: {
      auto packed = zstd::CompressFrames(form.value.data(), raw.size(), 3);
      if (packed.Failed()) return fall_back(packed.ErrorName());
      return encoding == kZstdBase64 ? base64_encode(packed.data) : base91_encode(packed.data);
    }
    default: return "";
  }
}

std::vector<std::string> Converter::StringToFusedWord(std::string_view text, std::string_view separator) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (std::size_t found = text.find(separator); found != std::string_view::npos;
       found = text.find(separator, start)) {
    words.emplace_back(text.substr(start, found - start));
    start = found + separator.size();
  }
  words.emplace_back(text.substr(start));
  return words;
}

std::vector<float> Converter::StringToFusedValue(std::string_view text, std::string_view separator) {
  std::vector<float> values;
  if (text.empty()) return {0.0f};
  std::size_t start = 0;
  while (true) {
    std::size_t found = text.find(separator, start);
    std::string_view field = text.substr(start, found == std::string_view::npos ? std::string_view::npos
                                                                                 : found - start);
    values.push_back(boost::lexical_cast<float>(field));
    if (found == std::string_view::npos) break;
    start = found + separator.size();
  }
  return values;
}

std::vector<float> Converter::StringToFormValue(std::string_view text, std::size_t count, Encoding encoding,
                                                EncodedType type) {
  bool base91 = encoding == kBase91 || encoding == kZlibBase91 || encoding == kZstdBase91;
  bool compressed = encoding == kZlibBase64 || encoding == kLz4Base64 || encoding == kSnappyBase64 ||
                    encoding == kZstdBase64 || encoding == kZlibBase91 || encoding == kZstdBase91;
  std::vector<float> values;
  auto mismatch = [&] {
    if (count != values.size())
      std::cerr << "[!] Warning: loaded value size mismatch (" << count << " != " << values.size() << ")\n";
    return values;
  };
  if (!base91 && !compressed && encoding != kBase64) return mismatch();
  const std::size_t element_size = ElementSize(type);
  if (compressed && element_size != 0 && count > DecodeSizeLimit() / element_size) {
    std::cerr << "[!] Error: Form value decompression failed: decoded size of " << count
              << " elements exceeds the limit. Form value loading skipped.\n";
    return {};
  }

  // The arrays this program writes, 32-bit floats in base64, are read from
  // the text as it stands, zstd frames inflating in parallel straight into
  // the values.
  std::optional<Base64View> view = type == kFloat32 && (encoding == kZstdBase64 || encoding == kBase64)
                                       ? Base64View::Of(text)
                                       : std::nullopt;
  if (view && encoding == kBase64) {
    values.resize((view->size() + 3) / 4);
    view->Read(0, view->size(), reinterpret_cast<unsigned char*>(values.data()));
    return mismatch();
  }
  if (view) {
    const zstd::ByteSource source{view->size(), nullptr, [&view](std::size_t offset, std::size_t n, unsigned char* out) {
                                    return view->Read(offset, n, out);
                                  }};
    zstd::DataContainer raw = zstd::UncompressInto(source, count * element_size, [&values](std::size_t total) {
      values.resize((total + 3) / 4);
      return reinterpret_cast<char*>(values.data());
    });
    if (raw.Failed()) {
      std::cerr << "[!] Error: Form value decompression failed: " << raw.ErrorName() << " Form value loading skipped.\n";
      return {};
    }
    return mismatch();
  }

  // Decode the text, then inflate it into count elements.
  std::string bytes = base91 ? base91_decode(text) : base64_decode(text);
  if (compressed) {
    std::string error;
    bool failed = false;
    {
      std::size_t expected = count * element_size;
      switch (encoding) {
        case kZlibBase64:
        case kZlibBase91: {
          auto raw = zlib::Uncompress(bytes.data(), bytes.size(), expected);
          failed = raw.Failed();
          error = raw.ErrorMessage();
          bytes = std::move(raw.data);
          break;
        }
        case kLz4Base64: {
          auto raw = lz4::Uncompress(bytes.data(), bytes.size(), expected);
          failed = raw.Failed();
          error = raw.ErrorMessage();
          bytes = std::move(raw.data);
          break;
        }
        case kSnappyBase64: {
          auto raw = Snappy::Uncompress(bytes.data(), bytes.size(), expected);
          failed = raw.Failed();
          error = raw.ErrorMessage();
          bytes = std::move(raw.data);
          break;
        }
        default: {
          auto raw = zstd::Uncompress(bytes.data(), bytes.size(), expected);
          failed = raw.Failed();
          error = raw.ErrorName();
          bytes = std::move(raw.data);
          break;
        }
      }
    }
    if (failed) {
      std::cerr << "[!] Error: Form value decompression failed: " << error << " Form value loading skipped.\n";
      return {};
    }
  }

  // Convert the elements; a trailing partial element is padded with zero bytes.
  if (type == kFloat32) {
    values.resize((bytes.size() + 3) / 4);
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), bytes.size());
  } else if (type == kFloat64) {
    std::size_t n = (bytes.size() + 7) / 8;
    bytes.resize(n * 8, '\0');
    values.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      double d;
      std::memcpy(&d, bytes.data() + i * 8, 8);
      values[i] = static_cast<float>(d);
    }
  } else {
    std::cerr << "[!] Error: Form value data type is invalid; \n"
              << (compressed ? "Form loading skipped." : "Form value loading skipped.") << "\n";
    return {};
  }
  return mismatch();
}

void Converter::SingleTreeNodeToForm(const ptree& node, Form& form, bool regen_ids, CoreUI* core) {
  // Read the attributes.
  std::string value_text = node.get<std::string>(kValuePath, "");
  long long fused = IntegerAttribute(node, kFusedPath);
  long long fdc = IntegerAttribute(node, Serialize::xml_attrib_fused_data_count);
  long long enc = IntegerAttribute(node, Serialize::xml_attrib_encoding);
  long long edt = IntegerAttribute(node, Serialize::xml_attrib_encoded_data_type);
  std::string word_text = node.get<std::string>(kWordPath, "");
  std::size_t count = static_cast<std::size_t>(std::max<long long>({fdc, fused, 0}));

  // Words and values.
  form.word = StringToFusedWord(word_text, kWordSeparator);
  if (enc != 0) {
    form.value = StringToFormValue(value_text, count, static_cast<Encoding>(enc), static_cast<EncodedType>(edt));
  } else {
    form.value = StringToFusedValue(value_text, ",");
  }

  // One row per value or word.
  std::size_t rows = std::max(form.value.size(), form.word.size());
  if (form.value.size() > 1 || form.word.size() > 1) {
    form.FusedResize(static_cast<int>(std::min<std::size_t>(rows, INT32_MAX)), regen_ids, false, false, false);
  }

  detail::PostLoadStatus(core);
}

}  // namespace vlt
