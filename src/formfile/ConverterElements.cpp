// The element codec: one form to one XML element of the property tree and back.

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/lexical_cast.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "form/Form.h"
#include "form/Prefetch.h"
#include "formfile/Base64.h"
#include "formfile/Base91.h"
#include "formfile/Compression.h"
#include "formfile/Converter.h"
#include "formfile/ConverterServices.h"
#include "formfile/VltFormat.h"
#include "formfile/XmlText.h"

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
long long IntegerAttribute(std::string_view view) {
  if (view.empty()) return 0;
  while (!view.empty() && std::isspace(static_cast<unsigned char>(view.front())))
    view.remove_prefix(1);
  while (!view.empty() && std::isspace(static_cast<unsigned char>(view.back())))
    view.remove_suffix(1);
  if (!view.empty() && view.front() == '+') view.remove_prefix(1);
  long long value = 0;
  auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error != std::errc() || end != view.data() + view.size() || view.empty()) return 0;
  return value;
}

std::size_t ElementSize(EncodedType type) {
  switch (type) {
    case kFloat32:
      return 4;
    case kFloat64:
    case kEightByte3:
    case kEightByte4:
    case kEightByte5:
      return 8;
    default:
      return 0;
  }
}

std::string_view AsText(const std::vector<float>& values) {
  return std::string_view(reinterpret_cast<const char*>(values.data()),
                          values.size() * sizeof(float));
}

// The bytes of a form's values for a coder, read without storing the rows
// that repeat one value: a declared row count costs its frames, not its rows.
zstd::ByteReader ValueBytes(const Form::Fused<float>& values) {
  return [&values](std::size_t begin, std::size_t length, std::vector<char>& room) {
    const std::size_t stored = values.stored() * sizeof(float);
    const char* rows = reinterpret_cast<const char*>(values.StoredData());
    if (begin + length <= stored) return rows + begin;
    room.resize(length);
    std::size_t made = 0;
    if (begin < stored) {
      made = stored - begin;
      std::memcpy(room.data(), rows + begin, made);
    }
    if (values.Maker() != nullptr) {
      // Rows a rule makes, one by one.
      for (; made + sizeof(float) <= length; made += sizeof(float)) {
        const float row = values.Row((begin + made) / sizeof(float));
        std::memcpy(room.data() + made, &row, sizeof(float));
      }
      return static_cast<const char*>(room.data());
    }
    const float fill = values.Fill();
    for (; made + sizeof(float) <= length; made += sizeof(float))
      std::memcpy(room.data() + made, &fill, sizeof(float));
    return static_cast<const char*>(room.data());
  };
}

bool IsNameStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':';
}

