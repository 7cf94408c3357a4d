// Model graphs on the real renderer: the cached geometry of hand-built graph
// forms (read back from the GL's buffers), its pixels and picks, rebuilds of
// dynamic graphs, and the per-frame buttons and previews.
#include <gtest/gtest.h>

#include "RenderFixture.h"
#include "form/FormFields.h"
#include "render/FormRows.h"

namespace {

using vlt::test::CompactQuad;
using vlt::test::OrthoPanel;
using vlt::test::Xyz;
using Vertex = RendererOpenGL3::Bin::DeferredVertex;

// Also the key under which the tests look up the button bin in buttons.stable, so the generated
// forms and the lookups must use the same string.
constexpr const char* kButtonTexture = "images/ui/default_texture.png";

// The extra text goes inside the vertex, not beside it: a spline passed here becomes a property of
// the anchor's vertex, which is where the many-nodes test looks for it.
std::string Anchor(const std::string& type, float x, float y, const std::string& inside = "") {
  return "<" + type + "><vertex>" + Xyz("position", std::to_string(x), std::to_string(y), "0") +
         inside + "</vertex></" + type + ">";
}

// A spline of three points from (x, y) to the right.
std::string Spline(float x, float y) {
  // One vertex form holds the whole curve as comma-separated rows, one per point, so x = 0.06
  // gives "0.06,0.08,0.10" and row k is point k.
  const std::string xs =
      std::to_string(x) + "," + std::to_string(x + 0.02f) + "," + std::to_string(x + 0.04f);
  const std::string ys = std::to_string(y) + "," + std::to_string(y) + "," + std::to_string(y);
  return "<spline><vertex value=\"0,0,0\">" + Xyz("position", xs, ys, "0,0,0") +
         "</vertex></spline>";
}

// A node whose 0.06-wide quad of colour (r, g, b) sits at (x, y), with its
// anchors, one spline when `spline` and a tensor button below it.
std::string Node(float x, float y, float r, float g, float b, bool spline = true) {
  // Both anchors sit at half the quad's height, the input on its left edge and the output on its
  // right. The spline starts exactly at the output anchor.
  const std::string anchors = Anchor("quad_anchor_input", x, y + 0.03f) +
                              Anchor("quad_anchor_output", x + 0.06f, y + 0.03f,
                                     spline ? Spline(x + 0.06f, y + 0.03f) : "");
  // The button spans y - 0.03 to y - 0.01, leaving a gap of 0.01 under the quad so that a pixel
  // probe can hit one without the other.
  const std::string button =
      "<tensor_button>" +
      CompactQuad("", x, y - 0.03f, 0.02f, 0.02f, 1, 1, 1,
                  std::string("<texture word=\"") + kButtonTexture + "\"/>") +
      "</tensor_button>";
  // Callers edit this text: one cuts the last seven characters, "</node>", to append an edge, and
  // another inserts more buttons before the first "</buttons>". Keep both endings as they are.
  return "<node>" + CompactQuad("", x, y, 0.06f, 0.06f, r, g, b, anchors) + "<buttons>" + button +
         "</buttons></node>";
}

// A "quad" of four corners from (x, y), `side` wide, in colour (r, g, b).
std::string FourCornerQuad(float x, float y, float side, float r, float g, float b) {
  // The corners go round the square in order, so consecutive vertices share a side.
  const float xs[] = {x, x + side, x + side, x};
  const float ys[] = {y, y, y + side, y + side};
  std::string text = "<quad>" + vlt::test::Rgb("color_override", r, g, b);
  for (int i = 0; i < 4; ++i) {
    text += "<vertex>" + Xyz("position", std::to_string(xs[i]), std::to_string(ys[i]), "0") +
            "</vertex>";
  }
  return text + "</quad>";
}

// Builds a graph from text, draws it and then inspects what the renderer cached for it. The cache
// entry is found by the graph's first uuid, and the tests ask for it only after DrawFrames has
// run.
class Graphs : public vlt::test::RendererTest {
 protected:
  Form& Graph() { return form->GetFormRefByType("graph", false); }
  RendererOpenGL3::OnnxGraph& Entry() { return renderer->graphs.at(vlt::FirstUuid(Graph())); }

