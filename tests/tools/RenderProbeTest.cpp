// render_probe from outside: form files drawn under Xvfb, the picture read
// from the PNG it writes and the pick ids from its output.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "support/Process.h"

namespace {

// Every test gets its own temporary folder for form files and pictures, so no test reads what
// another left. The usual path is Write, Probe, then Read for the pixels and IdOf for the ids that
// the picks should match.
class RenderProbe : public ::testing::Test {
 protected:
  void SetUp() override { dir = vlt::test::MakeTempDir("veltra-probe"); }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string Write(const std::string& name, const std::string& body) {
    const std::string path = (dir / name).string();
    // The header line is added here, so tests pass only the elements. The unnamed stream is
    // destroyed at the end of the statement, which flushes and closes the file before the probe
    // opens it.
    std::ofstream(path) << "<?vlt version=\"0.1\" encoding=\"utf-8\"?>\n" << body;
    return path;
  }

  // Runs the probe; the picture goes to `png` when one is asked for.
  vlt::test::ProcessResult Probe(std::vector<std::string> args) {
    args.insert(args.begin(), RENDER_PROBE_PATH);
    return vlt::test::RunProcess(args);
  }

  struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    // Rows follow one another with four bytes a pixel: in a picture 320 wide, (160, 90) starts at
    // byte (90 * 320 + 160) * 4 = 115840. Alpha is left out of the result. Nothing checks the
    // range, so the caller keeps x and y inside the picture.
    std::vector<int> At(int x, int y) const {
      const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
      return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }
  };
  Picture Read(const std::string& path) {
    Picture picture;
    int channels = 0;
    // The 4 asks for RGBA whatever the file holds, which At relies on; `channels` only receives
    // the file's own count. When the file cannot be opened the width stays 0, so a test that
    // asserts the width stops before At would index an empty vector.
    unsigned char* pixels = stbi_load(path.c_str(), &picture.width, &picture.height, &channels, 4);
    if (pixels != nullptr) {
      picture.rgba.assign(pixels,
                          pixels + static_cast<std::size_t>(picture.width) * picture.height * 4);
      stbi_image_free(pixels);
    }
    return picture;
  }

  // The id printed by --ids for the first form of `type`.
  static std::string IdOf(const std::string& output, const std::string& type) {
    std::istringstream lines(output);
    std::string id, form_type, rest;
    // Takes two words and drops the rest of the line. The extraction also crosses line ends, so
    // the two lines of a pick are read as one pair; since each pick prints exactly two, the id
    // list behind them is still met at the start of a line. With no match the result is an empty
    // string.
    while (lines >> id >> form_type) {
      std::getline(lines, rest);
      if (form_type == type) return id;
    }
    return "";
  }

  std::filesystem::path dir;
};

// The part shared by panels of full height. Each test adds "botLeftX" and "width" to give the
// panel its share of the window's width.
const char* kPanelHead =
    "<panel/><botLeftY value=\"0\"/><height value=\"1\"/><camera><simple_ortho_cam/></camera>";

