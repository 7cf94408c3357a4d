// The environment of image-based lighting, drawn in code: the six faces of a
// cube map of a vaulted stone interior (bright oculus and tall windows above,
// a dark tiled floor below) and the surface roughness and metalness images.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "render/resgen/Pictures.h"

namespace resgen {
namespace {

using Rgb = std::array<float, 3>;
constexpr float kPi = 3.14159265f;

unsigned char Byte(float value) {
  return static_cast<unsigned char>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

Rgb Mix(const Rgb& a, const Rgb& b, float t) {
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

float Smooth(float edge0, float edge1, float x) {
  const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// A repeatable value in [0, 1) for an integer cell.
float Hash(int x, int y) {
  std::uint32_t h =
      static_cast<std::uint32_t>(x) * 0x8da6b343u ^ static_cast<std::uint32_t>(y) * 0xd8163841u;
  h ^= h >> 13;
  h *= 0x85ebca6bu;
  h ^= h >> 16;
  return static_cast<float>(h & 0xffffu) / 65536.0f;
}

// The colour seen along the unit direction (x, y, z), y up.
Rgb Interior(float x, float y, float z) {
  const float azimuth = std::atan2(x, z);
  const float horizontal = std::hypot(x, z);
  const float elevation = std::atan2(y, horizontal);

  // Floor: marble tiles seen on the plane one unit below the eye.
  if (y < -0.25f) {
    const float u = x / -y;
    const float v = z / -y;
    const int cu = static_cast<int>(std::floor(u * 1.5f));
    const int cv = static_cast<int>(std::floor(v * 1.5f));
    const bool light = ((cu + cv) & 1) == 0;
    const float vein = 0.06f * Hash(cu * 7, cv * 13);
    Rgb tile = light ? Rgb{0.3f + vein, 0.27f + vein, 0.23f + vein} : Rgb{0.08f, 0.06f, 0.05f};
    // The floor fades into the wall's foot.
    return Mix(tile, Rgb{0.3f, 0.24f, 0.18f}, Smooth(-0.45f, -0.25f, y));
  }

  // Walls: warm stone courses, with eight tall arched windows.
  if (elevation < 0.55f) {
    const float course = elevation * 14.0f;
    const int row = static_cast<int>(std::floor(course));
    const float block = azimuth * 6.0f + (row & 1) * 0.5f;
    const bool joint = course - std::floor(course) < 0.08f || block - std::floor(block) < 0.04f;
    const float tone = 0.08f * Hash(row, static_cast<int>(std::floor(block)));
    Rgb stone = joint ? Rgb{0.22f, 0.18f, 0.14f} : Rgb{0.5f + tone, 0.41f + tone, 0.3f + tone};
    const float sector = azimuth / (2.0f * kPi) * 8.0f;
    const float across = std::abs(sector - std::round(sector)) / 0.09f;  // < 1 inside a window
    const float top = 0.42f - 0.14f * across * across;                   // the arch
    if (across < 1.0f && elevation > 0.02f && elevation < top) {
      const float glow = 0.8f + 0.2f * Smooth(0.0f, top, elevation);
      return {0.92f * glow, 0.95f * glow, 1.0f * glow};
    }
    return stone;
  }

  // Vault: ribs meeting at a bright oculus.
  const float rib = std::abs(std::sin(azimuth * 4.0f));
  Rgb vault = Mix(Rgb{0.62f, 0.52f, 0.4f}, Rgb{0.4f, 0.32f, 0.24f}, Smooth(0.0f, 0.08f, rib));
  vault = Mix(vault, Rgb{0.75f, 0.66f, 0.52f}, Smooth(0.9f, 1.25f, elevation));
  return Mix(vault, Rgb{1.0f, 0.98f, 0.92f}, Smooth(1.3f, 1.36f, elevation));
}

struct Face {
  const char* name;
  // The direction of texel (s, t) in [-1, 1]: the GL's cube-map convention.
  std::array<float, 3> (*direction)(float s, float t);
};

constexpr Face kFaces[] = {
    {"posx",
     [](float s, float t) {
       return std::array<float, 3>{1.0f, -t, -s};
     }},
    {"negx",
     [](float s, float t) {
       return std::array<float, 3>{-1.0f, -t, s};
     }},
    {"posy",
     [](float s, float t) {
       return std::array<float, 3>{s, 1.0f, t};
     }},
    {"negy",
     [](float s, float t) {
       return std::array<float, 3>{s, -1.0f, -t};
     }},
    {"posz",
     [](float s, float t) {
       return std::array<float, 3>{s, -t, 1.0f};
     }},
    {"negz",
     [](float s, float t) {
       return std::array<float, 3>{-s, -t, -1.0f};
     }},
};

// A grey image of `side` x `side` whose value at (x, y) `value` gives.
template <typename Value>
void WriteGrey(const std::string& path, int side, Value value) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(side) * side);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x)
      pixels[static_cast<std::size_t>(y) * side + x] = Byte(value(x, y));
  }
  WritePng(path, side, side, 1, pixels.data(), false);
}

}  // namespace

void WriteEnvironment(const std::string& out) {
  // Row 0 of each face file is t = -1, as the cube map takes it unflipped.
  constexpr int kSide = 256;
  constexpr int kSamples = 2;  // per axis, against stair-stepped edges
  std::vector<unsigned char> pixels(static_cast<std::size_t>(kSide) * kSide * 3);
  for (const Face& face : kFaces) {
    for (int row = 0; row < kSide; ++row) {
      for (int column = 0; column < kSide; ++column) {
        Rgb sum{0.0f, 0.0f, 0.0f};
        for (int i = 0; i < kSamples * kSamples; ++i) {
          const float s = 2.0f * (column + (i % kSamples + 0.5f) / kSamples) / kSide - 1.0f;
          const float t = 2.0f * (row + (i / kSamples + 0.5f) / kSamples) / kSide - 1.0f;
          const auto d = face.direction(s, t);
          const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
          const Rgb c = Interior(d[0] / length, d[1] / length, d[2] / length);
          for (std::size_t k = 0; k < 3; ++k) sum[k] += c[k] / (kSamples * kSamples);
        }
        const std::size_t at = (static_cast<std::size_t>(row) * kSide + column) * 3;
        for (std::size_t k = 0; k < 3; ++k) pixels[at + k] = Byte(sum[k]);
      }
    }
    WriteJpeg(out + "/images/envmaps/SaintLazarusChurch/" + face.name + ".jpg", kSide, kSide, 3,
              pixels.data());
  }

  // Brushed metal: fine streaks along x, rough between 0.8 and 1 of the
  // roughness setting; metal almost everywhere, a little less in faint spots.
  WriteGrey(out + "/images/surface_roughness.png", 256,
            [](int x, int y) { return 0.8f + 0.12f * Hash(0, y) + 0.08f * Hash(x / 16, y); });
  WriteGrey(out + "/images/surface_metalness.png", 256,
            [](int x, int y) { return 1.0f - 0.08f * Smooth(0.7f, 1.0f, Hash(x / 32, y / 32)); });
}

}  // namespace resgen
