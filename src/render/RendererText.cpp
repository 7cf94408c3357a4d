// Text: glyph quads binned per font, the layout of text forms, forms printed
// as lines of text, and the properties that print a form ("as_text",
// "interface", "data_value").
#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>

#include "form/FormFields.h"
#include "render/FontFaces.h"
#include "render/FormRows.h"
#include "render/RendererOpenGL3.h"
#include "render/TextLayout.h"

using vlt::render::ChildRGB;
using vlt::render::ChildRGBA;
using vlt::render::ChildValue;
using vlt::render::ChildWord;
using vlt::render::ChildXYZ;
using vlt::render::IsSwitchedOn;
using vlt::render::kMaxCellWidth;
using vlt::render::PickIdWords;
using vlt::render::RGBAOf;
using vlt::render::RowValue;
using vlt::render::SwitchOf;
using vlt::render::ValueOf;
using vlt::render::Vec3Of;
using vlt::render::WholeInt;
using vlt::render::WholeValue;
using vlt::render::WordOf;

namespace {

const glm::vec3 kTextColor(0.8f, 0.8f, 0.87f);
const glm::vec3 kBackplateColor(0.15f);
const glm::vec4 kSelectedLineColor(1.0f, 0.3f, 1.0f, 1.0f);
const std::string kDefaultFont = "default";
// Passed where binText wants a selection or a gradient by reference and there is none: fewer than
// two selection entries mark no cell, and an empty gradient leaves every glyph in the flat color.
const std::vector<int> kNoSelection;
const std::vector<glm::vec3> kNoGradient;

// Deeper than this a printed tree stops: a link back to an ancestor would
// otherwise print forever.
constexpr int kMaxPrintDepth = 64;

// Returns `v` scaled to length 1, or `fallback` unscaled when the length is zero, infinite or NaN;
// NaN fails the `> 0` test, so it needs no check of its own.
glm::vec3 UnitOr(const glm::vec3& v, const glm::vec3& fallback) {
  const float length = glm::length(v);
  return length > 0.0f && std::isfinite(length) ? v / length : fallback;
}

// The cursor a "cursor_position" shows by its "display": a bar for 1, a blank
// for 0, nothing otherwise (or without "display").
std::string_view CursorMark(const Form& cursor_position) {
  // The views returned here point at string literals, so they stay valid after the form is gone.
  // An empty one is inserted into a text as nothing, which lets callers skip a test.
  const Form* display = cursor_position.GetPropertyPointer("display");
  if (display == nullptr) return {};
  const float shown = RowValue(*display, 0);
  if (shown == 1.0f) return "|";
  if (shown == 0.0f) return " ";
  return {};
}

// An index read from a form, within [0, length].
std::size_t ClampedIndex(float value, std::size_t length) {
  // Clamping comes before the cast to an unsigned type: a negative value cast first would turn
  // into a huge index.
  return static_cast<std::size_t>(
      std::clamp<long long>(WholeValue(value), 0, static_cast<long long>(length)));
}

// The edit cursor counts characters: the byte where the character it stands
// before begins, so a cursor after "é" is not drawn inside it.
std::size_t CursorByte(float value, const std::string& word) {
  // A word has at most as many characters as bytes, so its byte size is a sufficient upper bound
  // here; the loop stops at the end of the word in any case.
  const std::size_t characters = ClampedIndex(value, word.size());
  std::size_t offset = 0;
  for (std::size_t k = 0; k < characters && offset < word.size(); ++k) {
    // Steps over a lead byte, then over the continuation bytes (binary 10xxxxxx) that belong to
    // it. In "éa", cursor 1 gives byte 2 and cursor 2 gives byte 3.
    ++offset;
    while (offset < word.size() && (static_cast<unsigned char>(word[offset]) & 0xC0) == 0x80)
      ++offset;
  }
  return offset;
}

// The parts of a model node that its text view prints.
bool IsOnnxTextPart(std::string_view type) {
  // Compares whole names. render_text uses it to leave out other children of a "node" that has
  // "onnx_text", so a part missing from this list does not print there.
  for (std::string_view part : {"attributes", "doc_string", "domain", "inputs", "name", "op_type",
                                "outputs", "_onnx_text"}) {
    if (type == part) return true;
  }
  return false;
}

// `text` cut, or padded with NUL characters, to `length` characters.
void FitTo(std::string& text, std::size_t length) {
  // NUL fits as padding because binText gives it a cell and draws nothing in it, so whatever is
  // appended afterwards keeps its column.
  text.resize(length, '\0');
}

}  // namespace

