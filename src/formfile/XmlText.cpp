#include "formfile/XmlText.h"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <boost/throw_exception.hpp>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sstream>
#include <utility>

#include "formfile/VltFormat.h"

namespace vltformat {

namespace pt = boost::property_tree;

namespace {

// The first of two characters in [at, end), or end: one pass over a long
// attribute value finds both where it closes and whether it holds entities.
char* FindEither(char* at, char* const end, char a, char b) {
#if defined(__SSE2__)
  const __m128i want_a = _mm_set1_epi8(a);
  const __m128i want_b = _mm_set1_epi8(b);
  for (; end - at >= 16; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const int found = _mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, want_a), _mm_cmpeq_epi8(bytes, want_b)));
    if (found != 0) return at + __builtin_ctz(static_cast<unsigned>(found));
  }
#endif
  for (; at != end; ++at) {
    if (*at == a || *at == b) return at;
  }
  return end;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

[[noreturn]] void Fail(std::string_view text, std::size_t at, const std::string& message) {
  at = std::min(at, text.size());
  const auto line = static_cast<unsigned long>(
      std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
  // Thrown as the property-tree parser threw it, so callers that tell parse errors apart by
  // boost::exception still do.
  boost::throw_exception(pt::xml_parser_error(message, "", line + 1));
}

// Appends the UTF-8 bytes of a code point at `out`; false past the last one.
bool PutCodePoint(unsigned long code, char*& out) {
  if (code < 0x80) {
    *out++ = static_cast<char>(code);
  } else if (code < 0x800) {
    *out++ = static_cast<char>(0xC0 | (code >> 6));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (code >> 12));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code <= 0x10FFFF) {
    *out++ = static_cast<char>(0xF0 | (code >> 18));
    *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    return false;
  }
  return true;
}

// Replaces the entities of [begin, end) by what they stand for, in place
// (every reference is at least as long as its text); returns the new end.
// The five named entities and numeric references are read, anything else
// after "&" stays as it is.
char* DecodeEntities(std::string_view text, char* begin, char* end) {
  char* in = static_cast<char*>(std::memchr(begin, '&', static_cast<std::size_t>(end - begin)));
  if (in == nullptr) return end;
  char* out = in;
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
  while (in < end) {
    if (*in != '&') {
      *out++ = *in++;
      continue;
    }
    const std::string_view rest(in + 1, static_cast<std::size_t>(end - in - 1));
    bool decoded = false;
    for (const auto& [name, character] : kNamed) {
      if (rest.starts_with(name)) {
        *out++ = character;
        in += 1 + name.size();
        decoded = true;
        break;
      }
    }
    if (!decoded && rest.starts_with('#')) {
      const bool hex = rest.size() > 1 && rest[1] == 'x';
      std::size_t i = hex ? 2 : 1;
      unsigned long code = 0;
      const std::size_t digits_from = i;
      for (; i < rest.size() && i < 16; ++i) {
        const char c = rest[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : -1;
        if (hex && digit < 0)
          digit = c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) break;
        code = code * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
      }
      if (i > digits_from && i < rest.size() && rest[i] == ';') {
        if (!PutCodePoint(code, out))
          Fail(text, static_cast<std::size_t>(in - text.data()),
               "invalid numeric character entity");
        in += 1 + i + 1;
        decoded = true;
      }
    }
    if (!decoded) *out++ = *in++;
  }
  return out;
}

// Trims [begin, end) and condenses its runs of blanks to one space, in place.
char* Condense(char* begin, char* end) {
  char* out = begin;
  bool blank = false;
  for (char* in = begin; in < end; ++in) {
    if (IsBlank(*in)) {
      blank = out != begin;
      continue;
    }
    if (blank) *out++ = ' ';
    blank = false;
    *out++ = *in;
  }
  return out;
}

}  // namespace

uint32_t XmlDom::Append(uint32_t parent, Kind kind, std::string_view name) {
  const auto index = static_cast<uint32_t>(nodes_.size());
  Node node;
  node.kind = kind;
  node.name = name;
  node.parent = parent;
  node.first_attribute = static_cast<uint32_t>(attributes_.size());
  nodes_.push_back(node);
  Node& holder = nodes_[parent];
  if (holder.last_child == kNone) {
    holder.first_child = index;
  } else {
    nodes_[holder.last_child].next_sibling = index;
  }
  holder.last_child = index;
  return index;
}

