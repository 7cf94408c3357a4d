// Meshes and scenes read through assimp into form trees: an "imported_data"
// root holding the scene's materials and its node hierarchy, every mesh a
// "mesh" (triangles), "line" or "pointcloud" form.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

class Form;
struct aiMaterial;
struct aiMaterialProperty;
struct aiMesh;
struct aiNode;
struct aiScene;

// The post-processing every import asks of assimp: tangent space, joined
// vertices, triangles, normals, meshes sorted by primitive type, UV coordinates.
inline constexpr unsigned kAssimpImportFlags = 0x4802B;

// The tree of the file, or empty when assimp cannot read it (the reason on
// the error stream). With `asPointCloud` every mesh becomes a "pointcloud"
// and no materials are read. Assimp runs in a child process
// (importers/ImportChild.h): when that crashes, passes a limit or takes too
// long, vlt::importers::ImportStopped says so.
std::shared_ptr<Form> loadWithAssimp(const std::string& path, bool asPointCloud);
// The tree of a scene assimp read from `path` (which resolves the texture
// files it names), as loadWithAssimp builds it.
std::shared_ptr<Form> formsOfScene(const aiScene* scene, const std::string& path,
                                   bool asPointCloud);

// The geometry of one mesh: a fused "vertex" of a row per vertex, a "line" of
// a row per segment, or "faces" holding a "triangle" of a row per face.
std::shared_ptr<Form> vertexLoader(const aiMesh* mesh);
std::shared_ptr<Form> lineLoader(const aiMesh* mesh);
std::shared_ptr<Form> faceLoader(const aiMesh* mesh);

// The form of a node and its kept descendants; empty for a node removed. Each
// node naming a mesh gets a copy of its form; given the forms to keep, the
// last node naming a mesh takes the form itself (a large mesh is not copied
// for the one node that names it).
std::shared_ptr<Form> hierarchyLoader(const aiNode* node,
                                      const std::vector<std::shared_ptr<Form>>& meshForms);
std::shared_ptr<Form> hierarchyLoader(const aiNode* node,
                                      std::vector<std::shared_ptr<Form>>&& meshForms);

// ---- Materials and textures ----

// Texture kinds by assimp texture type, and the material keys converted.
extern const std::array<std::string, 12> texkey;
extern const std::array<std::string, 14> matkey;
extern const std::set<std::string> matkeySet;

// One "procedural_texture" form per embedded texture, in the scene's order.
std::vector<std::shared_ptr<Form>> textureLoader(const aiScene* scene);
// One "_material" form; textures named "*N" are the list's forms themselves.
std::shared_ptr<Form> materialLoader(const aiMaterial* material,
                                     const std::vector<std::shared_ptr<Form>>& textures,
                                     const std::string& modelPath);
// One property as a form, or empty when it is not converted.
std::shared_ptr<Form> getProperty(const aiMaterial* material, const aiMaterialProperty* property,
                                  const std::filesystem::path& modelDir);
