// Mesh imports in the import child: files that take assimp down, files a mesh
// names that are not plain files, and the scene record the child sends back.
#include <assimp/material.h>
#include <assimp/scene.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "ImportTestSupport.h"
#include "form/Form.h"
#include "importers/Assimp.h"
#include "importers/ImportChild.h"
#include "importers/ImportLimits.h"
#include "importers/SceneRecord.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using vlt::importers::ImportChildLimits;
using vlt::importers::ImportStopped;

namespace {

const char* kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

// Limits for one test, and the defaults back after it.
class LimitsFor {
 public:
  explicit LimitsFor(const ImportChildLimits& limits) {
    vlt::importers::SetImportChildLimits(limits);
  }
  ~LimitsFor() { vlt::importers::SetImportChildLimits(vlt::importers::DefaultImportChildLimits()); }
};

class GuardedImport : public vlt::test::ImportFolder {};

TEST_F(GuardedImport, AFileThatStopsTheImporterIsReportedAndTheNextImportWorks) {
  // Each of these ends assimp 5 in its own way: an assertion, a read out of
  // bounds, memory that a declared count asks for.
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;  // without the sanitizers, which report crashes their own way
  } cases[] = {
      {"abort.nff", "pp 0 0 1", "crashed (Aborted)"},
      {"segv.ase",
       "*3DSMAX_ASCIIEXPORT\n*GEOMOBJECT {\n*MESH {\n*MESH_NUMVERTEX 1000\n*MESH_NUMFACES 1\n"
       "*MESH_FACE_LIST {\n*MESH_FACE 0: A: 5000 B: 1 C: 2\n}\n}\n}\n",
       "crashed (Segmentation fault)"},
      {"segv.md5mesh",
       "MD5Version 10\nnumJoints 1\nnumMeshes 1\njoints {\n}\nmesh {\n numverts 1\n"
       " vert 0 ( 0 0 ) 0 1\n numtris 1\n tri 0 0 0 0\n numweights 0\n}\n",
       "crashed (Segmentation fault)"},
      {"segv.ply",
       "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nelement face 1\n"
       "property list uchar int vertex_indices\nend_header\n0\n3 0 1 2\n",
       "crashed (Segmentation fault)"},
      {"huge.off", "OFF\n200000000 200000000 0\n0 0 0\n",
       "needed more than the 512 MiB of memory an import may use"},
  };
  LimitsFor limits({std::uint64_t{512} << 20, 20, 60});
  for (const Case& c : cases) {
    for (const bool as_points : {false, true}) {
      const std::string path = Write(c.name, c.bytes);
      try {
        loadWithAssimp(path, as_points);
        ADD_FAILURE() << c.name << " imported";
      } catch (const ImportStopped& stopped) {
        const std::string text = stopped.what();
        EXPECT_EQ(text.rfind("The import of \"" + std::string(c.name) + "\" stopped: ", 0), 0u)
            << text;
        if (!vlt::importers::kAddressSanitized)
          EXPECT_NE(text.find(c.reason), std::string::npos) << text;
      }
    }
    EXPECT_TRUE(loadWithAssimp(Write("after.obj", kTriangle), false)) << c.name;
  }
}

TEST_F(GuardedImport, AFileThatKeepsTheImporterBusyIsStoppedAtTheProcessorTimeLimit) {
  // A header that never ends: assimp 5 looks for its end for ever.
  const std::string slow = Write(
      "slow.ply", "ply\nformat ascii 1.0\nelement vertex 2\npry float y_header\n0 \n 0 102 3\n");
  LimitsFor limits({std::uint64_t{512} << 20, 1, 60});
  try {
    loadWithAssimp(slow, false);
    ADD_FAILURE() << "slow.ply imported";
  } catch (const ImportStopped& stopped) {
    EXPECT_NE(std::string(stopped.what()).find("used more than 1 s of processor time"),
              std::string::npos)
        << stopped.what();
  }
}

