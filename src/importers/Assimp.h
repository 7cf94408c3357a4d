// Meshes and scenes read through assimp into form trees: an "imported_data"
// root holding the scene's materials and its node hierarchy, every mesh a
// "mesh" (triangles), "line" or "pointcloud" form.
#pragma once

#include <array>
#include <filesystem>
#include <glm/vec3.hpp>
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
// The tree of a mesh file as loadWithAssimp builds it, read by the importer
// of its format: our own PLY reader, in this process, for ".ply"; assimp in
// its child for the rest. A PLY file the reader refuses throws ImportStopped
// with the reason.
std::shared_ptr<Form> LoadMeshFile(const std::string& path, bool asPointCloud);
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

// ---- The forms every mesh importer makes ----

// A "pointcloud" of the given vertex form, with its display settings.
std::shared_ptr<Form> PointCloudOf(std::shared_ptr<Form> vertex);
// A "faces" holding the "triangle" form.
std::shared_ptr<Form> FacesOf(std::shared_ptr<Form> triangle);
// A "mesh" of the faces, with its own material settings and, given a
// "_material" form, a link to it.
std::shared_ptr<Form> MeshOfFaces(std::shared_ptr<Form> faces, const Form* material);
// The position, rotation and scale children of a placed form.
void AddPlacement(Form& form, const glm::vec3& position = glm::vec3(0.0f),
                  const glm::vec3& rotation = glm::vec3(0.0f),
                  const glm::vec3& scale = glm::vec3(1.0f));
// The "imported_data" root of a file's tree, named after the file, placed at the origin.
std::shared_ptr<Form> ImportedRoot(const std::string& path);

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
