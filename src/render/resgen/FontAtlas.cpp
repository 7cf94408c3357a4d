// Font atlases rasterised with stb_truetype: coverage atlases, and distance
// fields computed from a 4x supersampled coverage with an exact Euclidean
// distance transform.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <vector>

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb_truetype.h>

#include "render/FontFaces.h"
#include "render/resgen/Pictures.h"

namespace resgen {
namespace {

using vlt::render::kAtlasColumns;
using vlt::render::kAtlasHeight;
using vlt::render::kAtlasRows;
using vlt::render::kAtlasWidth;

// The 95 characters from 32 to 126 fill the 19 x 5 cells exactly, so a wider range needs a larger
// grid as well.
constexpr int kFirstChar = 32;
constexpr int kLastChar = 126;
constexpr double kCellWidth = static_cast<double>(kAtlasWidth) / kAtlasColumns;
// 976 / 5 gives 195.2, not a whole number, which is why this stays a double and the row tops are
// rounded one by one.
constexpr double kCellHeight = static_cast<double>(kAtlasHeight) / kAtlasRows;
constexpr int kSupersample = 4;
// Distance, in atlas pixels, over which a distance field falls from the edge
// value 0.5 to 0.
constexpr float kSpread = 8.0f;

// Maps "default" to the face it stands for, then searches the known faces. An unlisted name
// throws, because FitFont cannot choose a horizontal scale without the aspect.
float GlyphAspect(const std::string& name) {
  const std::string face = name == "default" ? std::string(vlt::render::kDefaultFontFace) : name;
  for (const vlt::render::FontFace& known : vlt::render::kFontFaces) {
    if (face == known.name) return known.glyph_aspect;
  }
  throw std::runtime_error("no glyph aspect for the font " + name);
}

std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read the font " + path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// How glyphs of one font sit in their cells, at a given supersampling.
struct Layout {
  // The two scales differ because a cell's pixels are stretched over a quad of other proportions;
  // the glyph looks right on the quad, not in the atlas.
  float scale_x = 1.0f;  // pixels per font unit
  float scale_y = 1.0f;
  float baseline = 0.0f;  // from the cell's top
};

// Scales such that a glyph's advance spans one font size and the glyph keeps
// its proportions on a quad `aspect` font sizes wide and 2.2 high, shrunk
// until every glyph fits its cell.
Layout FitFont(const stbtt_fontinfo& font, float aspect) {
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&font, &ascent, &descent, &gap);
  int advance = 0, bearing = 0;
  // The advance of '0' stands for the whole font, so the scales suit fixed-width faces best. It is
  // a divisor below, hence the check for a positive value.
  stbtt_GetCodepointHMetrics(&font, '0', &advance, &bearing);
  if (advance <= 0 || ascent - descent <= 0) throw std::runtime_error("font without metrics");

