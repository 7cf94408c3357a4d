/*
 * Checks the forms that make up a displayed network graph: inputs and outputs, nodes with their
 * buttons, the whole graph and edges between layers. The small builders below assemble a graph
 * from named nodes and edges, and BuildGraph then links and lays out the nodes of that same graph
 * in place, so the tests read the results from the graph they passed in. Links are weak pointers,
 * which means their targets have to stay alive until they are checked. Services are installed
 * globally and therefore have to be put back after a test.
 */
#include <gtest/gtest.h>

#include <iostream>

#include "form/FormFields.h"
#include "support/FormExpect.h"
#include "support/TestSupport.h"
#include "tensor/ColorMap.h"
#include "ui/CoreForms.h"
#include "ui/DialogTestSupport.h"
#include "ui/GraphBuilderServices.h"

namespace {

using vlt::test::ChildTypes;
using vlt::test::ValueAt;
using vlt::test::WordAt;

// Installs services for one test and restores the defaults after it.
struct ServicesGuard {
  explicit ServicesGuard(vlt::GraphBuilderServices services) {
    vlt::InstallGraphBuilderServices(std::move(services));
  }
  // The installed functions may refer to locals of the test, so they must not stay installed once
  // it ends. A guard declared after those locals is destroyed before them.
  ~ServicesGuard() { vlt::InstallGraphBuilderServices({}); }
};

class GraphFormsTest : public vlt::test::WithEmbeddedTable {
 protected:
  // Both flags of BuildNode are off here; the coloured quad test turns them on. Each node gets an
  // attributes form of its own, so no two nodes share one.
  static Form Node(const std::string& name, const std::string& op, std::vector<std::string> inputs,
                   std::vector<std::string> outputs) {
    return CoreForms::BuildNode(name, op, inputs, outputs, false,
                                std::make_shared<Form>("attributes"), false);
  }

