// Vertex forms on the real renderer: points, ticks, curves, point sprites,
// bars and areas, their glow and value labels, surfaces, dials and pies,
// checked through the bins, the draws they make and pixels read back.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "RenderFixture.h"
#include "form/FormFields.h"
#include "form/Global.h"
#include "render/FormRows.h"

namespace {

using vlt::test::GlyphLines;
using vlt::test::Glyphs;
using vlt::test::OrthoPanel;
using vlt::test::Xyz;

using Lines = std::vector<std::string>;

void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance = 1e-5f) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

void ExpectColor(const glm::u8vec4& pixel, int r, int g, int b, int tolerance) {
  EXPECT_NEAR(pixel.r, r, tolerance);
  EXPECT_NEAR(pixel.g, g, tolerance);
  EXPECT_NEAR(pixel.b, b, tolerance);
}

// A vertex form of rows at the given x, y (z 0) with the given kinds and
// extra children.
std::string Vertex(const std::string& xs, const std::string& ys, const std::string& kinds,
                   const std::string& extra = "") {
  std::string zs = "0";
  for (char c : xs) {
    if (c == ',') zs += ",0";
  }
  return "<vertex value=\"" + zs + "\">" + Xyz("position", xs, ys, zs) + "<renderable>" + kinds +
         "</renderable>" + extra + "</vertex>";
}

// A dial of one row at the origin showing `value` of 1.
std::string Dial(const std::string& value) {
  return "<vertex value=\"" + value + "\"><renderable><as_dial/></renderable><max value=\"1\"/>" +
         Xyz("position", "0", "0", "0") + "</vertex>";
}

class Charts : public vlt::test::RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    renderer->census = true;
  }
  void TearDown() override {
    if (renderer && renderer->frameBegun) EndFrame();
    RendererTest::TearDown();
  }

  // Draws one form (ending the frame of the one before) and returns the
  // draws it made at once; what it binned waits in the bins.
  Lines Drawn(const std::string& text) {
    if (renderer->frameBegun) EndFrame();
    renderer->census_draws.clear();
    DrawAlone(text);
    Lines lines;
    for (const auto& draw : renderer->census_draws) lines.push_back(renderer->censusLine(draw));
    return lines;
  }
  // Row `row` of the form's "world_position".
  glm::vec3 World(std::size_t row) {
    return vlt::render::ChildXYZ(*form, "world_position", glm::vec3(NAN), row);
  }
  RendererOpenGL3::FontBin& Labels() { return renderer->fonts[{"default", true}]; }
};

TEST_F(Charts, PointsGoToTheSharedBinsInTheirRowColours) {
  renderer->show_vertices = false;
  EXPECT_TRUE(Drawn(Vertex("1,2", "0,0", "")).empty());
  EXPECT_TRUE(renderer->round_point_bin.empty());
  EXPECT_FALSE(form->HasProperty("world_position"));
  renderer->show_vertices = true;

  // No position: one point at the origin in the form's colour.
  Drawn("<vertex><color><r value=\"1\"/><g value=\"0.5\"/><b value=\"0\"/></color></vertex>");
  ASSERT_EQ(renderer->round_point_bin.size(), 1u);
  ExpectNear(renderer->round_point_bin.vertices[0].position, {0, 0, 0});
  ExpectNear(renderer->round_point_bin.vertices[0].color, {1, 0.5f, 0});

  // A one-valued channel colours every row; exactly 1.0 selects a row.
  Drawn(Vertex("1,2,3", "4,5,6", "",
               "<color><r value=\"0.2\"/><g value=\"0,0.1,0.2\"/><b value=\"0,0,0\"/></color>"
               "<is_selected value=\"1,0.999,0\"/>"));
  const auto& points = renderer->round_point_bin.vertices;
  ASSERT_EQ(points.size(), 3u);
  ExpectNear(points[0].color, {1.2f, 1.0f, 1.0f});
  ExpectNear(points[1].color, {0.2f, 0.1f, 0.0f});
  ExpectNear(points[2].position, {3, 6, 0});
  ExpectNear(World(2), {3, 6, 0});
  EXPECT_EQ(renderer->round_point_bin.ids[1], vlt::render::PickIdWords(form->uuid[1]));

  // Ticks: two points a row, the second 0.2 to the left.
  Drawn(Vertex("1,2", "0,1", "<as_tick/>"));
  ASSERT_EQ(renderer->round_point_bin.size(), 4u);
  ExpectNear(renderer->round_point_bin.vertices[1].position, {0.8f, 0, 0});

  // Squares take the curve's points and no curve is drawn.
  EXPECT_TRUE(Drawn(Vertex("1,2", "0,1", "<as_squares/><as_curve/>")).empty());
  EXPECT_EQ(renderer->point_bin.size(), 2u);
  EXPECT_TRUE(renderer->curve_bin.empty());
}

