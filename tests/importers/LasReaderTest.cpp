// The LAS reader and the LAZ decoder on files of every supported kind, made
// by the test writer and, for LAZ, checked against laz-perf.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <tuple>

#include "ImportTestSupport.h"
#include "LasWriter.h"
#include "importers/LasReader.h"
#include "support/ConverterTestSupport.h"
#include "support/Process.h"

namespace fs = std::filesystem;
using las::test::Bytes;
using las::test::LasFile;

namespace {

// Sets just the three values that define a kind of file; the rest keep the defaults of LasFile
// until a test fills in records, compression or chunk size.
LasFile Spec(unsigned version_minor, unsigned format, unsigned extra_bytes) {
  LasFile file;
  file.version_minor = version_minor;
  file.format = format;
  file.extra_bytes = extra_bytes;
  return file;
}

// Reads to the end and copies each record out, as the reader moves on with the next call. The
// header is taken before the first point. A las::Error is not caught here, so it fails the calling
// test.
std::vector<Bytes> ReadAllRecords(const fs::path& path, las::Header* header = nullptr) {
  std::ifstream stream(path, std::ios::binary);
  las::Reader reader(stream);
  if (header != nullptr) *header = reader.GetHeader();
  std::vector<Bytes> records;
  while (reader.ReadNextPoint())
    records.emplace_back(reader.GetRecord().begin(), reader.GetRecord().end());
  return records;
}

// Builds the reader and also drains the points, so a fault found in the header or only while
// decoding is returned alike. An empty string means that all was read, and a search for a message
// in it then fails.
std::string ReaderError(const Bytes& bytes) {
  std::istringstream stream(std::string(bytes.begin(), bytes.end()));
  try {
    las::Reader reader(stream);
    while (reader.ReadNextPoint()) {
    }
  } catch (const las::Error& error) {
    return error.what();
  }
  return {};
}

// laz-perf, fetched by the setup script into the dependency cache, run under node.
std::string LazPerfModule() {
  const fs::path module = fs::path(LAZPERF_DIR);
  return fs::exists(module / "package.json") ? module.string() : std::string();
}

// Lets the node script write the decoded points as raw bytes to a file, then cuts that into
// records. The record length must be above zero, or the loop would not advance.
std::vector<Bytes> DecodeWithLazPerf(const fs::path& laz, std::size_t record_length,
                                     const fs::path& dir) {
  const fs::path out = dir / (laz.stem().string() + ".lazperf.bin");
  const auto result =
      vlt::test::RunProcess({"node", LAZPERF_SCRIPT, LazPerfModule(), laz.string(), out.string()});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  const std::string bytes = vlt::test::ReadFile(out);
  std::vector<Bytes> records;
  // A partial record at the end is left out: 60 bytes at a length of 28 give records at 0 and 28,
  // and the last 4 bytes are dropped. The comparison by the caller then sees any missing record.
  for (std::size_t at = 0; at + record_length <= bytes.size(); at += record_length) {
    records.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + record_length));
  }
  return records;
}

using LasFiles = vlt::test::ImportFolder;

// The minor version, point format and extra bytes per point that a test file is made with; {4, 2,
// 5} is LAS 1.4, format 2, with 5 extra bytes.
struct Kind {
  unsigned version_minor;
  unsigned format;
  unsigned extra_bytes;
};

const Kind kKinds[] = {
    {2, 0, 0}, {2, 1, 0}, {2, 2, 0}, {2, 3, 0}, {4, 0, 3},
    {4, 1, 0}, {4, 2, 5}, {4, 3, 2}, {0, 1, 0}, {3, 3, 1},
};

std::string KindName(const Kind& kind) {
  return "1." + std::to_string(kind.version_minor) + " format " + std::to_string(kind.format) +
         " +" + std::to_string(kind.extra_bytes);
}