// Lays the text out on a grid of `chars_per_line` columns, one cell per byte, and pushes one glyph
// for each printable byte, then the optional plate behind them. It does not break lines at
// newlines: a byte's index alone decides its row and column. `font` and `discard_by_alpha` only
// choose among the renderer's own bins, so they have no effect when `font_bin` is given.
void RendererOpenGL3::binText(std::string_view text, const glm::vec3& position,
                              const glm::uvec2& id, unsigned chars_per_line, bool billboard,
                              const glm::vec3& color, const glm::vec4& highlight,
                              const std::vector<int>& selection, float font_size,
                              const std::vector<glm::vec3>& gradient, const std::string& font,
                              bool discard_by_alpha, bool backplate,
                              const glm::vec3& backplate_color, std::string_view align,
                              std::string_view valign, FontBin* font_bin, Bin* backplate_bin,
                              std::optional<float> shrink_to) {
  const std::size_t n = text.size();
  // Beyond this point n is at least 1, which the plate's `(n - 1) / L` relies on.
  if (n == 0) return;
  // The renderer's own bins belong to the main thread.
  if (graph_worker != nullptr && (font_bin == nullptr || (backplate && backplate_bin == nullptr))) {
    // Nothing has been pushed yet, so the flag can ask for the whole text to be handled on the
    // main thread without leaving half of it in a bin.
    graph_worker->needs_main_thread = true;
    return;
  }
  FontBin& glyphs = font_bin != nullptr ? *font_bin : fonts[FontKey(font, discard_by_alpha)];
  // L divides and takes remainders below, so a zero is raised to 1.
  const std::size_t L = chars_per_line == 0 ? 1 : chars_per_line;
  // Cells in the longest row: 10 characters at 40 per line give 10, and 100 characters give 40.
  const float m = static_cast<float>(std::min(L, n));

  // Size and cell metrics: lines are taller in an orthographic panel, which
  // stretches its square span to the panel's shape.
  float s = font_size;
  // Scales the row down to the width that `shrink_to` cells have at full size. With m = 20 and a
  // limit of 10, s is half of font_size; a row within the limit keeps its size.
  if (shrink_to && m > *shrink_to) s = font_size * *shrink_to / m;
  const float k = currentCamera.isOrtho ? currentCamera.aspect : 1.0f;
  const float H = vlt::render::kLineHeightFactor * s * k;
  // W is the width of a glyph's quad, while columns advance by s, so quads may be wider or
  // narrower than their cells.
  const float W = glyphs.glyph_aspect * s;

  // Axes: the screen's right and up for a billboard, the world's otherwise.
  glm::vec3 R(1.0f, 0.0f, 0.0f), U(0.0f, 1.0f, 0.0f);
  if (billboard) {
    R = UnitOr(currentCamera.screenPanX, R);
    U = UnitOr(currentCamera.screenPanY, U);
  }
  // For the world axes N is +z. cell_centre subtracts depth along N, so a larger depth lies
  // further behind the text.
  const glm::vec3 N = UnitOr(glm::cross(R, U), glm::vec3(0.0f, 0.0f, 1.0f));

  // The selection covers the cells three after the given indices: printed
  // words carry a three-character prefix.
  const bool selecting = selection.size() >= 2;
  const long long select_from = selecting ? selection[0] + 3LL : 0;
  // Both ends are inclusive, so without a selection the pair 0 and -1 makes an empty range.
  const long long select_to = selecting ? selection[1] + 3LL : -1;

  // Horizontal shift in cells. For m = 4, "left" puts the first centre at +0.5, "right" puts the
  // last at -0.5, and "center" spreads them from -1.5 to 1.5. Any other word leaves 0, which
  // centres the first cell on `position`. Rows share one shift, so a short last row starts in the
  // same column as the others.
  float ah = 0.0f;
  if (align == "left") {
    ah = 0.5f;
  } else if (align == "right") {
    ah = 0.5f - m;
  } else if (align == "center") {
    ah = 0.5f - m / 2.0f;
  }
  const float lines = std::ceil(static_cast<float>(n) / static_cast<float>(L));
  // Vertical shift in lines, counted downwards. For 3 lines, "middle" gives -1, so the rows sit
  // one line above, on and one line below `position`; "bottom" gives -2.5, so the last row's
  // centre is half a line above it.
  float av = 0.0f;
  if (valign == "top") {
    av = 0.5f;
  } else if (valign == "middle" || valign == "center") {
    av = 0.5f - lines / 2.0f;
  } else if (valign == "bottom") {
    av = 0.5f - lines;
  }
  auto cell_centre = [&](float col, float row, float depth) {
    return position + (col + ah) * s * R - (row + av) * H * U - depth * N;
  };

  // Glyph corners around a cell centre; the top of a glyph lies a hair in
  // front of its bottom, so that overlapping neighbours settle their order.
  const glm::vec3 BL = -W / 2 * R - H / 2 * U + glm::vec3(0, 0, 0.001f * N.z);
  // Only the plate below uses these four corners; the glyphs get the same extents through the
  // run's half_across, half_up and lift.
  const glm::vec3 BR = W / 2 * R - H / 2 * U;
  const glm::vec3 TR = W / 2 * R + H / 2 * U + glm::vec3(0, 0, 0.001f * N.z);
  const glm::vec3 TL = -W / 2 * R + H / 2 * U + glm::vec3(0, 0, 0.002f * N.z);

  // The glyphs share one run, started with the first of them: their quad's
  // axes and depth lift under the current model matrix, their highlight and
  // their id.
  const glm::mat3 turn(Bin::current_axis);
  FontBin::Run run;
  run.half_across = turn * (W / 2 * R);
  run.half_up = turn * (H / 2 * U);
  run.lift = turn * glm::vec3(0, 0, 0.001f * N.z);
  run.highlight = highlight;
  run.id_low = id.x;
  run.id_high = id.y;
  // The run is started at the first glyph that is really pushed, so a text of nothing but control
  // characters and non-ASCII bytes leaves no empty run in the bin.
  bool run_started = false;

  for (std::size_t i = 0; i < n; ++i) {
    // As a signed char a byte above 127 is negative, so the test against 32 catches it too. A
    // two-byte character therefore takes two blank cells.
    const auto c = static_cast<signed char>(text[i]);
    // Control characters and bytes above 127 take a cell and draw nothing.
    if (c < 32 || c > 126) continue;
    const glm::vec3 q = cell_centre(static_cast<float>(i % L), static_cast<float>(i / L), 0.0001f);

    glm::vec3 rgb = color;
    if (!gradient.empty()) {
      // Spreads the stops evenly from the first byte to the last. With n = 5 and 3 stops, byte 1
      // gets t = 0.5, half of stop 0 and half of stop 1, and byte 4 gets t = 2, exactly the last
      // stop. A single byte takes the first stop, which avoids dividing by zero.
      const double t = n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) *
                                   static_cast<double>(gradient.size() - 1)
                             : 0.0;
      const double lo = std::floor(t), hi = std::ceil(t);
      const auto f = static_cast<float>(t - lo);
      rgb = f * gradient[static_cast<std::size_t>(hi)] +
            (1.0f - f) * gradient[static_cast<std::size_t>(lo)];
    }
    const auto index = static_cast<long long>(i);
    if (!run_started) glyphs.startRun(run);
    run_started = true;
    // Glyphs are numbered from the space: ' ' is 0 and '~' is 94.
    glyphs.push(q, rgb, static_cast<unsigned>(c - 32),
                selecting && select_from <= index && index <= select_to);
  }

  if (!backplate) return;
  // The plate spans L cells and every line, half a glyph beyond the corner
  // cells, behind the glyphs.
  Bin& plate = backplate_bin != nullptr ? *backplate_bin : flat_triangle_bin;
  // Row of the last byte, counted from 0: 81 bytes at 40 per line give 80 / 40 = 2, the third row.
  const auto last_row = static_cast<float>((n - 1) / L);
  const float last_col = static_cast<float>(L - 1);
  const glm::vec3 pbl = cell_centre(0, last_row, 0.0021f) + 1.5f * BL;
  const glm::vec3 pbr = cell_centre(last_col, lines - 1, 0.0021f) + 1.5f * BR;
  const glm::vec3 ptr = cell_centre(last_col, 0, 0.0021f) + 1.5f * TR;
  const glm::vec3 ptl = cell_centre(0, 0, 0.0021f) + 1.5f * TL;
  const glm::vec3 plate_normal = -vlt::render::FaceNormal(pbl, pbr, ptr);
  // Two triangles that share the diagonal from bottom left to top right.
  for (const glm::vec3& corner : {pbl, pbr, ptr, pbl, ptr, ptl}) {
    plate.push({corner, backplate_color, glm::vec4(0.0f), glm::vec2(0.0f), plate_normal}, id, true);
  }
}

