// The GL object wrappers and shader programs on a real context.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

#include "RenderFixture.h"
#include "formfile/CoreFiles.h"
#include "render/EnvironmentMap.h"
#include "render/FBO.h"
#include "render/GLDebug.h"
#include "render/ShaderProgram.h"
#include "render/Texture.h"
#include "render/VAO.h"
#include "render/VBO.h"
#include "support/Process.h"

namespace {

using ::testing::HasSubstr;
using vlt::test::CaptureOutput;
using vlt::test::GLContextTest;

// Exercises the texture, renderbuffer, framebuffer, vertex and shader wrappers on a live context,
// often asking the GL itself for the outcome instead of relying on the wrappers' fields.
// GLWrappers adds a temporary folder for the images its tests write, and ShaderPrograms makes the
// embedded files available. Messages are read by capturing std::cerr or std::cout around the call.
// The GL error count has a baseline in errors_before, and tests that cause errors on purpose move
// it forward before they end. Several GL queries act on the current binding, so the order of calls
// matters.
class GLWrappers : public GLContextTest {
 protected:
  void SetUp() override {
    GLContextTest::SetUp();
    dir = vlt::test::MakeTempDir("veltra-wrappers");
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    GLContextTest::TearDown();
  }
  // A PNG of w x h pixels of `channels` components, all `value`.
  std::string Picture(const std::string& name, int w, int h, int channels,
                      unsigned char value = 200) {
    // A second call with the same name overwrites the file, which the reload test uses to change a
    // picture behind a texture's back.
    const std::string path = (dir / name).string();
    // The cast comes first so that the whole product is computed in std::size_t and not in int.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h * channels, value);
    // The last argument is the row stride in bytes: rows are packed without padding, so it is w *
    // channels.
    stbi_write_png(path.c_str(), w, h, channels, pixels.data(), w * channels);
    return path;
  }
  std::filesystem::path dir;
};

// Destroying an object that is not there writes a message and goes on. The message holds the
// label, which is empty before any initialize and still 'once' after the first destroy.
TEST_F(GLWrappers, DestroyingWhatDoesNotExistOnlyReports) {
  Texture texture;
  RBO rbo;
  CaptureOutput errors(std::cerr);
  texture.destroy();
  rbo.destroy();
  ASSERT_TRUE(texture.initialize<unsigned char>(4, 4, GL_RGBA, GL_RGBA, "once"));
  texture.destroy();
  texture.destroy();  // already gone
  EXPECT_FALSE(texture.isInitialized());
  const std::string text = errors.Finish();
  EXPECT_THAT(text, HasSubstr("[!] Attempted to destroy an uninitialized Texture: ''\n"));
  EXPECT_THAT(text,
              HasSubstr("[!] Attempted to destroy an uninitialized RBO (Renderbuffer): ''\n"));
  EXPECT_THAT(text, HasSubstr("[!] Attempted to destroy an uninitialized Texture: 'once'\n"));
}

TEST_F(GLWrappers, FileTexturesUploadTheirOwnChannelCount) {
  // The channel count picks the format of the uploaded pixels, while the internal format stays
  // GL_RGBA for all four cases.
  const std::pair<int, unsigned> cases[] = {{1, GL_RED}, {2, GL_RG}, {3, GL_RGB}, {4, GL_RGBA}};
  for (const auto& [channels, format] : cases) {
    Texture texture;
    // With 3 pixels to a row, one channel gives rows of 3 bytes and three channels rows of 9.
    // Neither is a multiple of 4, the GL's default unpack alignment, so the upload depends on that
    // setting.
    ASSERT_TRUE(texture.initializeFromFile(Picture("c.png", 3, 2, channels), "file")) << channels;
    EXPECT_EQ(texture.format, format);
    EXPECT_EQ(texture.internalFormat, static_cast<unsigned>(GL_RGBA));
    EXPECT_EQ(texture.channels, channels);
    GLint width = 0;
    glBindTexture(GL_TEXTURE_2D, texture.id);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(texture.getLabel(), "file");
    texture.destroy();
  }
}

TEST_F(GLWrappers, ReloadsFromTheRememberedFileAndKeepsTheOldPixelsOnFailure) {
  const std::string path = Picture("r.png", 2, 2, 4);
  Texture texture;
  ASSERT_TRUE(texture.initializeFromFile(path, "reload"));
  // This replaces the 2 x 2 file at the same path with a 4 x 4 one. The empty path given to
  // reloadFromFile then means the remembered file, and the new width shows that it was read again.
  Picture("r.png", 4, 4, 4);
  EXPECT_TRUE(texture.reloadFromFile(""));
  EXPECT_EQ(texture.width, 4);

  CaptureOutput errors(std::cerr);
  EXPECT_FALSE(texture.reloadFromFile((dir / "absent.png").string()));
  EXPECT_THAT(errors.Finish(), HasSubstr("Old texture retained."));
  // The width is asked from the GL, so the check covers the stored image as well as the wrapper's
  // own field.
  GLint width = 0;
  glBindTexture(GL_TEXTURE_2D, texture.id);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  EXPECT_EQ(width, 4);
  texture.destroy();
}

TEST_F(GLWrappers, ImageFilesMustBeRegularAndOfSaneSize) {
  // A FIFO would block a plain open; a sparse giant would be read whole.
  const std::string fifo = (dir / "fifo.png").string();
  // Nothing ever writes to this FIFO, so an open that waits for a writer would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string giant = (dir / "giant.png").string();
  std::filesystem::copy_file(Picture("g.png", 2, 2, 3), giant);
  // The giant starts as a valid PNG and is extended to one byte over the limit, so its size is the
  // reason for refusing it and not a bad header.
  std::filesystem::resize_file(giant, static_cast<std::uintmax_t>(kMaxTextureFileBytes) + 1);
  for (const std::string& path : {fifo, giant, dir.string()}) {
    Texture texture;
    EXPECT_FALSE(texture.initializeFromFile(path, "refused")) << path;
    EXPECT_FALSE(texture.isInitialized());
  }
}

TEST_F(GLWrappers, FramebufferAttachmentsFollowTheirRules) {
  FBO fbo;
  fbo.initialize(32, 16, 0, "test");
  // The call gives no size: the renderbuffer takes the 32 x 16 of its framebuffer.
  ASSERT_TRUE(fbo.attachRBO("color", GL_RGBA8, FBOattachment::Color0));
  const RBO& color = fbo.rboAttachments.at(FBOattachment::Color0);
  EXPECT_EQ(color.width, 32);
  EXPECT_EQ(color.height, 16);
  ASSERT_TRUE(fbo.attachRBO("depth", GL_DEPTH_COMPONENT24, FBOattachment::Depth));

  // A texture at a point is replaced, and deleted, by a renderbuffer there.
  Texture& texture = fbo.textureAttachments[FBOattachment::Color1];
  ASSERT_TRUE(texture.initialize<unsigned char>(32, 16, GL_RGBA8, GL_RGBA, "attached"));
  glBindFramebuffer(GL_FRAMEBUFFER, fbo.id);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, texture.id, 0);
  // The id is copied because attachRBO erases the map entry that `texture` refers to, after which
  // the reference must not be used.
  const unsigned texture_id = texture.id;
  ASSERT_TRUE(fbo.attachRBO("ids", GL_RG32UI, FBOattachment::Color1));
  EXPECT_FALSE(fbo.textureAttachments.contains(FBOattachment::Color1));
  // A texture that was only detached would still be a texture to the GL, so this shows that it was
  // deleted.
  EXPECT_EQ(glIsTexture(texture_id), GL_FALSE);

