// A 2D texture: empty ones for pixel data uploaded later, and textures
// decoded from image files (the embedded-file table first, then the disk).
#pragma once

#include <string>

#include "render/GLObject.h"
#include "ui/ImageFile.h"

class Texture : public GLObject {
 public:
  Texture() : GLObject(GL_TEXTURE_2D) {}

  using GLObject::initialize;
  // An empty texture of the given size, T = unsigned char or unsigned short.
  template <typename T>
  bool initialize(int new_width, int new_height, unsigned new_internal_format, unsigned new_format,
                  const std::string& new_label);
  // A texture decoded from an image file; false when it does not decode.
  bool initializeFromFile(const std::string& path, const std::string& new_label);
  // Replaces the pixels from a file (the remembered one when `path` is empty);
  // a failure keeps the old pixels.
  bool reloadFromFile(const std::string& path);
  // Clamped edges and linear filtering, with mipmaps when `mipmaps` is set.
  void setParameterDefaults();
  void destroySpecifics() override;

  int width = 0;
  int height = 0;
  unsigned internalFormat = GL_RGBA;
  unsigned format = 0;
  std::string sourcePath;
  int channels = 4;
  unsigned dataType = GL_UNSIGNED_BYTE;
  // The filtering flag: mipmapped linear filtering when set, nearest when clear.
  bool mipmaps = true;
  float lodBias = -0.65f;
  // Path of a colour look-up texture in the file texture cache; empty for none.
  std::string remapName;
  ImageFile<unsigned char> image;

 private:
  // Decodes `path` into `image`, flipped so that row 0 is the bottom row.
  void LoadImage(const std::string& path);
  // Uploads `image` as level 0 and finishes the upload.
  void UploadImage();
};

// The GL pixel format for a channel count (1 red ... 4 RGBA; others RGBA).
unsigned PixelFormatForChannels(int channels);

// 8192 x 8192 texels of four floats: 1 GiB, the most one texture made from
// form values may ask for.
inline constexpr long long kMaxProceduralTexels = 8192LL * 8192LL;

// Largest image file the texture loads read from the disk.
inline constexpr long long kMaxTextureFileBytes = 256LL * 1024 * 1024;
