// Meshes and scenes through assimp: real OBJ, MTL, PLY and GLB files made
// here, and hand-built assimp records for what files cannot easily show.
#include <assimp/material.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>

#include "ImportTestSupport.h"
#include "form/Form.h"
#include "importers/Assimp.h"
#include "support/ConverterTestSupport.h"
#include "support/FormExpect.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using vlt::test::At;
using vlt::test::ChildTypes;

namespace {

using MeshFiles = vlt::test::ImportFolder;

// A small PNG, written by PIL, at `path`.
void WritePng(const fs::path& path, int width, int height) {
  // The sizes travel as text arguments and int() turns them back inside the script, so neither
  // they nor the path have to be quoted into the Python source.
  vlt::test::RunPython(
      "import sys\nfrom PIL import Image\n"
      "Image.new('RGB', (int(sys.argv[2]), int(sys.argv[3])), (255, 128, 0)).save(sys.argv[1])\n",
      {path.string(), std::to_string(width), std::to_string(height)});
}

// Two triangles over four shared vertices. OBJ indices count from 1, so "f 1 3 4" joins (0,0,0),
// (0,1,0) and (0,0,1). The text has no vn lines, so a normal found after loading was made during
// the import.
const char* kTwoGroups =
    "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
    "g first\nf 1 2 3\n"
    "g second\nf 1 3 4\n";

TEST_F(MeshFiles, ObjWithTwoGroupsGivesTheHierarchyOfTwoMeshes) {
  // The recorder has to exist before the load, because the first title is announced while the load
  // is already under way.
  vlt::test::TitleRecorder titles;
  const auto root = loadWithAssimp(Write("two.obj", kTwoGroups), false);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->type, "imported_data");
  EXPECT_EQ(root->word[0], "two.obj");
  EXPECT_TRUE(root->HasProperty("renderable"));
  const Form& group = At(*root, "group");
  // A missing property shows up as a nil form, so this stops the test with a dump of the whole
  // tree before the nil form is searched for meshes.
  ASSERT_FALSE(group.IsNil()) << root->toString(0, false);
  const std::vector<const Form*> meshes = group.GetAllPropertyPtrs("mesh");
  ASSERT_EQ(meshes.size(), 2u);
  for (const Form* mesh : meshes) {
    const Form& triangle = At(*mesh, "faces/triangle");
    // One triangle form stands for the faces of the mesh: its ids count the faces, while its three
    // vertex children are the corners. Each group has one face, hence one id.
    EXPECT_EQ(triangle.uuid.size(), 1u);
    EXPECT_EQ(triangle.GetAllPropertyPtrs("vertex").size(), 3u);
    EXPECT_TRUE(At(triangle, "vertex").HasProperty("normal"));
    EXPECT_TRUE(At(triangle, "vertex").HasProperty("_skip_region_select"));
    EXPECT_EQ(At(*mesh, "material/show_wireframe/highlight/g").value[0], 1.0f);
    // The mesh links to the scene's one material through its anchor.
    const Form& pointer = At(*mesh, "material_ptr/vpointer");
    // The link is a weak pointer to a form that the tree under root owns. It is tested first
    // because lock() on an expired link would give null, which the next line dereferences.
    ASSERT_FALSE(pointer.link.expired());
    EXPECT_EQ(pointer.link.lock()->type, "_material");
    EXPECT_TRUE(mesh->HasProperty("position"));
  }
  // A corner's coordinate holds one value for each face, not one for each vertex of the mesh, so a
  // single face gives a single y.
  EXPECT_EQ(At(*meshes[0], "faces/triangle/vertex/position/y").value.size(), 1u);
  // Just the first and the last title are fixed here; titles reported in between may change
  // without breaking this test.
  EXPECT_EQ(titles.titles.front(), "Preprocessing...");
  EXPECT_EQ(titles.titles.back(), "PostProcessing...");
}

