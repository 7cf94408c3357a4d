// The fonts the renderer registers, by the names forms use, with the width of
// a glyph quad in units of the font size. The atlas generator shapes each
// atlas for that width, so glyphs keep their proportions on screen.
#pragma once

#include <string_view>

namespace vlt::render {

struct FontFace {
  const char* name;
  float glyph_aspect;
};

inline constexpr FontFace kFontFaces[] = {
    {"slab", 1.4f},
    {"slab-sdf", 1.4f},
    {"slab-bold", 1.3f},
    {"slab-bold-sdf", 1.3f},
    {"roboto-mono", 1.1f},
    {"roboto-mono-sdf", 1.1f},
    {"roboto-mono-bold", 1.15f},
    {"roboto-mono-bold-sdf", 1.15f},
    {"fira-mono", 1.15f},
    {"fira-mono-sdf", 1.15f},
    {"fira-mono-bold", 1.1f},
    {"fira-mono-bold-sdf", 1.1f},
    {"office-code-pro", 1.1f},
    {"office-code-pro-sdf", 1.1f},
    {"office-code-pro-bold", 1.1f},
    {"office-code-pro-bold-sdf", 1.1f},
};

// "default" is a copy of this face.
inline constexpr std::string_view kDefaultFontFace = "fira-mono";

// The glyph grid of every atlas: 19 columns, 5 rows, characters 32 to 126.
inline constexpr int kAtlasColumns = 19;
inline constexpr int kAtlasRows = 5;
inline constexpr int kAtlasWidth = 1900;
inline constexpr int kAtlasHeight = 976;

// Font size to line height: a glyph quad is 2.2 font sizes high.
inline constexpr float kLineHeightFactor = 2.2f;

}  // namespace vlt::render
