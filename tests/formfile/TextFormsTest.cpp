/*
 * Turns JSON and XML text into forms through a Converter and checks the shape that comes out,
 * first from strings in memory and then from files in the fixture's directory. The JSON tests
 * depend on the flag passed to JSONStringToForm, which decides whether a scalar gets a typed child
 * or is written into its property's own columns. The XML tests tell apart the calls that return
 * the first element itself from those that wrap it in a root of the same type. Malformed or too
 * deeply nested input ends in an exception or, for XML strings, in a null result.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <nlohmann/json.hpp>

#include "support/ConverterTestSupport.h"

using vlt::Converter;
using vlt::test::ConverterFixture;
using vlt::test::WriteFile;

namespace {

// Copies the column into a plain vector, so that a whole row can be compared, and printed on
// failure, in one EXPECT_EQ.
std::vector<float> Values(const Form& form) {
  return {form.value.begin(), form.value.end()};
}
std::vector<std::string> Words(const Form& form) {
  return {form.word.begin(), form.word.end()};
}

// The escape in "b" is not decoded: the word holds x, backslash, quote, y. A null becomes a "nil"
// property whichever way the flag is set.
TEST(JsonText, ScalarsBecomeTypedChildrenOrInlineValues) {
  Converter converter;
  const std::string text = R"({"a": 1, "b": "x\"y", "c": true, "d": null})";
  auto children = converter.JSONStringToForm(text, false);
  EXPECT_EQ(children->type, "json_object");
  EXPECT_EQ(children->GetPropertyReference("a").GetSubformValue("json_number", 0.0f), 1.0f);
  EXPECT_EQ(children->GetPropertyReference("b").GetSubformWord("json_string", ""), "x\\\"y");
  EXPECT_EQ(children->GetPropertyReference("c").GetSubformWord("json_boolean", ""), "true");
  EXPECT_TRUE(children->GetPropertyReference("d").HasProperty("nil"));

  auto inlined = converter.JSONStringToForm(text, true);
  EXPECT_EQ(inlined->GetPropertyReference("a").value[0], 1.0f);
  EXPECT_EQ(inlined->GetPropertyReference("b").word[0], "x\\\"y");
  EXPECT_EQ(inlined->GetPropertyReference("c").word[0], "true");
  EXPECT_TRUE(inlined->GetPropertyReference("d").HasProperty("nil"));
}

// Each element takes one place in all three columns, so the seven elements of "v" give seven
// values, words and uuids. A number leaves its word empty, a string or boolean leaves its value 0,
// and null, [3] and {"w": 4} leave both blank.
TEST(JsonText, ArraysBecomeRows) {
  Converter converter;
  auto form = converter.JSONStringToForm(
      R"({"v": [1, 2.5, "s", true, null, [3], {"w": 4}], "e": []})", true);
  const Form& v = form->GetPropertyReference("v");
  EXPECT_EQ(Values(v), (std::vector<float>{1, 2.5f, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Words(v), (std::vector<std::string>{"", "", "s", "true", "", "", ""}));
  EXPECT_EQ(v.uuid.size(), 7u);
  // The object in the last place still gives its member to the array's form, where "w" is found as
  // a property.
  EXPECT_EQ(v.GetPropertyReference("w").value[0], 4.0f);
  const Form& e = form->GetPropertyReference("e");
  EXPECT_TRUE(e.value.empty() && e.word.empty() && e.uuid.empty());

  auto top = converter.JSONStringToForm("[1, 2, 3]", true);
  EXPECT_EQ(top->type, "json_array");
  EXPECT_EQ(Values(*top), (std::vector<float>{1, 2, 3}));
  // A scalar that is the whole text goes into the word as written: the string keeps its quotes,
  // and 5 becomes the word "5" with value 0.
  auto string = converter.JSONStringToForm("\"hi\"", true);
  EXPECT_EQ(string->type, "json_string");
  EXPECT_EQ(string->word[0], "\"hi\"");
  auto number = converter.JSONStringToForm("5", true);
  EXPECT_EQ(number->word[0], "5");
  EXPECT_EQ(number->value[0], 0.0f);
}

TEST(JsonText, RejectsMalformedAndDeeplyNestedText) {
  Converter converter;
  EXPECT_THROW(converter.JSONStringToForm("", true), nlohmann::json::parse_error);
  EXPECT_THROW(converter.JSONStringToForm("{\"a\": ", true), nlohmann::json::parse_error);
  EXPECT_THROW(converter.JsonDataToForm("[1,"), nlohmann::json::parse_error);
  // Deep enough to exhaust the stack of a reader that recurses once per bracket; the 200 levels
  // further down must still be accepted.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_THROW(converter.JSONStringToForm(deep, true), nlohmann::json::parse_error);
  EXPECT_THROW(converter.JSONStringToTree("{\"a\":" + deep + "}"), std::runtime_error);
  std::string ok = std::string(200, '[') + std::string(200, ']');
  EXPECT_NO_THROW(converter.JSONStringToForm(ok, true));
  // Brackets inside strings do not count.
  EXPECT_NO_THROW(converter.JSONStringToForm("{\"a\": \"" + std::string(1000, '[') + "\"}", true));
}

// The returned root takes its type from the first element and holds that element as its only
// child, so the attributes are read from subforms[0] and not from the root.
TEST(XmlText, WrapsTheDocumentInARootOfItsFirstElement) {
  Converter converter;
  auto text =
      converter.XMLStringToForm("<text word=\"hello\" value=\"2\"><size value=\"3\"/></text>");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->type, "text");
  ASSERT_EQ(text->subforms.size(), 1);
  EXPECT_EQ(text->subforms[0].type, "text");
  EXPECT_EQ(text->subforms[0].word[0], "hello");
  EXPECT_EQ(text->subforms[0].GetSubformValue("size", 0.0f), 3.0f);
  EXPECT_FALSE(converter.XMLStringToForm("<text><unclosed></text>"));

  // Absurd nesting is a parse failure before the reader recurses into it.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  EXPECT_FALSE(converter.XMLStringToForm(deep));
}

TEST(XmlText, CommentsBeforeTheFirstElementAreNotForms) {
  Converter converter;
  const std::string text = "<!-- made by hand --><panel word=\"p\"><x value=\"2\"/></panel>";
  auto from_string = converter.XMLStringToForm(text);
  ASSERT_TRUE(from_string);
  EXPECT_EQ(from_string->type, "panel");
  // Unlike XMLStringToForm, this returns the panel itself, so its word and its child "x" are read
  // directly from the result.
  auto from_file = converter.VltStringToForm(text, "", nullptr);
  ASSERT_TRUE(from_file);
  EXPECT_EQ(from_file->type, "panel");
  EXPECT_EQ(from_file->word[0], "p");
  EXPECT_EQ(from_file->GetSubformValue("x", 0.0f), 2.0f);
}

using TextFiles = ConverterFixture;

// One property tree is written out in both notations. The JSON reader gives back the transform
// itself, while the XML reader wraps it in a root of the same type.
TEST_F(TextFiles, JsonMirrorOfAFormFileReadsBack) {
  Converter converter;
  auto tree = converter.XMLToTree(
      (std::filesystem::path(VELTRA_RESOURCES) / "transforms/core_ui/highlight.vlt").string());
  converter.TreeToJSON(tree, (dir_ / "kpi.json").string());
  auto form = converter.JSONFileToForm((dir_ / "kpi.json").string());
  EXPECT_EQ(form->type, "transform");
  EXPECT_EQ(form->word[0], "highlight");
  EXPECT_EQ(form->GetPropertyReference("order").value[0], 1.0f);

  converter.TreeToXML(tree, (dir_ / "kpi.xml").string());
  auto xml = converter.XMLToForm((dir_ / "kpi.xml").string());
  EXPECT_EQ(xml->type, "transform");
  EXPECT_EQ(xml->subforms[0].type, "transform");

  // 1e300 is a valid double but far above the largest float, about 3.4e38, so the load must fail
  // rather than store an infinite value.
  WriteFile(dir_ / "huge.json", "{\"x\": {\"<xmlattr>\": {\"value\": \"1e300\"}}}");
  EXPECT_THROW(converter.JSONFileToForm((dir_ / "huge.json").string()), std::exception);

  // A FIFO in a file's place is refused instead of waiting for a writer.
  mkfifo((dir_ / "pipe.xml").c_str(), 0600);
  EXPECT_THROW(converter.XMLToForm((dir_ / "pipe.xml").string()),
               boost::property_tree::xml_parser_error);
  EXPECT_THROW(converter.JSONFileToForm((dir_ / "pipe.xml").string()),
               boost::property_tree::json_parser_error);
}

}  // namespace