TEST_F(MeshFiles, PlyWithTwoIndexFacesGivesLines) {
  // The two faces have two indices each, 0-1 and 1-2, so they are line segments sharing vertex 1.
  // The three vertices are pure red, green and blue, which lets a colour value tell which vertex
  // was read.
  const std::string ply =
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float "
      "z\n"
      "property uchar red\nproperty uchar green\nproperty uchar blue\n"
      "element face 2\nproperty list uchar int vertex_indices\nend_header\n"
      "0 0 0 255 0 0\n1 0 0 0 255 0\n1 1 0 0 0 255\n2 0 1\n2 1 2\n";
  const auto root = loadWithAssimp(Write("lines.ply", ply), false);
  ASSERT_TRUE(root);
  const std::vector<std::shared_ptr<Form>> lines = root->GetAllSharedFormsByType("line");
  ASSERT_EQ(lines.size(), 1u) << root->toString(0, false);
  const Form& line = *lines[0];
  // Both segments live in one line form with an id for each of them. The two vertex children are
  // the start and the end, and each of their values has one entry per segment.
  EXPECT_EQ(line.uuid.size(), 2u);
  EXPECT_EQ(At(line, "renderable").uuid.size(), 2u);
  // The segments have separate renderable ids, but they share a single skip_children entry.
  EXPECT_EQ(At(line, "skip_children").uuid.size(), 1u);
  const std::vector<const Form*> ends = line.GetAllPropertyPtrs("vertex");
  ASSERT_EQ(ends.size(), 2u);
  // The starts are vertices 0 and 1, with x 0 and 1.
  EXPECT_EQ(At(*ends[0], "position/x").value, (Form::Fused<float>{0, 1}));
  // The ends are vertices 1 and 2, with y 0 and 1. A loader that mixed up starts and ends would
  // give 0 and 0 here.
  EXPECT_EQ(At(*ends[1], "position/y").value, (Form::Fused<float>{0, 1}));
  EXPECT_FALSE(ends[0]->HasProperty("normal"));
  // The ends are green and then blue, so blue goes from 0 to 1: the file's 255 has been scaled to
  // 1.
  EXPECT_EQ(At(*ends[1], "color/b").value, (Form::Fused<float>{0, 1}));
}

TEST_F(MeshFiles, PointPrimitivesBecomeAPointCloudNotTriangles) {
  // The p statement names three points, which assimp delivers as faces with one index each. Read
  // as triangles they would make a mesh, which the next check rules out.
  const auto root =
      loadWithAssimp(Write("points.obj", "v 0 0 0\nv 1 2 3\nv 4 5 6\np 1 2 3\n"), false);
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->GetAllSharedFormsByType("mesh").empty());
  const std::vector<std::shared_ptr<Form>> clouds = root->GetAllSharedFormsByType("pointcloud");
  ASSERT_EQ(clouds.size(), 1u) << root->toString(0, false);
  const Form& vertex = At(*clouds[0], "vertex");
  // The cloud keeps its points in one vertex form with an id for each point.
  EXPECT_EQ(vertex.uuid.size(), 3u);
  // The file has no intensity, so each of the three points gets a zero and the column stays as
  // long as the ids.
  EXPECT_EQ(At(vertex, "intensity").value, (Form::Fused<float>{0, 0, 0}));
  EXPECT_FLOAT_EQ(At(*clouds[0], "point_size").value[0], 0.1f);
}

