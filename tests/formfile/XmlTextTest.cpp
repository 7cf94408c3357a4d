// The form files' XML reader and the pieces of its writer, read back through property trees
// and the form reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "formfile/VltFormat.h"
#include "formfile/XmlText.h"

namespace pt = boost::property_tree;
using vltformat::XmlDom;

namespace {

pt::ptree Read(std::string text, XmlDom::Keep keep = XmlDom::Keep::kTrimmedText) {
  XmlDom dom;
  dom.Parse(text, keep, vltformat::kMaxXmlDepth);
  pt::ptree tree;
  dom.ToPtree(tree);
  return tree;
}

TEST(XmlReader, ReadsWhatFormFilesHold) {
  struct Case {
    std::string text;
    std::string path;
    std::string expected;
  } cases[] = {
      // Entities, named and numeric, in attributes; unknown ones stay as they are.
      {"<a w=\"&lt;&gt;&amp;&quot;&apos;&#65;&#x42;&#xe9;&bad;\"/>", "a.<xmlattr>.w",
       "<>&\"'AB\xC3\xA9&bad;"},
      // Single quotes, blanks around "=", and ">" inside a value.
      {"<a  w = 'x>y' />", "a.<xmlattr>.w", "x>y"},
      // Names form files have always used: effects named by location paths, and more.
      {"<$log0 word=\"x\"><@w/></$log0>", "$log0.<xmlattr>.word", "x"},
      // Declarations, comments, processing instructions and document types are skipped.
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE a [<!ELEMENT a ANY>]><!-- > --><a><b "
       "v=\"1\"/></a>",
       "a.b.<xmlattr>.v", "1"},
      // Text is trimmed and its blanks condensed; character data is kept as it stands.
      {"<a>  one \n two <![CDATA[<x>]]></a>", "a", "one two<x>"},
      // A closing tag closes the element open, whatever its name.
      {"<a><b v=\"2\"></c></a>", "a.b.<xmlattr>.v", "2"},
  };
  for (const Case& c : cases) {
    pt::ptree tree = Read(c.text);
    EXPECT_EQ(tree.get<std::string>(c.path, "<absent>"), c.expected) << c.text;
  }
  EXPECT_EQ(Read("<a> x </a>", XmlDom::Keep::kVerbatimText).get<std::string>("a"), " x ");
  EXPECT_EQ(Read("<!-- c --><a/>").front().first, "<xmlcomment>");
  EXPECT_TRUE(Read("  <!-- only a comment -->  ").size() == 1);
}

TEST(XmlReader, RefusesMalformedTextWithItsLine) {
  for (std::string text :
       {"<a>", "<a", "<a b/>", "<a b=c/>", "<a b=\"c/>", "</a>", "text", "<a/>\ntext",
        "<!-- never closed", "<a><![CDATA[x</a>", "<a w=\"&#x110000;\"/>"}) {
    XmlDom dom;
    EXPECT_THROW(dom.Parse(text, XmlDom::Keep::kElements, vltformat::kMaxXmlDepth),
                 pt::xml_parser_error)
        << text;
  }
  std::string text = "<a>\n<b>\n<c w=\"x/>\n";
  XmlDom dom;
  try {
    dom.Parse(text, XmlDom::Keep::kElements, vltformat::kMaxXmlDepth);
    ADD_FAILURE();
  } catch (const pt::xml_parser_error& error) {
    EXPECT_EQ(error.line(), 4u) << error.what();
  }
}

TEST(XmlReader, CountsDepthWhereItBuildsTheTree) {
  auto nested = [](int levels, const std::string& inside) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "<a>" + inside;
    text += "<leaf/>";
    for (int i = 0; i < levels; ++i) text += "</a>";
    return text;
  };
  for (const std::string& inside :
       {std::string(), std::string("<!-- </a> -->"), std::string("<![CDATA[</a>]]>"),
        std::string("<?pi </a>?>"), std::string("<!DOCTYPE[<!x></a>]>")}) {
    XmlDom dom;
    std::string deep = nested(2000, inside);
    EXPECT_NO_THROW(dom.Parse(deep, XmlDom::Keep::kElements, 2000)) << inside;
    std::string deeper = nested(2001, inside);
    EXPECT_THROW(dom.Parse(deeper, XmlDom::Keep::kElements, 2000), pt::xml_parser_error) << inside;
  }
}