TEST_F(GuardedImport, FilesAMeshNamesAreReadOnlyWhenTheyArePlainFilesOfABoundedSize) {
  // A FIFO would wait for a writer for ever; the clock limit ends a child
  // that waits, so a hang shows here as a stop.
  LimitsFor limits({vlt::importers::DefaultImportChildLimits().memory_bytes, 20, 10});
  ASSERT_EQ(mkfifo((dir_ / "fifo.mtl").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir_ / "fifo.bin").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder.mtl");
  {
    // Sparse: its size without its bytes.
    const int fd = ::open((dir_ / "huge.mtl").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{3} << 30), 0);
    close(fd);
  }
  Write("red.mtl", "newmtl red\nKd 1 0 0\n");
  for (const char* library : {"fifo.mtl", "folder.mtl", "huge.mtl"}) {
    const auto started = std::chrono::steady_clock::now();
    const std::string obj =
        Write("named.obj", std::string("mtllib ") + library + "\nusemtl red\n" + kTriangle);
    std::shared_ptr<Form> root = loadWithAssimp(obj, false);
    ASSERT_TRUE(root) << library;
    EXPECT_EQ(root->GetAllSharedFormsByType("mesh").size(), 1u) << library;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << library;
  }
  // The same file, with a material library that is a plain file, has its material.
  std::shared_ptr<Form> root = loadWithAssimp(
      Write("named.obj", std::string("mtllib red.mtl\nusemtl red\n") + kTriangle), false);
  ASSERT_TRUE(root);
  bool red = false;
  for (const auto& material : root->GetAllSharedFormsByType("_material"))
    red = red || material->word[0] == "red";
  EXPECT_TRUE(red);

  // A glTF buffer that is a FIFO: the buffer is missing, which assimp refuses.
  vlt::test::CaptureOutput cerr(std::cerr);
  EXPECT_FALSE(loadWithAssimp(
      Write("fifo.gltf",
            R"({"asset":{"version":"2.0"},"buffers":[{"uri":"fifo.bin","byteLength":12}]})"),
      false));
  EXPECT_EQ(cerr.Finish().rfind("[!] ", 0), 0u) << cerr.Finish();
}

// ---- The scene record ----

// The bytes WriteSceneRecord makes of `scene`.
std::string RecordOf(const aiScene& scene) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  EXPECT_TRUE(vlt::importers::WriteSceneRecord(scene, out));
  std::fclose(out);
  std::string bytes(data, size);
  std::free(data);
  return bytes;
}

