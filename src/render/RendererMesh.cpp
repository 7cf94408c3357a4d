// Meshes and materials: the "_material" record, the mesh cache with its
// one-time flattening and upload, and the mesh draw with its lidar, fill and
// wireframe passes.
#include <algorithm>
#include <array>
#include <cmath>
#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <string>

#include "form/FormFields.h"
#include "render/FormRows.h"
#include "render/RendererOpenGL3.h"
#include "render/VertexLayout.h"

using vlt::render::ChildRGBA;
using vlt::render::ChildValue;
using vlt::render::ChildWord;
using vlt::render::IsSwitchedOn;
using vlt::render::RgbaRows;
using vlt::render::Vec3Rows;

namespace {

using MeshVertex = RendererOpenGL3::MeshBin::DeferredVertex;
// Twenty-one floats of 4 bytes each: 3 + 3 + 4 + 2 + 3 + 3 + 3. The size is also the stride given
// with the attribute offsets, so padding or a new field has to be noticed here, before the GPU
// reads records at the wrong places.
static_assert(sizeof(MeshVertex) == 84);

// Pairs each shader input with its byte offset in the vertex record. A field added to the record
// reaches the shader only through an entry here; the stride follows from sizeof.
constexpr vlt::render::VertexAttribute kMeshAttributes[] = {
    {"in_position", 3, offsetof(MeshVertex, position)},
    {"in_color", 3, offsetof(MeshVertex, color)},
    {"in_color_2nd", 4, offsetof(MeshVertex, color_2nd)},
    {"in_texture_coords", 2, offsetof(MeshVertex, texture_coords)},
    {"in_normal", 3, offsetof(MeshVertex, normal)},
    {"in_tangent", 3, offsetof(MeshVertex, tangent)},
    {"in_bitangent", 3, offsetof(MeshVertex, bitangent)},
};

// The position in this table is the texture kind, and it fixes three things at once: the form
// property read, the shader slot and the texture unit. "normals" is kind 6, so it is read from
// "texture_normals", fills textures[5] and is bound to unit 6. Reordering the names moves all
// three.
constexpr const char* kTextureKindNames[RendererOpenGL3::kTextureKinds] = {
    "none",    "diffuse",   "specular", "ambient",      "emissive", "height",
    "normals", "shininess", "opacity",  "displacement", "lightmap", "reflection"};

// The uniform names of the shader's texture slots (kind k uses slot k - 1),
// built once so that drawing allocates nothing.
struct SlotUniforms {
  std::string has_texture;
  std::string texture;
  std::string channels;
};
// The static local is filled by the first call and shared by later ones. Kind 0 has no slot, so
// entry 0 belongs to kind 1, diffuse, with names such as "textures[0].in_has_texture".
const std::array<SlotUniforms, RendererOpenGL3::kTextureKinds - 1>& Slots() {
  static const auto slots = [] {
    std::array<SlotUniforms, RendererOpenGL3::kTextureKinds - 1> all;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const std::string prefix = "textures[" + std::to_string(i) + "].";
      all[i] = {prefix + "in_has_texture", prefix + "in_texture",
                prefix + "in_texture_num_channels"};
    }
    return all;
  }();
  return slots;
}

// A value read from a form clamped to [0, 1]; NaN reads 0.
float Unit(float value) {
  // The order of the test matters: a NaN fails the comparison with 0 and takes the 0 branch,
  // whereas clamping with min and max could let it through. So 1.7 gives 1 and -0.2 gives 0.
  return value > 0.0f ? std::min(value, 1.0f) : 0.0f;
}

