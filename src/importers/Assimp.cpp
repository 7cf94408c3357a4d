/*
 * Turns an imported scene into a tree of forms. LoadMeshFile sends ".ply" files to the PLY reader
 * and the rest to loadWithAssimp, whose child process hands back a scene for formsOfScene. That
 * function builds textures, then the materials that refer to them, then one entry per mesh, and
 * last the node hierarchy that places the mesh forms. Geometry goes through FillFused, which
 * collects numbers in VertexArrays, resizes the form tree and moves the numbers in. The material
 * and mesh lists keep the scene's positions, empty entries included, because meshes and nodes
 * refer to them by index.
 */
#include "importers/Assimp.h"

#include <assimp/scene.h>

#include <iostream>
#include <stdexcept>
#include <utility>

#include "form/Form.h"
#include "importers/ImportChild.h"
#include "importers/PlyReader.h"
#include "importers/WindowTitle.h"
#include "ui/CoreForms.h"

namespace {

// Progress goes to the window title once per this many meshes or rows, not on each one: 40000 rows
// update it at rows 0, 16384 and 32768.
constexpr unsigned kMeshTitleEvery = 256;
constexpr unsigned kRowTitleEvery = 16384;

std::shared_ptr<Form> NullMesh() {
  std::cerr << "[!] Null pointer to Assimp mesh" << std::endl;
  return {};
}

// Guards both the look at the first face in MeshForm and the row counts of the line and face
// loaders, so mFaces is not read when it is null or empty.
bool HasFaces(const aiMesh& mesh) {
  return mesh.mFaces != nullptr && mesh.mNumFaces > 0;
}

// Index k of a face, never read past the face's own indices: a face with
// fewer indices repeats its last one. ~0U when the face has none.
unsigned FaceIndex(const aiFace& face, unsigned k) {
  // ~0U is never below a mesh's vertex count, so VertexArrays::Append turns it into zeros and the
  // row still exists. A face {4, 9} asked for k = 2 gives mIndices[1] = 9, a triangle with two
  // equal corners.
  if (face.mNumIndices == 0 || face.mIndices == nullptr) return ~0U;
  return face.mIndices[k < face.mNumIndices ? k : face.mNumIndices - 1];
}

// The attribute arrays of one vertex form, one entry per row.
class VertexArrays {
 public:
  VertexArrays(const aiMesh& mesh, bool with_frames, std::size_t rows)
      : mesh_(mesh),
        position_(mesh.mVertices != nullptr),
        color_(mesh.mColors[0] != nullptr),
        normal_(with_frames && mesh.mNormals != nullptr),
        tangent_(with_frames && mesh.mTangents != nullptr),
        bitangent_(with_frames && mesh.mBitangents != nullptr),
        uv_(mesh.mTextureCoords[0] != nullptr) {
    // Which attributes exist is settled once, in the flags above. Append, AddChildren and MoveInto
    // follow the same flags, so children and collected numbers agree.
    for (std::size_t a = 0; a < kAttributes; ++a) {
      if (!Has(a)) continue;
      for (auto& component : values_[a]) component.reserve(rows);
    }
  }

  // Appends vertex v; an index outside the mesh gives zeros.
  void Append(unsigned v) {
    // An invalid vertex still appends one entry per component. Skipping it would shift the later
    // rows of this vertex form against those of its siblings.
    const bool valid = v < mesh_.mNumVertices;
    // Each source points at the first of consecutive floats in an assimp vector or colour. Colours
    // give three of their four components and texture coordinates two of their three.
    if (position_) Push(kPosition, valid ? &mesh_.mVertices[v].x : nullptr, 3);
    if (color_) Push(kColor, valid ? &mesh_.mColors[0][v].r : nullptr, 3);
    if (normal_) Push(kNormal, valid ? &mesh_.mNormals[v].x : nullptr, 3);
    if (tangent_) Push(kTangent, valid ? &mesh_.mTangents[v].x : nullptr, 3);
    if (bitangent_) Push(kBitangent, valid ? &mesh_.mBitangents[v].x : nullptr, 3);
    if (uv_) Push(kUv, valid ? &mesh_.mTextureCoords[0][v].x : nullptr, 2);
  }