TEST_F(Charts, CurvesAreSmoothedByTheCurveProgramOrDrawnAsStripsInSoftware) {
  const std::string xs = "0,1,2,3", ys = "0,1,0,1";
  EXPECT_EQ(Drawn(Vertex(xs, ys, "<as_curve word=\"smooth\"/>")),
            (Lines{"line_strip_adjacency 6 curve_bin"}));
  GLint program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  EXPECT_EQ(static_cast<GLuint>(program), renderer->programs.at("curve").id);
  EXPECT_TRUE(renderer->curve_bin.empty());

  EXPECT_EQ(Drawn(Vertex(xs, ys, "<as_curve/>")), (Lines{"line_strip 4 curve_bin"}));
  EXPECT_EQ(Drawn(Vertex(xs, ys, "<as_curve word=\"smooth\"/><as_points/>")),
            (Lines{"line_strip_adjacency 6 curve_bin", "points 6 curve_bin"}));
  EXPECT_EQ(Drawn(Vertex(xs, ys, "<as_points/>")), (Lines{"points 4 curve_bin"}));

  renderer->isSoftware = true;
  EXPECT_EQ(Drawn(Vertex(xs, ys, "<as_curve word=\"smooth\"/>")),
            (Lines{"line_strip 4 curve_bin"}));
}

TEST_F(Charts, ALargeCurveStaysOnTheGpuUntilItsNumbersChange) {
  constexpr int kRows = 5000;
  std::string xs, ys;
  for (int i = 0; i < kRows; ++i) {
    xs += (i ? "," : "") + std::to_string(-0.2 + 0.4 * i / (kRows - 1));
    ys += i ? ",0" : "0";
  }
  // The chart stands 0.05 up: its points are kept in its own coordinates and moved by the GL.
  form = Load(OrthoPanel("<line_chart>" + Xyz("position", "0", "0.05", "0") +
                         Vertex(xs, ys, "<as_curve/>", vlt::test::Rgb("color", 1, 0, 0)) +
                         "</line_chart>"));
  Form& vertex = form->GetFormRefByType("vertex", false);
  // The id picked on the curve near height y, 0 when none of its rows is there.
  auto row_at = [&](float y) -> std::uint64_t {
    const glm::ivec2 at = ScreenOf({0.05f, y, 0.0f});
    for (int dy = -2; dy <= 2; ++dy) {
      const std::uint64_t id = FormAt(at.x, at.y + dy);
      for (std::size_t r = 0; r < vertex.uuid.size(); ++r) {
        if (vertex.uuid[r] == id) return id;
      }
    }
    return 0;
  };

  DrawFrames(1);
  ASSERT_EQ(renderer->kept_curves.size(), 1u);
  EXPECT_NE(row_at(0.05f), 0u);
  EXPECT_EQ(row_at(0.0f), 0u);
  ExpectNear(vlt::render::ChildXYZ(vertex, "world_position", glm::vec3(NAN), kRows - 1),
             {0.2f, 0.05f, 0.0f});

  // The next frames upload nothing and still draw and pick the curve.
  const std::uint64_t before = RendererOpenGL3::uploaded_bytes;
  DrawFrames(2);
  EXPECT_EQ(RendererOpenGL3::uploaded_bytes, before);
  EXPECT_NE(row_at(0.05f), 0u);

  // Numbers changed in place are drawn from the next frame on.
  for (float& y : vertex.GetFormRefByType("y", false).value) y = 0.1f;
  DrawFrames(1);
  EXPECT_GT(RendererOpenGL3::uploaded_bytes, before);
  EXPECT_NE(row_at(0.15f), 0u);
  EXPECT_EQ(row_at(0.05f), 0u);
  ExpectNear(vlt::render::ChildXYZ(vertex, "world_position", glm::vec3(NAN), 0), {-0.2f, 0.15f, 0});

  // Clearing the caches gives the buffers back.
  renderer->clearAllCaches();
  EXPECT_TRUE(renderer->kept_curves.empty());

  // Kept, the styles make the draws they make when binned anew, smooth end points doubled.
  const struct {
    const char* kinds;
    Lines draws;
  } styles[] = {
      {"<as_curve/>", {"line_strip 5000 curve_bin"}},
      {"<as_curve word=\"smooth\"/>", {"line_strip_adjacency 5002 curve_bin"}},
      {"<as_curve word=\"smooth\"/><as_points/>",
       {"line_strip_adjacency 5002 curve_bin", "points 5002 curve_bin"}},
      {"<as_points/>", {"points 5000 curve_bin"}},
  };
  for (const auto& style : styles) {
    SCOPED_TRACE(style.kinds);
    EXPECT_EQ(Drawn(Vertex(xs, ys, style.kinds)), style.draws);
    EXPECT_EQ(renderer->kept_curves.count(vlt::FirstUuid(*form)), 1u);
  }
}