  // GL_NONE and GL_BACK name no attachment of this framebuffer and are accepted all the same.
  // Color2 has nothing attached and throws, and depth is attached but fails the colour check.
  EXPECT_NO_THROW(fbo.checkAttached(GL_NONE));
  EXPECT_NO_THROW(fbo.checkAttached(GL_BACK));
  EXPECT_NO_THROW(fbo.checkAttached(GL_COLOR_ATTACHMENT1));
  EXPECT_THROW(fbo.checkAttached(GL_COLOR_ATTACHMENT2), std::runtime_error);
  EXPECT_THROW(fbo.checkAttachedIsColor(GL_DEPTH_ATTACHMENT), std::runtime_error);
  // A region 0 wide and 4 high has no pixels, and the result is an empty vector.
  EXPECT_TRUE(
      fbo.getPixels<unsigned>(0, 0, 0, 4, FBOattachment::Color1, GL_RG_INTEGER, GL_UNSIGNED_INT)
          .empty());

  // Clears land in their attachment; a blit scales to the size it is given.
  glDrawBuffers(1, std::array<GLenum, 1>{GL_COLOR_ATTACHMENT0}.data());
  fbo.clearColor<float>(glm::vec4(1, 0, 0, 1), GL_COLOR_ATTACHMENT0);
  FBO half;
  half.initialize(16, 8, 0, "half");
  ASSERT_TRUE(half.attachRBO("color", GL_RGBA8, FBOattachment::Color0));
  // The source is 32 x 16 and the target 16 x 8. The pixel read below, (15, 7), is the target's
  // far corner, so red there shows that the blit reached the whole size.
  fbo.copyToFBO(half.id, GL_COLOR_ATTACHMENT0, FBOattachment::Color0, GL_COLOR_BUFFER_BIT,
                GL_NEAREST, 16, 8);
  unsigned char pixel[4] = {};
  half.readPixels(15, 7, 1, 1, FBOattachment::Color0, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  EXPECT_EQ(pixel[0], 255);
  EXPECT_EQ(pixel[1], 0);

  fbo.destroy();
  EXPECT_TRUE(fbo.rboAttachments.empty());
  half.destroy();
}

TEST_F(GLWrappers, RenderbuffersGetNoMoreSamplesThanTheirFormatAllows) {
  RBO rbo;
  ASSERT_TRUE(rbo.initialize(8, 8, 1000, GL_RGBA8, "many samples"));
  GLint supported = 0;
  // The GL lists the sample counts of a format from the highest down, so asking for one value
  // gives the maximum.
  glGetInternalformativ(GL_RENDERBUFFER, GL_RGBA8, GL_SAMPLES, 1, &supported);
  GLint samples = -1;
  // This query reads the renderbuffer that is bound, so it relies on initialize leaving the new
  // one bound.
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &samples);
  EXPECT_EQ(samples, supported);
  rbo.destroy();
}