  // The attribute children, zero-valued, for the fused resize to widen.
  void AddChildren(Form& vertex) const {
    if (position_) vertex.AddForm(CoreForms::BuildPosition(0, 0, 0));
    if (color_) vertex.AddForm(CoreForms::BuildColor(0, 0, 0, "color"));
    if (normal_) vertex.AddForm(CoreForms::BuildNormal(0, 0, 0));
    if (tangent_) vertex.AddForm(CoreForms::BuildTangent(0, 0, 0));
    if (bitangent_) vertex.AddForm(CoreForms::BuildBitangent(0, 0, 0));
    if (uv_) vertex.AddForm(CoreForms::BuildTextureCoords(0, 0));
  }

  // Moves the collected numbers into the fused children's value arrays.
  void MoveInto(Form& vertex) {
    // Both tables are indexed by Attribute, and their names must match the children that
    // AddChildren makes, since a name that is not found is skipped without a message.
    static constexpr const char* kTypes[kAttributes] = {"position", "color",     "normal",
                                                        "tangent",  "bitangent", "texture_coord"};
    static constexpr const char* kComponents[kAttributes][3] = {
        {"x", "y", "z"}, {"r", "g", "b"}, {"x", "y", "z"},
        {"x", "y", "z"}, {"x", "y", "z"}, {"s", "t", nullptr}};
    for (std::size_t a = 0; a < kAttributes; ++a) {
      Form* child = Has(a) ? vertex.GetPropertyPointerMUTABLE(kTypes[a]) : nullptr;
      if (child == nullptr) continue;
      // The null third name ends the loop after "s" and "t", as texture coordinates have only two
      // components.
      for (std::size_t c = 0; c < 3 && kComponents[a][c] != nullptr; ++c) {
        if (Form* component = child->GetPropertyPointerMUTABLE(kComponents[a][c])) {
          // Replaces the component's whole value array and leaves the collected one moved from, so
          // MoveInto is good for one call per object.
          component->value = std::move(values_[a][c]);
        }
      }
    }
  }

 private:
  // The order is shared with the two tables in MoveInto and the list in Has. A new attribute goes
  // before kAttributes, which is the count, and into those three places.
  enum Attribute : std::size_t {
    kPosition,
    kColor,
    kNormal,
    kTangent,
    kBitangent,
    kUv,
    kAttributes
  };

  bool Has(std::size_t a) const {
    const bool has[kAttributes] = {position_, color_, normal_, tangent_, bitangent_, uv_};
    return has[a];
  }

  void Push(Attribute a, const float* source, int count) {
    // A null source stands for a vertex outside the mesh and pushes zeros, keeping the component
    // arrays equally long.
    for (int c = 0; c < count; ++c) values_[a][c].push_back(source != nullptr ? source[c] : 0.0f);
  }

