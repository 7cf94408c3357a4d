// Edges on the real renderer: lines and bands between neuron groups, their
// colours, the sparse and one-to-one modes, weight labels, and the matrix
// image read back from its texture.
#include <gtest/gtest.h>

#include <cmath>

#include "RenderFixture.h"
#include "form/FormFields.h"
#include "render/ChartMath.h"

namespace {

using vlt::test::GlyphLines;
using vlt::test::Glyphs;
using vlt::test::Xyz;

void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance = 1e-6f) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

// A group of neurons: a vertex form with one row per neuron, z 0.
std::string Group(const std::string& type, const std::string& xs, const std::string& ys,
                  const std::string& extra = "") {
  std::string zs = "0";
  for (char c : xs) {
    if (c == ',') zs += ",0";
  }
  return "<" + type + " value=\"" + zs + "\">" + Xyz("position", xs, ys, zs) + extra + "</" + type +
         ">";
}

class Edges : public vlt::test::RendererTest {
 protected:
  void TearDown() override {
    if (renderer && renderer->frameBegun) EndFrame();
    RendererTest::TearDown();
  }

  // An edge of `connections` rows between two "vertex" children, drawn
  // alone. The rows are given after loading: the loader would give a
  // single-valued neuron group as many.
  void DrawEdge(const std::string& edge_children, const std::string& source,
                const std::string& target, int connections) {
    if (renderer->frameBegun) EndFrame();
    form = Load("<edge>" + edge_children + Group("vertex", source, "0") + target + "</edge>");
    form->FusedResize(connections, true, false, false, false);
    renderer->initializeFrameDraw();
    renderer->setViewBox({0.0, 0.0, 1.0, 1.0});
    renderer->draw(*form, std::nullopt);
  }

  std::vector<RendererOpenGL3::Bin::DeferredVertex>& Lines() { return renderer->line_bin.vertices; }
  std::vector<RendererOpenGL3::Bin::DeferredVertex>& Bands() {
    return renderer->flat_triangle_bin.vertices;
  }
};

TEST_F(Edges, NothingIsDrawnWithEdgesSwitchedOff) {
  renderer->show_edges = false;
  DrawEdge("<weight value=\"1\"/>", "0", Group("vertex", "1", "0"), 1);
  EXPECT_TRUE(Bands().empty());
  RendererOpenGL3::Bin bin(3);
  renderer->edgeExtraction(*form, RendererOpenGL3::Defaults{}, bin);
  EXPECT_TRUE(bin.empty());
}

TEST_F(Edges, SingleNeuronsAreJoinedByABandAlongTheScreenDiagonal) {
  DrawEdge("<weight value=\"0.5\"/><edge_color_mode word=\"weight\"/>", "0",
           Group("vertex", "1", "0"), 1);
  ASSERT_EQ(Bands().size(), 6u);
  // t = 0.0002 for vertex ends; d1 = t x (up - right).
  const float t = 0.0002f;
  ExpectNear(Bands()[0].position, {t, -t, 0});
  ExpectNear(Bands()[1].position, {1 + t, -t, 0});
  ExpectNear(Bands()[2].position, {1 - t, t, 0});
  ExpectNear(Bands()[5].position, {-t, t, 0});
  ExpectNear(Bands()[0].color, {0.3f, 1.8f, 0.3f});
  EXPECT_EQ(renderer->flat_triangle_bin.ids[0], vlt::render::PickIdWords(form->uuid[0]));

  // The other road appends the same band to the caller's bin.
  RendererOpenGL3::Bin bin(3);
  renderer->edgeExtraction(*form, RendererOpenGL3::Defaults{}, bin);
  ASSERT_EQ(bin.size(), 6u);
  ExpectNear(bin.vertices[2].position, {1 - t, t, 0});

  // Node selections draw wider, highlighted bands in the draw branch only.
  DrawEdge("<weight value=\"0.5\"/><node_selection/>", "0", Group("vertex", "1", "0"), 1);
  ExpectNear(Bands()[0].position, {0.0069f, -0.0069f, 0});
  EXPECT_EQ(Bands()[0].color_2nd, glm::vec4(0.9f, 0.9f, 0.9f, 0.7f));
  bin.clear();
  renderer->edgeExtraction(*form, RendererOpenGL3::Defaults{}, bin);
  ExpectNear(bin.vertices[0].position, {t, -t, 0});
}

TEST_F(Edges, BandsOfOneSourceStartWhereTheBandBeforeStarted) {
  DrawEdge("<weight value=\"1,1,1\"/>", "0", Group("vertex", "1,1,1", "0,1,2"), 3);
  ASSERT_EQ(Bands().size(), 18u);
  const float t = 0.0002f;
  for (int band = 0; band < 3; ++band) {
    const float shift = t * static_cast<float>(band + 1);
    ExpectNear(Bands()[static_cast<std::size_t>(band) * 6].position, {shift, -shift, 0});
  }
}