TEST_F(MeshFiles, ObjMaterialResolvesItsTextureBesideTheModel) {
  // The images must be on disk before the load, since a texture name is resolved by looking for
  // the file at that time.
  fs::create_directories(dir_ / "textures");
  WritePng(dir_ / "textures" / "wood.png", 4, 2);
  WritePng(dir_ / "bump.png", 2, 2);
  // A Windows-style name found below the model's folder, and a name found by
  // its file name beside the model.
  Write("chair.mtl",
        "newmtl Oak\nKd 0.8 0.2 0.1\nNs 12\nmap_Kd textures\\wood.png\nmap_bump "
        "elsewhere/bump.png\n");
  // The material library is named without a folder, so it is found beside the OBJ file. A corner
  // such as 2/2 pairs a position index with a texture coordinate index.
  const std::string obj =
      Write("chair.obj", std::string("mtllib chair.mtl\nusemtl Oak\nvt 0 0\nvt 1 0\nvt 0 1\n") +
                             "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/1 2/2 3/3\n");
  const auto root = loadWithAssimp(obj, false);
  ASSERT_TRUE(root);
  std::shared_ptr<Form> oak = root->GetSubformWithWord("_material", "Oak");
  ASSERT_TRUE(oak) << root->toString(0, false);
  EXPECT_FLOAT_EQ(At(*oak, "clr.diffuse/color/r").value[0], 0.8f);
  EXPECT_FLOAT_EQ(At(*oak, "clr.diffuse/color/b").value[0], 0.1f);
  EXPECT_FLOAT_EQ(At(*oak, "mat.shininess").value[0], 12.0f);
  // The backslash was read as a folder separator: textures\wood.png became the path of the
  // existing file below the model's folder.
  EXPECT_EQ(At(*oak, "texture_diffuse/path").word[0], (dir_ / "textures/wood.png").string());
  EXPECT_EQ(At(*oak, "texture_diffuse/unfiltered").word[0], "false");
  // The folder elsewhere does not exist, so the name was cut to bump.png and found beside the
  // model. The map_bump entry arrives as a height texture, not as a normal map.
  EXPECT_EQ(At(*oak, "texture_height/path").word[0], (dir_ / "bump.png").string());
  // The word repeats the material's own id in decimal. The expected text is built from the loaded
  // form, so the test does not depend on which id it received.
  EXPECT_EQ(At(*oak, "vpointed").word[0], std::to_string(oak->uuid[0]));
  const Form& vertex = At(*root->GetAllSharedFormsByType("mesh")[0], "faces/triangle/vertex");
  EXPECT_TRUE(vertex.HasProperty("texture_coord"));
  // OBJ files carry no tangents, so this one was computed during the import, which needs the
  // texture coordinates given above.
  EXPECT_TRUE(vertex.HasProperty("tangent"));
}

TEST_F(MeshFiles, TextureNamesThatAreNotSmallRegularFilesStayUnresolved) {
  // This makes a folder whose name looks like an image, so a check that the path merely exists
  // would accept it.
  fs::create_directories(dir_ / "folder.png");
  Write("box.mtl", "newmtl Box\nmap_Kd folder.png\nmap_Ks missing.png\n");
  const auto root = loadWithAssimp(
      Write("box.obj", "mtllib box.mtl\nusemtl Box\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"), false);
  ASSERT_TRUE(root);
  std::shared_ptr<Form> box = root->GetSubformWithWord("_material", "Box");
  ASSERT_TRUE(box);
  // Unresolved means that the name stays exactly as the MTL file spells it, without the model's
  // folder in front; the material itself still loads.
  EXPECT_EQ(At(*box, "texture_diffuse/path").word[0], "folder.png");  // a folder is not opened
  EXPECT_EQ(At(*box, "texture_specular/path").word[0], "missing.png");
}