  // The "position" of each tensor button of the node, outputs first.
  static std::vector<glm::vec2> ButtonPositions(const Form& node) {
    std::vector<glm::vec2> positions;
    for (const Form& button : node.GetPropertyReference("buttons").subforms) {
      positions.emplace_back(ValueAt(button, "position/x"), ValueAt(button, "position/y"));
    }
    return positions;
  }
};

TEST_F(GraphFormsTest, InputsAndOutputsShowTheirShape) {
  const Form input = CoreForms::BuildInputOutput(true, "x", {0, 3, 224, 224}, "float32");
  EXPECT_EQ(input.type, "onnx_input");
  EXPECT_EQ(input.word[0], "x");
  EXPECT_EQ(WordAt(input, "name"), "x");
  EXPECT_EQ(WordAt(input, "type/tensor_type/elem_type"), "float32");
  const Form& dimensions = vlt::test::At(input, "type/tensor_shape/dimensions");
  const std::vector<std::pair<std::string, float>> expected{
      {"N", 0}, {"3", 3}, {"224", 224}, {"224", 224}};
  // A dimension of 0 is shown as "N" while its value stays 0; the others show their number as text
  // and carry it as value too. ASSERT stops the test before the loop could index past a shorter
  // list.
  ASSERT_EQ(dimensions.subforms.size(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(dimensions.subforms[i].word[0], expected[i].first);
    EXPECT_EQ(dimensions.subforms[i].value[0], expected[i].second);
  }
  EXPECT_EQ(CoreForms::BuildInputOutput(false, "y", {1}, "int64").type, "onnx_output");
}

TEST_F(GraphFormsTest, ANodeIsAColouredQuadWithItsTensorButtons) {
  int printed = 0;
  ServicesGuard services({[&](const std::shared_ptr<Form>& node,
                              const std::shared_ptr<Form>& target, int first, float size) {
                            // The count proves that the service was called; without it the checks
                            // in here would pass unseen if it never ran.
                            ++printed;
                            EXPECT_EQ(node->type, "node");
                            EXPECT_EQ(target->type, "attribute_info");
                            // The attributes have to be attached to the node before the service is
                            // called, because the service gets the node itself.
                            EXPECT_TRUE(node->HasProperty("attributes"));
                            EXPECT_EQ(first, 0);
                            EXPECT_FLOAT_EQ(size, 0.015f);
                          },
                          {}});
  Form node = CoreForms::BuildNode("conv1", "Conv2D", {"abc", "w", "b"}, {"y0", "y1"}, true,
                                   std::make_shared<Form>("attributes"), true);
  EXPECT_EQ(printed, 1);
  EXPECT_EQ(node.type, "node");
  EXPECT_EQ(node.word[0], "Conv2D");
  EXPECT_EQ(WordAt(node, "name"), "conv1");

  // The quad uses half of the operator's colour, so a red of 0.8 in the table would become 0.4.
  const glm::vec3 colour = vlt::NodeColor("Conv2D");
  EXPECT_FLOAT_EQ(ValueAt(node, "quad_compact/color_override/r"), colour.r * 0.5f);
  EXPECT_FLOAT_EQ(ValueAt(node, "quad_compact/color_override/g"), colour.g * 0.5f);
  EXPECT_EQ(ValueAt(node, "quad_compact/width"), 0.5f);
  EXPECT_EQ(WordAt(node, "quad_compact/text"), "Conv2D");
  // The output anchor lies at the right edge, since its x equals the quad's width of 0.5.
  EXPECT_EQ(ValueAt(node, "quad_compact/quad_anchor_output/vertex/position/x"), 0.5f);
  EXPECT_EQ(ValueAt(node, "quad_compact/quad_anchor_input/vertex/position/y"), 0.25f);
  EXPECT_TRUE(vlt::test::At(node, "text_forms").HasProperty("attribute_info"));
  EXPECT_TRUE(vlt::test::At(node, "visualization").HasProperty("channels_last"));

  // The feature-map switch (its type sorts first), then the outputs stepping
  // down on the right and the inputs stepping up on the left.
  const std::vector<glm::vec2> expected{{0.23f, 0.0f},  {0.49877f, 0.0f}, {0.49877f, -0.17f},
                                        {-0.15f, 0.0f}, {-0.15f, 0.17f},  {-0.15f, 0.34f}};
  // Six buttons: the switch, two outputs at y 0 and -0.17, and three inputs at y 0, 0.17 and 0.34.
  // The vectors are compared exactly, without a tolerance.
  EXPECT_EQ(ButtonPositions(node), expected);
  // The indexes below follow the same order: 0 is the switch, 1 and 2 are the outputs, 3 is the
  // first input, "abc".
  const auto& buttons = node.GetSharedProperty("buttons")->subforms.children;
  EXPECT_EQ(buttons[0]->type, "button");
  // Each tensor button's click names its tensor; its label shows the name.
  Form& input_abc = *buttons[3];
  EXPECT_EQ(vlt::FirstWord(*input_abc.GetSharedFormByType("tensor", false)), "abc");
  EXPECT_EQ(WordAt(input_abc, "text"), "abc");
  EXPECT_FLOAT_EQ(ValueAt(input_abc, "text/position/x"), -0.09816f);
  EXPECT_EQ(ValueAt(*buttons[1], "text/position/x"), 0.18816f);
}

TEST_F(GraphFormsTest, PlainNodesAndUnknownOperators) {
  // Taken before the build, so that a colour lookup which adds an entry for the unknown operator
  // would show in the size below.
  const std::size_t table_size = vlt::node_colors.size();
  const Form node = Node("n", "MyCustomOp", {}, {"out"});
  // An operator without a colour of its own is drawn black.
  EXPECT_EQ(ValueAt(node, "quad_compact/color_override/r"), 0.0f);
  EXPECT_EQ(ValueAt(node, "quad_compact/color_override/b"), 0.0f);
  EXPECT_EQ(vlt::node_colors.size(), table_size);
  // With the flags off the visualization form is still there, but empty, and the one button left
  // belongs to the output "out".
  EXPECT_EQ(vlt::test::At(node, "visualization").subforms.size(), 0);
  EXPECT_EQ(node.GetPropertyReference("buttons").subforms.size(), 1);
  // Without an attributes form the node simply has none.
  const Form bare = CoreForms::BuildNode("m", "Relu", {}, {}, false, nullptr, false);
  EXPECT_FALSE(bare.HasProperty("attributes"));
}

// A graph of the node forms, with its edges between them by name.
std::shared_ptr<Form> MakeGraph(std::vector<Form> nodes,
                                std::vector<std::pair<std::string, std::string>> edges) {
  // The lists are taken by value and their forms moved into the graph, so callers reach a node
  // afterwards only through the graph. Nodes keep the order in which they are given, which lets
  // the tests pick them by index.
  auto graph = Form::MakeRoot("graph");
  graph->AddFormMove(Form("name", "g"));
  Form node_list("nodes");
  for (Form& node : nodes) node_list.AddFormMove(std::move(node));
  graph->AddFormMove(std::move(node_list));
  Form edge_list("edges");
  // The first name of a pair becomes "in" and the second "out": {"a", "b"} is an edge that places
  // a to the left of b.
  for (const auto& [in, out] : edges) {
    Form edge("edge");
    edge.AddFormMove(Form("in", in));
    edge.AddFormMove(Form("out", out));
    edge_list.AddFormMove(std::move(edge));
  }
  graph->AddFormMove(std::move(edge_list));
  return graph;
}

std::shared_ptr<Form> Holder(const std::string& type, std::vector<Form> children) {
  auto holder = Form::MakeRoot(type);
  for (Form& child : children) holder->AddFormMove(std::move(child));
  return holder;
}

// The name is stored twice, as the tensor's own word and as its "name" child, so a lookup by
// either one finds it.
Form Initializer(const std::string& name) {
  Form tensor("tensor", name);
  tensor.AddFormMove(Form("name", name));
  return tensor;
}

TEST_F(GraphFormsTest, NodeInputsLinkToWhatFeedsThem) {
  ServicesGuard services({{}, [](const std::shared_ptr<Form>&) {}});
  // "w" is both an initializer and a node output; "t" is the output of two nodes.
  auto graph =
      MakeGraph({Node("a", "Conv", {"x", "w"}, {"t", "w"}), Node("b", "Relu", {"t"}, {"t"}),
                 Node("c", "Add", {"t", "w", "lost"}, {"y"})},
                {});
  // These holders have to outlive the checks: the nodes link to their children weakly, and a link
  // to a destroyed form would lock to null.
  auto inputs = Holder("inputs", {CoreForms::BuildInputOutput(true, "x", {1}, "float32")});
  auto outputs = Holder("outputs", {CoreForms::BuildInputOutput(false, "y", {1}, "float32")});
  auto initializers = Holder("initializers", {Initializer("w")});
  vlt::test::CaptureOutput console(std::cout);
  const Form built = CoreForms::BuildGraph(graph, inputs, outputs, initializers);

  // The whole output is compared, so this also proves that no other input went unmatched.
  EXPECT_EQ(console.Finish(),
            "onnx_input: lost of node c with op_type  could not be matched to any elements in the "
            "graph\n");
  // Children are listed in alphabetical order of their type, not in the order they were added.
  EXPECT_EQ(ChildTypes(built), (std::vector<std::string>{
                                   "edges", "hierarchical_layout", "initializers", "inputs", "name",
                                   "nodes", "outputs", "position", "renderable", "skip_children"}));
  // The same uuid shows that the list passed in was taken over and not built anew.
  EXPECT_EQ(built.GetPropertyReference("inputs").uuid, inputs->uuid);
  EXPECT_EQ(ValueAt(built, "hierarchical_layout"), 1.0f);

  const auto nodes = graph->GetSharedProperty("nodes")->subforms.children;
  // Nodes a and b both have an output "t", so the expected target is fetched through its node; the
  // name alone would be ambiguous.
  std::shared_ptr<Form> output_t_of_a =
      nodes[0]->GetSharedProperty("outputs")->GetSubformWithWord("output", "t");
  struct Case {
    int node;
    const char* input;
    const char* points_to;
    std::shared_ptr<Form> target;
  };
  // When several elements share a name, an initializer wins over a node output, as "w" shows.
  // Among node outputs the first node wins: the "t" that feeds b comes from a, not from b's own
  // output of that name.
  const Case cases[] = {
      {0, "x", "onnx_input", inputs->subforms.children[0]},
      {0, "w", "initializer", initializers->subforms.children[0]},
      {1, "t", "node_output", output_t_of_a},
      {2, "w", "initializer", initializers->subforms.children[0]},
      {2, "lost", "nothing", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " of node " + std::to_string(c.node));
    std::shared_ptr<Form> input =
        nodes[c.node]->GetSharedProperty("inputs")->GetSubformWithWord("input", c.input);
    ASSERT_TRUE(input);
    EXPECT_EQ(WordAt(*input, "points_to"), c.points_to);
    // An unmatched input still has its vpointer form, but its link is empty. Locking that gives
    // null, which equals the null target of "lost".
    EXPECT_EQ(input->GetSharedProperty("vpointer")->link.lock(), c.target);
  }
  // A node output named like a graph output points to it.
  std::shared_ptr<Form> output_y =
      nodes[2]->GetSharedProperty("outputs")->GetSubformWithWord("output", "y");
  EXPECT_EQ(output_y->GetSharedProperty("vpointer")->link.lock(), outputs->subforms.children[0]);
}

TEST_F(GraphFormsTest, TheGraphIsLaidOutLeftToRight) {
  auto graph = MakeGraph(
      {Node("a", "Conv", {}, {"t"}), Node("b", "Relu", {"t"}, {"u"}), Node("c", "Gemm", {"u"}, {})},
      {{"a", "b"}, {"b", "c"}});
  // This copies the list but shares the forms, so the positions that BuildGraph writes are visible
  // through it.
  const auto nodes = graph->GetSharedProperty("nodes")->subforms.children;
  // Set before the layout runs, to show that only x and y are overwritten.
  nodes[2]->GetSharedProperty("position")->GetSharedProperty("z")->value[0] = 7.0f;
  CoreForms::BuildGraph(graph, Holder("inputs", {}), Holder("outputs", {}),
                        Holder("initializers", {}));
  const float xa = ValueAt(*nodes[0], "position/x");
  const float xb = ValueAt(*nodes[1], "position/x");
  const float xc = ValueAt(*nodes[2], "position/x");
  // The edges form the chain a, b, c, so x grows from node to node while the ends of the chain
  // stay at the same height.
  EXPECT_LT(xa, xb);
  EXPECT_LT(xb, xc);
  EXPECT_FLOAT_EQ(ValueAt(*nodes[0], "position/y"), ValueAt(*nodes[2], "position/y"));
  // graphviz places 1-inch nodes; an inch is 1.25 units across.
  EXPECT_GT(xb - xa, 1.25f);
  EXPECT_EQ(ValueAt(*nodes[2], "position/z"), 7.0f);

  // A graph without nodes is still completed.
  auto empty = std::make_shared<Form>("graph");
  // The three lists may be null as well, and the graph here has neither a node list nor an edge
  // list.
  const Form built = CoreForms::BuildGraph(empty, nullptr, nullptr, nullptr);
  EXPECT_TRUE(built.HasProperty("hierarchical_layout"));
}

TEST_F(GraphFormsTest, AnEdgeBetweenLayersHasARowPerPair) {
  // The second number is the row count: layers of 3 and 4 rows give 3 * 4 = 12 pairs, and the edge
  // carries one uuid for each of them.
  auto three = std::make_shared<Form>("layer", 0.0f, 3UL, true, true, true);
  auto four = std::make_shared<Form>("layer", 0.0f, 4UL, true, true, true);
  std::shared_ptr<Form> edge = CoreForms::BuildEdgeFromVpointers(three, four);
  EXPECT_EQ(edge->type, "edge");
  EXPECT_EQ(edge->uuid.size(), 12u);
  const auto pointers = edge->GetAllSharedProperties("vpointer");
  ASSERT_EQ(pointers.size(), 2u);
  // The order of the two pointers tells the ends apart: the first argument comes first.
  EXPECT_EQ(pointers[0]->link.lock(), three);
  EXPECT_EQ(pointers[1]->link.lock(), four);
  for (const char* type : {"renderable", "weight", "show_activation"}) {
    // These children need a row per pair too, or a pair could not have a weight or visibility of
    // its own.
    EXPECT_EQ(edge->GetSharedProperty(type)->uuid.size(), 12u) << type;
  }
  // Without its second layer the number of pairs is unknown, so the call throws and returns no
  // partial edge.
  EXPECT_THROW(CoreForms::BuildEdgeFromVpointers(three, nullptr), std::invalid_argument);
}

}  // namespace
