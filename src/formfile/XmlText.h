// XML text of form files: parsed in place into a small DOM, and written
// straight from strings.
//
// The reader is the form files' own: one pass without recursion, so that no
// nesting reaches the stack, and with the depth limit counted by the very loop
// that builds the tree, so that nothing the text holds (a document type's
// internal subset, say) can hide a level from it. It reads what form files
// have always been allowed to hold: element and attribute names are any run
// of characters up to a blank, "/", ">" or "=" (hand-written transforms name
// effects "$log0"), and closing tags close the open element whatever their
// name says.
#pragma once

#include <boost/property_tree/ptree_fwd.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vltformat {

class XmlDom {
 public:
  enum class Kind : uint8_t { kDocument, kElement, kText, kComment };
  // How much of the text becomes nodes: the elements the form reader walks,
  // or everything a property tree keeps (text and comments), the text either
  // trimmed with its blanks condensed or kept as it stands.
  enum class Keep : uint8_t { kElements, kTrimmedText, kVerbatimText };

  static constexpr uint32_t kNone = 0xffffffffu;

  struct Attr {
    std::string_view name;
    std::string_view value;
  };

  struct Node {
    Kind kind = Kind::kDocument;
    std::string_view name;  // element name; the content of text and comments
    uint32_t parent = kNone;
    uint32_t first_child = kNone;
    uint32_t last_child = kNone;
    uint32_t next_sibling = kNone;
    uint32_t first_attribute = 0;
    uint32_t attribute_count = 0;
  };

  // Parses `text` in place (entities are decoded where they stand): the DOM
  // points into it and must not outlive it. Malformed text, and elements
  // nested deeper than `max_depth`, raise boost's xml_parser_error with a
  // message and the line.
  void Parse(std::string& text, Keep keep, std::size_t max_depth) {
    Parse(text.data(), text.size(), keep, max_depth);
  }
  void Parse(char* text, std::size_t size, Keep keep, std::size_t max_depth);

  // The same parse of a text still arriving: Begin, then Continue each time
  // more of it has come. Continue reads what the first `available` bytes
  // hold in whole tokens (a token cut short is read again the next time) and
  // returns where it stopped; `last` says the text ends there, and whatever
  // is left unfinished then raises the error Parse raises. Nodes are only
  // ever added: what a call has added stays as it is.
  void Begin(char* text, Keep keep, std::size_t max_depth);
  std::size_t Continue(std::size_t available, bool last);
  // The innermost element still open, or 0 (the document) when none is.
  uint32_t open_element() const { return current_; }

  // A property tree (from JSON text, say) as the DOM the form reader walks:
  // "<xmlattr>" children become attributes, comments and data are left out.
  // The DOM points into the tree, which must outlive it.
  void FromPtree(const boost::property_tree::ptree& tree);

  // The DOM as Boost's XML reader gives it: attributes under "<xmlattr>",
  // comments under "<xmlcomment>", text as the element's data. With a node,
  // what the reader gives for that node: its attributes and its children.
  void ToPtree(boost::property_tree::ptree& tree, uint32_t node = 0) const;

  const Node& node(uint32_t index) const { return nodes_[index]; }
  // Number of nodes, the document included: nodes are numbered from 0.
  std::size_t size() const { return nodes_.size(); }
  const Node& document() const { return nodes_.front(); }
  std::string_view AttributeValue(const Node& element, std::string_view name) const;
  bool HasAttribute(const Node& element, std::string_view name) const;
  const std::vector<Attr>& attributes() const { return attributes_; }
  // The first element among the document's children, or kNone.
  uint32_t FirstElement() const;
  // Number of element children of a node.
  std::size_t ElementCount(const Node& node) const;

 private:
  // A value whose entities are decoded once its tag is whole.
  struct Entities {
    uint32_t attribute;
    char* first;
    char* end;
  };
  static constexpr std::size_t kMore = ~std::size_t{0};

  uint32_t Append(uint32_t parent, Kind kind, std::string_view name);
  // Reads the token at pos_: where the next one starts, or kMore when the
  // text ends inside it and more may come.
  std::size_t ReadToken(std::size_t size, bool last);

  std::vector<Node> nodes_;
  std::vector<Attr> attributes_;
  std::vector<Entities> entities_;
  // Where the parse in progress stands.
  char* base_ = nullptr;
  Keep keep_ = Keep::kElements;
  std::size_t max_depth_ = 0;
  std::size_t pos_ = 0;
  uint32_t current_ = 0;
  std::size_t depth_ = 0;
  bool began_ = false;
};

// The form-file writer's XML declaration.
inline constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// Appends an attribute value as the XML writer escapes it: the five special
// characters as entities, and a value of blanks alone with its first blank
// as a character reference, so that it reads back unchanged. Runs without
// special characters are appended whole.
void AppendAttributeValue(std::string& out, std::string_view value);

// Appends one property-tree element (key and subtree) as the XML writer
// writes it at `indent` tabs: the way out for elements the form writer
// cannot write straight, such as types that nest by their full stops.
void AppendPtreeElement(std::string& out, const std::string& key,
                        const boost::property_tree::ptree& element, int indent);

}  // namespace vltformat