TEST_F(MeshFiles, GlbWithEmbeddedPngCarriesTheDecodedPixels) {
  const fs::path glb = dir_ / "quad.glb";
  // The script packs positions, texture coordinates and the PNG into one binary block: 9 floats
  // take bytes 0 to 35, 6 floats take 36 to 59, and the image starts at 60. GLB chunks must end on
  // a multiple of four bytes, and -len % 4 gives the padding: a length of 61 needs 3 more. The
  // primitive has no indices, so its three vertices form one triangle in order.
  vlt::test::RunPython(R"PY(
import io, json, struct, sys
from PIL import Image
png = io.BytesIO()
Image.new('RGBA', (3, 2), (255, 0, 0, 255)).save(png, 'PNG')
png = png.getvalue()
positions = struct.pack('<9f', 0, 0, 0, 1, 0, 0, 0, 1, 0)
uvs = struct.pack('<6f', 0, 0, 1, 0, 0, 1)
binary = positions + uvs + png
binary += b'\0' * (-len(binary) % 4)
doc = {
  'asset': {'version': '2.0'},
  'scene': 0, 'scenes': [{'nodes': [0]}], 'nodes': [{'mesh': 0}],
  'meshes': [{'primitives': [{'attributes': {'POSITION': 0, 'TEXCOORD_0': 1}, 'material': 0}]}],
  'materials': [{'pbrMetallicRoughness': {'baseColorTexture': {'index': 0}}}],
  'textures': [{'source': 0}],
  'images': [{'bufferView': 2, 'mimeType': 'image/png'}],
  'buffers': [{'byteLength': len(binary)}],
  'bufferViews': [{'buffer': 0, 'byteOffset': 0, 'byteLength': 36},
                  {'buffer': 0, 'byteOffset': 36, 'byteLength': 24},
                  {'buffer': 0, 'byteOffset': 60, 'byteLength': len(png)}],
  'accessors': [{'bufferView': 0, 'componentType': 5126, 'count': 3, 'type': 'VEC3',
                 'min': [0, 0, 0], 'max': [1, 1, 0]},
                {'bufferView': 1, 'componentType': 5126, 'count': 3, 'type': 'VEC2'}],
}
text = json.dumps(doc).encode()
text += b' ' * (-len(text) % 4)
body = struct.pack('<II', len(text), 0x4E4F534A) + text + struct.pack('<II', len(binary), 0x004E4942) + binary
open(sys.argv[1], 'wb').write(struct.pack('<III', 0x46546C67, 2, 12 + len(body)) + body)
)PY",
                       {glb.string()});
  const auto root = loadWithAssimp(glb.string(), false);
  ASSERT_TRUE(root);
  const std::vector<std::shared_ptr<Form>> textures =
      root->GetAllSharedFormsByType("procedural_texture");
  // This must be an assertion, because the next line takes the first texture without another
  // check.
  ASSERT_FALSE(textures.empty()) << root->toString(0, false);
  const Form& texture = *textures[0];
  EXPECT_EQ(At(texture, "width").value[0], 3.0f);
  EXPECT_EQ(At(texture, "height").value[0], 2.0f);
  EXPECT_EQ(At(texture, "num_channels").value[0], 4.0f);
  const Form& data = At(texture, "data");
  // Three by two pixels with four channels make 24 values.
  ASSERT_EQ(data.value.size(), 24u);
  // The first pixel is opaque red. Its bytes 255, 0, 0, 255 are scaled to the range 0 to 1, so
  // entries 0 and 3 are 1 and entry 1 is 0.
  EXPECT_EQ(data.value[0], 1.0f);
  EXPECT_EQ(data.value[1], 0.0f);
  EXPECT_EQ(data.value[3], 1.0f);
  // The glTF base colour image ends up under the diffuse texture. The hand-built material test
  // further down shows that assimp's separate base colour key is dropped, so the diffuse key is
  // the one that brings it in.
  EXPECT_EQ(texture.parent.lock()->type, "texture_diffuse");
}

TEST_F(MeshFiles, PointCloudModeReadsNoMaterials) {
  // The second argument switches to point cloud mode. The file holds an ordinary triangle, so it
  // is this switch, not the content, that keeps meshes out of the result.
  const auto root = loadWithAssimp(
      Write("uv.obj", "vt 0 0\nvt 1 0\nvt 0 1\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/1 2/2 3/3\n"), true);
  ASSERT_TRUE(root);
  EXPECT_FALSE(root->HasProperty("_material"));
  EXPECT_TRUE(root->GetAllSharedFormsByType("mesh").empty());
  const std::vector<std::shared_ptr<Form>> clouds = root->GetAllSharedFormsByType("pointcloud");
  ASSERT_EQ(clouds.size(), 1u);
  // Data that the file gives for its vertices survives in this mode.
  EXPECT_TRUE(At(*clouds[0], "vertex").HasProperty("texture_coord"));
  // No normals are made up here, unlike in mesh mode, where a file without vn lines still ends up
  // with them.
  EXPECT_FALSE(At(*clouds[0], "vertex").HasProperty("normal"));
}

TEST_F(MeshFiles, FileAssimpRejectsGivesNothingAndItsReason) {
  vlt::test::TitleRecorder titles;
  vlt::test::CaptureOutput cerr(std::cerr);
  // Three control bytes and eleven characters give the 14 bytes passed as the length. The
  // extension leads assimp to its OBJ reader, which finds no geometry in them.
  EXPECT_FALSE(
      loadWithAssimp(Write("junk.obj", std::string("\x01\x02\x03 not a mesh", 14)), false));
  EXPECT_FALSE(loadWithAssimp((dir_ / "missing.glb").string(), false));
  EXPECT_EQ(cerr.Finish().rfind("[!] ", 0), 0u) << cerr.Finish();
  // Neither load went past its first stage: a successful one would have ended with the title
  // "PostProcessing...".
  EXPECT_EQ(titles.titles.back(), "Preprocessing...");
}

