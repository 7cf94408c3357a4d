// The string side of text layout, without any GL: line lengths, the reflow
// that breaks a text form's text into lines of a fixed number of cells, and
// the number and cell formats of printed values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vlt::render {

// The length of the longest line of `text`, lines ending at '\n' (a final
// line without one counts; a trailing '\n' adds no empty line).
std::size_t GetMaxLineLength(std::string_view text);

// Line breaking of a text form. Characters are placed in cells, L to a line,
// and the text is rewritten so that a plain cell grid shows it as lines:
// a tab becomes `spaces_per_tab` cells, a newline pads its line to the end,
// a word crossing the end of a line moves to the next one when it fits in a
// line and is hyphenated otherwise, and a blank that would start a line is
// dropped. With `debug` the inserted cells show as '!' (newline), '^' (tab),
// '~' (padding) and '%' (wrap) instead of blanks.
//
// L is `chars_per_line` (at least 1), but no more than the longest line plus
// one. Writes the text into `out` and returns L. `pending` is working space
// (reused by callers that reflow every frame). Linear in the length of the
// result.
unsigned ReflowText(std::string_view text, long chars_per_line, long spaces_per_tab, bool debug,
                    std::string& out, std::string& pending);

// The widest cell, tab or precision a form may ask of the text layout: wider
// ones only pad with what cannot be seen and would let a form ask for
// unbounded memory.
inline constexpr int kMaxCellWidth = 256;

// `value` with `precision` digits, in fixed notation or the general one
// (as a stream writes a float), appended to `out`.
void AppendNumber(std::string& out, float value, int precision, bool fixed);

}  // namespace vlt::render
