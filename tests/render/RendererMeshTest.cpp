// Meshes, materials and point clouds on the real renderer: what is uploaded
// (read back from the GL's buffers), what is drawn and picked, what is kept
// between frames, and which GL objects go when entries are dropped.
#include <gtest/gtest.h>

#include <glm/mat4x4.hpp>
#include <set>
#include <utility>

#include "RenderFixture.h"
#include "form/FormFields.h"
#include "formfile/Converter.h"

namespace {

using vlt::test::GlyphLines;
using vlt::test::OrthoPanel;
using vlt::test::Xyz;
using Vertex = RendererOpenGL3::Bin::DeferredVertex;
using MeshVertex = RendererOpenGL3::MeshBin::DeferredVertex;

// The first `count` records of a GL buffer.
template <typename T>
std::vector<T> ReadBack(const VBO& buffer, std::size_t count) {
  // `T` must match the layout the renderer uploaded, since raw bytes are copied over the records.
  // The buffer must hold at least `count` of them: a read past its end is a GL error that leaves
  // the zero-initialised records as they are.
  std::vector<T> records(count);
  // The buffer stays bound to GL_ARRAY_BUFFER after the call, so GL code that runs later has to
  // bind its own.
  glBindBuffer(GL_ARRAY_BUFFER, buffer.id);
  glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(count * sizeof(T)),
                     records.data());
  return records;
}

// The glyphs and runs a font bin keeps on the GPU, read back into a bin.
RendererOpenGL3::FontBin ReadBackGlyphs(const RendererOpenGL3::FontBin& kept) {
  // The result is a CPU-side bin with the same atlas and grid, so that helpers such as GlyphLines,
  // which take a bin, can work on what the GPU really holds.
  RendererOpenGL3::FontBin bin(kept.atlas_path, kept.glyph_aspect);
  bin.glyph_grid = kept.glyph_grid;
  // Chunks are joined in their stored order into one flat list of glyphs. Each chunk's `count` is
  // used rather than its buffer size, so bytes beyond the counted glyphs are not taken for glyphs.
  for (const RendererOpenGL3::FontBin::Chunk& chunk : kept.chunks) {
    const auto glyphs = ReadBack<RendererOpenGL3::FontBin::Glyph>(chunk.buffer, chunk.count);
    bin.glyphs.insert(bin.glyphs.end(), glyphs.begin(), glyphs.end());
  }
  // No count of runs is used here, so it is derived from the size of the buffer: the bytes divided
  // by the size of one run. The buffer must be bound first, as the query asks about the current
  // GL_ARRAY_BUFFER.
  GLint bytes = 0;
  glBindBuffer(GL_ARRAY_BUFFER, kept.run_buffer.id);
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
  const auto runs = ReadBack<RendererOpenGL3::FontBin::Run>(
      kept.run_buffer, static_cast<std::size_t>(bytes) / sizeof(RendererOpenGL3::FontBin::Run));
  bin.runs.assign(runs.begin(), runs.end());
  return bin;
}

// Coordinates are strings so that a caller can pass one number or a list with one value per row,
// as in "0,1" for a fused form of two rows. `extra` becomes a sibling of the position inside the
// vertex.
std::string Corner(const std::string& x, const std::string& y, const std::string& extra = "") {
  return "<vertex>" + Xyz("position", x, y, "0") + extra + "</vertex>";
}

// A mesh of one triangle with corners (-0.2, -0.2), (0.2, 0.2), (-0.2, 0.2):
// the upper left half of the middle of an orthographic panel.
std::string OneTriangleMesh(const std::string& material = "", const std::string& extra = "") {
  // The corners run counter-clockwise seen from +z: the edges (0.4, 0.4) and (0, 0.4) have a cross
  // product of +0.16 in z. The face therefore points at +z, and another corner order would turn it
  // round. `material` lands inside the material form, `extra` directly under the mesh.
  return "<mesh><renderable/><material>" + material + "</material><faces><triangle value=\"0\">" +
         Corner("-0.2", "-0.2") + Corner("0.2", "0.2") + Corner("-0.2", "0.2") +
         "</triangle></faces>" + extra + "</mesh>";
}

// `type` is the tag name at both ends, so the same colour can be given as "highlight" or under
// another name. std::to_string writes six decimals, so 1 becomes "1.000000".
std::string Rgba(const std::string& type, float r, float g, float b, float a) {
  return "<" + type + "><r value=\"" + std::to_string(r) + "\"/><g value=\"" + std::to_string(g) +
         "\"/><b value=\"" + std::to_string(b) + "\"/><a value=\"" + std::to_string(a) + "\"/></" +
         type + ">";
}

// Tests load a scene into `form`, draw frames so that the renderer builds its entries, then look
// into the renderer's maps or at the pixels. The maps are keyed by a form's first uuid, so a
// lookup works only after the form has been drawn.
class Meshes : public vlt::test::RendererTest {
 protected:
  // The search starts at the scene now in `form`. A reference taken before `form` is loaded again
  // belongs to the earlier scene and must not be used afterwards.
  Form& Child(const std::string& type) { return form->GetFormRefByType(type, false); }

  // at() throws when the renderer has no entry, so a mesh that was never drawn fails the test
  // instead of getting an empty entry, as operator[] would give it.
  RendererOpenGL3::Mesh& MeshOf(const Form& mesh) {
    return renderer->meshes.at(vlt::FirstUuid(mesh));
  }
  RendererOpenGL3::PointCloud& CloudOf(const Form& cloud) {
    return renderer->pointclouds.at(vlt::FirstUuid(cloud));
  }

  // Any pixel within `radius` of `at` that `match` accepts.
  template <typename Match>
  bool AnyPixelNear(glm::ivec2 at, int radius, Match match) {
    // The search covers a square of 2 * radius + 1 pixels a side, 49 pixels for a radius of 3, and
    // stops at the first match. It lets a test look for thin lines and glyphs without knowing the
    // exact pixel they cover.
    for (int dy = -radius; dy <= radius; ++dy) {
      for (int dx = -radius; dx <= radius; ++dx) {
        if (match(PixelAt(at.x + dx, at.y + dy))) return true;
      }
    }
    return false;
  }
};