// Sends the glyphs to the caller's bin. With a null `backplate_bin` a plate goes to
// flat_triangle_bin, or, on a worker, makes binText set needs_main_thread and push nothing.
void RendererOpenGL3::textExtraction(const Form& form, const Defaults& defaults, FontBin& font_bin,
                                     Bin* backplate_bin) {
  LayOutText(form, defaults, &font_bin, backplate_bin);
}

// Turns a form's properties into one binText call. The order matters: the text is chosen, replaced
// for editing, masked if hidden, and only then given its prefix and postfix, so these stay
// readable around hidden input. Width and selection use the length of that finished text, and
// wrapping comes last.
void RendererOpenGL3::LayOutText(const Form& form, const Defaults& defaults, FontBin* font_bin,
                                 Bin* backplate_bin) {
  // Every property the layout reads, found in one walk over the form's few
  // children: a model graph lays out thousands of texts.
  static constexpr vlt::render::PropertyNames<26> kNames{{"align",
                                                          "backplate",
                                                          "billboard",
                                                          "chars_per_line",
                                                          "color",
                                                          "content",
                                                          "cursor_position",
                                                          "fixed",
                                                          "font",
                                                          "font_size",
                                                          "from",
                                                          "gradient",
                                                          "hidden",
                                                          "highlight",
                                                          "is_editable",
                                                          "no_discard_alpha",
                                                          "position",
                                                          "postfix",
                                                          "precision",
                                                          "prefix",
                                                          "reflow",
                                                          "selection_range",
                                                          "shrink_to_fit_n_chars",
                                                          "spaces_per_tab",
                                                          "uuid_to_render",
                                                          "valign"}};
  // A new name has to go in at its alphabetical place, or the build stops here; the count of 26 is
  // given both here and in the type of `found`.
  static_assert(kNames.Sorted());
  const vlt::render::Properties<26> found(form, kNames);

  glm::uvec2 id = PickIdWords(vlt::render::IdToRender(form, found[kNames("uuid_to_render")], 0));
  const glm::vec3 position = Vec3Of(found[kNames("position")], defaults.position);
  const std::string& font = WordOf(found[kNames("font")], kDefaultFont);
  const float font_size = ValueOf(found[kNames("font_size")], 0.02f);
  const glm::vec3 color = Vec3Of(found[kNames("color")], kTextColor, 0, "r", "g", "b");
  const glm::vec4 highlight = RGBAOf(found[kNames("highlight")], defaults.color_2nd);
  // A worker gathering part of a graph lays out into lists of its own.
  GraphWorker* worker = graph_worker;
  std::vector<glm::vec3>& gradient_stops = worker != nullptr ? worker->gradient : gradient_buffer;
  std::vector<int>& selection = worker != nullptr ? worker->selection : selection_buffer;
  std::string& reflowed = worker != nullptr ? worker->reflow : reflow_buffer;
  std::string& pending = worker != nullptr ? worker->reflow_pending : reflow_pending;
  // These buffers keep their contents between calls, so each is emptied or overwritten before it
  // is used.
  gradient_stops.clear();
  if (const Form* gradient = found[kNames("gradient")]) {
    vlt::render::ForEachChildOfType(*gradient, "color", [&gradient_stops](const Form& stop) {
      gradient_stops.emplace_back(ChildValue(stop, "r"), ChildValue(stop, "g"),
                                  ChildValue(stop, "b"));
    });
  }
  // The presence of the property counts, not its value; a backplate overrides it below.
  const bool keep_faint_texels = found[kNames("no_discard_alpha")] != nullptr;

  // The text: a number, the content, or the form's own word.
  std::string& text = worker != nullptr ? worker->text : text_buffer;
  text.clear();
  const Form* from = found[kNames("from")];
  // "from" set to "value" wins over "content", and "content" wins over the form's own word. The
  // number comes from row 0, with a precision of 7 unless one is given.
  if (from != nullptr && vlt::FirstWord(*from) == "value") {
    const int precision =
        std::clamp(WholeInt(ValueOf(found[kNames("precision")], 7.0f)), 0, kMaxCellWidth);
    vlt::render::AppendNumber(text, RowValue(form, 0), precision, SwitchOf(found[kNames("fixed")]));
  } else if (const Form* content = found[kNames("content")]) {
    text = vlt::FirstWord(*content);
  } else {
    text = vlt::FirstWord(form);
  }
  static const std::string kNone;
  const std::string& postfix = WordOf(found[kNames("postfix")], kNone);
  const std::string& prefix = WordOf(found[kNames("prefix")], kNone);
  // At least 1, since a line needs a cell, and 40 when the form does not say.
  long L = std::max(1LL, WholeValue(ValueOf(found[kNames("chars_per_line")], 40.0f)));
  const bool billboard = SwitchOf(found[kNames("billboard")]);

  // Editing: the word with the cursor in it and an empty cell after it.
  const bool editable = found[kNames("is_editable")] != nullptr;
  const Form* cursor = found[kNames("cursor_position")];
  const bool cursor_shown = cursor != nullptr && cursor->HasProperty("display");
  if (editable) {
    const std::string& word = vlt::FirstWord(form);
    // Replaces whatever "from" or "content" chose: what is edited is the form's own word.
    text = word;
    text += '\0';
    if (cursor_shown) {
      // The cursor goes in ahead of the closing NUL: "abc" with the cursor at 3 becomes "abc|" and
      // then the empty cell.
      text.insert(CursorByte(RowValue(*cursor, 0), word), CursorMark(*cursor));
    }
    // Editing picks the form itself whatever "uuid_to_render" says. Bit 2 marks the word, as it
    // does in render_text and DrawDataValue.
    id = PickIdWords(vlt::FirstUuid(form) | 2u);
  }
  // Hidden input: stars, with the cursor among them.
  if (SwitchOf(found[kNames("hidden")]) && !text.empty()) {
    const std::size_t length = text.size();
    // The cursor was already inserted above, so one star stands in its place and is overwritten
    // below. "abc" edited at 2 is 5 bytes, "ab|c" and NUL; it becomes four stars and NUL, then
    // "**|*" and NUL.
    text.assign(length - 1, '*');
    text += '\0';
    if (cursor_shown) {
      const long long at = WholeValue(RowValue(*cursor, 0));
      const std::string_view mark = CursorMark(*cursor);
      // The mark is checked for being empty because its first character is read, and it is empty
      // when "display" is neither 0 nor 1.
      if (at >= 0 && at < static_cast<long long>(text.size()) && !mark.empty()) {
        text[static_cast<std::size_t>(at)] = mark[0];
      }
    }
  }
  const std::string& align = WordOf(found[kNames("align")], kNone);
  const std::string& valign = WordOf(found[kNames("valign")], kNone);
  if (!prefix.empty()) text.insert(0, prefix);
  text += postfix;
  const auto length = static_cast<long>(text.size());

  std::optional<float> shrink_to;
  if (const Form* shrink = found[kNames("shrink_to_fit_n_chars")]; SwitchOf(shrink)) {
    shrink_to = static_cast<float>(WholeValue(ValueOf(shrink)));
    // Raising L to the full length keeps the text on one line, so that binText shrinks it instead
    // of wrapping it: 60 characters with a limit of 20 are drawn at a third of the size.
    L = std::max(L, length);
  }
  bool backplate = false;
  glm::vec3 backplate_color = kBackplateColor;
  bool discard_by_alpha = !keep_faint_texels;
  if (const Form* plate = found[kNames("backplate")]) {
    backplate = true;
    backplate_color = ChildRGB(*plate, "color", kBackplateColor);
    // A plate takes precedence over "no_discard_alpha".
    discard_by_alpha = true;
    // The plate is L cells wide, so L is cut to the text: "abc" gets 3 cells. With
    // "extend_to_chars_per_line" the plate keeps the full line width, 40 by default, however short
    // the text is.
    if (!plate->HasProperty("extend_to_chars_per_line")) L = std::max(1L, length);
  }

  selection.clear();
  if (const Form* range = found[kNames("selection_range")]) {
    long long from_index = 0, to_index = 0;
    if (const Form* start = range->GetPropertyPointer("start")) {
      from_index = WholeValue(RowValue(*start, 0));
      // A start without an end selects to the last byte: start 2 in a text of 10 gives 2 and 9. An
      // end without a start selects from 0.
      to_index = length - 1;
    }
    if (const Form* end = range->GetPropertyPointer("end"))
      to_index = WholeValue(RowValue(*end, 0));
    // Clamped as long long before narrowing, so an oversized value cannot wrap around in the int.
    selection.push_back(static_cast<int>(std::clamp<long long>(from_index, 0, length)));
    selection.push_back(static_cast<int>(std::clamp<long long>(to_index, 0, length)));
  }

  // Wrapping, unless the text is being edited or asks for none.
  const std::string& reflow = WordOf(found[kNames("reflow")], kNone);
  if (!editable && reflow != "false") {
    const long tab = static_cast<long>(WholeValue(ValueOf(found[kNames("spaces_per_tab")], 4.0f)));
    // The wrapped text is only right together with the line width returned here, so L is replaced
    // along with it.
    L = vlt::render::ReflowText(text, L, tab, reflow == "debug", reflowed, pending);
    // Swapping leaves the old string in the reflow buffer, so both keep their storage for the next
    // text.
    text.swap(reflowed);
  }

  // Limited to 32 bits before the cast, as a larger L would lose its high bits: 2^32 would become
  // 0.
  binText(text, position, id, static_cast<unsigned>(std::min<long>(L, 0xffffffffL)), billboard,
          color, highlight, selection, font_size, gradient_stops, font, discard_by_alpha, backplate,
          backplate_color, align, valign, font_bin, backplate_bin, shrink_to);
}