TEST_F(GLWrappers, DrawingNothingLeavesThePolygonModeAlone) {
  VAO vao;
  vao.initialize("empty");
  // Line mode is set first and both draws ask for GL_FILL. With a count of 0 or -3 they must
  // return before they change the mode, or GL_LINE would be gone below.
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  vao.draw(0, GL_TRIANGLES, GL_FILL);
  vao.drawInstanced(1, -3, GL_TRIANGLES, GL_FILL);
  GLint mode[2] = {};
  glGetIntegerv(GL_POLYGON_MODE, mode);
  EXPECT_EQ(mode[0], GL_LINE);
  // Filled polygons are the GL's default, restored here so that later drawing in this context is
  // not affected.
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

  // A second initialize of a buffer shrinks it to a placeholder.
  VBO vbo;
  vbo.initialize("buffer");
  // The storage goes to whatever buffer is bound, so this needs initialize to leave the buffer
  // bound. The second initialize must then bring the size from 1024 bytes down to 4.
  glBufferData(GL_ARRAY_BUFFER, 1024, nullptr, GL_DYNAMIC_DRAW);
  vbo.initialize("buffer");
  GLint size = 0;
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
  EXPECT_EQ(size, 4);
  vao.destroy();
  vbo.destroy();
}

TEST_F(GLWrappers, EnvironmentMapFacesMustAllDecodeAndShareOneSquareSize) {
  const std::string good = Picture("good.png", 8, 8, 3);
  const struct {
    const char* name;
    std::string odd_face;  // for -X; the other five are `good`
    const char* message;
  } cases[] = {
      {"all six", good, nullptr},
      {"a missing face", (dir / "missing.png").string(), "[!] Texture file(s) path not found"},
      {"a larger face", Picture("large.png", 16, 16, 3), "must be square images of one size"},
      {"a face of other channels", Picture("grey.png", 8, 8, 1), "one size and channel count"},
      {"an oblong face", Picture("oblong.png", 8, 4, 3), "must be square"},
  };
  for (const auto& c : cases) {
    std::unordered_map<EnvMapFace, std::string> files;
    for (EnvMapFace face : kEnvMapFaces) files[face] = good;
    // One face differs from the other five, so each refusal has a single cause. The grey picture,
    // for example, has the right 8 x 8 size but one channel instead of three.
    files[EnvMapFace::NegativeX] = c.odd_face;
    EnvironmentMap map;
    CaptureOutput errors(std::cerr);
    const bool made = map.initializeFromFiles(files, "environment", GL_LINEAR, GL_LINEAR);
    const std::string reported = errors.Finish();
    if (c.message == nullptr) {
      EXPECT_TRUE(made) << reported;
      EXPECT_EQ(map.width, 8);
      EXPECT_EQ(map.format, static_cast<unsigned>(GL_RGB));
      GLint level_width = 0;
      glBindTexture(GL_TEXTURE_CUBE_MAP, map.id);
      // Asking for the -Z face shows that the upload went beyond the first face of the cube.
      glGetTexLevelParameteriv(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 0, GL_TEXTURE_WIDTH, &level_width);
      EXPECT_EQ(level_width, 8);
      map.destroy();
    } else {
      EXPECT_FALSE(made) << c.name;
      EXPECT_EQ(map.id, 0u) << c.name << ": no GL object for a refused map";
      EXPECT_THAT(reported, HasSubstr(c.message)) << c.name;
    }
  }
}

class ShaderPrograms : public GLContextTest {
 protected:
  void SetUp() override {
    GLContextTest::SetUp();
    // Embedded is static and outlives a single test, so it is filled only when nothing has filled
    // it yet.
    if (!CoreFiles::Embedded) CoreFiles::Embedded = CoreFiles::Embed();
  }
};

