/*
 * Packs bytes into a bit queue, low bits first, and writes groups of 13 or 14 bits as two base-91
 * digits, the low digit first. Decoding turns characters back into digits through a table built at
 * compile time, pairs them and shifts the bits out as bytes. Both directions keep their working
 * state in locals, so calls do not affect each other.
 */
#include "formfile/Base91.h"

#include <array>
#include <cstdint>

namespace vlt {
namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&()*+,./:;-=\\?@[]^_`{|}~'";
static_assert(sizeof(kAlphabet) == 92);

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  for (int8_t& entry : table) entry = -1;
  for (int i = 0; i < 91; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

std::string base91_encode(const unsigned char* bytes, std::size_t length) {
  std::string out;
  out.reserve(base91_encoded_size(length));
  uint32_t queue = 0;
  unsigned bits = 0;
  for (std::size_t i = 0; i < length; ++i) {
    queue |= uint32_t{bytes[i]} << bits;
    bits += 8;
    if (bits > 13) {
      uint32_t value = queue & 8191;
      // Two digits reach 90 * 91 + 90 = 8280, which is 8192 + 88: a 13-bit value of at most 88 has
      // room for a 14th bit, while 89 could need 8281.
      if (value > 88) {
        queue >>= 13;
        bits -= 13;
      } else {
        value = queue & 16383;
        queue >>= 14;
        bits -= 14;
      }
      out.push_back(kAlphabet[value % 91]);
      out.push_back(kAlphabet[value / 91]);
    }
  }
  if (bits > 0) {
    out.push_back(kAlphabet[queue % 91]);
    // A lone last digit makes the decoder write one byte, but 9 to 13 leftover bits complete two,
    // so these take a second digit even when it is zero.
    if (bits > 7 || queue > 90) out.push_back(kAlphabet[queue / 91]);
  }
  return out;
}

std::string base91_encode(std::string_view bytes) {
  return base91_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string base91_decode(const unsigned char* text, std::size_t length) {
  std::string out;
  out.reserve(base91_max_unecoded_size(length));
  uint32_t queue = 0;
  unsigned bits = 0;
  int pending = -1;
  for (std::size_t i = 0; i < length; ++i) {
    int value = kDecode[text[i]];
    if (value < 0) continue;
    if (pending < 0) {
      pending = value;
      continue;
    }
    uint32_t pair = static_cast<uint32_t>(pending + value * 91);
    queue |= pair << bits;
    bits += (pair & 8191) > 88 ? 13 : 14;
    // A pair adds at least 13 bits, so one byte is always ready; at most 7 bits stay behind.
    do {
      out.push_back(static_cast<char>(queue & 0xff));
      queue >>= 8;
      bits -= 8;
    } while (bits > 7);
    pending = -1;
  }
  if (pending >= 0)
    out.push_back(static_cast<char>((queue | static_cast<uint32_t>(pending) << bits) & 0xff));
  return out;
}

std::string base91_decode(std::string_view text) {
  return base91_decode(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::size_t base91_encoded_size(std::size_t byte_count) {
  return 16 * ((byte_count + 12) / 13);
}

std::size_t base91_max_unecoded_size(std::size_t text_length) {
  return text_length * 13 / 16;
}

}  // namespace vlt
