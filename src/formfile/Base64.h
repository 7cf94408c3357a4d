// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks). Decoding
// skips every character outside the alphabet and never fails, so text that
// went through an XML attribute or a line-wrapped editor still reads back.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlt {

std::string base64_encode(const unsigned char* bytes, std::size_t length);
std::string base64_encode(std::string_view bytes);
std::string base64_decode(const unsigned char* text, std::size_t length);
std::string base64_decode(std::string_view text);

// Codes `length` bytes into `out`, which has room for base64_encoded_size(length)
// characters: the coder of large arrays, which writes straight into its text.
void base64_encode_to(const unsigned char* bytes, std::size_t length, char* out);
// The same for bytes that lie in pieces, coded as one run: the text of their
// concatenation, made in parallel without joining them first.
void base64_encode_to(const std::vector<std::string_view>& pieces, char* out);
// The same for bytes [begin, begin + length) of that run, `begin` and `length` as below.
void base64_encode_to(const std::vector<std::string_view>& pieces, std::size_t begin,
                      std::size_t length, char* out);
// Codes bytes [begin, begin + length) of the run the pieces make into `out`
// (room for base64_encoded_size(length)): `begin` is a multiple of 3, and so
// is `length` unless the stretch ends the run. The run's code a stretch at a time.
void base64_encode_stretch(const std::vector<std::string_view>& pieces, std::size_t begin,
                           std::size_t length, char* out);

// The code of a run of byte pieces that are made in any order, on any
// threads: each piece is coded as soon as those before it are ready, by the
// thread that finds it can go on, so that little is left to code when the
// last piece comes. Only one thread codes at a time; the others go on. The
// code can be read as it grows.
class Base64InOrder {
 public:
  // `pieces` pieces of at most `bytes` bytes in all.
  Base64InOrder(std::size_t pieces, std::size_t bytes);

  // Piece `index` is ready; its bytes must stay where they are until it is
  // coded. May code it, and pieces after it, before it returns.
  void Ready(std::size_t index, std::string_view bytes);
  // Ends the run once every piece is ready (`made`), or gives it up (a piece
  // failed, or will never come).
  void Finish(bool made);

  // The code from `from` on that is made so far, waiting until there is some:
  // empty once the whole code is read, nothing when the run was given up.
  std::optional<std::string_view> Next(std::size_t from);
  // The whole code, once the run has ended; nothing when it was given up.
  std::optional<std::string_view> Code();

 private:
  void Code(std::string_view bytes);

  std::mutex mutex_;
  std::condition_variable grown_;
  std::vector<std::string_view> pieces_;
  std::vector<char> ready_;
  std::size_t next_ = 0;
  bool coding_ = false;
  enum class End { kOpen, kMade, kGivenUp } end_ = End::kOpen;
  // The code, in room made for the largest run, written but never cleared:
  // `written_` characters by the coding thread, `published_` of them readable.
  std::unique_ptr<char[]> code_;
  std::size_t written_ = 0;
  std::size_t published_ = 0;
  // The bytes of a group of three that the next pieces complete.
  unsigned char carry_[3] = {};
  std::size_t carried_ = 0;
};

// Base64 text read as the bytes it codes, at any offset, without decoding the
// rest. Only text made of the alphabet alone, with at most two "=" at its end,
// can be read this way: a read that meets another character fails, and such
// text goes through base64_decode.
class Base64View {
 public:
  static std::optional<Base64View> Of(std::string_view text);

  // Number of bytes the text codes.
  std::size_t size() const { return size_; }
  // Decodes bytes [offset, offset + count); false when they lie past the end
  // or their characters are not all of the alphabet.
  bool Read(std::size_t offset, std::size_t count, unsigned char* out) const;
  // Whether every character is of the alphabet.
  bool Clean() const;

 private:
  Base64View(std::string_view text, std::size_t size) : text_(text), size_(size) {}
  std::string_view text_;
  std::size_t size_;
};

// Capacity hints for the coders' output strings.
std::size_t base64_encoded_size(std::size_t byte_count);
std::size_t base64_max_unecoded_size(std::size_t text_length);

}  // namespace vlt
