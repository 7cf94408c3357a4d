// Colour ramps, the default texture and the window icon, drawn in code.
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

#include "render/resgen/Pictures.h"

namespace resgen {
namespace {

using Rgb = std::array<float, 3>;

// Clamping comes before the conversion, so a ramp that overshoots [0, 1] saturates instead of
// wrapping round. 0.5 becomes 127.5 and is rounded up to 128.
unsigned char Byte(float value) {
  return static_cast<unsigned char>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

// The turbo map as a polynomial in t.
Rgb Turbo(float t) {
  // Doubles, because large terms of opposite sign nearly cancel here. The result is not clamped;
  // Byte does that. At t = 0 the constants remain, giving the bytes 35, 23, 27.
  const double x = t, x2 = x * x, x3 = x2 * x, x4 = x3 * x, x5 = x4 * x;
  const double r = 0.13572138 + 4.61539260 * x - 42.66032258 * x2 + 132.13108234 * x3 -
                   152.94239396 * x4 + 59.28637943 * x5;
  const double g = 0.09140261 + 2.19418839 * x + 4.84296658 * x2 - 14.18503333 * x3 +
                   4.27729857 * x4 + 2.82956604 * x5;
  const double b = 0.10667330 + 12.64194608 * x - 60.58204836 * x2 + 110.36276771 * x3 -
                   89.90310912 * x4 + 27.34824973 * x5;
  return {static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)};
}

// Each channel is a trapezoid over 4t: full within 0.5 of its centre and zero from 1.5 on. At t =
// 0.5, 4t is 2, so green is 1 and red and blue are both 0.5.
Rgb Jet(float t) {
  auto band = [t](float centre) {
    return std::clamp(1.5f - std::abs(4.0f * t - centre), 0.0f, 1.0f);
  };
  return {band(3.0f), band(2.0f), band(1.0f)};
}

// Violet at the low end through blue, green and yellow to red.
Rgb Rainbow(float t) {
  // The hue counts sixths of the colour wheel, from 4.5 at t = 0 down to 0 at t = 1; x is the
  // channel that rises or falls within a sixth. At t = 0.5 the hue is 2.25 and x is 0.25, which
  // gives {0, 1, 0.25}. With t in [0, 1], the default case stands for sixth 4.
  const float hue = (1.0f - t) * 0.75f * 6.0f;
  const float x = 1.0f - std::abs(std::fmod(hue, 2.0f) - 1.0f);
  switch (static_cast<int>(hue)) {
    case 0:
      return {1.0f, x, 0.0f};
    case 1:
      return {x, 1.0f, 0.0f};
    case 2:
      return {0.0f, 1.0f, x};
    case 3:
      return {0.0f, x, 1.0f};
    default:
      return {x, 0.0f, 1.0f};
  }
}

// Shaded relief: deep slate in the shadows to warm paper in the light.
Rgb Hillshade(float t) {
  // The smoothstep flattens both ends of the ramp, so contrast is strongest in the mid-tones. The
  // colour runs from (0.08, 0.09, 0.12) to (0.95, 0.94, 0.88).
  const float s = t * t * (3.0f - 2.0f * t);
  return {0.08f + 0.87f * s, 0.09f + 0.85f * s, 0.12f + 0.76f * s};
}

// Calls the ramp once per row and repeats the colour across it. Dividing by kHeight - 1 makes both
// ends exact: row 0 gets t = 1 and row 255 gets t = 0.
void WriteRamp(const std::string& path, const std::function<Rgb(float)>& ramp) {
  constexpr int kWidth = 16;
  constexpr int kHeight = 256;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    // Row 0 of the file is its top: the high end of the ramp.
    const Rgb rgb = ramp(1.0f - static_cast<float>(y) / (kHeight - 1));
    for (int x = 0; x < kWidth; ++x) {
      for (int c = 0; c < 3; ++c) {
        pixels[(static_cast<std::size_t>(y) * kWidth + x) * 3 + c] =
            Byte(rgb[static_cast<std::size_t>(c)]);
      }
    }
  }
  WritePng(path, kWidth, kHeight, 3, pixels.data(), false);
}

// The ramp laid out left (low) to right (high), for strips under a histogram.
void WriteStrip(const std::string& path, const std::function<Rgb(float)>& ramp) {
  constexpr int kWidth = 256;
  constexpr int kHeight = 8;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(kWidth) * kHeight * 3);
  for (int x = 0; x < kWidth; ++x) {
    // Column 0 gets t = 0 and column 255 gets t = 1.
    const Rgb rgb = ramp(static_cast<float>(x) / (kWidth - 1));
    for (int y = 0; y < kHeight; ++y) {
      for (int c = 0; c < 3; ++c) {
        pixels[(static_cast<std::size_t>(y) * kWidth + x) * 3 + c] =
            Byte(rgb[static_cast<std::size_t>(c)]);
      }
    }
  }
  WritePng(path, kWidth, kHeight, 3, pixels.data(), false);
}

