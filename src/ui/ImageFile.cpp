#include "ui/ImageFile.h"

#include <atomic>
#include <climits>
#include <filesystem>
#include <iostream>

#include "formfile/CoreFiles.h"

// The decoder stays private to this file so no other part of the program can
// end up with a second copy of it or of its settings.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace {

// The flip choice is one process-wide setting, as every caller expects; each
// decode hands it to the decoder's per-thread setting, so a decode on one
// thread never races with a load on another.
std::atomic<bool> g_flip_on_load{false};

}  // namespace

template <typename T>
void ImageFile<T>::load(const std::string& path, bool flip) {
  g_flip_on_load.store(flip);
  if (auto embedded = CoreFiles::GetEmbeddedFileAsString(path)) {
    Decode(reinterpret_cast<const unsigned char*>(embedded->data()), embedded->size(), flip);
  } else {
    DecodeFile(path);
  }
  source_path = path;
}

template <typename T>
void ImageFile<T>::loadstring(const std::string& bytes) {
  loadstring(bytes, g_flip_on_load.load());
}

template <typename T>
void ImageFile<T>::loadstring(const std::string& bytes, bool flip) {
  Decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), flip);
}

template <typename T>
void ImageFile<T>::Decode(const unsigned char* bytes, std::size_t length, bool flip) {
  T* decoded = nullptr;
  if (length > 0 && length <= static_cast<std::size_t>(INT_MAX)) {
    stbi_set_flip_vertically_on_load_thread(flip ? 1 : 0);
    decoded = stbi_load_from_memory(bytes, static_cast<int>(length), &width, &height,
                                    &channel_count, 0);
  }
  Finish(decoded);
}

template <typename T>
void ImageFile<T>::DecodeFile(const std::string& path) {
  // Only regular files: a FIFO or a device would block the decoder or feed
  // it without end.
  std::error_code error;
  T* decoded = nullptr;
  if (std::filesystem::is_regular_file(path, error)) {
    stbi_set_flip_vertically_on_load_thread(g_flip_on_load.load() ? 1 : 0);
    decoded = stbi_load(path.c_str(), &width, &height, &channel_count, 0);
  }
  Finish(decoded);
}

template <typename T>
void ImageFile<T>::Finish(T* decoded) {
  pixels = std::shared_ptr<T[]>(decoded, [](T* data) { stbi_image_free(data); });
  if (decoded != nullptr) {
    is_loaded = true;
    pixel_count = width * height;
    byte_count = pixel_count * channel_count;
  } else {
    pixels.reset();
    is_loaded = false;
    width = height = pixel_count = channel_count = byte_count = 0;
  }
}

template <typename T>
std::uint32_t ImageFile<T>::getPixelRGB(int x, int y) const {
  const int i = dataIndexFrom2DCoords(x, y);
  if (!is_loaded || !pixels) {
    std::cerr << "[!] Warning: reading from unintialized ImageFile." << std::endl;
    return 0xFFFFFF;
  }
  const T* data = pixels.get();
  switch (channel_count) {
    case 3:
    case 4:
      return static_cast<std::uint32_t>(data[i]) + static_cast<std::uint32_t>(data[i + 1]) * 256u +
             static_cast<std::uint32_t>(data[i + 2]) * 65536u;
    case 1:
    case 2:
      return static_cast<std::uint32_t>(data[i]) * 65793u;
    default:
      std::cerr << "[!] Warning: ImageFile does not support " << channel_count
                << "-channel images." << std::endl;
      return 0xFFFFFF;
  }
}

template <typename T>
int ImageFile<T>::dataIndexFrom2DCoords(int x, int y) const {
  // Computed in 64 bits: coordinates from outside must not overflow into a
  // valid-looking index.
  const long long index =
      (static_cast<long long>(x) + static_cast<long long>(y) * width) * channel_count;
  const bool representable = index >= INT_MIN && index <= INT_MAX;
  if (representable && isValidDataIndex(static_cast<int>(index))) return static_cast<int>(index);
  if (!representable) std::cerr << "[!] Invalid Image data index." << std::endl;
  std::cerr << "[!] Pixel (" << x << ", " << y << ") is out of Image bounds;" << std::endl
            << "\t returning pixel at (0, 0) instead." << std::endl;
  return 0;
}

template <typename T>
bool ImageFile<T>::isValidDataIndex(int index) const {
  if (index >= 0 && index < byte_count) return true;
  std::cerr << "[!] Invalid Image data index." << std::endl;
  return false;
}

template class ImageFile<unsigned char>;
