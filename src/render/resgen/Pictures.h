// The pictures of the renderer's resources, made at build time: font atlases,
// colour ramps, the default texture, the window icon and the environment of
// image-based lighting.
#pragma once

#include <string>

namespace resgen {

// Writes `<out>/images/fonts/<name>.png` (coverage in alpha) and, with `sdf`,
// `<name>-sdf.png` (a signed distance field in alpha): 1900 x 976 pixels, the
// characters 32 to 126 in 19 x 5 cells, stored bottom row first so that the
// renderer's flipped load sees the first row of glyphs at v = 0, upright.
void WriteFontAtlas(const std::string& out, const std::string& name, const std::string& font_path,
                    bool sdf);

// The four colour-remap ramps, vertical with the low end at the bottom.
void WriteColorRamps(const std::string& out);

void WriteDefaultTexture(const std::string& out);
void WriteIcon(const std::string& out);

// The six cube faces `images/envmaps/SaintLazarusChurch/{pos,neg}{x,y,z}.jpg`
// and `images/surface_roughness.png`, `images/surface_metalness.png`.
void WriteEnvironment(const std::string& out);

// Writes a PNG, creating its folder; throws when it cannot.
void WritePng(const std::string& path, int width, int height, int channels,
              const unsigned char* pixels, bool bottom_row_first);
// Writes a JPEG (top row first), creating its folder; throws when it cannot.
void WriteJpeg(const std::string& path, int width, int height, int channels,
               const unsigned char* pixels);

}  // namespace resgen