// One mesh of a triangle with normals, a named material, an embedded texture
// file and two nodes.
vlt::importers::ScenePointer SmallScene() {
  vlt::importers::ScenePointer scene(new aiScene());
  auto* mesh = new aiMesh();
  mesh->mNumVertices = 3;
  mesh->mVertices = new aiVector3D[3]{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh->mNormals = new aiVector3D[3]{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  mesh->mNumFaces = 1;
  mesh->mFaces = new aiFace[1];
  mesh->mFaces[0].mNumIndices = 3;
  mesh->mFaces[0].mIndices = new unsigned[3]{0, 1, 2};
  mesh->mMaterialIndex = 0;
  scene->mMeshes = new aiMesh* [1] { mesh };
  scene->mNumMeshes = 1;
  auto* material = new aiMaterial();
  const aiString name("Painted");
  material->AddProperty(&name, AI_MATKEY_NAME);
  const aiColor4D diffuse(0.8f, 0.2f, 0.1f, 1.0f);
  material->AddProperty(&diffuse, 1, AI_MATKEY_COLOR_DIFFUSE);
  scene->mMaterials = new aiMaterial* [1] { material };
  scene->mNumMaterials = 1;
  auto* texture = new aiTexture();
  texture->mWidth = 5;  // a compressed file of five bytes
  texture->pcData = new aiTexel[2];
  std::memcpy(static_cast<void*>(texture->pcData), "bytes", 5);
  scene->mTextures = new aiTexture* [1] { texture };
  scene->mNumTextures = 1;
  scene->mRootNode = new aiNode("root");
  auto* child = new aiNode("child");
  child->mNumMeshes = 1;
  child->mMeshes = new unsigned[1]{0};
  child->mTransformation.a4 = 2.0f;
  scene->mRootNode->addChildren(1, &child);
  return scene;
}

TEST(SceneRecord, AWrittenSceneReadsBackAsTheSameScene) {
  const vlt::importers::ScenePointer written = SmallScene();
  const vlt::importers::SceneRecord record = vlt::importers::ReadSceneRecord(RecordOf(*written));
  ASSERT_TRUE(record.scene);
  const aiScene& scene = *record.scene;
  ASSERT_EQ(scene.mNumMeshes, 1u);
  const aiMesh& mesh = *scene.mMeshes[0];
  ASSERT_EQ(mesh.mNumVertices, 3u);
  EXPECT_EQ(mesh.mVertices[1], aiVector3D(1, 0, 0));
  EXPECT_EQ(mesh.mNormals[2], aiVector3D(0, 0, 1));
  EXPECT_EQ(mesh.mTangents, nullptr);
  ASSERT_EQ(mesh.mNumFaces, 1u);
  EXPECT_EQ(mesh.mFaces[0].mIndices[2], 2u);
  aiString name;
  ASSERT_EQ(aiGetMaterialString(scene.mMaterials[0], AI_MATKEY_NAME, &name), aiReturn_SUCCESS);
  EXPECT_STREQ(name.C_Str(), "Painted");
  aiColor4D diffuse;
  ASSERT_EQ(aiGetMaterialColor(scene.mMaterials[0], AI_MATKEY_COLOR_DIFFUSE, &diffuse),
            aiReturn_SUCCESS);
  EXPECT_EQ(diffuse.g, 0.2f);
  ASSERT_EQ(scene.mNumTextures, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(scene.mTextures[0]->pcData), 5), "bytes");
  ASSERT_EQ(scene.mRootNode->mNumChildren, 1u);
  EXPECT_EQ(scene.mRootNode->mChildren[0]->mTransformation.a4, 2.0f);
  EXPECT_EQ(scene.mRootNode->mChildren[0]->mMeshes[0], 0u);

  // The forms are those of the same scene read in this process.
  const auto direct = formsOfScene(written.get(), "/none/small.obj", false);
  const auto rebuilt = formsOfScene(record.scene.get(), "/none/small.obj", false);
  EXPECT_EQ(direct->GetAllSharedFormsByType("triangle").size(),
            rebuilt->GetAllSharedFormsByType("triangle").size());
}

TEST(SceneRecord, DamagedRecordsAreRefusedWithTheirFault) {
  const std::string good = RecordOf(*SmallScene());
  // Every cut: nothing read past the end, nothing allocated that the bytes do not hold.
  for (std::size_t size = 0; size < good.size(); ++size) {
    EXPECT_THROW(vlt::importers::ReadSceneRecord(std::string_view(good).substr(0, size)),
                 std::runtime_error)
        << size;
  }
  struct Case {
    std::string bytes;
    const char* fault;
  };
  std::string version = good;
  version[8] = 9;
  std::string counts = good;
  counts[13] = '\xff';  // the texture count
  counts[14] = '\xff';
  std::string string_length = good;
  // The material name's own length, inside its value: "Painted" is 7 long.
  const std::size_t painted = good.find("Painted");
  ASSERT_NE(painted, std::string::npos);
  string_length[painted - 4] = 8;
  const Case cases[] = {
      {"VLTSCENF" + good.substr(8), "no record header"},
      {version, "version 9"},
      {counts, "claims more textures"},
      {string_length, "malformed material string"},
      {good + "x", "does not end where it should"},
  };
  for (const Case& c : cases) {
    try {
      vlt::importers::ReadSceneRecord(c.bytes);
      ADD_FAILURE() << c.fault;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.fault), std::string::npos) << error.what();
    }
  }
  EXPECT_EQ(vlt::importers::ReadSceneRecord(good).scene->mNumMeshes, 1u);
}

}  // namespace
