/*
 * Turns an assimp scene, or the reason there is none, into a flat byte record and rebuilds it from
 * those bytes. The fields carry no names or tags, so the Write and Read functions must go through
 * them in the same order and widths, and a change to one side needs the same change in the other.
 * Numbers and arrays are copied as they lie in memory, so both sides must also agree on byte order
 * and on assimp's struct layouts. The reading side checks counts against the bytes left before it
 * allocates, and hangs what it builds on an owner early, so an exception midway frees the partial
 * scene.
 */
#include "importers/SceneRecord.h"

#include <assimp/material.h>
#include <assimp/mesh.h>
#include <assimp/scene.h>
#include <assimp/texture.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace vlt::importers {

namespace {

// Eight characters with no closing zero, so it has to be written and compared by its size, not as
// a C string.
constexpr char kMagic[8] = {'V', 'L', 'T', 'S', 'C', 'E', 'N', 'E'};
constexpr char kEnd[4] = {'E', 'N', 'D', '!'};
constexpr std::uint8_t kRefused = 0;
constexpr std::uint8_t kScene = 1;

// Which arrays of a mesh the record carries, a bit each.
enum MeshArray : std::uint8_t {
  // The arrays follow the mask in ascending order of these bits: a mesh with positions and normals
  // has mask 1 + 4 = 5, then the positions, then the normals.
  kVertices = 1,
  kColors = 2,
  kNormals = 4,
  kTangents = 8,
  kBitangents = 16,
  kUvs = 32,
};

// A failed write clears ok_ and nothing sets it again, so the Write functions need no checks of
// their own and the outcome is asked for once, in Finish.
class Writer {
 public:
  explicit Writer(std::FILE* out) : out_(out) {}

  void Bytes(const void* data, std::size_t size) {
    // The test for size zero lets callers pass a null pointer with an empty array, as WriteNode
    // does for a node without meshes.
    if (size > 0 && std::fwrite(data, 1, size, out_) != size) ok_ = false;
  }
  // The type of the value decides how many bytes go out, which is why callers name it or cast to a
  // fixed width; it must match the type the reader passes to Get or Count.
  template <typename T>
  void Put(T value) {
    Bytes(&value, sizeof value);
  }
  // A 32-bit length and then the characters, without a closing zero, so text with zeros inside and
  // raw property data pass through whole.
  void Text(std::string_view text) {
    Put(static_cast<std::uint32_t>(text.size()));
    Bytes(text.data(), text.size());
  }
  bool Finish() {
    Bytes(kEnd, sizeof kEnd);
    // Flushing brings out errors that buffering has hidden so far, such as a full disk. The file
    // is left open for the caller to close.
    return ok_ && std::fflush(out_) == 0;
  }