bool IsNameChar(char c) {
  return IsNameStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool IsHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The float nearest `whole` times ten to the `power`, for a whole number
// below 2^53 and a power of at most 22 either way: both are exact in a
// double, so their one product or quotient is the double nearest the exact
// number. That double rounds to the float nearest the number unless it lies
// just between two floats, where the number itself may not: those, and
// numbers outside the floats' normal range, give nothing.
std::optional<float> NearestFloat(uint64_t whole, int power, bool negative) {
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr int kMaxPower = 22;
  if (power < -kMaxPower || power > kMaxPower) return std::nullopt;
  double number = static_cast<double>(whole);
  number = power < 0 ? number / kPowersOfTen[-power] : number * kPowersOfTen[power];
  if (number != 0.0) {
    if (number < std::numeric_limits<float>::min() || number > 1e38) return std::nullopt;
    // Just between two floats: the 29 bits a float drops are 1 and 28 zeros.
    uint64_t bits;
    std::memcpy(&bits, &number, sizeof bits);
    constexpr uint64_t kDropped = (uint64_t{1} << 29) - 1;
    if ((bits & kDropped) == uint64_t{1} << 28) return std::nullopt;
  }
  const auto rounded = static_cast<float>(number);
  return negative ? -rounded : rounded;
}

// The writer's own spelling of a value, a digit, a point, eight digits and a
// signed two-digit power of ten ("4.99950000e+03", "-1.60000000e-01"), read
// with its eight digits taken at once.
std::optional<float> ReadWrittenDecimal(std::string_view field) {
  const bool negative = !field.empty() && field.front() == '-';
  const char* text = field.data() + (negative ? 1 : 0);
  if (field.size() != (negative ? 15u : 14u) || text[1] != '.' || text[10] != 'e' ||
      (text[11] != '+' && text[11] != '-')) {
    return std::nullopt;
  }
  auto digit = [](char c) { return static_cast<unsigned>(c - '0'); };
  if (digit(text[0]) > 9 || digit(text[12]) > 9 || digit(text[13]) > 9) return std::nullopt;
  uint64_t eight;
  std::memcpy(&eight, text + 2, sizeof eight);
  // Eight digits: every byte between '0' and '9'.
  if (((eight & 0xF0F0F0F0F0F0F0F0ULL) |
       (((eight + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) >> 4)) != 0x3333333333333333ULL) {
    return std::nullopt;
  }
  // Pairs, then fours, then the eight: the first character is the lowest byte.
  eight -= 0x3030303030303030ULL;
  eight = (eight * 10) + (eight >> 8);
  eight = (((eight & 0x000000FF000000FFULL) * 0x000F424000000064ULL) +
           (((eight >> 16) & 0x000000FF000000FFULL) * 0x0000271000000001ULL)) >>
          32;
  const uint64_t whole = digit(text[0]) * 100000000ULL + (eight & 0xFFFFFFFFULL);
  const int power = static_cast<int>(digit(text[12]) * 10 + digit(text[13]));
  return NearestFloat(whole, (text[11] == '-' ? -power : power) - 8, negative);
}

// A decimal of at most fifteen digits, a point among them or not, a minus
// before them and a power of ten after them or not ("12", "-0.5", "1e5"),
// read without the general conversion; nothing for any other text and for
// what NearestFloat leaves to it.
std::optional<float> ReadDecimal(std::string_view field) {
  if (const std::optional<float> written = ReadWrittenDecimal(field)) return written;
  constexpr int kMaxDigits = 15;
  const char* at = field.data();
  const char* const end = at + field.size();
  const bool negative = at != end && *at == '-';
  if (negative) ++at;
  uint64_t whole = 0;
  int digits = 0;
  int after_point = -1;
  for (; at != end && *at != 'e' && *at != 'E'; ++at) {
    const char c = *at;
    if (c >= '0' && c <= '9') {
      if (++digits > kMaxDigits) return std::nullopt;
      whole = whole * 10 + static_cast<uint64_t>(c - '0');
      if (after_point >= 0) ++after_point;
    } else if (c == '.' && after_point < 0) {
      after_point = 0;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  int power = 0;
  if (at != end) {
    // An exponent: a sign or not, and one to three digits.
    ++at;
    const bool down = at != end && *at == '-';
    if (at != end && (*at == '-' || *at == '+')) ++at;
    if (at == end || end - at > 3) return std::nullopt;
    for (; at != end; ++at) {
      if (*at < '0' || *at > '9') return std::nullopt;
      power = power * 10 + (*at - '0');
    }
    if (down) power = -power;
  }
  if (after_point > 0) power -= after_point;
  return NearestFloat(whole, power, negative);
}

// A number as Boost's lexical conversion reads it: a whole field, no blanks.
// The common spellings are read without the conversion's stream machinery;
// anything else goes to the conversion itself, which also raises its error.
float ParseFloat(std::string_view field) {
  if (const std::optional<float> decimal = ReadDecimal(field)) return *decimal;
  float number = 0.0f;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), number);
  const bool plain = !field.empty() && (std::isdigit(static_cast<unsigned char>(field.back())) ||
                                        field.back() == '.');
  if (error == std::errc() && end == field.data() + field.size() && plain) return number;
  return boost::lexical_cast<float>(field);
}

int HexValue(char c) {
  return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// "_xHH_" at position i.
bool IsEscapeAt(std::string_view text, std::size_t i) {
  return i + 5 <= text.size() && text[i] == '_' && text[i + 1] == 'x' && IsHex(text[i + 2]) &&
         IsHex(text[i + 3]) && text[i + 4] == '_';
}

void AppendEscape(std::string& out, unsigned char c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "_x%02X_", c);
  out += buffer;
}

// Codes every character that cannot stand in an XML name ("." included, so
// the result is one element), and every "_" followed by "x": the character
// that opens a code is itself coded wherever it could be read as one, so that
// no code can form across a kept character and a code beside it.
std::string EscapeName(std::string_view type) {
  std::string out;
  for (std::size_t i = 0; i < type.size(); ++i) {
    char c = type[i];
    bool valid = c != '.' &&
                 (i == 0 ? IsNameStart(c) || static_cast<unsigned char>(c) >= 0x80 : IsNameChar(c));
    bool opens_code = c == '_' && i + 1 < type.size() && type[i + 1] == 'x';
    if (!valid || opens_code) {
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
  if (type.size() > 8 && type.rfind("mutation", 0) == 0 &&
      !std::isalnum(static_cast<unsigned char>(type[8]))) {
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
    out += EscapeName(std::string_view(type).substr(
        start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

std::string Converter::TypeFromElementName(std::string_view name) {
  if (name == "_x_") return "";
  if (name.find("_x") == std::string_view::npos) return std::string(name);
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    if (IsEscapeAt(name, i)) {
      out.push_back(static_cast<char>(HexValue(name[i + 2]) * 16 + HexValue(name[i + 3])));
      i += 5;
    } else {
      out.push_back(name[i++]);
    }
  }
  return out;
}

namespace {

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};

// A value of at most nine significant digits written as the general case
// below writes it (nine digits, "e", a sign and two digits of exponent), from
// its digits alone; false for any other value. A float times a power of ten
// up to 10^8 is exact in a double, so the test for whole digits is exact.
bool AppendShortFloat(std::string& out, float v) {
  const double value = v;
  double scaled = value;
  int shift = 0;
  while (scaled != std::floor(scaled) || std::fabs(scaled) >= 1e9) {
    if (++shift > 8 || std::fabs(scaled) >= 1e9) return false;
    scaled = value * kPowersOfTen[shift];
  }
  uint64_t digits = static_cast<uint64_t>(std::fabs(scaled));
  char text[10];
  int count = 0;
  do {
    text[count++] = static_cast<char>('0' + digits % 10);
    digits /= 10;
  } while (digits != 0);
  const bool zero = count == 1 && text[0] == '0';
  const int exponent = zero ? 0 : count - 1 - shift;
  if (std::signbit(v)) out += '-';
  out += text[count - 1];
  out += '.';
  for (int i = count - 2; i >= count - 9; --i) out += i >= 0 ? text[i] : '0';
  out += exponent < 0 ? "e-" : "e+";
  const int magnitude = std::abs(exponent);
  out += static_cast<char>('0' + magnitude / 10);
  out += static_cast<char>('0' + magnitude % 10);
  return true;
}

// Nine significant digits: every 32-bit float reads back unchanged.
void AppendFloat(std::string& out, float v) {
  if (std::isfinite(v) && AppendShortFloat(out, v)) return;
  if (std::isnan(v)) {
    out += "nan";
  } else if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
  } else {
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(v),
                                       std::chars_format::scientific, 8);
    out.append(buffer, written.ptr);
  }
}

// The element of a form as the writer makes it: its attributes in the
// writer's order, each empty when it is not written.
struct ElementAttributes {
  std::string word;
  std::string value;
  std::string encoding;
  std::string data_type;
  std::string count;
  std::string fused;
};

std::string Decimal(std::size_t number) {
  char buffer[24];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, number).ptr);
}

ElementAttributes AttributesOf(const Form& form, const Form* parent) {
  ElementAttributes attributes;
  // Words.
  if (form.word.size() > 1 || (form.word.size() == 1 && !form.word[0].empty())) {
    attributes.word = Converter::FormFusedWordToString(form, kWordSeparator);
  }
  // Values: nothing when all are zero, text for one, a coded array for more.
  const bool any_nonzero =
      std::any_of(form.value.begin(), form.value.end(), [](float v) { return !(v == 0.0f); });
  if (any_nonzero) {
    if (form.value.size() == 1) {
      attributes.value = Converter::FormFusedValueToString(form, ",");
    } else {
      Encoding encoding = kZstdBase64;
      attributes.value = Converter::FormValueToString(form, encoding);
      attributes.encoding = std::to_string(static_cast<int>(encoding));
      attributes.data_type = std::to_string(static_cast<int>(kFloat32));
      attributes.count = Decimal(form.value.size());
    }
  }
  // The reader restores a row count equal to the parent's by itself.
  if (parent != nullptr && parent->value.size() != form.value.size())
    attributes.fused = Decimal(form.value.size());
  return attributes;
}

// The one child a loaded model keeps in its file: its input node.
const Form* ModelInput(const Form& model) {
  for (const Form& child : model.subforms) {
    if (child.type == "node" && !child.word.empty() && child.word[0] == "UserInput") return &child;
  }
  return nullptr;
}

// The element name of each type the text writer meets, worked out once.
class ElementNames {
 public:
  struct Name {
    std::string text;
    // A full stop in the name nests elements by the tree's path rules.
    bool nests = false;
  };
  const Name& Of(const std::string& type) {
    // A tree's types come in runs (a form's children, forms of one kind side
    // by side): the last few names are looked at before the table.
    for (const auto& [known, name] : recent_) {
      if (name != nullptr && *known == type) return *name;
    }
    auto found = names_.find(type);
    if (found == names_.end()) {
      std::string text = Converter::ElementName(type);
      const bool nests = text.find('.') != std::string::npos;
      found = names_.emplace(type, Name{std::move(text), nests}).first;
    }
    recent_[next_recent_++ % recent_.size()] = {&found->first, &found->second};
    return found->second;
  }

 private:
  std::unordered_map<std::string, Name> names_;
  std::array<std::pair<const std::string*, const Name*>, 4> recent_{};
  std::size_t next_recent_ = 0;
};

// The writer's walks take their next forms from the top of a stack, forms
// scattered over the heap: the one a few turns ahead is asked for now, and
// the child list and values of a nearer one, which by then has come.
template <typename Pending, typename FormOf>
void PrefetchPending(const Pending& pending, FormOf&& form_of) {
  constexpr std::size_t kFar = 8;
  constexpr std::size_t kNear = 4;
  const std::size_t n = pending.size();
  if (n > kFar) Prefetch(form_of(pending[n - kFar]));
  if (n > kNear) {
    const Form* near = form_of(pending[n - kNear]);
    if (near == nullptr) return;
    Prefetch(near->subforms.children.data());
    Prefetch(near->value.StoredData());
  }
}

// The value arrays of a tree that are written as several frames, compressed
// on another thread from the start, one after the other in the order the
// writer meets them, while the writer goes through the forms before them.
// Each array's frames are coded as they come, and the code can be read as it
// grows.
class FramesAhead {
 public:
  explicit FramesAhead(const Form& root) {
    // The forms in the writer's order: depth first, children in order.
    std::vector<const Form*> pending{&root};
    while (!pending.empty()) {
      PrefetchPending(pending, [](const Form* form) { return form; });
      const Form* form = pending.back();
      pending.pop_back();
      ++forms_;
      if (zstd::FrameCount(form->value.size() * sizeof(float)) > 1 && Find(*form) == nullptr) {
        entries_.push_back(std::make_unique<Entry>(form));
      }
      const auto& children = form->subforms.children;
      for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(it->get());
    }
    if (!entries_.empty()) worker_ = std::thread([this] { Compress(); });
  }
  ~FramesAhead() {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
  }
  FramesAhead(const FramesAhead&) = delete;
  FramesAhead& operator=(const FramesAhead&) = delete;

  // The forms of the tree, each time it is held.
  std::size_t forms() const { return forms_; }

  // Whether a form's values are being made ahead.
  bool Ahead(const Form& form) { return Find(form) != nullptr; }

  // The code of a form's values made ahead, as it grows.
  Base64InOrder& Code(const Form& form) { return *Find(form)->code; }

  // Whether every frame of a form's values made ahead was made, once they are
  // all made.
  bool Made(const Form& form) { return Find(form)->made.get(); }

 private:
  struct Entry {
    explicit Entry(const Form* made_for)
        : form(made_for), code(MakeCoder(*made_for)), made(promise.get_future().share()) {}
    const Form* form;
    std::unique_ptr<Base64InOrder> code;
    std::promise<bool> promise;
    std::shared_future<bool> made;
  };
  static std::unique_ptr<Base64InOrder> MakeCoder(const Form& form) {
    const std::size_t bytes = form.value.size() * sizeof(float);
    return std::make_unique<Base64InOrder>(zstd::FrameCount(bytes), zstd::FramesBound(bytes));
  }
  Entry* Find(const Form& form) {
    for (const auto& entry : entries_) {
      if (entry->form == &form) return entry.get();
    }
    return nullptr;
  }
  void Compress() {
    for (const auto& entry : entries_) {
      if (stop_) {
        entry->code->Finish(false);
        entry->promise.set_value(false);
        continue;
      }
      try {
        const Form& form = *entry->form;
        Base64InOrder& code = *entry->code;
        // The frames are coded in order as they come, while the rest are made.
        // Read only: this thread stores no row while the writer reads them.
        const std::vector<zstd::DataContainer> frames = zstd::CompressFramePartsFrom(
            ValueBytes(form.value), form.value.size() * sizeof(float), 3,
            [&code](std::size_t i, const zstd::DataContainer& frame) {
              code.Ready(i, std::string_view(frame.data.data(), frame.size));
            });
        const bool made =
            std::none_of(frames.begin(), frames.end(),
                         [](const zstd::DataContainer& frame) { return frame.Failed(); });
        code.Finish(made);
        entry->promise.set_value(made);
      } catch (...) {
        entry->code->Finish(false);
        entry->promise.set_exception(std::current_exception());
      }
    }
  }

  std::vector<std::unique_ptr<Entry>> entries_;
  std::size_t forms_ = 0;
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

// What the text of a form takes, about: room is made for this much per form.
constexpr std::size_t kTextPerForm = 64;

void AppendAttribute(std::string& out, std::string_view key, std::string_view text, bool escape) {
  if (text.empty()) return;
  out += ' ';
  out += key;
  out += "=\"";
  if (escape) {
    vltformat::AppendAttributeValue(out, text);
  } else {
    out += text;
  }
  out += '"';
}

// The attributes AttributesOf gives a form, written into `out`; values,
// codes and counts are written in characters that need no escaping.
void AppendAttributes(std::string& out, const ElementAttributes& attributes) {
  AppendAttribute(out, "word", attributes.word, true);
  AppendAttribute(out, "value", attributes.value, false);
  AppendAttribute(out, "enc", attributes.encoding, false);
  AppendAttribute(out, "edt", attributes.data_type, false);
  AppendAttribute(out, "fdc", attributes.count, false);
  AppendAttribute(out, "fused", attributes.fused, false);
}

// Where the code of an array compressed ahead goes in the text.
struct CodedAt {
  std::size_t at;
  const Form* form;
};

// The same for a form of one row at most, or one whose values are compressed
// ahead, without making the attributes first: the code of those values is
// left out of the text and its place listed in `coded`.
void AppendAttributes(std::string& out, const Form& form, const Form* parent, FramesAhead& ahead,
                      std::vector<CodedAt>* coded) {
  const bool one_row = form.word.size() <= 1 && form.value.size() <= 1;
  const bool any_nonzero =
      std::any_of(form.value.begin(), form.value.end(), [](float v) { return !(v == 0.0f); });
  const bool ahead_coded = coded != nullptr && !one_row && any_nonzero && ahead.Ahead(form);
  if (!one_row && !ahead_coded) return AppendAttributes(out, AttributesOf(form, parent));

  if (one_row) {
    if (!form.word.empty()) AppendAttribute(out, "word", form.word[0], true);
  } else {
    AppendAttribute(out, "word", Converter::FormFusedWordToString(form, kWordSeparator), true);
  }
  if (ahead_coded) {
    out += " value=\"";
    coded->push_back({out.size(), &form});
    out += '"';
    AppendAttribute(out, "enc", std::to_string(static_cast<int>(kZstdBase64)), false);
    AppendAttribute(out, "edt", std::to_string(static_cast<int>(kFloat32)), false);
    AppendAttribute(out, "fdc", Decimal(form.value.size()), false);
  } else if (any_nonzero) {
    out += " value=\"";
    AppendFloat(out, form.value[0]);
    out += '"';
  }
  if (parent != nullptr && parent->value.size() != form.value.size()) {
    AppendAttribute(out, "fused", Decimal(form.value.size()), false);
  }
}

}  // namespace

void Converter::FormToTree(const std::shared_ptr<Form>& root, ptree& tree, CoreUI* core,
                           const ProgressCallback& progress) {
  ptree& node = tree.add_child(ptree::path_type(ElementName(root->type), '.'), ptree());
  if (progress) progress();
  FormToTreeLoop(*root, node, core, nullptr, progress);
}

void Converter::FormToTreeLoop(const Form& form, ptree& node, CoreUI* core, const Form* parent,
                               const ProgressCallback& progress) {
  auto add_child = [&](const Form& child) {
    // Filled in place: the property tree copies whatever it is handed.
    ptree& child_node = node.add_child(ptree::path_type(ElementName(child.type), '.'), ptree());
    FormToTreeLoop(child, child_node, core, &form, progress);
  };
  // A loaded model is saved as its model bytes and its input node only.
  if (form.type == "model" && !form.uuid.empty()) {
    if (std::optional<std::string> bytes = detail::LoadedModelBytes(core, form.uuid[0])) {
      node.put(kWordPath, base64_encode(*bytes));
      if (progress) progress();
      if (const Form* input = ModelInput(form)) add_child(*input);
      return;
    }
  }

  const ElementAttributes attributes = AttributesOf(form, parent);
  if (!attributes.word.empty()) node.put(kWordPath, attributes.word);
  if (!attributes.value.empty()) node.put(kValuePath, attributes.value);
  if (!attributes.encoding.empty()) {
    node.put(Serialize::xml_attrib_encoding, attributes.encoding);
    node.put(Serialize::xml_attrib_encoded_data_type, attributes.data_type);
    node.put(Serialize::xml_attrib_fused_data_count, attributes.count);
  }
  if (!attributes.fused.empty()) node.put(kFusedPath, attributes.fused);
  if (progress) progress();
  for (const Form& child : form.subforms) add_child(child);
}

void Converter::FormToTextPieces(const std::shared_ptr<Form>& root, CoreUI* core,
                                 const ProgressCallback& progress,
                                 const std::function<void(const vltformat::TextPieces&)>& use) {
  // A root whose name nests by its full stops is written as the tree would be.
  ElementNames names;
  if (names.Of(root->type).nests) {
    ptree tree;
    FormToTree(root, tree, core, progress);
    return use({vltformat::TextPiece{vltformat::PtreeToString(tree, {}), {}}});
  }
  FramesAhead ahead(*root);

  // Depth first without recursion: a form's element opens, its children
  // follow one level deeper, and its closing tag is written when the walk
  // comes back to it. The arrays compressed ahead are coded in last, so the
  // walk never waits for them; with `coded` null they are written in place.
  std::string out;
  std::vector<CodedAt> coded;
  auto write = [&](std::vector<CodedAt>* coded_later, const ProgressCallback& progress) {
    out.assign(vltformat::kXmlDeclaration);
    out.reserve(ahead.forms() * kTextPerForm);
    if (progress) progress();
    struct Step {
      const Form* form;
      const Form* parent;
      int depth;
      const std::string* closing;  // the name to close, on the way back
    };
    std::vector<Step> pending{{root.get(), nullptr, 0, nullptr}};
    std::vector<const Form*> children;
    while (!pending.empty()) {
      PrefetchPending(pending, [](const Step& step) { return step.form; });
      const Step step = pending.back();
      pending.pop_back();
      const Form& form = *step.form;
      out.append(static_cast<std::size_t>(step.depth), '\t');
      if (step.closing != nullptr) {
        out += "</";
        out += *step.closing;
        out += ">\n";
        continue;
      }
      const std::string& name = names.Of(form.type).text;

      // The children the element holds.
      children.clear();
      std::optional<std::string> model;
      if (form.type == "model" && !form.uuid.empty())
        model = detail::LoadedModelBytes(core, form.uuid[0]);
      if (model) {
        if (const Form* input = ModelInput(form)) children.push_back(input);
      } else {
        for (const Form& child : form.subforms) children.push_back(&child);
      }
      // Children whose names nest by their full stops land inside siblings:
      // such an element is written as the tree would write it.
      if (std::any_of(children.begin(), children.end(),
                      [&names](const Form* child) { return names.Of(child->type).nests; })) {
        out.resize(out.size() - static_cast<std::size_t>(step.depth));
        ptree node;
        FormToTreeLoop(form, node, core, step.parent, progress);
        vltformat::AppendPtreeElement(out, name, node, step.depth);
        continue;
      }

      out += '<';
      out += name;
      if (model) {
        AppendAttribute(out, "word", base64_encode(*model), true);
      } else {
        AppendAttributes(out, form, step.parent, ahead, coded_later);
      }
      if (progress) progress();
      if (children.empty()) {
        out += "/>\n";
        continue;
      }
      out += ">\n";
      pending.push_back({step.form, step.parent, step.depth, &name});
      for (auto it = children.rbegin(); it != children.rend(); ++it)
        pending.push_back({*it, step.form, step.depth + 1, nullptr});
    }
  };
  write(&coded, progress);

  // The text goes out at once, the arrays' code as it is made. Should a
  // frame fail, the text is written again with every array coded in place,
  // as a lone array is.
  auto pieces_of = [&](const std::vector<CodedAt>& arrays) {
    vltformat::TextPieces pieces;
    std::size_t done = 0;
    for (const CodedAt& array : arrays) {
      pieces.push_back({std::string_view(out).substr(done, array.at - done), {}});
      Base64InOrder& code = ahead.Code(*array.form);
      // A guess of the code's length, which sizes the work: a third of the
      // values' bytes once compressed, four characters for three bytes.
      const std::size_t expected = array.form->value.size() * sizeof(float) / 3 / 3 * 4;
      pieces.push_back({{}, {}, [&code](std::size_t from) { return code.Next(from); }, expected});
      done = array.at;
    }
    pieces.push_back({std::string_view(out).substr(done), {}});
    return pieces;
  };
  use(pieces_of(coded));
  const bool made = std::all_of(coded.begin(), coded.end(),
                                [&ahead](const CodedAt& array) { return ahead.Made(*array.form); });
  if (made) return;
  coded.clear();
  write(nullptr, {});
  use(pieces_of(coded));
}

std::string Converter::FormToText(const std::shared_ptr<Form>& root, CoreUI* core,
                                  const ProgressCallback& progress) {
  std::string text;
  FormToTextPieces(root, core, progress, [&text](const vltformat::TextPieces& pieces) {
    text = pieces.size() == 1 ? std::string(pieces.front().text) : vltformat::JoinText(pieces);
  });
  return text;
}

std::string Converter::FormFusedWordToString(const Form& form, std::string_view separator) {
  if (form.word.empty()) return "";
  if (form.word.size() == 1) return form.word[0];
  if (form.word.AllEmpty()) return form.word[0];
  std::string out;
  for (const std::string& w : form.word) {
    out += w;
    out += separator;
  }
  out.resize(out.size() - separator.size());
  return out;
}

std::string Converter::FormFusedValueToString(const Form& form, std::string_view separator) {
  auto print = [](float v, std::string& out) { AppendFloat(out, v); };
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
  const std::size_t bytes = form.value.size() * sizeof(float);
  // The rows as one array, for the codings that read them so.
  auto raw = [&form] { return AsText(form.value); };
  auto fall_back = [&](const std::string& error) {
    std::cerr << "[i] Warning: compression failed: " << error
              << " Data will be saved uncompressed.\n";
    encoding = (encoding == kZlibBase91 || encoding == kZstdBase91) ? kBase91 : kBase64;
    return encoding == kBase91 ? base91_encode(raw()) : base64_encode(raw());
  };

  switch (encoding) {
    case kText:
      return FormFusedValueToString(form, ",");
    case kBase64:
      return base64_encode(raw());
    case kBase91:
      return base91_encode(raw());
    case kZlibBase64:
    case kZlibBase91: {
      auto packed = zlib::Compress(form.value.data(), bytes, 9);
      if (packed.Failed()) return fall_back(packed.ErrorMessage());
      return encoding == kZlibBase64 ? base64_encode(packed.data) : base91_encode(packed.data);
    }
    case kLz4Base64: {
      auto packed = lz4::Compress(form.value.data(), bytes, 100);
      if (packed.Failed()) return fall_back(packed.ErrorMessage());
      return base64_encode(packed.data);
    }
    case kSnappyBase64: {
      auto packed = Snappy::Compress(form.value.data(), bytes, 0);
      if (packed.Failed()) return fall_back(packed.ErrorMessage());
      return base64_encode(packed.data);
    }
    case kZstdBase64:
    case kZstdBase91: {
      auto packed = zstd::CompressFramesFrom(ValueBytes(form.value), bytes, 3);
      if (packed.Failed()) return fall_back(packed.ErrorName());
      return encoding == kZstdBase64 ? base64_encode(packed.data) : base91_encode(packed.data);
    }
    default:
      return "";
  }
}

std::vector<std::string> Converter::StringToFusedWord(std::string_view text,
                                                      std::string_view separator) {
  std::vector<std::string> words;
  std::size_t found = text.find(separator);
  // Mostly a single word: its row is made in place.
  if (found == std::string_view::npos) words.reserve(1);
  std::size_t start = 0;
  for (; found != std::string_view::npos; found = text.find(separator, start)) {
    words.emplace_back(text.substr(start, found - start));
    start = found + separator.size();
  }
  words.emplace_back(text.substr(start));
  return words;
}

std::vector<float> Converter::StringToFusedValue(std::string_view text,
                                                 std::string_view separator) {
  std::vector<float> values;
  if (text.empty()) return {0.0f};
  std::size_t start = 0;
  while (true) {
    std::size_t found = text.find(separator, start);
    std::string_view field = text.substr(
        start, found == std::string_view::npos ? std::string_view::npos : found - start);
    values.push_back(ParseFloat(field));
    if (found == std::string_view::npos) break;
    start = found + separator.size();
  }
  return values;
}

std::vector<float> Converter::StringToFormValue(std::string_view text, std::size_t count,
                                                Encoding encoding, EncodedType type,
                                                std::vector<float> storage) {
  bool base91 = encoding == kBase91 || encoding == kZlibBase91 || encoding == kZstdBase91;
  bool compressed = encoding == kZlibBase64 || encoding == kLz4Base64 ||
                    encoding == kSnappyBase64 || encoding == kZstdBase64 ||
                    encoding == kZlibBase91 || encoding == kZstdBase91;
  std::vector<float> values = std::move(storage);
  values.clear();
  auto mismatch = [&] {
    if (count != values.size())
      std::cerr << "[!] Warning: loaded value size mismatch (" << count << " != " << values.size()
                << ")\n";
    return std::move(values);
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
  std::optional<Base64View> view =
      type == kFloat32 && (encoding == kZstdBase64 || encoding == kBase64) ? Base64View::Of(text)
                                                                           : std::nullopt;
  if (view && encoding == kBase64) {
    values.resize((view->size() + 3) / 4);
    if (view->Read(0, view->size(), reinterpret_cast<unsigned char*>(values.data())))
      return mismatch();
    values.clear();
  } else if (view) {
    const zstd::ByteSource source{view->size(), nullptr,
                                  [&view](std::size_t offset, std::size_t n, unsigned char* out) {
                                    return view->Read(offset, n, out);
                                  }};
    zstd::DataContainer raw =
        zstd::UncompressInto(source, count * element_size, [&values](std::size_t total) {
          values.resize((total + 3) / 4);
          return reinterpret_cast<char*>(values.data());
        });
    if (!raw.Failed()) return mismatch();
    // Text with characters outside the alphabet is read the long way below.
    if (view->Clean()) {
      std::cerr << "[!] Error: Form value decompression failed: " << raw.ErrorName()
                << " Form value loading skipped.\n";
      return {};
    }
    values.clear();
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
      std::cerr << "[!] Error: Form value decompression failed: " << error
                << " Form value loading skipped.\n";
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

std::vector<Converter::LargeValues> Converter::FindLargeValues(const vltformat::XmlDom& dom,
                                                               uint32_t first) {
  // Arrays written as several frames, which inflate in parallel.
  constexpr std::size_t kLargeFrom = 2 * zstd::kFrameInput / sizeof(float);
  std::vector<LargeValues> found;
  for (uint32_t index = std::max<uint32_t>(first, 1); index < dom.size(); ++index) {
    const vltformat::XmlDom::Node& node = dom.node(index);
    if (node.kind != vltformat::XmlDom::Kind::kElement) continue;
    // Most elements hold no long value at all: their attributes' lengths tell.
    const auto* attributes = dom.attributes().data() + node.first_attribute;
    if (std::none_of(
            attributes, attributes + node.attribute_count,
            [](const vltformat::XmlDom::Attr& a) { return a.value.size() >= kLargeFrom / 64; })) {
      continue;
    }
    const std::string_view text = dom.AttributeValue(node, "value");
    if (text.size() < kLargeFrom / 64) continue;
    if (IntegerAttribute(dom.AttributeValue(node, "enc")) != kZstdBase64 ||
        IntegerAttribute(dom.AttributeValue(node, "edt")) != kFloat32) {
      continue;
    }
    // Elements that are includes or models are read their own way.
    if (node.name == "model" || node.name == "vcomponent" || node.name == "vtransform") continue;
    const std::optional<Base64View> view = Base64View::Of(text);
    if (!view) continue;
    const zstd::ByteSource source{view->size(), nullptr,
                                  [&view](std::size_t offset, std::size_t n, unsigned char* out) {
                                    return view->Read(offset, n, out);
                                  }};
    const std::optional<std::vector<zstd::Frame>> frames = zstd::ScanFrames(source);
    if (!frames || frames->size() < 2) continue;
    const std::size_t bytes = frames->back().content_offset + frames->back().content_size;
    if (bytes / sizeof(float) < kLargeFrom || bytes > DecodeSizeLimit()) continue;
    LargeValues large;
    large.text = text;
    large.declared = static_cast<std::size_t>(
        std::max<long long>({IntegerAttribute(dom.AttributeValue(node, "fdc")),
                             IntegerAttribute(dom.AttributeValue(node, "fused")), 0}));
    large.count = (bytes + sizeof(float) - 1) / sizeof(float);
    found.push_back(std::move(large));
  }
  return found;
}

Converter::LargeValues* Converter::LargeValuesOf(std::string_view text) {
  if (large_values_ == nullptr || text.empty()) return nullptr;
  for (LargeValues& large : *large_values_) {
    if (large.text.data() == text.data()) return &large;
  }
  return nullptr;
}

void Converter::SettleLargeValues(const Form* read, const std::shared_ptr<Form>& added) {
  if (large_values_ == nullptr) return;
  for (LargeValues& large : *large_values_) {
    if (large.form != read) continue;
    large.form = added.get();
    large.owner = added;
  }
}

std::size_t Converter::RowsOf(const Form& form) const {
  if (large_values_ != nullptr) {
    for (const LargeValues& large : *large_values_) {
      if (large.form == &form) return large.count;
    }
  }
  return form.value.size();
}

void Converter::FieldsToForm(const ElementFields& fields, Form& form, bool regen_ids,
                             CoreUI* core) {
  // Read the attributes.
  const long long fused = IntegerAttribute(fields.fused);
  const long long fdc = IntegerAttribute(fields.fdc);
  const long long enc = IntegerAttribute(fields.enc);
  const long long edt = IntegerAttribute(fields.edt);
  const std::size_t count = static_cast<std::size_t>(std::max<long long>({fdc, fused, 0}));

  // Words and values; a form that holds one empty word keeps it.
  if (!fields.word.empty() || form.word.size() != 1 || !std::as_const(form.word)[0].empty()) {
    form.word = StringToFusedWord(fields.word, kWordSeparator);
  }

  // A large array inflating beside the walk: its rows now, its values later.
  if (LargeValues* large = LargeValuesOf(fields.value)) {
    form.value.clear();
    if (!RowsAllowed(large->count)) {
      large->form = nullptr;
    } else {
      large->form = &form;
      const std::size_t rows = std::max(large->count, form.word.size());
      form.word.resize(rows);
      if (regen_ids) form.uuid.Regenerate(rows);
    }
    detail::PostLoadStatus(core);
    return;
  }

  if (enc != 0) {
    form.value = StringToFormValue(fields.value, count, static_cast<Encoding>(enc),
                                   static_cast<EncodedType>(edt));
  } else if (form.value.size() == 1 && fields.value.find(',') == std::string_view::npos) {
    form.value[0] = fields.value.empty() ? 0.0f : ParseFloat(fields.value);
  } else {
    form.value = StringToFusedValue(fields.value, ",");
  }

  // One row per value or word. A coded array counts the rows it inflated
  // to, not the count it declares; rows refused by the load's limit leave no
  // values behind.
  const std::size_t rows = std::max(form.value.size(), form.word.size());
  if (rows > 1) {
    if (RowsAllowed(rows)) {
      form.FusedResize(static_cast<int>(std::min<std::size_t>(rows, INT32_MAX)), regen_ids, false,
                       false, false);
    } else if (enc != 0) {
      std::vector<float>().swap(form.value);
    }
  }

  detail::PostLoadStatus(core);
}

}  // namespace vlt