  // Held by reference, so the mesh must outlive this object; FillFused keeps both within one call.
  const aiMesh& mesh_;
  bool position_, color_, normal_, tangent_, bitangent_, uv_;
  std::vector<float> values_[kAttributes][3];
};

// The shared steps of the three loaders: `fused` gets `vertex_count` vertex
// forms (or is itself the vertex form when `vertex_count` is 0), each with
// `extra` children, a row per `rows`, vertex k of row i being `index(i, k)`.
template <typename IndexOf>
void FillFused(Form& fused, const aiMesh& mesh, std::size_t rows, unsigned vertex_count,
               bool with_frames, const std::vector<Form>& extra, IndexOf index) {
  // One VertexArrays per vertex form: a triangle mesh of 1000 faces uses three, each with 1000
  // entries per component.
  const unsigned forms = vertex_count == 0 ? 1 : vertex_count;
  std::vector<VertexArrays> arrays;
  arrays.reserve(forms);
  for (unsigned k = 0; k < forms; ++k) arrays.emplace_back(mesh, with_frames, rows);
  importers::ProgressTitle title("Loading Mesh (");
  for (std::size_t i = 0; i < rows; ++i) {
    for (unsigned k = 0; k < forms; ++k) arrays[k].Append(index(i, k));
    if (i % kRowTitleEvery == 0) title.Show(i, rows);
  }
  std::vector<Form*> vertices;
  // The children go in before the resize, because the resize widens what is already in the tree.
  // The numbers collected above follow only after it.
  for (unsigned k = 0; k < forms; ++k) {
    Form* vertex = &fused;
    if (vertex_count != 0) vertex = fused.AddForm(Form("vertex")).get();
    for (const Form& child : extra) vertex->AddForm(child);
    arrays[k].AddChildren(*vertex);
  }
  // Rows grow on the cores; a tree too large for memory keeps what it got (reported).
  fused.FusedResize(static_cast<int>(rows), true, false, true, false);
  // The vertex forms are looked up after the resize, and their order decides which corner's
  // numbers each one receives: arrays[0] goes to the first "vertex", arrays[1] to the second.
  std::vector<Form*> in_order =
      vertex_count == 0 ? std::vector<Form*>{&fused} : fused.GetAllPropertyPtrs("vertex");
  for (unsigned k = 0; k < forms && k < in_order.size(); ++k) arrays[k].MoveInto(*in_order[k]);
}

bool IsExactIdentity(const aiMatrix4x4& m) {
  // Reads the matrix as 16 consecutive floats from its first row. Indices 0, 5, 10 and 15 are the
  // diagonal, hence the test on i % 5. The comparison has no tolerance, so a nearly identical
  // matrix does not count and its node keeps its placement.
  const float* e = m[0];
  for (int i = 0; i < 16; ++i) {
    if (e[i] != (i % 5 == 0 ? 1.0f : 0.0f)) return false;
  }
  return true;
}

// The form of one mesh, classified by the index count of its first face
// (sorting by primitive type leaves one kind per mesh): none or one index a
// point cloud, two a line, more the triangle path.
std::shared_ptr<Form> MeshForm(const aiMesh* mesh,
                               const std::vector<std::shared_ptr<Form>>& materials,
                               bool as_point_cloud) {
  if (mesh == nullptr) return NullMesh();
  // A mesh without faces counts as zero indices and becomes a point cloud. That path takes the
  // mesh's vertices in order and ignores the faces.
  const unsigned first_indices = HasFaces(*mesh) ? mesh->mFaces[0].mNumIndices : 0;
  if (as_point_cloud || first_indices <= 1) return PointCloudOf(vertexLoader(mesh));
  if (first_indices == 2) return lineLoader(mesh);
  // A material index without a material (an empty or short list) gets no link.
  const bool linked = mesh->mMaterialIndex < materials.size() && materials[mesh->mMaterialIndex];
  return MeshOfFaces(faceLoader(mesh), linked ? materials[mesh->mMaterialIndex].get() : nullptr);
}

}  // namespace

std::shared_ptr<Form> PointCloudOf(std::shared_ptr<Form> vertex) {
  auto cloud = std::make_shared<Form>("pointcloud", true);
  cloud->AddForm(std::move(vertex));
  for (const char* tag : {"skip_children", "elevation_texture", "particle_texture",
                          "point_is_circle", "point_is_deep"}) {
    cloud->AddForm(Form(tag));
  }
  cloud->AddForm(Form("point_size", 0.1f));
  return cloud;
}