// The bounds leave room for lines that are blended a little with their surroundings. White fails
// on its green and blue, so the fill of an unlit mesh never counts as red.
bool IsRed(const glm::u8vec4& p) {
  return p.r > 200 && p.g < 80 && p.b < 80;
}

TEST_F(Meshes, OneTriangleDrawsWhiteInAnUnlitPanelPicksTheMeshAndGetsWireframeLines) {
  form = Load(OrthoPanel(OneTriangleMesh()));
  DrawFrames(2);
  const Form& mesh = Child("mesh");
  // The triangle's long edge is the line y = x. (-0.1, 0.1) lies above it and inside, (0.1, -0.1)
  // is its mirror image outside, and the origin sits on the edge itself, where a wireframe line
  // has to pass.
  const glm::ivec2 inside = ScreenOf({-0.1f, 0.1f, 0.0f});
  const glm::ivec2 outside = ScreenOf({0.1f, -0.1f, 0.0f});
  const glm::ivec2 diagonal = ScreenOf({0.0f, 0.0f, 0.0f});
  EXPECT_EQ(PixelAt(inside.x, inside.y), glm::u8vec4(255, 255, 255, 255));
  EXPECT_EQ(FormAt(inside.x, inside.y), vlt::FirstUuid(mesh));
  EXPECT_NE(PixelAt(outside.x, outside.y), glm::u8vec4(255, 255, 255, 255));
  EXPECT_NE(FormAt(outside.x, outside.y), vlt::FirstUuid(mesh));
  // This is the baseline for the second half: without a wireframe there is no red near the edge,
  // so red found there later can only come from the lines.
  EXPECT_FALSE(AnyPixelNear(diagonal, 3, IsRed));

  // Red lines at full opacity along the edges; the inside stays white.
  form = Load(OrthoPanel(OneTriangleMesh("<show_wireframe value=\"1\">" +
                                         Rgba("highlight", 1, 0, 0, 1) + "</show_wireframe>")));
  DrawFrames(2);
  EXPECT_TRUE(AnyPixelNear(diagonal, 3, IsRed));
  EXPECT_EQ(PixelAt(inside.x, inside.y), glm::u8vec4(255, 255, 255, 255));
}

TEST_F(Meshes, FusedTrianglesAreFlattenedOnceWithPerCornerDefaults) {
  // Two rows; the first corner has colours and texture coordinates for one
  // row only, the second a normal; nobody has tangents.
  const std::string first =
      Corner("0,1", "0,0",
             "<color><r value=\"0.5,0.25\"/><g value=\"0,0\"/><b value=\"1,1\"/></color>"
             "<texture_coord><s value=\"0.75\"/><t value=\"0.5,0.5\"/></texture_coord>");
  const std::string second = Corner("1,2", "0,0", Xyz("normal", "0,0", "1,1", "0,0"));
  const std::string third = Corner("0,1", "1,1");
  // Flattening goes row by row, three corners each, so vertex `row * 3 + corner` belongs to that
  // row and corner. Vertices 0 to 2 are the first triangle and 3 to 5 the second; index 4 is row 1
  // of the second corner, with x = 2.
  form = Load(OrthoPanel("<mesh><renderable/><faces><triangle value=\"0,0\">" + first + second +
                         third + "</triangle></faces></mesh>"));
  // The loader gives every row to a single value; the short list is made here.
  form->GetFormRefByType("s", false).value.resize(1);
  // The edit to the s values has to come before this first draw, because a mesh that is not
  // dynamic is flattened once and then kept.
  DrawFrames(1);
  const RendererOpenGL3::Mesh& mesh = MeshOf(Child("mesh"));
  ASSERT_EQ(mesh.vertex_count, 6u);
  // The capacity is checked rather than the size, since a cleared vector is empty but still holds
  // its memory.
  EXPECT_EQ(mesh.bin.vertices.capacity(), 0u) << "the CPU copy is released after the upload";

  const auto vertices = ReadBack<MeshVertex>(mesh.vertex_buffer, 6);
  const auto ids = ReadBack<glm::uvec2>(mesh.id_buffer, 6);
  EXPECT_EQ(vertices[0].color, glm::vec3(0.5f, 0.0f, 1.0f));
  EXPECT_EQ(vertices[3].color, glm::vec3(0.25f, 0.0f, 1.0f));
  // The second corner has no colour form at all, so it gets the default colour. The first corner
  // above has one and takes its own row's value.
  EXPECT_EQ(vertices[1].color, glm::vec3(1.0f, 0.85f, 0.2f));
  EXPECT_EQ(vertices[0].texture_coords, glm::vec2(0.75f, 0.5f));
  // The t list does have a value for row 1, but the coordinate becomes zero as a whole instead of
  // pairing a default s with 0.5.
  EXPECT_EQ(vertices[3].texture_coords, glm::vec2(0.0f)) << "row 1 is past the s values";
  EXPECT_EQ(vertices[4].position, glm::vec3(2.0f, 0.0f, 0.0f));
  EXPECT_EQ(vertices[4].normal, glm::vec3(0.0f, 1.0f, 0.0f));
  // The third corner has no normal, so it is computed from row 1's corners (1, 0), (2, 0) and (1,
  // 1): the edges (1, 0) and (0, 1) give +z.
  EXPECT_EQ(vertices[5].normal, glm::vec3(0.0f, 0.0f, 1.0f)) << "the face normal";
  EXPECT_EQ(vertices[2].tangent, glm::vec3(0.0f));
  // The vertices of both triangles carry the id of the mesh, so a pick on any part of it returns
  // the mesh and not a triangle or a corner.
  for (const glm::uvec2& id : ids) {
    EXPECT_EQ(id, vlt::render::PickIdWords(vlt::FirstUuid(Child("mesh"))));
  }
}

