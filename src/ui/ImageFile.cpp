#include "ui/ImageFile.h"

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include <atomic>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <string_view>
#include <vector>

#include "formfile/CoreFiles.h"

// stb_image decodes only the formats the libraries above do not, and stays
// private to this file so no other part of the program can end up with a
// second copy of it or of its settings.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_ONLY_HDR
#define STBI_ONLY_PIC
#define STBI_NO_STDIO
#define STBI_NO_FAILURE_STRINGS
#include <stb_image.h>

namespace vlt {

namespace {

std::atomic<std::int64_t> g_pixel_limit{kDefaultImagePixelLimit};

}  // namespace

std::int64_t ImagePixelLimit() {
  return g_pixel_limit.load();
}
void SetImagePixelLimit(std::int64_t pixels) {
  g_pixel_limit.store(pixels);
}

}  // namespace vlt

namespace {

// The flip choice of the last `load` is one process-wide setting, as callers
// of `loadstring` without a flip of their own expect; each decode is handed
// its flip once, so a decode on one thread never races with a load on another.
std::atomic<bool> g_flip_on_load{false};

// A JPEG may repeat its scans without end, each costing a pass over the whole
// image; real files have a dozen at most.
constexpr int kMaxJpegScans = 500;

// At most this many pixels per byte of file, for the formats where the bytes
// bound the picture: deflate expands at most 1032 times and a PNG row of
// 1-bit pixels holds 8 per byte; run-length packets of TGA repeat a pixel 128
// times per two bytes, of HDR 127 times per channel pair, of PIC 65535 times
// per seven bytes; a 12-bit GIF code stands for at most 4096 pixels;
// uncompressed BMP rows hold at most 8 pixels per byte.
constexpr std::int64_t kPngPixelsPerByte = 1032 * 8;
constexpr std::int64_t kTgaPixelsPerByte = 64;
constexpr std::int64_t kBmpPixelsPerByte = 8;
constexpr std::int64_t kGifPixelsPerByte = 4096;
constexpr std::int64_t kHdrPixelsPerByte = 16;
constexpr std::int64_t kPicPixelsPerByte = 16384;

bool StartsWith(std::string_view bytes, std::string_view magic) {
  return bytes.substr(0, magic.size()) == magic;
}

bool IsPng(std::string_view bytes) {
  return StartsWith(bytes, "\x89PNG\r\n\x1a\n");
}
bool IsJpeg(std::string_view bytes) {
  return StartsWith(bytes, "\xff\xd8\xff");
}

std::int64_t StbPixelsPerByte(std::string_view bytes) {
  if (StartsWith(bytes, "BM")) return kBmpPixelsPerByte;
  if (StartsWith(bytes, "GIF8")) return kGifPixelsPerByte;
  if (StartsWith(bytes, "#?")) return kHdrPixelsPerByte;
  if (StartsWith(bytes, "\x53\x80\xf6\x34")) return kPicPixelsPerByte;
  return kTgaPixelsPerByte;
}

// Whether a header's size may be decoded: within the pixel limit, within what
// the file's bytes can describe (0: no such bound), and small enough that the
// byte count of four channels fits the image's int fields.
bool AcceptableSize(std::int64_t width, std::int64_t height, std::size_t length,
                    std::int64_t pixels_per_byte) {
  if (width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX) return false;
  const std::int64_t pixels = width * height;
  if (pixels > vlt::ImagePixelLimit() || pixels > INT_MAX / 4) return false;
  if (pixels_per_byte > 0 && pixels / pixels_per_byte > static_cast<std::int64_t>(length))
    return false;
  return true;
}

// A decoded picture before it becomes an ImageFile's.
struct Decoded {
  std::shared_ptr<unsigned char[]> pixels;
  int width = 0;
  int height = 0;
  int channels = 0;
};

std::shared_ptr<unsigned char[]> Allocate(std::size_t bytes) {
  return std::shared_ptr<unsigned char[]>(new (std::nothrow) unsigned char[bytes]);
}

void FlipRows(Decoded& image) {
  const std::size_t row =
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.channels);
  std::vector<unsigned char> swap(row);
  unsigned char* data = image.pixels.get();
  for (int top = 0, bottom = image.height - 1; top < bottom; ++top, --bottom) {
    unsigned char* a = data + static_cast<std::size_t>(top) * row;
    unsigned char* b = data + static_cast<std::size_t>(bottom) * row;
    std::memcpy(swap.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, swap.data(), row);
  }
}

// ---- PNG through libpng ----

// Everything the decode owns lives here, outside the function that libpng
// may jump back into, so that a jump skips no destructor.
struct PngJob {
  const unsigned char* bytes = nullptr;
  std::size_t length = 0;
  std::size_t offset = 0;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<png_bytep> rows;
  Decoded image;
};