// The seven optional properties of one triangle corner, resolved once.
struct CornerRows {
  // Looks the properties up by name once per corner form, so that reading a row needs no further
  // search. The pointers s and t refer into the form, which must outlive this object; they stay
  // null when the property is absent.
  explicit CornerRows(const Form& vertex)
      : position(vertex.GetPropertyPointer("position"), "x", "y", "z"),
        color(vertex.GetPropertyPointer("color"), "r", "g", "b"),
        highlight(vertex.GetPropertyPointer("highlight")),
        normal(vertex.GetPropertyPointer("normal"), "x", "y", "z"),
        tangent(vertex.GetPropertyPointer("tangent"), "x", "y", "z"),
        bitangent(vertex.GetPropertyPointer("bitangent"), "x", "y", "z") {
    if (const Form* uv = vertex.GetPropertyPointer("texture_coord")) {
      s = uv->GetPropertyPointer("s");
      t = uv->GetPropertyPointer("t");
    }
  }

  // The corner's vertex at `row` with every default but the normal.
  MeshVertex At(std::size_t row, const RendererOpenGL3::Defaults& defaults) const {
    MeshVertex v;
    v.position = position.at(row);
    v.color = color.present() ? color.at(row) : defaults.color;
    v.color_2nd = highlight.present() ? highlight.at(row) : glm::vec4(0.0f);
    // Both columns must reach this row. If either is missing or shorter, the vertex keeps its
    // initial texture coordinates instead of reading past the end.
    if (s != nullptr && t != nullptr && row < s->value.size() && row < t->value.size()) {
      v.texture_coords = {s->value[row], t->value[row]};
    }
    v.tangent = tangent.at(row);
    v.bitangent = bitangent.at(row);
    return v;
  }

  Vec3Rows position;
  Vec3Rows color;
  RgbaRows highlight;
  Vec3Rows normal;
  Vec3Rows tangent;
  Vec3Rows bitangent;
  const Form* s = nullptr;
  const Form* t = nullptr;
};

}  // namespace

void RendererOpenGL3::MeshBin::reserveAdditional(std::size_t n) {
  // The count n comes on top of what is already stored. Both vectors are sized alike because each
  // vertex has exactly one pick id.
  if (vertices.capacity() < vertices.size() + n) vertices.reserve(vertices.size() + n);
  if (ids.capacity() < ids.size() + n) ids.reserve(ids.size() + n);
}

void RendererOpenGL3::MeshBin::releaseMemory() {
  // Swapping with an empty temporary hands it the storage, which is freed at the end of the
  // statement. A plain clear() would keep the capacity.
  std::vector<DeferredVertex>().swap(vertices);
  std::vector<glm::uvec2>().swap(ids);
}

// Draws nothing itself: it fills the record that SetMaterial later reads when a mesh with this
// material is drawn. The record is updated in place, so a scalar or colour whose property is
// absent keeps the value already there, while the opacity goes back to 1 and the has_ flags are
// set anew.
void RendererOpenGL3::DrawMaterial(const Form& form) {
  const std::uint64_t key = vlt::FirstUuid(form);
  Material& material = materials[key];
  material.id = key;

  static const std::string kNone;
  for (int k = 0; k < kTextureKinds; ++k) {
    const Form* slot = form.GetPropertyPointer(std::string("texture_") + kTextureKindNames[k]);
    if (slot == nullptr) continue;
    const auto kind = static_cast<std::size_t>(k);
    // A procedural texture takes precedence over a path in the same slot. Only its id is kept in
    // the record; SetMaterial looks the texture up by that id at draw time.
    if (const Form* procedural = slot->GetPropertyPointer("procedural_texture")) {
      material.procedural_texture_ids[kind] = vlt::FirstUuid(*procedural);
      getTexture(*procedural);
    } else if (const Form* path = slot->GetPropertyPointer("path")) {
      material.texture_paths[kind] = vlt::FirstWord(*path);
    }
    material.reload[kind] = slot->HasProperty("reload");
    material.color_remaps[kind] = ChildWord(*slot, "color_remap", kNone);
    material.unfiltered[kind] = IsSwitchedOn(*slot, "unfiltered");
  }

  const Form* opacity = form.GetPropertyPointer("mat.opacity");
  material.opacity = opacity == nullptr ? 1.0f : Unit(vlt::render::RowValue(*opacity, 0));
  const std::pair<const char*, float*> scalars[] = {
      {"mat.bumpscaling", &material.bumpscaling}, {"mat.shininess", &material.shininess},
      {"mat.shinpercent", &material.shinpercent}, {"mat.reflectivity", &material.reflectivity},
      {"mat.refracti", &material.refract_index},
  };
  for (const auto& [name, target] : scalars) {
    if (const Form* property = form.GetPropertyPointer(name)) {
      *target = vlt::render::RowValue(*property, 0);
    }
  }

  // A colour lives in the property's "color" child.
  auto color = [&form](const char* name, glm::vec3& target) {
    // The result tells whether the property exists, not whether it holds a colour: a property
    // without a "color" child still counts as present, with black as the fallback. The has_ flags
    // depend on this difference.
    const Form* property = form.GetPropertyPointer(name);
    if (property == nullptr) return false;
    target = vlt::render::ChildRGB(*property, "color", glm::vec3(0.0f));
    return true;
  };
  material.has_ambient = color("clr.ambient", material.color_ambient);
  material.has_diffuse = color("clr.diffuse", material.color_diffuse);
  material.has_emissive = color("clr.emissive", material.color_emissive);
  color("clr.specular", material.color_specular);
  color("clr.transparent", material.color_transparent);
  color("clr.reflective", material.color_reflective);
}