 private:
  std::FILE* out_;
  bool ok_ = true;
};

void WriteHeader(Writer& out, std::uint8_t kind) {
  out.Bytes(kMagic, sizeof kMagic);
  out.Put(kSceneRecordVersion);
  out.Put(kind);
}

// A texture without data is written as absent, a single zero byte. The size of the data isn't
// written, since the reader works it out from the same two fields: 2 by 3 texels of 4 bytes are 24
// bytes, while a height of 0 makes the width itself the byte count.
void WriteTexture(Writer& out, const aiTexture* texture) {
  const bool present = texture != nullptr && texture->pcData != nullptr;
  out.Put<std::uint8_t>(present ? 1 : 0);
  if (!present) return;
  out.Put<std::uint32_t>(texture->mWidth);
  out.Put<std::uint32_t>(texture->mHeight);
  // Raw texels, or a compressed image file of mWidth bytes.
  const std::uint64_t bytes =
      texture->mHeight > 0 ? std::uint64_t{texture->mWidth} * texture->mHeight * sizeof(aiTexel)
                           : texture->mWidth;
  out.Bytes(texture->pcData, bytes);
}

void WriteMaterial(Writer& out, const aiMaterial* material) {
  out.Put<std::uint8_t>(material != nullptr ? 1 : 0);
  if (material == nullptr) return;
  // The count goes out before the properties, so those to be written are gathered first. Empty
  // ones are dropped here because ReadProperty refuses a property without data.
  std::vector<const aiMaterialProperty*> kept;
  for (unsigned i = 0; i < material->mNumProperties && material->mProperties != nullptr; ++i) {
    const aiMaterialProperty* property = material->mProperties[i];
    if (property != nullptr && property->mDataLength > 0 && property->mData != nullptr)
      kept.push_back(property);
  }
  out.Put(static_cast<std::uint32_t>(kept.size()));
  for (const aiMaterialProperty* property : kept) {
    out.Text(std::string_view(property->mKey.data, property->mKey.length));
    out.Put<std::uint32_t>(property->mSemantic);
    out.Put<std::uint32_t>(property->mIndex);
    out.Put<std::uint32_t>(static_cast<std::uint32_t>(property->mType));
    out.Text(std::string_view(property->mData, property->mDataLength));
  }
}

// Of the colour and texture coordinate sets, the first of each is carried. The mask is taken from
// the pointers, so an array that is null takes no space and the reader knows not to look for it.
void WriteMesh(Writer& out, const aiMesh* mesh) {
  out.Put<std::uint8_t>(mesh != nullptr ? 1 : 0);
  if (mesh == nullptr) return;
  const unsigned n = mesh->mNumVertices;
  std::uint8_t arrays = 0;
  if (mesh->mVertices != nullptr) arrays |= kVertices;
  if (mesh->mColors[0] != nullptr) arrays |= kColors;
  if (mesh->mNormals != nullptr) arrays |= kNormals;
  if (mesh->mTangents != nullptr) arrays |= kTangents;
  if (mesh->mBitangents != nullptr) arrays |= kBitangents;
  if (mesh->mTextureCoords[0] != nullptr) arrays |= kUvs;
  out.Put<std::uint32_t>(n);
  out.Put(arrays);
  if (arrays & kVertices) out.Bytes(mesh->mVertices, std::size_t{n} * sizeof(aiVector3D));
  if (arrays & kColors) out.Bytes(mesh->mColors[0], std::size_t{n} * sizeof(aiColor4D));
  if (arrays & kNormals) out.Bytes(mesh->mNormals, std::size_t{n} * sizeof(aiVector3D));
  if (arrays & kTangents) out.Bytes(mesh->mTangents, std::size_t{n} * sizeof(aiVector3D));
  if (arrays & kBitangents) out.Bytes(mesh->mBitangents, std::size_t{n} * sizeof(aiVector3D));
  if (arrays & kUvs) out.Bytes(mesh->mTextureCoords[0], std::size_t{n} * sizeof(aiVector3D));
  // A null array counts as empty whatever its size field says, so the count written always agrees
  // with what follows it. The indices of a face below are treated the same way.
  const unsigned faces = mesh->mFaces != nullptr ? mesh->mNumFaces : 0;
  out.Put<std::uint32_t>(faces);
  for (unsigned f = 0; f < faces; ++f) {
    const aiFace& face = mesh->mFaces[f];
    const unsigned count = face.mIndices != nullptr ? face.mNumIndices : 0;
    out.Put<std::uint32_t>(count);
    out.Bytes(face.mIndices, std::size_t{count} * sizeof(unsigned));
  }
  out.Put<std::uint32_t>(mesh->mMaterialIndex);
}

// Depth first; a depth past the limit is written as an absent node.
void WriteNode(Writer& out, const aiNode* node, std::size_t depth) {
  // The root has depth 0, so levels 0 to kMaxSceneDepth - 1 are written. ReadNode throws on a
  // present node at kMaxSceneDepth; cutting the tree here keeps records of deep scenes readable.
  // The parent still counts the child cut off, which comes back as a null entry.
  const bool present = node != nullptr && depth < kMaxSceneDepth;
  out.Put<std::uint8_t>(present ? 1 : 0);
  if (!present) return;
  out.Bytes(&node->mTransformation, sizeof(aiMatrix4x4));
  const unsigned meshes = node->mMeshes != nullptr ? node->mNumMeshes : 0;
  out.Put<std::uint32_t>(meshes);
  out.Bytes(node->mMeshes, std::size_t{meshes} * sizeof(unsigned));
  const unsigned children = node->mChildren != nullptr ? node->mNumChildren : 0;
  out.Put<std::uint32_t>(children);
  for (unsigned c = 0; c < children; ++c) WriteNode(out, node->mChildren[c], depth + 1);
}

// A cursor over bytes it doesn't own, which must outlive it. It keeps at_ no greater than the
// size, so the subtraction that gives the bytes left can't wrap.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  const char* Take(std::size_t size, const char* what) {
    // Compared with what is left rather than by adding to at_, since a huge size could overflow
    // the sum and pass.
    if (size > bytes_.size() - at_) {
      throw std::runtime_error(std::string("the import record ends inside ") + what);
    }
    const char* data = bytes_.data() + at_;
    at_ += size;
    return data;
  }
  template <typename T>
  T Get(const char* what) {
    T value;
    // Copied rather than read through a cast pointer, because a value may start at any offset in
    // the record, aligned or not.
    std::memcpy(&value, Take(sizeof value, what), sizeof value);
    return value;
  }
  // A count of items of at least `item_size` bytes each that the rest of the
  // record can still hold.
  std::uint32_t Count(std::size_t item_size, const char* what) {
    // With 12 bytes left and items of 4, a count of 3 passes and 4 throws. This keeps a small
    // record from causing a huge allocation; the items are still checked as they are read, since
    // they may be larger than the minimum.
    const auto count = Get<std::uint32_t>(what);
    if (item_size > 0 && count > (bytes_.size() - at_) / item_size) {
      throw std::runtime_error(std::string("the import record claims more ") + what +
                               " than it holds");
    }
    return count;
  }
  template <typename T>
  T* Array(std::size_t count, const char* what) {
    // No items give a null pointer, so callers that keep a size beside the array must leave it at
    // 0 in that case.
    if (count == 0) return nullptr;
    // Dividing the bytes left avoids overflow in count * sizeof(T). Checking before new also means
    // the Take below can't throw and leak the array. It is made with new[] because the assimp
    // object it goes to frees it with delete[].
    if (count > (bytes_.size() - at_) / sizeof(T)) {
      throw std::runtime_error(std::string("the import record ends inside ") + what);
    }
    T* array = new T[count];
    std::memcpy(static_cast<void*>(array), Take(count * sizeof(T), what), count * sizeof(T));
    return array;
  }
  // The view points into the record's bytes, so a caller that keeps the text has to copy it.
  std::string_view Text(const char* what) {
    const std::uint32_t size = Count(1, what);
    return {Take(size, what), size};
  }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