// The link is the decimal text of the material's uuid[0] in a "vpointer" child. materialLoader
// writes the same text into "vpointed", so the two formats must change together. The material is
// only read during the call.
std::shared_ptr<Form> MeshOfFaces(std::shared_ptr<Form> faces, const Form* material) {
  auto form = std::make_shared<Form>("mesh", true);
  form->AddForm(std::move(faces));
  if (material != nullptr) {
    Form pointer("material_ptr");
    pointer.AddForm(Form("vpointer", std::to_string(material->uuid[0])));
    form->AddForm(std::move(pointer));
  }
  Form block("material");
  block.AddForm(Form("transparency", 0.0f));
  block.AddForm(Form("backface_culling", 0.0f));
  block.AddForm(CoreForms::BuildHighlight(glm::vec4(0.5f, 0.5f, 0.5f, 0.0f), "highlight"));
  Form wireframe("show_wireframe", 0.0f);
  wireframe.AddForm(CoreForms::BuildHighlight(glm::vec4(0.0f, 1.0f, 0.0f, 1.0f), "highlight"));
  block.AddForm(std::move(wireframe));
  form->AddForm(std::move(block));
  return form;
}

std::shared_ptr<Form> FacesOf(std::shared_ptr<Form> triangle) {
  auto faces = std::make_shared<Form>("faces");
  faces->AddForm(std::move(triangle));
  faces->AddForm(Form("skip_children"));
  return faces;
}

void AddPlacement(Form& form, const glm::vec3& position, const glm::vec3& rotation,
                  const glm::vec3& scale) {
  form.AddForm(CoreForms::BuildPosition(position.x, position.y, position.z));
  form.AddForm(CoreForms::BuildRotation(rotation.x, rotation.y, rotation.z));
  form.AddForm(CoreForms::BuildScale(scale.x, scale.y, scale.z));
}

std::shared_ptr<Form> ImportedRoot(const std::string& path) {
  auto root = std::make_shared<Form>("imported_data", true);
  // Only the last path component is kept: "models/chair.obj" names the root "chair.obj".
  root->word[0] = std::filesystem::path(path).filename().string();
  AddPlacement(*root);
  return root;
}

std::shared_ptr<Form> vertexLoader(const aiMesh* mesh) {
  if (mesh == nullptr) return NullMesh();
  auto vertex = std::make_shared<Form>("vertex");
  // A vertex count of 0 makes this form itself the vertex form, with row i holding mesh vertex i.
  // Normals, tangents and bitangents are left out by the false flag.
  FillFused(*vertex, *mesh, mesh->mNumVertices, 0, false, {Form("intensity", 0.0f)},
            [](std::size_t i, unsigned) { return static_cast<unsigned>(i); });
  return vertex;
}

std::shared_ptr<Form> lineLoader(const aiMesh* mesh) {
  if (mesh == nullptr) return NullMesh();
  auto line = std::make_shared<Form>("line", true);
  // With no faces there are zero rows, so the lambda below is not called and mFaces is not
  // dereferenced.
  const std::size_t rows = HasFaces(*mesh) ? mesh->mNumFaces : 0;
  FillFused(*line, *mesh, rows, 2, false, {},
            [mesh](std::size_t i, unsigned k) { return FaceIndex(mesh->mFaces[i], k); });
  line->AddForm(Form("skip_children"));
  return line;
}

std::shared_ptr<Form> faceLoader(const aiMesh* mesh) {
  if (mesh == nullptr) return NullMesh();
  auto triangle = std::make_shared<Form>("triangle");
  const std::size_t rows = HasFaces(*mesh) ? mesh->mNumFaces : 0;
  // Three vertex forms, one per corner, each with the tag and the mesh's normal, tangent and
  // bitangent where present. Row i holds corner k of face i, so a vertex shared by two faces is
  // written twice.
  FillFused(*triangle, *mesh, rows, 3, true, {Form("_skip_region_select")},
            [mesh](std::size_t i, unsigned k) { return FaceIndex(mesh->mFaces[i], k); });
  return FacesOf(std::move(triangle));
}

