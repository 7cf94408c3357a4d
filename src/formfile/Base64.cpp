/*
 * Turns bytes into base64 text and back: whole buffers, runs scattered over pieces, pieces that
 * arrive out of order, and reads at an offset. Every encoding path ends in the serial coder over
 * one contiguous buffer. The parallel ones cut the input at multiples of 3 bytes, so a task's
 * place in the output follows from its place in the input and no two tasks write the same
 * characters. Base64InOrder keeps that alignment over pieces of uneven size by carrying bytes
 * across, and passes finished text to readers under its mutex. Decoding and Base64View judge
 * characters by the same table.
 */
#include "formfile/Base64.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "formfile/ParallelFor.h"

namespace vlt {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  // Zero is the value of 'A', so characters outside the alphabet, "=" included, need a negative
  // entry that a sign test can find.
  for (int8_t& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

void base64_encode_to(const unsigned char* bytes, std::size_t length, char* out) {
  std::size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    // "Man" is 0x4D616E, which splits into 19, 22, 5, 46 and gives "TWFu".
    uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    *out++ = kAlphabet[(group >> 18) & 63];
    *out++ = kAlphabet[(group >> 12) & 63];
    *out++ = kAlphabet[(group >> 6) & 63];
    *out++ = kAlphabet[group & 63];
  }
  std::size_t rest = length - i;
  if (rest == 0) return;
  // The missing bytes count as zero bits: a lone 'M' gives 19 and 16, hence "TQ==".
  uint32_t group = uint32_t{bytes[i]} << 16;
  if (rest == 2) group |= uint32_t{bytes[i + 1]} << 8;
  *out++ = kAlphabet[(group >> 18) & 63];
  *out++ = kAlphabet[(group >> 12) & 63];
  *out++ = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
  *out = '=';
}

std::string base64_encode(const unsigned char* bytes, std::size_t length) {
  std::string out(base64_encoded_size(length), '\0');
  // Large inputs in pieces of whole groups, one per thread.
  constexpr std::size_t kPiece = std::size_t{3} << 18;
  // Only the last piece can be short, so padding appears only at the end of the text. Piece 1
  // starts at byte 786432 and writes from character 1048576.
  ParallelFor((length + kPiece - 1) / kPiece, [&](std::size_t i) {
    const std::size_t begin = i * kPiece;
    base64_encode_to(bytes + begin, std::min(kPiece, length - begin), out.data() + begin / 3 * 4);
  });
  return out;
}

void base64_encode_stretch(const std::vector<std::string_view>& pieces, std::size_t begin,
                           std::size_t length, char* out) {
  // The stretch's bytes gathered into a buffer of the thread's own.
  thread_local std::string gathered;
  gathered.resize(length);
  std::size_t piece = 0;
  std::size_t piece_start = 0;
  // Passes over pieces that end at or before `begin`, empty ones included.
  while (piece < pieces.size() && piece_start + pieces[piece].size() <= begin)
    piece_start += pieces[piece++].size();
  // Only the first piece is entered partway. With pieces of 4 and 5 bytes, `begin` 3 and `length`
  // 6, it copies 1 byte from offset 3, then 5 from offset 0. Nothing checks for running out of
  // pieces, so the stretch must lie within the run.
  for (std::size_t done = 0; done < length; piece_start += pieces[piece++].size()) {
    const std::size_t from = begin + done - piece_start;
    const std::size_t n = std::min(pieces[piece].size() - from, length - done);
    std::memcpy(gathered.data() + done, pieces[piece].data() + from, n);
    done += n;
  }
  base64_encode_to(reinterpret_cast<const unsigned char*>(gathered.data()), length, out);
}

void base64_encode_to(const std::vector<std::string_view>& pieces, char* out) {
  std::size_t total = 0;
  for (std::string_view piece : pieces) total += piece.size();
  base64_encode_to(pieces, 0, total, out);
}

void base64_encode_to(const std::vector<std::string_view>& pieces, std::size_t begin,
                      std::size_t length, char* out) {
  // Stretches of whole groups, one per task.
  constexpr std::size_t kStretch = std::size_t{3} << 16;
  ParallelFor((length + kStretch - 1) / kStretch, [&](std::size_t i) {
    const std::size_t at = i * kStretch;
    // The output offset counts from the start of this range, not of the run, so `out` receives the
    // character for `begin` first.
    base64_encode_stretch(pieces, begin + at, std::min(kStretch, length - at), out + at / 3 * 4);
  });
}

Base64InOrder::Base64InOrder(std::size_t pieces, std::size_t bytes)
    : pieces_(pieces), ready_(pieces, 0), code_(new char[base64_encoded_size(bytes) + 4]) {}

void Base64InOrder::Ready(std::size_t index, std::string_view bytes) {
  std::unique_lock lock(mutex_);
  pieces_[index] = bytes;
  ready_[index] = 1;
  // The coding thread looks at ready_ again under the lock before it clears coding_, so a piece
  // noted here is not missed.
  if (coding_) return;
  coding_ = true;
  while (next_ < pieces_.size() && ready_[next_]) {
    const std::string_view piece = pieces_[next_++];
    // Other threads can hand in pieces meanwhile. The carry and written_ are touched without the
    // lock, which holds only because coding_ admits one thread at a time.
    lock.unlock();
    Code(piece);
    lock.lock();
    published_ = written_;
    grown_.notify_all();
  }
  coding_ = false;
}

// Pieces of 4 and 5 bytes: the first codes 3 bytes and carries 1, the second completes that group
// with 2 bytes and codes its other 3, for 12 characters in all.
void Base64InOrder::Code(std::string_view bytes) {
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  // First the group that the pieces before began.
  while (carried_ > 0 && carried_ < 3 && left > 0) {
    carry_[carried_++] = *at++;
    --left;
  }
  if (carried_ == 3) {
    base64_encode_to(carry_, 3, code_.get() + written_);
    written_ += 4;
    carried_ = 0;
  }
  const std::size_t whole = left / 3 * 3;
  base64_encode_to(at, whole, code_.get() + written_);
  written_ += whole / 3 * 4;
  // At most two bytes are left, and the carry is empty whenever there are some: a piece too short
  // to complete the group has been used up above.
  for (std::size_t i = whole; i < left; ++i) carry_[carried_++] = at[i];
}

void Base64InOrder::Finish(bool made) {
  std::lock_guard lock(mutex_);
  // Every piece is coded once the last Ready has returned.
  if (made && next_ == pieces_.size() && !coding_) {
    // An incomplete group can be padded only now, since "=" may stand only at the end; until here
    // readers do not see its characters.
    if (carried_ > 0) {
      base64_encode_to(carry_, carried_, code_.get() + written_);
      written_ += 4;
      carried_ = 0;
    }
    published_ = written_;
    end_ = End::kMade;
  } else {
    // Also taken when `made` is true but a piece is still uncoded.
    end_ = End::kGivenUp;
  }
  grown_.notify_all();
}

std::optional<std::string_view> Base64InOrder::Next(std::size_t from) {
  std::unique_lock lock(mutex_);
  // A reader starts at 0 and adds the size of each result. The views stay valid as long as this
  // object, because the buffer is never reallocated.
  grown_.wait(lock, [&] { return published_ > from || end_ != End::kOpen; });
  if (end_ == End::kGivenUp) return std::nullopt;
  return std::string_view(code_.get() + from, published_ - from);
}

std::optional<std::string_view> Base64InOrder::Code() {
  std::unique_lock lock(mutex_);
  grown_.wait(lock, [&] { return end_ != End::kOpen; });
  if (end_ == End::kGivenUp) return std::nullopt;
  return std::string_view(code_.get(), published_);
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string base64_decode(const unsigned char* text, std::size_t length) {
  std::string out;
  out.reserve(base64_max_unecoded_size(length));
  uint32_t group = 0;
  int count = 0;
  for (std::size_t i = 0; i < length; ++i) {
    int8_t value = kDecode[text[i]];
    // Padding is skipped like any other foreign character, so it does not end the decoding.
    if (value < 0) continue;
    group = (group << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      out.push_back(static_cast<char>((group >> 16) & 0xff));
      out.push_back(static_cast<char>((group >> 8) & 0xff));
      out.push_back(static_cast<char>(group & 0xff));
      group = 0;
      count = 0;
    }
  }
  // A final pair gives one byte, a final triple two; a lone character carries too few bits.
  if (count == 2) {
    // "TQ" leaves 12 bits, 1232; dropping the low 4 gives 77, 'M'.
    out.push_back(static_cast<char>((group >> 4) & 0xff));
  } else if (count == 3) {
    out.push_back(static_cast<char>((group >> 10) & 0xff));
    out.push_back(static_cast<char>((group >> 2) & 0xff));
  }
  return out;
}

std::string base64_decode(std::string_view text) {
  return base64_decode(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::optional<Base64View> Base64View::Of(std::string_view text) {
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::size_t length = text.size() - padding;
  // Unpadded text is accepted, but a remainder of one character holds 6 bits, less than a byte.
  // The alphabet is not checked here.
  if ((padding > 0 && text.size() % 4 != 0) || length % 4 == 1) return std::nullopt;
  return Base64View(text.substr(0, length),
                    length / 4 * 3 + (length % 4 == 0 ? 0 : length % 4 - 1));
}

bool Base64View::Clean() const {
  return std::all_of(text_.begin(), text_.end(),
                     [](char c) { return kDecode[static_cast<unsigned char>(c)] >= 0; });
}

bool Base64View::Read(std::size_t offset, std::size_t count, unsigned char* out) const {
  // Written as a subtraction because offset + count could wrap around.
  if (offset > size_ || count > size_ - offset) return false;
  const auto* text = reinterpret_cast<const unsigned char*>(text_.data());
  // Gathers every value read by OR: one -1 makes it negative for good, while 0 to 63 never do. It
  // is tested once at the end, so `out` may be written even when the read fails.
  int8_t invalid = 0;
  auto group_at = [&](std::size_t group) {
    const std::size_t first = group * 4;
    const std::size_t chars = std::min<std::size_t>(4, text_.size() - first);
    uint32_t bits = 0;
    for (std::size_t c = 0; c < 4; ++c) {
      const int8_t value = c < chars ? kDecode[text[first + c]] : 0;
      invalid |= value;
      bits = (bits << 6) | static_cast<uint32_t>(value & 63);
    }
    return bits;
  };
  // Offset 4 with count 5 starts in group 1, takes its last two bytes, then group 2 whole.
  std::size_t group = offset / 3;
  // A partial first group.
  for (std::size_t skip = offset % 3; skip != 0 && count > 0; skip = 0, ++group) {
    const uint32_t bits = group_at(group);
    for (std::size_t b = skip; b < 3 && count > 0; ++b, --count)
      *out++ = static_cast<unsigned char>(bits >> (16 - 8 * b));
  }
  // Whole groups.
  for (; count >= 3; count -= 3, ++group) {
    // Three bytes still within size_ mean that all four characters exist, so no bounds check is
    // needed.
    const unsigned char* in = text + group * 4;
    const int8_t a = kDecode[in[0]], b = kDecode[in[1]], c = kDecode[in[2]], d = kDecode[in[3]];
    invalid |= a | b | c | d;
    const uint32_t bits = (static_cast<uint32_t>(a & 63) << 18) |
                          (static_cast<uint32_t>(b & 63) << 12) |
                          (static_cast<uint32_t>(c & 63) << 6) | static_cast<uint32_t>(d & 63);
    out[0] = static_cast<unsigned char>(bits >> 16);
    out[1] = static_cast<unsigned char>(bits >> 8);
    out[2] = static_cast<unsigned char>(bits);
    out += 3;
  }
  // A partial last group.
  if (count > 0) {
    // The text's last group may have fewer than four characters; group_at reads the absent ones as
    // zero bits.
    const uint32_t bits = group_at(group);
    for (std::size_t b = 0; b < count; ++b)
      *out++ = static_cast<unsigned char>(bits >> (16 - 8 * b));
  }
  return invalid >= 0;
}

std::size_t base64_encoded_size(std::size_t byte_count) {
  return 4 * ((byte_count + 2) / 3);
}

std::size_t base64_max_unecoded_size(std::size_t text_length) {
  // Exact for unpadded text of the alphabet, as 6 characters give 3 + 1 bytes; padding or skipped
  // characters make it an upper bound.
  return text_length / 4 * 3 + (text_length % 4) * 3 / 4;
}

}  // namespace vlt