  Layout layout;
  // The cell's width covers `aspect` font sizes and its height 2.2, so one font size is 100 /
  // aspect pixels across and 195.2 / 2.2 = 88.7 pixels down. Dividing both by the same advance
  // keeps the proportions.
  layout.scale_x = static_cast<float>(kCellWidth / aspect / advance);
  layout.scale_y = static_cast<float>(kCellHeight / vlt::render::kLineHeightFactor / advance);
  float widest = 0.0f;
  for (int c = kFirstChar; c <= kLastChar; ++c) {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (stbtt_GetCodepointBox(&font, c, &x0, &y0, &x1, &y1)) {
      widest = std::max(widest, static_cast<float>(x1 - x0) * layout.scale_x);
    }
  }
  const float tall = static_cast<float>(ascent - descent) * layout.scale_y;
  // One factor for both axes keeps the proportions, and the 1.0 means glyphs are never enlarged.
  // The 0.96 leaves a margin of about 2% on either side, and the lower bound on `widest` avoids a
  // division by zero when no glyph has an outline.
  const float shrink =
      std::min({1.0f, 0.96f * static_cast<float>(kCellWidth) / std::max(widest, 1.0f),
                0.96f * static_cast<float>(kCellHeight) / tall});
  layout.scale_x *= shrink;
  layout.scale_y *= shrink;
  // Centres the band from ascent to descent in the cell; descent is normally negative, so the
  // difference is the full height. With ascent 800, descent -200 and a scale of 0.1, the band is
  // 100 pixels and the baseline lies at 47.6 + 80 = 127.6.
  const float band = static_cast<float>(ascent - descent) * layout.scale_y;
  layout.baseline =
      (static_cast<float>(kCellHeight) - band) / 2.0f + static_cast<float>(ascent) * layout.scale_y;
  return layout;
}

// Renders character c into a cell-sized coverage buffer (`factor` times the
// atlas resolution), its advance box centred in the cell.
void RenderGlyph(const stbtt_fontinfo& font, const Layout& base, int c, int factor,
                 std::vector<unsigned char>& cell, int cell_w, int cell_h) {
  // The buffer is reused from one character to the next, so it is cleared before the early return
  // below; a space then yields an empty cell.
  std::fill(cell.begin(), cell.end(), 0);
  const float sx = base.scale_x * factor;
  const float sy = base.scale_y * factor;
  int advance = 0, bearing = 0;
  stbtt_GetCodepointHMetrics(&font, c, &advance, &bearing);
  const float origin_x = (static_cast<float>(cell_w) - advance * sx) / 2.0f;
  const float origin_y = base.baseline * factor;
  // The origin is split in two: its fraction goes to the rasteriser as a subpixel shift, its whole
  // part is added to the bitmap box further down. An origin of 20.25 gives a shift of 0.25 and a
  // left edge of 20 + x0. The box and the bitmap must get the same shift, or their sizes may
  // disagree.
  const float shift_x = origin_x - std::floor(origin_x);
  const float shift_y = origin_y - std::floor(origin_y);
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  stbtt_GetCodepointBitmapBoxSubpixel(&font, c, sx, sy, shift_x, shift_y, &x0, &y0, &x1, &y1);
  const int w = x1 - x0, h = y1 - y0;
  if (w <= 0 || h <= 0) return;
  std::vector<unsigned char> glyph(static_cast<std::size_t>(w) * h);
  stbtt_MakeCodepointBitmapSubpixel(&font, glyph.data(), w, h, w, sx, sy, shift_x, shift_y, c);
  const int left = static_cast<int>(std::floor(origin_x)) + x0;
  const int top = static_cast<int>(std::floor(origin_y)) + y0;
  for (int y = 0; y < h; ++y) {
    const int cy = top + y;
    // Parts of a glyph that stick out of its cell are cut off, so they can neither write outside
    // the buffer nor spill into a neighbour.
    if (cy < 0 || cy >= cell_h) continue;
    for (int x = 0; x < w; ++x) {
      const int cx = left + x;
      if (cx < 0 || cx >= cell_w) continue;
      cell[static_cast<std::size_t>(cy) * cell_w + cx] = glyph[static_cast<std::size_t>(y) * w + x];
    }
  }
}

// Squared distance transform of one line (Felzenszwalb and Huttenlocher).
// The values are finite, so the parabola intersections never reach -inf and
// k never drops below 0.
void Transform1D(const std::vector<float>& f, std::vector<float>& d, std::vector<int>& v,
                 std::vector<float>& z, int n) {
  // Finds the lower envelope of the parabolas (x - q)^2 + f[q]. v holds the apexes of those on the
  // envelope, and parabola k is lowest between z[k] and z[k + 1], so z needs n + 1 entries. f and
  // d must be different vectors, since f is still read while d is written.
  constexpr float kInf = std::numeric_limits<float>::infinity();
  auto intersect = [&f](int q, int p) {
    // The x at which the parabolas of q and p cross; q and p must differ. With f zero at both, q =
    // 4 and p = 0 give 16 / 8 = 2, the midpoint.
    return ((f[q] + static_cast<float>(q) * q) - (f[p] + static_cast<float>(p) * p)) /
           (2.0f * static_cast<float>(q - p));
  };
  std::size_t k = 0;
  v[0] = 0;
  z[0] = -kInf;
  z[1] = kInf;
  for (int q = 1; q < n; ++q) {
    // A new parabola that crosses the last one at or before that one's start hides it completely,
    // so the last one is dropped and the crossing is taken with its predecessor.
    float s = intersect(q, v[k]);
    while (s <= z[k]) s = intersect(q, v[--k]);
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = kInf;
  }
  // The second pass walks the envelope from left to right; k only grows, which keeps the whole
  // transform linear in n. For f = {0, far, far} it gives {0, 1, 4}.
  k = 0;
  for (int q = 0; q < n; ++q) {
    while (z[k + 1] < static_cast<float>(q)) ++k;
    const float gap = static_cast<float>(q - v[k]);
    d[q] = gap * gap + f[v[k]];
  }
}

// Squared Euclidean distance of every pixel to the nearest pixel where
// `feature` holds.
std::vector<float> DistanceField(const std::vector<unsigned char>& inside, int w, int h,
                                 bool to_inside) {
  // Large but finite: with infinity, the difference of two featureless pixels in Transform1D would
  // be NaN. If the image has no feature at all, the results stay this huge and the caller's clamp
  // absorbs them.
  constexpr float kFar = 1e20f;
  std::vector<float> grid(static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < grid.size(); ++i) {
    const bool feature = (inside[i] >= 128) == to_inside;
    grid[i] = feature ? 0.0f : kFar;
  }
  // The work buffers serve both passes, so they take the longer side; Transform1D uses just the
  // first n entries.
  const int n = std::max(w, h);
  std::vector<float> f(static_cast<std::size_t>(n)), d(static_cast<std::size_t>(n));
  std::vector<int> v(static_cast<std::size_t>(n));
  std::vector<float> z(static_cast<std::size_t>(n) + 1);
  // Columns first, then rows over the column results: squared distances add up per axis, so two 1D
  // passes give the exact 2D distance.
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) f[y] = grid[static_cast<std::size_t>(y) * w + x];
    Transform1D(f, d, v, z, h);
    for (int y = 0; y < h; ++y) grid[static_cast<std::size_t>(y) * w + x] = d[y];
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) f[x] = grid[static_cast<std::size_t>(y) * w + x];
    Transform1D(f, d, v, z, w);
    for (int x = 0; x < w; ++x) grid[static_cast<std::size_t>(y) * w + x] = d[x];
  }
  return grid;
}

}  // namespace

