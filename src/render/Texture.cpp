/*
 * Gives a 2D texture its storage in two ways: `initialize` reserves a level without contents,
 * while `initializeFromFile` and `reloadFromFile` decode a file into `image` and upload it from
 * there. On the file route, decoding and the whole-image check come before the upload, so a bad
 * file leaves the GL pixels as they were. The upload fills the existing `id`, so that name has to
 * be generated first.
 */
#include "render/Texture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <type_traits>

#include "formfile/CoreFiles.h"
#include "formfile/ReadAll.h"
#include "render/GLDebug.h"

namespace {

// The bytes of a regular file no larger than the cap. The file is opened
// without blocking and checked through the opened descriptor, so a FIFO or a
// device named in its place can never stall the caller.
std::optional<std::string> ReadRegularFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  struct stat status {};
  // The size is checked before the buffer is allocated, so a file over the cap costs no memory. An
  // empty regular file still yields a string, an empty one, rather than nullopt.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 0 &&
      status.st_size <= kMaxTextureFileBytes) {
    std::string buffer(static_cast<std::size_t>(status.st_size), '\0');
    // What a failing read left is decoded as far as it goes, as a short file is.
    vlt::ReadAll(fd, buffer);
    bytes = std::move(buffer);
  }
  ::close(fd);
  return bytes;
}

// Tells whether the decoded pixels match the stated dimensions exactly: 2 x 2 with 3 channels
// needs 12 bytes. The width is widened first so that the product is computed in 64 bits.
bool HasWholeImage(const ImageFile<unsigned char>& image) {
  return image.pixels && image.width > 0 && image.height > 0 && image.channel_count > 0 &&
         static_cast<long long>(image.byte_count) ==
             static_cast<long long>(image.width) * image.height * image.channel_count;
}

}  // namespace

unsigned PixelFormatForChannels(int channels) {
  switch (channels) {
    case 1:
      return GL_RED;
    case 2:
      return GL_RG;
    case 3:
      return GL_RGB;
    default:
      return GL_RGBA;
  }
}

template <typename T>
bool Texture::initialize(int new_width, int new_height, unsigned new_internal_format,
                         unsigned new_format, const std::string& new_label) {
  static_assert(std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short>);
  context_sanity_check("");
  glGenTextures(1, &id);
  if (id == 0) return false;

  initialized = true;
  width = new_width;
  height = new_height;
  internalFormat = new_internal_format;
  format = 0;
  dataType = std::is_same_v<T, unsigned char> ? GL_UNSIGNED_BYTE : GL_UNSIGNED_SHORT;
  sourcePath.clear();
  remapName.clear();

  glBindTexture(type, id);
  label = new_label;
  setParameterDefaults();
  glBindTexture(type, id);
  // The null data pointer reserves the level without filling it; `new_format` and `dataType` must
  // still be a pair the GL accepts with the internal format.
  glTexImage2D(type, 0, static_cast<GLint>(internalFormat), width, height, 0, new_format, dataType,
               nullptr);
  // An empty level has no mipmaps to make.
  if (mipmaps && width > 0 && height > 0) glGenerateMipmap(type);
  glFinish();
  setLabel(new_label, GL_TEXTURE);
  vlt::gl::CheckError("Texture::initialize");
  return true;
}

// The template's body is in this source file, so the two pixel types it accepts are instantiated
// here for callers elsewhere to link against.
template bool Texture::initialize<unsigned char>(int, int, unsigned, unsigned, const std::string&);
template bool Texture::initialize<unsigned short>(int, int, unsigned, unsigned, const std::string&);

void Texture::LoadImage(const std::string& path) {
  if (CoreFiles::HasEmbeddedFile(path)) {
    image.load(path, true);
    return;
  }
  // The previous image is dropped first; otherwise an unreadable file would leave the old pixels
  // in place to be uploaded as if they were the new ones.
  image = ImageFile<unsigned char>();
  if (std::optional<std::string> bytes = ReadRegularFile(path)) image.loadstring(*bytes, true);
  image.source_path = path;
}

// Callers check `HasWholeImage` first, so the pointer is set and both dimensions are positive, and
// mipmaps need no size test here. The GL stores RGBA whatever the file's channel count; `format`
// only describes the source pixels.
void Texture::UploadImage() {
  width = image.width;
  height = image.height;
  internalFormat = GL_RGBA;
  format = PixelFormatForChannels(image.channel_count);
  dataType = GL_UNSIGNED_BYTE;
  glBindTexture(type, id);
  glTexImage2D(type, 0, GL_RGBA, width, height, 0, format, GL_UNSIGNED_BYTE, image.pixels.get());
  if (mipmaps) glGenerateMipmap(type);
  glFinish();
}

bool Texture::initializeFromFile(const std::string& path, const std::string& new_label) {
  LoadImage(path);
  // Checked before a name is generated, so a file that does not decode leaves no GL object behind.
  if (!HasWholeImage(image)) return false;
  context_sanity_check("");
  glGenTextures(1, &id);
  if (id == 0) return false;

  initialized = true;
  label = new_label;
  channels = image.channel_count;
  sourcePath = path;
  remapName.clear();
  setParameterDefaults();
  UploadImage();
  setLabel(new_label, GL_TEXTURE);
  vlt::gl::CheckError("Texture::initializeFromFile");
  return true;
}

// Refills the same GL name, so code that holds `id` sees the new pixels without being told. The
// new size may differ from the old one, since the upload respecifies the whole level.
bool Texture::reloadFromFile(const std::string& path) {
  if (!path.empty()) {
    LoadImage(path);
    sourcePath = path;
  } else {
    LoadImage(sourcePath);
  }
  // A destroyed texture has no GL object to fill, whatever name it remembers.
  if (!initialized || id == 0 || !HasWholeImage(image)) {
    std::cerr << "[!] Texture reload from file failed: " << sourcePath << "\n"
              << "    Old texture retained."
              << "\n";
    return false;
  }
  UploadImage();
  vlt::gl::CheckError("Texture::reloadFromFile");
  return true;
}

void Texture::setParameterDefaults() {
  auto parameter = [this](GLenum name, GLint value) {
    glBindTexture(type, id);
    glTexParameteri(type, name, value);
  };
  parameter(GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  parameter(GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  parameter(GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  parameter(GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  if (mipmaps) {
    // Replaces the linear minifying filter set above. Without mipmaps that one has to stay,
    // because a mipmapped filter makes a texture holding only level 0 incomplete.
    parameter(GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glBindTexture(type, id);
    glTexParameterf(type, GL_TEXTURE_LOD_BIAS, lodBias);
  }
}

void Texture::destroySpecifics() {
  glDeleteTextures(1, &id);
}
