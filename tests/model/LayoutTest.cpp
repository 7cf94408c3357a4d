/*
 * Checks graph placement from the outside in: fixture models built whole, then graph forms and
 * hand-placed graphs handed straight to the layout and its Graphviz wrapper. Model tests flatten
 * the built form into a map from name to boxed form and compare positions through it, counting
 * curves separately. Two paths are covered, the dot layout with curves and the column layout with
 * plain edges, and an unusable engine name forces the switch between them. That engine name is
 * static state shared by the whole process, so the fixture puts it back after each test.
 */
#include <graphviz/cgraph.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "ModelTestSupport.h"
#include "model/GraphLayout.h"
#include "model/ONNXHelper.h"
#include "support/Process.h"
#include "ui/CoreForms.h"

namespace {

using vlt::test::ChildValue;
using vlt::test::PositionOf;

class LayoutTest : public vlt::test::QuietTest {
 protected:
  void TearDown() override {
    // Two tests set this static to an engine that does not exist. Without the reset, the tests
    // that run after them in the same process would take the failure path as well.
    Graphviz_CGraph::layout_engine = "dot";
    QuietTest::TearDown();
  }
};

// Every record form with a box, by its word (and name, for nodes).
std::map<std::string, std::shared_ptr<Form>> BoxedForms(const std::shared_ptr<Form>& model) {
  // Keyed by name, so if two boxed forms shared a name the later one would replace the earlier.
  // Forms without a quad_compact have no box to compare and are passed over.
  std::map<std::string, std::shared_ptr<Form>> forms;
  std::shared_ptr<Form> graph = model->GetSharedProperty("graph");
  for (const char* holder : {"inputs", "nodes", "outputs"}) {
    for (const auto& form : graph->GetSharedProperty(holder)->GetAllSubForms(false)) {
      if (form->HasProperty("quad_compact")) forms[vlt::test::ChildWord(*form, "name")] = form;
    }
  }
  return forms;
}

std::size_t CountForms(const std::shared_ptr<Form>& root, const std::string& type) {
  return root->GetAllSharedFormsByType(type, false, false).size();
}

TEST_F(LayoutTest, DotLaysAChainOutFromLeftToRightWithOneCurvePerEdge) {
  std::shared_ptr<Form> model = vlt::test::BuiltFixture("chain.onnx", true);
  std::map<std::string, std::shared_ptr<Form>> forms = BoxedForms(model);
  const char* order[] = {"X", "add", "mul", "sigmoid", "Y"};
  // Starts at 1 so that each box is compared with the one before it. In a chain x must grow
  // strictly from box to box while y stays the same.
  for (std::size_t i = 1; i < std::size(order); ++i) {
    EXPECT_LT(PositionOf(*forms[order[i - 1]]).x, PositionOf(*forms[order[i]]).x) << order[i];
    EXPECT_FLOAT_EQ(PositionOf(*forms[order[i - 1]]).y, PositionOf(*forms[order[i]]).y) << order[i];
  }
  // Five boxes in a row are joined by four edges: X to add, add to mul, mul to sigmoid, sigmoid to
  // Y.
  EXPECT_EQ(CountForms(model, "spline"), 4u);
  // Y is left out because no edge leaves it. A curve hangs below the vertex of its source's output
  // anchor, so each of these four vertices holds exactly one.
  for (const char* source : {"X", "add", "mul", "sigmoid"}) {
    std::shared_ptr<Form> vertex = forms[source]
                                       ->GetSharedFormByType("quad_anchor_output", false)
                                       ->GetSharedProperty("vertex");
    EXPECT_EQ(vertex->GetAllSharedProperties("spline").size(), 1u) << source;
  }
  // The leftmost input ends up at the graph's origin.
  EXPECT_FLOAT_EQ(PositionOf(*model->GetSharedProperty("graph")).x, -PositionOf(*forms["X"]).x);
}

TEST_F(LayoutTest, AFailingDotFallsBackToTheColumnLayout) {
  // The reference is built while the engine name is still valid and with the hierarchical layout
  // switched off, so it shows the column layout chosen on purpose rather than by fallback.
  std::shared_ptr<Form> basic = vlt::test::BuiltFixture("chain.onnx", false);
  EXPECT_EQ(ChildValue(*basic->GetSharedProperty("graph"), "hierarchical_layout"), 0.0f);
  Graphviz_CGraph::layout_engine = "no_such_engine";
  std::shared_ptr<Form> fallen = vlt::test::BuiltFixture("chain.onnx", true);
  EXPECT_NE(Stdout().find("Could not use hierarchical graph layout, resorting to basic layout"),
            std::string::npos);

  std::map<std::string, std::shared_ptr<Form>> expected = BoxedForms(basic);
  std::map<std::string, std::shared_ptr<Form>> actual = BoxedForms(fallen);
  // This has to stop the test on a mismatch: actual[name] below inserts a null pointer for a name
  // the fallback lost, and PositionOf would then dereference it.
  ASSERT_EQ(actual.size(), expected.size());
  for (const auto& [name, form] : expected)
    EXPECT_EQ(PositionOf(*actual[name]), PositionOf(*form)) << name;
  // The same four connections appear as plain edges, and no half-finished curve remains from the
  // failed attempt.
  EXPECT_EQ(CountForms(fallen, "spline"), 0u);
  EXPECT_EQ(CountForms(fallen, "edge"), 4u);
}

TEST_F(LayoutTest, ColumnLayoutPlacesByDepthAndStacksWithinAColumn) {
  std::shared_ptr<Form> chain = vlt::test::BuiltFixture("chain.onnx", false);
  std::map<std::string, std::shared_ptr<Form>> forms = BoxedForms(chain);
  // Depth and layer agree up to sigmoid, but the output Y has depth 4 and layer 5, which leaves
  // one column empty before it.
  struct Expect {
    const char* name;
    float depth;
    float layer;
  } expects[] = {{"X", 0, 0}, {"add", 1, 1}, {"mul", 2, 2}, {"sigmoid", 3, 3}, {"Y", 4, 5}};
  for (const Expect& e : expects) {
    const Form& form = *forms[e.name];
    EXPECT_EQ(ChildValue(form, "max_depth"), e.depth) << e.name;
    EXPECT_EQ(ChildValue(form, "layer_number"), e.layer) << e.name;
    // x is the layer plus one: sigmoid in layer 3 stands at x = 4 and Y in layer 5 at x = 6. With
    // a single box in each column, y stays 0.
    EXPECT_EQ(PositionOf(form), glm::vec3(e.layer + 1, 0, 0)) << e.name;
  }
  std::shared_ptr<Form> edge = forms["X"]->GetSharedProperty("edge");
  ASSERT_TRUE(edge);
  EXPECT_FALSE(edge->HasProperty("weight"));
  // The edge's second pointer must lead to the very vertex form of add's input anchor, not to an
  // equal copy, hence the comparison of pointers.
  EXPECT_EQ(
      edge->GetAllSharedProperties("vpointer")[1]->link.lock(),
      forms["add"]->GetSharedFormByType("quad_anchor_input", false)->GetSharedProperty("vertex"));

  // Two nodes at one depth: the second above the first by its height and the gap.
  std::map<std::string, std::shared_ptr<Form>> pair =
      BoxedForms(vlt::test::BuiltFixture("two_outputs.onnx", false));
  EXPECT_FLOAT_EQ(PositionOf(*pair["relu"]).y, 0.0f);
  // 0.6 is the box height and the gap together. The output A at x = 4 is in layer 3 by the rule x
  // = layer + 1.
  EXPECT_FLOAT_EQ(PositionOf(*pair["neg"]).y, 0.6f);
  EXPECT_FLOAT_EQ(PositionOf(*pair["A"]).x, 4.0f);
}

TEST_F(LayoutTest, TheOriginMovesEveryPositionAndSetsZOnlyWhenNotZero) {
  std::shared_ptr<ONNXMapper> mapper = vlt::test::MappedFixture("chain.onnx");
  ONNX2Form::BuildForm(mapper, true, glm::vec3(0.0f, 0.0f, 2.0f));
  std::map<std::string, std::shared_ptr<Form>> forms = BoxedForms(mapper->onnx_model->form);
  for (const auto& [name, form] : forms) EXPECT_EQ(PositionOf(*form).z, 2.0f) << name;

  // A z set by hand marks the form. The next layout has an origin with z = 0, so if it wrote z
  // regardless, the 5 would be lost.
  forms["add"]->GetPropertyRefMutable("position").GetPropertyRefMutable("z").value[0] = 5.0f;
  GraphLayout{glm::vec3(0.0f)}.HierarchicalDotLayout(mapper);
  EXPECT_EQ(PositionOf(*forms["add"]).z, 5.0f);
  // A second layout attaches a second set of curves.
  EXPECT_EQ(CountForms(mapper->onnx_model->form, "spline"), 8u);
}

// A graph form as the generic graph builder makes it: named nodes with boxes
// and edges naming their ends.
std::shared_ptr<Form> GraphForm(const std::vector<std::string>& nodes,
                                const std::vector<std::pair<std::string, std::string>>& edges) {
  // Each pair is stored as "in" then "out"; in the test below the "in" end comes out to the left
  // of the "out" end. Names are not checked here, so duplicates and unknown ends can be passed on
  // purpose.
  auto graph = Form::MakeRoot("graph");
  std::shared_ptr<Form> node_holder = graph->AddFormMove(Form("nodes"));
  for (const std::string& name : nodes) {
    std::shared_ptr<Form> node = ONNX2Form::BuildNode(name, glm::vec3(0.0f));
    std::shared_ptr<Form> quad = node->GetSharedProperty("quad_compact");
    ONNX2Form::AddEdgeAnchorsToShape(quad, true, true);
    node_holder->AddForm(node);
  }
  std::shared_ptr<Form> edge_holder = graph->AddFormMove(Form("edges"));
  for (const auto& [in, out] : edges) {
    Form edge("edge");
    edge.AddFormMove(Form("in", in));
    edge.AddFormMove(Form("out", out));
    edge_holder->AddFormMove(std::move(edge));
  }
  return graph;
}

TEST_F(LayoutTest, GraphFormsLayOutByTheirNodeNames) {
  // The name "b" occurs twice and "nowhere" belongs to no node. The later "b" takes part in the
  // layout while the first keeps the zero position it was built with. The edge to "nowhere" gets
  // no curve, so three edges give two.
  std::shared_ptr<Form> graph =
      GraphForm({"a", "b", "c", "b"}, {{"a", "b"}, {"b", "c"}, {"c", "nowhere"}});
  GraphLayout{glm::vec3(0.0f)}.HierarchicalDotLayout(graph);
  std::vector<std::shared_ptr<Form>> nodes =
      graph->GetSharedProperty("nodes")->GetAllSubForms(false);
  EXPECT_LT(PositionOf(*nodes[0]).x, PositionOf(*nodes[3]).x);  // the later "b" is placed
  EXPECT_LT(PositionOf(*nodes[3]).x, PositionOf(*nodes[2]).x);
  EXPECT_EQ(PositionOf(*nodes[1]), glm::vec3(0.0f));
  EXPECT_EQ(CountForms(graph, "spline"), 2u);

  // A bare graph form has no column layout to resort to: the message is the shorter one and the
  // form gains no curves. Comparing the whole output also shows that nothing else was printed.
  Graphviz_CGraph::layout_engine = "no_such_engine";
  std::shared_ptr<Form> untouched = GraphForm({"a", "b"}, {{"a", "b"}});
  GraphLayout{glm::vec3(0.0f)}.HierarchicalDotLayout(untouched);
  EXPECT_EQ(Stdout(), "Could not use hierarchical graph layout\n");
  EXPECT_EQ(CountForms(untouched, "spline"), 0u);
}

TEST_F(LayoutTest, CurvesSpanTheDistanceBetweenTheirEnds) {
  // The points lie at fixed shares of the distance. For x the distance is 2, so 30% and 70% give
  // 0.6 and 1.4; for y it is -1, so 10% and 90% give -0.1 and -0.9. Note the signs: -2 in x yields
  // rising positive values, while -1 in y stays negative.
  Form curve = GraphLayout::BuildSplines({0, 0, 0}, {-2, -1, 0}, 1.0f, 1.0f);
  ASSERT_EQ(curve.type, "spline");
  const Form& vertex = curve.GetPropertyReference("vertex");
  const Form& position = vertex.GetPropertyReference("position");
  const std::vector<float> xs = position.GetProperty("x").value;
  const std::vector<float> ys = position.GetProperty("y").value;
  const std::vector<float> expected_x = {0.002f, 0.004f, 0.6f, 1.4f, 1.998f, 2.0f};
  const std::vector<float> expected_y = {0.0f, 0.0f, -0.1f, -0.9f, -1.0f, -1.0f};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(xs[i], expected_x[i]) << i;
    EXPECT_FLOAT_EQ(ys[i], expected_y[i]) << i;
  }
  EXPECT_EQ(position.GetProperty("z").value, std::vector<float>(6, 0.0f));
  // Colours run parallel to the points, so six points need six entries in each channel.
  EXPECT_EQ(vertex.GetPropertyReference("color").GetProperty("r").value.size(), 6u);
  EXPECT_FLOAT_EQ(vertex.GetPropertyReference("color").GetProperty("g").value[2], 36.0f / 255.0f);
  EXPECT_EQ(vertex.GetPropertyReference("renderable").GetProperty("as_curve").word[0], "smooth");