RendererOpenGL3::Mesh& RendererOpenGL3::getMesh(const Form& form) {
  const std::uint64_t key = vlt::FirstUuid(form);
  Mesh& mesh = meshes[key];
  // The geometry is read from the form once. Later calls return the cached mesh, so edits to the
  // faces show only if the form carries "dynamic", which rebuilds the mesh on each call.
  if (mesh.built && !form.HasProperty("dynamic")) return mesh;
  mesh.built = false;

  // Resets the draw settings as well as the geometry and uploads empty buffers, so nothing of an
  // earlier build remains. DrawMesh fills the settings in again after this returns.
  mesh.clear();
  mesh.id = key;
  mesh.material_id = 0;
  if (const Form* pointer =
          form.GetPropertyReference("material_ptr").GetPropertyPointer("vpointer")) {
    // A link that no longer resolves leaves the mesh without material.
    if (std::shared_ptr<Form> target = pointer->link.lock()) {
      mesh.material_id = vlt::FirstUuid(*target);
    }
  }

  // Every vertex of a mesh picks the mesh.
  const glm::uvec2 pick = vlt::render::PickIdWords(getUuuidToRender(form, 0));
  // The first pass gathers the triangle forms and counts their rows, so that the bin is reserved
  // once. One form can hold many triangles, one per row: two forms with 10 and 5 rows make 15
  // triangles and 45 vertices. Forms skipped below are counted too, which only reserves more than
  // needed.
  std::vector<const Form*> triangles;
  std::size_t rows = 0;
  if (const Form* faces = form.GetPropertyPointer("faces")) {
    vlt::render::ForEachChildOfType(*faces, "triangle", [&](const Form& triangle) {
      triangles.push_back(&triangle);
      rows += vlt::render::RowCount(triangle);
    });
  }
  mesh.bin.reserveAdditional(3 * rows);

  const Defaults defaults;
  for (const Form* triangle : triangles) {
    // A triangle without three corners is skipped.
    std::array<const Form*, 3> corners{};
    if (vlt::render::ChildrenOfType(*triangle, "vertex", corners) < 3) continue;
    const CornerRows u(*corners[0]);
    const CornerRows v(*corners[1]);
    const CornerRows w(*corners[2]);
    const std::size_t count = vlt::render::RowCount(*triangle);
    for (std::size_t r = 0; r < count; ++r) {
      MeshVertex vertices[3] = {u.At(r, defaults), v.At(r, defaults), w.At(r, defaults)};
      // Computed for each row from the three positions, as the flat normal for corners that bring
      // none of their own. The choice is made per corner, so one triangle may mix given and
      // computed normals.
      const glm::vec3 face =
          vlt::render::FaceNormal(vertices[0].position, vertices[1].position, vertices[2].position);
      const CornerRows* sources[3] = {&u, &v, &w};
      for (int c = 0; c < 3; ++c) {
        const Vec3Rows& normal = sources[c]->normal;
        vertices[c].normal = normal.present() ? normal.at(r) : face;
        mesh.bin.vertices.push_back(vertices[c]);
        // One id for each vertex, in the same order: the upload takes the length of the id list as
        // the size of both buffers, so the two vectors must grow together.
        mesh.bin.ids.push_back(pick);
      }
    }
  }

  // The upload reads the bin's memory and therefore comes before its release. The flag is set
  // last, so a build that is cut short by an exception is started again by the next call.
  mesh.updateGpuBuffers();
  // The GPU holds the mesh from now on.
  mesh.bin.releaseMemory();
  mesh.built = true;
  return mesh;
}

