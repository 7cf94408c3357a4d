// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks). Decoding
// skips every character outside the alphabet and never fails, so text that
// went through an XML attribute or a line-wrapped editor still reads back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vlt {

std::string base64_encode(const unsigned char* bytes, std::size_t length);
std::string base64_encode(std::string_view bytes);
std::string base64_decode(const unsigned char* text, std::size_t length);
std::string base64_decode(std::string_view text);

// Capacity hints for the coders' output strings.
std::size_t base64_encoded_size(std::size_t byte_count);
std::size_t base64_max_unecoded_size(std::size_t text_length);

}  // namespace vlt