void XmlDom::Parse(char* const base, const std::size_t size, Keep keep, std::size_t max_depth) {
  nodes_.assign(1, Node{});
  attributes_.clear();
  const std::string_view view(base, size);
  auto find = [&](std::string_view what, std::size_t from) {
    const std::size_t at = view.find(what, from);
    if (at == std::string_view::npos) Fail(view, size, "unexpected end of data");
    return at;
  };
  auto skip_blanks = [&](std::size_t at) {
    while (at < size && IsBlank(base[at])) ++at;
    return at;
  };

  std::size_t pos = 0;
  if (view.starts_with("\xEF\xBB\xBF")) pos = 3;
  uint32_t current = 0;
  std::size_t depth = 0;
  while (pos < size) {
    // Text up to the next markup.
    if (base[pos] != '<') {
      const void* found = std::memchr(base + pos, '<', size - pos);
      const std::size_t end =
          found ? static_cast<std::size_t>(static_cast<const char*>(found) - base) : size;
      if (current == 0) {
        if (!std::all_of(base + pos, base + end, IsBlank)) Fail(view, pos, "expected <");
      } else if (keep != Keep::kElements) {
        char* last = DecodeEntities(view, base + pos, base + end);
        if (keep == Keep::kTrimmedText) last = Condense(base + pos, last);
        if (last != base + pos)
          Append(current, Kind::kText,
                 std::string_view(base + pos, static_cast<std::size_t>(last - base - pos)));
      }
      pos = end;
      continue;
    }
    const std::string_view rest = view.substr(pos);
    if (rest.starts_with("<!--")) {
      const std::size_t end = find("-->", pos + 4);
      if (keep != Keep::kElements)
        Append(current, Kind::kComment, view.substr(pos + 4, end - pos - 4));
      pos = end + 3;
    } else if (rest.starts_with("<![CDATA[")) {
      const std::size_t end = find("]]>", pos + 9);
      if (keep != Keep::kElements && current != 0)
        Append(current, Kind::kText, view.substr(pos + 9, end - pos - 9));
      pos = end + 3;
    } else if (rest.starts_with("<?")) {
      pos = find("?>", pos + 2) + 2;
    } else if (rest.starts_with("<!")) {
      // A declaration such as a document type, skipped whole: its internal
      // subset in brackets and its quoted strings may hold ">".
      char quote = 0;
      int brackets = 0;
      std::size_t at = pos + 2;
      for (; at < size; ++at) {
        const char c = base[at];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[') {
          ++brackets;
        } else if (c == ']') {
          --brackets;
        } else if (c == '>' && brackets <= 0) {
          break;
        }
      }
      if (at >= size) Fail(view, size, "unexpected end of data");
      pos = at + 1;
    } else if (rest.starts_with("</")) {
      if (current == 0) Fail(view, pos, "unexpected end tag");
      const void* found = std::memchr(base + pos, '>', size - pos);
      if (found == nullptr) Fail(view, size, "expected >");
      pos = static_cast<std::size_t>(static_cast<const char*>(found) - base) + 1;
      current = nodes_[current].parent;
      --depth;
    } else {
      // An element: its name, its attributes, and whether it holds anything.
      std::size_t at = pos + 1;
      while (at < size && !IsBlank(base[at]) && base[at] != '/' && base[at] != '>' &&
             base[at] != '?' && base[at] != '<') {
        ++at;
      }
      if (at == pos + 1) Fail(view, at, "expected element name");
      const uint32_t element = Append(current, Kind::kElement, view.substr(pos + 1, at - pos - 1));
      while (true) {
        at = skip_blanks(at);
        if (at >= size) Fail(view, size, "unexpected end of data");
        if (base[at] == '>') {
          if (++depth > max_depth) {
            Fail(view, at, "elements nested deeper than " + std::to_string(max_depth) + " levels");
          }
          current = element;
          ++at;
          break;
        }
        if (base[at] == '/') {
          if (at + 1 >= size || base[at + 1] != '>') Fail(view, at, "expected >");
          at += 2;
          break;
        }
        const std::size_t name_begin = at;
        while (at < size && !IsBlank(base[at]) && base[at] != '=' && base[at] != '/' &&
               base[at] != '>' && base[at] != '<') {
          ++at;
        }
        if (at == name_begin) Fail(view, at, "expected attribute name");
        const std::string_view name = view.substr(name_begin, at - name_begin);
        at = skip_blanks(at);
        if (at >= size || base[at] != '=') Fail(view, at, "expected =");
        at = skip_blanks(at + 1);
        if (at >= size || (base[at] != '"' && base[at] != '\'')) Fail(view, at, "expected ' or \"");
        char* const value_begin = base + at + 1;
        char* value_end = FindEither(value_begin, base + size, base[at], '&');
        char* last = value_end;
        if (value_end != base + size && *value_end == '&') {
          // Entities: the value closes further on, and is decoded from the first one.
          char* const entity = value_end;
          value_end = static_cast<char*>(
              std::memchr(entity, base[at], static_cast<std::size_t>(base + size - entity)));
          if (value_end == nullptr) Fail(view, size, "unexpected end of data");
          last = DecodeEntities(view, entity, value_end);
        }
        if (value_end == base + size) Fail(view, size, "unexpected end of data");
        attributes_.push_back(
            {name, std::string_view(value_begin, static_cast<std::size_t>(last - value_begin))});
        ++nodes_[element].attribute_count;
        at = static_cast<std::size_t>(value_end - base) + 1;
      }
      pos = at;
    }
  }
  if (current != 0) Fail(view, size, "unexpected end of data");
}