void WriteFontAtlas(const std::string& out, const std::string& name, const std::string& font_path,
                    bool sdf) {
  // stbtt_fontinfo keeps a pointer into these bytes, so they must outlive each use of `font`.
  const std::vector<unsigned char> bytes = ReadFile(font_path);
  stbtt_fontinfo font;
  if (!stbtt_InitFont(&font, bytes.data(), stbtt_GetFontOffsetForIndex(bytes.data(), 0))) {
    throw std::runtime_error("cannot parse the font " + font_path);
  }
  const Layout layout = FitFont(font, GlyphAspect(name));

  const int cell_w = static_cast<int>(kCellWidth);
  const int cell_h = static_cast<int>(std::ceil(kCellHeight));
  const int big_w = cell_w * kSupersample;
  const int big_h = cell_h * kSupersample;
  std::vector<unsigned char> plain(static_cast<std::size_t>(kAtlasWidth) * kAtlasHeight * 4, 255);
  std::vector<unsigned char> field = plain;
  std::vector<unsigned char> cell(static_cast<std::size_t>(cell_w) * cell_h);
  std::vector<unsigned char> big(static_cast<std::size_t>(big_w) * big_h);
  // Colour stays white throughout and the shape lives in alpha alone, which starts at 0 so that
  // pixels no glyph reaches are transparent.
  for (std::size_t i = 3; i < plain.size(); i += 4) plain[i] = field[i] = 0;

  for (int c = kFirstChar; c <= kLastChar; ++c) {
    // For 'A' (65), g is 33: column 14 and row 1, so left is 1400 and top is 195.2 rounded to 195.
    const int g = c - kFirstChar;
    const int left = (g % kAtlasColumns) * cell_w;
    const int top = static_cast<int>(std::lround((g / kAtlasColumns) * kCellHeight));
    auto alpha = [&](std::vector<unsigned char>& atlas, int x, int y) -> unsigned char* {
      const int ax = left + x, ay = top + y;
      // Cells are 196 pixels high after rounding up, and the last row starts at 781, so its final
      // line would be 977 - 1 = 976, just past the atlas. Such pixels are skipped.
      if (ax >= kAtlasWidth || ay >= kAtlasHeight) return nullptr;
      return &atlas[(static_cast<std::size_t>(ay) * kAtlasWidth + ax) * 4 + 3];
    };

    RenderGlyph(font, layout, c, 1, cell, cell_w, cell_h);
    for (int y = 0; y < cell_h; ++y) {
      for (int x = 0; x < cell_w; ++x) {
        if (unsigned char* a = alpha(plain, x, y))
          *a = cell[static_cast<std::size_t>(y) * cell_w + x];
      }
    }
    if (!sdf) continue;

    RenderGlyph(font, layout, c, kSupersample, big, big_w, big_h);
    const std::vector<float> to_inside = DistanceField(big, big_w, big_h, true);
    const std::vector<float> to_outside = DistanceField(big, big_w, big_h, false);
    for (int y = 0; y < cell_h; ++y) {
      for (int x = 0; x < cell_w; ++x) {
        // Takes the sample near the middle of each 4 x 4 block: atlas column 10 reads supersampled
        // column 42.
        const std::size_t at =
            static_cast<std::size_t>(y * kSupersample + kSupersample / 2) * big_w +
            static_cast<std::size_t>(x * kSupersample + kSupersample / 2);
        // One of the two distances is zero at any pixel, so the difference is positive inside the
        // glyph and negative outside. Dividing by the supersampling turns it into atlas pixels.
        const float signed_distance =
            (std::sqrt(to_outside[at]) - std::sqrt(to_inside[at])) / kSupersample;
        // Four pixels outside the edge give 0.5 - 4 / 16 = 0.25, stored as 64; eight or more give
        // 0.
        const float value = std::clamp(0.5f + signed_distance / (2.0f * kSpread), 0.0f, 1.0f);
        if (unsigned char* a = alpha(field, x, y))
          *a = static_cast<unsigned char>(std::lround(value * 255));
      }
    }
  }

  const std::string folder = out + "/images/fonts/";
  WritePng(folder + name + ".png", kAtlasWidth, kAtlasHeight, 4, plain.data(), true);
  if (sdf) WritePng(folder + name + "-sdf.png", kAtlasWidth, kAtlasHeight, 4, field.data(), true);
}

}  // namespace resgen