// Refreshes the mesh's display settings from its "material" child on each call, even when the
// geometry comes from the cache. This child is separate from the shared record reached through
// "material_ptr". The mesh is then drawn at once or queued by id.
void RendererOpenGL3::DrawMesh(const Form& form, const std::optional<glm::mat4>& model) {
  Mesh& mesh = getMesh(form);
  const Form& material = form.GetPropertyReference("material");

  const Defaults defaults;
  mesh.highlight = ChildRGBA(material, "highlight", defaults.mesh_highlight);
  // A click selects the mesh form itself (it picks as itself); a selected
  // group selects the meshes directly below it.
  auto marked = [](const Form& holder) {
    const Form* selected = holder.GetPropertyPointer("is_selected");
    return selected != nullptr && vlt::render::RowValue(*selected, 0) == 1.0f;
  };
  std::shared_ptr<const Form> parent = form.parent.lock();
  // Decided after the material's highlight has been read, since selection replaces that colour
  // with translucent white. The parent is locked first because it may be gone; ancestors above it
  // are not asked.
  mesh.selected = marked(form) || (parent && marked(*parent));
  if (mesh.selected) mesh.highlight = {1.0f, 1.0f, 1.0f, 0.35f};

  static const std::string kNone;
  const Form* texture = material.GetPropertyPointer("texture");
  mesh.texture_path = texture == nullptr ? std::string() : vlt::FirstWord(*texture);
  mesh.texture_id = texture == nullptr ? 0 : vlt::FirstUuid(*texture);
  // A texture with an id but no path is procedural. It is requested here, while the form is at
  // hand; BindOwnTexture has only the id to search with.
  if (texture != nullptr && mesh.texture_id != 0 && mesh.texture_path.empty()) {
    getTexture(*texture);
  }
  mesh.reload = texture != nullptr && texture->HasProperty("reload");
  mesh.unfiltered = texture != nullptr && IsSwitchedOn(*texture, "unfiltered");
  mesh.color_remap = texture == nullptr ? std::string() : ChildWord(*texture, "color_remap", kNone);

  mesh.transparency = Unit(ChildValue(material, "transparency"));
  mesh.backface_culling = ChildValue(material, "backface_culling") != 0.0f;
  // A wireframe opacity that is not a number draws no wireframe.
  const float wireframe = ChildValue(material, "show_wireframe");
  // NaN compares unequal to 0, so it would pass the wireframe test in draw() and end up in the
  // transparency uniform.
  mesh.show_wireframe = std::isnan(wireframe) ? 0.0f : wireframe;
  mesh.model_matrix = model;
  mesh.wireframe_color = ChildRGBA(material.GetPropertyReference("show_wireframe"), "highlight",
                                   glm::vec4(0.0f, 0.0f, 0.0f, 0.2f));

  const Form& lidar = material.GetPropertyReference("show_lidar");
  mesh.show_lidar = ChildValue(material, "show_lidar") != 0.0f;
  const Form& source = lidar.GetPropertyReference("lidar_source");
  // Without a position the mesh keeps the source it already has: the origin after a build, or the
  // last one given.
  if (source.HasProperty("position")) {
    mesh.lidar_source = vlt::render::ChildXYZ(source, "position", mesh.lidar_source);
  }
  mesh.lidar_source_to_A = ChildValue(lidar, "lidar_source_to_A");
  mesh.lidar_A_to_B = ChildValue(lidar, "lidar_A_to_B");
  mesh.lidar_B_to_C = ChildValue(lidar, "lidar_B_to_C");
  mesh.lidar_C_to_D = ChildValue(lidar, "lidar_C_to_D");
  const float point_size = ChildValue(lidar, "point_size");
  mesh.point_size = point_size == 0.0f ? 1.0f : point_size;

  // Translucent, lidar and material-bearing meshes wait for the panel's bins.
  if (mesh.transparency > 0.0f || mesh.show_lidar || materials.contains(mesh.material_id)) {
    // Only the id is queued; the settings and model matrix stay in the mesh until it is drawn.
    // Drawing the same form again before then overwrites them for both entries. A material counts
    // only once DrawMaterial has recorded it, so it has to be processed before its meshes.
    deferred_mesh_ids.push_back(mesh.id);
  } else {
    mesh.draw();
  }
}