namespace {

// The times each mesh is named by the nodes.
void CountMeshUses(const aiNode* node, std::vector<unsigned>& uses) {
  if (node == nullptr) return;
  for (unsigned i = 0; i < node->mNumMeshes; ++i) {
    if (node->mMeshes[i] < uses.size()) ++uses[node->mMeshes[i]];
  }
  for (unsigned i = 0; i < node->mNumChildren; ++i) CountMeshUses(node->mChildren[i], uses);
}

// As hierarchyLoader; with `uses_left` (the times each mesh is still to be
// named) the last node naming a mesh takes the form itself, not a copy.
std::shared_ptr<Form> LoadHierarchy(const aiNode* node,
                                    std::vector<std::shared_ptr<Form>>& meshForms,
                                    std::vector<unsigned>* uses_left) {
  if (node == nullptr) {
    std::cerr << "[!] Null pointer to an Assimp node" << std::endl;
    return {};
  }
  // The only child stands in for a node that adds neither geometry nor a transform. The recursion
  // collapses a whole chain of such nodes.
  if (node->mNumChildren == 1 && node->mNumMeshes == 0 && IsExactIdentity(node->mTransformation)) {
    std::cerr << "Redundant node removed" << std::endl;
    return LoadHierarchy(node->mChildren[0], meshForms, uses_left);
  }
  // Judged by the node's own counts, before its children are loaded, so a node whose children are
  // all removed still becomes a group.
  if (node->mNumChildren == 0 && node->mNumMeshes == 0) {
    std::cerr << "Orphan node removed" << std::endl;
    return {};
  }
  aiVector3D scaling, rotation, translation;
  node->mTransformation.Decompose(scaling, rotation, translation);

  // A node may name meshes the scene does not have: those are skipped.
  auto copy_of = [&meshForms, uses_left](unsigned index) -> std::shared_ptr<Form> {
    if (index >= meshForms.size() || !meshForms[index]) return {};
    // With two uses left, the first call drops the count to 1 and copies, the second drops it to 0
    // and takes the form. Taking it earlier would be wrong: the caller adds placement and child
    // nodes to what it receives, and later copies would contain them.
    if (uses_left != nullptr && --(*uses_left)[index] == 0) return std::move(meshForms[index]);
    return meshForms[index]->DeepCopy();
  };
  // A node with exactly one usable mesh becomes that mesh's form, with no group around it.
  // Otherwise a group is made and each mesh inside it gets a default placement, leaving the node's
  // transform to the group.
  std::shared_ptr<Form> form = node->mNumMeshes == 1 ? copy_of(node->mMeshes[0]) : nullptr;
  if (!form) {
    form = std::make_shared<Form>("group");
    for (unsigned i = 0; i < node->mNumMeshes; ++i) {
      std::shared_ptr<Form> mesh = copy_of(node->mMeshes[i]);
      if (!mesh) continue;
      AddPlacement(*mesh);
      form->AddForm(mesh);
    }
  }
  // Decompose splits the node's matrix into scale, Euler angles and translation. They are added
  // once, to the group or to the single mesh form.
  AddPlacement(*form, {translation.x, translation.y, translation.z},
               {rotation.x, rotation.y, rotation.z}, {scaling.x, scaling.y, scaling.z});
  for (unsigned i = 0; i < node->mNumChildren; ++i) {
    if (std::shared_ptr<Form> child = LoadHierarchy(node->mChildren[i], meshForms, uses_left))
      form->AddForm(child);
  }
  return form;
}

}  // namespace

std::shared_ptr<Form> hierarchyLoader(const aiNode* node,
                                      const std::vector<std::shared_ptr<Form>>& meshForms) {
  // Copies the pointers, not the forms. Without use counts each node gets a deep copy, so the
  // caller's forms stay as they were.
  std::vector<std::shared_ptr<Form>> forms = meshForms;
  return LoadHierarchy(node, forms, nullptr);
}