TEST_F(Edges, GroupsAreJoinedByALinePerConnection) {
  // Two sources by three targets; weights by connection, the second target
  // hidden, connection 5 selected, and one connection too few.
  DrawEdge(
      "<weight value=\"0.5,-0.5,0.2,0.1,0,0.3\"/><edge_color_mode word=\"weight\"/>"
      "<is_selected value=\"0,0,0,0,0,1\"/>",
      "0,0", Group("vertex", "1,1,1", "0,1,2", "<renderable value=\"0,1,0\"/>"), 5);
  // Row 0: targets 0 and 2; row 1: target 0 (index 3), then index 5 is past
  // the edge's five values.
  ASSERT_EQ(Lines().size(), 6u);
  ExpectNear(Lines()[0].color, {0.3f, 1.8f, 0.3f});
  ExpectNear(Lines()[2].color, {0.3f, 0.9f, 0.3f});
  ExpectNear(Lines()[3].position, {1, 2, 0});
  ExpectNear(Lines()[5].position, {1, 0, 0});
  EXPECT_EQ(renderer->line_bin.ids[4], vlt::render::PickIdWords(form->uuid[3]));

  // With every value there, the selected connection is brighter by 0.5.
  DrawEdge(
      "<weight value=\"0.5,-0.5,0.2,0.1,0,0.3\"/><edge_color_mode word=\"weight\"/>"
      "<is_selected value=\"0,0,0,0,0,1\"/>",
      "0,0", Group("vertex", "1,1,1", "0,1,2"), 6);
  ASSERT_EQ(Lines().size(), 12u);
  ExpectNear(Lines()[10].color, {0.8f, 1.7f, 0.8f});
  ExpectNear(Lines()[2].color, {1.8f, 0.3f, 0.3f});

  // Activations: "input" colours by the target's output, "highlight_input"
  // brightens by its size.
  DrawEdge("<weight value=\"1,1,1,1\"/><edge_color_mode word=\"input\"/><highlight_input/>", "0,0",
           Group("vertex", "1,1", "0,1", "<output value=\"-0.2,0.1\"/>"), 4);
  ExpectNear(Lines()[0].color, {1.1f, 0.5f, 0.5f});
  ExpectNear(Lines()[2].color, {0.4f, 0.7f, 0.4f});
}

TEST_F(Edges, SparseEdgesDrawEvery113thSource) {
  std::string xs = "0", ys = "0", values = "0,0";
  for (int i = 1; i < 300; ++i) {
    xs += "," + std::to_string(i);
    ys += ",0";
    values += ",0,0";
  }
  DrawAlone("<edge value=\"" + values + "\"><sparse/>" + Group("vertex", xs, ys) +
            Group("vertex", "5,5", "0,1") + "</edge>");
  ASSERT_EQ(Lines().size(), 12u);
  EXPECT_EQ(Lines()[0].position.x, 0.0f);
  EXPECT_EQ(Lines()[4].position.x, 113.0f);
  EXPECT_EQ(Lines()[8].position.x, 226.0f);
}

TEST_F(Edges, OneToOneEdgesJoinEachSourceToItsTarget) {
  DrawEdge("<one_to_one/>", "0,1,2", Group("vertex", "5,6,7", "0,1,2"), 9);
  EXPECT_EQ(Lines().size(), 6u);
  ExpectNear(Lines()[5].position, {7, 2, 0});
  EXPECT_EQ(renderer->line_bin.ids[2], vlt::render::PickIdWords(form->uuid[4]));
  // Index 8 is past five values: the drawing ends there.
  DrawEdge("<one_to_one/>", "0,1,2", Group("vertex", "5,6,7", "0,1,2"), 5);
  EXPECT_EQ(Lines().size(), 4u);
}