// A label facing the camera, in the default font, with its first cell centred on `position`. It
// gives binText no bins, so on a worker a text that is not empty is handed over to the main
// thread.
void RendererOpenGL3::BinValueLabel(std::string_view text, const glm::vec3& position,
                                    const glm::uvec2& id, unsigned chars_per_line,
                                    const glm::vec4& highlight) {
  binText(text, position, id, chars_per_line, true, kTextColor, highlight, kNoSelection, 0.02f,
          kNoGradient, kDefaultFont, true, false, kBackplateColor, "", "", nullptr, nullptr,
          std::nullopt);
}

// Cell 0 is the number with four decimals, free in width. Other cells are columns: the text is cut
// or padded to `width` + 1 characters and closed by a bar. For 0.5 and width 5, " 0.50000" is cut
// to " 0.500" and becomes " 0.500|".
std::string RendererOpenGL3::buildTextFromValues(const float& value, const float& width,
                                                 const int& cell) {
  // The blank takes the place of a minus sign, so that positive and negative numbers line up.
  std::string text = value >= 0.0f ? " " : "";
  if (cell == 0) {
    vlt::render::AppendNumber(text, value, 4, true);
    return text;
  }
  const int digits = std::clamp(WholeInt(width), 0, kMaxCellWidth);
  vlt::render::AppendNumber(text, value, digits, true);
  FitTo(text, static_cast<std::size_t>(digits) + 1);
  text += '|';
  return text;
}

