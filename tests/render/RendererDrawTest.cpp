// Drawing forms: images, triangles, lines, quads and compact quads, form
// textures, pick-id redirection, bins and world positions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "RenderFixture.h"
#include "form/FormFields.h"
#include "support/Process.h"
#include "ui/CoreForms.h"

namespace {

using ::testing::HasSubstr;
using vlt::test::CaptureOutput;
using vlt::test::CompactQuad;
using vlt::test::OrthoPanel;
using vlt::test::Rgb;

// Draws small scenes written as form markup on the real renderer and checks the two things drawing
// produces: vertices queued in the renderer's bins, and colours and pick ids read back from the
// window. Screen tests load a panel, run DrawFrames, then compare PixelAt and FormAt. Bin tests
// use DrawAlone, which leaves the frame open so that the bins can be read, and then EndFrame,
// which flushes them. Tests that expect a complaint capture std::cerr around the drawing.
class Drawing : public vlt::test::RendererTest {};

using vlt::test::Values;
using vlt::test::Xyz;

// A 2 x 2 "image" of pixel rows, each a square of 0.2 with its own colour.
std::string TwoByTwoImage() {
  // Every corner lists four x and four y values, one per pixel row, so row n of the image takes
  // its n-th entry from all four corners.
  auto corner = [](const char* name, const std::string& x, const std::string& y) {
    return std::string("<") + name + "><vertex>" + Xyz("position", x, y, "0,0,0,0") +
           "</vertex></" + name + ">";
  };
  // The offset of -0.2 centres the picture: the corners run from 0 to 0.4, so the blocks meet at
  // the origin. The colours are read down the columns: row 0 is (1,0,0), row 3 is (1,1,0).
  return "<image>" + Xyz("position", "-0.2", "-0.2", "0") +
         "<renderable/><pixel value=\"0,0,0,0\"><quad>" +
         "<color_override><r value=\"1,0,0,1\"/><g value=\"0,1,0,1\"/><b "
         "value=\"0,0,1,0\"/></color_override>" +
         corner("bot_left", "0,0.2,0,0.2", "0,0,0.2,0.2") +
         corner("bot_right", "0.2,0.4,0.2,0.4", "0,0,0.2,0.2") +
         corner("top_right", "0.2,0.4,0.2,0.4", "0.2,0.2,0.4,0.4") +
         corner("top_left", "0,0.2,0,0.2", "0.2,0.2,0.4,0.4") + "</quad></pixel></image>";
}

TEST_F(Drawing, ATwoByTwoImageDrawsFourBlocksThatPickTheirOwnRows) {
  std::shared_ptr<Form> panel = Load(OrthoPanel(TwoByTwoImage()));
  DrawFrames();
  const Form& pixel = panel->GetPropertyReference("image").GetPropertyReference("pixel");
  // The pixel form has four values and so four ids, one per row; the loop below indexes them by
  // row.
  ASSERT_EQ(pixel.uuid.size(), 4u);
  // Window quadrants: bottom-left red, bottom-right green, top-left blue, top-right yellow.
  const struct {
    int x, y;
    glm::u8vec4 color;
    std::size_t row;
  } blocks[] = {{100, 120, {255, 0, 0, 255}, 0},
                {220, 120, {0, 255, 0, 255}, 1},
                {100, 60, {0, 0, 255, 255}, 2},
                {220, 60, {255, 255, 0, 255}, 3}};
  // Window y grows downwards while world y grows upwards, so rows 2 and 3, the upper blocks, are
  // sampled at the smaller y of 60.
  for (const auto& block : blocks) {
    EXPECT_EQ(PixelAt(block.x, block.y), block.color) << block.x << "," << block.y;
    EXPECT_EQ(FormAt(block.x, block.y), pixel.uuid[block.row]);
  }

  DrawAlone(TwoByTwoImage());
  // Four rows of two triangles each make 4 x 6 = 24 vertices.
  EXPECT_EQ(renderer->lit_triangle_bin.size(), 24u);
  for (const auto& vertex : renderer->lit_triangle_bin.vertices) {
    // Each block spans the whole texture range by itself, so no coordinate falls between 0 and 1
    // as it would if the image shared one range.
    EXPECT_TRUE(vertex.texture_coords.x == 0 || vertex.texture_coords.x == 1);
    EXPECT_TRUE(vertex.texture_coords.y == 0 || vertex.texture_coords.y == 1);
  }
  EndFrame();
  EXPECT_TRUE(renderer->lit_triangle_bin.empty());
}

TEST_F(Drawing, TrianglesLinesAndFourVertexQuadsBinTheirVertices) {
  const std::string vertex = "<vertex>" + Xyz("position", "0", "0", "0") + "</vertex>";
  DrawAlone("<triangle><is_selected value=\"1\"/>" + vertex + vertex + vertex + "</triangle>");
  ASSERT_EQ(renderer->lit_triangle_bin.size(), 3u);
  // The triangle is selected and has no colour of its own. The bin keeps components above 1 as
  // they are; nothing clamps them at this stage.
  EXPECT_EQ(renderer->lit_triangle_bin.vertices[0].color, glm::vec3(1.5f, 1.35f, 0.7f));
  EndFrame();

  CaptureOutput errors(std::cerr);
  // One vertex is too few and three are too many: a line takes exactly two, and a wrong count must
  // queue nothing.
  for (int count : {1, 3}) {
    std::string line = "<line>";
    for (int i = 0; i < count; ++i) line += vertex;
    DrawAlone(line + "</line>");
    EXPECT_TRUE(renderer->line_bin.empty());
    EndFrame();
  }
  EXPECT_THAT(errors.Finish(), HasSubstr("[!] Invalid number of vertices for a line"));

  // Three rows at both ends, one row missing at the far end: two segments.
  DrawAlone("<line><vertex value=\"0,0,0\">" + Xyz("position", "0,1,2", "0,0,0", "0,0,0") +
            "</vertex><vertex value=\"0,0\">" + Xyz("position", "5,6", "1,1", "0,0") +
            "</vertex></line>");
  // Row n of one end is joined to row n of the other, up to the shorter end: (0,0)-(5,1) and
  // (1,0)-(6,1). The third row has no partner, so vertex 3 is the far end of the second segment.
  ASSERT_EQ(renderer->line_bin.size(), 4u);
  EXPECT_EQ(renderer->line_bin.vertices[3].position, glm::vec3(6, 1, 0));
  // The markup gives no normal, so this is the default one.
  EXPECT_EQ(renderer->line_bin.vertices[0].normal, glm::vec3(0, 0, -1));
  EndFrame();

  // A quad needs four vertices.
  DrawAlone("<quad>" + vertex + vertex + vertex + "</quad>");
  EXPECT_TRUE(renderer->flat_triangle_bin.empty());
  EndFrame();
}

TEST_F(Drawing, CompactQuadsSpanTheirSizeAndBorderIsAPixelBand) {
  // The numbers are x, y, width, height and then the colour: a quad from (1,2) to (3,3).
  DrawAlone(CompactQuad("q", 1, 2, 2, 1, 1.0f, 0.85f, 0.2f));
  const auto& bin = renderer->flat_triangle_bin.vertices;
  ASSERT_EQ(bin.size(), 6u);
  // Two triangles that share the diagonal from (1,2) to (3,3); the order matters because the tests
  // below pick vertices by index.
  const glm::vec3 expected[] = {{1, 2, 0}, {3, 2, 0}, {3, 3, 0}, {1, 2, 0}, {3, 3, 0}, {1, 3, 0}};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(bin[i].position, expected[i]) << i;
  EndFrame();

  DrawAlone(CompactQuad("z", 1, 2, 2, 1, 1, 1, 1, "<orient_z/>"));
  // With orient_z the width runs along z instead of x, so the far corner (3,3,0) of the plain quad
  // becomes (1,3,2).
  EXPECT_EQ(renderer->flat_triangle_bin.vertices[2].position, glm::vec3(1, 3, 2));
  EndFrame();

  // In a 1000 x 500 pixel viewport the default band is 0.002 by 0.004.
  DrawAlone(CompactQuad("b", 0, 0, 1, 1, 1, 1, 1, "<border/>"));
  // DrawAlone has already queued the quad with the fixture's own viewport. Those vertices are
  // dropped, and the form is drawn again once the camera has the size wanted here.
  renderer->flat_triangle_bin.clear();
  renderer->currentCamera.viewportWidth = 1000;
  // A width of 1000 with an aspect of 2 means a height of 500. Two pixels are then 2/1000 = 0.002
  // across and 2/500 = 0.004 down, so the band looks equally thick on all sides.
  renderer->currentCamera.aspect = 2.0f;
  renderer->draw(*form, std::nullopt);
  // Six vertices for the face and six for each of the four sides of the band: 6 + 4 x 6 = 30. The
  // face comes first, which is why the band starts at index 6.
  ASSERT_EQ(renderer->flat_triangle_bin.size(), 30u);
  const auto& band = renderer->flat_triangle_bin.vertices;
  EXPECT_NEAR(band[6 + 1].position.x, 0.002f, 1e-7f);  // the inner top-left corner
  EXPECT_NEAR(band[6 + 1].position.y, 1.0f - 0.004f, 1e-7f);
  EXPECT_EQ(band[6].color, glm::vec3(0.8f, 0.8f, 0.85f));
  EndFrame();

  // Forms without "renderable" give no quad to a caller's bin.
  RendererOpenGL3::Bin own;
  renderer->quadExtraction(Form("quad_compact"), RendererOpenGL3::Defaults{}, own);
  EXPECT_TRUE(own.empty());
}

std::string ProceduralQuad(const std::string& texture_body) {
  // The quad is centred on the origin, so its middle lies at window pixel (160, 90), where the
  // texture tests sample.
  return OrthoPanel(CompactQuad("t", -0.25f, -0.25f, 0.5f, 0.5f, 1, 1, 1,
                                "<texture>" + texture_body + "</texture>"));
}

TEST_F(Drawing, AnUnfilteredProceduralTextureReadsBackExactly) {
  std::shared_ptr<Form> panel =
      Load(ProceduralQuad("<width value=\"2\"/><height value=\"1\"/><num_channels value=\"3\"/>"
                          "<unfiltered word=\"true\"/><data value=\"" +
                          Values({1, 0, 0, 0, 1, 0}) + "\"/>"));
  DrawFrames();
  // The two texels share the quad evenly and meet at x = 160. Exact colours at 159 and 161 show
  // that nothing is blended across the seam, as a filtered texture would do.
  EXPECT_EQ(PixelAt(40, 90), glm::u8vec4(255, 0, 0, 255));
  EXPECT_EQ(PixelAt(159, 90), glm::u8vec4(255, 0, 0, 255));
  EXPECT_EQ(PixelAt(161, 90), glm::u8vec4(0, 255, 0, 255));
  EXPECT_EQ(PixelAt(280, 90), glm::u8vec4(0, 255, 0, 255));
  EXPECT_EQ(FormAt(40, 90), vlt::FirstUuid(*panel->GetSharedProperty("quad_compact")));
  const Texture* texture = RendererOpenGL3::getTexture(
      panel->GetPropertyReference("quad_compact").GetPropertyReference("texture"));
  // Three channels select GL_RGB, and an unfiltered texture gets no mipmaps.
  EXPECT_EQ(texture->format, static_cast<unsigned>(GL_RGB));
  EXPECT_FALSE(texture->mipmaps);
}

TEST_F(Drawing, ProceduralPixelsAreReadAtEveryUploadAndRefusedWhenTheyDoNotFit) {
  std::shared_ptr<Form> panel = Load(ProceduralQuad(
      "<width value=\"4\"/><height value=\"4\"/><num_channels value=\"3\"/><unfiltered/>"
      "<reload word=\"true\"/><data value=\"1,0,0\"/>"));
  Form& texture = panel->GetPropertyRefMutable("quad_compact").GetPropertyRefMutable("texture");
  CaptureOutput errors(std::cerr);
  // Two frames, so that a complaint repeated at every upload attempt would show up twice.
  DrawFrames(2);
  EXPECT_EQ(RendererOpenGL3::getTexture(texture)->width, 0);  // 3 values for 48 texels: refused
  EXPECT_EQ(errors.Finish().find("refusing"), errors.Finish().rfind("refusing"));  // reported once

  // Each upload reads the values as they are now, wherever they now live.
  Form& data = texture.GetPropertyRefMutable("data");
  // 4 x 4 texels of 3 channels need exactly 48 values. Setting indices 2, 5, 8 and so on fills the
  // third channel alone, which makes all texels blue.
  data.value.assign(48, 0.0f);
  for (std::size_t i = 2; i < 48; i += 3) data.value[i] = 1.0f;
  // The old request is taken off before a new one is added, so the texture does not collect
  // several.
  texture.DeletePropertyByType("reparse");
  texture.AddForm(Form("reparse"));
  DrawFrames();
  EXPECT_EQ(PixelAt(160, 90), glm::u8vec4(0, 0, 255, 255));
  data.value.assign(4096, 1.0f);  // a new, larger block of storage
  // No new reparse is added here: the reload set to "true" is what makes this frame upload again.
  // Having more values than the 48 needed is accepted.
  DrawFrames();
  EXPECT_EQ(PixelAt(160, 90), glm::u8vec4(255, 255, 255, 255));

  // A reload "once" re-uploads a single time.
  texture.GetPropertyRefMutable("reload").word[0] = "once";
  // A direct request is enough to use up the "once", without a frame; the word then reads "false",
  // so later requests do not upload again.
  RendererOpenGL3::getTexture(texture);
  EXPECT_EQ(vlt::FirstWord(texture.GetPropertyReference("reload")), "false");
}

TEST_F(Drawing, ProceduralPixelsCanComeThroughALink) {
  const std::string quad =
      CompactQuad("t", -0.25f, -0.25f, 0.5f, 0.5f, 1, 1, 1,
                  "<texture><width value=\"1\"/><height value=\"1\"/><num_channels value=\"4\"/>"
                  "<data><vpointer word=\"pixels\"/></data></texture>");
  std::shared_ptr<Form> panel = Load(
      OrthoPanel(quad + "<holder><vpointed word=\"pixels\"/><values value=\"0,1,0,1\"/></holder>"));
  Form* pointer = panel->GetFormPointerByType("vpointer");
  ASSERT_NE(pointer, nullptr);
  // The link is set by hand, so the pixels come from a form outside the texture. The single RGBA
  // texel 0,1,0,1 then colours the whole quad green.
  pointer->link = panel->GetSharedProperty("holder")->GetSharedProperty("values");
  DrawFrames();
  EXPECT_EQ(PixelAt(160, 90), glm::u8vec4(0, 255, 0, 255));

  // A broken link keeps the image and says so.
  pointer->link.reset();
  Form& texture = panel->GetPropertyRefMutable("quad_compact").GetPropertyRefMutable("texture");
  // This texture has no reload, so a new upload has to be asked for; otherwise the broken link
  // would not be looked at.
  texture.AddForm(Form("reparse"));
  CaptureOutput errors(std::cerr);
  DrawFrames();
  EXPECT_THAT(errors.Finish(), HasSubstr("[!] Invalid data vpointer in VLT Texture 2D"));
  EXPECT_EQ(PixelAt(160, 90), glm::u8vec4(0, 255, 0, 255));
}

TEST_F(Drawing, FileTexturesThatCannotLoadFailFastAndAreNotRetriedEveryFrame) {
  const auto dir = vlt::test::MakeTempDir("veltra-fifo");
  const std::string fifo = (dir / "picture.png").string();
  // Opening a named pipe for reading normally blocks until someone opens it for writing, and
  // nobody does here. A loader that simply opened the path would hang the frame.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Load(OrthoPanel("", "<background><texture word=\"" + fifo + "\"/></background>"));
  CaptureOutput errors(std::cerr);
  const auto start = std::chrono::steady_clock::now();
  DrawFrames(5);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The failed file still has an entry in the cache, but an uninitialised one; at() would throw if
  // there were none.
  EXPECT_FALSE(RendererOpenGL3::file_textures.at(fifo).isInitialized());
  const std::string text = errors.Finish();
  // First and last occurrence coincide, so five frames did not repeat the message. The failure
  // record checked next is kept by path.
  EXPECT_EQ(text.find("Cannot load the texture file"), text.rfind("Cannot load the texture file"));
  EXPECT_TRUE(RendererOpenGL3::file_texture_failures.contains(fifo));
  std::filesystem::remove_all(dir);
}

TEST_F(Drawing, ASelectedPictureGetsAnOutlineAndKeepsItsPixels) {
  // A grey picture that picks as its "image" parent, as a loaded picture
  // does, large enough for its outline to be a few pixels wide.
  auto scene = [](bool selected) {
    // The value 1 in uuid_to_render moves the pick id one level up, from the quad to the image
    // around it, and the selection mark sits on that image too.
    return OrthoPanel(std::string("<image>") + (selected ? "<is_selected value=\"1\"/>" : "") +
                      "<quad_compact><renderable/><uuid_to_render value=\"1\"/>" +
                      Xyz("position", "-0.2", "-0.1", "0") +
                      "<width value=\"0.4\"/><height value=\"0.2\"/><texture><width value=\"1\"/>"
                      "<height value=\"1\"/><num_channels value=\"3\"/>"
                      "<data value=\"0.5,0.5,0.5\"/></texture></quad_compact></image>");
  };
  form = Load(scene(false));
  DrawFrames(2);
  const glm::ivec2 inside = ScreenOf({0.0f, 0.0f, 0.0f});
  // The quad starts at y = -0.1 and is 0.2 high, so its top edge is at 0.1. Both points are
  // converted after drawing, when the camera is set up.
  const glm::ivec2 edge = ScreenOf({0.0f, 0.1f, 0.0f});
  const glm::u8vec4 picture = PixelAt(inside.x, inside.y);
  // The rows just above the picture's top edge: a lilac row among them.
  auto lilac_row = [&]() -> int {
    for (int dy = 1; dy <= 4; ++dy) {
      const glm::u8vec4 p = PixelAt(edge.x, edge.y - dy);
      // Neither the mid-grey picture nor the dark clear colour is this bright in blue, so only the
      // outline can match. A smaller y is higher in the window.
      if (p.b > 200 && p.r > 150) return edge.y - dy;
    }
    return -1;
  };
  // The unselected scene is the control: without it, a lilac row found later could not be put down
  // to the selection.
  EXPECT_EQ(lilac_row(), -1);

  form = Load(scene(true));
  DrawFrames(2);
  EXPECT_EQ(PixelAt(inside.x, inside.y), picture) << "the picture itself is unchanged";
  const int row = lilac_row();
  ASSERT_NE(row, -1) << "an outline in the interface's lilac";
  // The outline lies outside the quad, yet it must carry the image's id and not that of the panel
  // behind it.
  EXPECT_EQ(FormAt(edge.x, row), vlt::FirstUuid(*form->GetSharedFormByType("image")))
      << "a click on the outline keeps the picture selected";
}

// The relative luminance of a colour on the screen, and the contrast of two.
double Luminance(const glm::u8vec4& p) {
  // Undoes the sRGB curve, since luminance is a sum of linear light: a channel of 128 is 0.502
  // encoded but only about 0.216 linear. Very dark values use the straight part of the curve.
  auto linear = [](unsigned char c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  // The weights add up to 1, so white has luminance 1 and black 0.
  return 0.2126 * linear(p.r) + 0.7152 * linear(p.g) + 0.0722 * linear(p.b);
}

TEST_F(Drawing, ATablesCellTextStandsOutFromItsGround) {
  // A table of two rows, numbers and words, as the table builder makes it.
  auto cell = std::make_shared<Form>("tablecell");
  cell->AddForm(Form("number_of_rows", 2.0f));
  cell->AddForm(Form("number_of_columns", 2.0f));
  Form data("data", 5.0f);
  // Values and words run in parallel, one entry per cell: entry 0 is the number 5 with an empty
  // word, entry 1 the word "ada" with a value of 0.
  data.value = {5.0f, 0.0f, 6.0f, 0.0f};
  data.word = {"", "ada", "", "bob"};
  cell->AddForm(std::move(data));
  std::shared_ptr<Form> table = CoreForms::BuildTable(cell);
  // Close enough for the glyphs to be several pixels high.
  form = Load(
      OrthoPanel("<group>" + Xyz("position", "-0.3", "-0.25", "0") + "</group>", "", "", 6.0f));
  // The built table is added by pointer after loading, so the pixels it draws carry the id of this
  // very object, which the scan below looks for.
  form->GetSharedFormByType("group")->AddForm(table);
  DrawFrames(2);

  // The ground and the glyphs both pick the table: the ground is its most
  // common colour, the text its brightest.
  std::map<std::uint32_t, int> colours;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (FormAt(x, y) != vlt::FirstUuid(*table)) continue;
      const glm::u8vec4 p = PixelAt(x, y);
      // Packs the three channels into one number to serve as a map key: (255, 128, 0) becomes
      // 0xFF8000. The lambda below unpacks it again.
      ++colours[(std::uint32_t{p.r} << 16) | (std::uint32_t{p.g} << 8) | p.b];
    }
  }
  // Needed before max_element, whose result for an empty map is end() and could not be
  // dereferenced.
  ASSERT_FALSE(colours.empty()) << "the table is in view";
  auto rgb = [](std::uint32_t c) {
    return glm::u8vec4((c >> 16) & 255, (c >> 8) & 255, c & 255, 255);
  };
  const auto ground = std::max_element(colours.begin(), colours.end(),
                                       [](auto& a, auto& b) { return a.second < b.second; });
  double brightest = 0.0;
  for (const auto& [colour, count] : colours)
    brightest = std::max(brightest, Luminance(rgb(colour)));
  // The usual contrast ratio, from 1 for equal colours to 21 for white on black; 4.5 is the common
  // minimum for body text. Glyph edges are blended, so the brightest colour stands for the text.
  const double ratio = (brightest + 0.05) / (Luminance(rgb(ground->first)) + 0.05);
  EXPECT_GT(ratio, 4.5) << "the text's contrast with its ground";
}

