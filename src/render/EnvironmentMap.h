// A cube-map texture: six faces decoded from image files, or six empty faces
// (with their mip chain when asked) that render passes fill.
#pragma once

#include <array>
#include <string>
#include <unordered_map>

#include "render/GLObject.h"
#include "ui/ImageFile.h"

// The cube faces, valued as the GL's face targets so that they pass straight
// to glTexImage2D.
enum class EnvMapFace : unsigned {
  PositiveX = GL_TEXTURE_CUBE_MAP_POSITIVE_X,
  NegativeX = GL_TEXTURE_CUBE_MAP_NEGATIVE_X,
  PositiveY = GL_TEXTURE_CUBE_MAP_POSITIVE_Y,
  NegativeY = GL_TEXTURE_CUBE_MAP_NEGATIVE_Y,
  PositiveZ = GL_TEXTURE_CUBE_MAP_POSITIVE_Z,
  NegativeZ = GL_TEXTURE_CUBE_MAP_NEGATIVE_Z,
};

// The six faces in the GL's order (+X, -X, +Y, -Y, +Z, -Z).
inline constexpr std::array<EnvMapFace, 6> kEnvMapFaces = {
    EnvMapFace::PositiveX, EnvMapFace::NegativeX, EnvMapFace::PositiveY,
    EnvMapFace::NegativeY, EnvMapFace::PositiveZ, EnvMapFace::NegativeZ};

class EnvironmentMap : public GLObject {
 public:
  EnvironmentMap();

  // A cube map from six image files (the embedded-file table first, then the
  // disk), read without a vertical flip. False, with the list of files on
  // the error stream, when any face does not decode; every face is tried.
  bool initializeFromFiles(const std::unordered_map<EnvMapFace, std::string>& files,
                           const std::string& new_label, unsigned minFilter, unsigned magFilter);
  // A cube map of six empty faces of the given size, with its whole mip
  // chain when a filter uses mipmaps. T = unsigned char or unsigned short.
  template <typename T>
  bool initialize(int new_width, int new_height, unsigned new_internal_format, unsigned new_format,
                  const std::string& new_label, unsigned minFilter, unsigned magFilter);
  // Level 0 of the given faces; an empty map allocates all six without data.
  // The map must be bound to GL_TEXTURE_CUBE_MAP.
  template <typename T>
  void setCanvas2D(unsigned new_internal_format, unsigned new_format,
                   const std::unordered_map<EnvMapFace, const T*>& faces);
  void destroySpecifics() override;

  int width = 0;
  int height = 0;
  unsigned internalFormat = GL_RGBA;
  unsigned format = GL_RGBA;
  std::unordered_map<EnvMapFace, std::string> facePaths;
  std::unordered_map<EnvMapFace, ImageFile<unsigned char>> faceImages;
  unsigned labelIdentifier = GL_TEXTURE;

 private:
  // Creates and binds the GL object with its label, filters and clamped edges.
  bool Create(const std::string& new_label, unsigned minFilter, unsigned magFilter);
};
