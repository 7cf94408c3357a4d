/*
 * Parses XML text in place into a flat array of nodes and attributes that view the caller's
 * buffer, and converts that tree to and from a property tree. Begin resets the state; Continue is
 * then called with growing sizes and passes one token at a time to ReadToken, which gives the
 * position after it or asks for more text. Parse does both steps at once. The position, the
 * current element and its depth carry over between calls. Entities are decoded inside the buffer,
 * so it must be writable, stay at one address and outlive the tree.
 */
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
    // The lowest set bit is the earliest match: hits at bytes 5 and 9 give the mask 0x220, whose
    // trailing zero count is 5.
    if (found != 0) return at + __builtin_ctz(static_cast<unsigned>(found));
  }
#endif
  // Takes the last 15 bytes or fewer, or the whole range where SSE2 is absent.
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
  // The leading byte tells the length and each further byte carries six bits: 0x20AC takes the
  // three-byte branch and gives E2 82 AC.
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
    // Nothing has been written at this point, and the caller turns the refusal into a parse error.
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
  // From here `out` trails `in` and never passes it, so writing cannot overwrite bytes that are
  // still to be read.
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
      // The names include their semicolon, so "&lt" without one stays text. Reading goes on after
      // the whole reference, so "&amp;lt;" becomes "&lt;" and is not decoded a second time.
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
      // The bound admits 15 decimal or 14 hexadecimal digits, which cannot overflow a 64-bit code.
      // A longer run has no semicolon where the next test looks, so it stays text.
      for (; i < rest.size() && i < 16; ++i) {
        const char c = rest[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : -1;
        if (hex && digit < 0)
          digit = c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) break;
        code = code * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
      }
      // For "&#x41;" the scan stops at i = 4 with code 65. One "A" is written and `in` moves 1 + 4
      // + 1 = 6 characters, past the semicolon.
      if (i > digits_from && i < rest.size() && rest[i] == ';') {
        if (!PutCodePoint(code, out))
          Fail(text, static_cast<std::size_t>(in - text.data()),
               "invalid numeric character entity");
        in += 1 + i + 1;
        decoded = true;
      }
    }
    // Only the "&" is copied here; what follows it goes through the loop as ordinary text.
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
      // A blank is only noted, and written when a later character needs it. Leading blanks are
      // dropped because nothing is out yet, trailing ones because nothing follows: "  a \n b "
      // becomes "a b".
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

// Adds a node as the last child of `parent`, which must already exist. Nodes refer to each other
// by index because the array may move as it grows. The attribute start is right for a caller that
// adds the attributes afterwards; one that added them before must set it again.
uint32_t XmlDom::Append(uint32_t parent, Kind kind, std::string_view name) {
  const auto index = static_cast<uint32_t>(nodes_.size());
  Node node;
  node.kind = kind;
  node.name = name;
  node.parent = parent;
  node.first_attribute = static_cast<uint32_t>(attributes_.size());
  nodes_.push_back(node);
  // Taken only after the push, which may move the nodes and would leave an earlier reference
  // dangling.
  Node& holder = nodes_[parent];
  if (holder.last_child == kNone) {
    holder.first_child = index;
  } else {
    nodes_[holder.last_child].next_sibling = index;
  }
  holder.last_child = index;
  return index;
}

void XmlDom::Parse(char* text, std::size_t size, Keep keep, std::size_t max_depth) {
  Begin(text, keep, max_depth);
  Continue(size, true);
}

// Node 0 stands for the document, so a current element of 0 means that no element is open. Views
// from an earlier parse are dropped with their nodes.
void XmlDom::Begin(char* text, Keep keep, std::size_t max_depth) {
  nodes_.assign(1, Node{});
  attributes_.clear();
  base_ = text;
  keep_ = keep;
  max_depth_ = max_depth;
  pos_ = 0;
  current_ = 0;
  depth_ = 0;
  began_ = false;
}