// ---- Hand-built assimp records ----

void AddString(aiMaterial& material, const std::string& text, const char* key, unsigned type,
               unsigned index) {
  // AddProperty copies the string into the material's own storage, so this local may go out of
  // scope afterwards. The AI_MATKEY macros expand to key, type and index at once, which is why one
  // macro fills the last three parameters.
  const aiString value(text);
  material.AddProperty(&value, key, type, index);
}

TEST(AssimpMaterials, ConvertsKnownPropertiesAndSkipsTheRest) {
  aiMaterial material;
  AddString(material, "Painted", AI_MATKEY_NAME);
  // The alpha of 0.5 is there to be left out: the colour form must end up without an "a" child.
  const aiColor4D diffuse(0.8f, 0.2f, 0.1f, 0.5f);
  material.AddProperty(&diffuse, 1, AI_MATKEY_COLOR_DIFFUSE);
  // Assimp records the type of a stored number, so a double is not mistaken for a float. No
  // opacity entry may appear among the children below.
  const double eight_bytes = 0.25;
  material.AddProperty(&eight_bytes, 1, AI_MATKEY_OPACITY);  // a double: dropped
  const float shine = 3.0f;
  material.AddProperty(&shine, 1, AI_MATKEY_SHININESS);
  // A star and a number is assimp's way of naming a texture embedded in the scene, here the first
  // one.
  AddString(material, "*0", AI_MATKEY_TEXTURE(aiTextureType_DIFFUSE, 0));
  AddString(material, "second.png",
            AI_MATKEY_TEXTURE(aiTextureType_DIFFUSE, 1));  // index 1: dropped
  // A second slot names the same embedded texture, so the test can check that both get the same
  // form and not a copy.
  AddString(material, "*0", AI_MATKEY_TEXTURE(aiTextureType_EMISSIVE, 0));
  AddString(material, "*7", AI_MATKEY_TEXTURE(aiTextureType_NORMALS, 0));  // no such texture
  AddString(material, "base.png",
            AI_MATKEY_TEXTURE(aiTextureType_BASE_COLOR, 0));  // type above 11: dropped

  // This is the whole list of embedded textures, so 0 is its one valid index and "*7" points past
  // its end.
  const auto embedded = std::make_shared<Form>("procedural_texture");
  vlt::test::CaptureOutput cerr(std::cerr);
  const auto form = materialLoader(&material, {embedded}, "/m/painted.obj");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->word[0], "Painted");
  // Nine properties went in and four were dropped: the double, the second diffuse texture, "*7"
  // and the base colour. The other five are here, together with renderable, skip_children and
  // vpointed, which the loader adds itself.
  EXPECT_EQ(ChildTypes(*form),
            (std::vector<std::string>{"clr.diffuse", "mat.name", "mat.shininess", "renderable",
                                      "skip_children", "texture_diffuse", "texture_emissive",
                                      "vpointed"}));
  // The colour sits in a child form, so the property's own value stays 0.
  EXPECT_EQ(At(*form, "clr.diffuse").value[0], 0.0f);
  EXPECT_FLOAT_EQ(At(*form, "clr.diffuse/color/g").value[0], 0.2f);
  EXPECT_FALSE(At(*form, "clr.diffuse/color").HasProperty("a"));
  // Both references to texture 0 hold that very form.
  EXPECT_EQ(form->GetSharedProperty("texture_diffuse")->GetSharedProperty("procedural_texture"),
            embedded);
  EXPECT_EQ(form->GetSharedProperty("texture_emissive")->GetSharedProperty("procedural_texture"),
            embedded);
  EXPECT_EQ(At(*form, "texture_diffuse").word[0], "");
  // A reference to an absent texture is left out of the form, but it is reported by name, so the
  // loss can be noticed.
  EXPECT_NE(cerr.Finish().find("*7"), std::string::npos) << cerr.Finish();
}