aiTexture* ReadTexture(Reader& in) {
  if (in.Get<std::uint8_t>("a texture") == 0) return nullptr;
  auto texture = std::make_unique<aiTexture>();
  texture->mWidth = in.Get<std::uint32_t>("a texture");
  texture->mHeight = in.Get<std::uint32_t>("a texture");
  if (texture->mHeight > 0) {
    texture->pcData = in.Array<aiTexel>(std::size_t{texture->mWidth} * texture->mHeight, "texels");
  } else {
    const std::size_t bytes = texture->mWidth;
    const char* data = in.Take(bytes, "an image file");
    // The byte count is rounded up to whole texels and one more is added: 10 bytes give 13 / 4 + 1
    // = 4 texels, and 0 bytes still give 1, so the pointer isn't null. Take runs first, so a size
    // the record can't back is refused before the allocation.
    texture->pcData = new aiTexel[(bytes + sizeof(aiTexel) - 1) / sizeof(aiTexel) + 1];
    std::memcpy(static_cast<void*>(texture->pcData), data, bytes);
  }
  return texture.release();
}

// A property as assimp's own readers expect it: a key that fits an aiString,
// a known type, data, and strings laid out as a length, the text and a zero.
void ReadProperty(Reader& in, aiMaterial& material) {
  const std::string key(in.Text("a material key"));
  const auto semantic = in.Get<std::uint32_t>("a material property");
  const auto index = in.Get<std::uint32_t>("a material property");
  const auto type = in.Get<std::uint32_t>("a material property");
  const std::string_view data = in.Text("a material value");
  // The key is handed on as a C string, so a zero inside would cut it short, and its length has to
  // leave room for the closing zero within MAXLEN.
  if (key.empty() || key.size() >= MAXLEN || key.find('\0') != std::string::npos) {
    throw std::runtime_error("the import record holds a malformed material key");
  }
  if (type < aiPTI_Float || type > aiPTI_Buffer || data.empty()) {
    throw std::runtime_error("the import record holds a malformed material property");
  }
  // The 4-byte length, the text and its zero must fill the data exactly: "red" has length 3 and
  // takes 8 bytes, and the empty string takes 5. The size is tested first, so a length that
  // couldn't be read is never relied on.
  if (type == aiPTI_String) {
    std::uint32_t length = 0;
    if (data.size() >= 5) std::memcpy(&length, data.data(), sizeof length);
    if (data.size() < 5 || length >= MAXLEN || std::size_t{length} + 5 != data.size() ||
        data.back() != '\0') {
      throw std::runtime_error("the import record holds a malformed material string");
    }
  }
  // assimp copies the data into the material, so the material doesn't depend on the record's bytes
  // afterwards.
  material.AddBinaryProperty(data.data(), static_cast<unsigned>(data.size()), key.c_str(), semantic,
                             index, static_cast<aiPropertyTypeInfo>(type));
}