// Shapes a text like a cell of buildTextFromValues, with a leading blank, `width` + 1 characters
// and a bar: "abc" at width 3 becomes " abc|". A negative width leaves the bar alone.
void RendererOpenGL3::cursorPosition(std::string& text, int width) {
  if (width >= 0) text.insert(0, 1, ' ');
  // The 1LL widens the sum, so the largest int does not overflow before it is clamped.
  FitTo(text, static_cast<std::size_t>(std::clamp(width + 1LL, 0LL, kMaxCellWidth + 1LL)));
  text += '|';
}

// Prints a form, then its children, then what it links to, depth first. `line` is shared by
// reference through the whole recursion, so each printed form lands below the one before;
// `position` is a copy, so a shift made here reaches only this form's own subtree. The depth limit
// is tested for equality: 1 prints the form without its children, while -1 is never met and leaves
// only kMaxPrintDepth.
void RendererOpenGL3::print_form(const Form& form, int row, glm::vec3 position, int& line,
                                 int depth, int max_depth) {
  if (depth > kMaxPrintDepth) return;
  render_text(form, row, position, line, depth, max_depth, 0, false);

  // The rows of a selected fused form, as many as "a_range" allows.
  const auto parent = form.parent.lock();
  const bool has_index = form.HasProperty("f_index");
  // Rows are listed for a selected form that has "f_index", or that has several rows under a
  // parent with one.
  if (form.HasProperty("is_selected") &&
      (has_index || (parent && form.value.size() >= 2 && parent->value.size() == 1))) {
    const Form* range = form.GetPropertyPointer("a_range");
    // Ten rows unless "a_range" gives a number.
    const long long limit =
        range != nullptr && !range->value.empty() ? WholeValue(range->value[0]) : 10;
    long long count = static_cast<long long>(form.value.size());
    if (limit < count) {
      // The notice stands in for the form: its first id, parent and children,
      // without a copy of its rows.
      Form notice("VELTRA LOG:", 0.0f,
                  "Only " + std::to_string(limit) + " data points are displayed.");
      // render_text prints row 0 only if the form has an id for it, so the notice has to carry
      // one.
      notice.uuid.assign(1, vlt::FirstUuid(form));
      notice.parent = form.parent;
      notice.subforms = form.subforms;
      render_text(notice, 0, position, line, depth + 1, max_depth, 1, false);
      count = limit;
    }
    const float first = ChildValue(form, "f_index");
    const long long start = WholeValue(first);
    // Rows keep their own numbers: an "f_index" of 20 with a count of 10 lists rows 20 to 29. A
    // row beyond the form's ids shows just its index marker and still takes a line.
    for (long long i = start; static_cast<double>(i) < static_cast<double>(first) + count; ++i) {
      // Guards the casts to int in the loop.
      if (i < INT_MIN || i > INT_MAX) break;
      render_text(form, static_cast<int>(i), position, line, depth + 1, max_depth,
                  static_cast<int>(i), true);
    }
    // Without "f_index" the list of rows replaces the children. With it they follow, moved right
    // by one depth step to sit below the rows.
    if (!has_index) return;
    position.x += 0.03f;
  }

  // A collapsed form ends here, so its link is not followed either.
  if (Global::Renderer::Collapsible_text && !form.HasProperty("_expand_text")) return;
  if (depth + 1 != max_depth) {
    const std::size_t values = form.value.size();
    for (const auto& child : form.subforms.children) {
      // Children are printed at the same row as the form, so one with more rows than the form is
      // left out, unless the form has a single row.
      if (child && (child->value.size() <= values || values == 1)) {
        print_form(*child, row, position, line, depth + 1, max_depth);
      }
    }
  }

  // A link prints what it points at, under a heading.
  if (form.type != "vpointer" || !parent) return;
  if (parent->type == "insite_scope" || parent->type == "outsite_scope") return;
  const std::shared_ptr<Form> target = form.link.lock();
  // An expired link, or one that was not set, prints no heading.
  if (!target) return;
  // Where a link points is no change of forms a recording would see.
  UnrecordableDraw();
  static const Form heading("-------vpointed content-------");
  print_form(heading, row, position, line, depth + 1, max_depth);
  // The target goes one step deeper than its heading. A link back to an ancestor comes round here
  // again, and the check on kMaxPrintDepth ends it.
  if (depth + 1 != max_depth) print_form(*target, row, position, line, depth + 2, max_depth);
}

