/*
 * Walks UTF-8 text one code point at a time, either to write it as ASCII with numeric references
 * or to shorten it at a character boundary. Both public functions move on by the length the
 * decoder reports. A length of 0 marks a bad sequence: they then step over a single byte, so the
 * loop advances and a good character right after the bad byte is still found.
 */
#include "visual/LabelText.h"

#include <cstdint>
#include <stdexcept>

namespace vlt::visual {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `at` as RFC 3629 defines UTF-8 (no overlong
// forms, no surrogates, nothing past U+10FFFF); returns its length in bytes,
// or 0 when the bytes there are not a valid sequence.
std::size_t Decode(std::string_view text, std::size_t at, char32_t& code) {
  // The bytes are read as unsigned because char may be signed: 0xC3 would then be negative and
  // pass for ASCII in the test below.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  std::size_t length = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  // The lead byte's high bits give the length and its low bits start the code. For C3 A9 the code
  // starts as 3, and the continuation byte makes it (3 << 6) | 0x29 = 233, the letter é.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // Refuses a character cut off by the end of the text before its missing bytes are read.
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // The minimum catches overlong forms: C0 80 decodes to 0, which is below the 0x80 that two bytes
  // must reach.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string To_StringWithPointCode(std::string_view utf8_text, InvalidUtf8 invalid) {
  std::string out;
  out.reserve(utf8_text.size());
  for (std::size_t at = 0; at < utf8_text.size();) {
    char32_t code = 0;
    std::size_t length = Decode(utf8_text, at, code);
    if (length == 0) {
      if (invalid == InvalidUtf8::kThrow) throw std::range_error("the text is not valid UTF-8");
      code = kReplacement;
      length = 1;
    }
    at += length;
    if (code == 0 || (code >= 32 && code <= 126)) {
      out += static_cast<char>(code);
    } else {
      // For example é becomes "&#233;" and a line feed "&#10;".
      out += "&#" + std::to_string(static_cast<std::uint32_t>(code)) + ";";
    }
  }
  return out;
}

std::string CutLabel(std::string_view utf8_text, std::size_t max_bytes) {
  std::string valid;
  valid.reserve(utf8_text.size());
  // Sizes are measured on the repaired text, where one bad byte has become the three bytes of
  // U+FFFD.
  std::size_t cut = std::string::npos;  // the end of the last whole character within max_bytes
  for (std::size_t at = 0; at < utf8_text.size();) {
    char32_t code = 0;
    std::size_t length = Decode(utf8_text, at, code);
    if (length == 0) {
      code = kReplacement;
      length = 1;
    }
    at += length;
    const std::size_t before = valid.size();
    AppendUtf8(valid, code);
    // Only the first overrun sets the cut. With max_bytes = 4, "abcé" grows from 3 to 5 bytes at
    // the é, so the cut is 3 and the result "abc ...". The four bytes of " ..." come on top of
    // max_bytes.
    if (valid.size() > max_bytes && cut == std::string::npos) cut = before;
  }
  if (cut == std::string::npos) return valid;
  valid.resize(cut);
  return valid + " ...";
}

}  // namespace vlt::visual
