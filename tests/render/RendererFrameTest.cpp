// The whole renderer under Xvfb: construction, frames, panels, cameras,
// lights and pick ids, read back from the screen framebuffer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

#include "RenderFixture.h"
#include "form/FormFields.h"
#include "formfile/CoreFiles.h"
#include "render/GLDebug.h"
#include "support/Display.h"
#include "support/Process.h"

namespace {

using ::testing::HasSubstr;
using vlt::test::CaptureOutput;
using vlt::test::CompactQuad;
using vlt::test::OrthoPanel;
using vlt::test::Rgb;

// Runs the whole renderer through complete frames and checks what ends up on the screen, in the
// pick ids, in the shader uniforms and in the texture caches. Most tests load a scene with the
// helpers below, call DrawFrames and only then read anything, since framebuffer size, cameras and
// uniforms are brought up to date by drawing. The caches are static members of the renderer class,
// so the tests compare texture ids before and after a reset. The last test builds its own renderer
// without the fixture, because construction has to fail there.
class Renderer : public vlt::test::RendererTest {};

constexpr glm::u8vec4 kClear(0, 26, 38, 255);

// The extra markup goes inside the background element, where the tests put an alpha or a
// selection.
std::string Background(float r, float g, float b, const std::string& extra = "") {
  return "<background>" + Rgb("solid", r, g, b) + extra + "</background>";
}

// Half the window wide and full height: x = 0 gives the left half, x = 0.5 the right one.
std::string HalfPlacement(float x) {
  return "<botLeftX value=\"" + std::to_string(x) +
         "\"/><botLeftY value=\"0\"/><width value=\"0.5\"/><height value=\"1\"/>";
}

TEST_F(Renderer, ConstructionLeavesProgramsFramebufferAndDefaultResources) {
  for (const char* key : {"poly", "poly_flat", "mesh", "text", "uuid", "curve", "ibl"}) {
    EXPECT_TRUE(renderer->programs.contains(key)) << key;
  }
  DrawFrames();
  EXPECT_EQ(renderer->fboWidth, kWidth);
  EXPECT_EQ(renderer->fboHeight, kHeight);
  EXPECT_FALSE(renderer->stateFlags.at("window_resize"));

  // Run twice, before and after the cache reset, as the default textures and fonts must survive
  // it.
  auto check_defaults = [&] {
    for (const char* name : {"default", "turbo", "jet", "rainbow", "hillshade"}) {
      EXPECT_TRUE(RendererOpenGL3::file_textures.at(name).isInitialized()) << name;
    }
    EXPECT_EQ(renderer->fonts.size(), 34u);
    EXPECT_EQ(renderer->fonts.at({"default", true}).atlas_path, "images/fonts/fira-mono.png");
    EXPECT_FLOAT_EQ(renderer->fonts.at({"slab", false}).glyph_aspect, 1.4f);
  };
  check_defaults();
  // Indexing creates an empty entry under a made-up id, so the reset has something to remove even
  // though no scene has been loaded.
  RendererOpenGL3::procedural_textures[42];
  renderer->clearAllCaches();
  EXPECT_TRUE(RendererOpenGL3::procedural_textures.empty());
  check_defaults();
}

// A clear of the universe resets the caches: the program's own pictures (compiled in, never
// changing) keep their textures and are filtered as their next user asks; a user's file is
// read anew, so that new pixels in it show.
TEST_F(Renderer, ACacheResetKeepsTheProgramsOwnPicturesAndReadsFilesAnew) {
  const std::filesystem::path folder = vlt::test::MakeTempDir("veltra-cache-reset");
  const std::string file = (folder / "user.png").string();
  // Writes a 2 x 2 RGB picture in a single colour; a row is 2 x 3 = 6 bytes, the stride passed
  // last. Calling it again replaces the file under the same path.
  auto write = [&file](std::uint8_t r, std::uint8_t g) {
    const std::uint8_t pixels[] = {r, g, 0, r, g, 0, r, g, 0, r, g, 0};
    ASSERT_NE(stbi_write_png(file.c_str(), 2, 2, 3, pixels, 6), 0);
  };
  write(255, 0);
  const std::string own = "images/turbo.png";
  // The picture has to be one compiled into the program, since only those keep their texture
  // through a reset.
  ASSERT_TRUE(CoreFiles::HasEmbeddedFile(own));
  const Texture* before = RendererOpenGL3::getTexture(own, false, false, "");
  ASSERT_TRUE(before->isInitialized());
  ASSERT_TRUE(before->mipmaps);
  // Copied out now, so the comparison after the reset does not depend on the object behind the
  // pointer.
  const unsigned own_id = before->id;
  const unsigned default_id = RendererOpenGL3::file_textures.at("turbo").id;
  // A mark in the kept picture's first texel: a picture decoded again would not have it.
  const std::uint8_t mark[4] = {1, 2, 3, 255};
  glBindTexture(GL_TEXTURE_2D, own_id);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, mark);