// The smallest property takes 22 bytes, so 44 bytes left allow a count of at most 2.
aiMaterial* ReadMaterial(Reader& in) {
  if (in.Get<std::uint8_t>("a material") == 0) return nullptr;
  auto material = std::make_unique<aiMaterial>();
  // A property takes at least a key, three numbers and a value.
  const std::uint32_t properties = in.Count(4 + 1 + 12 + 4 + 1, "material properties");
  for (std::uint32_t p = 0; p < properties; ++p) ReadProperty(in, *material);
  return material.release();
}

aiMesh* ReadMesh(Reader& in) {
  if (in.Get<std::uint8_t>("a mesh") == 0) return nullptr;
  auto mesh = std::make_unique<aiMesh>();
  const std::uint32_t n = in.Get<std::uint32_t>("a mesh");
  const auto arrays = in.Get<std::uint8_t>("a mesh");
  // Every vertex count comes with the positions that back it.
  if (n > 0 && (arrays & kVertices) == 0) {
    throw std::runtime_error("the import record holds a mesh of vertices without positions");
  }
  mesh->mNumVertices = n;
  // Array checks n against the bytes left for every array present, so n itself needs no Count.
  // These reads must stay in the order WriteMesh writes.
  if (arrays & kVertices) mesh->mVertices = in.Array<aiVector3D>(n, "vertices");
  if (arrays & kColors) mesh->mColors[0] = in.Array<aiColor4D>(n, "vertex colours");
  if (arrays & kNormals) mesh->mNormals = in.Array<aiVector3D>(n, "normals");
  if (arrays & kTangents) mesh->mTangents = in.Array<aiVector3D>(n, "tangents");
  if (arrays & kBitangents) mesh->mBitangents = in.Array<aiVector3D>(n, "bitangents");
  if (arrays & kUvs) mesh->mTextureCoords[0] = in.Array<aiVector3D>(n, "texture coordinates");
  const std::uint32_t faces = in.Count(sizeof(std::uint32_t), "faces");
  if (faces > 0) {
    // The faces start out empty and belong to the mesh before any indices are read, so if a later
    // face throws, the mesh's destructor frees those already filled.
    mesh->mFaces = new aiFace[faces];
    mesh->mNumFaces = faces;
    for (std::uint32_t f = 0; f < faces; ++f) {
      aiFace& face = mesh->mFaces[f];
      const std::uint32_t count = in.Count(sizeof(unsigned), "face indices");
      face.mIndices = in.Array<unsigned>(count, "face indices");
      face.mNumIndices = face.mIndices != nullptr ? count : 0;
    }
  }
  mesh->mMaterialIndex = in.Get<std::uint32_t>("a mesh");
  return mesh.release();
}

aiNode* ReadNode(Reader& in, std::size_t depth) {
  if (in.Get<std::uint8_t>("a node") == 0) return nullptr;
  // Tested after the presence byte, so an absent node at the limit is accepted. It also bounds the
  // recursion, whatever the record holds.
  if (depth >= kMaxSceneDepth) {
    throw std::runtime_error("the import record's node hierarchy is deeper than " +
                             std::to_string(kMaxSceneDepth) + " levels");
  }
  auto node = std::make_unique<aiNode>();
  std::memcpy(static_cast<void*>(&node->mTransformation), in.Take(sizeof(aiMatrix4x4), "a node"),
              sizeof(aiMatrix4x4));
  const std::uint32_t meshes = in.Count(sizeof(unsigned), "node meshes");
  node->mMeshes = in.Array<unsigned>(meshes, "node meshes");
  node->mNumMeshes = node->mMeshes != nullptr ? meshes : 0;
  // A child takes at least its presence byte, so there can't be more children than bytes left.
  const std::uint32_t children = in.Count(1, "child nodes");
  if (children > 0) {
    // The node owns its children from the start, so a fault below frees them.
    node->mChildren = new aiNode*[children]();
    // The destructor goes by this count, and the entries not yet read are null, which is harmless
    // to delete.
    node->mNumChildren = children;
    for (std::uint32_t c = 0; c < children; ++c) {
      aiNode* child = ReadNode(in, depth + 1);
      // The parent's address stays valid after release, which gives up ownership without moving
      // the node.
      if (child != nullptr) child->mParent = node.get();
      node->mChildren[c] = child;
    }
  }
  return node.release();
}

