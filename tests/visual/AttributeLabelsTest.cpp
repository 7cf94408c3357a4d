// Attribute panels of model nodes: the lines, their placement and cuts, and
// the panels a real model import builds through the installed views.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "form/Form.h"
#include "form/FormFields.h"
#include "model/ModelTestSupport.h"
#include "support/LogCapture.h"
#include "ui/CoreForms.h"
#include "ui/GraphBuilderServices.h"
#include "visual/AttributesHelper.h"
#include "visual/Visual.h"
#include "visual/VisualNodeViews.h"

namespace {

using ::testing::ElementsAre;
using vlt::FirstWord;

// Builds a detached "attribute" root with its name and type, plus one value form whose type is
// child. An empty child leaves the attribute typed but without a value, which several cases below
// rely on. Empty values or words are not assigned, so the value form then keeps whatever its
// constructor gave it.
std::shared_ptr<Form> Attribute(const std::string& name, const std::string& type,
                                const std::string& child, std::vector<float> values = {},
                                std::vector<std::string> words = {}) {
  auto attribute = Form::MakeRoot("attribute");
  attribute->AddFormMove(Form("name", name));
  attribute->AddFormMove(Form("type", type));
  if (!child.empty()) {
    Form value(child);
    if (!values.empty()) value.value = std::move(values);
    if (!words.empty()) value.word = std::move(words);
    attribute->AddFormMove(std::move(value));
  }
  return attribute;
}

// Builds a node whose label sits at y 0.2 and whose attributes are INT forms holding 1, named a0,
// a1 and so on. A long_name replaces the first name only. The label's height is a fixture value
// that the spacing test reads back to see whether the label was moved.
std::shared_ptr<Form> NodeWith(std::size_t attribute_count, const std::string& long_name = "") {
  auto node = Form::MakeRoot("node", "n");
  auto label = node->AddFormMove(Form("quad_compact"))->AddFormMove(Form("text", "n"));
  label->AddFormMove(CoreForms::BuildPosition(0, 0.2f, 0));
  auto attributes = node->AddFormMove(Form("attributes"));
  for (std::size_t i = 0; i < attribute_count; ++i) {
    attributes->AddForm(Attribute(
        i == 0 && !long_name.empty() ? long_name : "a" + std::to_string(i), "INT", "int", {1}));
  }
  return node;
}

// Each line is two spaces, the name and the values in brackets. Numbers are cut toward zero, so
// 1e-05 prints as 0 and -1.5 as -1. An attribute without a value form gives empty brackets, while
// the lower-case type "string" gives the error line even though "float" and "strings" are read.
TEST(AttributeLinesTest, ListValuesByTheirType) {
  struct Case {
    std::shared_ptr<Form> attribute;
    const char* line;
  };
  // The tensor case needs a shape two levels down, which Attribute() cannot build, so it is added
  // by hand. Its line lists the shape, not any tensor data.
  auto tensor = Attribute("t", "TENSOR", "");
  tensor->AddFormMove(Form("tensor"))->AddFormMove(Form("shape"))->value = {64, 3, 7, 7};
  // The value 3e10 does not fit an int, and its expected text is 2147483520, the largest float
  // below 2^31. The two-byte character in the strings case is expected as a numeric character
  // reference, because label text is kept to ASCII.
  const Case cases[] = {
      {Attribute("alpha", "FLOAT", "float", {1e-05f}), "  alpha[0]"},
      {Attribute("beta", "float", "float", {-1.5f}), "  beta[-1]"},
      {Attribute("pads", "INTS", "ints", {1, 2, 2, 1}), "  pads[1, 2, 2, 1]"},
      {Attribute("auto_pad", "STRING", "string", {}, {"SAME_UPPER"}), "  auto_pad[SAME_UPPER]"},
      {tensor, "  t[64, 3, 7, 7]"},
      {Attribute("g", "GRAPH", ""), "  g[1]"},
      {Attribute("s", "strings", "strings", {}, {"\xC3\xA9", "ok"}), "  s[&#233;, ok]"},
      {Attribute("huge", "INTS", "ints", {3e10f}), "  huge[2147483520]"},
      {Attribute("x", "string", "string", {}, {"no"}), "  ERROR: (Attribute cannot be read.)[]"},
      {Attribute("y", "FLOAT", ""), "  y[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Visual::AttributeLine(c.attribute), c.line);
}

// Up to six attributes, lines use half the given font size: 0.015 becomes 0.0075, with the first
// line at y 0.45. From seven on they use 0.4 of it, 0.006, the first line starts at 0.456 and the
// node's own label drops from 0.2 to 0.05.
TEST(AttributePanelTest, LinesAreSpacedAndCompactedFromSevenAttributes) {
  vlt::test::UseEmbeddedFiles();
  auto target = std::make_shared<Form>("attribute_info");
  // A node without attributes adds nothing, not even the header, so the same target is still empty
  // for the next call.
  Visual::PrintAttributes(NodeWith(0), target, 0, 0.015f);
  EXPECT_TRUE(target->subforms.empty());

  std::shared_ptr<Form> six = NodeWith(6);
  Visual::PrintAttributes(six, target, 0, 0.015f);
  std::vector<std::shared_ptr<Form>> texts =
      target->GetAllSharedFormsByType("text", false, false, "text");
  // The header is a text too: six attributes give seven texts, and attribute i is found at index i
  // + 1.
  ASSERT_EQ(texts.size(), 7u);
  EXPECT_EQ(FirstWord(*texts[0]), "Attributes: ");
  EXPECT_FLOAT_EQ(texts[1]->GetSharedProperty("position")->GetSubformValue("y", 0), 0.45f);
  EXPECT_FLOAT_EQ(texts[1]->GetSubformValue("font_size", 0), 0.0075f);
  EXPECT_FLOAT_EQ(six->GetSharedFormByType("quad_compact")->GetSharedFormByType("y")->value[0],
                  0.2f);

  // A separate target keeps the count below to the texts of the seven-attribute node.
  auto compact_target = std::make_shared<Form>("attribute_info");
  std::shared_ptr<Form> seven = NodeWith(7);
  Visual::PrintAttributes(seven, compact_target, 0, 0.015f);
  texts = compact_target->GetAllSharedFormsByType("text", false, false, "text");
  ASSERT_EQ(texts.size(), 8u);
  // The header keeps the full font size; only the attribute lines below it shrink.
  EXPECT_FLOAT_EQ(texts[0]->GetSubformValue("font_size", 0), 0.015f);
  EXPECT_FLOAT_EQ(texts[1]->GetSharedProperty("position")->GetSubformValue("y", 0), 0.456f);
  EXPECT_FLOAT_EQ(texts[1]->GetSubformValue("font_size", 0), 0.006f);
  EXPECT_FLOAT_EQ(seven->GetSharedFormByType("quad_compact")->GetSharedFormByType("y")->value[0],
                  0.05f);
}

// The limit is 40 bytes, not 40 characters, and " ..." is appended after the cut. The two names
// place a two-byte character just before the limit and across it.
TEST(AttributePanelTest, LongLinesAreCutAtACharacterAndClickable) {
  vlt::test::UseEmbeddedFiles();
  // "  " + name + "[1]": 41 bytes, with a two-byte character across byte 40.
  const std::string name = std::string(35, 'k') + "\xC3\xA9";
  auto target = std::make_shared<Form>("attribute_info");
  Visual::PrintAttributes(NodeWith(1, name), target, 0, 0.015f);
  const std::vector<std::shared_ptr<Form>> texts =
      target->GetAllSharedFormsByType("text", false, false, "text");
  ASSERT_EQ(texts.size(), 2u);
  // Two spaces, 35 letters and the two-byte character take 39 bytes, so the opening bracket is
  // byte 40 and the last one kept. The value and the closing bracket are lost.
  EXPECT_EQ(FirstWord(*texts[1]), "  " + name + "[ ...");
  EXPECT_TRUE(texts[1]->HasProperty("firstname_text_tag"));
  // The visible line may be cut, but the sequence attached to it must still carry the whole name,
  // since that is where the name can be read in full.
  std::shared_ptr<Form> sequence = texts[1]->GetSharedFormByTag("attribute_sequence", true);
  ASSERT_TRUE(sequence);
  EXPECT_EQ(FirstWord(*sequence->GetSharedFormByType("mutation_word")), name);
  EXPECT_TRUE(sequence->GetSharedFormByType("$tensor_metrics0$tensor_name0"));

  // A name whose character straddles byte 40 is not split.
  auto straddling = std::make_shared<Form>("attribute_info");
  // Here two spaces and 37 letters fill 39 bytes and the character takes bytes 40 and 41. It is
  // dropped whole, so only 39 bytes remain before the dots.
  Visual::PrintAttributes(NodeWith(1, std::string(37, 'k') + "\xC3\xA9"), straddling, 0, 0.015f);
  EXPECT_EQ(FirstWord(*straddling->GetAllSharedFormsByType("text", false, false, "text")[1]),
            "  " + std::string(37, 'k') + " ...");
}

TEST(AttributePanelTest, ModelImportLabelsEveryNodeThroughTheInstalledViews) {
  vlt::test::UseEmbeddedFiles();
  // The installed views are shared by the whole process, and installing returns the ones replaced.
  // They must be in place before the fixture is built, because the panels are made during the
  // import.
  const std::shared_ptr<vlt::NodeViews> previous =
      vlt::InstallNodeViews(std::make_shared<vlt::visual::VisualNodeViews>());
  std::shared_ptr<Form> model = vlt::test::BuiltFixture("metadata_attributes.onnx");
  // The old views go back before the first assertion: a failing ASSERT returns from the test at
  // once and would otherwise leave these views installed for later tests.
  vlt::InstallNodeViews(previous);
  // Every node gets a panel; the one node with attributes lists them.
  std::vector<std::string> lines;
  // The texts of all panels are gathered into one list in tree order, so its front is the header
  // of the first panel and the attribute lines may stand anywhere after it.
  for (const auto& info : model->GetAllSharedFormsByType("attribute_info")) {
    for (const auto& text : info->GetAllSharedFormsByType("text", false, false, "text")) {
      lines.push_back(FirstWord(*text));
    }
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Attributes: ");
  EXPECT_THAT(lines, testing::Contains("  a_ints[1, 1, 2, 2]"));
  EXPECT_THAT(lines, testing::Contains("  a_string[text]"));
}

// The default 7 differs from every stored value, so a result of 7 shows that the value was not
// read. Stored floats are cut toward zero: 1.9 gives 1 and -2.7 gives -2. A missing value gives
// the default silently, whereas a type mismatch, or a matching FLOAT read as int, gives it with a
// warning.
TEST(AttributeLinesTest, AnIntAttributeIsReadOnlyAsAnInt) {
  struct Case {
    std::shared_ptr<Form> attribute;
    const char* expected_type;
    int result;
    const char* logged;  // part of the warning, or nothing
  };
  const Case cases[] = {
      {Attribute("group", "INT", "int", {1.9f}), "INT", 1, nullptr},
      {Attribute("group", "INT", "int", {-2.7f}), "INT", -2, nullptr},
      {Attribute("group", "INT", ""), "INT", 7, nullptr},
      {Attribute("alpha", "FLOAT", "float", {0.5f}), "INT", 7,
       "Form attribute type does not match expected attribute type ofINT\n returning default "
       "attribute value: 7"},
      {Attribute("alpha", "FLOAT", "float", {0.5f}), "FLOAT", 7,
       "alpha of attribute type FLOAT is not valid or is not supported"},
      {Form::MakeRoot("attribute"), "INT", 7, "does not match expected attribute type"},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps one case's warnings from satisfying or failing the next.
    vlt::test::LogCapture log;
    EXPECT_EQ(AttributesHelper::GetAttribute<int>(c.attribute, "alpha", c.expected_type, 7, false),
              c.result);
    if (c.logged) {
      EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
    } else {
      // A case without expected text must log nothing at all, not merely lack a known message.
      EXPECT_TRUE(log.Records().empty()) << log.Text();
    }
  }
}

TEST(AttributeLinesTest, TheInputsPanelListsTheWeightsByShape) {
  // A node fed by "x" and two initializers, one of them without a shape.
  auto weights = Form::MakeRoot("tensor", "W");
  // The sizes are stored as floats and cut to whole numbers for display, so 3.9 is listed as 3.
  weights->AddFormMove(Form("shape"))->value = {64, 3.9f};
  auto bias = Form::MakeRoot("tensor", "B");
  auto node = Form::MakeRoot("node", "Gemm");
  auto inputs = node->AddFormMove(Form("inputs"));
  inputs->AddFormMove(Form("input", "x"));
  // Each input links to its initializer through a "vpointer" child, while "x" has none. The link
  // is set before the pointer is moved into the tree.
  for (const auto& initializer : {weights, bias}) {
    Form pointer("vpointer");
    pointer.link = initializer;
    inputs->AddFormMove(Form("input", FirstWord(*initializer)))->AddFormMove(std::move(pointer));
  }
  auto target = Form::MakeRoot("input_info");
  // The result counts the header as well as the weight lines: "x" has no initializer and "B" no
  // shape, so only "W" adds to the header.
  EXPECT_EQ(Visual::PrintInputs(node, target, 0.015f), 2);
  ASSERT_EQ(target->subforms.size(), 2);
  EXPECT_EQ(FirstWord(target->subforms[0]), "Inputs: ");
  EXPECT_EQ(FirstWord(target->subforms[1]), "W  [64 x 3]");
  EXPECT_FLOAT_EQ(vlt::FirstValue(target->subforms[1].GetPropertyReference("font_size")), 0.015f);
  EXPECT_FLOAT_EQ(
      vlt::FirstValue(
          target->subforms[1].GetPropertyReference("position").GetPropertyReference("y")),
      0.45f);
  // Without inputs only the header.
  auto bare = Form::MakeRoot("input_info");
  EXPECT_EQ(Visual::PrintInputs(Form::MakeRoot("node"), bare, 0.015f), 1);
  EXPECT_EQ(bare->subforms.size(), 1);
}

TEST(AttributeLinesTest, GraphsBuiltWithTheseServicesGetLinesAndCurvedEdges) {
  vlt::test::UseEmbeddedFiles();
  // The services must be installed before the nodes and the graph are built, as both steps run
  // under them. The returned previous set is needed to restore the shared state.
  const vlt::GraphBuilderServices previous =
      vlt::InstallGraphBuilderServices(vlt::visual::GraphBuilders());
  auto attributes = std::make_shared<Form>("attributes");
  attributes->AddForm(Attribute("units", "INT", "int", {3}));
  auto nodes = std::make_shared<Form>("nodes");
  // "ya" is the output of the first node and the input of the second, matching the edge from a to
  // b added below.
  nodes->AddFormMove(CoreForms::BuildNode("a", "Dense", {"x"}, {"ya"}, false, attributes, true));
  nodes->AddFormMove(CoreForms::BuildNode("b", "Dense", {"ya"}, {"yb"}, false,
                                          std::make_shared<Form>("attributes"), true));
  auto graph = Form::MakeRoot("graph");
  graph->AddForm(nodes);
  Form edge("edge");
  edge.AddFormMove(Form("in", "a"));
  edge.AddFormMove(Form("out", "b"));
  graph->AddFormMove(Form("edges"))->AddFormMove(std::move(edge));
  CoreForms::BuildGraph(graph, std::make_shared<Form>("inputs"), std::make_shared<Form>("outputs"),
                        std::make_shared<Form>("initializers"));
  // Restored before any check, so a failure cannot leak these services into other tests. The forms
  // already built are unaffected and are read through the nodes pointer kept here.
  vlt::InstallGraphBuilderServices(previous);

  const Form& a = nodes->subforms[0];
  std::vector<std::string> lines;
  for (const auto& text :
       a.GetPropertyReference("text_forms").GetPropertyReference("attribute_info").subforms) {
    lines.push_back(FirstWord(text));
  }
  EXPECT_THAT(lines, ElementsAre("Attributes: ", "  units[3]"));
  // The edge's curve hangs below the first node's output anchor.
  const Form& anchor = a.GetPropertyReference("quad_compact")
                           .GetPropertyReference("quad_anchor_output")
                           .GetPropertyReference("vertex");
  EXPECT_TRUE(anchor.HasProperty("spline"));
  // Layout follows the edge: the source node must end up left of the node it feeds.
  EXPECT_LT(vlt::FirstValue(a.GetPropertyReference("position").GetPropertyReference("x")),
            vlt::FirstValue(
                nodes->subforms[1].GetPropertyReference("position").GetPropertyReference("x")));
}

}  // namespace