TEST(AssimpMaterials, EmptyMaterialAndTexturePathCandidates) {
  aiMaterial empty;
  // Even without properties and textures the loader returns a form, holding just the three
  // children it adds itself.
  const auto bare = materialLoader(&empty, {}, "model.obj");
  EXPECT_EQ(ChildTypes(*bare),
            (std::vector<std::string>{"renderable", "skip_children", "vpointed"}));
  EXPECT_EQ(bare->word[0], "");

  aiMaterial material;
  AddString(material, "textures\\wood.png", AI_MATKEY_TEXTURE(aiTextureType_DIFFUSE, 0));
  const auto property = getProperty(&material, material.mProperties[0], "/no/such/folder");
  ASSERT_TRUE(property);
  EXPECT_EQ(property->type, "texture_diffuse");
  // No such file exists, so the name stays relative, but its backslash has already been turned
  // into a slash.
  EXPECT_EQ(property->word[0], "textures/wood.png");
  vlt::test::CaptureOutput cerr(std::cerr);
  // The order of these three calls matters, because the messages are compared as one text.
  EXPECT_FALSE(getProperty(nullptr, material.mProperties[0], ""));
  EXPECT_FALSE(getProperty(&material, nullptr, ""));
  EXPECT_FALSE(materialLoader(nullptr, {}, ""));
  EXPECT_EQ(cerr.Finish(),
            "[!] Null pointer to a material\n[!] Null pointer to a material property\n"
            "[!] Null pointer to Assimp material\n");
}

TEST(AssimpTextures, RawTexelsTurnToRgbaAndUndecodableFilesToEmptyTextures) {
  // The scene's destructor deletes the texture array, the textures and their texels. All of them
  // must therefore come from new, and the test must not free them itself.
  aiScene scene;
  scene.mNumTextures = 2;
  scene.mTextures = new aiTexture*[2];
  scene.mTextures[0] = new aiTexture();
  scene.mTextures[0]->mWidth = 2;
  scene.mTextures[0]->mHeight = 1;
  // Assimp stores blue first. The first texel is opaque red and becomes 1, 0, 0, 1; the second is
  // blue with alpha 0 and becomes 0, 0, 1, 0.
  scene.mTextures[0]->pcData = new aiTexel[2]{{0, 0, 255, 255}, {255, 0, 0, 0}};  // b, g, r, a
  scene.mTextures[1] = new aiTexture();
  scene.mTextures[1]->mWidth = 8;
  // A height of 0 marks an image file kept in memory, and the width then counts bytes. Two texels
  // of four bytes hold the 8 characters copied in below.
  scene.mTextures[1]->mHeight = 0;
  scene.mTextures[1]->pcData = new aiTexel[2];
  std::memcpy(scene.mTextures[1]->pcData, "not anim", 8);
  vlt::test::CaptureOutput cerr(std::cerr);
  const std::vector<std::shared_ptr<Form>> textures = textureLoader(&scene);
  // The failed image still takes its place in the list. References such as "*1" are positions in
  // it, so leaving one out would shift the textures behind it.
  ASSERT_EQ(textures.size(), 2u);
  EXPECT_EQ(At(*textures[0], "data").value, (Form::Fused<float>{1, 0, 0, 1, 0, 0, 1, 0}));
  EXPECT_EQ(At(*textures[0], "num_channels").value[0], 4.0f);
  // An image that cannot be decoded leaves a texture with size 0, no channels and no data.
  EXPECT_EQ(At(*textures[1], "width").value[0], 0.0f);
  EXPECT_EQ(At(*textures[1], "num_channels").value[0], 0.0f);
  EXPECT_TRUE(At(*textures[1], "data").value.empty());
  EXPECT_NE(cerr.Finish().find("[!] Reading the texture file failed."), std::string::npos);
}