void XmlDom::FromPtree(const pt::ptree& tree) {
  nodes_.assign(1, Node{});
  attributes_.clear();
  std::vector<std::pair<const pt::ptree*, uint32_t>> pending{{&tree, 0}};
  while (!pending.empty()) {
    auto [source, target] = pending.back();
    pending.pop_back();
    std::vector<std::pair<const pt::ptree*, uint32_t>> elements;
    for (const auto& [key, child] : *source) {
      if (key == "<xmlcomment>" || key == "<xmltext>" || key == "<xmlattr>") continue;
      const uint32_t element = Append(target, Kind::kElement, key);
      if (auto attributes = child.get_child_optional("<xmlattr>")) {
        for (const auto& [name, attribute] : *attributes)
          attributes_.push_back({name, attribute.data()});
        nodes_[element].attribute_count = static_cast<uint32_t>(attributes->size());
      }
      elements.emplace_back(&child, element);
    }
    pending.insert(pending.end(), elements.rbegin(), elements.rend());
  }
}

void XmlDom::ToPtree(pt::ptree& tree, uint32_t node) const {
  pt::ptree local;
  auto add_attributes = [this](const Node& element, pt::ptree& target) {
    if (element.attribute_count == 0) return;
    pt::ptree& attributes =
        target.push_back(std::make_pair(std::string("<xmlattr>"), pt::ptree()))->second;
    for (uint32_t a = 0; a < element.attribute_count; ++a) {
      const Attr& attribute = attributes_[element.first_attribute + a];
      attributes.push_back(
          std::make_pair(std::string(attribute.name), pt::ptree(std::string(attribute.value))));
    }
  };
  if (nodes_[node].kind == Kind::kElement) add_attributes(nodes_[node], local);
  std::vector<std::pair<uint32_t, pt::ptree*>> pending{{node, &local}};
  while (!pending.empty()) {
    auto [index, target] = pending.back();
    pending.pop_back();
    for (uint32_t child = nodes_[index].first_child; child != kNone;
         child = nodes_[child].next_sibling) {
      const Node& entry = nodes_[child];
      switch (entry.kind) {
        case Kind::kElement: {
          pt::ptree& element =
              target->push_back(std::make_pair(std::string(entry.name), pt::ptree()))->second;
          add_attributes(entry, element);
          pending.emplace_back(child, &element);
          break;
        }
        case Kind::kText:
          target->data() += entry.name;
          break;
        case Kind::kComment:
          target->push_back(
              std::make_pair(std::string("<xmlcomment>"), pt::ptree(std::string(entry.name))));
          break;
        case Kind::kDocument:
          break;
      }
    }
  }
  tree.swap(local);
}

std::string_view XmlDom::AttributeValue(const Node& element, std::string_view name) const {
  for (uint32_t a = 0; a < element.attribute_count; ++a) {
    const XmlDom::Attr& attribute = attributes_[element.first_attribute + a];
    if (attribute.name == name) return attribute.value;
  }
  return {};
}

bool XmlDom::HasAttribute(const Node& element, std::string_view name) const {
  for (uint32_t a = 0; a < element.attribute_count; ++a) {
    if (attributes_[element.first_attribute + a].name == name) return true;
  }
  return false;
}

uint32_t XmlDom::FirstElement() const {
  for (uint32_t child = nodes_.front().first_child; child != kNone;
       child = nodes_[child].next_sibling) {
    if (nodes_[child].kind == Kind::kElement) return child;
  }
  return kNone;
}

std::size_t XmlDom::ElementCount(const Node& node) const {
  std::size_t count = 0;
  for (uint32_t child = node.first_child; child != kNone; child = nodes_[child].next_sibling) {
    if (nodes_[child].kind == Kind::kElement) ++count;
  }
  return count;
}

void AppendAttributeValue(std::string& out, std::string_view value) {
  if (value.empty()) return;
  if (value.find_first_not_of(' ') == std::string_view::npos) {
    out += "&#32;";
    out.append(value.size() - 1, ' ');
    return;
  }
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char* entity = nullptr;
    switch (value[i]) {
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '&':
        entity = "&amp;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '\'':
        entity = "&apos;";
        break;
      default:
        continue;
    }
    out.append(value.substr(start, i - start));
    out += entity;
    start = i + 1;
  }
  out.append(value.substr(start));
}

void AppendPtreeElement(std::string& out, const std::string& key, const pt::ptree& element,
                        int indent) {
  std::ostringstream stream;
  pt::xml_parser::write_xml_element(stream, key, element, indent, xml_writer_pars);
  out += stream.view();
}

}  // namespace vltformat