// A kept chart sends the GPU only the columns of its rows that differ from row
// to row; what the programs make of the rest must be the vertices binning the
// rows gives: the same picture and the same pick ids, pixel for pixel, as the
// chart drawn anew each frame ("dynamic"), and the same world positions.
TEST_F(Charts, AKeptChartDrawsAndPicksAsTheSameChartBinnedAnew) {
  constexpr std::size_t kRows = 6000;
  const struct {
    const char* name;
    const char* kinds;
    // x spread evenly (made, as a chart of only its y values has it), a
    // colour per row, ids written one by one.
    bool steps, colours, written_ids;
  } cases[] = {
      {"a chart of only its y values", "<as_curve/>", true, false, false},
      {"x, colours and ids of its own", "<as_curve/><as_points/>", false, true, true},
      {"points alone", "<as_points/>", true, false, false},
  };
  struct Picture {
    std::vector<unsigned char> pixels;
    std::vector<std::uint64_t> ids;
    std::vector<float> world;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    form = Load(OrthoPanel(Vertex("0", "0", c.kinds, vlt::test::Rgb("color", 1, 0.5f, 0))));
    Form& vertex = form->GetFormRefByType("vertex", false);
    vertex.FusedResize(static_cast<int>(kRows), true, false, true, true);
    Form& position = vertex.GetPropertyRefMutable("position");
    Form::Fused<float>& x = position.GetPropertyRefMutable("x").value;
    Form::Fused<float>& y = position.GetPropertyRefMutable("y").value;
    if (c.steps) x.AssignSteps(kRows, 0.2f / static_cast<float>(kRows));
    for (std::size_t i = 0; i < kRows; ++i) {
      const float t = static_cast<float>(i) / static_cast<float>(kRows);
      if (!c.steps) x[i] = -0.2f + 0.4f * t * t;
      y[i] = 0.15f * std::sin(static_cast<float>(i) * 0.004f);
      if (c.colours) vertex.GetPropertyRefMutable("color").GetPropertyRefMutable("r").value[i] = t;
      if (c.written_ids) vertex.uuid[i] = vertex.uuid[i] ^ 0x100u;
    }
    auto picture = [&] {
      DrawFrames(2);
      Picture p;
      p.pixels = renderer->readBeauty(0, 0, renderer->fboWidth, renderer->fboHeight);
      for (int py = 0; py < kHeight; ++py) {
        for (int px = 0; px < kWidth; ++px) p.ids.push_back(FormAt(px, py));
      }
      const Form& world = vertex.GetPropertyReference("world_position");
      for (const char* axis : {"x", "y", "z"}) {
        const Form::Fused<float>& rows = world.GetPropertyReference(axis).value;
        for (std::size_t i = 0; i < rows.size(); ++i) p.world.push_back(rows.Row(i));
      }
      return p;
    };
    const Picture kept = picture();
    ASSERT_EQ(renderer->kept_curves.size(), 1u);
    const RendererOpenGL3::KeptRows& layout = renderer->kept_curves.begin()->second.layout;
    EXPECT_EQ(layout.x_step != 0.0f, c.steps);
    EXPECT_EQ(layout.streamed[0], !c.steps);
    EXPECT_TRUE(layout.streamed[1]);
    EXPECT_FALSE(layout.streamed[2]);
    EXPECT_EQ(layout.color_streamed, c.colours);
    EXPECT_EQ(layout.made_ids, !c.written_ids);
    // The world positions are made from the rows, none stored.
    const Form& world_x = vertex.GetPropertyReference("world_position").GetPropertyReference("x");
    EXPECT_NE(world_x.value.Maker(), nullptr);
    EXPECT_EQ(world_x.value.stored(), 0u);

    vertex.AddForm(Form("dynamic"));
    const Picture binned = picture();
    ASSERT_EQ(kept.pixels.size(), binned.pixels.size());
    std::unordered_set<std::uint64_t> row_ids;
    for (std::size_t i = 0; i < kRows; ++i) row_ids.insert(std::as_const(vertex).uuid[i]);
    std::size_t pixels = 0, ids = 0, drawn = 0;
    for (std::size_t i = 0; i < kept.pixels.size(); ++i)
      pixels += kept.pixels[i] != binned.pixels[i];
    for (std::size_t i = 0; i < kept.ids.size(); ++i) {
      ids += kept.ids[i] != binned.ids[i];
      drawn += row_ids.count(kept.ids[i]);
    }
    EXPECT_EQ(pixels, 0u);
    EXPECT_EQ(ids, 0u);
    EXPECT_GT(drawn, 200u);
    ASSERT_EQ(kept.world.size(), 3 * kRows);
    EXPECT_EQ(kept.world, binned.world);
    renderer->clearAllCaches();
  }
}