TEST_F(LasFiles, ReadsEveryVersionAndFormatPointForPoint) {
  for (const Kind& kind : kKinds) {
    LasFile file = Spec(kind.version_minor, kind.format, kind.extra_bytes);
    // The seed comes from format and extra bytes, so {4, 2, 5} uses 25; kinds that differ only in
    // version get the same points.
    file.records = las::test::MakeRecords(kind.format, kind.extra_bytes, 3000,
                                          kind.format * 10 + kind.extra_bytes);
    // Only x is shifted, so the checks below tell a used offset from an ignored one: a raw 250
    // reads as 1003.0 in x but as 2.5 in z.
    file.offset[0] = 1000.5;
    const fs::path path = Write("plain.las", las::test::WriteLas(file));
    las::Header header;
    EXPECT_EQ(ReadAllRecords(path, &header), file.records) << KindName(kind);
    EXPECT_EQ(header.GetPointRecordsCount(), 3000u);
    EXPECT_EQ(header.GetDataFormatId(), kind.format);

    // A second reader on a new stream, since the one above has already run to the end of its
    // points.
    std::ifstream stream(path, std::ios::binary);
    las::Reader reader(stream);
    ASSERT_TRUE(reader.ReadNextPoint());
    std::int32_t x, z;
    std::uint16_t intensity;
    // Raw values are copied from their fixed places in the record: x at 0, z at 8, intensity at
    // 12. memcpy avoids a misaligned read and takes the bytes in the order of the machine, which
    // must be little-endian like the file.
    std::memcpy(&x, file.records[0].data(), 4);
    std::memcpy(&z, file.records[0].data() + 8, 4);
    std::memcpy(&intensity, file.records[0].data() + 12, 2);
    EXPECT_DOUBLE_EQ(reader.GetPoint().GetX(), x * 0.01 + 1000.5) << KindName(kind);
    EXPECT_DOUBLE_EQ(reader.GetPoint().GetZ(), z * 0.01);
    EXPECT_EQ(reader.GetPoint().GetIntensity(), intensity);
    // Formats 0 and 1 carry no colour. In format 3 eight bytes of GPS time come before it, which
    // moves red from 20 to 28.
    if (kind.format >= 2) {
      std::uint16_t red;
      std::memcpy(&red, file.records[0].data() + (kind.format == 2 ? 20 : 28), 2);
      EXPECT_EQ(reader.GetPoint().GetColor().red, red);
    }
  }
}

TEST_F(LasFiles, LazFromOurEncoderDecodesAsLazPerfDecodesIt) {
  // The module is looked for first, so node is not started when laz-perf is absent.
  const bool with_lazperf =
      !LazPerfModule().empty() && vlt::test::RunProcess({"node", "--version"}).exit_code == 0;
  for (const Kind& kind : kKinds) {
    LasFile file = Spec(kind.version_minor, kind.format, kind.extra_bytes);
    file.records = las::test::MakeRecords(kind.format, kind.extra_bytes, 2600, 7 + kind.format,
                                          kind.format != 2);
    file.compressed = true;
    file.chunk_size = 1000;  // two whole chunks and a short one
    const fs::path path = Write("points.laz", las::test::WriteLas(file));
    EXPECT_EQ(ReadAllRecords(path), file.records) << KindName(kind);
    // Our encoder and decoder could share a mistake and still agree with each other; a second
    // decoder is what would show it.
    if (with_lazperf) {
      EXPECT_EQ(DecodeWithLazPerf(path, file.records[0].size(), dir_), file.records)
          << KindName(kind);
    }
  }
  // Comes after the loop because GTEST_SKIP returns at once; by here our own decoder has been
  // checked on all kinds.
  if (!with_lazperf) GTEST_SKIP() << "node or laz-perf missing: only our own decoder was checked";
}

TEST_F(LasFiles, LazWithoutChunkTableReadsChunkAfterChunk) {
  LasFile file = Spec(2, 3, 0);
  // 2500 points in chunks of 700 make three full chunks and one of 400, so the reader must cross
  // three chunk borders without a table to tell it where they are.
  file.records = las::test::MakeRecords(3, 0, 2500, 99);
  file.compressed = true;
  file.chunk_size = 700;
  file.chunk_table = false;
  EXPECT_EQ(ReadAllRecords(Write("untabled.laz", las::test::WriteLas(file))), file.records);
}

