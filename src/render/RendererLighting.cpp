// Image-based lighting: the environment cube map, its irradiance and
// prefiltered reflectance maps and the BRDF table, computed once on the GPU
// when the renderer is made, and bound for every draw that lights with them.
#include <array>
#include <glm/gtc/matrix_transform.hpp>
#include <iostream>

#include "host/BlockTimer.h"
#include "render/GLDebug.h"
#include "render/RendererOpenGL3.h"

namespace {

constexpr const char* kEnvironment = "SaintLazarusChurch";
constexpr const char* kIrradiance = "LazarusIrradiance";
constexpr const char* kSpecularLobe = "LazarusSpecularLobe";
constexpr int kMapSize = 256;
// Levels 0 to 4 of the reflectance map, roughness 0 to 1 in steps of 0.25.
constexpr int kReflectanceLevels = 5;

struct GeneratorProgram {
  const char* key;
  const char* label;
  const char* vertex;
  const char* fragment;
  const char* failure;
};
constexpr GeneratorProgram kLightingPrograms[] = {
    {"ibl", "Image Based Lighting", "basic.vert", "ibl.frag", "envmap"},
    {"ird_ref_gen", "Irradiance & Reflectance Maps Generator", "map_generator.vert",
     "map_generator.frag", "ird_ref_gen"},
    {"brdf_gen", "BRDF Look up table Generator", "brdflut.vert", "brdflut.frag", "brdflut"},
};

// Switches the passes must not inherit (blending would mix the float
// targets' alpha in; culling, depth and scissor would drop faces), put back
// as they were.
class CapabilitiesOff {
 public:
  CapabilitiesOff() {
    for (std::size_t i = 0; i < kSwitches.size(); ++i) {
      was_on[i] = glIsEnabled(kSwitches[i]) == GL_TRUE;
      glDisable(kSwitches[i]);
    }
  }
  ~CapabilitiesOff() {
    for (std::size_t i = 0; i < kSwitches.size(); ++i) {
      if (was_on[i]) glEnable(kSwitches[i]);
    }
  }
  CapabilitiesOff(const CapabilitiesOff&) = delete;
  CapabilitiesOff& operator=(const CapabilitiesOff&) = delete;

 private:
  static constexpr std::array<GLenum, 4> kSwitches = {GL_BLEND, GL_CULL_FACE, GL_DEPTH_TEST,
                                                      GL_SCISSOR_TEST};
  std::array<bool, 4> was_on{};
};

// A vertex array over one buffer of interleaved float records.
void MakeArray(VAO& array, VBO& buffer, const std::string& name, const float* data,
               std::size_t bytes, std::initializer_list<int> components) {
  buffer.initialize("VBO for " + name + " in  NDC");
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), data, GL_DYNAMIC_DRAW);
  array.initialize("VAO for " + name + " in NDC");
  GLsizei stride = 0;
  for (int count : components) stride += count * static_cast<GLsizei>(sizeof(float));
  GLuint location = 0;
  std::size_t offset = 0;
  for (int count : components) {
    glVertexAttribPointer(location, count, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offset));
    glEnableVertexAttribArray(location++);
    offset += static_cast<std::size_t>(count) * sizeof(float);
  }
}

// The cube [-1, 1]^3, faces -Z, +Z, -X, +X, -Y, +Y, each two triangles
// counter-clockwise seen from outside: position, outward normal, texture
// coordinates over the face.
std::array<float, 36 * 8> UnitCube() {
  const glm::vec3 normals[6] = {{0, 0, -1}, {0, 0, 1},  {-1, 0, 0},
                                {1, 0, 0},  {0, -1, 0}, {0, 1, 0}};
  const glm::vec2 corners[6] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
  std::array<float, 36 * 8> vertices{};
  std::size_t at = 0;
  for (const glm::vec3& n : normals) {
    // u x v = n makes the corners' order counter-clockwise from outside.
    const glm::vec3 u = n.x != 0.0f ? glm::vec3(0, 0, -n.x) : glm::vec3(n.y + n.z, 0, 0);
    const glm::vec3 v = glm::cross(n, u);
    for (const glm::vec2& c : corners) {
      const glm::vec3 p = n + (2.0f * c.x - 1.0f) * u + (2.0f * c.y - 1.0f) * v;
      for (float value : {p.x, p.y, p.z, n.x, n.y, n.z, c.x, c.y}) vertices[at++] = value;
    }
  }
  return vertices;
}

// A triangle strip over the whole viewport: position, texture coordinates.
constexpr float kScreenQuad[] = {-1, 1, 0, 0, 1, -1, -1, 0, 0, 0, 1, 1, 0, 1, 1, 1, -1, 0, 1, 0};