void RendererOpenGL3::Mesh::clear() {
  bin.vertices.clear();
  bin.ids.clear();
  texture_path.clear();
  texture_id = 0;
  highlight = glm::vec4(0.0f);
  selected = false;
  reload = false;
  unfiltered = false;
  color_remap.clear();
  transparency = 0.0f;
  backface_culling = false;
  show_wireframe = 0.0f;
  wireframe_color = glm::vec4(0.0f);
  model_matrix.reset();
  show_lidar = false;
  lidar_source = glm::vec3(0.0f);
  lidar_source_to_A = 0.0f;
  lidar_A_to_B = 0.0f;
  lidar_B_to_C = 0.0f;
  lidar_C_to_D = 0.0f;
  point_size = 0.0f;
  // With the bin emptied, this uploads nothing and sets the vertex count to 0, so draw() returns
  // early. Unlike release(), it keeps the GL objects for reuse.
  updateGpuBuffers();
}

void RendererOpenGL3::Mesh::updateGpuBuffers() {
  // The program is chosen at upload time because the attributes are set up against it; the mesh
  // holds on to that choice until its next upload.
  program = &renderer->programs.at(Global::Renderer::metal_shader ? "ibl" : "mesh");
  // The count comes from the bin, not from the GPU. Once releaseMemory has run, another call would
  // upload empty buffers and leave nothing to draw; the bin has to be filled again first.
  const std::size_t count = bin.ids.size();
  vlt::render::FillBuffer(vertex_buffer, "MeshVerts", bin.vertices.data(),
                          count * sizeof(MeshVertex));
  vlt::render::FillBuffer(id_buffer, "MeshUuids", bin.ids.data(), count * sizeof(glm::uvec2));
  vlt::render::PointAttributes(vertex_array, vertex_buffer, id_buffer, *program, kMeshAttributes,
                               sizeof(MeshVertex));
  vertex_count = count;
}

void RendererOpenGL3::Mesh::release() {
  for (GLObject* object :
       std::initializer_list<GLObject*>{&vertex_buffer, &id_buffer, &vertex_array}) {
    // Objects that were not created are passed over, so releasing a mesh twice or before its first
    // build does no harm. Clearing the built flag makes getMesh flatten the form again.
    if (object->isInitialized()) object->destroy();
  }
  vertex_count = 0;
  built = false;
}