TEST_F(LasFiles, CheckedInLazFixturesDecode) {
  // Small files made by the test encoder; their records are the writer's with
  // the seed in the name. They hold the format still when the encoder changes.
  const bool with_lazperf =
      !LazPerfModule().empty() && vlt::test::RunProcess({"node", "--version"}).exit_code == 0;
  // Only the first entry names std::tuple; the element type is deduced from it and the second list
  // converts to it.
  for (const auto& [name, format, extra] :
       {std::tuple{"format1_seed5.laz", 1u, 0u}, {"format3_extra2_seed6.laz", 3u, 2u}}) {
    const fs::path path = fs::path(FIXTURE_DIR) / name;
    ASSERT_TRUE(fs::exists(path)) << path;
    // Must match the seed in the file name, so a further fixture needs its own case here.
    const unsigned seed = format == 1 ? 5 : 6;
    const std::vector<Bytes> records = las::test::MakeRecords(format, extra, 300, seed);
    EXPECT_EQ(ReadAllRecords(path), records) << name;
    if (with_lazperf) {
      EXPECT_EQ(DecodeWithLazPerf(path, records[0].size(), dir_), records) << name;
    }
  }
}

TEST_F(LasFiles, RejectsWhatItCannotReadWithAMessage) {
  LasFile plain = Spec(2, 1, 0);
  plain.records = las::test::MakeRecords(1, 0, 10, 1);
  const Bytes good = las::test::WriteLas(plain);
  LasFile laz14 = Spec(4, 6, 0);
  laz14.records = las::test::MakeRecords(6, 0, 3, 1);
  Bytes layered = las::test::WriteLas(laz14);
  // Byte 104 holds the point format; setting the top bit turns 6 into 0x86.
  layered[104] |= 0x80;  // compressed, but with no record of how

  // Each call changes one byte in a fresh copy of the good file, so the cases do not add up and
  // each message has a single cause.
  auto with = [&good](std::size_t at, std::uint8_t byte) {
    Bytes bytes = good;
    bytes[at] = byte;
    return bytes;
  };
  // The changed bytes are often the high byte of a little-endian field: at 95 a header size of 227
  // (0x00E3) becomes 0x7FE3, or 32739, and at 99 the offset to the points grows past two billion.
  struct Case {
    const char* what;
    Bytes bytes;
    const char* message;
  } cases[] = {
      {"empty file", {}, "too short"},
      {"other signature", with(0, 'X'), "LASF"},
      {"version 2.0", with(24, 2), "unsupported LAS version"},
      {"point format 11", with(104, 11), "unsupported LAS point data format"},
      {"header size beyond the file", with(95, 0x7F), "header size"},
      {"points beyond the file", with(99, 0x7F), "outside the file"},
      {"record shorter than its format", with(105, 12), "too short for point format"},
      {"compressed without its record", layered, "without its compression record"},
  };
  for (const Case& c : cases)
    EXPECT_NE(ReaderError(c.bytes).find(c.message), std::string::npos)
        << c.what << ": " << ReaderError(c.bytes);
}

TEST_F(LasFiles, LazOfUnsupportedKindsFailsClearly) {
  LasFile file = Spec(2, 0, 0);
  file.records = las::test::MakeRecords(0, 0, 5, 2);
  file.compressed = true;
  const Bytes good = las::test::WriteLas(file);
  // 227 bytes of LAS 1.2 header, then the 54-byte header of the first variable length record.
  const std::size_t record = 227 + 54;  // the compression record's data
  // Overwrites two bytes at an offset counted from the start of the compression data. There 0 is
  // the compressor, 34 the type of the first item and 38 its version.
  auto with16 = [&](std::size_t at, std::uint16_t value) {
    Bytes bytes = good;
    std::memcpy(bytes.data() + record + at, &value, 2);
    return bytes;
  };
  EXPECT_NE(ReaderError(with16(0, 3)).find("layered"), std::string::npos);
  EXPECT_NE(ReaderError(with16(0, 1)).find("unsupported LAZ compressor"), std::string::npos);
  EXPECT_NE(ReaderError(with16(34, 10)).find("unsupported LAZ compression"),
            std::string::npos);  // POINT14
  EXPECT_NE(ReaderError(with16(38, 1)).find("item version"), std::string::npos);
}