TEST_F(Drawing, UuidToRenderRedirectsThePickIdOfAForm) {
  std::shared_ptr<Form> top = Load("<top><middle><leaf value=\"0,0,0\"/></middle></top>");
  Form& leaf = top->GetPropertyRefMutable("middle").GetPropertyRefMutable("leaf");
  ASSERT_EQ(leaf.uuid.size(), 3u);
  EXPECT_EQ(renderer->getUuuidToRender(leaf, 1), leaf.uuid[1]);
  // A row past the three ids falls back to the last one. So does -1, which becomes the largest
  // std::size_t when converted.
  EXPECT_EQ(renderer->getUuuidToRender(leaf, 7), leaf.uuid[2]);
  EXPECT_EQ(renderer->getUuuidToRender(leaf, static_cast<std::size_t>(-1)), leaf.uuid[2]);

  // One setting of uuid_to_render: its word, its value as a number of levels, and the id that row
  // 0 of the leaf must then pick.
  struct Case {
    const char* word;
    float levels;
    std::uint64_t expected;
  };
  // A numeric word is taken as the id itself. With an empty word the levels count, cut down to a
  // whole number: 2.9 climbs twice, from leaf to middle to top. An unreadable word leaves the leaf
  // its own id, even though its level is 1.
  const Case cases[] = {
      {"12345", 0.0f, 12345},
      {"", 2.9f, vlt::FirstUuid(*top)},  // two levels up
      {"", 0.0f, leaf.uuid[0]},
      {"", 50.0f, vlt::FirstUuid(*root)},  // stops at the topmost ancestor
      {"not a number", 1.0f, leaf.uuid[0]},
  };
  for (const Case& c : cases) {
    // The setting of the previous case must go first, or the leaf would hold two.
    leaf.DeletePropertyByType("uuid_to_render");
    leaf.AddForm(Form("uuid_to_render", c.levels, std::string(c.word)));
    EXPECT_EQ(renderer->getUuuidToRender(leaf, 0), c.expected) << c.word << " " << c.levels;
  }
}