std::shared_ptr<Form> hierarchyLoader(const aiNode* node,
                                      std::vector<std::shared_ptr<Form>>&& meshForms) {
  // Counting has to finish before loading starts, as the last use can only be recognised from the
  // totals. Afterwards the entries that nodes named are empty in the caller's list.
  std::vector<unsigned> uses(meshForms.size(), 0);
  CountMeshUses(node, uses);
  return LoadHierarchy(node, meshForms, &uses);
}

std::shared_ptr<Form> formsOfScene(const aiScene* scene, const std::string& path,
                                   bool asPointCloud) {
  if (scene == nullptr) {
    std::cerr << "[!] Null pointer to Assimp scene" << std::endl;
    return {};
  }
  std::shared_ptr<Form> root = ImportedRoot(path);

  const std::vector<std::shared_ptr<Form>> textures = textureLoader(scene);
  const unsigned mesh_count = scene->mMeshes != nullptr ? scene->mNumMeshes : 0;
  std::vector<std::shared_ptr<Form>> materials;
  const aiMesh* first = mesh_count > 0 ? scene->mMeshes[0] : nullptr;
  // Materials are read only when the first mesh has faces. Otherwise the list stays empty and
  // MeshForm links nothing.
  if (!asPointCloud && first != nullptr && HasFaces(*first) && scene->mMaterials != nullptr) {
    for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
      // A material that gave no form still takes its place in the list, so mMaterialIndex keeps
      // pointing at the right entry.
      materials.push_back(materialLoader(scene->mMaterials[i], textures, path));
      if (materials.back()) root->AddForm(materials.back());
    }
  }

  // Sized up front so that entry i is scene mesh i; a null mesh leaves an empty entry, which the
  // hierarchy skips.
  std::vector<std::shared_ptr<Form>> mesh_forms(mesh_count);
  importers::ProgressTitle title("Parsing Mesh File (");
  for (unsigned i = 0; i < mesh_count; ++i) {
    if (i % kMeshTitleEvery == 0) title.Show(i, mesh_count);
    mesh_forms[i] = MeshForm(scene->mMeshes[i], materials, asPointCloud);
  }

  importers::setWindowTitle("PostProcessing...");
  // A scene whose root yields no form (no meshes anywhere) keeps the bare root.
  if (std::shared_ptr<Form> hierarchy = hierarchyLoader(scene->mRootNode, std::move(mesh_forms)))
    root->AddForm(hierarchy);
  // Runs last, when the materials with their "vpointed" texts and the meshes with their "vpointer"
  // texts hang below the same root.
  root->InitializeVpointers(false);
  return root;
}

std::shared_ptr<Form> LoadMeshFile(const std::string& path, bool asPointCloud) {
  // The comparison is case-sensitive: "scan.ply" goes to the PLY reader, "scan.PLY" to assimp.
  if (std::filesystem::path(path).extension() != ".ply") return loadWithAssimp(path, asPointCloud);
  try {
    return vlt::importers::LoadPly(path, asPointCloud);
  } catch (const std::runtime_error& refused) {  // the reader's refusal or the row limit
    // Rethrown as the type the assimp path uses too, with the file name and the reader's reason in
    // one sentence. Exceptions not derived from std::runtime_error pass through unchanged.
    throw vlt::importers::ImportStopped("The import of \"" +
                                        std::filesystem::path(path).filename().string() +
                                        "\" stopped: " + refused.what() + ".");
  }
}

std::shared_ptr<Form> loadWithAssimp(const std::string& path, bool asPointCloud) {
  importers::setWindowTitle("Preprocessing...");
  // The record stays in scope until formsOfScene returns, so the raw scene pointer remains valid
  // while the loaders read its arrays.
  const vlt::importers::SceneRecord record = vlt::importers::ImportInChild(path);
  if (!record.scene) {
    std::cerr << "[!] " << record.refusal << std::endl;
    return {};
  }
  return formsOfScene(record.scene.get(), path, asPointCloud);
}
