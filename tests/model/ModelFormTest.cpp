/*
 * Checks the tree of Forms that is built from an ONNX model: nodes, inputs, outputs, attributes,
 * links, positions, colors and buttons. Most tests build a fixture with BuiltFixture, walk down by
 * child type and word with the small helpers below, and compare what they find. Others put
 * together just the Forms they need and drive ONNXInput, ONNXHelper or ONNX2Form::CenterModel
 * directly. ONNXInput keeps state between calls, so the order of calls inside the generator tests
 * matters. The last test covers the button templates that ONNXButtons loads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "ModelTestSupport.h"
#include "model/ONNXButtons.h"
#include "model/ONNXHelper.h"
#include "model/ONNXInput.h"
#include "tensor/ColorMap.h"
#include "ui/CoreForms.h"

namespace {

using vlt::test::BuiltFixture;
using vlt::test::ChildValue;
using vlt::test::ChildWord;
using vlt::test::PositionOf;

using ModelFormTest = vlt::test::QuietTest;

// A null form gives null back, so calls can be nested without a check at each level. The result
// still has to be tested, or known to exist, before it is dereferenced.
std::shared_ptr<Form> Child(const std::shared_ptr<Form>& form, std::string_view type) {
  return form ? form->GetSharedProperty(type) : nullptr;
}

// With several matches the first one wins; with none the result is null.
std::shared_ptr<Form> NodeNamed(const std::shared_ptr<Form>& model, const std::string& name) {
  std::vector<std::shared_ptr<Form>> nodes = ONNXHelper::GetNodesByName(model, name);
  return nodes.empty() ? nullptr : nodes[0];
}

std::shared_ptr<Form> InputNamed(const std::shared_ptr<Form>& model, const std::string& name) {
  // Graph inputs have the type "node" just as operators do, so the search is kept to the "inputs"
  // child to avoid meeting an operator of the same name.
  return Child(Child(model, "graph"), "inputs")->GetSubformWithWord("node", name);
}

glm::vec3 ColorOf(const Form& color) {
  return {ChildValue(color, "r"), ChildValue(color, "g"), ChildValue(color, "b")};
}

// The "points_to" word and the link target of a node input.
std::pair<std::string, std::shared_ptr<Form>> InputLink(const std::shared_ptr<Form>& node,
                                                        const std::string& name) {
  // The input must exist, because it is dereferenced on the next line. The link is locked into a
  // shared pointer, which is null when it has no living target.
  std::shared_ptr<Form> input = Child(node, "inputs")->GetSubformWithWord("input", name);
  return {ChildWord(*input, "points_to"), input->GetPropertyReference("vpointer").link.lock()};
}

bool HasFeatureMapButton(const std::shared_ptr<Form>& form) {
  // The leading space is part of the button's word. Leave it in place, or the lookup asks for a
  // different word.
  return Child(form, "buttons")->GetSubformWithWord("button", " feature_maps") != nullptr;
}

// Follows the chain X, add, mul, sigmoid, Y through the built tree and checks at each stage what
// kind of thing a link points to.
TEST_F(ModelFormTest, ChainBecomesAModelGraphWithLinkedInputsMocksAndAUserInputNode) {
  std::shared_ptr<Form> model = BuiltFixture("chain.onnx");
  ASSERT_EQ(model->type, "model");
  EXPECT_EQ(ChildWord(*model, "ir_version"), "8");
  EXPECT_EQ(ChildWord(*Child(model, "operator_set"), "version"), "17");
  // The "metadata" child is left out altogether when there is nothing to record, so readers must
  // test for it first.
  EXPECT_FALSE(model->HasProperty("metadata"));
  std::shared_ptr<Form> graph = Child(model, "graph");
  EXPECT_EQ(graph->word[0], "chain");
  EXPECT_TRUE(graph->HasProperty("skip_children") && graph->HasProperty("renderable"));
  EXPECT_EQ(ChildValue(*graph, "hierarchical_layout"), 1.0f);
  EXPECT_EQ(Child(graph, "initializers")->GetAllSharedProperties("tensor").size(), 2u);

  // The mock input: [1, 3] of alternating 0 and 1.
  std::shared_ptr<Form> x = InputNamed(model, "X");
  ASSERT_TRUE(x->HasProperty("external_input"));
  std::shared_ptr<Form> mock = x->GetSharedFormByType("tensor", false);
  EXPECT_EQ(mock->word[0], "X");
  EXPECT_EQ(mock->GetProperty("shape").value, (std::vector<float>{1, 3}));
  // 1 * 3 gives three values, and the alternation runs over the flat data: 0, 1, 0.
  EXPECT_EQ(mock->GetProperty("data").value, (std::vector<float>{0, 1, 0}));
  EXPECT_EQ(ChildWord(*mock, "type"), "FLOAT");
  // The box label is the name, a line break and the shape in brackets.
  EXPECT_EQ(ChildWord(*Child(x, "quad_compact"), "text"), "X\n(1, 3)");

  // Node inputs point at what produces them.
  std::shared_ptr<Form> add = NodeNamed(model, "add");
  std::shared_ptr<Form> mul = NodeNamed(model, "mul");
  auto [x_kind, x_target] = InputLink(add, "X");
  EXPECT_EQ(x_kind, "node_output");
  // The link goes to the output form inside input X and not to X itself, the same pattern as
  // between two operators. That is why a graph input is also reported as "node_output".
  EXPECT_EQ(x_target, x->GetSharedFormByType("output", false));
  auto [c_kind, c_target] = InputLink(add, "C1");
  EXPECT_EQ(c_kind, "initializer");
  // For an initializer the link goes straight to its tensor form, so the name can be read from the
  // target.
  EXPECT_EQ(ChildWord(*c_target, "name"), "C1");
  auto [sum_kind, sum_target] = InputLink(mul, "sum");
  EXPECT_EQ(sum_kind, "node_output");
  EXPECT_EQ(sum_target, Child(add, "outputs")->GetSubformWithWord("output", "sum"));
  // The box carries the operator's color at half strength, so a change to the factor or to the
  // color scheme shows up here.
  EXPECT_EQ(ColorOf(Child(add, "quad_compact")->GetPropertyReference("color_override")),
            0.5f * vlt::NodeColor("Add"));

  // Declared outputs have a box with an input anchor; exposed ones none.
  std::shared_ptr<Form> outputs = Child(graph, "outputs");
  std::shared_ptr<Form> y = outputs->GetSubformWithWord("onnx_output", "Y");
  EXPECT_TRUE(Child(y, "quad_compact")->HasProperty("quad_anchor_input"));
  EXPECT_FALSE(Child(y, "quad_compact")->HasProperty("quad_anchor_output"));
  for (const char* name : {"sum", "product"}) {
    std::shared_ptr<Form> exposed = outputs->GetSubformWithWord("onnx_output", name);
    ASSERT_TRUE(exposed) << name;
    EXPECT_EQ(ChildWord(*exposed, "doc_string"), "Intermediate Node");
    // Exposed outputs are recorded in the tree but get no box, so layout or drawing code cannot
    // count on "quad_compact" for every entry of "outputs".
    EXPECT_FALSE(exposed->HasProperty("quad_compact")) << name;
  }

  // The user input node: under the model, at (-2, 0, 0), an output anchor only.
  std::shared_ptr<Form> user = model->GetSubformWithWord("node", "UserInput");
  ASSERT_TRUE(user);
  EXPECT_EQ(PositionOf(*user), glm::vec3(-2.0f, 0.0f, 0.0f));
  std::shared_ptr<Form> box = Child(user, "quad_compact");
  // An output anchor alone means that edges can leave this box but none can enter it.
  EXPECT_TRUE(box->HasProperty("quad_anchor_output"));
  EXPECT_FALSE(box->HasProperty("quad_anchor_input"));
  // Yellow, as the tutorial tells a new user to look for it.
  const glm::vec3 yellow = ColorOf(box->GetPropertyReference("color_override"));
  EXPECT_EQ(yellow, ONNX2Form::kUserInputColor);
  // Tests the hue itself, not just the constant: red and green must each be more than twice blue.
  // Changing kUserInputColor to another hue fails here even though the comparison above would
  // still hold.
  EXPECT_GT(std::min(yellow.r, yellow.g), 2.0f * yellow.b);
}

// W is listed as a graph input and also has an initializer, so it already has a value. It must be
// marked "initialized_input" and kept out of the inputs that are asked for.
TEST_F(ModelFormTest, InitializersListedAsInputsAreNotExternal) {
  std::shared_ptr<Form> model = BuiltFixture("legacy_initializer_input.onnx");
  std::shared_ptr<Form> w = InputNamed(model, "W");
  EXPECT_TRUE(w->HasProperty("initialized_input"));
  EXPECT_FALSE(w->HasProperty("external_input"));
  std::shared_ptr<Form> initializer =
      Child(Child(model, "graph"), "initializers")->GetSubformWithWord("tensor", "W");
  // W's own output links on to the initializer tensor, so the value can be reached from the input
  // form as well.
  EXPECT_EQ(Child(Child(w, "outputs"), "output")->GetPropertyReference("vpointer").link.lock(),
            initializer);
  const glm::vec3 green = 0.5f * vlt::node_color_scheme.at("InputNodes");
  // The factor 0.5 is applied twice, once in "green" and once here. If the scheme's green were
  // 0.8, "green" would hold 0.4 and the box color 0.2.
  EXPECT_FLOAT_EQ(ColorOf(Child(w, "quad_compact")->GetPropertyReference("color")).g,
                  green.g * 0.5f);
  std::vector<std::shared_ptr<Form>> external = ONNXHelper::GetExternalInputs(model);
  ASSERT_EQ(external.size(), 1u);
  EXPECT_EQ(external[0]->word[0], "X");
  // The node links to the initializer directly and does not go through the input W, so the
  // initializer takes precedence when a name is both.
  EXPECT_EQ(InputLink(NodeNamed(model, "scale"), "W").first, "initializer");
}

TEST_F(ModelFormTest, OptionalInputsLeftEmptyMatchNothing) {
  std::shared_ptr<Form> model = BuiltFixture("optional_input.onnx");
  auto [kind, target] = InputLink(NodeNamed(model, "clip"), "");
  // An unmatched input still gets a form: its kind is "nothing" and its link is empty. The build
  // goes on and prints a message to standard output.
  EXPECT_EQ(kind, "nothing");
  EXPECT_EQ(target, nullptr);
  EXPECT_NE(Stdout().find(
                "onnx_input:  of node clip with op_type Clip could not be matched to any elements "
                "in the graph"),
            std::string::npos);
}

TEST_F(ModelFormTest, SubgraphsBecomeLaidOutGraphFormsUnderTheirAttributes) {
  std::shared_ptr<Form> model = BuiltFixture("if_subgraphs.onnx");
  std::shared_ptr<Form> choose = NodeNamed(model, "choose");
  // The query is given both type words, since a node can hold one subgraph per attribute or a list
  // of them. Here both matches are of the single kind.
  std::vector<std::shared_ptr<Form>> graphs =
      ONNXHelper::GetAttributesBySubformWord(choose, "type", {"GRAPH", "GRAPHS"});
  ASSERT_EQ(graphs.size(), 2u);
  for (const auto& attribute : graphs) {
    EXPECT_EQ(attribute->word[0], "GRAPH");
    std::shared_ptr<Form> subgraph = Child(attribute, "graph");
    ASSERT_TRUE(subgraph);
    // Only the outer graph of a model carries "hierarchical_layout", as the chain test shows; a
    // subgraph goes without it, yet its nodes still get a layer number and a position.
    EXPECT_FALSE(subgraph->HasProperty("hierarchical_layout"));
    std::shared_ptr<Form> node = Child(Child(subgraph, "nodes"), "node");
    EXPECT_TRUE(node->HasProperty("layer_number"));
    EXPECT_EQ(PositionOf(*node).x, 1.0f);  // no external input: a node with an edge sits in layer 0
    // The branch reads the outer X, which the subgraph cannot place.
    EXPECT_EQ(InputLink(node, "X").first, "nothing");
  }
  // The button belongs to the node that owns the subgraphs, not to the subgraphs themselves.
  EXPECT_NE(Child(choose, "buttons")->GetSubformWithWord("button", "toggle_subgraph_view"),
            nullptr);
}

TEST_F(ModelFormTest, ModelRecordsMetadataOperatorSetsAndEveryAttributeKind) {
  std::shared_ptr<Form> model = BuiltFixture("metadata_attributes.onnx");
  EXPECT_EQ(ChildWord(*model, "producer_name"), "veltra tests");
  EXPECT_EQ(ChildWord(*model, "model_version"), "3");
  EXPECT_EQ(ChildWord(*model, "doc_string"), "model doc");
  std::shared_ptr<Form> metadata = Child(model, "metadata");
  EXPECT_EQ(ChildWord(*metadata, "author"), "tests");
  EXPECT_EQ(ChildWord(*metadata, "license"), "none");
  EXPECT_FALSE(metadata->HasProperty("no_value"));
  std::shared_ptr<Form> sets = Child(model, "operator_set");
  // Several operator sets share one form: their domains and versions are repeated children, two of
  // each here.
  EXPECT_EQ(sets->GetAllSharedProperties("domain").size(), 2u);
  EXPECT_EQ(sets->GetAllSharedProperties("version").size(), 2u);

  std::shared_ptr<Form> scalar =
      Child(Child(model, "graph"), "initializers")->GetSubformWithWord("tensor", "scalar");
  // The expected shape is {1} and not an empty list, so the tensor has one dimension to read.
  EXPECT_EQ(scalar->GetProperty("shape").value, (std::vector<float>{1}));

  // The node has an empty name: it is named by its position.
  std::shared_ptr<Form> node = NodeNamed(model, "0");
  ASSERT_TRUE(node);
  // The position that replaces the empty name also goes into derived names, here as the prefix of
  // the map pointer.
  EXPECT_EQ(Child(Child(node, "xai"), "map_pointer")->GetProperty("vpointer").word[0],
            "0_xai_map_pointer");
  // Captures the node by reference for the checks below. A missing attribute gives null, so the
  // lines that dereference the result rely on the fixture having it.
  auto attribute = [&](const std::string& name) {
    return ONNXHelper::GetAttributeByName(node, name);
  };
  EXPECT_EQ(attribute("a_float")->word[0], "FLOAT");
  EXPECT_EQ(ChildValue(*attribute("a_float"), "float"), 1.5f);
  EXPECT_EQ(ChildValue(*attribute("a_int"), "int"), -5.0f);
  EXPECT_EQ(ChildWord(*attribute("a_string"), "string"), "text");
  EXPECT_EQ(attribute("a_tensor")->GetProperty("tensor").GetProperty("data").value,
            (std::vector<float>{1, 2}));
  EXPECT_TRUE(Child(attribute("a_graph"), "graph"));
  EXPECT_EQ(attribute("a_floats")->GetProperty("floats").value, (std::vector<float>{0.5f, 0.25f}));
  // Equal values are not merged: 1, 1, 2, 2 stays four entries, and each entry has a uuid of its
  // own.
  EXPECT_EQ(attribute("a_ints")->GetProperty("ints").value, (std::vector<float>{1, 1, 2, 2}));
  EXPECT_EQ(attribute("a_ints")->GetProperty("ints").uuid.size(), 4u);
  EXPECT_EQ(attribute("a_strings")->GetProperty("strings").word,
            (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ(attribute("a_tensors")->GetProperty("tensors").GetAllSharedProperties("tensor").size(),
            1u);
  // Graphs hang directly under their attribute, while tensors sit one level deeper in a "tensors"
  // child. Code that walks attributes has to treat the two kinds differently.
  EXPECT_EQ(attribute("a_graphs")->GetAllSharedProperties("graph").size(), 2u);
  EXPECT_EQ(attribute("a_graphs")->word[0], "GRAPHS");
  EXPECT_TRUE(attribute("empty_floats")->GetProperty("floats").value.empty());
  // Attribute names are compared with case, so "A_FLOAT" does not find "a_float".
  EXPECT_EQ(attribute("A_FLOAT"), nullptr);
}

TEST_F(ModelFormTest, DimensionsReadNumbersParametersAndGaps) {
  std::shared_ptr<Form> model = BuiltFixture("free_dims.onnx");
  // Each dimension is checked in three forms: the word as declared, the number read from it (0
  // when it is free), and the size that the mock tensor uses. For "digits", "8" reads as 8, but
  // "8a" is not wholly a number and reads as 0; the mock shape then fills that second place with
  // 256. A free first place becomes 1 instead, as with "N".
  struct Case {
    const char* input;
    std::vector<std::string> words;
    std::vector<float> values;
    std::vector<float> mock_shape;
  } cases[] = {
      {"batch", {"N", "3", "224", "224"}, {0, 3, 224, 224}, {1, 3, 224, 224}},
      {"digits", {"8", "8a"}, {8, 0}, {8, 256}},
      {"huge", {"99999999999", "2"}, {0, 2}, {1, 2}},  // past 32 bits: free
      {"unset", {"0"}, {0}, {1}},
  };
  for (const Case& c : cases) {
    std::shared_ptr<Form> input = InputNamed(model, c.input);
    std::vector<std::string> words;
    std::vector<float> values;
    // Collects the dimensions in declared order, so words and values line up by position with the
    // expected lists.
    for (const auto& dimension : input->GetAllSharedFormsByType("dimension", false, false)) {
      words.push_back(dimension->word[0]);
      values.push_back(dimension->value[0]);
    }
    EXPECT_EQ(words, c.words) << c.input;
    EXPECT_EQ(values, c.values) << c.input;
    EXPECT_EQ(input->GetSharedFormByType("tensor", false)->GetProperty("shape").value, c.mock_shape)
        << c.input;
  }
  // The label is made from the numbers and not from the words, so the parameter "N" is shown as 0.
  EXPECT_EQ(ChildWord(*Child(InputNamed(model, "batch"), "quad_compact"), "text"),
            "batch\n(0, 3, 224, 224)");
}

TEST_F(ModelFormTest, FeatureMapButtonsFollowTheConvolutionChainOfOneBuildOnly) {
  std::shared_ptr<Form> conv = BuiltFixture("conv_chain.onnx");
  for (const char* name : {"conv", "relu", "pool"})
    EXPECT_TRUE(HasFeatureMapButton(NodeNamed(conv, name))) << name;
  for (const char* name : {"flatten", "fc"})
    EXPECT_FALSE(HasFeatureMapButton(NodeNamed(conv, name))) << name;

  // A build that ends inside a chain gives its inputs the button too…
  std::shared_ptr<Form> open = BuiltFixture("conv_relu.onnx");
  // The chain is still open after the last node of this model, and the graph inputs are handled in
  // that state, so "image" gets the button as well.
  EXPECT_TRUE(HasFeatureMapButton(InputNamed(open, "image")));
  // …but the next model starts afresh.
  std::shared_ptr<Form> chain = BuiltFixture("chain.onnx");
  // This model has to be built right after the open chain. State left over from that build would
  // give "add" or "X" a button here.
  EXPECT_FALSE(HasFeatureMapButton(NodeNamed(chain, "add")));
  EXPECT_FALSE(HasFeatureMapButton(InputNamed(chain, "X")));
}

TEST_F(ModelFormTest, TensorButtonsSitBesideTheirInputsAndOutputs) {
  std::shared_ptr<Form> model = BuiltFixture("topk.onnx");
  std::shared_ptr<Form> topk = NodeNamed(model, "topk");
  // Buttons are sorted into two groups by the name of the tensor they carry; whatever is not one
  // of the two outputs counts as an input.
  std::vector<glm::vec3> outputs;
  std::vector<glm::vec3> inputs;
  for (const auto& button : Child(topk, "buttons")->GetAllSharedProperties("tensor_button")) {
    const std::string tensor = button->GetSharedFormByType("tensor", false)->word[0];
    (tensor == "values" || tensor == "indices" ? outputs : inputs).push_back(PositionOf(*button));
  }
  ASSERT_EQ(outputs.size(), 2u);
  // Outputs are stacked downwards in steps of 0.17, from 0 to -0.17, at a fixed x on the right.
  // Inputs are stacked upwards by the same step in their own column on the left.
  EXPECT_FLOAT_EQ(outputs[0].y, 0.0f);
  EXPECT_FLOAT_EQ(outputs[1].y, -0.17f);
  EXPECT_FLOAT_EQ(outputs[0].x, 0.49877f);
  ASSERT_EQ(inputs.size(), 2u);
  // Node inputs are linked after the node's buttons are made, so even the
  // initializer K stands in the column of inputs.
  EXPECT_EQ(inputs[0], glm::vec3(-0.15f, 0.0f, 0.001f));
  EXPECT_EQ(inputs[1], glm::vec3(-0.15f, 0.17f, 0.001f));
}

// An external input form as the builders make it, for the mock builder.
std::shared_ptr<Form> InputForm(const std::string& type, const std::vector<float>& dims,
                                bool with_type = true) {
  // Reproduces the nesting that the mock builder reads: "type" holds "tensor_type" with the
  // element type, and "tensor_shape" with the "dimensions". A dimension of 0 stands for a free
  // one. With with_type false the element type is missing altogether, which is not the same as an
  // empty word.
  auto input = Form::MakeRoot("node", std::string("in"));
  input->AddFormMove(Form("name", std::string("in")));
  std::shared_ptr<Form> type_form = input->AddFormMove(Form("type"));
  std::shared_ptr<Form> tensor_type = type_form->AddFormMove(Form("tensor_type"));
  if (with_type) tensor_type->AddFormMove(Form("elem_type", type));
  std::shared_ptr<Form> dimensions =
      type_form->AddFormMove(Form("tensor_shape"))->AddFormMove(Form("dimensions"));
  for (float d : dims) dimensions->AddFormMove(Form("dimension", d));
  return input;
}

TEST_F(ModelFormTest, MockInputsFixFreeDimensionsAndAlternateZeroAndOne) {
  // The count is the product of the fixed shape: {0, 3, 0, 0} becomes {1, 3, 256, 256}, which is
  // 196608 values. For strings the free first dimension depends on the input's index: 10 rows for
  // index 0 and 6 for index 2, so {0, 4} gives 40 and 24 words. No dimensions at all gives an
  // empty shape but still one value.
  struct Case {
    const char* type;
    std::vector<float> dims;
    int index;
    std::vector<float> shape;
    std::size_t count;
    bool alternating;
  } cases[] = {
      {"FLOAT", {1, 3, 224, 224}, 0, {1, 3, 224, 224}, 150528, true},
      {"FLOAT", {0, 3, 0, 0}, 0, {1, 3, 256, 256}, 196608, true},
      {"INT64", {0}, 1, {1}, 1, true},
      {"FLOAT", {}, 0, {}, 1, true},
      {"BOOL", {4}, 0, {4}, 4, true},
      {"FLOAT16", {4}, 0, {4}, 4, false},
      {"BFLOAT16", {4}, 0, {4}, 4, false},
      {"STRING", {0, 4}, 0, {10, 4}, 40, true},
      {"STRING", {0, 4}, 2, {6, 4}, 24, true},
  };
  for (const Case& c : cases) {
    std::shared_ptr<Form> input = InputForm(c.type, c.dims);
    // The mock tensor is added to the input form itself, so every case starts with a new form.
    ONNXInput::BuildMockInputs(input, c.index);
    std::shared_ptr<Form> tensor = input->GetSharedFormByType("tensor", false);
    ASSERT_TRUE(tensor) << c.type;
    EXPECT_EQ(tensor->GetProperty("shape").value, c.shape) << c.type;
    const Form& data = tensor->GetPropertyReference("data");
    const bool strings = std::string(c.type) == "STRING";
    // Strings are stored in "word" and numbers in "value". The size is asserted because the loop
    // below indexes into that list.
    ASSERT_EQ(strings ? data.word.size() : data.value.size(), c.count) << c.type;
    // The first six entries are enough to show the pattern, and the minimum keeps the loop inside
    // shorter tensors.
    for (std::size_t i = 0; i < std::min<std::size_t>(c.count, 6); ++i) {
      if (strings) {
        EXPECT_EQ(data.word[i], i % 2 ? "1" : "0") << c.type;
      } else {
        // FLOAT16 and BFLOAT16 get data of the right length that holds zeros in place of the 0, 1
        // pattern.
        EXPECT_EQ(data.value[i], c.alternating ? static_cast<float>(i % 2) : 0.0f) << c.type;
      }
    }
  }

  // Without an element type a tensor is still made: its type word is empty, its length follows the
  // shape, and its values are zeros.
  std::shared_ptr<Form> untyped = InputForm("", {2}, false);
  ONNXInput::BuildMockInputs(untyped, 0);
  std::shared_ptr<Form> tensor = untyped->GetSharedFormByType("tensor", false);
  EXPECT_EQ(ChildWord(*tensor, "type"), "");
  EXPECT_EQ(tensor->GetProperty("data").value, (std::vector<float>{0, 0}));

  // A second call adds another "output" and does not replace the first. Call the builder once per
  // input unless the earlier output has been removed.
  std::shared_ptr<Form> twice = InputForm("FLOAT", {1});
  ONNXInput::BuildMockInputs(twice, 0);
  ONNXInput::BuildMockInputs(twice, 0);
  EXPECT_EQ(Child(twice, "outputs")->GetAllSharedProperties("output").size(), 2u);

  // With no "type" child there is no shape to build from, so the call returns without adding a
  // tensor.
  std::shared_ptr<Form> shapeless = std::make_shared<Form>("node");
  shapeless->AddFormMove(Form("name", std::string("in")));
  ONNXInput::BuildMockInputs(shapeless, 0);
  EXPECT_EQ(shapeless->GetSharedFormByType("tensor", false), nullptr);
}

// The generator's other contents, asked for with `ones` false: dictionary words for strings, the
// byte pattern for every other type. The dictionary is a file of the resources folder, the
// working directory of the program.
class TestInputGenerator : public ModelFormTest {
 protected:
  // VELTRA_SOURCE_DIR must be set, since its value goes straight into a path. The starting
  // directory is saved before the change so that TearDown can return to it.
  void SetUp() override {
    start_ = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(std::getenv("VELTRA_SOURCE_DIR")) /
                                  "resources");
  }
  // The working directory belongs to the whole process, so later tests would look for their files
  // in the wrong place if it were not put back.
  void TearDown() override { std::filesystem::current_path(start_); }

  // Prepares a tensor with empty "data" and "shape" children for the generator to fill, and passes
  // false to get the varied contents. The returned shared pointer keeps the data alive after the
  // local tensor is gone.
  static std::shared_ptr<Form> Generate(const std::string& type, const std::vector<float>& dims,
                                        unsigned long index) {
    auto tensor = Form::MakeRoot("tensor", std::string("in"));
    tensor->AddFormMove(Form("data"));
    tensor->AddFormMove(Form("shape"));
    std::vector<std::shared_ptr<Form>> dimensions;
    for (float d : dims) dimensions.push_back(std::make_shared<Form>("dimension", d));
    ONNXInput::GetOneTestInput(tensor, type, dimensions, index, false);
    return tensor->GetSharedProperty("data");
  }

 private:
  std::filesystem::path start_;
};

TEST_F(TestInputGenerator, StringsComeFromTheDictionaryInTurnAndTheSecondInputSpellsTheFirst) {
  const std::vector<std::string> dictionary = ONNXInput::read_csv();
  // Makes sure that the dictionary is long enough before the loop below reads its first 40
  // entries.
  ASSERT_GE(dictionary.size(), 516u);
  EXPECT_EQ(dictionary.front(), "lazy fox");

  std::shared_ptr<Form> first = Generate("STRING", {0, 4}, 0);
  ASSERT_EQ(first->word.size(), 40u);
  // The free first dimension becomes 10, so 10 * 4 words are taken in dictionary order, each cut
  // to 16 characters.
  for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(first->word[i], dictionary[i].substr(0, 16));
  // MainTensor keeps the strings of the first input. The next call reads them back, so index 0 has
  // to be generated before index 1.
  EXPECT_EQ(ONNXInput::MainTensor,
            std::vector<std::string>(first->word.begin(), first->word.end()));
  EXPECT_TRUE(ONNXInput::fgDicoIngested);

  // The second input of 16 characters a row: the first input's strings, a character each.
  std::shared_ptr<Form> spelled = Generate("STRING", {0, 16}, 1);
  // Ten rows of 16 give 160 entries, one row for each of the first ten words.
  ASSERT_EQ(spelled->word.size(), 160u);
  const std::string word = first->word[0];
  for (std::size_t j = 0; j < 16; ++j) {
    // The first word is "lazy fox" with 8 characters: entries 0 to 7 hold "l", "a", "z" and so on,
    // and entries 8 to 15 are padded with empty strings.
    EXPECT_EQ(spelled->word[j], j < word.size() ? word.substr(j, 1) : "") << j;
  }
  // A later input draws words of the dictionary, whole.
  std::shared_ptr<Form> drawn = Generate("STRING", {2, 3}, 3);
  ASSERT_EQ(drawn->word.size(), 6u);
  for (const std::string& w : drawn->word) {
    // Only membership is checked, as the test does not rely on which words are drawn.
    EXPECT_NE(std::find(dictionary.begin(), dictionary.end(), w), dictionary.end()) << w;
  }
  // The mock road clears the flag again and leaves the dictionary's words alone.
  ONNXInput::BuildMockInputs(InputForm("STRING", {1}), 0);
  // The flag is shared by all callers and reflects the last generation, so read it before another
  // input is built.
  EXPECT_FALSE(ONNXInput::fgDicoIngested);
}

TEST_F(TestInputGenerator, OtherTypesGetTheByteIndexSequenceCarriedFromCallToCall) {
  // Each call gets a new tensor, so the position in the sequence is kept outside it. The first
  // value must be 1, which means that no earlier call in the same process may have advanced the
  // sequence.
  EXPECT_EQ(Generate("FLOAT", {4}, 0)->value, (Form::Fused<float>{1, 2, 3, 4}));
  // 5 to 255, then the second pass repeats each index twice.
  const Form::Fused<float> next = Generate("UINT8", {256}, 0)->value;
  ASSERT_EQ(next.size(), 256u);
  EXPECT_EQ(next[0], 5.0f);
  // Starting from 5, position 250 holds 5 + 250 = 255, the end of the first pass. Position 251
  // starts the second pass at 0, and the last five places hold 0, 0, 1, 1, 2.
  EXPECT_EQ(next[250], 255.0f);
  EXPECT_EQ((std::vector<float>(next.begin() + 251, next.end())),
            (std::vector<float>{0, 0, 1, 1, 2}));
}

TEST_F(TestInputGenerator, AMissingDictionaryIsReportedAndStripTrimsBothEnds) {
  // Moves away from the resources folder so that the relative path of the dictionary finds
  // nothing. TearDown still returns to the directory saved in SetUp.
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  try {
    Generate("STRING", {2}, 0);
    // Reached only when no exception was thrown, so a silent success is reported as a failure.
    ADD_FAILURE() << "no dictionary, no strings";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Could not open the resource file");
  }
  const std::pair<const char*, const char*> cases[] = {
      {"  lazy fox ", "lazy fox"}, {"fox", "fox"}, {"   ", ""}, {"", ""}};
  // Only the ends are trimmed: the space inside "lazy fox" stays, and text made up of blanks
  // becomes empty.
  for (const auto& [text, stripped] : cases) EXPECT_EQ(ONNXInput::strip(text, " "), stripped);
  EXPECT_EQ(ONNXInput::strip("--a-b--", "-"), "a-b");
}

TEST_F(ModelFormTest, CenteringMovesTheGraphByTheFirstLeftmostInput) {
  auto model = Form::MakeRoot("model");
  std::shared_ptr<Form> graph = model->AddFormMove(Form("graph"));
  // The graph starts away from the origin, so the test can tell a shift of the old position from a
  // newly set one. The z value of 7 must come through unchanged.
  graph->AddFormMove(CoreForms::BuildPosition(10.0f, 10.0f, 7.0f));
  std::shared_ptr<Form> inputs = graph->AddFormMove(Form("inputs"));
  // Two inputs share the smallest x of -1, which makes the order count: the first of them, at y =
  // 3, has to be chosen.
  for (glm::vec2 at : {glm::vec2(2, 5), glm::vec2(-1, 3), glm::vec2(-1, 4)}) {
    Form input("node");
    input.AddFormMove(Form("external_input"));
    input.AddFormMove(CoreForms::BuildPosition(at.x, at.y, 0.0f));
    inputs->AddFormMove(std::move(input));
  }
  // This input lies further left but has no "external_input" child, so it must be ignored. If it
  // counted, the graph would end up at (19, 19).
  Form initialized("node");
  initialized.AddFormMove(CoreForms::BuildPosition(-9.0f, -9.0f, 0.0f));
  inputs->AddFormMove(std::move(initialized));

  ONNX2Form::CenterModel(model);
  // The chosen input's x and y are subtracted from the graph's position: 10 - (-1) = 11 and 10 - 3
  // = 7. That puts the input itself at (10, 10), where the graph stood.
  EXPECT_EQ(PositionOf(*graph), glm::vec3(11.0f, 7.0f, 7.0f));
}

TEST_F(ModelFormTest, QueriesFindInputsNodesAttributesAndOutputs) {
  std::shared_ptr<ONNXMapper> mapper;
  std::shared_ptr<Form> model = BuiltFixture("chain.onnx", true, &mapper);
  EXPECT_EQ(ONNXHelper::GetNodes(model).size(), 3u);
  EXPECT_EQ(ONNXHelper::GetNodesByOpType(model, std::string("Mul")).size(), 1u);
  // Names without a match are skipped and leave no null entry, so the result can be shorter than
  // the list that was asked for.
  EXPECT_EQ(ONNXHelper::GetNodesByName(model, {"add", "sigmoid", "nope"}).size(), 2u);
  EXPECT_TRUE(ONNXHelper::GetNodesByName(model, std::string("")).empty());
  EXPECT_EQ(ONNXHelper::GetNodeOutputByName(model, "product"),
            Child(NodeNamed(model, "mul"), "outputs")->GetSubformWithWord("output", "product"));
  // The mapper and the form query must lead to the same Form object, not to two equal copies.
  EXPECT_EQ(mapper->GetNodeFromOutputName("product"), NodeNamed(model, "mul"));
  EXPECT_EQ(mapper->GetInitializers().size(), 2u);

  // Initializer values come back from the mapper's model.
  std::shared_ptr<Form> c1 =
      Child(Child(model, "graph"), "initializers")->GetSubformWithWord("tensor", "C1");
  // The values are spoiled on purpose, so the check below passes only if the refresh really writes
  // the model's data back.
  c1->GetPropertyRefMutable("data").value = {9, 9, 9};
  ONNXHelper::RefreshONNXInitializers(model, mapper);
  EXPECT_EQ(c1->GetProperty("data").value, (std::vector<float>{0.5f, -1.0f, 2.0f}));

  // Declared dimensions against a tensor's shape.
  std::shared_ptr<Form> input = InputForm("FLOAT", {0, 3, 224, 224});
  auto shaped = [](std::vector<float> shape) {
    auto tensor = std::make_shared<Form>("tensor");
    tensor->AddFormMove(Form("shape", std::move(shape), false, false, false));
    return tensor;
  };
  // The declared 0 accepts the 8, and the other sizes must be equal. The next three fail on a
  // missing dimension, on an empty shape, and on 225 against 224.
  EXPECT_TRUE(ONNXHelper::ONNXInputTensorDimensionMatch(input, shaped({8, 3, 224, 224})));
  EXPECT_FALSE(ONNXHelper::ONNXInputTensorDimensionMatch(input, shaped({3, 224, 224})));
  EXPECT_FALSE(ONNXHelper::ONNXInputTensorDimensionMatch(input, shaped({})));
  EXPECT_FALSE(ONNXHelper::ONNXInputTensorDimensionMatch(input, shaped({8, 3, 224, 225})));
  EXPECT_FALSE(ONNXHelper::ExecuteModel(model));
}

TEST_F(ModelFormTest, NodeQueriesMatchWholeWordsAndSkipMissingChildren) {
  auto node = std::make_shared<Form>("node");
  std::shared_ptr<Form> attributes = node->AddFormMove(Form("attributes"));
  for (const char* name : {"alpha", "transB", "transB"}) {
    Form attribute("attribute", std::string(name));
    attribute.AddFormMove(Form("name", std::string(name)));
    // "alpha" is left without a "type" child, so the query by type has to pass over an attribute
    // that lacks what it looks for.
    if (std::string(name) != "alpha") attribute.AddFormMove(Form("type", std::string("GRAPH")));
    attributes->AddFormMove(std::move(attribute));
  }
  // Index 0 is "alpha", so index 1 is the first of the two attributes named "transB".
  std::shared_ptr<Form> first = attributes->GetAllSharedProperties("attribute")[1];
  // With a repeated name the first attribute is returned. The query by type below returns both of
  // them.
  EXPECT_EQ(ONNXHelper::GetAttributeByName(node, "transB"), first);
  EXPECT_EQ(ONNXHelper::GetAttributeByName(node, "transb"), nullptr);
  EXPECT_EQ(ONNXHelper::GetAttributesBySubformWord(node, "type", {"GRAPH", "GRAPHS"}).size(), 2u);
}

}  // namespace

namespace {

TEST(ModelButtons, TheTemplateHolderLoadsTwelveTemplatesAndLeavesSlotSevenEmpty) {
  // The embedded files have to be in use before the holder is constructed, because the templates
  // are loaded from them.
  vlt::test::UseEmbeddedFiles();
  ONNXButtons templates;
  for (std::size_t slot = 0; slot < ONNXButtons::kSlots; ++slot) {
    // Comparing two conditions checks both directions at once: slot 7 must be null and every other
    // slot must be filled. Code that goes through the slots has to allow for the empty one.
    EXPECT_EQ(templates.at(slot) == nullptr, slot == 7) << slot;
  }
  // Slots are addressed by number, so moving a template to another slot breaks its users; these
  // two checks pin the places of two of them.
  EXPECT_EQ(templates.at(12)->type, "tensor_button");
  EXPECT_EQ(templates.at(9)->word[0], "toggle_subgraph_view");
}

}  // namespace