  // The colours of the uploaded quads, in upload order.
  std::vector<glm::vec3> QuadColours() {
    const RendererOpenGL3::GpuBin& quads = Entry().quads;
    // Sized by the uploaded count, because the vertices on the CPU side may already have been
    // released after the upload.
    std::vector<Vertex> vertices(quads.uploaded_count);
    glBindBuffer(GL_ARRAY_BUFFER, quads.vertex_buffer.id);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0,
                       static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex)), vertices.data());
    std::vector<glm::vec3> colours;
    // A quad is uploaded as six vertices, so three nodes give 18 and the colours are taken at 0, 6
    // and 12. Only the first vertex of each quad is looked at.
    for (std::size_t i = 0; i < vertices.size(); i += 6) colours.push_back(vertices[i].color);
    return colours;
  }
};

// By default only the first two nodes carry a spline, which lets a test tell curves per spline
// from curves per node. The extra text lands directly under the graph, before its nodes.
std::string ThreeNodeGraph(const std::string& extra = "", bool third_has_spline = false) {
  return "<graph><renderable/><hierarchical_layout value=\"1\"/>" + extra + "<nodes>" +
         Node(-0.2f, 0.1f, 1, 0, 0) + Node(0.0f, 0.1f, 0, 1, 0) +
         Node(0.15f, -0.1f, 0, 0, 1, third_has_spline) + "</nodes></graph>";
}

TEST_F(Graphs, AHierarchicalGraphDrawsItsCurvesColouredNodeQuadsAndButtons) {
  form = Load(OrthoPanel(ThreeNodeGraph()));
  DrawFrames(2);
  RendererOpenGL3::OnnxGraph& graph = Entry();
  EXPECT_TRUE(graph.hierarchical);
  ASSERT_EQ(graph.curves.size(), 2u) << "one curve per spline";
  for (const auto& curve : graph.curves) EXPECT_EQ(curve.uploaded_count, 3u);
  // Three nodes with an input and an output anchor each.
  EXPECT_EQ(graph.anchor_points.uploaded_count, 6u);
  ASSERT_EQ(graph.buttons.stable.size(), 1u) << "buttons sharing a texture share a bin";
  // Three buttons of six vertices each, all in the one bin of their texture.
  EXPECT_EQ(graph.buttons.stable.at(kButtonTexture).uploaded_count, 18u);
  // Capacity is checked rather than size, since a vector that was merely cleared would still hold
  // its memory.
  EXPECT_EQ(graph.quads.vertices.capacity(), 0u) << "the GPU holds the geometry";

  // Listed in document order, matching the table below. Each centre is the node's corner plus 0.03
  // both ways, so (-0.2, 0.1) gives (-0.17, 0.13).
  const auto nodes = Graph().GetAllFormPtrsByType("node");
  const struct {
    glm::vec3 centre;
    glm::u8vec4 colour;
  } quads[] = {{{-0.17f, 0.13f, 0}, {255, 0, 0, 255}},
               {{0.03f, 0.13f, 0}, {0, 255, 0, 255}},
               {{0.18f, -0.07f, 0}, {0, 0, 255, 255}}};
  for (std::size_t i = 0; i < 3; ++i) {
    const glm::ivec2 p = ScreenOf(quads[i].centre);
    EXPECT_EQ(PixelAt(p.x, p.y), quads[i].colour) << i;
    // A pick yields the uuid of the node's quad_compact, not that of the node.
    EXPECT_EQ(FormAt(p.x, p.y), vlt::FirstUuid(nodes[i]->GetPropertyReference("quad_compact")))
        << i;
  }
  // A button is drawn below its node, over the background.
  const glm::ivec2 button = ScreenOf({-0.19f, 0.08f, 0});
  // This point is clear of all geometry: x = -0.1 falls between the first two nodes, and y = -0.2
  // is below the lowest button, which ends at -0.13.
  const glm::ivec2 background = ScreenOf({-0.1f, -0.2f, 0});
  EXPECT_NE(PixelAt(button.x, button.y), PixelAt(background.x, background.y));
}

TEST_F(Graphs, NodesAreCollectedLastToFirstAndADynamicGraphKeepsOneCurvePerSpline) {
  form = Load(OrthoPanel(ThreeNodeGraph("<dynamic/>", true)));
  // Several frames are needed to see accumulation: curves appended at each rebuild without
  // dropping the old ones would count 3, 6, 9.
  for (int frame = 0; frame < 3; ++frame) {
    DrawFrames(1);
    EXPECT_EQ(Entry().curves.size(), 3u) << "frame " << frame;
  }
  // The document order is red, green, blue, so the upload order is the reverse.
  EXPECT_EQ(QuadColours(), (std::vector<glm::vec3>{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}));
}