// Bins one line as separate segments: marker, type, value and word, each with its own low bit in
// the id (8, 4, 1 and 2) so that a pick tells them apart. Forms filtered out at the top use no
// line; the rest advance `line` by at least one, even when the row has no id and only a marker can
// appear.
void RendererOpenGL3::render_text(const Form& form, int row, glm::vec3 position, int& line,
                                  int depth, int max_depth, int label, bool is_row) {
  (void)max_depth;
  if (form.type == "nil" || form.type == "_expand_text") return;
  if (const auto parent = form.parent.lock(); parent && parent->type == "node" &&
                                              parent->HasProperty("onnx_text") &&
                                              !IsOnnxTextPart(form.type)) {
    return;
  }

  long long cursor = 0;
  std::string_view cursor_mark;
  if (const Form* cursor_position = form.GetPropertyPointer("cursor_position")) {
    // Kept at zero or above, because it is converted to an unsigned size wherever the mark is
    // inserted.
    cursor = std::max(0LL, WholeValue(RowValue(*cursor_position, 0)));
    cursor_mark = CursorMark(*cursor_position);
  }

  const float k = currentCamera.isOrtho ? currentCamera.aspect : 1.0f;
  // The spacing stretches by the same factor k as the glyph height in binText, so lines do not
  // collide in an orthographic panel.
  const float y = position.y - 0.04f * k * static_cast<float>(line);
  const float x0 = position.x + 0.03f * static_cast<float>(depth);
  const float z = position.z;

  const std::size_t values = form.value.size();
  const bool row_in_range = row >= 0 && static_cast<std::size_t>(row) < values;
  // A row out of range shows the last value, or 0 if the form has none.
  const float v = row_in_range ? form.value[static_cast<std::size_t>(row)]
                               : (values > 0 ? form.value.back() : 0.0f);
  const bool has_row = row >= 0 && static_cast<std::size_t>(row) < form.uuid.size();
  static const std::string kNoWord;
  const std::string& row_word = row >= 0 && static_cast<std::size_t>(row) < form.word.size()
                                    ? form.word[static_cast<std::size_t>(row)]
                                    : kNoWord;

  glm::vec4 type_2nd(0.0f), value_2nd(0.0f), word_2nd(0.0f);
  // Selection colors all three segments; a "highlight" with a "target" then replaces the color of
  // the one it names.
  if (form.HasProperty("is_selected")) type_2nd = value_2nd = word_2nd = kSelectedLineColor;
  std::string_view target;
  if (const Form* highlight = form.GetPropertyPointer("highlight")) {
    if (const Form* chosen = highlight->GetPropertyPointer("target")) {
      target = vlt::FirstWord(*chosen);
      const glm::vec4 rgba(ChildValue(*highlight, "r"), ChildValue(*highlight, "g"),
                           ChildValue(*highlight, "b"), ChildValue(*highlight, "a"));
      if (target == "type") type_2nd = rgba;
      if (target == "value") value_2nd = rgba;
      if (target == "word") word_2nd = rgba;
    }
  }
  const float shade = 0.3f + 0.16f * static_cast<float>(depth);
  const glm::vec3 segment_color(shade, shade, 0.9f);
  // Draws whatever segment_buffer holds at the moment of the call. The glyphs are binned before it
  // returns, so the buffer can be refilled for the next segment.
  auto bin_segment = [&](float x, float size, std::uint64_t id, const glm::vec4& second,
                         const std::vector<int>& selection) {
    binText(segment_buffer, {x, y, z}, PickIdWords(id), 100, false, segment_color, second,
            selection, size, kNoGradient, kDefaultFont, false, false, kBackplateColor, "", "",
            nullptr, nullptr, std::nullopt);
  };

  // Marker: the row's index, or whether the form's children are shown.
  const std::uint64_t own_id = vlt::FirstUuid(form);
  segment_buffer.clear();
  if (is_row) {
    segment_buffer = "[" + std::to_string(label) + "]";
    // Longer labels start further left and so stay clear of the type: "[5]" starts at x0 - 0.07
    // and "[12]" at x0 - 0.09.
    const float x = x0 - 0.035f + 0.025f - 0.02f * static_cast<float>(segment_buffer.size());
    bin_segment(x, 0.015f, own_id | 8u, type_2nd, kNoSelection);
  } else if (!form.subforms.children.empty()) {
    segment_buffer = form.HasProperty("_expand_text") ? "-" : "+";
    bin_segment(x0 - 0.035f, 0.02f, own_id | 8u, type_2nd, kNoSelection);
  }

  if (has_row) {
    const std::uint64_t id = form.uuid[static_cast<std::size_t>(row)];
    const auto type_length = static_cast<float>(form.type.size());

    segment_buffer = form.type;
    if (target == "type") {
      // The index is limited to the length of the type, since inserting past the end of a string
      // throws.
      segment_buffer.insert(std::min<std::size_t>(cursor, form.type.size()), cursor_mark);
    }
    bin_segment(x0, 0.02f, id | 4u, type_2nd, kNoSelection);

    segment_buffer = " = ";
    if (target == "value") {
      segment_buffer += v >= 0.0f ? " " : "";
      vlt::render::AppendNumber(segment_buffer, v, 5, true);
      // Shows the number only as far as the cursor: " = ", the sign or blank, then `cursor`
      // characters. For 1.5 with the cursor at 3, " =  1.50000" is cut to " =  1.5" before the
      // mark is added.
      FitTo(segment_buffer, 3 + std::min<std::size_t>(cursor, kMaxCellWidth) + 1);
      segment_buffer += cursor_mark;
    } else if (target != "word") {
      segment_buffer += v >= 0.0f ? " " : "";
      vlt::render::AppendNumber(segment_buffer, v, 5, true);
    }
    bin_segment(x0 + 0.02f * type_length + 0.01f, 0.02f, id | 1u, value_2nd, kNoSelection);

    // Room for a word that wraps at 100 characters: 250 add two lines. This row's y is already
    // fixed, so only what follows moves down.
    line += static_cast<int>(vlt::FirstWord(form).size() / 100);

    // The word sits after the widest the value can be: the number with six
    // decimals.
    std::string measure;
    vlt::render::AppendNumber(measure, v, 6, true);
    segment_buffer = " | ";
    segment_buffer += row_word;
    if (target == "word") {
      // An empty cell after the word, as in the edited text of LayOutText. The 3 in the next line
      // skips the " | " in front of the word.
      segment_buffer += '\0';
      segment_buffer.insert(3 + std::min<std::size_t>(cursor, row_word.size()), cursor_mark);
    }
    selection_buffer.clear();
    if (const Form* selection = form.GetPropertyPointer("text_selection")) {
      const auto word_length = static_cast<long long>(segment_buffer.size() - 3);
      for (const char* end : {"begin", "end"}) {
        // Indices count from the start of the word, without " | "; binText adds those three cells
        // itself.
        selection_buffer.push_back(static_cast<int>(
            std::clamp<long long>(WholeValue(ChildValue(*selection, end)), 0, word_length)));
      }
    }
    // For the type "mass" and 1.5, the measure "1.500000" has 8 characters, so the word starts at
    // x0 + 0.02 * 12 + 0.07 = x0 + 0.31, one cell after the last digit of the value.
    bin_segment(x0 + 0.02f * (type_length + static_cast<float>(measure.size())) + 0.07f, 0.02f,
                id | 2u, word_2nd, selection_buffer);
  }
  line += 1;
}