TEST_F(Meshes, OnlyADynamicMeshFollowsItsFormBetweenFrames) {
  for (const bool dynamic : {false, true}) {
    SCOPED_TRACE(dynamic ? "dynamic" : "static");
    form = Load(OrthoPanel(OneTriangleMesh("", dynamic ? "<dynamic/>" : "")));
    DrawFrames(1);
    Form& mesh = Child("mesh");
    const GLuint buffer = MeshOf(mesh).vertex_buffer.id;
    // The lookup goes through "faces" first, so the x it finds is the first corner's position,
    // -0.2, and not an x elsewhere under the mesh.
    Form& x = mesh.GetFormRefByType("faces", false).GetFormRefByType("x", false);
    // The value is written straight into the form, with no call to the renderer. What the next
    // frame uploads thus depends on the `<dynamic/>` tag alone.
    x.value[0] = -0.15f;
    DrawFrames(1);
    const auto vertices = ReadBack<MeshVertex>(MeshOf(mesh).vertex_buffer, 3);
    EXPECT_EQ(vertices[0].position.x, dynamic ? -0.15f : -0.2f);
    // This holds in both rounds: the static mesh keeps its buffer because nothing is rebuilt, and
    // the dynamic one because its new vertices go into the same buffer object.
    EXPECT_EQ(MeshOf(mesh).vertex_buffer.id, buffer) << "rebuilds reuse the buffers";
  }
}

TEST_F(Meshes, MaterialsAreRecordedFromTheirForm) {
  // The flags are given in both forms: a bare tag such as `<reload/>` or `<unfiltered/>` switches
  // the flag on, while the word "false" switches it off. The opacity of 3 is out of range on
  // purpose.
  form = Load(OrthoPanel(
      "<_material><renderable/><texture_diffuse><path word=\"images/ui/default_texture.png\"/>"
      "<unfiltered word=\"false\"/><reload/></texture_diffuse>"
      "<texture_lightmap><path word=\"light.png\"/><unfiltered/></texture_lightmap>"
      "<mat.opacity value=\"3\"/><mat.shininess value=\"12\"/>"
      "<clr.diffuse>" +
      vlt::test::Rgb("color", 0.5f, 0.25f, 1.0f) +
      "</clr.diffuse>"
      "</_material>"
      "<_material word=\"second\"><renderable/><clr.specular>" +
      vlt::test::Rgb("color", 1, 1, 1) + "</clr.specular></_material>"));
  // Materials are recorded while a frame is drawn, so the lookups below need this draw first.
  DrawFrames(1);
  const auto all = form->GetAllFormPtrsByType("_material");
  ASSERT_EQ(all.size(), 2u);
  // `materials` is a static map of the renderer class, not a member of the fixture's `renderer`.
  // Each material has its own entry under its first uuid.
  const RendererOpenGL3::Material& first = RendererOpenGL3::materials.at(vlt::FirstUuid(*all[0]));
  // Slot 1 is the diffuse texture and slot 10 the lightmap. Path, reload and unfiltered share the
  // slot number, so the three arrays have to stay in step.
  EXPECT_EQ(first.texture_paths[1], "images/ui/default_texture.png");
  EXPECT_TRUE(first.reload[1]);
  EXPECT_FALSE(first.unfiltered[1]);
  EXPECT_EQ(first.texture_paths[10], "light.png");
  EXPECT_TRUE(first.unfiltered[10]);
  EXPECT_EQ(first.opacity, 1.0f) << "clamped";
  EXPECT_EQ(first.shininess, 12.0f);
  EXPECT_TRUE(first.has_diffuse);
  EXPECT_EQ(first.color_diffuse, glm::vec3(0.5f, 0.25f, 1.0f));
  EXPECT_FALSE(first.has_ambient);

  const RendererOpenGL3::Material& second = RendererOpenGL3::materials.at(vlt::FirstUuid(*all[1]));
  EXPECT_EQ(second.opacity, 1.0f) << "no opacity is opaque";
  EXPECT_EQ(second.color_specular, glm::vec3(1.0f));
  EXPECT_FALSE(second.has_diffuse);
}

TEST_F(Meshes, AMeshWithoutMaterialShowsNoTextureOfTheMeshDrawnBefore) {
  // The textured mesh links its material; the other has none.
  form = Load(OrthoPanel(
      "<_material><renderable/><texture_diffuse><path word=\"images/ui/default_texture.png\"/>"
      "</texture_diffuse></_material>" +
      OneTriangleMesh("", "<material_ptr><vpointer word=\"textured\"/></material_ptr>") +
      OneTriangleMesh()));
  const auto meshes = form->GetAllFormPtrsByType("mesh");
  ASSERT_EQ(meshes.size(), 2u);
  const auto materials = form->GetAllFormPtrsByType("_material");
  // The link is set by hand, since the word "textured" is only a label here. It has to be in place
  // before the first draw, from which the mesh entry gets its `material_id`.
  meshes[0]->GetFormRefByType("vpointer", false).link = form->GetSharedFormByType("_material");
  DrawFrames(2);
  RendererOpenGL3::Mesh& textured = MeshOf(*meshes[0]);
  // Without this check a failed link would leave both meshes untextured, and the test would no
  // longer cover a switch from one with a texture to one without.
  ASSERT_EQ(textured.material_id, vlt::FirstUuid(*materials[0]));

  ShaderProgram& program = renderer->programs.at("mesh");
  // A program keeps its uniform values from one draw to the next. If a mesh without a material did
  // not write 0 here, the 1 of the textured mesh would still stand and its texture would show.
  const GLint slot = glGetUniformLocation(program.id, "textures[0].in_has_texture");
  auto has_texture = [&] {
    // The starting value of -1 is neither expected answer, so both checks fail if the uniform is
    // not found and the query writes nothing.
    GLint value = -1;
    glGetUniformiv(program.id, slot, &value);
    return value;
  };
  // The order matters: the textured mesh is drawn first so that there is a leftover state which
  // the second draw must reset.
  textured.draw();
  EXPECT_EQ(has_texture(), 1);
  MeshOf(*meshes[1]).draw();
  EXPECT_EQ(has_texture(), 0);
}