TEST_F(ShaderPrograms, EveryShaderFileCompilesAndLinks) {
  struct Case {
    const char* vertex;
    const char* fragment;
    const char* geometry;
    int lights;
  };
  const Case cases[] = {
      {"basic.vert", "basic.frag", "", 0},     {"basic_flat.vert", "basic_flat.frag", "", 0},
      {"mesh.vert", "mesh.frag", "", 8},       {"text.vert", "text.frag", "", 0},
      {"uuid.vert", "uuid.frag", "", 0},       {"curve.vert", "curve.frag", "curve.geom", 0},
      {"basic.vert", "ibl.frag", "", 8},       {"map_generator.vert", "map_generator.frag", "", 0},
      {"brdflut.vert", "brdflut.frag", "", 0},
  };
  for (const Case& c : cases) {
    ShaderProgram program;
    CaptureOutput out(std::cout);
    // The fragment file's name also serves as the program's name, and an empty geometry name means
    // that the program has no such stage.
    EXPECT_TRUE(program.initialize(c.fragment, c.vertex, c.fragment, c.geometry)) << out.Finish();
    EXPECT_EQ(program.lightCount, c.lights) << c.fragment;
    // Linked stages are released.
    for (const auto& [key, stage] : program.stages) EXPECT_FALSE(stage.isInitialized()) << key;
    program.destroy();
  }
}

TEST_F(ShaderPrograms, AMissingStageFileFailsTheProgram) {
  ShaderProgram program;
  CaptureOutput errors(std::cerr);
  CaptureOutput out(std::cout);
  // The vertex and fragment files exist, so the missing geometry file alone makes the whole build
  // fail.
  EXPECT_FALSE(program.initialize("curve", "curve.vert", "curve.frag", "no_such.geom"));
  EXPECT_THAT(errors.Finish(), HasSubstr("[!] Unable to open file: 'shaders/no_such.geom'"));
  EXPECT_THAT(out.Finish(), HasSubstr("[i] Compiling Geometry shader...failed"));
  program.destroy();
  // The errors of a failed build are results, not GL misuse.
  errors_before = vlt::gl::DebugErrorCount();
}

TEST_F(ShaderPrograms, UniformsAreSetByNameAndEachNameIsAskedOnce) {
  ShaderProgram poly;
  ASSERT_TRUE(poly.initialize("Poly", "basic.vert", "basic.frag"));
  int queries = 0;
  auto query = poly.uniformLocations.query;
  // The counting function passes each call on to the real query. It holds references to locals of
  // this test, so it must not be called once the test body has ended.
  poly.uniformLocations.query = [&](unsigned program, const char* name) {
    ++queries;
    return query(program, name);
  };
  poly.set("no_such_uniform", 1.0f);
  poly.set("no_such_uniform", 2.0f);
  // Two sets with one query show that a name the program lacks is remembered too, and is not
  // looked up again.
  EXPECT_EQ(queries, 1);

  // Flags are bools: both the unsigned and the int setters reach them.
  poly.set("in_rim", true);
  GLuint rim = 0;
  glGetUniformuiv(poly.id, glGetUniformLocation(poly.id, "in_rim"), &rim);
  EXPECT_EQ(rim, 1u);
  poly.set("in_rim", 0);
  glGetUniformuiv(poly.id, glGetUniformLocation(poly.id, "in_rim"), &rim);
  EXPECT_EQ(rim, 0u);
  poly.set("in_uuid_override", glm::uvec2(7, 9));
  GLuint words[2] = {};
  glGetUniformuiv(poly.id, glGetUniformLocation(poly.id, "in_uuid_override"), words);
  EXPECT_EQ(words[0], 7u);
  EXPECT_EQ(words[1], 9u);
  // The program built here has no array called "lights", and the answer for it is a size of 0.
  EXPECT_EQ(poly.sizeOfUniformArrayOfStructs("lights", "type"), 0);
  // The GL gives -1 for an attribute that is not active, so 0 or more means that the linked
  // program reads in_uuid.
  EXPECT_GE(poly.attributeLocation("in_uuid"), 0);
  poly.destroy();
}

TEST_F(GLWrappers, TheCheckingLayerCountsGLErrors) {
  // A core context accepts only names from glGenTextures, so this bind raises one GL error.
  glBindTexture(GL_TEXTURE_2D, 987654);  // a name the GL never made
  EXPECT_EQ(vlt::gl::DebugErrorCount(), errors_before + 1);
  // The error was expected, so the baseline moves past it and it is not counted as a new one.
  errors_before = vlt::gl::DebugErrorCount();
}

}  // namespace