  std::shared_ptr<Form> panel =
      Load(OrthoPanel(CompactQuad("user", -0.5f, -0.5f, 1.0f, 1.0f, 1, 1, 1,
                                  "<texture word=\"" + file + "\"><unfiltered/></texture>")));
  DrawFrames();
  EXPECT_EQ(PixelAt(160, 90), glm::u8vec4(255, 0, 0, 255));

  write(0, 255);
  renderer->clearAllCaches();
  // The same picture is asked for again, this time unfiltered: the texture id must stay while the
  // filtering changes.
  const Texture* after = RendererOpenGL3::getTexture(own, false, true, "");
  EXPECT_EQ(after->id, own_id);
  EXPECT_TRUE(after->isInitialized());
  // Four bytes per texel, matching the RGBA format read back below; glGetTexImage writes the full
  // image, so the buffer must hold all of it.
  std::vector<std::uint8_t> texels(static_cast<std::size_t>(after->width) * after->height * 4);
  glBindTexture(GL_TEXTURE_2D, after->id);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  EXPECT_EQ(std::vector<std::uint8_t>(texels.begin(), texels.begin() + 4),
            std::vector<std::uint8_t>(mark, mark + 4));
  EXPECT_FALSE(after->mipmaps);  // filtered as asked now, as a new texture would be
  // The default entry "turbo" is cached under its own name, apart from the path used above, and
  // must keep its texture as well.
  EXPECT_EQ(RendererOpenGL3::file_textures.at("turbo").id, default_id);
  DrawFrames();
  // The path is the same but the file is now green, so a texture kept from before the reset would
  // still show red.
  EXPECT_EQ(PixelAt(160, 90), glm::u8vec4(0, 255, 0, 255));
  std::filesystem::remove_all(folder);
}

TEST_F(Renderer, AnEmptySceneIsTheClearColourWithoutIds) {
  DrawFrames(2);
  for (auto [x, y] : {std::pair{0, 0}, {kWidth - 1, kHeight - 1}, {160, 90}}) {
    EXPECT_EQ(PixelAt(x, y), kClear);
    // An id of 0 means that nothing was drawn at that pixel, neither a form nor a panel.
    EXPECT_EQ(FormAt(x, y), 0u);
    EXPECT_EQ(PanelAt(x, y), 0u);
  }
}

TEST_F(Renderer, PanelsPaintTheirBackgroundAndFormsPickTheirOwnIds) {
  std::shared_ptr<Form> panel =
      Load(OrthoPanel(CompactQuad("blue", -0.1f, -0.1f, 0.2f, 0.2f, 0, 0, 1), Background(1, 0, 0)));
  DrawFrames();
  const std::uint64_t quad_id = vlt::FirstUuid(*panel->GetSharedProperty("quad_compact"));
  EXPECT_EQ(PixelAt(160, 90), glm::u8vec4(0, 0, 255, 255));
  EXPECT_EQ(PixelAt(10, 10), glm::u8vec4(255, 0, 0, 255));
  EXPECT_EQ(FormAt(160, 90), quad_id);
  EXPECT_EQ(PanelAt(160, 90), vlt::FirstUuid(*panel));
  // A pixel that shows only the background picks the panel itself.
  EXPECT_EQ(FormAt(10, 10), vlt::FirstUuid(*panel));
  // Outside the framebuffer, as the cursor is during drags.
  EXPECT_EQ(FormAt(-3, 10), 0u);
  // Positions left of or below the window answer 0, so callers need not clamp the cursor first.
  EXPECT_EQ(FormAt(10, kHeight + 40), 0u);
}