// Prints the form once for each row that is switched on. "as_text_impermanent" takes precedence
// over "as_text", and the ancestor looked up below has to carry the same key.
void RendererOpenGL3::DrawAsText(const Form& form) {
  const char* key = form.HasProperty("as_text_impermanent") ? "as_text_impermanent" : "as_text";
  const Form* as_text = form.GetPropertyPointer(key);
  if (as_text == nullptr) return;
  const Form* anchor = as_text->GetPropertyPointer("position");
  const vlt::render::Vec3Rows own_position(form.GetPropertyPointer("position"), "x", "y", "z");
  const Form* offset = as_text->GetPropertyPointer("offset");
  const Form* depth_form = as_text->GetPropertyPointer("depth");
  // Without "depth" the limit is -1, which print_form never meets.
  const int depth = depth_form == nullptr ? -1 : WholeInt(std::round(RowValue(*depth_form, 0)));

  // An ancestor may show the rows of all its descendants.
  const Form* group = nullptr;
  const std::shared_ptr<Form> ancestor = form.GetFirstAncestorByTag(key);
  if (ancestor) group = ancestor->GetPropertyPointer(key);
  const auto parent = form.parent.lock();
  const std::size_t n = form.value.size();
  // Rows that need no switch: the only row of a form other than a "vpointed", or, for "as_text",
  // the rows of a form whose parent has a different number of them. Other rows print when the
  // ancestor's or the form's own property holds exactly 1 for them.
  const bool every_row =
      (n == 1 && form.type != "vpointed") ||
      (parent && parent->value.size() != n && std::string_view(key) != "as_text_impermanent");

  for (std::size_t r = 0; r < n; ++r) {
    const bool shown = every_row || (group != nullptr && RowValue(*group, r) == 1.0f) ||
                       RowValue(*as_text, r) == 1.0f;
    if (!shown) continue;
    glm::vec3 position(0.0f);
    // An anchor inside "as_text" gives one place for every row; the form's own "position" is read
    // row by row and the text set 0.28 to its right. With neither, printing starts at the origin.
    if (anchor != nullptr) {
      const glm::vec3 p = ChildXYZ(*as_text, "position", glm::vec3(0.0f));
      position = {p.x, static_cast<float>(p.y - 0.07), p.z + 0.05f};
    } else if (own_position.present()) {
      const glm::vec3 p = own_position.at(r);
      position = {p.x + 0.28f, static_cast<float>(p.y - 0.07), p.z + 0.05f};
    }
    if (offset != nullptr) {
      const glm::vec3 o = ChildXYZ(*as_text, "offset", glm::vec3(0.0f));
      // The offset lowers the text by a further 0.07: an anchor at y = 1 with an offset of 0.2
      // ends at 1 - 0.07 + 0.2 - 0.07 = 1.06.
      position += glm::vec3(o.x, static_cast<float>(o.y - 0.07), o.z);
    }
    // Each row's tree counts its lines anew from its own position.
    int line = 0;
    print_form(form, static_cast<int>(r), position, line, 0, depth);
  }
}