std::size_t XmlDom::Continue(std::size_t size, bool last) {
  if (!began_) {
    // The byte order mark is three bytes long, so with fewer and more to come it cannot be told
    // yet whether to skip it.
    if (size < 3 && !last) return pos_;
    if (std::string_view(base_, size).starts_with("\xEF\xBB\xBF")) pos_ = 3;
    began_ = true;
  }
  // The position moves only past whole tokens. One that is cut off leaves it at the token's start,
  // and the next call, with a larger size, reads that token afresh.
  while (pos_ < size) {
    const std::size_t next = ReadToken(size, last);
    if (next == kMore) break;
    pos_ = next;
  }
  // An element is still open although no more text will come. Text without any element passes.
  if (last && current_ != 0) Fail(std::string_view(base_, size), size, "unexpected end of data");
  return pos_;
}

// Reads the token at the current position. It adds nodes and decodes bytes only once the token is
// known to be whole, because after kMore the same bytes are read again.
std::size_t XmlDom::ReadToken(const std::size_t size, const bool last) {
  char* const base = base_;
  const std::size_t pos = pos_;
  const std::string_view view(base, size);
  // The text ends inside the token: it is read again from its start once
  // more has come, or, when no more will, the text is malformed.
  auto short_of = [&](std::size_t at, const char* message) {
    if (!last) return kMore;
    Fail(view, at, message);
  };
  // The result may be kMore, so callers test for that before adding the terminator's length.
  auto find = [&](std::string_view what, std::size_t from) {
    const std::size_t at = view.find(what, from);
    return at == std::string_view::npos ? short_of(size, "unexpected end of data") : at;
  };
  auto skip_blanks = [&](std::size_t at) {
    while (at < size && IsBlank(base[at])) ++at;
    return at;
  };

  // Text up to the next markup.
  if (base[pos] != '<') {
    const void* found = std::memchr(base + pos, '<', size - pos);
    // Without the next "<" the run may go on, and taking it now could split it into two nodes or
    // cut an entity in half.
    if (found == nullptr && !last) return kMore;
    const std::size_t end =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - base) : size;
    if (current_ == 0) {
      if (!std::all_of(base + pos, base + end, IsBlank)) Fail(view, pos, "expected <");
    } else if (keep_ != Keep::kElements) {
      // Decoding comes before condensing, so a blank written as a reference, such as "&#10;", is
      // condensed too. The text can only shrink; the parser goes on from the run's original end.
      char* text_end = DecodeEntities(view, base + pos, base + end);
      if (keep_ == Keep::kTrimmedText) text_end = Condense(base + pos, text_end);
      if (text_end != base + pos)
        Append(current_, Kind::kText,
               std::string_view(base + pos, static_cast<std::size_t>(text_end - base - pos)));
    }
    return end;
  }
  const std::string_view rest = view.substr(pos);
  if (rest.starts_with("<!--")) {
    // The search starts after the opening mark, so the dashes of "<!-->" do not count as its
    // close.
    const std::size_t end = find("-->", pos + 4);
    if (end == kMore) return kMore;
    // Comments outside the root element are kept as well, as children of the document node.
    if (keep_ != Keep::kElements)
      Append(current_, Kind::kComment, view.substr(pos + 4, end - pos - 4));
    return end + 3;
  }
  if (rest.starts_with("<![CDATA[")) {
    const std::size_t end = find("]]>", pos + 9);
    if (end == kMore) return kMore;
    // The content is taken as it stands, neither decoded nor condensed, and forms a text node of
    // its own.
    if (keep_ != Keep::kElements && current_ != 0)
      Append(current_, Kind::kText, view.substr(pos + 9, end - pos - 9));
    return end + 3;
  }
  if (rest.starts_with("<?")) {
    const std::size_t end = find("?>", pos + 2);
    return end == kMore ? kMore : end + 2;
  }
  // Tested after comments and CDATA, which begin the same way. If one of those openings is cut
  // off, as in "<!-", no ">" is found here, so it waits and is recognised on the next read.
  if (rest.starts_with("<!")) {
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
    // The quote and bracket counts are not kept between calls; the declaration is scanned again
    // from its start.
    if (at >= size) return short_of(size, "unexpected end of data");
    return at + 1;
  }
  if (rest.starts_with("</")) {
    if (current_ == 0) Fail(view, pos, "unexpected end tag");
    const void* found = std::memchr(base + pos, '>', size - pos);
    if (found == nullptr) return short_of(size, "expected >");
    // The root's parent is node 0, so closing the root makes a further end tag fail the test
    // above.
    current_ = nodes_[current_].parent;
    --depth_;
    return static_cast<std::size_t>(static_cast<const char*>(found) - base) + 1;
  }

  // An element: its name, its attributes, and whether it holds anything. It
  // joins the tree once its tag is whole, and the values with entities are
  // decoded then: until that, the tag may be read again.
  std::size_t at = pos + 1;
  while (at < size && !IsBlank(base[at]) && base[at] != '/' && base[at] != '>' && base[at] != '?' &&
         base[at] != '<') {
    ++at;
  }
  // The name may continue in bytes still to come: "<fo" may be the start of "<form". A lone "<"
  // waits here too.
  if (at >= size && !last) return kMore;
  if (at == pos + 1) Fail(view, at, "expected element name");
  const std::string_view name = view.substr(pos + 1, at - pos - 1);
  const std::size_t first_attribute = attributes_.size();
  entities_.clear();
  // Takes back the attributes this tag has added, which would otherwise be stored twice when the
  // tag is read again.
  auto unfinished = [&](std::size_t where, const char* message) {
    attributes_.resize(first_attribute);
    return short_of(where, message);
  };
  bool opens = false;
  while (true) {
    at = skip_blanks(at);
    if (at >= size) return unfinished(size, "unexpected end of data");
    if (base[at] == '>') {
      opens = true;
      ++at;
      break;
    }
    if (base[at] == '/') {
      if (at + 1 >= size) return unfinished(at, "expected >");
      if (base[at + 1] != '>') Fail(view, at, "expected >");
      at += 2;
      break;
    }
    const std::size_t name_begin = at;
    while (at < size && !IsBlank(base[at]) && base[at] != '=' && base[at] != '/' &&
           base[at] != '>' && base[at] != '<') {
      ++at;
    }
    // The message is never used, since short_of returns before it when more text is to come.
    if (at >= size && !last) return unfinished(at, "");
    if (at == name_begin) Fail(view, at, "expected attribute name");
    const std::string_view attribute = view.substr(name_begin, at - name_begin);
    at = skip_blanks(at);
    if (at >= size) return unfinished(at, "expected =");
    if (base[at] != '=') Fail(view, at, "expected =");
    at = skip_blanks(at + 1);
    if (at >= size) return unfinished(at, "expected ' or \"");
    if (base[at] != '"' && base[at] != '\'') Fail(view, at, "expected ' or \"");
    char* const value_begin = base + at + 1;
    // Stopping at the closing quote means there is nothing to decode; stopping at "&" means the
    // quote is still to be found.
    char* value_end = FindEither(value_begin, base + size, base[at], '&');
    if (value_end != base + size && *value_end == '&') {
      // Entities: the value closes further on.
      char* const entity = value_end;
      value_end = static_cast<char*>(
          std::memchr(entity, base[at], static_cast<std::size_t>(base + size - entity)));
      if (value_end == nullptr) return unfinished(size, "unexpected end of data");
      // The attribute is noted by the index it is about to get, because the array may move while
      // it grows.
      entities_.push_back({static_cast<uint32_t>(attributes_.size()), entity, value_end});
    }
    if (value_end == base + size) return unfinished(size, "unexpected end of data");
    attributes_.push_back({attribute, std::string_view(value_begin, static_cast<std::size_t>(
                                                                        value_end - value_begin))});
    at = static_cast<std::size_t>(value_end - base) + 1;
  }
  // Decoding earlier would be repeated if the tag were read again, and "&amp;lt;" would end up as
  // "<". Each value keeps its start and is cut to its decoded length.
  for (const Entities& pending : entities_) {
    Attr& value = attributes_[pending.attribute];
    char* const value_end = DecodeEntities(view, pending.first, pending.end);
    value.value = std::string_view(value.value.data(),
                                   static_cast<std::size_t>(value_end - value.value.data()));
  }
  const uint32_t element = Append(current_, Kind::kElement, name);
  // The attributes were stored before the node, so the start that Append set lies past them and is
  // replaced.
  nodes_[element].first_attribute = static_cast<uint32_t>(first_attribute);
  nodes_[element].attribute_count = static_cast<uint32_t>(attributes_.size() - first_attribute);
  if (opens) {
    // Only elements that stay open count towards the depth; one closed by "/>" does not.
    if (++depth_ > max_depth_) {
      Fail(view, at - 1, "elements nested deeper than " + std::to_string(max_depth_) + " levels");
    }
    current_ = element;
  }
  return at;
}