// A graph of many nodes is binned in parts and put together again: the parts
// must land in node order, and every anchor and curve point must record where
// it was drawn, on the first build (records made apart) and on a rebuild of a
// moved graph (records written again).
TEST_F(Graphs, AGraphOfManyNodesKeepsTheirOrderAndEveryPointRecordsWhereItWasDrawn) {
  constexpr int kNodes = 150;
  // The first node also carries many more buttons, each with a one-letter text.
  constexpr int kMoreButtons = 199;
  std::string nodes;
  for (int i = 0; i < kNodes; ++i) {
    const float x = -0.4f + 0.005f * static_cast<float>(i), y = 0.1f * static_cast<float>(i % 5);
    // The red channel encodes the node's index as i / 150. Neighbours differ by about 0.0067, far
    // above the 1e-5 tolerance used later, so the colours alone prove the order.
    nodes += Node(x, y, static_cast<float>(i) / kNodes, 0, 0);
  }
  std::string more;
  for (int b = 0; b < kMoreButtons; ++b) {
    more += "<tensor_button>" +
            CompactQuad("", 0.001f * static_cast<float>(b), -0.3f, 0.001f, 0.001f, 1, 1, 1,
                        std::string("<texture word=\"") + kButtonTexture + "\"/>") +
            "<text word=\"t\"/></tensor_button>";
  }
  // find() stops at the first match, so the additional buttons all go to node 0, after the button
  // it already has.
  nodes.insert(nodes.find("</buttons>"), more);
  form = Load(OrthoPanel("<graph><renderable/><dynamic/><hierarchical_layout value=\"1\"/>" +
                         Xyz("position", "0", "0", "0") + "<nodes>" + nodes + "</nodes></graph>"));
  auto read_back = [](const RendererOpenGL3::GpuBuffers& bin) {
    std::vector<Vertex> vertices(bin.uploaded_count);
    glBindBuffer(GL_ARRAY_BUFFER, bin.vertex_buffer.id);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0,
                       static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex)), vertices.data());
    return vertices;
  };
  // Reads back the position that drawing recorded in the form itself, for one row of a vertex that
  // may hold several points.
  auto world_of = [](const Form& vertex, std::size_t row) {
    const Form& world = vertex.GetPropertyReference("world_position");
    return glm::vec3(vlt::render::RowValue(world.GetPropertyReference("x"), row),
                     vlt::render::RowValue(world.GetPropertyReference("y"), row),
                     vlt::render::RowValue(world.GetPropertyReference("z"), row));
  };
  const auto node_forms = Graph().GetPropertyPointerMUTABLE("nodes")->GetAllFormPtrsByType("node");
  ASSERT_EQ(node_forms.size(), static_cast<std::size_t>(kNodes));
  // The first pass checks the initial build with the graph at the origin; the second moves it by
  // 0.25 in place and checks the rebuild of the same forms.
  for (const float shift : {0.0f, 0.25f}) {
    Graph().GetPropertyPointerMUTABLE("position")->GetPropertyPointerMUTABLE("x")->value[0] = shift;
    DrawFrames(1);
    RendererOpenGL3::OnnxGraph& graph = Entry();
    const std::vector<glm::vec3> colours = QuadColours();
    ASSERT_EQ(colours.size(), static_cast<std::size_t>(kNodes));
    ASSERT_EQ(graph.curves.size(), static_cast<std::size_t>(kNodes));
    // 150 node buttons and 199 additional ones make 349 quads, or 2094 vertices.
    ASSERT_EQ(graph.buttons.stable.at(kButtonTexture).uploaded_count, 6u * (kNodes + kMoreButtons));
    // Each additional button has a single letter, so the font bin holds one entry per button.
    ASSERT_EQ(graph.font_bin.uploaded_count, static_cast<std::uint64_t>(kMoreButtons));
    // The first node is binned last, its buttons in their order.
    const std::vector<Vertex> buttons = read_back(graph.buttons.stable.at(kButtonTexture));
    for (int b = 1; b < kMoreButtons; ++b) {
      // Node 0 comes last, so its own button is quad 149 and additional button b is quad 150 + b.
      // For b = 1 that is vertex 906, compared with 900; the loop starts at 1 because each step
      // needs a predecessor.
      const std::size_t at = 6u * (kNodes + static_cast<std::size_t>(b));
      EXPECT_NEAR(buttons[at].position.x - buttons[at - 6].position.x, 0.001f, 1e-4f) << b;
    }
    const std::vector<Vertex> anchors = read_back(graph.anchor_points);
    const std::vector<Vertex> curves = read_back(graph.curve_runs);
    ASSERT_EQ(anchors.size(), 2u * kNodes);
    for (int j = 0; j < kNodes; ++j) {
      // The nodes are collected last to first.
      const Form& node = *node_forms[static_cast<std::size_t>(kNodes - 1 - j)];
      EXPECT_NEAR(colours[static_cast<std::size_t>(j)].r,
                  static_cast<float>(kNodes - 1 - j) / kNodes, 1e-5f);
      const Form& quad = node.GetPropertyReference("quad_compact");
      const Form& input =
          quad.GetPropertyReference("quad_anchor_input").GetPropertyReference("vertex");
      const Form& output =
          quad.GetPropertyReference("quad_anchor_output").GetPropertyReference("vertex");
      // Anchors are stored in pairs, input at 2j and output at 2j + 1.
      const glm::vec3 drawn_input = anchors[2 * static_cast<std::size_t>(j)].position;
      EXPECT_NEAR(drawn_input.x,
                  vlt::render::RowValue(
                      input.GetPropertyReference("position").GetPropertyReference("x"), 0) +
                      shift,
                  1e-5f);
      // Exact equality is intended here: the record must be the very value that was uploaded. The
      // check above allows a tolerance because it adds the shift itself.
      EXPECT_EQ(world_of(input, 0), drawn_input) << "node " << j << " shift " << shift;
      EXPECT_EQ(world_of(output, 0), anchors[2 * static_cast<std::size_t>(j) + 1].position);
      // Each curve lies where its own first vertex says, its points in order.
      const std::size_t first =
          static_cast<std::size_t>(graph.curve_firsts[static_cast<std::size_t>(j)]);
      ASSERT_EQ(graph.curve_counts[static_cast<std::size_t>(j)], 3);
      // The spline hangs off the output anchor's vertex, and its single vertex form holds the
      // three points as rows.
      const Form& points = output.GetPropertyReference("spline").GetPropertyReference("vertex");
      for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(world_of(points, k), curves[first + k].position) << "curve " << j;
      }
    }
  }
}