TEST_F(Meshes, ATranslucentMeshIsDrawnAfterTheBinsAndBlended) {
  form = Load(OrthoPanel(OneTriangleMesh("<transparency value=\"0.5\"/>")));
  DrawFrames(2);
  const glm::ivec2 inside = ScreenOf({-0.1f, 0.1f, 0.0f});
  const glm::ivec2 outside = ScreenOf({0.1f, -0.1f, 0.0f});
  const glm::u8vec4 background = PixelAt(outside.x, outside.y);
  const glm::u8vec4 blended = PixelAt(inside.x, inside.y);
  // At an opacity of 0.5 each channel is the mean of white and the background; a background of 50
  // gives (255 + 50) / 2 = 152. The tolerance of 2 takes up rounding.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(blended[c], (255 + background[c]) / 2, 2) << c;
  EXPECT_TRUE(renderer->deferred_mesh_ids.empty()) << "the panel drew what waited";
}

TEST_F(Meshes, ClearingTheCachesDeletesTheirBuffersAndTheNextFrameBuildsAnew) {
  form = Load(OrthoPanel(OneTriangleMesh() + "<pointcloud><renderable/><vertex>" +
                         Xyz("position", "0", "0", "0") + "</vertex></pointcloud>"));
  DrawFrames(1);
  // The GL names are copied out first, because the entries that hold them are gone after the
  // clear.
  const GLuint mesh_buffer = MeshOf(Child("mesh")).vertex_buffer.id;
  const GLuint cloud_array = CloudOf(Child("pointcloud")).points.vertex_array.id;
  renderer->clearAllCaches();
  EXPECT_TRUE(renderer->meshes.empty());
  EXPECT_TRUE(renderer->pointclouds.empty());
  // glIsBuffer and glIsVertexArray return false for a deleted name, which shows that the GL
  // objects went and not just the map entries.
  EXPECT_FALSE(glIsBuffer(mesh_buffer));
  EXPECT_FALSE(glIsVertexArray(cloud_array));

  // The scene is not loaded again, so a correct pixel means that the renderer rebuilt the mesh
  // from the same form.
  DrawFrames(1);
  const glm::ivec2 inside = ScreenOf({-0.1f, 0.1f, 0.0f});
  EXPECT_EQ(PixelAt(inside.x, inside.y), glm::u8vec4(255, 255, 255, 255));
}

// ---- Meshes under the shipped universe's lights ----

// A corner at (x, y, z), optionally with texture coordinates.
std::string Corner3(float x, float y, float z, const std::string& extra = "") {
  // Takes numbers where Corner takes text, so it describes a single row only, but with a free z
  // for faces that are turned in depth.
  return "<vertex>" + Xyz("position", std::to_string(x), std::to_string(y), std::to_string(z)) +
         extra + "</vertex>";
}

std::string Uv(float s, float t) {
  return "<texture_coord><s value=\"" + std::to_string(s) + "\"/><t value=\"" + std::to_string(t) +
         "\"/></texture_coord>";
}

// A mesh form around the given triangles, linked to the panel's material
// when `linked`.
std::string MeshText(const std::string& triangles, bool linked, const std::string& material = "") {
  // The word in the vpointer does not make the link by itself. LoadLit finds the vpointer and sets
  // its link; a mesh built with `linked` false has none and is left alone.
  return "<mesh><renderable/><material>" + material + "</material><faces>" + triangles +
         "</faces>" +
         (linked ? "<material_ptr><vpointer word=\"the_material\"/></material_ptr>" : "") +
         "</mesh>";
}

std::string Triangle3(const std::string& a, const std::string& b, const std::string& c) {
  return "<triangle value=\"0\">" + a + b + c + "</triangle>";
}

// Adds lights to the scenes of Meshes, so that shading, materials and highlights can be judged by
// pixel values. Tests here call LoadLit instead of Load and DrawFrames.
class LitMeshes : public Meshes {
 protected:
  // Loads the scene and gives its panel the lights of the universe panel
  // that the program ships; a mesh with `material_ptr` is linked to the
  // scene's "_material".
  void LoadLit(const std::string& content) {
    form = Load(OrthoPanel(content));
    // The universe is read from disk once, on the first call, and its lighting is kept for the
    // tests that follow. Each scene gets a deep copy, so no two panels share the same forms.
    static const std::shared_ptr<Form> lighting = [] {
      vlt::Converter converter;
      std::shared_ptr<Form> universe = converter.LoadAndInit("forms/UI_user_v1.1.vlt", "", nullptr);
      std::shared_ptr<Form> content = universe->GetSharedFormByType("universe_content");
      // The lighting belongs to the parent of the content. Locking the parent works because
      // `universe` still holds the tree at this point; the returned pointer then keeps the
      // lighting alive after the tree is gone.
      return content->parent.lock()->GetSharedProperty("lighting");
    }();
    // ASSERT macros leave the function with a plain return, so LoadLit has to return void.
    ASSERT_TRUE(lighting);
    form->AddForm(lighting->DeepCopy());
    // Both the material and the pointer are optional: a scene without a "_material", or a mesh
    // without a vpointer, goes through unlinked. Links are set before the first draw.
    if (std::shared_ptr<Form> material = form->GetSharedFormByType("_material")) {
      for (Form* mesh : form->GetAllFormPtrsByType("mesh")) {
        if (Form* pointer = mesh->GetFormPointerByType("vpointer")) pointer->link = material;
      }
    }
    DrawFrames(3);
  }

  static int Grey(const glm::u8vec4& p) { return (p.r + p.g + p.b) / 3; }
};

// Two faces side by side: one facing the viewer, one turned towards +x.
std::string TwoFaces() {
  // The second triangle has the edges (0.15, 0, -0.5) and (0, 0.2, 0), whose cross product is
  // (0.1, 0, 0.03). Normalised, that is about (0.96, 0, 0.29): mostly +x, yet still turned enough
  // to the viewer to be visible.
  return Triangle3(Corner3(-0.2f, -0.2f, 0), Corner3(-0.05f, -0.2f, 0), Corner3(-0.2f, 0, 0)) +
         Triangle3(Corner3(0.05f, -0.2f, 0), Corner3(0.2f, -0.2f, -0.5f), Corner3(0.05f, 0, 0));
}

