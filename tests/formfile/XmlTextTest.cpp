// The form files' XML reader and the pieces of its writer, read back through property trees
// and the form reader.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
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