void RendererOpenGL3::Mesh::SetMaterial(const Material* material) {
  ShaderProgram& p = *program;
  // Every slot and value at rest first: a mesh without material must not
  // show the textures of the mesh drawn before it.
  p.set("in_has_ambient", 0);
  p.set("in_has_diffuse", 0);
  p.set("in_has_emissive", 0);
  p.set("in_opacity", 1.0f);
  for (const SlotUniforms& slot : Slots()) {
    p.set(slot.has_texture, 0);
    p.set(slot.channels, 4);
  }
  // A mesh without material is lit as a white surface under its vertex
  // colours: with no diffuse or ambient term at all, every light would
  // leave it black.
  Material rest;
  rest.has_ambient = rest.has_diffuse = true;
  rest.color_ambient = rest.color_diffuse = glm::vec3(1.0f);
  if (material == nullptr) material = &rest;

  // Kind k uses unit k and slot k - 1, which leaves unit 0 to the mesh's own texture. Kinds 3 to 7
  // share their units with the lighting maps, which is why draw() binds those afterwards. Where a
  // record has both a path and a procedural id, the path wins.
  for (int k = 1; k < kTextureKinds; ++k) {
    const auto kind = static_cast<std::size_t>(k);
    Texture* texture = nullptr;
    if (!material->texture_paths[kind].empty()) {
      texture = getTexture(material->texture_paths[kind], material->reload[kind],
                           material->unfiltered[kind], material->color_remaps[kind]);
    } else if (material->procedural_texture_ids[kind] != 0) {
      auto found = procedural_textures.find(material->procedural_texture_ids[kind]);
      if (found != procedural_textures.end()) texture = &found->second;
    }
    // A file that failed to load leaves the slot empty.
    if (texture == nullptr || !texture->isInitialized()) continue;
    const SlotUniforms& slot = Slots()[kind - 1];
    p.set(slot.has_texture, 1);
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(k));
    glBindTexture(texture->type, texture->id);
    p.set(slot.texture, TexImageUnit{k});
    p.set(slot.channels, texture->channels);
    BindRemapTexture(p, *texture);
  }
  glActiveTexture(GL_TEXTURE0);

  if (material != &rest) p.set("in_opacity", material->opacity);
  if (material->has_ambient) {
    p.set("in_color_ambient", material->color_ambient);
    p.set("in_has_ambient", 1);
  }
  if (material->has_diffuse) {
    p.set("in_color_diffuse", material->color_diffuse);
    p.set("in_has_diffuse", 1);
  }
  if (material->has_emissive) {
    p.set("in_color_emissive", material->color_emissive);
    p.set("in_has_emissive", 1);
  }
  p.set("in_shininess", material->shininess);
  p.set("in_shinpercent", material->shinpercent);
  p.set("in_color_specular", material->color_specular);
  p.set("in_reflectivity", material->reflectivity);
  p.set("in_color_reflective", material->color_reflective);
  p.set("in_refract_index", material->refract_index);
  p.set("in_bumpscaling", material->bumpscaling);
}

void RendererOpenGL3::Mesh::BindOwnTexture() {
  ShaderProgram& p = *program;
  // The untextured state is set first, so the early return for a missing or failed texture leaves
  // no setting from the previous mesh.
  p.set("in_texture_num_channels", 4);
  p.set("in_is_textured", 0);
  Texture* texture = nullptr;
  if (!texture_path.empty()) {
    texture = getTexture(texture_path, reload, unfiltered, color_remap);
  } else if (texture_id != 0) {
    auto found = procedural_textures.find(texture_id);
    if (found != procedural_textures.end()) texture = &found->second;
  }
  if (texture == nullptr || !texture->isInitialized()) return;
  p.set("in_is_textured", 1);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(texture->type, texture->id);
  p.set("in_texture", TexImageUnit{0});
  p.set("in_texture_num_channels", texture->channels);
  BindRemapTexture(p, *texture);
}