TEST_F(Renderer, MovedAndDeletedFormsCannotBePickedAnyMore) {
  // No background: nothing but the frame begin clears the ids.
  std::shared_ptr<Form> panel =
      Load(OrthoPanel(CompactQuad("q", -0.2f, -0.05f, 0.1f, 0.1f, 0, 1, 0)));
  DrawFrames();
  std::shared_ptr<Form> quad = panel->GetSharedProperty("quad_compact");
  const int old_x = kWidth / 5;  // x = -0.15 in world units
  ASSERT_EQ(FormAt(old_x, 90), vlt::FirstUuid(*quad));

  // The quad is 0.1 wide, so moving its left side from -0.2 to 0.1 moves its centre from -0.15 to
  // 0.15, which is from 1/5 to 4/5 of the window's width.
  quad->GetPropertyRefMutable("position").GetPropertyRefMutable("x").value[0] = 0.1f;
  DrawFrames();
  EXPECT_EQ(FormAt(old_x, 90), 0u);
  EXPECT_EQ(FormAt(kWidth * 4 / 5, 90), vlt::FirstUuid(*quad));

  panel->DeletePropertyByType("quad_compact");
  DrawFrames();
  // The quad form is still held by the test, but it is no longer in the panel, so its id must
  // vanish from the screen.
  EXPECT_EQ(FormAt(kWidth * 4 / 5, 90), 0u);
}

TEST_F(Renderer, PanelsClipToTheirBoxesAndKeepTheirOwnPickIds) {
  // The left panel's quad reaches far past its half; the left panel makes
  // everything pick as itself, which must not spill into the right panel.
  const std::string left = OrthoPanel(
      CompactQuad("wide", -0.2f, -0.1f, 2.0f, 0.2f, 0, 1, 0),
      Background(1, 0, 0, "<selection><z-index value=\"1\"/></selection>"), HalfPlacement(0));
  const std::string right =
      OrthoPanel(CompactQuad("own", -0.1f, -0.1f, 0.2f, 0.2f, 1, 1, 1), "", HalfPlacement(0.5f));
  // The left panel comes first in the scene, so an override or clip box that outlived it would
  // show in the right panel, drawn after it.
  std::shared_ptr<Form> scene = Load("<scene>" + left + right + "</scene>");
  DrawFrames();
  const auto panels = scene->GetAllPropertyPtrs("panel_single");
  ASSERT_EQ(panels.size(), 2u);

  EXPECT_EQ(PixelAt(140, 90), glm::u8vec4(0, 255, 0, 255));
  EXPECT_EQ(PixelAt(20, 20), glm::u8vec4(255, 0, 0, 255));
  EXPECT_EQ(PixelAt(250, 20), kClear);  // the green quad stops at the half
  EXPECT_EQ(PixelAt(240, 90), glm::u8vec4(255, 255, 255, 255));
  EXPECT_EQ(FormAt(140, 90), vlt::FirstUuid(*panels[0]));  // the override
  // The right panel has no selection, so its quad picks as itself again.
  EXPECT_EQ(FormAt(240, 90), vlt::FirstUuid(*panels[1]->GetPropertyPointer("quad_compact")));
}

TEST_F(Renderer, TranslucentBackgroundsAndBordersFrameThePanel) {
  const std::string border =
      "<border><thickness value=\"3\"/>" + Rgb("solid", 1, 1, 1) + "</border>";
  Load(OrthoPanel("", Background(1, 0, 0, "<alpha value=\"0.5\"/>") + border));
  DrawFrames();
  const glm::u8vec4 blended = PixelAt(160, 90);
  // Half red over the clear colour (0, 26, 38): 255 / 2 is about 128, 26 / 2 = 13 and 38 / 2 = 19.
  // The tolerance of 2 allows for rounding.
  EXPECT_NEAR(blended.r, 128, 2);
  EXPECT_NEAR(blended.g, 13, 2);
  EXPECT_NEAR(blended.b, 19, 2);
  // A border of 3 pixels covers columns 0, 1 and 2 on the left, so x = 2 is its last white column
  // and x = 4, checked below, is past it.
  for (auto [x, y] : {std::pair{0, 90}, {kWidth - 1, 90}, {160, 0}, {160, kHeight - 1}, {2, 90}}) {
    EXPECT_EQ(PixelAt(x, y), glm::u8vec4(255, 255, 255, 255)) << x << "," << y;
  }
  EXPECT_NE(PixelAt(4, 90), glm::u8vec4(255, 255, 255, 255));
}