// Builds the nodes from a property tree instead of text, keeping elements and attributes but no
// text or comments. The views point into `tree`, which must outlive them and stay unchanged. A
// stack of pending elements replaces recursion, so deep trees do not use up the call stack.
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
      // The attributes directly follow the element's Append, so the start recorded there is the
      // right one.
      if (auto attributes = child.get_child_optional("<xmlattr>")) {
        for (const auto& [name, attribute] : *attributes)
          attributes_.push_back({name, attribute.data()});
        nodes_[element].attribute_count = static_cast<uint32_t>(attributes->size());
      }
      elements.emplace_back(&child, element);
    }
    // Pushed in reverse so that the first child is taken next: for children A and B, A's content
    // is read before B's.
    pending.insert(pending.end(), elements.rbegin(), elements.rend());
  }
}

// Copies the content of `node` into a property tree. An element's own attributes go to the top of
// the result, but its name does not appear. The result is built aside and swapped in at the end,
// so an exception on the way leaves `tree` as it was.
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
  // Pointers to children stay valid while siblings are added, because a property tree keeps each
  // child in a node of its own.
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
          // Separate runs of text are joined in the element's data: "a<b/>c" gives "ac", and where
          // the child stood is lost.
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

// The first attribute of that name wins. Absent and empty attributes both give an empty view;
// HasAttribute tells them apart.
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