// A line of a million rows is drawn from its min/max pyramid, about as many
// vertices as the screen has pixels across it: the picture must be the one
// every row gives, up to the edges of its columns, and a pick on it must
// return a row drawn under the pointer.
TEST_F(Charts, AMillionRowLineDrawnFromItsPyramidLooksAndPicksAsEveryRowDrawn) {
  constexpr std::size_t kRows = 1000000;
  // A window of 1280 x 720, whose picture a software GL draws a little smaller.
  glfwSetWindowSize(renderer->getWindow(), 1280, 720);
  renderer->onWindowResize();
  DrawFrames(1);
  const int kWide = renderer->fboWidth, kTall = renderer->fboHeight;
  ASSERT_GE(kWide, 1000);

  const struct {
    const char* name;
    bool noisy;
    // The camera's height: 5 shows the whole chart, less zooms in on its
    // middle; a chart stretched along x shows its first rows, one or two a pixel.
    float eye, stretch;
  } cases[] = {
      {"noise, all of it", true, 5.0f, 1.0f},
      {"noise, zoomed in", true, 0.5f, 1.0f},
      {"noise, zoomed in further", true, 0.01f, 1.0f},
      {"noise, single rows", true, 5.0f, 1000.0f},
      {"a smooth wave, all of it", false, 5.0f, 1.0f},
      {"a smooth wave, zoomed in", false, 0.5f, 1.0f},
  };
  // Blocks of 1/8 to 1/2 pixel, two vertices each, or fewer than 16 rows a pixel,
  // and the rows of a 256th of the chart past each side of the screen.
  const std::size_t most_vertices = 16 * static_cast<std::size_t>(kWide) + 2 * kRows / 256 + 64;
  struct Picture {
    std::vector<unsigned char> pixels;
    std::vector<GLuint> ids;
    std::size_t vertices = 0;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The chart runs from x -0.2 to 0.2 (unstretched), moved there by its parent.
    const float step = 0.4f * c.stretch / static_cast<float>(kRows);
    form = Load(OrthoPanel("<line_chart>" + Xyz("position", "-0.2", "0", "0") +
                               Vertex("0", "0", "<as_curve/>", vlt::test::Rgb("color", 1, 1, 1)) +
                               "</line_chart>",
                           "", "", c.eye));
    Form& vertex = form->GetFormRefByType("vertex", false);
    vertex.FusedResize(static_cast<int>(kRows), true, false, true, true);
    Form& position = vertex.GetPropertyRefMutable("position");
    position.GetPropertyRefMutable("x").value.AssignSteps(kRows, step);
    Form::Fused<float>& y = position.GetPropertyRefMutable("y").value;
    // Heights and waves scaled with the zoom, so that each view shows a band
    // of noise whose width changes along it, or a few waves.
    const float zoom = c.eye / 5.0f;
    const float wave = 6.2831853f / (static_cast<float>(kRows) * zoom);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < kRows; ++i) {
      state = state * 1664525u + 1013904223u;
      const float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
      const float t = static_cast<float>(i);
      y[i] = c.noisy ? 0.04f * zoom * (0.6f + 0.4f * std::sin(5.0f * wave * t)) * noise
                     : 0.15f * zoom * std::sin(3.0f * wave * t);
    }
    std::unordered_map<std::uint64_t, std::size_t> row_of;
    for (std::size_t i = 0; i < kRows; ++i) row_of[std::as_const(vertex).uuid[i]] = i;

    auto picture = [&] {
      DrawFrames(2);
      Picture p;
      for (const auto& draw : renderer->census_draws) {
        if (draw.mode == GL_LINE_STRIP) p.vertices = draw.vertices;
      }
      p.pixels = renderer->readBeauty(0, 0, kWide, kTall);
      p.ids.resize(static_cast<std::size_t>(kWide) * kTall * 2);
      renderer->fbos.at("main").readPixels(0, 0, kWide, kTall, FBOattachment::Color1, GL_RG_INTEGER,
                                           GL_UNSIGNED_INT, p.ids.data());
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      return p;
    };
    renderer->census_draws.clear();
    const Picture pyramid = picture();
    ASSERT_EQ(renderer->kept_curves.size(), 1u);
    EXPECT_FALSE(renderer->kept_curves.begin()->second.pyramid.levels.empty());
    EXPECT_LE(pyramid.vertices, most_vertices);
    renderer->draw_row_pyramids = false;
    renderer->census_draws.clear();
    const Picture every_row = picture();
    renderer->draw_row_pyramids = true;
    EXPECT_EQ(every_row.vertices, kRows);

    // Pixels: those the line lights in either picture, and those that differ
    // by more than a shade of anti-aliasing.
    const auto id_at = [](const Picture& p, std::size_t pixel) {
      return static_cast<std::uint64_t>(p.ids[2 * pixel]) |
             static_cast<std::uint64_t>(p.ids[2 * pixel + 1]) << 32;
    };
    std::size_t lit = 0, differ = 0, picked = 0, picked_apart = 0, far = 0;
    const glm::mat4 clip = renderer->currentCamera.projection * renderer->currentCamera.view;
    for (std::size_t pixel = 0; pixel < static_cast<std::size_t>(kWide) * kTall; ++pixel) {
      const auto row_id = [&](const Picture& p) {
        const auto found = row_of.find(id_at(p, pixel));
        return found == row_of.end() ? std::optional<std::size_t>() : found->second;
      };
      const std::optional<std::size_t> full_row = row_id(every_row), drawn_row = row_id(pyramid);
      lit += full_row || drawn_row;
      int most = 0;
      for (int k = 0; k < 3; ++k) {
        most = std::max(most, std::abs(static_cast<int>(pyramid.pixels[4 * pixel + k]) -
                                       static_cast<int>(every_row.pixels[4 * pixel + k])));
      }
      differ += most > 24;
      picked += drawn_row.has_value();
      picked_apart += full_row.has_value() != drawn_row.has_value();
      // The row picked lies in the column of the pixel, give or take the
      // line's width and half a pixel (its segment's other end is in the next
      // block, half a pixel on).
      if (drawn_row) {
        const glm::vec4 at =
            clip * glm::vec4(static_cast<float>(*drawn_row) * step - 0.2f, 0.0f, 0.0f, 1.0f);
        const float column = (at.x / at.w + 1.0f) * 0.5f * kWide;
        far += std::abs(column - static_cast<float>(pixel % kWide) - 0.5f) > 2.0f;
      }
    }
    EXPECT_GT(lit, static_cast<std::size_t>(kWide) / 2);
    // Measured: at most 0.7 % of them, at the edges of the line's columns.
    EXPECT_LE(differ, lit / 100) << differ << " of " << lit << " pixels differ";
    EXPECT_LE(picked_apart, lit / 100) << picked_apart << " of " << lit << " picks differ";
    EXPECT_GT(picked, lit * 9 / 10);
    EXPECT_EQ(far, 0u) << far << " picks far from their rows";
    renderer->clearAllCaches();
  }
}