TEST_F(Renderer, LightsFillTheSlotsOfEachProgramAndEndWithTheirPanel) {
  std::string lights;
  for (int i = 0; i < 10; ++i) lights += "<light><type value=\"2\"/></light>";
  // The eye is at (1, 2, 3) and looks at (1, 2, 0). The light inside the camera form has no
  // position of its own.
  const std::string head =
      "<camera><cam_eye><position><x value=\"1\"/><y value=\"2\"/><z "
      "value=\"3\"/></position></cam_eye>"
      "<cam_aim><position><x value=\"1\"/><y value=\"2\"/><z value=\"0\"/></position></cam_aim>"
      "<lighting><light><type value=\"4\"/></light></lighting></camera>";
  ShaderProgram& mesh = renderer->programs.at("mesh");
  auto uniform_uint = [&](const char* name) {
    // Starts at a value no check expects, so a query that writes nothing cannot pass for a real 0.
    GLuint value = 99;
    glGetUniformuiv(mesh.id, glGetUniformLocation(mesh.id, name), &value);
    return value;
  };
  auto uniform_vec3 = [&](const char* name) {
    glm::vec3 value(0.0f);
    glGetUniformfv(mesh.id, glGetUniformLocation(mesh.id, name), &value[0]);
    return value;
  };

  Load("<panel_single><panel/><lighting>" + lights + "</lighting></panel_single>");
  DrawFrames();
  // The renderer lists all ten lights of the panel.
  EXPECT_EQ(renderer->lights.size(), 10u);
  EXPECT_EQ(uniform_uint("in_has_lighting"), 1u);
  EXPECT_EQ(uniform_uint("lights[7].type"), 2u);
  EXPECT_EQ(uniform_vec3("lights[0].color"), glm::vec3(1.0f));
  GLfloat range = 0;
  glGetUniformfv(mesh.id, glGetUniformLocation(mesh.id, "lights[0].range"), &range);
  EXPECT_FLOAT_EQ(range, 10000.0f);

  // Head lights ride on the camera form's eye; they alone leave lighting off.
  Load("<panel_single><panel/>" + head + "</panel_single>");
  DrawFrames();
  EXPECT_EQ(uniform_uint("in_has_lighting"), 0u);
  EXPECT_EQ(uniform_uint("lights[0].type"), 4u);
  // The panel before had lights of type 2 in this slot; a 0 shows that they ended with it.
  EXPECT_EQ(uniform_uint("lights[1].type"), 0u);
  EXPECT_EQ(uniform_vec3("lights[0].position"), glm::vec3(1, 2, 3));
  // The shader gets the aim as a direction, not a point: aim minus eye is (1,2,0) - (1,2,3) =
  // (0,0,-3).
  EXPECT_EQ(uniform_vec3("lights[0].aim"), glm::vec3(0, 0, -3));
}

TEST_F(Renderer, PerspectiveCamerasNeverStoreNonFiniteValues) {
  // Eye and aim are the same point, so the viewing direction has length zero, and normalising it
  // naively would give NaN.
  const std::string camera =
      "<camera><cam_eye><position><x value=\"1\"/><y value=\"1\"/><z "
      "value=\"1\"/></position></cam_eye>"
      "<cam_aim><position><x value=\"1\"/><y value=\"1\"/><z value=\"1\"/></position></cam_aim>"
      "<cam_celestial><zoom value=\"5\"/></cam_celestial></camera>";
  std::shared_ptr<Form> panel = Load("<panel_single><panel/>" + camera + "</panel_single>");
  const std::uint64_t key = vlt::FirstUuid(*panel);
  auto finite = [&] {
    const RendererOpenGL3::Camera& record = renderer->cameras.at(key);
    for (int c = 0; c < 4; ++c) {
      for (int r = 0; r < 4; ++r) {
        if (!std::isfinite(record.view[c][r])) return false;
      }
    }
    // Adding the three coordinates tests them together, as a NaN or an infinity in one of them
    // makes the sum non-finite.
    return std::isfinite(record.zoom) && std::isfinite(record.eye.x + record.eye.y + record.eye.z);
  };
  // Several frames, because a camera record is kept from frame to frame and a bad value could come
  // in later than the first.
  DrawFrames(5);
  EXPECT_TRUE(finite());
  Form& zoom = panel->GetPropertyRefMutable("camera")
                   .GetPropertyRefMutable("cam_celestial")
                   .GetPropertyRefMutable("zoom");
  // Now the bad number comes from the form itself, and the stored record must still stay finite.
  zoom.value[0] = std::numeric_limits<float>::quiet_NaN();
  DrawFrames(5);
  EXPECT_TRUE(finite());
  EXPECT_FALSE(renderer->cameras.at(key).isOrtho);
}

