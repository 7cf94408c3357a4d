/*
 * Builds cube-map textures either from decoded image files or as empty storage. Both initialisers
 * go through Create, which leaves the new texture bound, then set the size members and call
 * setCanvas2D, which reads them. Mipmaps are generated last, from the level 0 just specified. The
 * decoded images stay in faceImages, which owns the pixels that the upload borrows.
 */
#include "render/EnvironmentMap.h"

#include <iostream>
#include <type_traits>

#include "render/GLDebug.h"
#include "render/Texture.h"

namespace {

bool UsesMipmaps(unsigned minFilter, unsigned magFilter) {
  return minFilter == GL_LINEAR_MIPMAP_LINEAR || magFilter == GL_LINEAR_MIPMAP_LINEAR;
}

}  // namespace

EnvironmentMap::EnvironmentMap() : GLObject(GL_TEXTURE_CUBE_MAP) {
  facePaths.max_load_factor(1.0f);
  faceImages.max_load_factor(1.0f);
  // Gives each face an entry with no pixels, so a later lookup finds an empty image until a file
  // is loaded.
  for (EnvMapFace face : kEnvMapFaces) faceImages[face] = ImageFile<unsigned char>();
}

bool EnvironmentMap::Create(const std::string& new_label, unsigned minFilter, unsigned magFilter) {
  context_sanity_check("");
  glGenTextures(1, &id);
  if (id == 0) return false;
  initialized = true;
  // glGenTextures only reserves a name; the first bind makes it a cube map, so this precedes the
  // label and parameters. The binding is left in place for the upload that follows.
  glBindTexture(type, id);
  setLabel(new_label, labelIdentifier);
  glTexParameteri(type, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
  glTexParameteri(type, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(magFilter));
  for (GLenum wrap : {GL_TEXTURE_WRAP_R, GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T}) {
    // Clamping keeps filtering at a face's border from wrapping round to its opposite edge.
    glTexParameteri(type, wrap, GL_CLAMP_TO_EDGE);
  }
  return true;
}

bool EnvironmentMap::initializeFromFiles(const std::unordered_map<EnvMapFace, std::string>& files,
                                         const std::string& new_label, unsigned minFilter,
                                         unsigned magFilter) {
  // Decode every face before creating anything, so a missing one costs no
  // GL object.
  bool all_loaded = true;
  for (const auto& [face, path] : files) {
    ImageFile<unsigned char>& image = faceImages[face];
    image.load(path, false);
    if (image.pixels) {
      // Recorded only for a face that decoded, even if another face makes the whole call fail.
      facePaths[face] = path;
    } else {
      all_loaded = false;
    }
  }
  // The +Z face is the reference for size and channels, so it must have pixels even when every
  // listed file decoded.
  const ImageFile<unsigned char>& front = faceImages[EnvMapFace::PositiveZ];
  if (!all_loaded || !front.pixels) {
    std::cerr << "[!] Texture file(s) path not found : \n";
    for (const auto& [face, path] : files) std::cerr << "\t" << path << "\n";
    std::cerr << "\n";
    return false;
  }
  // Every face is uploaded with the size and channels of the +Z one: a face
  // that differs would be read past its pixels.
  for (const auto& [face, path] : files) {
    const ImageFile<unsigned char>& image = faceImages[face];
    // The last test demands squares, which the GL requires of cube-map faces.
    if (image.width != front.width || image.height != front.height ||
        image.channel_count != front.channel_count || image.width != image.height) {
      std::cerr << "[!] The faces of an environment map must be square images of one size and "
                   "channel count: "
                << path << " differs\n";
      return false;
    }
  }

  if (!Create(new_label, minFilter, magFilter)) return false;
  width = front.width;
  height = front.height;
  internalFormat = GL_RGBA;
  // The client format follows the decoded channel count, while the storage stays RGBA whatever the
  // files hold.
  format = PixelFormatForChannels(front.channel_count);
  std::unordered_map<EnvMapFace, const unsigned char*> pixels;
  // Borrowed pointers: faceImages must keep these images until the upload returns.
  for (const auto& [face, path] : files) pixels[face] = faceImages[face].pixels.get();
  setCanvas2D<unsigned char>(internalFormat, format, pixels);
  // Comes after the upload because the smaller levels are computed from level 0.
  if (UsesMipmaps(minFilter, magFilter)) glGenerateMipmap(type);
  vlt::gl::CheckError("EnvironmentMap::initializeFromFiles");
  return true;
}

// No image data is involved, so `T` only selects the component type named in the allocation call.
// The empty map passed to setCanvas2D is what requests storage for all six faces.
template <typename T>
bool EnvironmentMap::initialize(int new_width, int new_height, unsigned new_internal_format,
                                unsigned new_format, const std::string& new_label,
                                unsigned minFilter, unsigned magFilter) {
  if (!Create(new_label, minFilter, magFilter)) return false;
  width = new_width;
  height = new_height;
  internalFormat = new_internal_format;
  format = new_format;
  // The faces no longer come from files, so paths left by an earlier load are dropped.
  for (EnvMapFace face : kEnvMapFaces) facePaths[face].clear();
  setCanvas2D<T>(internalFormat, format, {});
  if (UsesMipmaps(minFilter, magFilter)) glGenerateMipmap(type);
  vlt::gl::CheckError("EnvironmentMap::initialize");
  return true;
}

template <typename T>
void EnvironmentMap::setCanvas2D(unsigned new_internal_format, unsigned new_format,
                                 const std::unordered_map<EnvMapFace, const T*>& faces) {
  static_assert(std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short>);
  constexpr GLenum kDataType =
      std::is_same_v<T, unsigned char> ? GL_UNSIGNED_BYTE : GL_UNSIGNED_SHORT;
  // Rows are tightly packed. With the default alignment of 4, a row of five RGB pixels, 15 bytes,
  // would be read as 16 and each following row would shift.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Takes the size from the members, so `width` and `height` must be set before setCanvas2D is
  // called. A null pointer allocates the face and leaves its contents undefined.
  auto specify = [&](EnvMapFace face, const T* pixels) {
    glTexImage2D(static_cast<GLenum>(face), 0, static_cast<GLint>(new_internal_format), width,
                 height, 0, new_format, kDataType, pixels);
  };
  if (faces.empty()) {
    for (EnvMapFace face : kEnvMapFaces) specify(face, nullptr);
  } else {
    for (const auto& [face, pixels] : faces) specify(face, pixels);
  }
  // Waits until the GL has completed the commands issued so far, uploads included.
  glFinish();
}

void EnvironmentMap::destroySpecifics() {
  glDeleteTextures(1, &id);
}

// The template bodies live here and not in the header, so other sources can link only against the
// two component types instantiated below.
template bool EnvironmentMap::initialize<unsigned char>(int, int, unsigned, unsigned,
                                                        const std::string&, unsigned, unsigned);
template bool EnvironmentMap::initialize<unsigned short>(int, int, unsigned, unsigned,
                                                         const std::string&, unsigned, unsigned);
template void EnvironmentMap::setCanvas2D<unsigned char>(
    unsigned, unsigned, const std::unordered_map<EnvMapFace, const unsigned char*>&);
template void EnvironmentMap::setCanvas2D<unsigned short>(
    unsigned, unsigned, const std::unordered_map<EnvMapFace, const unsigned short*>&);