TEST_F(Charts, BarsAndAreasReachDownToTheirFloor) {
  EXPECT_EQ(Drawn(Vertex("0,1", "0.5,1", "<as_bar_graph/>")), (Lines{"triangles 12 chart"}));
  // The last vertex of a bar is its bottom right corner: 0.15 right, at 0.
  ExpectNear(World(1), {1.15f, 0.0f, 0.0f});
  Drawn(Vertex("0,1", "0.5,1", "<as_bar_graph/>", "<bar_width value=\"0.3\"/>"));
  ExpectNear(World(0), {0.3f, 0.0f, 0.0f});

  // An area is a strip down to -0.5; with bars too the strip follows the bar pass.
  EXPECT_EQ(Drawn(Vertex("0,1,2", "0.5,1,0", "<as_filled/>")), (Lines{"triangle_strip 6 chart"}));
  ExpectNear(World(2), {2.0f, -0.5f, 0.0f});
  EXPECT_EQ(Drawn(Vertex("0,1", "0.5,1", "<as_filled/><as_bar_graph/>")),
            (Lines{"triangles 4 chart", "triangle_strip 4 chart"}));
}

TEST_F(Charts, BarColoursFollowTheRampsFromTopToBottom) {
  for (const bool color_floor : {false, true}) {
    // A panel spanning +-2: the bar runs from y 0 (pixel 90) to 1 (pixel 45).
    Load(OrthoPanel(
        Vertex("0", "1", std::string("<as_bar_graph/>") + (color_floor ? "<color_floor/>" : "")),
        "", "", 40.0f));
    DrawFrames(2);
    // Red runs from the bottom's ramp (0.31, or 0.85 at the bar's height
    // with "color_floor") to the top's (0.95); green 0.42 and blue 1.
    ExpectColor(PixelAt(160, 47), 235, 107, 255, 8);
    ExpectColor(PixelAt(160, 88), color_floor ? 218 : 86, 107, 255, 8);
  }
}