TEST_F(Drawing, BinsFlushPerPanelAndCanBeDrawnAgainWithoutEmptying) {
  DrawAlone(OrthoPanel(CompactQuad("q", -0.1f, -0.1f, 0.2f, 0.2f, 1, 1, 1)));
  // The panel has flushed its own vertices by now, so drawing the quad directly leaves exactly its
  // six in the bin.
  renderer->draw(form->GetPropertyReference("quad_compact"), std::nullopt);
  ASSERT_EQ(renderer->flat_triangle_bin.size(), 6u);
  // With false as the third argument the bin is drawn but not emptied, so it can be drawn once
  // more by drawAllBins.
  renderer->drawAndUnbin(renderer->flat_triangle_bin, GL_TRIANGLES, false, GL_FILL);
  EXPECT_EQ(renderer->flat_triangle_bin.size(), 6u);
  renderer->curve_bin.push({}, {}, false);
  renderer->drawAllBins();
  for (const RendererOpenGL3::Bin* bin :
       {&renderer->round_point_bin, &renderer->point_bin, &renderer->line_bin,
        &renderer->flat_triangle_bin, &renderer->lit_triangle_bin}) {
    EXPECT_TRUE(bin->empty());
  }
  EXPECT_EQ(renderer->curve_bin.size(), 1u);  // drawn by its own branch
  // drawAllBins leaves the curve bin alone, so the lone test vertex is removed by hand before the
  // frame is finished.
  renderer->curve_bin.clear();
  renderer->finalizeFrameDraw();
}