  // Ends 2 inches apart: 0.4 inch of the gap is the boxes', the rest scaled.
  Graphviz_CGraph graph("curves", 72.0f);
  Graphviz_CGraph::Node tail = graph.addNode("tail");
  Graphviz_CGraph::Node head = graph.addNode("head");
  // Positions are written by hand as Graphviz attributes, in points, so no layout engine has to
  // run. agsafeset declares the attribute with the given default if the graph lacks it; the casts
  // are there because it takes non-const strings.
  agsafeset(tail, const_cast<char*>("pos"), const_cast<char*>("0,0"), const_cast<char*>(""));
  agsafeset(head, const_cast<char*>("pos"), const_cast<char*>("144,72"), const_cast<char*>(""));
  auto anchor = std::make_shared<Form>("vertex");
  std::unordered_map<void*, GraphLayout::EdgeNodes> edges;
  edges[graph.addEdge(tail, head, "e")] = GraphLayout::EdgeNodes{tail, head, anchor, nullptr, 0};
  // In x, (2 - 0.4) * 1.25 = 2, whose 30% and 70% are the 0.6 and 1.4 below. In y the 72 points
  // are 1 inch, and nothing is taken off for the boxes: 1 * 1.6 = 1.6.
  GraphLayout::DrawEdgeSplines(&graph, edges, 1.25f, 1.6f);
  const Form& drawn =
      anchor->GetPropertyReference("spline").GetPropertyReference("vertex").GetPropertyReference(
          "position");
  EXPECT_FLOAT_EQ(drawn.GetProperty("x").value[2], 0.6f);
  EXPECT_FLOAT_EQ(drawn.GetProperty("x").value[3], 1.4f);
  EXPECT_FLOAT_EQ(drawn.GetProperty("y").value[5], 1.6f);
}