TEST_F(Charts, GlowTintsThePointsByOutputOrBias) {
  struct Case {
    const char* glow;
    const char* values;
    glm::vec4 second;
  };
  const Case cases[] = {
      {"output", "<output value=\"-0.4\"/>", {2.0f, 0.5f, 0.5f, 0.25f}},
      {"output", "<output value=\"0\"/>", {0.0f, 0.5f, 0.5f, 0.25f}},
      {"output", "<output value=\"0.3\"/>", {0.5f, 1.5f, 0.5f, 0.25f}},
      {"bias", "<bias value=\"0.2\"/>", {0.0f, 2.0f, 3.0f, 0.25f}},
      {"weights", "<output value=\"0.3\"/>", {0.0f, 0.0f, 0.0f, 0.0f}},
  };
  renderer->show_text = false;
  for (const Case& c : cases) {
    Drawn(Vertex("0", "0", "", std::string("<glow word=\"") + c.glow + "\"/>" + c.values));
    ASSERT_EQ(renderer->round_point_bin.size(), 1u);
    const glm::vec4 second = renderer->round_point_bin.vertices[0].color_2nd;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(second[i], c.second[i], 1e-5f) << c.glow << c.values;
    EXPECT_TRUE(Labels().empty());
  }
}

TEST_F(Charts, NeuronsPrintTheirNumbersBesideEachPoint) {
  // Output, delta and the form's own word: three lines a row, 0.05 apart.
  Drawn("<vertex value=\"0,0\" word=\"h0|;|h1\">" + Xyz("position", "0,1", "0,2", "0,0") +
        "<output value=\"0.5,-1\"/><delta value=\"0.25,0\"/><as_header/></vertex>");
  EXPECT_EQ(GlyphLines(Labels()),
            (Lines{"-1.000000", "0.000000", "h1", "0.500000", "0.250000", "h0"}));
  const auto glyphs = Glyphs(Labels());
  EXPECT_NEAR(glyphs[0].centre.y, 0.025f, 1e-5f);
  EXPECT_NEAR(glyphs[0].centre.x, 0.05f, 1e-5f);
  const Form& output = form->GetPropertyReference("output");
  EXPECT_EQ(glyphs[0].id, vlt::render::PickIdWords(output.uuid[0]));

  // Bound to a model's input, numbers also show their word, on one line.
  EndFrame();
  form = Load(Vertex("0", "0", "", "<output value=\"0.5\" word=\"w3\"/>"));
  auto bound = std::make_shared<Form>("input_tensor");
  bound->AddFormMove(Form("vbind_input"));
  form->link = bound;
  renderer->initializeFrameDraw();
  renderer->draw(*form, std::nullopt);
  EXPECT_EQ(GlyphLines(Labels(), 0.02f), (Lines{"0.500000 | w3"}));
  EndFrame();

  // A cursor makes a cell of the number; a highlight tints each row.
  Drawn(Vertex("0,1", "0,0", "",
               "<output value=\"0.5,0.5\"><cursor/><cursor_position value=\"3,0\"/>"
               "<highlight><r value=\"1,1\"/><g value=\"0,0\"/><b value=\"0,0\"/>"
               "<a value=\"0,0.5\"/></highlight></output>"));
  const auto cells = Glyphs(Labels());
  std::string first;
  for (std::size_t i = 0; i < 4; ++i) first += cells[i].c;
  EXPECT_EQ(first, " 0.5");
  EXPECT_EQ(cells[4].c, '|');
  EXPECT_EQ(cells[0].color_2nd.a, 0.0f);
  EXPECT_EQ(cells.back().color_2nd.a, 0.5f);
  EXPECT_EQ(cells.back().c, '0');

  // With text switched off there are no labels (the glow still follows).
  renderer->show_text = false;
  Drawn(Vertex("0", "0", "", "<output value=\"0.5\"/>"));
  EXPECT_TRUE(Labels().empty());
}

