/*
 * Exercises the npy and npz reader and the npy writer with files NumPy wrote and with byte strings
 * built by hand. The suite's set-up runs one Python script that fills a temporary folder; tests
 * then load files by name through Path and compare the type letter, element size, shape and
 * elements with what the script stored. Headers NumPy would not write are put together in memory
 * and parsed from there. The last tests go the other way, writing arrays and reading them back
 * here and in NumPy. The folder is shared by the suite, so a test that adds a file needs a name of
 * its own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "importers/NpyReader.h"
#include "support/Process.h"

namespace {

namespace fs = std::filesystem;

// NumPy files written once by Debian's numpy for every test of this file.
class NpyReaderTest : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the suite's first test, outside any object, which is why the
  // folder is a static member.
  static void SetUpTestSuite() {
    dir_ = vlt::test::MakeTempDir("veltra-npy");
    // The folder reaches the script as sys.argv[1]. The broken files are made last because they
    // are cut from f4.npy: truncated.npy keeps 21 of its 24 element bytes, and badmagic.npy trades
    // its first eight bytes for eight others, so that its length stays right.
    vlt::test::RunPython(R"(
import sys, numpy as np, zipfile
d = sys.argv[1]
np.save(d + '/f4.npy', np.arange(6, dtype='<f4').reshape(2, 3) + 0.5)
np.save(d + '/big_i4.npy', np.array([1, -2, 70000], dtype='>i4'))
np.save(d + '/big_f8.npy', np.array([1.25, -3.5], dtype='>f8'))
np.save(d + '/u8.npy', np.array([0, 255, 7], dtype='u1'))
np.save(d + '/scalar.npy', np.array(3.0, dtype='<f8'))
np.save(d + '/empty.npy', np.zeros((0, 4), dtype='<f4'))
np.save(d + '/text.npy', np.array(['ab', 'xyz'], dtype='<U5'))
np.save(d + '/fortran.npy', np.asfortranarray(np.arange(6, dtype='<i2').reshape(2, 3)))
for v in [(1, 0), (2, 0), (3, 0)]:
    with open(d + '/v%d.npy' % v[0], 'wb') as f:
        np.lib.format.write_array(f, np.array([1, 2, 3], dtype='<i8'), version=v)
np.savez(d + '/stored.npz', b=np.array([1, 2], dtype='<u2'), a=np.array([True, False]))
np.savez_compressed(d + '/deflated.npz', x=np.linspace(0, 1, 1000, dtype='<f4'))
with open(d + '/f4.npy', 'rb') as f:
    data = f.read()
open(d + '/truncated.npy', 'wb').write(data[:-3])
open(d + '/badmagic.npy', 'wb').write(b'NOTNUMPY' + data[8:])
open(d + '/notzip.npz', 'wb').write(b'hello')
)",
                         {dir_.string()});
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static std::string Path(const std::string& name) { return (dir_ / name).string(); }

  static inline fs::path dir_;
};

TEST_F(NpyReaderTest, ReadsTypeShapeAndElementsFromTheHeader) {
  const cnpy::NpyArray f4 = cnpy::npy_load(Path("f4.npy"));
  EXPECT_EQ(f4.kind, 'f');
  EXPECT_EQ(f4.word_size, 4u);
  EXPECT_EQ(f4.shape, (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(f4.num_vals, 6u);
  EXPECT_FALSE(f4.fortran_order);
  EXPECT_FLOAT_EQ(f4.data<float>()[0], 0.5f);
  EXPECT_FLOAT_EQ(f4.data<float>()[5], 5.5f);

  const cnpy::NpyArray scalar = cnpy::npy_load(Path("scalar.npy"));
  // An array of no dimensions has an empty shape, and the product of no extents is 1, so there is
  // still one element to read.
  EXPECT_TRUE(scalar.shape.empty());
  EXPECT_EQ(scalar.num_vals, 1u);
  EXPECT_DOUBLE_EQ(scalar.data<double>()[0], 3.0);

  const cnpy::NpyArray empty = cnpy::npy_load(Path("empty.npy"));
  EXPECT_EQ(empty.shape, (std::vector<std::size_t>{0, 4}));
  EXPECT_EQ(empty.num_vals, 0u);
  EXPECT_EQ(empty.num_bytes(), 0u);

  const cnpy::NpyArray text = cnpy::npy_load(Path("text.npy"));
  EXPECT_EQ(text.kind, 'U');
  // NumPy stores each character in four bytes, so '<U5' makes 5 * 4 = 20 bytes per element,
  // however short the text is.
  EXPECT_EQ(text.word_size, 20u);

  const cnpy::NpyArray fortran = cnpy::npy_load(Path("fortran.npy"));
  EXPECT_TRUE(fortran.fortran_order);
}

TEST_F(NpyReaderTest, TurnsBigEndianElementsIntoNativeOrder) {
  const cnpy::NpyArray i4 = cnpy::npy_load(Path("big_i4.npy"));
  ASSERT_EQ(i4.num_vals, 3u);
  // Left unturned, the bytes FF FF FF FE of -2 would read as -16777217 on a little-endian machine.
  EXPECT_EQ(i4.data<std::int32_t>()[1], -2);
  EXPECT_EQ(i4.data<std::int32_t>()[2], 70000);
  const cnpy::NpyArray f8 = cnpy::npy_load(Path("big_f8.npy"));
  EXPECT_DOUBLE_EQ(f8.data<double>()[1], -3.5);
}

TEST_F(NpyReaderTest, ReadsFormatVersionsOneToThree) {
  for (const char* name : {"v1.npy", "v2.npy", "v3.npy"}) {
    const cnpy::NpyArray array = cnpy::npy_load(Path(name));
    ASSERT_EQ(array.num_vals, 3u) << name;
    EXPECT_EQ(array.data<std::int64_t>()[2], 3) << name;
  }
}

TEST_F(NpyReaderTest, ReadsStoredAndDeflatedArchives) {
  const cnpy::npz_t stored = cnpy::npz_load(Path("stored.npz"));
  ASSERT_EQ(stored.size(), 2u);
  // The script saved b before a; the map is ordered by member name, not by place in the archive.
  EXPECT_EQ(stored.begin()->first, "a");
  EXPECT_EQ(stored.at("a").kind, 'b');
  EXPECT_EQ(stored.at("b").data<std::uint16_t>()[1], 2);

  const cnpy::NpyArray x = cnpy::npz_load(Path("deflated.npz"), "x");
  ASSERT_EQ(x.num_vals, 1000u);
  EXPECT_FLOAT_EQ(x.data<float>()[999], 1.0f);

  EXPECT_THROW(cnpy::npz_load(Path("deflated.npz"), "missing"), std::runtime_error);
}

TEST_F(NpyReaderTest, ReportsBrokenFilesWithAMessage) {
  for (const char* name : {"truncated.npy", "badmagic.npy", "missing.npy", "notzip.npz"}) {
    try {
      if (std::string(name).ends_with(".npz")) {
        cnpy::npz_load(Path(name));
      } else {
        cnpy::npy_load(Path(name));
      }
      // Reached only when the loader returned. An exception of another type passes the catch below
      // and fails the test too.
      ADD_FAILURE() << name << " was read";
    } catch (const std::runtime_error& error) {
      EXPECT_GT(std::strlen(error.what()), 0u) << name;
    }
  }
  // A folder or a device is never read as data.
  EXPECT_THROW(cnpy::npy_load(dir_.string()), std::runtime_error);
  // This device never ends, so a reader that went on to the end of the file would not come back.
  EXPECT_THROW(cnpy::npy_load("/dev/zero"), std::runtime_error);
  EXPECT_THROW(cnpy::npz_load("/dev/zero"), std::runtime_error);
}

TEST_F(NpyReaderTest, InMemoryParseNeverReadsPastTheBytes) {
  std::ifstream stream(Path("f4.npy"), std::ios::binary);
  std::ostringstream buffer;
  buffer << stream.rdbuf();
  const std::string bytes = buffer.str();
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());

  const cnpy::NpyArray whole = cnpy::load_the_npy_file(data, bytes.size());
  EXPECT_EQ(whole.num_vals, 6u);
  // Every shorter prefix is an error, never a read beyond its end.
  for (std::size_t length = 0; length < bytes.size(); length += 7) {
    // Steps of seven still cut inside the first eight bytes, the header text and the 24 element
    // bytes. Length 0 stands for no input at all.
    EXPECT_THROW(cnpy::load_the_npy_file(data, length), std::runtime_error) << length;
  }
}

TEST_F(NpyReaderTest, RefusesHeadersThatAnnounceMoreThanTheFileHolds) {
  // The first extent is 2^62, so times 4 the element count is 2^64, which wraps to 0 in 64 bits. A
  // size check on the wrapped product would find that zero bytes are enough.
  const std::string header =
      "{'descr': '<f8', 'fortran_order': False, 'shape': (4611686018427387904, 4), }";
  // The length is given because the text ends in a zero byte, which the constructor would
  // otherwise take for the end.
  std::string bytes = std::string("\x93NUMPY\x01\x00", 8);
  bytes += static_cast<char>(header.size() & 0xFF);
  bytes += static_cast<char>(header.size() >> 8);
  bytes += header;
  bytes += std::string(32, '\0');
  EXPECT_THROW(
      cnpy::load_the_npy_file(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
      std::runtime_error);
}

TEST_F(NpyReaderTest, ElementsOfNoBytesNeedAnEmptyShapeAndKindsAreLetters) {
  // A 450-byte file of type U0 used to pass the size check with 2^31 - 1
  // elements, each of which became a row.
  EXPECT_THROW(cnpy::npy_load("data/zero_width_U0.npy"), std::runtime_error);
  const std::string empty_header = "{'descr': '<U0', 'fortran_order': False, 'shape': (0,), }";
  // The header has 57 characters, so its length fits the low byte and the high one is zero. No
  // element bytes follow, and none are needed.
  std::string bytes = std::string("\x93NUMPY\x01\x00", 8) + static_cast<char>(empty_header.size()) +
                      '\0' + empty_header;
  const cnpy::NpyArray empty =
      cnpy::load_the_npy_file(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  EXPECT_EQ(empty.num_vals, 0u);

  // Nor is a type description without a kind letter an array type.
  const std::string no_kind = "{'descr': '<:4', 'fortran_order': False, 'shape': (1,), }";
  // The four bytes at the end are just what one element of size 4 needs, so only the missing
  // letter can be the reason to refuse.
  bytes = std::string("\x93NUMPY\x01\x00", 8) + static_cast<char>(no_kind.size()) + '\0' + no_kind +
          "abcd";
  EXPECT_THROW(
      cnpy::load_the_npy_file(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
      std::runtime_error);
}

TEST_F(NpyReaderTest, TheWriterRefusesWhatItsReaderCannotTakeBack) {
  // The refused rows are a quote, which would end the type string early, a digit, a zero byte, a
  // text size that is no multiple of four, and two elements of no bytes.
  const struct {
    char kind;
    std::size_t word_size;
    std::vector<std::size_t> shape;
    bool writable;
  } cases[] = {
      {'f', 4, {2, 2}, true}, {'U', 8, {3}, true},   {'b', 1, {}, true},
      {'U', 0, {0}, true},    {'\'', 4, {1}, false}, {'1', 4, {1}, false},
      {'\0', 1, {1}, false},  {'U', 6, {1}, false},  {'V', 0, {2}, false},
  };
  for (const auto& c : cases) {
    cnpy::NpyArray array(c.shape, c.word_size, c.kind);
    // Four such letters make no valid character of a 'U' array, yet the round trip must keep them:
    // this layer carries bytes and does not decode text.
    for (std::size_t i = 0; i < array.num_bytes(); ++i)
      (*array.data_holder)[i] = static_cast<char>('a' + i);
    if (!c.writable) {
      EXPECT_THROW(cnpy::npy_bytes(array), std::invalid_argument)
          << static_cast<int>(c.kind) << c.word_size;
      continue;
    }
    const std::string bytes = cnpy::npy_bytes(array);
    const cnpy::NpyArray back =
        cnpy::load_the_npy_file(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EXPECT_EQ(back.kind, c.kind);
    EXPECT_EQ(back.word_size, c.word_size);
    EXPECT_EQ(back.shape, c.shape);
    EXPECT_EQ(*back.data_holder, *array.data_holder) << c.kind;
  }
}

TEST_F(NpyReaderTest, WrittenFilesReadBackInNumPy) {
  cnpy::NpyArray array({2, 2}, 4, 'f');
  // The elements are 0, 1.5, 3 and 4.5 row by row, so a[1, 1] in NumPy is element 3 here.
  for (int i = 0; i < 4; ++i) array.data<float>()[i] = static_cast<float>(i) * 1.5f;
  const std::string path = Path("written.npy");
  cnpy::npy_save(path, array);
  const std::string out = vlt::test::RunPython(
      "import sys, numpy as np\na = np.load(sys.argv[1])\nprint(a.dtype, a.shape, a[1, 1])",
      {path});
  EXPECT_EQ(out, "float32 (2, 2) 4.5\n");
  EXPECT_FLOAT_EQ(cnpy::npy_load(path).data<float>()[3], 4.5f);
}

}  // namespace