// The graph has no hierarchical_layout, so the first node's spline must yield no curve. The input
// node is built with anchors too, yet they must not be counted.
TEST_F(Graphs, AStraightLayoutGivesNoCurvesAndInputNodesNoAnchors) {
  form = Load(OrthoPanel(
      "<graph><renderable/><nodes>" + Node(-0.2f, 0.1f, 1, 0, 0) + "</nodes><inputs>" +
      Node(0.0f, 0.1f, 0, 1, 0) + "<node><buttons><tensor_button>" +
      CompactQuad("", 0.1f, 0.1f, 0.02f, 0.02f, 1, 1, 1, "<texture word=\"other.png\"/>") +
      "</tensor_button></buttons></node></inputs></graph>"));
  DrawFrames(1);
  RendererOpenGL3::OnnxGraph& graph = Entry();
  EXPECT_FALSE(graph.hierarchical);
  EXPECT_TRUE(graph.curves.empty());
  EXPECT_EQ(graph.anchor_points.uploaded_count, 2u) << "only the node of \"nodes\"";
  // The two full nodes share one texture and the node without a quad uses another, hence two bins.
  EXPECT_EQ(graph.buttons.stable.size(), 2u) << "a quadless input keeps its buttons";
}

TEST_F(Graphs, AStraightEdgeShowsAtADistanceWhereItsBandIsThinnerThanAPixel) {
  // Two nodes joined from the first one's output anchor to the second one's
  // input anchor, seen from far enough that a node is a few pixels wide.
  const std::string first = Node(-1.0f, 0.1f, 1, 0, 0, false);
  // Closes the node as well, because this text replaces the "</node>" cut from the first node
  // below.
  const std::string edge = "<edge><renderable/><vpointer/><vpointer/></edge></node>";
  form = Load(OrthoPanel("<graph><renderable/><hierarchical_layout value=\"0\"/><nodes>" +
                             first.substr(0, first.size() - 7) + edge + Node(1.0f, 0.1f, 0, 1, 0) +
                             "</nodes></graph>",
                         "", "", 60.0f));
  const auto nodes = Graph().GetAllFormPtrsByType("node");
  ASSERT_EQ(nodes.size(), 2u);
  auto anchor = [](Form& node, const char* type) {
    return node.GetSharedFormByType(type, false)->GetSharedProperty("vertex");
  };
  const auto ends = nodes[0]->GetSharedProperty("edge")->GetAllSharedProperties("vpointer");
  ASSERT_EQ(ends.size(), 2u);
  // The pointers are empty in the text and can be linked only once the forms exist, and this must
  // happen before the first frame. The first end is the source, the second the target.
  ends[0]->link = anchor(*nodes[0], "quad_anchor_output");
  ends[1]->link = anchor(*nodes[1], "quad_anchor_input");
  DrawFrames(2);

  // The anchors lie at (-0.94, 0.13) and (1.0, 0.13), so the edge is horizontal and passes through
  // this point.
  const glm::ivec2 middle = ScreenOf({0.0f, 0.13f, 0.0f});
  const glm::ivec2 aside = ScreenOf({0.0f, -0.5f, 0.0f});
  const glm::u8vec4 ground = PixelAt(aside.x, aside.y);
  bool drawn = false;
  // A line this thin may land one pixel row above or below the computed one, so three rows are
  // tried and one hit is enough.
  for (int dy = -1; dy <= 1; ++dy) drawn = drawn || PixelAt(middle.x, middle.y + dy) != ground;
  EXPECT_TRUE(drawn) << "the edge between the nodes";
}

