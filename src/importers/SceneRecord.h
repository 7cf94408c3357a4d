// The scene an import child sends back: the parts of an assimp scene that the
// form builders read (embedded textures, material properties, mesh geometry,
// the node hierarchy), written by the child and rebuilt as an assimp scene by
// the program. The child reads files that may be hostile, so its record is
// outside input too: every count is checked against the bytes that carry it.
//
// Layout, little-endian: "VLTSCENE", a u32 version, then either a u8 0 and a
// u32-length reason (assimp refused the file) or a u8 1 and the scene,
// closed by "END!".
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

struct aiScene;

namespace vlt::importers {

inline constexpr std::uint32_t kSceneRecordVersion = 1;
// Deepest node hierarchy a record may hold; the builders walk it recursively.
inline constexpr std::size_t kMaxSceneDepth = 1024;

struct SceneDeleter {
  void operator()(aiScene* scene) const;
};
using ScenePointer = std::unique_ptr<aiScene, SceneDeleter>;

// What a record holds: a scene, or the reason assimp gave for refusing the file.
struct SceneRecord {
  ScenePointer scene;
  std::string refusal;
};

// Both return false when `out` could not take every byte.
bool WriteSceneRecord(const aiScene& scene, std::FILE* out);
bool WriteRefusalRecord(std::string_view reason, std::FILE* out);

// Throws std::runtime_error naming the first fault: a wrong header or version,
// a count the remaining bytes cannot hold, a hierarchy deeper than
// kMaxSceneDepth, a malformed material string, bytes after the end mark.
SceneRecord ReadSceneRecord(std::string_view bytes);

}  // namespace vlt::importers
