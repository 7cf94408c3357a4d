/*
 * Runs the text codings and the compressors there and back, and feeds the decoders wrong sizes,
 * damaged input and sizes above a limit. Base64 is also checked in its piecewise forms, where the
 * output must equal the code of the joined bytes whatever the split or the order of arrival.
 * Compression results carry their data together with a failure state, so a bad decode is reported
 * in the result. The decode limit is process-wide, so the test that changes it restores it on
 * leaving.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "formfile/Base64.h"
#include "formfile/Base91.h"
#include "formfile/Compression.h"
#include "support/TestSupport.h"

namespace {

// The generator's sequence is fixed by the C++ standard, so a failing seed gives the same bytes on
// every platform.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 engine(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(engine() & 0xff);
  return bytes;
}

// Keeps the process-wide decode limit as it was when a test changes it.
struct DecodeLimitGuard {
  // Read when the guard is built, so the guard has to come before the first change of the limit.
  std::size_t saved = vlt::DecodeSizeLimit();
  ~DecodeLimitGuard() { vlt::SetDecodeSizeLimit(saved); }
};

TEST(Base64, CodesShortInputsWithPadding) {
  // The last case reaches the end of the alphabet: ff fe splits into the six-bit values 63, 63 and
  // 56, coded as "//4" plus one padding character.
  struct Case {
    std::string bytes, text;
  } cases[] = {{"", ""},        {std::string(1, '\0'), "AA=="}, {"f", "Zg=="},       {"fo", "Zm8="},
               {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},         {"\xff\xfe", "//4="}};
  for (const Case& c : cases) {
    EXPECT_EQ(vlt::base64_encode(c.bytes), c.text);
    EXPECT_EQ(vlt::base64_decode(c.text), c.bytes);
  }
  // A single character carries six bits, less than one byte, so nothing comes out.
  EXPECT_EQ(vlt::base64_decode("A"), "");
  EXPECT_EQ(vlt::base64_encoded_size(4), 8u);
  // Ten characters carry 60 bits, enough for 7 whole bytes.
  EXPECT_EQ(vlt::base64_max_unecoded_size(10), 7u);
}

// Bytes that lie in pieces, coded a window at a time: the windows' codes joined are the code of
// the whole run, wherever the windows and the pieces' edges fall.
TEST(Base64, WindowsOfARunInPiecesJoinToTheCodeOfTheWhole) {
  std::string bytes(3 * 70000 + 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  const std::string_view all(bytes);
  // The edges at 1 and 100001 are not multiples of three, so groups of three bytes straddle two
  // pieces.
  const std::vector<std::string_view> pieces = {all.substr(0, 1), all.substr(1, 100000),
                                                all.substr(100001)};
  // Every window is a multiple of three bytes, so only the last one can end in padding; any other
  // length would put padding in the middle of the joined text.
  for (std::size_t window : {std::size_t{3}, std::size_t{3} << 16, std::size_t{3} * 50001}) {
    std::string joined;
    for (std::size_t begin = 0; begin < bytes.size(); begin += window) {
      const std::size_t length = std::min(window, bytes.size() - begin);
      std::string code(vlt::base64_encoded_size(length), '\0');
      vlt::base64_encode_to(pieces, begin, length, code.data());
      joined += code;
    }
    EXPECT_EQ(joined, vlt::base64_encode(bytes)) << window;
  }
}

// Pieces made out of order on several threads, of lengths that leave one, two or no bytes of a
// group over (and none at all): their code, read as it grows, is the code of the pieces joined
// in order; a run given up reads as nothing.
TEST(Base64, PiecesReadyInAnyOrderAreCodedAsTheirRunInOrder) {
  const std::vector<std::size_t> lengths = {1, 2, 0, 3, 100000, 4, 1, 1, 65537, 2, 5, 0, 7};
  std::vector<std::string> pieces;
  std::string run;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    pieces.push_back(RandomBytes(lengths[i], static_cast<unsigned>(i)));
    run += pieces.back();
  }
  for (unsigned seed : {1u, 2u, 3u}) {
    std::vector<std::size_t> order(pieces.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    vlt::Base64InOrder coder(pieces.size(), run.size());
    std::string read;
    bool ended = false;
    std::thread reader([&] {
      // The reader passes how much it already has. An empty view means the end and no value means
      // the run was given up, so Next has to wait while nothing new is ready.
      while (const std::optional<std::string_view> more = coder.Next(read.size())) {
        if (more->empty()) {
          ended = true;
          return;
        }
        read += *more;
      }
    });
    std::vector<std::thread> makers;
    for (std::size_t t = 0; t < 4; ++t) {
      makers.emplace_back([&, t] {
        // Steps of four from different starts hand in each piece exactly once, on one of the four
        // threads.
        for (std::size_t k = t; k < order.size(); k += 4) coder.Ready(order[k], pieces[order[k]]);
      });
    }
    for (std::thread& maker : makers) maker.join();
    // Finish comes after the makers have joined, when all pieces are in, and before the reader is
    // joined, since the reader stops only once the end is declared.
    coder.Finish(true);
    reader.join();
    EXPECT_TRUE(ended) << seed;
    EXPECT_EQ(read, vlt::base64_encode(run)) << seed;
    EXPECT_EQ(coder.Code(), vlt::base64_encode(run)) << seed;
  }

  vlt::Base64InOrder given_up(2, 10);
  // These four bytes already hold one full group, yet after giving up neither Next nor Code may
  // return it.
  given_up.Ready(0, "abcd");
  given_up.Finish(false);
  EXPECT_FALSE(given_up.Next(0));
  EXPECT_FALSE(given_up.Code());
}

TEST(Base64, DecodingSkipsCharactersOutsideTheAlphabet) {
  EXPECT_EQ(vlt::base64_decode(" Zm9v\nYm\tFy=="), "foobar");
  // Padding in the middle is skipped like any foreign character and does not end the text.
  EXPECT_EQ(vlt::base64_decode("Zm=9v"), "foo");
  std::string bytes = RandomBytes(1000, 1);
  EXPECT_EQ(vlt::base64_decode(vlt::base64_encode(bytes)), bytes);
}

TEST(Base91, RoundTripsEveryLengthAndAvoidsXmlSpecials) {
  for (std::size_t n = 0; n <= 64; ++n) {
    for (unsigned seed : {1u, 2u, 3u}) {
      std::string bytes = RandomBytes(n, seed * 100 + static_cast<unsigned>(n));
      std::string text = vlt::base91_encode(bytes);
      EXPECT_EQ(text.find_first_of("<>\""), std::string::npos) << text;
      // The number of characters depends on the bytes themselves, so the computed size is only an
      // upper bound.
      EXPECT_LE(text.size(), vlt::base91_encoded_size(n));
      EXPECT_EQ(vlt::base91_decode(text), bytes) << "length " << n;
    }
  }
  // Base91 takes 13 or 14 bits for each pair of characters depending on their value; runs of zeros
  // and of ones keep to one width each.
  std::string zeros(40, '\0'), ones(40, '\xff');
  EXPECT_EQ(vlt::base91_decode(vlt::base91_encode(zeros)), zeros);
  EXPECT_EQ(vlt::base91_decode(vlt::base91_encode(ones)), ones);
  // The published coding of "test" with the exchanged characters left untouched.
  EXPECT_EQ(vlt::base91_encode("test"), "fPNKd");
  EXPECT_EQ(vlt::base91_decode("f P\nNKd"), "test");
}

TEST(Compression, EveryCodecRoundTripsFloats) {
  std::vector<float> values(5000);
  // Repeating every 97 values gives the compressors something to shorten, and the bytes are
  // compared exactly because no codec here may round.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 97) * 0.25f;
  const std::size_t bytes = values.size() * sizeof(float);
  auto same = [&](const std::string& data) {
    return data.size() == bytes && std::memcmp(data.data(), values.data(), bytes) == 0;
  };

  auto z = vlt::zlib::Compress(values.data(), values.size() * 4, 9);
  ASSERT_FALSE(z.Failed());
  auto zu = vlt::zlib::Uncompress(z.data.data(), z.size, bytes);
  EXPECT_FALSE(zu.Failed());
  EXPECT_TRUE(same(zu.data));

  auto s = vlt::zstd::Compress(values.data(), bytes, 3);
  ASSERT_FALSE(s.Failed());
  EXPECT_TRUE(same(vlt::zstd::Uncompress(s.data.data(), s.size, bytes).data));

  auto l = vlt::lz4::Compress(values.data(), bytes, 100);
  ASSERT_FALSE(l.Failed());
  EXPECT_TRUE(same(vlt::lz4::Uncompress(l.data.data(), l.size, bytes).data));

  auto n = vlt::Snappy::Compress(values.data(), bytes, 0);
  ASSERT_FALSE(n.Failed());
  EXPECT_TRUE(same(vlt::Snappy::Uncompress(n.data.data(), n.size, bytes).data));
}

TEST(Compression, DecodersReportWrongSizesAndCorruptInput) {
  std::string text(3000, 'x');
  auto z = vlt::zlib::Compress(text.data(), text.size(), 9);
  auto too_small = vlt::zlib::Uncompress(z.data.data(), z.size, 100);
  EXPECT_TRUE(too_small.Failed());
  // This is zlib's own Z_BUF_ERROR, passed through unchanged; a destination of 0 bytes ends the
  // same way.
  EXPECT_EQ(too_small.status, -5);
  EXPECT_EQ(too_small.ErrorMessage(), "Not enough room in the output buffer. ");
  EXPECT_EQ(vlt::zlib::Uncompress(z.data.data(), z.size, 0).status, -5);

  // zstd trusts the frame's own content size and warns once.
  auto s = vlt::zstd::Compress(text.data(), text.size(), 3);
  vlt::test::CaptureOutput captured_err(std::cerr);
  // Only 7 bytes are asked for, but the frame records 3000, and that is what comes back.
  auto resized = vlt::zstd::Uncompress(s.data.data(), s.size, 7);
  std::string warning = captured_err.Finish();
  EXPECT_EQ(warning, "[i] Warning: request dest size incorrect. Resizing...\n");
  EXPECT_EQ(resized.data, text);

  std::string garbage = RandomBytes(64, 9);
  auto l = vlt::lz4::Uncompress(garbage.data(), garbage.size(), 4096);
  EXPECT_TRUE(l.failed);
  EXPECT_EQ(l.size, 0u);

  vlt::test::CaptureOutput captured_err2(std::cerr);
  // Snappy starts with a length whose bytes set the top bit while more follow. All six set it, so
  // the length never ends, and the failure shows in the result with nothing printed.
  auto n = vlt::Snappy::Uncompress("\xff\xff\xff\xff\xff\xff", 6, 10);
  EXPECT_EQ(captured_err2.Finish(), "");
  EXPECT_TRUE(n.Failed());
  EXPECT_TRUE(vlt::zstd::Uncompress(garbage.data(), garbage.size(), 100).Failed());
}

TEST(Compression, RefusesDecodeSizesAboveTheLimit) {
  DecodeLimitGuard guard;
  vlt::SetDecodeSizeLimit(1 << 20);
  std::string big(2 << 20, 'a');

  auto z = vlt::zlib::Compress(big.data(), big.size(), 9);
  auto zu = vlt::zlib::Uncompress(z.data.data(), z.size, big.size());
  EXPECT_TRUE(zu.Failed());
  EXPECT_TRUE(zu.data.empty());

  auto s = vlt::zstd::Compress(big.data(), big.size(), 3);
  vlt::test::CaptureOutput captured_err(std::cerr);
  // The request of 16 is far below the limit, so the refusal has to come from the 2 MiB recorded
  // in the frame.
  auto su = vlt::zstd::Uncompress(s.data.data(), s.size, 16);
  EXPECT_NE(captured_err.Finish().find("exceeds the limit"), std::string::npos);
  EXPECT_TRUE(su.Failed());

  auto l = vlt::lz4::Compress(big.data(), big.size(), 100);
  // Here the requested size, 1 TiB, is what exceeds the limit, whatever the data would really
  // expand to.
  EXPECT_TRUE(vlt::lz4::Uncompress(l.data.data(), l.size, std::size_t{1} << 40).Failed());

  auto n = vlt::Snappy::Compress(big.data(), big.size(), 0);
  EXPECT_TRUE(vlt::Snappy::Uncompress(n.data.data(), n.size, big.size()).Failed());

  // A forged Snappy length of 4 GiB is refused without allocating it.
  vlt::SetDecodeSizeLimit(vlt::kDefaultDecodeSizeLimit);
  // Seven bits per byte, lowest first: four empty bytes, then 0x10 shifted by 28, which is 2^32.
  // The 5 in the call leaves out the string's closing zero.
  const char forged[] = "\x80\x80\x80\x80\x10";
  EXPECT_TRUE(vlt::Snappy::Uncompress(forged, 5, 8).Failed());
}

}  // namespace