TEST_F(RenderProbe, DrawsARedPanelWithABlueQuadAndPicksBoth) {
  // The quad reaches from -0.1 to 0.1 around the middle. At 640 pixels a unit that is x 96 to 224,
  // so it covers (160, 90) and leaves the corner at (10, 10) to the panel's background.
  const std::string file = Write(
      "scene.vlt",
      std::string("<scene><panel_single>") + kPanelHead +
          "<botLeftX value=\"0\"/><width value=\"1\"/>"
          "<background><solid><r value=\"1\"/><g value=\"0\"/><b value=\"0\"/></solid></background>"
          "<quad_compact><renderable/><position><x value=\"-0.1\"/><y value=\"-0.1\"/><z "
          "value=\"0\"/>"
          "</position><width value=\"0.2\"/><height value=\"0.2\"/><color_override><r value=\"0\"/>"
          "<g value=\"0\"/><b "
          "value=\"1\"/></color_override></quad_compact></panel_single></scene>");
  const std::string png = (dir / "out.png").string();
  const auto result = Probe({file, "--size", "320x180", "--wait-ms", "700", "--frames", "2",
                             "--png", png, "--pick", "160,90", "--pick", "10,10", "--ids"});
  ASSERT_EQ(result.exit_code, 0) << result.output;

  const Picture picture = Read(png);
  ASSERT_EQ(picture.width, 320);
  // Compared without tolerance: shading or blending on these pixels would fail the test.
  EXPECT_EQ(picture.At(160, 90), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(picture.At(10, 10), (std::vector<int>{255, 0, 0}));

  // Two lines per pick: the form id, then the panel id.
  std::istringstream out(result.output);
  std::string line, inside_form, inside_panel, outside_form, outside_panel;
  // The body is empty because the condition does the work: it passes over the "[i]" messages and
  // stops with the first other line already in `line`. That line is the first pick's form id, so
  // only the three values after it are read from the stream.
  while (std::getline(out, line) && line.rfind("[i]", 0) == 0) {
  }
  inside_form = line;
  out >> inside_panel >> outside_form >> outside_panel;
  EXPECT_EQ(inside_form, IdOf(result.output, "quad_compact"));
  // A pick on the bare background names the panel itself as the form, so form id and panel id are
  // equal there.
  EXPECT_EQ(outside_form, IdOf(result.output, "panel_single"));
  EXPECT_EQ(inside_panel, outside_panel);
  EXPECT_EQ(outside_panel, IdOf(result.output, "panel_single"));
}

TEST_F(RenderProbe, AnEmptySceneIsTheClearColourEverywhere) {
  const std::string png = (dir / "empty.png").string();
  const auto result = Probe({Write("empty.vlt", "<scene/>"), "--size", "160x90", "--png", png});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  const Picture picture = Read(png);
  ASSERT_EQ(picture.width, 160);
  // Every seventh pixel each way gives 23 x 13 = 299 samples of a 160 x 90 picture. The assertion
  // inside ends the test at the first wrong one, so a bad picture is reported once.
  for (int y = 0; y < picture.height; y += 7) {
    for (int x = 0; x < picture.width; x += 7) {
      ASSERT_EQ(picture.At(x, y), (std::vector<int>{0, 26, 38})) << x << "," << y;
    }
  }
}

TEST_F(RenderProbe, SidePanelsEachClipToTheirHalf) {
  // The left panel's quad reaches far into the right half; the right panel
  // has no background that could hide a spill.
  const std::string left =
      std::string("<panel_single>") + kPanelHead +
      "<botLeftX value=\"0\"/><width value=\"0.5\"/><background><solid><r value=\"1\"/>"
      "<g value=\"0\"/><b value=\"0\"/></solid></background><quad_compact><renderable/><position>"
      "<x value=\"-0.1\"/><y value=\"-0.1\"/><z value=\"0\"/></position><width value=\"2\"/>"
      "<height value=\"0.2\"/></quad_compact></panel_single>";
  const std::string right = std::string("<panel_single>") + kPanelHead +
                            "<botLeftX value=\"0.5\"/><width value=\"0.5\"/></panel_single>";
  const std::string png = (dir / "halves.png").string();
  // No pick is needed here, as clipping shows in the picture alone.
  const auto result = Probe({Write("halves.vlt", "<scene>" + left + right + "</scene>"), "--size",
                             "320x180", "--wait-ms", "700", "--png", png});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  const Picture picture = Read(png);
  // Above the quad the left panel shows its red background, which proves the panel itself was
  // drawn.
  EXPECT_EQ(picture.At(10, 10), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(picture.At(100, 90), (std::vector<int>{255, 217, 51}));  // the default colour
  // Half of 320 is 160, so column 159 is the last of the left panel and column 160 the first of
  // the right one. Testing both pins the clip edge to the pixel.
  EXPECT_EQ(picture.At(159, 90), (std::vector<int>{255, 217, 51}));
  EXPECT_EQ(picture.At(160, 90), (std::vector<int>{0, 26, 38}));
  EXPECT_EQ(picture.At(300, 90), (std::vector<int>{0, 26, 38}));
}

TEST_F(RenderProbe, ReportsBadArgumentsAndMissingFiles) {
  // Exit code 2 stands for wrong arguments and 1 for a run that failed. The file a.vlt is never
  // written, so getting 2 in the next two cases also shows that the options are checked before the
  // file is opened.
  EXPECT_EQ(Probe({}).exit_code, 2);
  // Sizes are written as width x height, so this is a width of zero and not a hexadecimal number.
  EXPECT_EQ(Probe({"a.vlt", "--size", "0x10"}).exit_code, 2);
  // A pick needs two coordinates with a comma between them.
  EXPECT_EQ(Probe({"a.vlt", "--pick", "12"}).exit_code, 2);
  const auto missing = Probe({(dir / "absent.vlt").string()});
  EXPECT_EQ(missing.exit_code, 1) << missing.output;
}

// A panel of the whole window whose camera looks from z `eye` (spanning
// +-0.05 x eye), holding `content`.
std::string Panel(const std::string& content, const std::string& eye = "5") {
  // The default eye of 5 shows -0.25 to 0.25, and an eye of 100 shows -5 to 5, which leaves room
  // for charts several units wide.
  return std::string("<panel_single>") +
         "<panel/><botLeftX value=\"0\"/><botLeftY value=\"0\"/><width value=\"1\"/>"
         "<height value=\"1\"/><camera><simple_ortho_cam/><cam_eye><position><x value=\"0\"/>"
         "<y value=\"0\"/><z value=\"" +
         eye + "\"/></position></cam_eye></camera>" + content + "</panel_single>";
}

// The numbers the probe printed, one a line, after its console messages.
std::vector<std::string> Numbers(const std::string& output) {
  std::istringstream lines(output);
  std::vector<std::string> numbers;
  std::string line;
  while (std::getline(lines, line)) {
    // Console messages begin with a bracket and drop out. Lines of the --ids list begin with a
    // digit too and are kept behind the picks, so callers can ask for a least count but not for an
    // exact one. The cast matters because std::isdigit is undefined for a negative char.
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) numbers.push_back(line);
  }
  return numbers;
}

TEST_F(RenderProbe, APrintedFormPicksItsMarkerTypeValueAndWordApart) {
  // Printed below (-0.15, 0.1): the line at y 0.03; the marker at x -0.185,
  // the type from -0.15, the value's "2" at 0.06, the word's "h" at 0.22.
  // In a 640 x 360 window spanning +-0.25: x = (wx + 0.25) * 1280, y = 158.
  const std::string file =
      Write("printed.vlt",
            "<scene>" +
                Panel("<item value=\"0.25\" word=\"hello\"><as_text value=\"1\"><position>"
                      "<x value=\"-0.15\"/><y value=\"0.1\"/><z value=\"0\"/></position></as_text>"
                      "</item>") +
                "</scene>");
  const auto result =
      Probe({file, "--size", "640x360", "--wait-ms", "700", "--pick", "83,158", "--pick", "179,158",
             "--pick", "397,158", "--pick", "601,158", "--ids"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  // The picked id is the form's id with one more bit for the part that was hit: 8 for the marker,
  // 4 for the type, 1 for the value and 2 for the word. This plain id is what the expected values
  // are built from.
  const std::uint64_t id = std::stoull(IdOf(result.output, "item"));
  const std::vector<std::string> numbers = Numbers(result.output);
  // Four picks make eight numbers, with the panel ids at the odd places. Stopping here keeps the
  // indexes up to 6 inside the vector.
  ASSERT_GE(numbers.size(), 8u) << result.output;
  // Each pick prints the form id, then the panel id.
  EXPECT_EQ(std::stoull(numbers[0]), id | 8u);
  EXPECT_EQ(std::stoull(numbers[2]), id | 4u);
  EXPECT_EQ(std::stoull(numbers[4]), id | 1u);
  EXPECT_EQ(std::stoull(numbers[6]), id | 2u);
}

TEST_F(RenderProbe, DumpBinsCountsWhatEachChartDrew) {
  const std::string at_origin =
      "<position><x value=\"0\"/><y value=\"0\"/><z value=\"0\"/></position>";
  // The first chart has nine points in a 3 by 3 grid: four cells with two triangles of three
  // corners each make the 24 expected below. The bar graph's two values give two bars of six
  // corners, which makes 12.
  const std::string file = Write(
      "charts.vlt",
      "<scene>" +
          Panel("<vertex value=\"0,0,0,0,0,0,0,0,0\"><renderable><as_surface/></renderable>"
                "<position><x value=\"0,1,2,0,1,2,0,1,2\"/><y value=\"0,0,0,0,1,0,0,0,0\"/>"
                "<z value=\"0,0,0,1,1,1,2,2,2\"/></position></vertex>"
                "<vertex value=\"0.5\"><renderable><as_dial/></renderable><max value=\"1\"/>" +
                    at_origin +
                    "</vertex><vertex value=\"0\"><renderable><as_pie_chart/></renderable>" +
                    at_origin +
                    "<sectors><b value=\"3\" word=\"dogs\"/><a value=\"1\" word=\"cats\"/>"
                    "</sectors></vertex>"
                    "<vertex value=\"0,0\"><renderable><as_bar_graph/></renderable><position><x "
                    "value=\"0,1\"/><y value=\"1,2\"/><z value=\"0,0\"/></position></vertex>",
                "100") +
          "</scene>");
  // Only the printed bins matter, so the run asks for no picture.
  const auto result = Probe({file, "--size", "320x180", "--dump-bins"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  for (const char* line : {"bin triangles 24 chart", "bin triangle_strip 4 chart_overlay",
                           "bin triangle_strip 316 chart", "bin triangle_strip 2050 chart",
                           "bin lines 8 chart_overlay", "bin triangles 12 chart",
                           "bin triangles 144 font roboto-mono keep"}) {
    // The added line end closes the match: without it "bin triangles 24 chart" would also be found
    // in a line that goes on as "chart_overlay".
    EXPECT_NE(result.output.find(std::string(line) + "\n"), std::string::npos) << line << " in\n"
                                                                               << result.output;
  }
}

TEST_F(RenderProbe, DegenerateTextsAndChartsDrawWithoutErrors) {
  const std::string at_origin =
      "<position><x value=\"0\"/><y value=\"0\"/><z value=\"0\"/></position>";
  // A cursor before the first character, used by both a shown and a hidden text.
  const std::string cursor =
      "<cursor_position value=\"-7\"><display value=\"1\"/></cursor_position>";
  // Some of these numbers leave the range of the common types: 1e30 is beyond a 64-bit integer,
  // and 1e38 divided by 1e-38 is 1e76, where a float ends near 3.4e38. "nan" fails every ordered
  // comparison, so a range check written as a pair of comparisons may let it through.
  const std::string content =
      // No characters per line, or fewer than none.
      "<text word=\"Hello there\"><renderable/><chars_per_line value=\"0\"/></text>"
      "<text word=\"Hello\"><renderable/><chars_per_line value=\"-4\"/><backplate/></text>"
      // Negative cursors and selections, a hidden empty text.
      "<text word=\"abc\"><renderable/><is_editable/>" +
      cursor + "</text><text word=\"abc\"><renderable/><is_editable/><hidden/>" + cursor +
      "</text><text word=\"\"><renderable/><hidden/></text>"
      "<text word=\"abc\"><renderable/><selection_range><start value=\"-9\"/>"
      "<end value=\"-2\"/></selection_range></text>"
      // Unbounded sizes asked by a form.
      "<text value=\"1\"><renderable/><from word=\"value\"/><fixed/>"
      "<precision value=\"1e9\"/></text>"
      "<text word=\"a&#9;b\"><renderable/><spaces_per_tab value=\"1e9\"/></text>"
      "<text word=\"abc\"><renderable/><chars_per_line value=\"1e30\"/><is_editable/></text>"
      // Printed rows before the first and a negative limit.
      "<item value=\"1,2,3\"><is_selected/><f_index value=\"-5\"/><a_range value=\"-3\"/>"
      "<as_text value=\"1,1,1\"/></item>"
      // Pies with nothing to share, dials with no number.
      "<vertex value=\"0\"><renderable><as_pie_chart/></renderable>" +
      at_origin + "</vertex><vertex value=\"0\"><renderable><as_pie_chart/></renderable>" +
      at_origin +
      "<sectors><a value=\"0\"/><b value=\"0\"/></sectors></vertex>"
      "<vertex value=\"nan\"><renderable><as_dial/></renderable><max value=\"1\"/>" +
      at_origin +
      "</vertex><vertex value=\"1e38\"><renderable><as_dial/></renderable><max "
      "value=\"1e-38\"/>" +
      at_origin + "</vertex>";
  const auto result = Probe({Write("degenerate.vlt", "<scene>" + Panel(content) + "</scene>"),
                             "--size", "320x180", "--frames", "2", "--dump-bins"});
  // The exit code is the main check. The bin looked up after it shows that a chart was still drawn
  // among the degenerate ones.
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("bin triangle_strip 316 chart"), std::string::npos) << result.output;
}

TEST_F(RenderProbe, AMeshDrawsWhiteWithWireframeAndEachCloudPointPicksItsRow) {
  // One triangle over the upper left of the middle, its edges in red; two
  // points of one fused vertex form lower right.
  auto corner = [](const char* x, const char* y) {
    return std::string("<vertex><position><x value=\"") + x + "\"/><y value=\"" + y +
           "\"/><z value=\"0\"/></position></vertex>";
  };
  // The corners are (-0.2, -0.2), (0.2, 0.2) and (-0.2, 0.2), so the longest edge runs along the
  // diagonal through the middle of the panel.
  const std::string mesh =
      "<mesh><renderable/><material><show_wireframe value=\"1\"><highlight><r value=\"1\"/>"
      "<g value=\"0\"/><b value=\"0\"/><a value=\"1\"/></highlight></show_wireframe></material>"
      "<faces><triangle value=\"0\">" +
      corner("-0.2", "-0.2") + corner("0.2", "0.2") + corner("-0.2", "0.2") +
      "</triangle></faces></mesh>";
  const std::string cloud =
      "<pointcloud><renderable/><point_size value=\"0.3\"/><vertex value=\"0,0\"><position>"
      "<x value=\"0.1,0.2\"/><y value=\"-0.1,-0.2\"/><z value=\"0,0\"/></position></vertex>"
      "</pointcloud>";
  const std::string file = Write("mesh.vlt", std::string("<scene><panel_single>") + kPanelHead +
                                                 "<botLeftX value=\"0\"/><width value=\"1\"/>" +
                                                 mesh + cloud + "</panel_single></scene>");
  const std::string png = (dir / "mesh.png").string();
  // The panel maps x by 640 and y by 365 pixels a unit around (160, 90).
  const auto result =
      Probe({file, "--size", "320x180", "--wait-ms", "700", "--frames", "2", "--png", png, "--pick",
             "96,53", "--pick", "224,126", "--pick", "288,163", "--ids"});
  ASSERT_EQ(result.exit_code, 0) << result.output;

  const Picture picture = Read(png);
  ASSERT_EQ(picture.width, 320);
  EXPECT_EQ(picture.At(96, 53), (std::vector<int>{255, 255, 255}));
  // The diagonal passes through (160, 90), but a thin line need not cover one given pixel. One
  // pure red pixel anywhere in the 11 x 11 block around it is enough.
  bool red_edge = false;
  for (int y = 85; y <= 95; ++y) {
    for (int x = 155; x <= 165; ++x)
      red_edge = red_edge || picture.At(x, y) == std::vector<int>{255, 0, 0};
  }
  EXPECT_TRUE(red_edge) << "the wireframe along the diagonal";

  // Form and panel id per pick; the two points carry their rows' ids.
  std::istringstream out(result.output);
  std::string line;
  while (std::getline(out, line) && line.rfind("[i]", 0) == 0) {
  }
  const std::string on_mesh = line;
  std::string panel, first_point, second_point;
  // `panel` is read twice and overwritten, since only the form ids are compared. The third pick's
  // panel id is left unread.
  out >> panel >> first_point >> panel >> second_point;
  EXPECT_EQ(on_mesh, IdOf(result.output, "mesh"));
  // The first row picks the form's first id, the second its own.
  const std::size_t cloud_line = result.output.find(" pointcloud");
  ASSERT_NE(cloud_line, std::string::npos);
  // The mesh comes first in the scene and its corners are "vertex" forms too. IdOf returns the
  // first match, so it gets only the output behind the line of the point cloud.
  const std::string vertex =
      IdOf(result.output.substr(result.output.find('\n', cloud_line) + 1), "vertex");
  EXPECT_EQ(first_point, vertex);
  EXPECT_NE(second_point, vertex);
  // An id of 0 would also differ from the first point's, so it is ruled out on its own.
  EXPECT_NE(second_point, "0");
}

TEST_F(RenderProbe, AThreeNodeGraphDrawsItsColouredNodeQuadsAndButtonsAndPicksEachQuad) {
  const std::string png = (dir / "graph.png").string();
  // Quad centres (-0.17, 0.13), (0.03, 0.13), (0.18, -0.07); a button below the first.
  const auto result = Probe({std::string(PROBE_DATA_DIR) + "/three_node_graph.vlt", "--size",
                             "320x180", "--wait-ms", "700", "--frames", "2", "--png", png, "--pick",
                             "51,42", "--pick", "179,42", "--pick", "275,115", "--ids"});
  ASSERT_EQ(result.exit_code, 0) << result.output;

  const Picture picture = Read(png);
  EXPECT_EQ(picture.At(51, 42), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(picture.At(179, 42), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(picture.At(275, 115), (std::vector<int>{0, 0, 255}));
  // Compared with another pixel of the same picture and not with a fixed colour, so the button's
  // own colour may change.
  EXPECT_NE(picture.At(38, 61), picture.At(160, 170)) << "the first node's button";

  // Each pick names a different node quad (form id, then panel id, per pick).
  std::istringstream out(result.output);
  std::string line;
  while (std::getline(out, line) && line.rfind("[i]", 0) == 0) {
  }
  // The first pick's id was already taken from the stream by the loop, so the list starts with it
  // and only two more are read.
  std::vector<std::string> quads{line};
  std::string panel, id;
  out >> panel >> id;
  quads.push_back(id);
  out >> panel >> id;
  quads.push_back(id);
  for (std::size_t i = 0; i < quads.size(); ++i) {
    // The line end before the id and the blank with the type after it pin the whole id. Without
    // them 12 would be found inside 112.
    EXPECT_NE(result.output.find("\n" + quads[i] + " quad_compact"), std::string::npos) << i;
    if (i > 0) EXPECT_NE(quads[i], quads[i - 1]);
  }
}

TEST_F(RenderProbe, WithImageBasedLightingAMeshShowsTheEnvironmentInItsAlbedo) {
  // The one-triangle mesh of the unlit panel, lit by the generated
  // environment: golden metal (the default albedo) instead of white, picked
  // as before, without GL errors.
  auto corner = [](const char* x, const char* y) {
    return std::string("<vertex><position><x value=\"") + x + "\"/><y value=\"" + y +
           "\"/><z value=\"0\"/></position></vertex>";
  };
  // This mesh has no material, so its colour comes from the defaults and the lighting.
  const std::string file =
      Write("lit.vlt", std::string("<scene><panel_single>") + kPanelHead +
                           "<botLeftX value=\"0\"/><width value=\"1\"/><mesh><renderable/><faces>"
                           "<triangle value=\"0\">" +
                           corner("-0.2", "-0.2") + corner("0.2", "0.2") + corner("-0.2", "0.2") +
                           "</triangle></faces></mesh></panel_single></scene>");
  const std::string png = (dir / "lit.png").string();
  const auto result = Probe({file, "--ibl", "--size", "320x180", "--wait-ms", "700", "--frames",
                             "2", "--png", png, "--pick", "96,53", "--ids"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  // The timer message shows that the maps were generated in this very run.
  EXPECT_NE(result.output.find("[TIMER] IBL Maps Generation started"), std::string::npos);
  // Only a pick prints an id alone on its line. In the --ids list the same id is followed by its
  // type, so that entry cannot satisfy the search.
  EXPECT_NE(result.output.find("\n" + IdOf(result.output, "mesh") + "\n"), std::string::npos)
      << "the mesh is picked: " << result.output;

  const std::vector<int> lit = Read(png).At(96, 53);
  // The exact colour depends on the lighting, so only limits are tested. Gold shows in the order
  // of the channels: red at least as strong as green, and green above blue, which a grey pixel
  // would fail.
  EXPECT_LT(lit[0], 250) << "not white";
  EXPECT_GT(lit[0] + lit[1] + lit[2], 60) << "not black";
  EXPECT_GE(lit[0], lit[1]);
  EXPECT_GT(lit[1], lit[2]);
}

}  // namespace