TEST_F(Renderer, FramesBegunTwiceWarnAndStillDraw) {
  Load(OrthoPanel("", Background(0, 0, 1)));
  CaptureOutput errors(std::cerr);
  // Begins a frame that is not ended; DrawFrames then begins another, which gives the warning but
  // must not stop the drawing.
  renderer->initializeFrameDraw();
  DrawFrames();
  EXPECT_THAT(errors.Finish(), HasSubstr("[i] Warning: multiple initializeFrameDraw() calls before "
                                         "finalizeFrameDraw()"));
  EXPECT_EQ(PixelAt(160, 90), glm::u8vec4(0, 0, 255, 255));
}

TEST_F(Renderer, AResizeRebuildsTheScreenFramebuffer) {
  DrawFrames();
  glfwSetWindowSize(renderer->getWindow(), 480, 270);
  // Called directly, without waiting for the window system to report the new size. It only raises
  // the flag; the framebuffer is rebuilt by the next frame.
  renderer->onWindowResize();
  EXPECT_TRUE(renderer->stateFlags.at("window_resize"));
  DrawFrames();
  EXPECT_EQ(renderer->fboWidth, 480);
  EXPECT_EQ(renderer->fboHeight, 270);
  // Window and framebuffer have the same size in pixels here, so the scale is 1.
  EXPECT_DOUBLE_EQ(renderer->hiDpiScale, 1.0);
}

// Construction fails on a broken shader, naming the file and the line.
TEST(RendererShaders, ABrokenShaderOnDiskStopsConstruction) {
  vlt::test::EnsureDisplay();
  const char* source_dir = std::getenv("VELTRA_SOURCE_DIR");
  ASSERT_NE(source_dir, nullptr);
  const auto dir = vlt::test::MakeTempDir("veltra-shaders");
  std::filesystem::copy(std::filesystem::path(source_dir) / "resources" / "shaders",
                        dir / "shaders");
  {
    std::ofstream broken(dir / "shaders" / "basic.frag", std::ios::trunc);
    // The undeclared name stands on the fourth line of this source, which is the line number
    // expected in the message below.
    broken << "#version 330 core\nout vec4 frag_color;\nvoid main() {\n  frag_color = oops;\n}\n";
  }
  // The embedded table without its shaders: they come from the disk.
  auto table = std::make_unique<CoreFiles::Table>();
  CoreFiles::Embedded = std::move(table);
  const std::filesystem::path previous = std::filesystem::current_path();
  // Shaders are looked up relative to the working directory, so the test moves into the folder
  // with the broken copy.
  std::filesystem::current_path(dir);

  auto root = std::make_shared<Form>("scene");
  CoreUI core(root);
  // The compiler's message with file and line goes to std::cout and the summary to std::cerr, so
  // both are captured.
  CaptureOutput out(std::cout);
  CaptureOutput errors(std::cerr);
  try {
    RendererOpenGL3 renderer(1280, 720, "V10", core);
    ADD_FAILURE() << "the renderer was built";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Shader errors");
  }
  EXPECT_THAT(out.Finish(), HasSubstr("shaders/basic.frag:4("));
  EXPECT_THAT(errors.Finish(), HasSubstr("[!] Shader errors. Press ENTER to continue anyway..."));
  // The constructor threw, so the renderer's destructor never runs and GLFW has to be shut down
  // here.
  glfwTerminate();
  // The working directory is put back before its folder is deleted. Dropping the empty table
  // afterwards keeps later tests from using it.
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
  CoreFiles::Embedded.reset();
}

}  // namespace