// Shows the form's word if it has one, otherwise its type and the value of row 0 with four
// decimals. The id says which was drawn: bit 2 for the word, bit 1 for the value.
void RendererOpenGL3::DrawDataValue(const Form& form) {
  const Form* data_value = form.GetPropertyPointer("data_value");
  if (data_value == nullptr) return;
  const glm::vec3 position = ChildXYZ(*data_value, "position", glm::vec3(0.0f));
  const glm::vec4 highlight = ChildRGBA(form, "highlight", glm::vec4(0.0f));
  const std::string& word = vlt::FirstWord(form);
  const std::uint64_t id = vlt::FirstUuid(form);
  unsigned chars_per_line = 40;
  if (word.empty()) {
    const float value = RowValue(form, 0);
    segment_buffer = form.type;
    // Separates type and number; a negative number has its minus sign there instead, as in "mass
    // 1.5000" and "mass-1.5000".
    if (value >= 0.0f) segment_buffer += ' ';
    vlt::render::AppendNumber(segment_buffer, value, 4, true);
    chars_per_line = 100;
  } else {
    segment_buffer = word;
  }
  binText(segment_buffer, position, PickIdWords(id | (word.empty() ? 1u : 2u)), chars_per_line,
          false, kTextColor, highlight, kNoSelection, 0.02f, kNoGradient, kDefaultFont, true, false,
          kBackplateColor, "", "", nullptr, nullptr, std::nullopt);
}

// Gives a copy of each tagged form a temporary "as_text" that holds its depth and place, and draws
// the copy. The tagged forms themselves are not given the property.
void RendererOpenGL3::DrawInterface(const Form& form) {
  if (!form.HasProperty("interface")) return;
  const Form* anchor = form.GetPropertyPointer("position");
  std::vector<std::reference_wrapper<const Form>> entries = form.GetAllFormRefsByTag("show");
  for (const Form& tagged : form.GetAllFormRefsByTag("_show")) entries.emplace_back(tagged);

  // Tagged parts print one under the other; sequences in a column of their
  // own, higher up.
  const float extra = form.type == "text" ? 0.05f : (form.type == "quad_compact" ? -0.07f : 0.0f);
  const bool neuron =
      form.HasProperty("input") || form.HasProperty("delta") || form.HasProperty("output");
  int sequences = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Form& entry = entries[i];
    Form copy(entry);
    Form as_text("as_text");
    // Depth 1 prints the entry's own line and none of its children.
    as_text.AddFormMove(Form("depth", 1.0f));
    // Points into the copy's "_show" child, so the offset has to be taken before the tags are
    // erased below.
    const Form* own_offset = copy.GetPropertyReference("_show").GetPropertyPointer("offset");
    if (own_offset != nullptr) {
      as_text.AddForm(*own_offset);
    } else {
      float x = 0.0f, y = 0.0f;
      if (neuron) {
        x = 0.25f;
        // Entries are 0.05 apart: here the first two have offsets of 0.12 and 0.17, in the
        // ordinary column 0.14 and 0.19 plus `extra`. Since i counts all entries, a sequence
        // leaves a gap in the ordinary column.
        y = static_cast<float>(i) * 0.05f + 0.12f;
      } else if (copy.type != "sequence") {
        x = 0.08f;
        y = static_cast<float>(i) * 0.05f + 0.14f + extra;
      } else {
        // Sequences have a counter of their own, so their column has no gaps: 0.4, 0.45 and so on.
        y = static_cast<float>(sequences++) * 0.05f + 0.4f;
      }
      Form offset("offset");
      offset.AddFormMove(Form("x", x));
      offset.AddFormMove(Form("y", y));
      offset.AddFormMove(Form("z", 0.0f));
      as_text.AddFormMove(std::move(offset));
    }
    // DrawAsText looks for its anchor inside "as_text". Without one there, the copy would print
    // beside its own "position" instead of at the interface's.
    if (anchor != nullptr) as_text.AddForm(*anchor->DeepCopyNoGenID());
    // Only the copy's own list loses its tags: its children are the form's.
    copy.subforms.EraseIf(
        [](const Form& child) { return child.type == "show" || child.type == "_show"; });
    copy.AddFormMove(std::move(as_text));
    if (copy.type == "sequence") {
      // A sequence shows its name as its word; only the copy is changed.
      vlt::SetFirstWord(copy, vlt::FirstWord(copy.GetPropertyReference("name")));
    }
    draw(copy, std::nullopt);
  }
}