void RendererOpenGL3::Mesh::draw() {
  // An entry that was never built (a deferred id the cache reset dropped)
  // has nothing to draw.
  if (program == nullptr || vertex_count == 0) return;
  ShaderProgram& p = *program;
  glUseProgram(p.id);
  // The matching pop is at the end of this method, under the same condition. A return added in
  // between would leave the matrix in force for later draws.
  if (model_matrix) renderer->pushAxis(*model_matrix);
  const glm::mat4 axis = Bin::current_axis;
  p.set("in_axis", axis);
  if (backface_culling) {
    glEnable(GL_CULL_FACE);
  } else {
    glDisable(GL_CULL_FACE);
  }
  // GL takes a signed int count. INT_MAX is one more than a multiple of three, and GL ignores the
  // incomplete last triangle.
  const int count = static_cast<int>(std::min<std::size_t>(vertex_count, INT_MAX));

  if (show_lidar) {
    p.set("in_is_textured", 0);
    p.set("in_is_point_textured", 0);
    p.set("in_point_size", point_size);
    p.set("in_rim", 0);
    p.set("in_point_based", 1);
    p.set("in_round_point", 1);
    p.set("in_flat_point", 1);
    p.set("in_show_lidar", 1);
    p.set("in_lidar_source", lidar_source);
    p.set("in_lidar_falloff_source_to_A", lidar_source_to_A);
    p.set("in_lidar_falloff_A_to_B", lidar_A_to_B);
    p.set("in_lidar_falloff_B_to_C", lidar_B_to_C);
    p.set("in_lidar_falloff_C_to_D", lidar_C_to_D);
    // The bands are coloured through a fixed ramp rather than whatever
    // remap texture an earlier draw left bound.
    const Texture* ramp = getTexture("images/turbo.png", false, false, "");
    if (ramp->isInitialized()) {
      glActiveTexture(GL_TEXTURE3);
      glBindTexture(ramp->type, ramp->id);
      glActiveTexture(GL_TEXTURE0);
      p.set("in_remap_texture", TexImageUnit{3});
    }
    vertex_array.draw(count, GL_POINTS, GL_FILL);
    // Uniforms keep their values in the program, and the triangles below use the same one. Left
    // on, these switches would carry the point and lidar settings into the fill.
    p.set("in_point_size", 1.0f);
    p.set("in_point_based", 0);
    p.set("in_round_point", 0);
    p.set("in_flat_point", 0);
    p.set("in_show_lidar", 0);
  }

  // Looked up by id at draw time, so the newest state of the record is used. A material no longer
  // in the map gives null, which SetMaterial turns into the white resting surface.
  auto record = materials.find(material_id);
  SetMaterial(record == materials.end() ? nullptr : &record->second);
  BindOwnTexture();
  // After the material, whose slots may take units 3 to 7.
  if (Global::Renderer::metal_shader) renderer->SetLightingMaps(p);
  p.set("in_transparency", transparency);
  p.set("in_highlight", highlight);
  vertex_array.draw(count, GL_TRIANGLES, GL_FILL);

  if (show_wireframe != 0.0f || (Global::Renderer::wireframe_on_select && selected)) {
    // The setting is an opacity and the uniform a transparency, so 0.3 becomes 0.7. A selected
    // mesh keeps the transparency of its fill for the lines.
    if (show_wireframe != 0.0f && !selected) p.set("in_transparency", 1.0f - show_wireframe);
    p.set("in_highlight", wireframe_color);
    // A small step along the view direction keeps the lines above the fill.
    const Camera& camera = renderer->currentCamera;
    const glm::vec3 toward =
        vlt::render::FaceNormal(glm::vec3(0.0f), camera.screenPanX, camera.screenPanY);
    // glm::translate multiplies on the right, so the step is taken before the axis matrix applies
    // and scales with it: under a scale of 10 the 0.001 becomes 0.01.
    p.set("in_axis", glm::translate(axis, 0.001f * toward));
    vertex_array.draw(count, GL_TRIANGLES, GL_LINE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  }

  // Puts the shared program back at rest, since other draws that use it would inherit these
  // values. The identity axis matches what initializePBR sets for the lighting program.
  p.set("in_is_textured", 0);
  p.set("in_texture_num_channels", 4);
  p.set("in_highlight", glm::vec4(0.0f));
  p.set("in_use_remap_texture", 0);
  p.set("in_transparency", 0.0f);
  p.set("in_axis", glm::mat4(1.0f));
  if (model_matrix) renderer->popAxis();
  glDisable(GL_CULL_FACE);
  // Leaves the "poly" program current, whichever one this mesh used.
  glUseProgram(renderer->programs.at("poly").id);
}