// What a parse gives: the tree, or the error it raised.
struct Outcome {
  pt::ptree tree;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

Outcome ParseWhole(std::string text, XmlDom::Keep keep) {
  Outcome outcome;
  try {
    XmlDom dom;
    dom.Parse(text, keep, 8);
    dom.ToPtree(outcome.tree);
  } catch (const pt::xml_parser_error& error) {
    outcome.error = error.what();
  }
  return outcome;
}

// The text arrives in pieces of the given lengths into memory that holds
// markup-like bytes beyond what has come, which the parse must not read.
Outcome ParseArriving(const std::string& text, XmlDom::Keep keep,
                      const std::vector<std::size_t>& pieces) {
  Outcome outcome;
  std::string memory(text.size(), '\0');
  for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = "<\"'>/= a&"[i % 10];
  try {
    XmlDom dom;
    dom.Begin(memory.data(), keep, 8);
    std::size_t arrived = 0;
    for (std::size_t piece : pieces) {
      piece = std::min(piece, text.size() - arrived);
      std::copy_n(text.data() + arrived, piece, memory.data() + arrived);
      arrived += piece;
      const std::size_t stopped = dom.Continue(arrived, false);
      EXPECT_LE(stopped, arrived);
      // Nothing the parse added reaches past the open element's children.
      EXPECT_LT(dom.open_element(), dom.size());
    }
    std::copy(text.begin() + static_cast<std::ptrdiff_t>(arrived), text.end(),
              memory.begin() + static_cast<std::ptrdiff_t>(arrived));
    dom.Continue(text.size(), true);
    dom.ToPtree(outcome.tree);
  } catch (const pt::xml_parser_error& error) {
    outcome.error = error.what();
  }
  return outcome;
}

TEST(XmlReader, ReadsTextAsItArrivesAsItReadsItWhole) {
  const std::vector<std::string> texts = {
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ELEMENT a ANY>]><!-- > -->"
      "<a v=\"1\" w='x>y' e=\"&lt;&#65;&amp;lt;\">\n\t<b/>  text &amp; more <![CDATA[<x>]]>"
      "<c k = \"&quot;\" ><d/></c></a>\n",
      "<universe_content><quad_compact><texture value=\"" + std::string(300, 'Q') +
          "\" enc=\"7\" /></quad_compact><node value=\"0.5\" word=\"n&apos;0\">"
          "<position value=\"3\"/></node></universe_content>",
      // Malformed, each in its own way, and some cut short.
      "<a>", "<a", "<a b/>", "<a b=c/>", "<a b=\"c/>", "</a>", "text", "<a/>\ntext",
      "<!-- never closed", "<a><![CDATA[x</a>", "<a w=\"&#x110000;\"/>", "<a w=\"&#x110000;\" /",
      "<a><b><c><d><e><f><g><h><i/></h></g></f></e></d></c></b></a>", "<a/><", "\xEF\xBB",
      "<!DOCTYPE x [ '>' ]", "<a b='1' c", "<a b='1' c ", "<a b='1' c=", "<a/ >", "  "};
  std::mt19937 random(11);
  for (const XmlDom::Keep keep : {XmlDom::Keep::kElements, XmlDom::Keep::kTrimmedText}) {
    for (const std::string& text : texts) {
      const Outcome whole = ParseWhole(text, keep);
      EXPECT_EQ(ParseArriving(text, keep, std::vector<std::size_t>(text.size(), 1)), whole)
          << "byte by byte: " << text;
      for (int round = 0; round < 20; ++round) {
        std::vector<std::size_t> pieces;
        for (std::size_t total = 0; total < text.size(); total += pieces.back())
          pieces.push_back(std::uniform_int_distribution<std::size_t>(0, 40)(random));
        EXPECT_EQ(ParseArriving(text, keep, pieces), whole) << text;
      }
    }
  }
}

TEST(XmlWriter, EscapesAttributeValuesAsTheTreeWriterDoes) {
  for (const std::string& value : std::vector<std::string>{"plain", "<&>\"'", "  ", " ", "a  b",
                                                           "\t\n", std::string("x\0y", 3)}) {
    std::string ours;
    vltformat::AppendAttributeValue(ours, value);
    pt::ptree tree;
    tree.put("a.<xmlattr>.v", value);
    std::ostringstream theirs;
    pt::write_xml(theirs, tree, vltformat::xml_writer_pars);
    EXPECT_NE(theirs.str().find("v=\"" + ours + "\""), std::string::npos) << theirs.str();
    EXPECT_EQ(Read(theirs.str()).get<std::string>("a.<xmlattr>.v"), value);
  }
}

}  // namespace