// Projects the point onto the segment and clamps to its ends, which gives strokes round caps. The
// ends must differ, or the division is 0 / 0. For (5, 4) and the segment (0, 0) to (2, 0), t is
// clamped from 2.5 to 1 and the distance is hypot(3, 4) = 5.
float SegmentDistance(float px, float py, float ax, float ay, float bx, float by) {
  const float dx = bx - ax, dy = by - ay;
  const float t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Rises from 0 at edge0 to 1 at edge1, with 0.5 halfway; the edges must differ.
float Smooth(float edge0, float edge1, float x) {
  const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

}  // namespace

void WritePng(const std::string& path, int width, int height, int channels,
              const unsigned char* pixels, bool bottom_row_first) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The flip setting persists inside stb between calls, so both writers set it before they write.
  // Rows must be packed without padding, as the stride is width * channels.
  stbi_flip_vertically_on_write(bottom_row_first ? 1 : 0);
  if (stbi_write_png(path.c_str(), width, height, channels, pixels, width * channels) == 0) {
    throw std::runtime_error("cannot write " + path);
  }
}

void WriteJpeg(const std::string& path, int width, int height, int channels,
               const unsigned char* pixels) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  stbi_flip_vertically_on_write(0);
  // 92 is the JPEG quality, on a scale up to 100.
  if (stbi_write_jpg(path.c_str(), width, height, channels, pixels, 92) == 0) {
    throw std::runtime_error("cannot write " + path);
  }
}

void WriteColorRamps(const std::string& out) {
  WriteRamp(out + "/images/turbo.png", Turbo);
  WriteStrip(out + "/images/turbo_image.png", Turbo);
  WriteRamp(out + "/images/jet.png", Jet);
  WriteRamp(out + "/images/rainbow.png", Rainbow);
  WriteRamp(out + "/images/hillshade.png", Hillshade);
}

void WriteDefaultTexture(const std::string& out) {
  // A quiet checkerboard with a finer grid, so that texture coordinates and
  // orientation are visible on any surface; a warm mark in the top-left cell.
  constexpr int kSide = 256;
  constexpr int kSquare = 32;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(kSide) * kSide * 3);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      // Squares whose column and row indices add up to an odd number are dark: pixel (40, 10) lies
      // in square (1, 0).
      const bool dark = ((x / kSquare) + (y / kSquare)) % 2 == 1;
      Rgb rgb = dark ? Rgb{0.42f, 0.45f, 0.5f} : Rgb{0.7f, 0.72f, 0.76f};
      // Later assignments win: grid lines cover the checkerboard, and the mark covers the square's
      // fill but stops short of its lines.
      if (x % kSquare == 0 || y % kSquare == 0) rgb = {0.3f, 0.33f, 0.38f};
      if (x < kSquare && y < kSquare && x > 8 && x < 24 && y > 8 && y < 24)
        rgb = {1.0f, 0.85f, 0.2f};
      for (int c = 0; c < 3; ++c) {
        pixels[(static_cast<std::size_t>(y) * kSide + x) * 3 + c] =
            Byte(rgb[static_cast<std::size_t>(c)]);
      }
    }
  }
  WritePng(out + "/images/ui/default_texture.png", kSide, kSide, 3, pixels.data(), false);
}

void WriteIcon(const std::string& out) {
  // A "V" in the engine's amber on a rounded tile of its panel blue.
  constexpr int kSide = 256;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(kSide) * kSide * 4);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      // Sampling at pixel centres keeps the shapes symmetric about 0.5.
      const float u = (x + 0.5f) / kSide, v = (y + 0.5f) / kSide;
      // Rounded tile: distance outside a square inset by the corner radius.
      const float radius = 0.18f;
      // The inner square reaches 0.28 from the centre and the radius adds 0.18, so straight sides
      // lie at 0.46. The soft edge of 0.008 is about two pixels wide.
      const float qx = std::max(std::abs(u - 0.5f) - (0.46f - radius), 0.0f);
      const float qy = std::max(std::abs(v - 0.5f) - (0.46f - radius), 0.0f);
      const float tile = 1.0f - Smooth(radius - 0.004f, radius + 0.004f, std::hypot(qx, qy));
      // v grows downwards, so the two strokes start at the top and meet at (0.5, 0.76).
      const float stroke = std::min(SegmentDistance(u, v, 0.27f, 0.26f, 0.5f, 0.76f),
                                    SegmentDistance(u, v, 0.5f, 0.76f, 0.73f, 0.26f));
      const float mark = 1.0f - Smooth(0.062f, 0.07f, stroke);
      const Rgb tile_rgb = {0.02f, 0.16f + 0.1f * (1.0f - v), 0.24f + 0.12f * (1.0f - v)};
      const Rgb mark_rgb = {1.0f, 0.85f - 0.25f * v, 0.2f};
      std::size_t at = (static_cast<std::size_t>(y) * kSide + x) * 4;
      // The mark is blended over the tile's colour, while alpha comes from the tile alone.
      for (std::size_t c = 0; c < 3; ++c)
        pixels[at + c] = Byte(tile_rgb[c] * (1 - mark) + mark_rgb[c] * mark);
      pixels[at + 3] = Byte(tile);
    }
  }
  WritePng(out + "/images/VLogo_256x256.png", kSide, kSide, 4, pixels.data(), false);
}

}  // namespace resgen