TEST_F(LasFiles, TruncatedAndLyingFilesGiveWhatIsThereAndNeverCrash) {
  for (bool compressed : {false, true}) {
    LasFile file = Spec(2, 3, 0);
    file.records = las::test::MakeRecords(3, 0, 2000, 3);
    file.compressed = compressed;
    file.chunk_size = 500;
    const Bytes whole = las::test::WriteLas(file);

    // Cut anywhere after the header: a prefix of the points, or a clear error.
    for (std::size_t keep : {whole.size() - 1, whole.size() * 3 / 4, whole.size() / 2,
                             std::size_t{400}, std::size_t{300}}) {
      std::istringstream stream(
          std::string(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep)));
      try {
        las::Reader reader(stream);
        std::size_t i = 0;
        while (reader.ReadNextPoint()) {
          // Guards the index below: a reader that gives more points than were written stops the
          // test here.
          ASSERT_LT(i, file.records.size());
          // Each point must equal the one written at the same index, so bytes made up past the cut
          // are a failure; stopping early or throwing las::Error is not.
          EXPECT_TRUE(std::equal(reader.GetRecord().begin(), reader.GetRecord().end(),
                                 file.records[i].begin()))
              << (compressed ? "LAZ" : "LAS") << " cut at " << keep << ", point " << i;
          ++i;
        }
        EXPECT_LE(i, file.records.size());
      } catch (const las::Error&) {
      }
    }

    // A header claiming four billion points reads the points there are.
    Bytes lying = whole;
    // Still fits the 32-bit count field, whose largest value is 4294967295.
    const std::uint32_t huge = 4000000000u;
    std::memcpy(lying.data() + las::test::offsets::kPointCount, &huge, 4);
    std::istringstream stream(std::string(lying.begin(), lying.end()));
    las::Reader reader(stream);
    // Plain records have a fixed length, so the file size bounds the capacity at the 2000 points
    // present. Compressed points have none, so that bound is far looser, yet well below the
    // claimed count.
    EXPECT_LE(reader.PointCapacity(), compressed ? 20000000u : 2000u);
    std::size_t read = 0;
    while (reader.ReadNextPoint()) ++read;
    EXPECT_GE(read, 2000u);
  }
}

TEST_F(LasFiles, DamagedCompressedBytesNeverCrash) {
  LasFile file = Spec(2, 3, 4);
  file.records = las::test::MakeRecords(3, 4, 1500, 11);
  file.compressed = true;
  file.chunk_size = 400;
  const Bytes whole = las::test::WriteLas(file);
  // A fixed seed gives the same 40 damaged files in each run, so a failure can be repeated.
  std::mt19937 rng(5);
  for (int round = 0; round < 40; ++round) {
    Bytes damaged = whole;
    for (int flips = 0; flips < 8; ++flips) {
      // The first 300 bytes stay whole, which keeps the header and its point count intact; the
      // limit of 1500 points below rests on that. The remainder keeps the index inside the file.
      const std::size_t at = 300 + rng() % (damaged.size() - 300);
      damaged[at] = static_cast<std::uint8_t>(rng());
    }
    std::istringstream stream(std::string(damaged.begin(), damaged.end()));
    try {
      las::Reader reader(stream);
      std::size_t read = 0;
      while (reader.ReadNextPoint()) ++read;
      // Damaged points may hold any values, so only their number is checked; a las::Error is an
      // equally good end.
      EXPECT_LE(read, 1500u);
    } catch (const las::Error&) {
    }
  }
}

}  // namespace