// The views from the cube's centre towards each face, in the GL's face order.
std::array<glm::mat4, 6> CaptureViews() {
  const glm::vec3 o(0.0f);
  return {glm::lookAt(o, {1, 0, 0}, {0, -1, 0}), glm::lookAt(o, {-1, 0, 0}, {0, -1, 0}),
          glm::lookAt(o, {0, 1, 0}, {0, 0, 1}),  glm::lookAt(o, {0, -1, 0}, {0, 0, -1}),
          glm::lookAt(o, {0, 0, 1}, {0, -1, 0}), glm::lookAt(o, {0, 0, -1}, {0, -1, 0})};
}

void ClearColorBuffer(int index) {
  const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  glClearBufferfv(GL_COLOR, index, black);
}

}  // namespace

void RendererOpenGL3::initializePBR() {
  vlt::BlockTimer<vlt::Milliseconds> timer("IBL Maps Generation", true);
  std::cout << "\n";
  glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
  const CapabilitiesOff capabilities;

  // The lighting program and its two generators. One that fails is reported
  // and lighting goes on without environment maps: the plain program.
  bool all_built = true;
  for (const GeneratorProgram& files : kLightingPrograms) {
    if (!programs[files.key].initialize(files.label, files.vertex, files.fragment)) {
      std::cerr << "\n[!] Shader(" << files.failure << ") errors.\n";
      all_built = false;
    }
  }
  if (!all_built) {
    for (const GeneratorProgram& files : kLightingPrograms) {
      auto program = programs.find(files.key);
      if (program->second.isInitialized()) program->second.destroy();
      programs.erase(program);
    }
    std::cerr << "[!] Image-based lighting is off: the plain program draws in its place.\n";
    Global::Renderer::metal_shader = false;
    BuildPlainLighting();
    return;
  }
  // The lit bins are binned in world positions already; meshes set their own.
  programs.at("ibl").set("in_axis", glm::mat4(1.0f));

  // The environment, and the two maps computed from it.
  const std::string folder = std::string("images/envmaps/") + kEnvironment + "/";
  environmentMaps[kEnvironment].initializeFromFiles({{EnvMapFace::PositiveZ, folder + "posz.jpg"},
                                                     {EnvMapFace::NegativeZ, folder + "negz.jpg"},
                                                     {EnvMapFace::PositiveY, folder + "posy.jpg"},
                                                     {EnvMapFace::NegativeY, folder + "negy.jpg"},
                                                     {EnvMapFace::PositiveX, folder + "posx.jpg"},
                                                     {EnvMapFace::NegativeX, folder + "negx.jpg"}},
                                                    "Saint Lazarus Church", GL_LINEAR, GL_LINEAR);
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  EnvironmentMap& irradiance = environmentMaps[kIrradiance];
  irradiance.initialize<unsigned short>(kMapSize, kMapSize, GL_RGB16F, GL_RGB,
                                        "Lazarus Church Irradiance Map", GL_LINEAR, GL_LINEAR);
  EnvironmentMap& specular = environmentMaps[kSpecularLobe];
  specular.initialize<unsigned short>(kMapSize, kMapSize, GL_RGB16F, GL_RGB,
                                      "Lazarus Church Specular reflectance Map",
                                      GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR);
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);

  // The geometry of the passes, made for them and deleted after.
  VBO cube_buffer, quad_buffer;
  VAO cube, quad;
  const std::array<float, 36 * 8> cube_vertices = UnitCube();
  MakeArray(cube, cube_buffer, "Cube", cube_vertices.data(), sizeof(cube_vertices), {3, 3, 2});
  MakeArray(quad, quad_buffer, "Square", kScreenQuad, sizeof(kScreenQuad), {3, 2});
  glBindVertexArray(0);

  FBO capture;
  capture.initialize(kMapSize, kMapSize, 0, "Preprocess offscreen FBO");
  glBindFramebuffer(GL_FRAMEBUFFER, capture.id);

  // Irradiance (level 0 only) and reflectance, face by face and level by
  // level: the cube seen from its centre through each face.
  ShaderProgram& generator = programs.at("ird_ref_gen");
  glUseProgram(generator.id);
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_CUBE_MAP, environmentMaps[kEnvironment].id);
  generator.set("envmap", TexImageUnit{2});
  generator.set("projection", glm::perspective(glm::radians(90.0f), 1.0f, 0.1f, 10.0f));
  const std::array<glm::mat4, 6> views = CaptureViews();
  for (int level = 0; level < kReflectanceLevels; ++level) {
    const int size = kMapSize >> level;
    capture.attachRBO("Preprocess offscreen RBO", GL_DEPTH_COMPONENT, FBOattachment::Depth, size,
                      size);
    capture.bindAttachment(FBOattachment::Depth);
    glViewport(0, 0, size, size);
    generator.set("roughness", static_cast<float>(level) * 0.25f);
    const bool with_irradiance = level == 0;
    generator.set("compute_irradiance", with_irradiance);
    const GLenum targets[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glDrawBuffers(with_irradiance ? 2 : 1, targets);
    for (std::size_t i = 0; i < views.size(); ++i) {
      const GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(i);
      generator.set("view", views[i]);
      capture.clearDepth(1.0f);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, face, specular.id, level);
      if (with_irradiance) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, face, irradiance.id, 0);
      }
      capture.checkCompleteness();
      ClearColorBuffer(0);
      if (with_irradiance) ClearColorBuffer(1);
      cube.draw(36, GL_TRIANGLES, GL_FILL);
    }
  }
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, 0, 0);
  glBindVertexArray(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  glActiveTexture(GL_TEXTURE0);

  // The split-sum BRDF table.
  Texture& brdf = file_textures["brdf_lut"];
  brdf = Texture();
  brdf.initialize<unsigned short>(kMapSize, kMapSize, GL_RGB16F, GL_RG, "BRDF LUT");
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glBindFramebuffer(GL_FRAMEBUFFER, capture.id);
  glViewport(0, 0, kMapSize, kMapSize);
  glUseProgram(programs.at("brdf_gen").id);
  capture.attachRBO("Preprocess offscreen RBO", GL_DEPTH_COMPONENT, FBOattachment::Depth, kMapSize,
                    kMapSize);
  capture.deleteAttachment(FBOattachment::Color0, false);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, brdf.id, 0);
  const GLenum table_target = GL_COLOR_ATTACHMENT0;
  glDrawBuffers(1, &table_target);
  capture.checkCompleteness();
  capture.clearDepth(1.0f);
  ClearColorBuffer(0);
  quad.draw(4, GL_TRIANGLE_STRIP, GL_FILL);
  glBindVertexArray(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);

  // The passes are done: their framebuffer and geometry go.
  glFinish();
  capture.destroy();
  for (GLObject* object :
       std::initializer_list<GLObject*>{&cube, &quad, &cube_buffer, &quad_buffer}) {
    object->destroy();
  }

  // Optional surface textures scale the roughness and metalness settings.
  ShaderProgram& ibl = programs.at("ibl");
  auto surface = [&](const char* key, const char* path, const char* use, const char* sampler,
                     int unit) {
    Texture& texture = file_textures[key];
    texture = Texture();
    if (texture.initializeFromFile(path, "VLT Texture 2D")) {
      ibl.set(use, true);
      ibl.set(sampler, TexImageUnit{unit});
    } else {
      ibl.set(use, false);
    }
  };
  surface("roughness", "images/surface_roughness.png", "use_roughness_texture", "in_roughness", 7);
  surface("metalness", "images/surface_metalness.png", "use_metalness_texture", "in_metalness", 6);

  lightingTextures = {{{GL_TEXTURE_CUBE_MAP, irradiance.id},
                       {GL_TEXTURE_CUBE_MAP, specular.id},
                       {GL_TEXTURE_2D, brdf.id},
                       {GL_TEXTURE_2D, file_textures["metalness"].id},
                       {GL_TEXTURE_2D, file_textures["roughness"].id}}};
  bindLightingTextures();
  vlt::gl::CheckError("RendererOpenGL3::initializePBR");
}

void RendererOpenGL3::bindLightingTextures() const {
  // Units 3 to 7; other draws bind their own textures there (remap ramps,
  // material slots), so every lit draw binds these again.
  for (std::size_t i = 0; i < lightingTextures.size(); ++i) {
    glActiveTexture(GL_TEXTURE3 + static_cast<GLenum>(i));
    glBindTexture(lightingTextures[i].first, lightingTextures[i].second);
  }
  glActiveTexture(GL_TEXTURE0);
}

void RendererOpenGL3::SetLightingMaps(ShaderProgram& ibl) {
  ibl.set("irradiance_map", TexImageUnit{3});
  ibl.set("reflectance_map", TexImageUnit{4});
  ibl.set("map_max_lod", 4u);
  ibl.set("brdf_lut", TexImageUnit{5});
  ibl.set("roughness_coefficient", Global::Renderer::roughness);
  ibl.set("metallic_coefficient", Global::Renderer::metalness);
  bindLightingTextures();
}
