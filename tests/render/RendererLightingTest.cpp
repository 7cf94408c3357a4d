// Image-based lighting on the real renderer: the maps its set-up computes
// (read back from the GL), a metallic mesh lit by them against the plain
// picture of the switch off, and a lighting program that fails to build.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "RenderFixture.h"
#include "form/FormFields.h"
#include "formfile/CoreFiles.h"
#include "render/GLDebug.h"
#include "support/Process.h"

namespace {

using ::testing::HasSubstr;
using vlt::test::OrthoPanel;
using vlt::test::Xyz;

// Level `level` of one face of a cube map (or of a 2D texture when `face` is
// GL_TEXTURE_2D), as `channels` floats a texel.
std::vector<float> ReadTexture(GLenum target, GLenum face, unsigned id, int level, int channels) {
  glBindTexture(target, id);
  GLint width = 0, height = 0;
  glGetTexLevelParameteriv(face, level, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(face, level, GL_TEXTURE_HEIGHT, &height);
  std::vector<float> texels(static_cast<std::size_t>(width) * height * channels);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(face, level, channels == 2 ? GL_RG : GL_RGB, GL_FLOAT, texels.data());
  glBindTexture(target, 0);
  return texels;
}

float Mean(const std::vector<float>& values) {
  double sum = 0.0;
  for (float v : values) sum += v;
  return static_cast<float>(sum / static_cast<double>(values.size()));
}

float StandardDeviation(const std::vector<float>& values) {
  const double mean = Mean(values);
  double sum = 0.0;
  for (float v : values) sum += (v - mean) * (v - mean);
  return static_cast<float>(std::sqrt(sum / static_cast<double>(values.size())));
}

// One triangle of a mesh whose corners all carry `normal`.
std::string Triangle(float x0, float x1, float ny, float nz) {
  auto corner = [&](float x, float y) {
    return "<vertex>" + Xyz("position", std::to_string(x), std::to_string(y), "0") +
           Xyz("normal", "0", std::to_string(ny), std::to_string(nz)) + "</vertex>";
  };
  return "<mesh><renderable/><faces><triangle value=\"0\">" + corner(x0, -0.15f) +
         corner(x1, -0.15f) + corner((x0 + x1) / 2, 0.15f) + "</triangle></faces></mesh>";
}

// The renderer made with image-based lighting on or off.
class LightingBase : public vlt::test::RendererTest {
 protected:
  void StartWith(bool lighting) {
    Global::Renderer::metal_shader = lighting;
    RendererTest::SetUp();
  }
  void TearDown() override {
    RendererTest::TearDown();
    Global::Renderer::metal_shader = false;
  }

  const EnvironmentMap& Map(const std::string& name) { return renderer->environmentMaps.at(name); }
};

class LightingOn : public LightingBase {
  void SetUp() override { StartWith(true); }
};
class LightingOff : public LightingBase {
  void SetUp() override { StartWith(false); }
};
class Lighting : public LightingBase, public ::testing::WithParamInterface<bool> {
  void SetUp() override { StartWith(GetParam()); }
};

std::string Text(glm::u8vec4 p) {
  std::ostringstream text;
  text << "(" << int(p.r) << ", " << int(p.g) << ", " << int(p.b) << ")";
  return text.str();
}

TEST_F(LightingOn, SetUpComputesTheMapsFromTheEnvironmentAndLeavesThemOnTheirUnits) {
  for (const char* key : {"ibl", "ird_ref_gen", "brdf_gen"}) {
    ASSERT_TRUE(renderer->programs.contains(key)) << key;
  }
  EXPECT_EQ(renderer->programs.at("ibl").getLabel(), "Image Based Lighting");
  EXPECT_EQ(renderer->programs.at("ibl").lightCount, 8);
  const EnvironmentMap& environment = Map("SaintLazarusChurch");
  const EnvironmentMap& irradiance = Map("LazarusIrradiance");
  const EnvironmentMap& specular = Map("LazarusSpecularLobe");
  ASSERT_TRUE(environment.isInitialized());
  EXPECT_EQ(environment.width, 256);
  EXPECT_EQ(environment.format, static_cast<unsigned>(GL_RGB));
  EXPECT_EQ(environment.facePaths.at(EnvMapFace::NegativeY),
            "images/envmaps/SaintLazarusChurch/negy.jpg");

  // Level 0 of the reflectance map is the environment itself, face for face
  // and the right way round.
  for (EnvMapFace face : kEnvMapFaces) {
    const auto mirror =
        ReadTexture(GL_TEXTURE_CUBE_MAP, static_cast<GLenum>(face), specular.id, 0, 3);
    const auto original =
        ReadTexture(GL_TEXTURE_CUBE_MAP, static_cast<GLenum>(face), environment.id, 0, 3);
    ASSERT_EQ(mirror.size(), original.size());
    float worst = 0.0f;
    for (std::size_t i = 0; i < mirror.size(); ++i)
      worst = std::max(worst, std::abs(mirror[i] - original[i]));
    EXPECT_LT(worst, 0.01f) << "face " << static_cast<GLenum>(face);
  }
  // Rougher levels blur it: level 4 (16 x 16) varies far less.
  const GLenum up = GL_TEXTURE_CUBE_MAP_POSITIVE_Y, down = GL_TEXTURE_CUBE_MAP_NEGATIVE_Y;
  const auto sharp = ReadTexture(GL_TEXTURE_CUBE_MAP, up, specular.id, 0, 3);
  const auto rough = ReadTexture(GL_TEXTURE_CUBE_MAP, up, specular.id, 4, 3);
  EXPECT_EQ(rough.size(), 16u * 16u * 3u);
  EXPECT_LT(StandardDeviation(rough), 0.6f * StandardDeviation(sharp));

  // Irradiance: the bright vault above lights more than the floor below,
  // and the result is an average of the environment, never beyond it.
  const auto above = ReadTexture(GL_TEXTURE_CUBE_MAP, up, irradiance.id, 0, 3);
  const auto below = ReadTexture(GL_TEXTURE_CUBE_MAP, down, irradiance.id, 0, 3);
  EXPECT_EQ(above.size(), 256u * 256u * 3u);
  EXPECT_GT(Mean(above), 1.5f * Mean(below));
  for (const auto* face : {&above, &below}) {
    EXPECT_GT(*std::min_element(face->begin(), face->end()), 0.01f);
    EXPECT_LE(*std::max_element(face->begin(), face->end()), 1.0f);
  }

  // The BRDF table: (scale, bias) with n.v across and roughness up; a smooth
  // surface seen head-on reflects everything, and nothing exceeds 1.
  const Texture& table = RendererOpenGL3::file_textures.at("brdf_lut");
  const auto brdf = ReadTexture(GL_TEXTURE_2D, GL_TEXTURE_2D, table.id, 0, 2);
  ASSERT_EQ(brdf.size(), 256u * 256u * 2u);
  auto at = [&](int x, int y) {
    return glm::vec2(brdf[(y * 256 + x) * 2], brdf[(y * 256 + x) * 2 + 1]);
  };
  EXPECT_GT(at(255, 0).x, 0.9f);
  EXPECT_LT(at(255, 0).y, 0.05f);
  EXPECT_LT(at(255, 255).x + at(255, 255).y, at(255, 0).x + at(255, 0).y);
  for (std::size_t i = 0; i + 1 < brdf.size(); i += 2) {
    ASSERT_GE(brdf[i], 0.0f);
    ASSERT_LE(brdf[i] + brdf[i + 1], 1.02f) << "texel " << i / 2;
  }

  // The surface images were generated, so the program samples them.
  ShaderProgram& ibl = renderer->programs.at("ibl");
  GLuint use_roughness = 0, use_metalness = 0;
  GLint roughness_unit = 0, metalness_unit = 0;
  glGetUniformuiv(ibl.id, glGetUniformLocation(ibl.id, "use_roughness_texture"), &use_roughness);
  glGetUniformuiv(ibl.id, glGetUniformLocation(ibl.id, "use_metalness_texture"), &use_metalness);
  glGetUniformiv(ibl.id, glGetUniformLocation(ibl.id, "in_roughness"), &roughness_unit);
  glGetUniformiv(ibl.id, glGetUniformLocation(ibl.id, "in_metalness"), &metalness_unit);
  EXPECT_EQ(use_roughness, 1u);
  EXPECT_EQ(use_metalness, 1u);
  EXPECT_EQ(roughness_unit, 7);
  EXPECT_EQ(metalness_unit, 6);

  // A cache reset keeps the tables; the frames after it still bind them.
  renderer->clearAllCaches();
  EXPECT_TRUE(RendererOpenGL3::file_textures.at("brdf_lut").isInitialized());
  GLint bound = 0;
  glActiveTexture(GL_TEXTURE5);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glActiveTexture(GL_TEXTURE0);
  EXPECT_EQ(static_cast<unsigned>(bound), table.id);
}

TEST_P(Lighting, AMetallicMeshReflectsTheEnvironmentAndTheSwitchOffKeepsThePlainPicture) {
  // Two triangles, one facing a little up and one a little down: lit by the
  // environment, the first mirrors the bright vault and the second the dark
  // floor; unlit, both are plain white.
  // A plain triangle form, binned with the lit triangles, draws with either
  // program (and in the first frame, before any mesh set the model matrix).
  auto corner = [](const char* x, const char* y) {
    return "<vertex>" + Xyz("position", x, y, "0") + "</vertex>";
  };
  form = Load(OrthoPanel("<triangle><renderable/>" + corner("-0.1", "-0.1") +
                         corner("0.1", "-0.1") + corner("0", "0.1") + "</triangle>"));
  DrawFrames(1);
  const glm::ivec2 middle = ScreenOf({0.0f, 0.0f, 0.0f});
  EXPECT_EQ(FormAt(middle.x, middle.y), vlt::FirstUuid(form->GetFormRefByType("triangle", false)));

  form =
      Load(OrthoPanel(Triangle(-0.22f, -0.02f, 0.6f, 0.8f) + Triangle(0.02f, 0.22f, -0.6f, 0.8f)));
  DrawFrames(2);
  const glm::ivec2 left = ScreenOf({-0.12f, -0.05f, 0.0f});
  const glm::ivec2 right = ScreenOf({0.12f, -0.05f, 0.0f});
  const glm::u8vec4 facing_up = PixelAt(left.x, left.y);
  const glm::u8vec4 facing_down = PixelAt(right.x, right.y);
  EXPECT_NE(FormAt(left.x, left.y), 0u) << "the mesh is picked as before";

  if (!GetParam()) {
    EXPECT_EQ(facing_up, glm::u8vec4(255, 255, 255, 255));
    EXPECT_EQ(facing_down, glm::u8vec4(255, 255, 255, 255));
    EXPECT_TRUE(renderer->environmentMaps.empty());
    EXPECT_FALSE(renderer->programs.contains("ird_ref_gen"));
    EXPECT_EQ(renderer->programs.at("ibl").getLabel(), "Basic Shader (IBL disabled)");
    return;
  }
  auto brightness = [](glm::u8vec4 p) { return p.r + p.g + p.b; };
  EXPECT_GT(brightness(facing_up), brightness(facing_down) + 90)
      << Text(facing_up) << " " << Text(facing_down);
  EXPECT_GT(brightness(facing_down), 15) << "the floor still reflects some light";
  // Metal takes the colour of its (default, golden) albedo: warm, not white.
  for (glm::u8vec4 p : {facing_up, facing_down}) {
    EXPECT_LT(p.r, 250);
    EXPECT_GE(p.r, p.g);
    EXPECT_GT(p.g, p.b);
  }

  // Other draws bind their own textures on units 3 to 7 (colour ramps,
  // material slots); the lit draw binds the maps again.
  for (GLenum unit = GL_TEXTURE3; unit <= GL_TEXTURE7; ++unit) {
    glActiveTexture(unit);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  }
  glActiveTexture(GL_TEXTURE0);
  DrawFrames(1);
  EXPECT_EQ(PixelAt(left.x, left.y), facing_up);
  EXPECT_EQ(PixelAt(right.x, right.y), facing_down);
}

INSTANTIATE_TEST_SUITE_P(Switch, Lighting, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

// A lighting program that does not build is reported and the renderer goes
// on with the plain program, without waiting for the console.
TEST_F(LightingOff, AProgramThatFailsToBuildLeavesThePlainProgramWithoutWaiting) {
  const std::filesystem::path folder = vlt::test::MakeTempDir("veltra-lighting");
  std::filesystem::create_directories(folder / "shaders");
  for (const char* file : {"basic.vert", "basic.frag", "ibl.frag", "map_generator.vert",
                           "brdflut.vert", "brdflut.frag"}) {
    std::ofstream(folder / "shaders" / file)
        << *CoreFiles::GetEmbeddedFileAsString(std::string("shaders/") + file);
  }
  std::ofstream(folder / "shaders" / "map_generator.frag")
      << "#version 330 core\nvoid main() { not a shader }\n";

  std::istringstream console("x");
  std::streambuf* const keyboard = std::cin.rdbuf(console.rdbuf());
  ShaderProgram::path_prefix = (folder / "shaders").string() + "/";
  Global::Renderer::metal_shader = true;
  std::string errors;
  {
    vlt::test::CaptureOutput out(std::cout);
    vlt::test::CaptureOutput err(std::cerr);
    renderer->initializePBR();
    errors = err.Finish();
  }
  ShaderProgram::path_prefix = "shaders/";
  EXPECT_EQ(std::cin.get(), 'x') << "nothing was read from the console";
  std::cin.rdbuf(keyboard);
  std::filesystem::remove_all(folder);
  // The failed build's own reports are results, not GL misuse.
  errors_before = vlt::gl::DebugErrorCount();

  EXPECT_THAT(errors, HasSubstr("[!] Shader(ird_ref_gen) errors."));
  EXPECT_FALSE(Global::Renderer::metal_shader);
  EXPECT_FALSE(renderer->programs.contains("ird_ref_gen"));
  EXPECT_FALSE(renderer->programs.contains("brdf_gen"));
  EXPECT_EQ(renderer->programs.at("ibl").getLabel(), "Basic Shader (IBL disabled)");
  EXPECT_TRUE(renderer->environmentMaps.empty());

  // Meshes draw as before, without GL errors.
  form = Load(OrthoPanel(Triangle(-0.22f, -0.02f, 0.6f, 0.8f)));
  DrawFrames(2);
  const glm::ivec2 inside = ScreenOf({-0.12f, -0.05f, 0.0f});
  EXPECT_EQ(PixelAt(inside.x, inside.y), glm::u8vec4(255, 255, 255, 255));
}

}  // namespace