// Looks only at the document's direct children and passes over comments before the root; kNone
// means there is no element.
uint32_t XmlDom::FirstElement() const {
  for (uint32_t child = nodes_.front().first_child; child != kNone;
       child = nodes_[child].next_sibling) {
    if (nodes_[child].kind == Kind::kElement) return child;
  }
  return kNone;
}

// Counts direct children only, by walking their list on each call, so a loop should keep the
// result.
std::size_t XmlDom::ElementCount(const Node& node) const {
  std::size_t count = 0;
  for (uint32_t child = node.first_child; child != kNone; child = nodes_[child].next_sibling) {
    if (nodes_[child].kind == Kind::kElement) ++count;
  }
  return count;
}

void AppendAttributeValue(std::string& out, std::string_view value) {
  if (value.empty()) return;
  // A value made only of spaces gets its first one as a reference: three spaces become "&#32;" and
  // two plain spaces.
  if (value.find_first_not_of(' ') == std::string_view::npos) {
    out += "&#32;";
    out.append(value.size() - 1, ' ');
    return;
  }
  // `start` is the first character not yet copied, so plain runs are appended in one go. For
  // "a<b", "a" and "&lt;" are appended, `start` becomes 2, and the tail adds "b".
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
        // Goes on with the loop, leaving the character to be copied with its run.
        continue;
    }
    out.append(value.substr(start, i - start));
    out += entity;
    start = i + 1;
  }
  out.append(value.substr(start));
}

// Has the property tree library write the element and all below it, so escaping and layout are the
// library's own under xml_writer_pars. `indent` is the nesting level at which the element starts.
void AppendPtreeElement(std::string& out, const std::string& key, const pt::ptree& element,
                        int indent) {
  std::ostringstream stream;
  pt::xml_parser::write_xml_element(stream, key, element, indent, xml_writer_pars);
  out += stream.view();
}

}  // namespace vltformat