std::string DotText(Graphviz_CGraph& graph) {
  std::filesystem::path dir = vlt::test::MakeTempDir("veltra-dot");
  std::string path = (dir / "graph.dot").string();
  // A failed write is recorded but does not stop the helper, which then returns an empty text.
  EXPECT_TRUE(graph.writeDotToFile(path));
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  std::filesystem::remove_all(dir);
  return text.str();
}

TEST_F(LayoutTest, TheWrapperDeclaresAttributesAndReadsPositionsInUserInches) {
  {
    // The braces end this wrapper's life before the next one is made, since just one may exist at
    // a time. The loop below does the same by making its graph inside the body.
    Graphviz_CGraph half("g", 36.0f);
    half.setGraphOrdering(false, false);
    half.setGraphRankDirectionLR(false);
    half.setDefaultNodeSize(1.0f, 1.0f);
    const std::string text = DotText(half);
    EXPECT_EQ(text.find("ordering"), std::string::npos) << text;
    EXPECT_NE(text.find("rankdir=RL"), std::string::npos) << text;
    // At 36 units to the inch, a width of 1 user inch becomes 36 / 72 = 0.5 Graphviz inch. The
    // scaling is done by the wrapper, so the dpi written stays 72.
    EXPECT_NE(text.find("width=0.5"), std::string::npos) << text;
    EXPECT_NE(text.find("dpi=72"), std::string::npos) << text;
  }

  // When both directions are asked for, "in" wins.
  for (auto [in, out, word] :
       {std::tuple{true, true, "ordering=in"}, std::tuple{false, true, "ordering=out"}}) {
    Graphviz_CGraph graph("g", 72.0f);
    graph.setGraphOrdering(in, out);
    EXPECT_NE(DotText(graph).find(word), std::string::npos) << word;
  }

  Graphviz_CGraph graph("g", 72.0f);
  Graphviz_CGraph::Node a = graph.addNode("a");
  Graphviz_CGraph::Node b = graph.addNode("b");
  EXPECT_EQ(graph.getNode("a"), a);
  EXPECT_EQ(graph.getNode("missing"), nullptr);
  agsafeset(a, const_cast<char*>("pos"), const_cast<char*>("144,72"), const_cast<char*>(""));
  EXPECT_EQ(graph.getNodePos(a), (std::array<float, 2>{2.0f, 1.0f}));
  Graphviz_CGraph::Edge edge = graph.addEdge(a, b, "ab");
  // The item marked "e" is the arrow's end point, 144,0 or (2, 0) in inches, and is not counted
  // among the four curve points. There is no item for the start, which is reported as (-1, -1).
  agsafeset(edge, const_cast<char*>("pos"), const_cast<char*>("e,144,0 0,0 72,0 72,72 144,72"),
            const_cast<char*>(""));
  EdgeSpline spline = graph.getEdgeSplines(edge);
  EXPECT_EQ(spline.end, (std::array<float, 2>{2.0f, 0.0f}));
  EXPECT_EQ(spline.start, (std::array<float, 2>{-1.0f, -1.0f}));
  EXPECT_EQ(spline.points.size(), 4u);
  EXPECT_FALSE(graph.writeDotToFile("/nonexistent-folder/graph.dot"));
  EXPECT_EQ(Stdout(), "Could not write dot to file\n");
}

TEST_F(LayoutTest, OnlyOneWrapperExistsAtATime) {
  std::atomic<bool> second_made = false;
  // Declared outside the braces because it can be joined only after the first wrapper is gone; a
  // join inside them would wait for a thread that is itself waiting.
  std::thread other;
  {
    Graphviz_CGraph first("first", 72.0f);
    other = std::thread([&] {
      Graphviz_CGraph second("second", 72.0f);
      second_made = true;
    });
    // Gives the other thread time to reach its constructor. On a slow machine the check may pass
    // without proving much, but it will not fail wrongly while the constructor waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(second_made);
  }
  other.join();
  EXPECT_TRUE(second_made);
}

TEST(SplitString, AppendsPiecesBetweenDelimiters) {
  // The vector starts filled to show that pieces are appended, not assigned. The double space
  // yields an empty piece between "a" and "b", while the space at the end yields none.
  std::vector<std::string> pieces{"kept"};
  Util::splitString("a  b c ", pieces, ' ');
  EXPECT_EQ(pieces, (std::vector<std::string>{"kept", "a", "", "b", "c"}));
  Util::splitString("", pieces, ' ');
  EXPECT_EQ(pieces.size(), 5u);
}

}  // namespace