// Arrays of pointers that the scene owns as soon as they exist.
template <typename T>
T** OwnedArray(std::uint32_t count, unsigned& size_field) {
  // size_field is left alone for an empty list, which suits a new aiScene whose counts are already
  // 0. Otherwise it is set after the allocation succeeds, so a failed new doesn't leave a count
  // without an array.
  if (count == 0) return nullptr;
  T** array = new T*[count]();
  size_field = count;
  return array;
}

}  // namespace

// The aiScene destructor frees the textures, materials, meshes and nodes hanging from it, so
// everything the Read functions attach must come from new or new[] as assimp expects.
void SceneDeleter::operator()(aiScene* scene) const {
  delete scene;
}

// False means that a write or the flush failed, and the file may then hold part of a record. A
// scene without a root node ends in a single zero byte before the end mark.
bool WriteSceneRecord(const aiScene& scene, std::FILE* out) {
  Writer writer(out);
  WriteHeader(writer, kScene);
  const unsigned textures = scene.mTextures != nullptr ? scene.mNumTextures : 0;
  writer.Put<std::uint32_t>(textures);
  for (unsigned i = 0; i < textures; ++i) WriteTexture(writer, scene.mTextures[i]);
  const unsigned materials = scene.mMaterials != nullptr ? scene.mNumMaterials : 0;
  writer.Put<std::uint32_t>(materials);
  for (unsigned i = 0; i < materials; ++i) WriteMaterial(writer, scene.mMaterials[i]);
  const unsigned meshes = scene.mMeshes != nullptr ? scene.mNumMeshes : 0;
  writer.Put<std::uint32_t>(meshes);
  for (unsigned i = 0; i < meshes; ++i) WriteMesh(writer, scene.mMeshes[i]);
  WriteNode(writer, scene.mRootNode, 0);
  return writer.Finish();
}

bool WriteRefusalRecord(std::string_view reason, std::FILE* out) {
  Writer writer(out);
  WriteHeader(writer, kRefused);
  writer.Text(reason);
  return writer.Finish();
}

SceneRecord ReadSceneRecord(std::string_view bytes) {
  Reader in(bytes);
  if (std::memcmp(in.Take(sizeof kMagic, "its header"), kMagic, sizeof kMagic) != 0) {
    throw std::runtime_error("the import record has no record header");
  }
  // Checked before anything else is read, because the layout of what follows depends on it. A
  // change of layout therefore needs a new kSceneRecordVersion.
  const auto version = in.Get<std::uint32_t>("its header");
  if (version != kSceneRecordVersion) {
    throw std::runtime_error("the import record has version " + std::to_string(version) + ", not " +
                             std::to_string(kSceneRecordVersion));
  }
  const auto kind = in.Get<std::uint8_t>("its header");
  SceneRecord record;
  if (kind == kRefused) {
    // Copied, since the view points into the caller's bytes. The scene stays unset for a refusal,
    // so callers must look at which of the two they got.
    record.refusal = std::string(in.Text("the reason"));
  } else if (kind == kScene) {
    // The record owns the scene before it is filled, and each item is stored in its slot as soon
    // as it is read, so an exception further down frees all that was built.
    record.scene.reset(new aiScene());
    aiScene& scene = *record.scene;
    scene.mTextures = OwnedArray<aiTexture>(in.Count(1, "textures"), scene.mNumTextures);
    for (unsigned i = 0; i < scene.mNumTextures; ++i) scene.mTextures[i] = ReadTexture(in);
    scene.mMaterials = OwnedArray<aiMaterial>(in.Count(1, "materials"), scene.mNumMaterials);
    for (unsigned i = 0; i < scene.mNumMaterials; ++i) scene.mMaterials[i] = ReadMaterial(in);
    scene.mMeshes = OwnedArray<aiMesh>(in.Count(1, "meshes"), scene.mNumMeshes);
    for (unsigned i = 0; i < scene.mNumMeshes; ++i) scene.mMeshes[i] = ReadMesh(in);
    scene.mRootNode = ReadNode(in, 0);
  } else {
    throw std::runtime_error("the import record is of unknown kind " + std::to_string(kind));
  }
  // Take throws if fewer than four bytes remain. Bytes after the mark are refused too, so a record
  // with something appended doesn't pass as whole.
  if (std::memcmp(in.Take(sizeof kEnd, "its end mark"), kEnd, sizeof kEnd) != 0 || !in.AtEnd()) {
    throw std::runtime_error("the import record does not end where it should");
  }
  return record;
}

}  // namespace vlt::importers