TEST_F(LitMeshes, AnUntexturedMeshShowsItsFacesInShadesApart) {
  const std::string grey_material =
      "<_material><renderable/><clr.diffuse>" + vlt::test::Rgb("color", 0.8f, 0.8f, 0.8f) +
      "</clr.diffuse><clr.ambient>" + vlt::test::Rgb("color", 0.8f, 0.8f, 0.8f) +
      "</clr.ambient></_material>";
  const struct {
    const char* name;
    std::string scene;
  } cases[] = {
      {"a diffuse colour, as an imported file gives", grey_material + MeshText(TwoFaces(), true)},
      {"no material at all", MeshText(TwoFaces(), false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadLit(c.scene);
    const glm::ivec2 front = ScreenOf({-0.15f, -0.15f, 0.0f});
    // The point lies on the slanted face: a fifth of the way along its lower edge gives x = 0.05 +
    // 0.03 = 0.08 and z = -0.1. Its z must follow x if the corners are moved.
    const glm::ivec2 side = ScreenOf({0.08f, -0.15f, -0.1f});
    const glm::u8vec4 a = PixelAt(front.x, front.y);
    const glm::u8vec4 b = PixelAt(side.x, side.y);
    // The pick proves that the sample hits the turned face, so that the shade compared below is
    // not the background's.
    EXPECT_EQ(FormAt(side.x, side.y), vlt::FirstUuid(Child("mesh")));
    EXPECT_GT(Grey(b), 40) << "a face turned from the key light is not black";
    // The difference may go either way, since the test asks only that the two faces can be told
    // apart, not which one is brighter.
    EXPECT_GE(std::abs(Grey(a) - Grey(b)), 20) << Grey(a) << " against " << Grey(b);
  }
}

TEST_F(LitMeshes, AMaterialsDiffuseMapShowsOnTheMesh) {
  // Two texels, red and blue, shown nearest so that each half is one colour.
  const std::string material =
      "<_material><renderable/><texture_diffuse><procedural_texture><width value=\"2\"/>"
      "<height value=\"1\"/><num_channels value=\"3\"/><data value=\"1,0,0,0,0,1\"/>"
      "<unfiltered/></procedural_texture></texture_diffuse></_material>";
  const std::string quad =
      Triangle3(Corner3(-0.2f, -0.2f, 0, Uv(0, 0)), Corner3(0.2f, -0.2f, 0, Uv(1, 0)),
                Corner3(0.2f, 0.2f, 0, Uv(1, 1))) +
      Triangle3(Corner3(-0.2f, -0.2f, 0, Uv(0, 0)), Corner3(0.2f, 0.2f, 0, Uv(1, 1)),
                Corner3(-0.2f, 0.2f, 0, Uv(0, 1)));
  LoadLit(material + MeshText(quad, true));
  // x = -0.1 maps to s = 0.25 in the first, red texel, and x = 0.1 to s = 0.75 in the blue one.
  // The left point is above the quad's diagonal and the right one below, so both triangles are
  // sampled.
  const glm::ivec2 left = ScreenOf({-0.1f, 0.05f, 0.0f});
  const glm::ivec2 right = ScreenOf({0.1f, -0.05f, 0.0f});
  const glm::u8vec4 red = PixelAt(left.x, left.y);
  const glm::u8vec4 blue = PixelAt(right.x, right.y);
  // The bounds are loose because the lights scale the texel colours; what must hold is that the
  // other texel's channel stays close to zero.
  EXPECT_GT(red.r, 150);
  EXPECT_LT(red.b, 40);
  EXPECT_GT(blue.b, 150);
  EXPECT_LT(blue.r, 40);
}

TEST_F(LitMeshes, ASelectedMeshIsBrighterAndShowsItsWireframe) {
  // A mid grey, so that neither the highlight nor the lines saturate.
  const std::string grey = vlt::test::Rgb("color", 0.4f, 0.4f, 0.4f);
  const std::string triangle = Triangle3(
      Corner3(-0.2f, -0.2f, 0, grey), Corner3(0.2f, 0.2f, 0, grey), Corner3(-0.2f, 0.2f, 0, grey));
  LoadLit(MeshText(triangle, false));
  // The two screen points are computed once and used again after the scenes below are loaded,
  // which holds as long as those use the same panel and the same triangle.
  const glm::ivec2 inside = ScreenOf({-0.1f, 0.1f, 0.0f});
  const glm::ivec2 edge = ScreenOf({-0.2f, 0.0f, 0.0f});
  const int plain = Grey(PixelAt(inside.x, inside.y));

  // A click marks the mesh itself; a selected group marks the meshes in it.
  const struct {
    const char* name;
    std::string scene;
  } cases[] = {
      {"the mesh", "<mesh><is_selected value=\"1\"/>" + MeshText(triangle, false).substr(6)},
      {"its group", "<group><is_selected value=\"1\"/>" + MeshText(triangle, false) + "</group>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadLit(c.scene);
    const int selected = Grey(PixelAt(inside.x, inside.y));
    EXPECT_GT(selected, plain + 10) << "the highlight brightens the fill";
    // The wireframe darkens the mesh's edges; the ground beside them is darker still.
    EXPECT_TRUE(AnyPixelNear(
        edge, 2, [&](const glm::u8vec4& p) { return Grey(p) < selected - 40 && Grey(p) > 40; }));
  }
}

// ---- Point clouds ----

// A cloud of small flat points; `vertices` are its vertex forms.
std::string Cloud(const std::string& vertices, const std::string& extra = "") {
  // `extra` comes before the vertices and holds settings of the cloud itself, such as its
  // placement, labels or `<dynamic/>`.
  return "<pointcloud><renderable/><point_size value=\"0.3\"/>" + extra + vertices +
         "</pointcloud>";
}

TEST_F(Meshes, EachPointPicksItsRowAndRowsPastTheIdsPickTheFirst) {
  // A fused form of two rows, and a single-valued one whose x has two values.
  form = Load(OrthoPanel(Cloud(
      "<vertex value=\"0,0\">" + Xyz("position", "-0.1,0.1", "0.1,0.1", "0,0") + "</vertex>" +
      "<vertex word=\"single\">" + Xyz("position", "-0.1,0.1", "-0.1,-0.1", "0,0") + "</vertex>")));
  DrawFrames(2);
  const auto vertices = form->GetAllFormPtrsByType("vertex");
  ASSERT_EQ(vertices.size(), 2u);
  ASSERT_EQ(vertices[0]->uuid.size(), 2u);
  EXPECT_EQ(CloudOf(Child("pointcloud")).points.uploaded_count, 4u) << "one draw of four points";

  const struct {
    glm::vec3 at;
    std::uint64_t id;
  } cases[] = {
      {{-0.1f, 0.1f, 0.0f}, vertices[0]->uuid[0]},
      {{0.1f, 0.1f, 0.0f}, vertices[0]->uuid[1]},
      {{-0.1f, -0.1f, 0.0f}, vertices[1]->uuid[0]},
      {{0.1f, -0.1f, 0.0f}, vertices[1]->uuid[0]},
  };
  for (const auto& c : cases) {
    const glm::ivec2 p = ScreenOf(c.at);
    EXPECT_EQ(FormAt(p.x, p.y), c.id) << c.at.x << "," << c.at.y;
  }
  // The points stand 0.2 apart, so the middle between them must not pick the first one; this
  // catches points drawn far too large.
  const glm::ivec2 between = ScreenOf({0.0f, 0.0f, 0.0f});
  EXPECT_NE(FormAt(between.x, between.y), vertices[0]->uuid[0]);
}

// A cloud of one vertex form whose ids follow one draw: the program makes
// each point's id, none is uploaded, and every point still picks its own row,
// as it does once an id is written.
TEST_F(Meshes, PointsWhoseIdsFollowOneDrawPickTheirRowsWithNoIdsUploaded) {
  constexpr int kSide = 20;
  form = Load(OrthoPanel(Cloud("<vertex>" + Xyz("position", "0", "0", "0") + "</vertex>")));
  Form& vertex = Child("vertex");
  // The form is loaded with one row and grown to 400 before the positions are written, so that
  // each index below exists.
  vertex.FusedResize(kSide * kSide, true, false, true, false);
  Form& position = vertex.GetPropertyRefMutable("position");
  for (int i = 0; i < kSide * kSide; ++i) {
    const auto row = static_cast<std::size_t>(i);
    // The points form a grid with steps of 0.02 from -0.19 to 0.19, the columns from i % 20 and
    // the rows from i / 20. Point 47 is in column 7 of row 2, at (-0.05, -0.15).
    position.GetPropertyRefMutable("x").value[row] = -0.19f + 0.02f * static_cast<float>(i % kSide);
    position.GetPropertyRefMutable("y").value[row] = -0.19f + 0.02f * static_cast<float>(i / kSide);
  }
  for (const bool written : {false, true}) {
    SCOPED_TRACE(written ? "an id written" : "ids of one draw");
    if (written) {
      // Changing one bit of one id is enough to break the sequence, so ids can no longer be
      // derived from a single draw. The caches are cleared because an unchanged cloud would keep
      // its earlier upload.
      vertex.uuid[7] = vertex.uuid[7] ^ 0x100u;
      renderer->clearAllCaches();
    }
    DrawFrames(2);
    const RendererOpenGL3::PointCloud& cloud = CloudOf(Child("pointcloud"));
    EXPECT_EQ(cloud.id_draw.has_value(), !written);
    std::size_t picked = 0;
    for (int i = 0; i < kSide * kSide; ++i) {
      const auto row = static_cast<std::size_t>(i);
      const glm::ivec2 p = ScreenOf({position.GetPropertyReference("x").value[row],
                                     position.GetPropertyReference("y").value[row], 0.0f});
      // The comparison adds 1 for each point that picks its own id, so one failure reports how
      // many went wrong instead of printing up to 400 messages.
      picked += FormAt(p.x, p.y) == std::as_const(vertex).uuid[row];
    }
    EXPECT_EQ(picked, static_cast<std::size_t>(kSide * kSide));
  }
}

TEST_F(Meshes, LabelsShowTheSourceInTheirFormatAndPickTheCloud) {
  const struct {
    const char* style;
    const char* value;
    const char* expected;
  } cases[] = {
      {"", "2.5", "2.5"},
      {"<fixed word=\"true\"/><precision value=\"2\"/>", "2.5", "2.50"},
      {"<precision value=\"3\"/>", "1234.5", "1.23e+03"},
      {"<prefix word=\"x=\"/><postfix word=\"m\"/>", "2.5", "x=2.5m"},
      {"<from word=\"word\"/>", "7", "seven"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    form = Load(OrthoPanel(Cloud(
        "<vertex>" + Xyz("position", "0", "0", "0") + "<output value=\"" + c.value +
            "\" word=\"seven\"/></vertex>",
        std::string("<show_text><source word=\"vertex|;|output\"/>") + c.style + "</show_text>")));
    DrawFrames(1);
    const RendererOpenGL3::PointCloud& cloud = CloudOf(Child("pointcloud"));
    ASSERT_EQ(cloud.labels.text.fonts.size(), 1u) << "a label bin for the one font in use";
    const auto& [font, bin] = *cloud.labels.text.fonts.begin();
    EXPECT_EQ(font, RendererOpenGL3::FontKey("default", true));
    const RendererOpenGL3::FontBin glyphs = ReadBackGlyphs(bin);
    EXPECT_EQ(GlyphLines(glyphs), std::vector<std::string>{c.expected});
    // Labels carry the id of the cloud and not of the vertex they describe, unlike the points,
    // which pick their own vertex.
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
      EXPECT_EQ(glyphs.id(i), vlt::render::PickIdWords(vlt::FirstUuid(Child("pointcloud"))));
    }
  }
}

TEST_F(Meshes, LabelsFollowTheirCloudsPlacementAndOffset) {
  // A label 0.05 above the cloud's one point at its origin, under three
  // placements of the cloud; where it lands in the world.
  const std::string quarter_turn =
      "<rotation><x value=\"0\"/><y value=\"0\"/><z value=\"0.7071068\"/>"
      "<w value=\"0.7071068\"/></rotation>";
  const std::string doubled = Xyz("scale", "2", "2", "2");
  // The scale applies to the label's offset too: 0.05 becomes 0.1, so in the second case the label
  // stands at 0.05 + 0.1 = 0.15. The quarter turn about z in the third takes (0, 0.1) to (-0.1,
  // 0), and adding (0.1, -0.1) gives (0, -0.1).
  const struct {
    std::string placement;
    glm::vec3 point;
    glm::vec3 label;
  } cases[] = {
      {"", {0, 0, 0}, {0, 0.05f, 0}},
      {Xyz("position", "0.1", "0.05", "0") + doubled, {0.1f, 0.05f, 0}, {0.1f, 0.15f, 0}},
      {Xyz("position", "0.1", "-0.1", "0") + doubled + quarter_turn,
       {0.1f, -0.1f, 0},
       {0, -0.1f, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.placement);
    form = Load(OrthoPanel(
        Cloud("<vertex>" + Xyz("position", "0", "0", "0") + "<output value=\"8\"/></vertex>",
              c.placement +
                  "<show_text><source word=\"vertex|;|output\"/>"
                  "<font_size value=\"0.04\"/><color><r value=\"1\"/>"
                  "<g value=\"1\"/><b value=\"1\"/></color>" +
                  Xyz("position", "0", "0.05", "0") + "</show_text>")));
    DrawFrames(2);
    const std::uint64_t cloud = vlt::FirstUuid(Child("pointcloud"));
    const std::uint64_t point = vlt::FirstUuid(Child("vertex"));
    // Searches 11 by 11 pixels by id, as AnyPixelNear does by colour, because glyphs have gaps and
    // the exact centre of a label may be empty.
    auto picked_near = [this](const glm::vec3& world, std::uint64_t id) {
      const glm::ivec2 at = ScreenOf(world);
      for (int dy = -5; dy <= 5; ++dy) {
        for (int dx = -5; dx <= 5; ++dx) {
          if (FormAt(at.x + dx, at.y + dy) == id) return true;
        }
      }
      return false;
    };
    EXPECT_TRUE(picked_near(c.point, point)) << "the point moves with its cloud";
    EXPECT_TRUE(picked_near(c.label, cloud)) << "the label follows it, its offset included";
    EXPECT_TRUE(AnyPixelNear(ScreenOf(c.label), 5, [](const glm::u8vec4& p) {
      return p.r > 150 && p.g > 150 && p.b > 150;
    })) << "and is drawn there";
    // The unplaced case is left out because there this spot is the label's correct position.
    if (!c.placement.empty()) {
      EXPECT_FALSE(picked_near({0, 0.05f, 0}, cloud)) << "not where the cloud would stand unplaced";
    }
  }
}

TEST_F(Meshes, AnUnchangedCloudUploadsNothingUntilItIsForgotten) {
  form = Load(OrthoPanel(Cloud("<vertex>" + Xyz("position", "0.1", "0", "0") + "</vertex>")));
  DrawFrames(1);
  Form& cloud_form = Child("pointcloud");
  const std::uint64_t key = vlt::FirstUuid(cloud_form);
  cloud_form.GetFormRefByType("x", false).value[0] = 0.2f;

  // The frame is opened by hand instead of through DrawFrames, so that the byte counter can be
  // read right before and after this one draw. Set-up comes first and is not counted.
  renderer->initializeFrameDraw();
  renderer->setViewBox({0.0, 0.0, 1.0, 1.0});
  const std::uint64_t before = RendererOpenGL3::uploaded_bytes;
  renderer->draw(cloud_form, std::nullopt);
  EXPECT_EQ(RendererOpenGL3::uploaded_bytes, before);
  const RendererOpenGL3::GpuBin& points = CloudOf(cloud_form).points;
  // The form already says 0.2, so the 0.1 in the buffer shows that the draw used the kept upload.
  EXPECT_EQ(ReadBack<Vertex>(points.vertex_buffer, 1)[0].position.x, 0.1f);
  // The name is copied because `points` refers into the map entry and dangles once the entry is
  // forgotten below.
  const GLuint old_buffer = points.vertex_buffer.id;

  // Forgetting an id without an entry changes nothing.
  RendererOpenGL3::forgetFromCache_impl(key + 1, renderer->pointclouds);
  EXPECT_EQ(renderer->pointclouds.size(), 1u);
  RendererOpenGL3::forgetFromCache_impl(key, renderer->pointclouds);
  EXPECT_TRUE(renderer->pointclouds.empty());
  EXPECT_FALSE(glIsBuffer(old_buffer));

  // With the entry gone, this draw has to build the cloud from the form as it is now, which brings
  // in the 0.2 written earlier.
  renderer->draw(cloud_form, std::nullopt);
  EXPECT_EQ(ReadBack<Vertex>(CloudOf(cloud_form).points.vertex_buffer, 1)[0].position.x, 0.2f);
  // Closes the frame that was opened by hand above.
  EndFrame();
}

TEST_F(Meshes, ADynamicCloudRebuildsEveryDrawWithoutLeakingLabelBuffers) {
  form = Load(OrthoPanel(
      Cloud("<vertex>" + Xyz("position", "0", "0", "0") + "<output value=\"1\"/></vertex>",
            "<dynamic/><show_text><source word=\"vertex|;|output\"/></show_text>")));
  DrawFrames(1);
  const RendererOpenGL3::PointCloud& cloud = CloudOf(Child("pointcloud"));
  const GLuint points = cloud.points.vertex_buffer.id;
  std::vector<GLuint> dropped;
  for (int frame = 0; frame < 3; ++frame) {
    // Names are noted before each draw, so they belong to buffers which that draw should replace.
    // Three names in each of three rounds make the nine checked below, in the order glyph buffer,
    // run buffer, vertex array.
    for (const auto& [font, bin] : cloud.labels.text.fonts) {
      ASSERT_EQ(bin.chunks.size(), 1u);
      dropped.push_back(bin.chunks[0].buffer.id);
      dropped.push_back(bin.run_buffer.id);
      dropped.push_back(bin.chunks[0].array.id);
    }
    DrawFrames(1);
  }
  EXPECT_EQ(cloud.points.vertex_buffer.id, points) << "the point buffers are reused";
  std::set<GLuint> live;
  for (const auto& [font, bin] : cloud.labels.text.fonts) {
    for (const auto& chunk : bin.chunks) live.insert({chunk.buffer.id, chunk.array.id});
    live.insert(bin.run_buffer.id);
  }
  ASSERT_EQ(dropped.size(), 9u);
  for (std::size_t i = 0; i < dropped.size(); ++i) {
    if (live.contains(dropped[i])) continue;  // a name the GL gave out again
    // Every third name is a vertex array, following the order of the push_back calls, and needs
    // its own query; the others are buffers.
    EXPECT_FALSE(i % 3 == 2 ? glIsVertexArray(dropped[i]) : glIsBuffer(dropped[i])) << i;
  }
}

TEST_F(Meshes, ColourToRenderRebuildsOnlyForAPropertyTheVerticesHave) {
  const std::string vertex = "<vertex>" + Xyz("position", "0", "0", "0") +
                             vlt::test::Rgb("color", 1, 0, 0) + vlt::test::Rgb("heat", 0, 0, 1) +
                             "</vertex>";
  form = Load(OrthoPanel(Cloud(vertex, "<color_to_render word=\"heat\"/>")));
  DrawFrames(1);
  Form& cloud_form = Child("pointcloud");
  // The entry is looked up and the buffer read on each call, so the lambda reports what is on the
  // GPU at that moment.
  auto colour = [&] {
    return ReadBack<Vertex>(CloudOf(cloud_form).points.vertex_buffer, 1)[0].color;
  };
  EXPECT_EQ(colour(), glm::vec3(0, 0, 1));

  // No vertex has a property called "missing", so the cloud keeps both its recorded name and its
  // colours instead of falling back to a default.
  vlt::SetFirstWord(cloud_form.GetFormRefByType("color_to_render", false), "missing");
  DrawFrames(1);
  EXPECT_EQ(CloudOf(cloud_form).color_property, "heat");
  EXPECT_EQ(colour(), glm::vec3(0, 0, 1)) << "nothing rebuilt";

  // The cloud is not dynamic, so the change of colour here comes from the new property name alone.
  vlt::SetFirstWord(cloud_form.GetFormRefByType("color_to_render", false), "color");
  DrawFrames(1);
  EXPECT_EQ(colour(), glm::vec3(1, 0, 0));
}

TEST_F(Meshes, CloudsAndMeshesWithoutGeometryDrawNothing) {
  // Three ways of having no geometry: a cloud with labels but no vertices, a mesh without faces,
  // and a triangle with a single corner, from which no vertex is made.
  form =
      Load(OrthoPanel("<pointcloud><renderable/><show_text/></pointcloud>"
                      "<mesh><renderable/></mesh><mesh><renderable/><faces><triangle>" +
                      Corner("0", "0") + "</triangle></faces></mesh>"));
  DrawFrames(2);
  // The lookups succeed, so entries exist for these forms too; they are just empty.
  EXPECT_EQ(CloudOf(Child("pointcloud")).points.uploaded_count, 0u);
  for (Form* mesh : form->GetAllFormPtrsByType("mesh")) EXPECT_EQ(MeshOf(*mesh).vertex_count, 0u);
}

TEST_F(Meshes, LidarBandsSpritesAndShadowedLabelsDrawWithoutGlErrors) {
  // The passes with their own uniforms and textures; the fixture fails the
  // test on any GL error.
  const std::string lidar =
      "<show_lidar value=\"1\"><lidar_source>" + Xyz("position", "0", "0", "1") +
      "</lidar_source><lidar_source_to_A value=\"0.1\"/><lidar_A_to_B value=\"0.1\"/>"
      "<lidar_B_to_C value=\"0.1\"/><lidar_C_to_D value=\"0.1\"/></show_lidar>"
      "<backface_culling value=\"1\"/>";
  // The triangle is counter-clockwise, facing the viewer, so it is a front face with culling
  // switched on. The cloud turns on sprite, elevation, circle and depth options together with a
  // backplated label.
  form = Load(OrthoPanel(
      OneTriangleMesh(lidar) +
      Cloud("<vertex>" + Xyz("position", "0.1", "-0.1", "0") +
                "<intensity value=\"1\"/><texture_coord><s value=\"0.5\"/><t value=\"0.5\"/>"
                "</texture_coord><output value=\"3\"/></vertex>",
            "<particle_texture word=\"images/ui/default_texture.png\"/>"
            "<elevation_texture word=\"images/hillshade.png\"/><point_is_circle value=\"1\"/>"
            "<point_is_deep value=\"1\"/><show_text><font word=\"slab-sdf\"/><backplate/>"
            "<source word=\"vertex|;|output\"/>" +
                Xyz("position", "0.01", "0", "0") + "</show_text>")));
  DrawFrames(2);
  const RendererOpenGL3::Mesh& mesh = MeshOf(Child("mesh"));
  EXPECT_TRUE(mesh.show_lidar);
  EXPECT_EQ(mesh.point_size, 1.0f) << "no point size is 1";
  const RendererOpenGL3::PointCloud& cloud = CloudOf(Child("pointcloud"));
  EXPECT_EQ(cloud.text_offset, glm::vec3(0.01f, 0.0f, 0.0f));
  ASSERT_EQ(cloud.labels.text.fonts.count({"slab-sdf", true}), 1u);
  // The label bin must use the atlas of the font that the scene names, as registered in the
  // renderer's own font table.
  EXPECT_EQ(cloud.labels.text.fonts.at({"slab-sdf", true}).atlas_path,
            renderer->fonts.at({"slab-sdf", true}).atlas_path);
  const auto point = ReadBack<Vertex>(cloud.points.vertex_buffer, 1)[0];
  EXPECT_EQ(point.color_2nd, glm::vec4(0, 0, 0, 1)) << "intensity darkens";
}

}  // namespace