TEST_F(Charts, VertexExtractionAppendsPointsAndTheirOutputs) {
  RendererOpenGL3::Bin bin(1);
  renderer->vertexExtraction(Global::ConstNullForm, RendererOpenGL3::Defaults{}, bin);
  EXPECT_TRUE(bin.empty());

  form = Load(Vertex("0,1,2", "0,0,0", "<as_curve word=\"smooth\"/>",
                     "<output value=\"0.5,0.25\"/><color><r value=\"1\"/><g value=\"0\"/>"
                     "<b value=\"0\"/></color>"));
  renderer->vertexExtraction(*form, RendererOpenGL3::Defaults{}, bin);
  // Three points, the ends twice for the smoothing; labels for two rows only.
  ASSERT_EQ(bin.size(), 5u);
  ExpectNear(bin.vertices[0].color, {1, 0, 0});
  ExpectNear(World(2), {2, 0, 0});
  EXPECT_EQ(GlyphLines(Labels()).size(), 1u);
  EXPECT_EQ(Glyphs(Labels()).size(), 16u);
}

TEST_F(Charts, SurfacesBinTwoTrianglesPerCell) {
  const std::string heights = "0,0.2,0.4,0.2,0.5,0.8,0.4,0.8,1";
  EXPECT_EQ(Drawn(Vertex("0,0,0,0,0,0,0,0,0", heights, "<as_surface/>")),
            (Lines{"triangles 24 chart"}));
  EXPECT_EQ(Drawn(Vertex("0,1,2,3,4,5,6,7,8,9", "0,0,0,0,0,0,0,0,0,0",
                         "<as_surface><width value=\"5\"/><depth value=\"2\"/></as_surface>")),
            (Lines{"triangles 24 chart"}));
  EXPECT_EQ(Drawn(Vertex("0,1,2,3,4,5,6,7,8,9", "0,0,0,0,0,0,0,0,0,0",
                         "<as_surface><width value=\"4\"/><depth value=\"3\"/></as_surface>")),
            (Lines{"triangles 24 chart"}));
  EXPECT_TRUE(Drawn(Vertex("0,1,2", "0,0,0", "<as_surface/>")).empty());

  // "chart1D": x and z from the grid; the last sample, where the world
  // position is kept, lies at (1, H[8], 0) with cells of 0.5.
  EXPECT_EQ(Drawn(Vertex("9,9,9,9,9,9,9,9,9", heights,
                         "<as_surface value=\"0.5\"><chart1D/><wireframe/></as_surface>"
                         "<as_curve word=\"smooth\"/>")),
            (Lines{"triangles 24 chart"}));
  ExpectNear(World(0), {1.0f, 1.0f, 0.0f});
  GLint modes[2] = {0, 0};
  glGetIntegerv(GL_POLYGON_MODE, modes);
  EXPECT_EQ(modes[0], GL_LINE);
}