void ReadPngBytes(png_structp png, png_bytep out, png_size_t count) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  if (count > job->length - job->offset) png_error(png, "truncated");
  std::memcpy(out, job->bytes + job->offset, count);
  job->offset += count;
}

[[noreturn]] void PngError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

// Returns false on any error; the caller releases libpng's state.
bool RunPngDecode(PngJob& job) {
  if (setjmp(png_jmpbuf(job.png))) return false;
  png_set_read_fn(job.png, &job, ReadPngBytes);
  png_read_info(job.png, job.info);
  const std::int64_t width = png_get_image_width(job.png, job.info);
  const std::int64_t height = png_get_image_height(job.png, job.info);
  if (!AcceptableSize(width, height, job.length, kPngPixelsPerByte)) return false;
  // The file's own channels at 8 bits: palettes become colours, transparency
  // entries an alpha channel, 16-bit samples keep their high byte.
  png_set_expand(job.png);
  png_set_strip_16(job.png);
  png_set_interlace_handling(job.png);
  png_read_update_info(job.png, job.info);
  const int channels = png_get_channels(job.png, job.info);
  const std::size_t row_bytes = png_get_rowbytes(job.png, job.info);
  if (channels < 1 || channels > 4 || row_bytes != static_cast<std::size_t>(width) * channels)
    return false;

  job.image.pixels = Allocate(row_bytes * static_cast<std::size_t>(height));
  if (!job.image.pixels) return false;
  job.rows.resize(static_cast<std::size_t>(height));
  for (std::size_t y = 0; y < job.rows.size(); ++y)
    job.rows[y] = job.image.pixels.get() + y * row_bytes;
  png_read_image(job.png, job.rows.data());
  job.image.width = static_cast<int>(width);
  job.image.height = static_cast<int>(height);
  job.image.channels = channels;
  return true;
}

Decoded DecodePng(const unsigned char* bytes, std::size_t length) {
  PngJob job;
  job.bytes = bytes;
  job.length = length;
  job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (job.png == nullptr) return {};
  job.info = png_create_info_struct(job.png);
  const bool decoded = job.info != nullptr && RunPngDecode(job);
  png_destroy_read_struct(&job.png, job.info != nullptr ? &job.info : nullptr, nullptr);
  return decoded ? std::move(job.image) : Decoded{};
}

// ---- JPEG through libjpeg-turbo ----

struct JpegJob {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump;
  std::vector<unsigned char> cmyk_row;
  Decoded image;
};

JpegJob& JobOf(j_common_ptr info) {
  return *static_cast<JpegJob*>(info->client_data);
}

[[noreturn]] void JpegError(j_common_ptr info) {
  std::longjmp(JobOf(info).jump, 1);
}

// Warnings are silent, except that a file cut short is an error: the decoder
// would otherwise invent the missing pixels, as many as the header asks.
void JpegMessage(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) JpegError(info);
}

void JpegProgress(j_common_ptr info) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > kMaxJpegScans) JpegError(info);
}

bool RunJpegDecode(JpegJob& job, const unsigned char* bytes, std::size_t length) {
  if (setjmp(job.jump)) return false;
  jpeg_mem_src(&job.info, bytes, static_cast<unsigned long>(length));
  if (jpeg_read_header(&job.info, TRUE) != JPEG_HEADER_OK) return false;
  if (!AcceptableSize(job.info.image_width, job.info.image_height, length, 0)) return false;
  const bool cmyk = job.info.jpeg_color_space == JCS_CMYK || job.info.jpeg_color_space == JCS_YCCK;
  job.info.out_color_space = job.info.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE
                             : cmyk                                     ? JCS_CMYK
                                                                        : JCS_RGB;
  jpeg_start_decompress(&job.info);
  const int width = static_cast<int>(job.info.output_width);
  const int height = static_cast<int>(job.info.output_height);
  const int channels = cmyk ? 3 : job.info.output_components;
  const std::size_t row_bytes =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  job.image.pixels = Allocate(row_bytes * static_cast<std::size_t>(height));
  if (!job.image.pixels) return false;
  if (cmyk) job.cmyk_row.resize(static_cast<std::size_t>(width) * 4);
  while (job.info.output_scanline < job.info.output_height) {
    unsigned char* row = job.image.pixels.get() + job.info.output_scanline * row_bytes;
    JSAMPROW target = cmyk ? job.cmyk_row.data() : row;
    if (jpeg_read_scanlines(&job.info, &target, 1) != 1) return false;
    // Adobe's inverted CMYK: each colour is its ink times the black.
    for (int x = 0; cmyk && x < width; ++x) {
      const unsigned char* ink = job.cmyk_row.data() + x * 4;
      for (int c = 0; c < 3; ++c)
        row[x * 3 + c] = static_cast<unsigned char>(ink[c] * ink[3] / 255);
    }
  }
  job.image.width = width;
  job.image.height = height;
  job.image.channels = channels;
  return true;
}

