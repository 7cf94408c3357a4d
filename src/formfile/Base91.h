// basE91 text coding with an alphabet that avoids the characters an XML
// attribute value must escape: "-" stands at 76 in place of "<", "\" at 78 in
// place of ">" and "'" at 90 in place of the double quote. Decoding skips
// characters outside the alphabet and never fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vlt {

std::string base91_encode(const unsigned char* bytes, std::size_t length);
std::string base91_encode(std::string_view bytes);
std::string base91_decode(const unsigned char* text, std::size_t length);
std::string base91_decode(std::string_view text);

std::size_t base91_encoded_size(std::size_t byte_count);
std::size_t base91_max_unecoded_size(std::size_t text_length);

}  // namespace vlt