TEST_F(Charts, DialsLightUpToTheirValueAndTurnTheirNeedle) {
  // The arc at radius 1.1, 0.1 radians either side of the top, in a panel
  // spanning +-2 (window pixels: x = (wx + 2) * 80, y = (2 - wy) * 45).
  auto arc = [this](float angle) {
    return PixelAt(static_cast<int>((1.1f * std::sin(angle) + 2.0f) * 80.0f),
                   static_cast<int>((2.0f - 1.1f * std::cos(angle)) * 45.0f));
  };
  struct Case {
    const char* value;
    bool left_lit, right_lit;
  };
  const Case cases[] = {
      {"0.5", true, false},
      {"1e30", true, true},
      {"-1", false, false},
      {"nan", false, false},
  };
  for (const Case& c : cases) {
    Load(OrthoPanel(Dial(c.value), "", "", 40.0f));
    DrawFrames(1);
    // Lit steps follow the base ramp (red 0.56 at this angle); the rest are grey.
    const glm::u8vec4 left = arc(-0.1f), right = arc(0.1f);
    EXPECT_EQ(left.r == 89, !c.left_lit) << c.value << " left " << int(left.r);
    EXPECT_EQ(right.r == 89, !c.right_lit) << c.value << " right " << int(right.r);
    EXPECT_EQ(RendererOpenGL3::Bin::current_axis, glm::mat4(1.0f));
  }
  // At half its range the needle points up: its colour fills the kite there.
  Load(OrthoPanel(Dial("0.5"), "", "", 40.0f));
  DrawFrames(1);
  ExpectColor(PixelAt(static_cast<int>(2.07f * 80.0f), static_cast<int>((2.0f - 0.31f) * 45.0f)),
              217, 107, 255, 2);
  EXPECT_EQ(Drawn(Vertex("0", "0", "<as_dial/>", "<max value=\"1\"/>")),
            (Lines{"triangle_strip 4 chart_overlay", "triangle_strip 316 chart"}));
}

TEST_F(Charts, PiesShareTheirRingAndLabelEachSector) {
  const char* sectors =
      "<sectors><b value=\"3\" word=\"dogs\"/><a value=\"1\" word=\"cats\"/></sectors>";
  EXPECT_EQ(Drawn(Vertex("0", "0", "<as_pie_chart/>", sectors)),
            (Lines{"triangle_strip 2050 chart", "lines 8 chart_overlay"}));
  auto& labels = renderer->fonts[{"roboto-mono", false}];
  EXPECT_EQ(GlyphLines(labels), (Lines{"cats  25.00%", "dogs  75.00%"}));
  // Right half: the label starts right of its elbow; left half: 2 left of it.
  const auto glyphs = Glyphs(labels);
  EXPECT_GT(glyphs.front().centre.x, 1.9f);
  EXPECT_LT(glyphs.back().centre.x, -1.9f);
  EXPECT_EQ(glyphs.front().id, glm::uvec2(0, 0));

  // Nothing to share: nothing drawn.
  for (const char* empty :
       {"", "<sectors/>", "<sectors><a value=\"0\"/><b value=\"0\"/></sectors>"}) {
    EXPECT_TRUE(Drawn(Vertex("0", "0", "<as_pie_chart/>", empty)).empty()) << empty;
    EXPECT_TRUE(labels.empty());
  }
}

}  // namespace