TEST_F(Graphs, TheFirstSelectedMethodShowsEachNodesPreviewAndButtonsAreBinnedPerFrame) {
  // A radio entry of zero size: only its state and its text matter to this test.
  auto radio = [](const char* state, const char* text) {
    return CompactQuad(
        "", 0, 0, 0, 0, 0, 0, 0,
        std::string("<button_state word=\"") + state + "\"/><text word=\"" + text + "\"/>");
  };
  // The preview has no renderable of its own and is tied to the node through the map_pointer
  // linked below.
  const std::string preview = "<previews><xai_gradcam_preview><image>" +
                              FourCornerQuad(0.1f, -0.2f, 0.05f, 1, 0, 1) +
                              "</image></xai_gradcam_preview></previews>";
  form = Load(OrthoPanel(
      "<radio>" + radio("off", "Score CAM") + radio("on", "Grad CAM") +
      radio("on", "Guided Backprop") + "</radio>" + preview +
      "<graph><renderable/><xai_radio_pointer><vpointer/></xai_radio_pointer><nodes><node>" +
      CompactQuad("", -0.2f, 0.1f, 0.06f, 0.06f, 1, 0, 0) + "<buttons>" +
      CompactQuad("", -0.2f, 0.0f, 0.02f, 0.02f, 1, 1, 1, "<texture word=\"b.png\"/>") +
      "</buttons><xai><map_pointer><vpointer/></map_pointer></xai></node></nodes></graph>"));
  // Two links complete the path: the graph points to the radio that selects the method, and the
  // node's map_pointer to the previews. Both are set before drawing.
  Graph().GetPropertyRefMutable("xai_radio_pointer").GetPropertyRefMutable("vpointer").link =
      form->GetSharedFormByType("radio");
  Graph().GetFormRefByType("map_pointer", false).GetPropertyRefMutable("vpointer").link =
      form->GetSharedFormByType("previews");
  DrawFrames(2);

  // Centre of the magenta square, which starts at (0.1, -0.2) and is 0.05 wide. Two radio entries
  // are on, so this colour also shows that the later one did not displace the first.
  const glm::ivec2 shown = ScreenOf({0.125f, -0.175f, 0});
  EXPECT_EQ(PixelAt(shown.x, shown.y), glm::u8vec4(255, 0, 255, 255)) << "the Grad CAM preview";
  RendererOpenGL3::OnnxGraph& graph = Entry();
  // This button is a bare quad under "buttons", not wrapped in a tensor_button as in the other
  // tests, and it lands in the dynamic bins instead of the stable ones.
  ASSERT_EQ(graph.buttons.dynamic.size(), 1u);
  // The bin stays under its texture's key after the frame; only its contents are gone.
  EXPECT_TRUE(graph.buttons.dynamic.at("b.png").empty()) << "drawn and emptied every frame";
}

}  // namespace