// A mesh of `faces` triangles over three vertices, or of faces with `indices` indices each.
aiMesh* MakeMesh(unsigned faces, unsigned indices = 3) {
  // The mesh owns the arrays attached here and frees them in its destructor, so callers hold the
  // result in a unique_ptr and nothing else.
  auto* mesh = new aiMesh();
  mesh->mNumVertices = 3;
  mesh->mVertices = new aiVector3D[3]{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh->mNumFaces = faces;
  mesh->mFaces = new aiFace[faces];
  for (unsigned f = 0; f < faces; ++f) {
    mesh->mFaces[f].mNumIndices = indices;
    mesh->mFaces[f].mIndices = new unsigned[indices];
    // With three indices the face becomes 0, 1, 7, and 7 lies past the three vertices. With one
    // index the loop ends at 0 and no bad index is made.
    for (unsigned k = 0; k < indices; ++k)
      mesh->mFaces[f].mIndices[k] = k == 2 ? 7 : k;  // 7: outside the mesh
  }
  return mesh;
}

TEST(AssimpGeometry, LoadersStayInsideFacesAndVerticesAndReportProgress) {
  // Both faces have the single index 0, so a loader that read three indices would run past the end
  // of their arrays.
  std::unique_ptr<aiMesh> short_faces(MakeMesh(2, 1));
  const auto faces = faceLoader(short_faces.get());
  const std::vector<const Form*> corners = At(*faces, "triangle").GetAllPropertyPtrs("vertex");
  ASSERT_EQ(corners.size(), 3u);
  EXPECT_EQ(At(*corners[2], "position/x").value,
            (Form::Fused<float>{0, 0}));  // repeats the face's one index

  // The recorder starts after the small mesh was loaded, so the titles checked below come from the
  // large mesh alone.
  vlt::test::TitleRecorder titles;
  std::unique_ptr<aiMesh> large(MakeMesh(40000));
  const auto many = faceLoader(large.get());
  EXPECT_EQ(At(*many, "triangle").uuid.size(), 40000u);
  // The third vertex has y 1, so a value of 0 shows that index 7 was replaced by a zero position
  // and not by the nearest valid vertex.
  EXPECT_EQ(At(*At(*many, "triangle").GetAllPropertyPtrs("vertex")[2], "position/y").value[0],
            0.0f);  // index 7
  // The numbers fit a title at every 16384th face: of 40000 faces, 16384 are 40.96 percent and
  // 32768 are 81.92 percent, both cut down to whole numbers.
  EXPECT_EQ(titles.titles, (std::vector<std::string>{"Loading Mesh (0%)", "Loading Mesh (40%)",
                                                     "Loading Mesh (81%)"}));

  vlt::test::CaptureOutput cerr(std::cerr);
  EXPECT_FALSE(vertexLoader(nullptr));
  EXPECT_FALSE(lineLoader(nullptr));
  EXPECT_FALSE(hierarchyLoader(nullptr, {}));
  EXPECT_EQ(cerr.Finish(),
            "[!] Null pointer to Assimp mesh\n[!] Null pointer to Assimp mesh\n"
            "[!] Null pointer to an Assimp node\n");
}

// A node owns its children and its index array and deletes them with itself, so holding the root
// in a unique_ptr frees the whole tree.
aiNode* Node(std::vector<aiNode*> children, std::vector<unsigned> meshes) {
  auto* node = new aiNode();
  // addChildren copies the pointers and sets each child's parent, so the vector may go away after
  // the call.
  if (!children.empty()) node->addChildren(static_cast<unsigned>(children.size()), children.data());
  node->mNumMeshes = static_cast<unsigned>(meshes.size());
  if (!meshes.empty()) {
    node->mMeshes = new unsigned[meshes.size()];
    std::copy(meshes.begin(), meshes.end(), node->mMeshes);
  }
  return node;
}

TEST(AssimpHierarchy, DropsRedundantAndOrphanNodesAndCopiesSharedMeshes) {
  auto mesh = std::make_shared<Form>("mesh", true);
  // AddForm hands back the form it added, which lets the pointer be nested inside material_ptr in
  // one statement.
  mesh->AddForm(Form("material_ptr")).get()->AddForm(Form("vpointer", "42"));
  const std::vector<std::shared_ptr<Form>> meshes = {mesh};

  // identity → identity → (orphan, mesh 0, mesh 0 twice, mesh 9 that does not exist)
  aiNode* twice = Node({}, {0, 0});
  aiNode* inner = Node({Node({}, {}), Node({}, {0}), twice, Node({}, {9})}, {});
  // The scale of 2 and the move to (1, 2, 3) keep this node from counting as an identity node;
  // without them it could be removed like the two above it.
  inner->mTransformation = aiMatrix4x4(aiVector3D(2, 2, 2), aiQuaternion(), aiVector3D(1, 2, 3));
  std::unique_ptr<aiNode> root(Node({Node({inner}, {})}, {}));

  vlt::test::CaptureOutput cerr(std::cerr);
  // The vector is const here, so the loader receives a copy of it and the test's own reference to
  // the mesh form stays.
  const auto form = hierarchyLoader(root.get(), meshes);
  ASSERT_TRUE(form);
  // The two identity nodes above the inner one are redundant, and the child without meshes and
  // children is the orphan. The node naming mesh 9 is no orphan, since it does list a mesh.
  EXPECT_EQ(cerr.Finish(), "Redundant node removed\nRedundant node removed\nOrphan node removed\n");
  EXPECT_EQ(form->type, "group");  // the non-identity node: only its transform and its children
  EXPECT_EQ(At(*form, "position/z").value[0], 3.0f);
  EXPECT_FLOAT_EQ(At(*form, "scale/x").value[0], 2.0f);
  const std::vector<std::shared_ptr<Form>> copies = form->GetAllSharedFormsByType("mesh");
  // One copy belongs to the node naming mesh 0 once and two belong to the node naming it twice.
  // Mesh 9 adds none.
  ASSERT_EQ(copies.size(), 3u);
  // Copies of one mesh must not share an id, yet their material pointer keeps its text, as the
  // next line checks.
  EXPECT_NE(copies[0]->uuid[0], copies[1]->uuid[0]);
  for (const auto& copy : copies) EXPECT_EQ(At(*copy, "material_ptr/vpointer").word[0], "42");
  // The node with a single mesh is not among these groups: its mesh hangs directly under the
  // parent.
  EXPECT_EQ(form->GetAllPropertyPtrs("group").size(),
            2u);  // the two-mesh node and the one naming mesh 9
}

// Given its mesh forms to keep, the hierarchy hands each mesh's own form to the
// last node naming it and copies it for the others: every node still holds a
// mesh of its own, with ids of its own.
TEST(AssimpHierarchy, TheLastNodeNamingAMeshTakesItsFormAndTheOthersGetCopies) {
  // The test keeps its own pointers to both forms, so it can later recognise the originals among
  // the results by address.
  auto shared = std::make_shared<Form>("mesh", true);
  shared->AddForm(Form("material_ptr")).get()->AddForm(Form("vpointer", "7"));
  auto single = std::make_shared<Form>("mesh", true);
  std::vector<std::shared_ptr<Form>> meshes = {shared, single};

  // Mesh 0 is named by both children and mesh 1 by the second one alone, so mesh 0 needs one copy
  // and mesh 1 needs none.
  std::unique_ptr<aiNode> root(Node({Node({}, {0}), Node({}, {0, 1})}, {}));
  // The move along z makes the root differ from the identity, so it stays as the group that holds
  // both children.
  root->mTransformation = aiMatrix4x4(aiVector3D(1, 1, 1), aiQuaternion(), aiVector3D(0, 0, 1));
  vlt::test::CaptureOutput cerr(std::cerr);
  // Moving the vector gives the loader the list to keep, which is what allows it to use the
  // original forms instead of copying them all.
  const auto form = hierarchyLoader(root.get(), std::move(meshes));
  cerr.Finish();
  ASSERT_TRUE(form);
  const std::vector<std::shared_ptr<Form>> found = form->GetAllSharedFormsByType("mesh");
  ASSERT_EQ(found.size(), 3u);
  // The comparison is by pointer, so a copy with equal content does not count: the original has to
  // appear exactly once.
  EXPECT_EQ(std::count(found.begin(), found.end(), shared), 1);
  EXPECT_EQ(std::count(found.begin(), found.end(), single), 1);
  std::set<unsigned long long> ids;
  for (const auto& mesh : found) ids.insert(mesh->uuid[0]);
  // A set drops duplicates, so three entries prove that no two meshes share an id, not even the
  // original and its copy.
  EXPECT_EQ(ids.size(), 3u);
  for (const auto& mesh : found) {
    // The single mesh was built without a material pointer, so it is left out; the original and
    // the copy of the shared one must both still point to 7.
    if (mesh != single) EXPECT_EQ(At(*mesh, "material_ptr/vpointer").word[0], "7");
  }
}

}  // namespace
