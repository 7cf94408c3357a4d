// Label texts for the text renderer: UTF-8 turned into printable ASCII with
// decimal character references, and long lines cut without splitting a
// character. No state; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vlt::visual {

enum class InvalidUtf8 {
  kThrow,    // std::range_error
  kReplace,  // each bad byte becomes U+FFFD
};

// Keeps code points 0 and 32 .. 126; writes every other one as "&#<decimal>;".
std::string To_StringWithPointCode(std::string_view utf8_text,
                                   InvalidUtf8 invalid = InvalidUtf8::kThrow);

// The text itself when it holds at most `max_bytes` bytes; otherwise its
// longest prefix of whole characters within `max_bytes` followed by " ...".
// Invalid UTF-8 is replaced by U+FFFD first.
std::string CutLabel(std::string_view utf8_text, std::size_t max_bytes);

}  // namespace vlt::visual