TEST_F(Edges, WeightLabelsPrintEachConnectionBesideItsTarget) {
  DrawEdge(
      "<weight value=\"0.5,-0.25\"><cursor_position value=\"3,0\"><show value=\"1,0\"/>"
      "</cursor_position></weight>",
      "0", Group("vertex", "1,1", "0.2,0.7"), 2);
  auto& labels = renderer->fonts[{"default", true}];
  EXPECT_EQ(GlyphLines(labels), (std::vector<std::string>{"-0.2500", " 0.5|"}));
  const auto glyphs = Glyphs(labels);
  // Target 0 at y 0.5, target 1 0.5 higher by its offset from target 0.
  EXPECT_NEAR(glyphs.front().centre.y, 0.5f, 1e-5f);
  EXPECT_NEAR(glyphs.back().centre.y, 1.0f, 1e-5f);
  EXPECT_NEAR(glyphs.front().centre.x, 0.2f, 1e-5f);
  const Form& weight = form->GetPropertyReference("weight");
  EXPECT_EQ(glyphs.back().id, vlt::render::PickIdWords(weight.uuid[1]));

  renderer->show_weights = false;
  DrawEdge("<weight value=\"0.5,-0.25\"/>", "0", Group("vertex", "1,1", "0.2,0.7"), 2);
  EXPECT_TRUE(labels.empty());
}

TEST_F(Edges, MatrixModeShowsTheWeightsAsAnImage) {
  // Two sources by three targets; hidden and sparse flags do not apply.
  const std::vector<float> weights = {0.5f, -0.5f, 0.1f, 0.0f, 0.2f, -0.1f};
  const std::string children =
      "<weight value=\"0.5,-0.5,0.1,0,0.2,-0.1\"/><edge_color_mode word=\"weight\"/>"
      "<renderable value=\"1,1,1,1,1,1\"><as_matrix/></renderable><sparse/>";
  renderer->census = true;
  renderer->census_draws.clear();
  DrawEdge(children, "0,0", Group("vertex", "1,1,1", "0,1,2"), 6);
  EXPECT_TRUE(Lines().empty());
  ASSERT_EQ(renderer->census_draws.size(), 1u);
  EXPECT_EQ(renderer->censusLine(renderer->census_draws[0]), "triangle_fan 4 textured");

  // The texture holds the colour triples, three texels wide and two high.
  const std::uint64_t id = form->uuid[0];
  auto read_back = [&]() {
    const Texture& texture = RendererOpenGL3::procedural_textures.at(id);
    EXPECT_EQ(texture.width, 3);
    EXPECT_EQ(texture.height, 2);
    std::vector<float> texels(18);
    glBindTexture(GL_TEXTURE_2D, texture.id);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_FLOAT, texels.data());
    return texels;
  };
  std::vector<float> expected;
  for (float w : weights) {
    const glm::vec3 color = vlt::render::ConnectionColor("weight", w, 0.0f);
    expected.insert(expected.end(), {color.r, color.g, color.b});
  }
  EXPECT_EQ(read_back(), expected);

  // Each frame refreshes the one cached quad in place.
  const Form* quad = &renderer->matrix_edge_cache.at(id);
  form->GetPropertyRefMutable("weight").value[0] = -1.0f;
  if (renderer->frameBegun) EndFrame();
  renderer->initializeFrameDraw();
  renderer->draw(*form, std::nullopt);
  EXPECT_EQ(renderer->matrix_edge_cache.size(), 1u);
  EXPECT_EQ(&renderer->matrix_edge_cache.at(id), quad);
  EXPECT_EQ(read_back()[0], 3.3f);
  // The cache reset leaves it alone.
  EndFrame();
  renderer->clearAllCaches();
  EXPECT_EQ(renderer->matrix_edge_cache.size(), 1u);
}

TEST_F(Edges, APositiveWeightDrawsGreenAndPicksTheEdge) {
  // Linked ends 0.06 apart in a panel spanning +-0.05: the band (0.004
  // high) crosses the middle of the window.
  const std::shared_ptr<Form> panel = Load(vlt::test::OrthoPanel(
      "<edge value=\"0\"><renderable value=\"0\"/><vpointer/><vpointer/><weight value=\"0.5\"/>"
      "<edge_color_mode word=\"weight\"/></edge><groups>" +
          Group("neurons", "-0.03", "0") + Group("targets", "0.03", "0") + "</groups>",
      "", "", 1.0f));
  Form& edge = panel->GetPropertyRefMutable("edge");
  const auto pointers = edge.GetAllSharedProperties("vpointer");
  const Form& groups = panel->GetPropertyReference("groups");
  pointers.at(0)->link = groups.subforms.children.at(0);
  pointers.at(1)->link = groups.subforms.children.at(1);
  DrawFrames(2);
  // (0.3, 1.8, 0.3), clamped; 0.3 lands on 76.5 of 255.
  const glm::u8vec4 pixel = PixelAt(kWidth / 2, kHeight / 2);
  EXPECT_NEAR(pixel.r, 77, 1);
  EXPECT_EQ(pixel.g, 255);
  EXPECT_NEAR(pixel.b, 77, 1);
  EXPECT_EQ(FormAt(kWidth / 2, kHeight / 2), edge.uuid[0]);
}

}  // namespace