Decoded DecodeJpeg(const unsigned char* bytes, std::size_t length) {
  JpegJob job;
  job.info.client_data = &job;
  job.info.err = jpeg_std_error(&job.errors);
  job.errors.error_exit = JpegError;
  job.errors.emit_message = JpegMessage;
  if (setjmp(job.jump)) {
    jpeg_destroy_decompress(&job.info);
    return {};
  }
  jpeg_create_decompress(&job.info);
  job.progress.progress_monitor = JpegProgress;
  job.info.progress = &job.progress;
  const bool decoded = RunJpegDecode(job, bytes, length);
  jpeg_destroy_decompress(&job.info);
  return decoded ? std::move(job.image) : Decoded{};
}

// ---- The other formats through stb_image ----

Decoded DecodeStb(const unsigned char* bytes, std::size_t length, bool flip) {
  if (length > static_cast<std::size_t>(INT_MAX)) return {};
  const int size = static_cast<int>(length);
  int width = 0, height = 0, channels = 0;
  const std::string_view text(reinterpret_cast<const char*>(bytes), length);
  if (!stbi_info_from_memory(bytes, size, &width, &height, &channels) ||
      !AcceptableSize(width, height, length, StbPixelsPerByte(text))) {
    return {};
  }
  stbi_set_flip_vertically_on_load_thread(flip ? 1 : 0);
  unsigned char* pixels = stbi_load_from_memory(bytes, size, &width, &height, &channels, 0);
  if (pixels == nullptr) return {};
  Decoded image;
  image.pixels =
      std::shared_ptr<unsigned char[]>(pixels, [](unsigned char* data) { stbi_image_free(data); });
  image.width = width;
  image.height = height;
  image.channels = channels;
  return image;
}

Decoded DecodeImage(const unsigned char* bytes, std::size_t length, bool flip) {
  if (bytes == nullptr || length == 0) return {};
  const std::string_view head(reinterpret_cast<const char*>(bytes),
                              std::min<std::size_t>(length, 8));
  Decoded image;
  if (IsPng(head) || IsJpeg(head)) {
    image = IsPng(head) ? DecodePng(bytes, length) : DecodeJpeg(bytes, length);
    if (image.pixels && flip) FlipRows(image);
  } else {
    image = DecodeStb(bytes, length, flip);
  }
  return image;
}

}  // namespace

template <typename T>
void ImageFile<T>::load(const std::string& path, bool flip) {
  g_flip_on_load.store(flip);
  if (auto embedded = CoreFiles::GetEmbeddedFileAsString(path)) {
    Decode(reinterpret_cast<const unsigned char*>(embedded->data()), embedded->size(), flip);
  } else {
    DecodeFile(path, flip);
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
void ImageFile<T>::DecodeFile(const std::string& path, bool flip) {
  // Only regular files: a FIFO or a device would block the reader or feed it
  // without end.
  std::error_code error;
  std::string bytes;
  if (std::filesystem::is_regular_file(path, error)) {
    const auto size = std::filesystem::file_size(path, error);
    std::ifstream file(path, std::ios::binary);
    if (!error && file && size <= static_cast<std::uintmax_t>(INT_MAX)) {
      bytes.resize(static_cast<std::size_t>(size));
      if (!file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) bytes.clear();
    }
  }
  Decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), flip);
}

template <typename T>
void ImageFile<T>::Decode(const unsigned char* bytes, std::size_t length, bool flip) {
  Decoded image = DecodeImage(bytes, length, flip);
  pixels = std::move(image.pixels);
  if (pixels) {
    is_loaded = true;
    width = image.width;
    height = image.height;
    channel_count = image.channels;
    pixel_count = width * height;
    byte_count = pixel_count * channel_count;
  } else {
    is_loaded = false;
    width = height = pixel_count = channel_count = byte_count = 0;
  }
}

template <typename T>
std::uint32_t ImageFile<T>::getPixelRGB(int x, int y) const {
  const int i = dataIndexFrom2DCoords(x, y);
  // The components read below must lie inside the pixels, whatever the public
  // fields say: an image with no pixels, or fields set by hand, must not be
  // read past its end.
  const int components = channel_count >= 3 ? 3 : 1;
  if (!is_loaded || !pixels || i < 0 || byte_count <= 0 || i > byte_count - components) {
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
      std::cerr << "[!] Warning: ImageFile does not support " << channel_count << "-channel images."
                << std::endl;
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