TEST_F(Drawing, WorldPositionsBelongToTheFormItself) {
  std::shared_ptr<Form> vertex =
      Load("<vertex value=\"0,0,0,0,0\"><child><world_position/></child></vertex>");
  // The child already has a world_position. The vertex must still get one of its own, with a row
  // for each of its five values, instead of sharing the one found deeper down.
  renderer->SetupWorldPositionForm(vertex.get(), 5);
  Form* own = vertex->GetPropertyPointerMUTABLE("world_position");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->GetPropertyReference("x").value.size(), 5u);
  EXPECT_NE(own, vertex->GetPropertyReference("child").GetPropertyPointer("world_position"));

  RendererOpenGL3::Bin bin;
  bin.push({{7, 8, 9}, {}, {}, {}, {}}, {}, false);
  // The last two arguments are the index in the bin and the row in the form: vertex 0, at (7, 8,
  // 9), goes to row 4.
  renderer->SetWorldPosition(vertex.get(), &bin, 0, 4);
  renderer->SetWorldPosition(vertex.get(), &bin, 0, 5);  // past the rows: nothing
  renderer->SetWorldPosition(vertex.get(), &bin, 3, 0);  // past the bin: nothing
  EXPECT_EQ(own->GetPropertyReference("z").value[4], 9.0f);
  // Row 0 keeps its zero, so the call with an index past the bin wrote nothing there.
  EXPECT_EQ(own->GetPropertyReference("z").value[0], 0.0f);

  // A node's focus: its input anchor moved 0.25 to the left.
  std::shared_ptr<Form> node = Load(
      "<node value=\"0,0\"><quad_compact><quad_anchor_input><vertex><world_position>"
      "<x value=\"2\"/><y value=\"3\"/><z "
      "value=\"4\"/></world_position></vertex></quad_anchor_input>"
      "</quad_compact></node>");
  renderer->SetupWorldPositionFormNotConst(node.get(), 2);
  const Form& focus = node->GetPropertyReference("world_position");
  // The focus has one row for each of the node's two values, although the anchor has a single
  // position. Its x is 2 - 0.25 = 1.75; y and z are taken over unchanged.
  ASSERT_EQ(focus.GetPropertyReference("x").value.size(), 2u);
  EXPECT_EQ(focus.GetPropertyReference("x").value[0], 1.75f);
  EXPECT_EQ(focus.GetPropertyReference("y").value[0], 3.0f);
  EXPECT_EQ(focus.GetPropertyReference("z").value[0], 4.0f);
}

}  // namespace
