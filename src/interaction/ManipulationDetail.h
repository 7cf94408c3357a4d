// Small tree helpers shared by the interaction engine's files.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "form/Form.h"

namespace vlt::interaction {

// The number a form carries: its first value, made when missing.
inline float& Number(Form& form) {
  if (form.value.empty()) form.value.push_back(0.0f);
  return form.value[0];
}

// A form id written as decimal text; nothing for a word that is not one
// (leading blanks are skipped, reading stops at the first non-digit).
inline std::optional<std::uint64_t> ParseId(std::string_view word) {
  std::size_t begin = 0;
  while (begin < word.size() && (word[begin] == ' ' || word[begin] == '\t')) ++begin;
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(word.data() + begin, word.data() + word.size(), id);
  if (error != std::errc{}) return std::nullopt;
  return id;
}

// The first form of a type below `holder` (never `holder` itself).
inline std::shared_ptr<Form> Below(Form& holder, const std::string& type) {
  std::shared_ptr<Form> found = holder.GetSharedFormByType(type, false);
  return found.get() == &holder ? nullptr : found;
}

// A form's children are kept sorted by type: after types changed in a
// subtree, its parent sorts the subtree again (Sort reaches every level).
inline void ResortParent(Form& form) {
  if (std::shared_ptr<Form> parent = form.parent.lock()) {
    parent->Sort();
  } else {
    form.Sort();
  }
}

// ---- UTF-8 text: the edit cursor counts code points ----

// Bytes of the code point that starts with `lead`; a stray byte counts as one.
inline std::size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

// The byte offset of code point `index` (the end when past it).
inline std::size_t ByteOffset(const std::string& text, std::size_t index) {
  std::size_t offset = 0;
  while (index > 0 && offset < text.size()) {
    offset =
        std::min(text.size(), offset + SequenceLength(static_cast<unsigned char>(text[offset])));
    --index;
  }
  return offset;
}

inline std::size_t CodePointCount(const std::string& text) {
  std::size_t count = 0;
  for (std::size_t offset = 0; offset < text.size(); ++count) {
    offset =
        std::min(text.size(), offset + SequenceLength(static_cast<unsigned char>(text[offset])));
  }
  return count;
}

// A code point as UTF-8; one that is none (a surrogate, beyond U+10FFFF) as U+FFFD.
inline std::string EncodeUtf8(unsigned code_point) {
  if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) code_point = 0xFFFD;
  std::string out;
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return out;
}

}  // namespace vlt::interaction
