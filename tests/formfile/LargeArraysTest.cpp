// Large coded arrays: written as concatenated zstd frames that both sides work on in parallel,
// still one standard stream; read back from files of this program and of its earlier one-frame
// writer; frames checked against what their blocks can hold. And the text writer that writes
// forms straight as XML, against the property-tree writer it stands in for.
#include <gtest/gtest.h>
#include <zstd.h>

#include <boost/property_tree/ptree.hpp>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "formfile/Base64.h"
#include "formfile/Compression.h"
#include "formfile/ParallelFor.h"
#include "formfile/VltFormat.h"
#include "support/ConverterTestSupport.h"
#include "support/TestSupport.h"

using vlt::Converter;
using vlt::test::ConverterFixture;
using vlt::test::FromText;
namespace zstd = vlt::zstd;

namespace {

using LargeArrays = ConverterFixture;

// The frames a container's text goes into: those of a large array of its size.
std::size_t TextFrames(std::size_t size) {
  return size <= 2 * zstd::kFrameInput ? 1 : (size + zstd::kFrameInput - 1) / zstd::kFrameInput;
}

std::vector<float> Ramp(std::size_t count, unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_int_distribution<int> noise(0, 3);
  std::vector<float> values(count);
  for (std::size_t i = 0; i < count; ++i)
    values[i] = static_cast<float>((i / 7) % 300 + noise(engine)) * 0.25f;
  return values;
}

std::size_t FramesIn(const std::string& bytes) {
  auto frames = zstd::ScanFrames(zstd::ByteSource{bytes.size(), bytes.data(), {}});
  return frames ? frames->size() : 0;
}

TEST(ZstdFrames, LargeInputsAreWrittenAsFramesOneStreamReads) {
  for (std::size_t count : {std::size_t{10}, zstd::kFrameInput / 2, 3 * zstd::kFrameInput / 4 + 1,
                            std::size_t{900000}}) {
    const std::vector<float> values = Ramp(count, 3);
    const std::size_t bytes = count * sizeof(float);
    const auto packed = zstd::CompressFrames(values.data(), bytes, 3);
    ASSERT_FALSE(packed.Failed());
    // One frame up to twice a frame's input, frames of that input beyond.
    const std::size_t frames =
        bytes <= 2 * zstd::kFrameInput ? 1 : (bytes + zstd::kFrameInput - 1) / zstd::kFrameInput;
    EXPECT_EQ(FramesIn(packed.data), frames) << count;
    const auto back = zstd::Uncompress(packed.data.data(), packed.size, bytes);
    ASSERT_EQ(back.size, bytes);
    EXPECT_EQ(std::memcmp(back.data.data(), values.data(), bytes), 0);
  }
}

TEST(ZstdFrames, HeadersAreCheckedAgainstTheirBlocks) {
  const std::vector<float> values = Ramp(1000, 5);
  const std::string one = zstd::Compress(values.data(), values.size() * 4, 3).data;
  // A skippable frame between two frames is passed over; a checksum is stepped past.
  std::string skippable("\x50\x2A\x4D\x18\x03\x00\x00\x00xyz", 11);
  std::string stream = one + skippable + one;
  auto frames = zstd::ScanFrames(zstd::ByteSource{stream.size(), stream.data(), {}});
  ASSERT_TRUE(frames);
  EXPECT_EQ(frames->size(), 3u);
  EXPECT_EQ((*frames)[2].content_offset, 4000u);
  EXPECT_EQ(zstd::Uncompress(stream.data(), stream.size(), 8000).size, 8000u);

  struct Case {
    const char* what;
    std::string bytes;
  } broken[] = {
      {"cut short", one.substr(0, one.size() - 3)},
      {"not a frame", "plain text, not zstd"},
      {"a reserved bit",
       [&] {
         std::string b = one;
         b[4] = static_cast<char>(b[4] | 0x08);
         return b;
       }()},
      {"a skippable frame longer than the stream",
       std::string("\x50\x2A\x4D\x18\xff\x00\x00\x00", 8)},
  };
  for (const Case& c : broken) {
    EXPECT_FALSE(zstd::ScanFrames(zstd::ByteSource{c.bytes.size(), c.bytes.data(), {}})) << c.what;
    EXPECT_TRUE(zstd::Uncompress(c.bytes.data(), c.bytes.size(), 4000).Failed()) << c.what;
  }
}

TEST_F(LargeArrays, RoundTripThroughFilesAndReadFilesOfTheOneFrameWriter) {
  // A texture-sized array among small forms, with a child that takes its rows from it.
  const std::vector<float> big = Ramp(700000, 7);
  auto root = std::make_shared<Form>("universe_content");
  root->subforms.SetParent(root);
  auto texture = root->AddForm(Form("texture", big, false, false, false));
  texture->AddForm(Form("alpha", 0.5f))
      ->FusedResize(static_cast<int>(big.size()), 0.5f, true, false);
  for (int i = 0; i < 50; ++i)
    root->AddForm(Form("node", static_cast<float>(i), "n" + std::to_string(i)));

  Converter converter;
  const std::string path = (dir_ / "large.vlt").string();
  ASSERT_TRUE(converter.FormToVlt(root, path, nullptr));
  auto loaded = converter.LoadAndInit(path, "", nullptr);
  const Form& read = loaded->GetPropertyReference("texture");
  EXPECT_EQ(read.value, big);
  EXPECT_EQ(read.uuid.size(), big.size());
  EXPECT_EQ(read.word.size(), big.size());
  EXPECT_EQ(read.GetPropertyReference("alpha").value.size(), big.size());
  EXPECT_EQ(loaded->GetAllPropertyPtrs("node").size(), 50u);
  // The array went out as frames.
  const auto text = vltformat::XmlTextOfFile(path);
  ASSERT_TRUE(text);
  const std::size_t at = text->find("value=\"", text->find("<texture")) + 7;
  const std::string coded = vlt::base64_decode(text->substr(at, text->find('"', at) - at));
  EXPECT_GT(FramesIn(coded), 1u);
  // Plain zstd reads the container's body as the text.
  const std::string file = vlt::test::ReadFile(path);
  const auto header = vltformat::GetHeaderFromFile(path);
  ASSERT_TRUE(header);
  const std::string body = vltformat::deobfuscate_vlt(file.substr(
      vltformat::GetHeaderSize(header->version) + header->prefix_size, header->compressed_size));
  std::string inflated(header->raw_size, '\0');
  EXPECT_EQ(ZSTD_decompress(inflated.data(), inflated.size(), body.data(), body.size()),
            inflated.size());
  EXPECT_EQ(inflated, *text);
  // In frames, as a large array of its size, each recording its size.
  const auto container = zstd::ScanFrames(zstd::ByteSource{body.size(), body.data(), {}});
  ASSERT_TRUE(container);
  EXPECT_EQ(container->size(), TextFrames(text->size()));
  EXPECT_EQ(container->back().content_offset + container->back().content_size, text->size());

  // A file of the one-frame writer, the element text written as it wrote it.
  const auto single = zstd::Compress(big.data(), big.size() * 4, 3);
  ASSERT_EQ(FramesIn(single.data), 1u);
  const std::string old = "<a><texture value=\"" + vlt::base64_encode(single.data) +
                          "\" enc=\"6\" edt=\"1\" fdc=\"" + std::to_string(big.size()) +
                          "\"><alpha value=\"0.5\"/></texture></a>";
  vlt::test::WriteFile(dir_ / "old.vlt", old);
  auto from_old = converter.LoadAndInit((dir_ / "old.vlt").string(), "", nullptr);
  EXPECT_EQ(from_old->GetPropertyReference("texture").value, big);
  EXPECT_EQ(from_old->GetPropertyReference("texture").GetPropertyReference("alpha").value.size(),
            big.size());
}

// Text in pieces, runs of bytes among them written as their base64 code, goes into a container
// as frames that each record their size, compressed on the workers and written as they come:
// one frame up to twice a frame's input, frames of a frame's input beyond; the code of a run is
// made in stretches whose ends fall across its bytes' groups of three. A piece that comes as it
// is made leaves the text's size unknown until the end: the frames still record theirs. A piece
// that fails leaves no file.
TEST_F(LargeArrays, TextInPiecesIsWrittenAsFramesThatRecordTheirSizes) {
  std::mt19937 engine(11);
  auto bytes = [&engine](std::size_t count) {
    std::string run(count, '\0');
    for (char& c : run) c = static_cast<char>(engine() % 7);
    return run;
  };
  // A piece that comes in runs of at most 4000 characters.
  auto coming = [](const std::string& text) {
    return [&text](std::size_t from) -> std::optional<std::string_view> {
      return std::string_view(text).substr(from, 4000);
    };
  };
  const std::string path = (dir_ / "pieces.vlt").string();
  for (std::size_t large :
       {std::size_t{1000}, std::size_t{3} << 17, std::size_t{3} << 19, std::size_t{3} << 21}) {
    for (bool comes : {false, true}) {
      SCOPED_TRACE(testing::Message() << large << (comes ? " coming" : ""));
      const std::vector<std::string> runs{bytes(1), bytes(large + 2), bytes(7), bytes(2)};
      const std::string made = vlt::base64_encode(bytes(large / 2 + 1));
      vltformat::TextPieces pieces{{"<a value=\"", {}},
                                   {{}, {runs[0], runs[1], runs[2]}},
                                   {"\"><b value=\"", {}},
                                   {{}, {runs[3]}},
                                   {"\"/></a>\n", {}}};
      std::string expected = "<a value=\"" + vlt::base64_encode(runs[0] + runs[1] + runs[2]) +
                             "\"><b value=\"" + vlt::base64_encode(runs[3]) + "\"/></a>\n";
      if (comes) {
        pieces.insert(pieces.begin() + 2, {{}, {}, coming(made), made.size()});
        expected.insert(expected.find("\"><b"), made);
      }
      EXPECT_EQ(vltformat::TextSize(pieces), expected.size());
      EXPECT_EQ(vltformat::JoinText(pieces), expected);

      ASSERT_TRUE(vltformat::XmlPiecesToFile(
          pieces, path, {{"version", vltformat::kContainer2}, {"form_count", uint64_t{2}}}));
      EXPECT_EQ(vltformat::XmlTextOfFile(path), expected);
      const auto header = vltformat::GetHeaderFromFile(path);
      ASSERT_TRUE(header);
      EXPECT_EQ(header->raw_size, expected.size());
      EXPECT_EQ(header->form_count, 2u);
      const std::string file = vlt::test::ReadFile(path);
      const std::size_t start = vltformat::GetHeaderSize(header->version) + header->prefix_size;
      ASSERT_EQ(start + header->compressed_size + header->suffix_size, file.size());
      const std::string body =
          vltformat::deobfuscate_vlt(file.substr(start, header->compressed_size));
      const auto frames = zstd::ScanFrames(zstd::ByteSource{body.size(), body.data(), {}});
      ASSERT_TRUE(frames);
      EXPECT_EQ(frames->size(), TextFrames(expected.size()));
      EXPECT_EQ(frames->back().content_offset + frames->back().content_size, expected.size());
    }
  }

  std::filesystem::remove(path);
  const vltformat::TextPieces failing{{"<a value=\"", {}},
                                      {{},
                                       {},
                                       [](std::size_t from) -> std::optional<std::string_view> {
                                         if (from == 0) return std::string_view("QUJD");
                                         return std::nullopt;
                                       }},
                                      {"\"/>", {}}};
  EXPECT_FALSE(vltformat::XmlPiecesToFile(failing, path, {{"version", vltformat::kContainer2}}));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(LargeArrays, DamagedFramesGiveAnErrorAndNoValues) {
  const std::vector<float> big = Ramp(600000, 9);
  const std::string packed = zstd::CompressFrames(big.data(), big.size() * 4, 3).data;
  ASSERT_GT(FramesIn(packed), 1u);
  std::string damaged = packed;
  damaged[packed.size() / 2] = static_cast<char>(damaged[packed.size() / 2] ^ 0x5a);
  for (const std::string& bytes : {damaged, packed.substr(0, packed.size() - 100)}) {
    const std::string text = "<a><t value=\"" + vlt::base64_encode(bytes) +
                             "\" enc=\"6\" edt=\"1\" fdc=\"" + std::to_string(big.size()) +
                             "\"><c value=\"1\"/></t></a>";
    vlt::test::CaptureOutput errors(std::cerr);
    auto root = FromText(text);
    const std::string messages = errors.Finish();
    EXPECT_NE(messages.find("Form value decompression failed"), std::string::npos) << messages;
    EXPECT_NE(root->GetPropertyReference("t").value.size(), big.size());
  }
}

// A version-2 container of a zstd stream, laid out as any writer lays it out.
std::string ContainerOf(std::string stream, std::size_t raw) {
  char header[64];
  std::snprintf(header, sizeof header, "VLTX02v%02xf%02xe%08xr%08xc00000001fc", 4u, 4u,
                static_cast<unsigned>(raw), static_cast<unsigned>(stream.size()));
  return header + std::string(4, 'p') + vltformat::obfuscate_vlt(std::move(stream)) +
         std::string(4, 's');
}

// A large container's text is read while its frames inflate on the workers: the same forms come
// from our file of many frames as from the one frame of an earlier writer, and a frame that does
// not inflate, first, in the middle or last, gives the error and no forms at all.
TEST_F(LargeArrays, ALargeContainerLoadsTheSameFromManyFramesOrOneAndNotFromADamagedFrame) {
  std::mt19937 engine(3);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  std::vector<float> noise(600000);
  for (float& value : noise) value = uniform(engine);
  auto root = std::make_shared<Form>("universe_content");
  root->subforms.SetParent(root);
  for (int i = 0; i < 3000; ++i)
    root->AddForm(Form("node", static_cast<float>(i), "n" + std::to_string(i)));
  root->AddForm(Form("texture", noise, false, false, false));
  for (int i = 0; i < 3000; ++i) root->AddForm(Form("tail", static_cast<float>(i)));

  Converter converter;
  const std::string path = (dir_ / "many.vlt").string();
  ASSERT_TRUE(converter.FormToVlt(root, path, nullptr));
  const std::string file = vlt::test::ReadFile(path);
  const auto header = vltformat::GetHeaderFromFile(path);
  ASSERT_TRUE(header);
  const std::size_t start = vltformat::GetHeaderSize(header->version) + header->prefix_size;
  const std::string body = vltformat::deobfuscate_vlt(file.substr(start, header->compressed_size));
  const auto frames = zstd::ScanFrames(zstd::ByteSource{body.size(), body.data(), {}});
  ASSERT_TRUE(frames);
  ASSERT_GT(frames->size(), 3u);
  ASSERT_GT(body.size(), std::size_t{1} << 20);
  const std::string text = *vltformat::XmlTextOfFile(path);

  auto expect_universe = [&](const std::string& file_path) {
    auto loaded = converter.LoadAndInit(file_path, "", nullptr);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->GetPropertyReference("texture").value, noise);
    const auto nodes = loaded->GetAllPropertyPtrs("node");
    ASSERT_EQ(nodes.size(), 3000u);
    EXPECT_EQ(nodes.back()->word[0], "n2999");
    EXPECT_EQ(loaded->GetAllPropertyPtrs("tail").size(), 3000u);
  };
  expect_universe(path);
  std::string one(ZSTD_compressBound(text.size()), '\0');
  one.resize(ZSTD_compress(one.data(), one.size(), text.data(), text.size(), 3));
  vlt::test::WriteFile(dir_ / "one.vlt", ContainerOf(one, text.size()));
  expect_universe((dir_ / "one.vlt").string());

  for (std::size_t damaged : {std::size_t{0}, frames->size() / 2, frames->size() - 1}) {
    SCOPED_TRACE(damaged);
    std::string broken = body;
    std::fill_n(broken.begin() + static_cast<std::ptrdiff_t>((*frames)[damaged].offset + 24), 64,
                '\xff');
    vlt::test::WriteFile(dir_ / "broken.vlt", ContainerOf(broken, text.size()));
    vlt::test::CaptureOutput errors(std::cerr);
    EXPECT_THROW(converter.LoadAndInit((dir_ / "broken.vlt").string(), "", nullptr),
                 std::runtime_error);
    const std::string messages = errors.Finish();
    EXPECT_NE(messages.find("Form value decompression failed"), std::string::npos) << messages;
  }
}

// Random trees with the values, words and types a writer has to take care of.
std::shared_ptr<Form> AwkwardTree(unsigned seed) {
  std::mt19937 engine(seed);
  auto pick = [&engine](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine);
  };
  const char* const types[] = {"a",       "b c", "a.b", "mutation.value", "_x41_", "",
                               "q\"&'<>", "3d",  "node"};
  const char* const words[] = {"", "w", "<&>", "  ", "a|;|b", "\t"};
  const float values[] = {0.0f,
                          -0.0f,
                          0.5f,
                          1e-30f,
                          3.4e38f,
                          std::numeric_limits<float>::quiet_NaN(),
                          -std::numeric_limits<float>::infinity()};
  auto root = std::make_shared<Form>("root");
  root->subforms.SetParent(root);
  std::vector<std::shared_ptr<Form>> all{root};
  for (int i = 0; i < 60; ++i) {
    Form form(types[pick(std::size(types))], values[pick(std::size(values))],
              words[pick(std::size(words))]);
    if (pick(5) == 0) form.value.assign(2 + pick(5), values[pick(std::size(values))]);
    if (pick(6) == 0)
      form.word =
          std::vector<std::string>{words[pick(std::size(words))], words[pick(std::size(words))]};
    all.push_back(all[pick(all.size())]->AddForm(std::move(form)));
  }
  // Arrays written as frames, compressed while the writer goes through the forms before them:
  // with values, with words, all zero, and one held by two parents.
  if (seed % 3 == 0) {
    auto large =
        all[pick(all.size())]->AddForm(Form("large", Ramp(300000, seed), false, false, false));
    large->AddForm(Form("alpha", 0.5f));
    Form worded("worded", Ramp(280000 + seed, seed + 1), false, false, true);
    worded.word[7] = "seven";
    all[pick(all.size())]->AddForm(std::move(worded));
    all[pick(all.size())]->AddForm(
        Form("zeros", std::vector<float>(300000, 0.0f), false, false, false));
    all[pick(all.size())]->subforms.AddForm(large);
  }
  return root;
}

TEST(TextWriter, WritesWhatTheTreeWriterWrites) {
  Converter converter;
  for (unsigned seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(seed);
    auto root = AwkwardTree(seed);
    int ours = 0;
    int theirs = 0;
    const std::string text = converter.FormToText(root, nullptr, [&ours] { ++ours; });
    boost::property_tree::ptree tree;
    converter.FormToTree(root, tree, nullptr, [&theirs] { ++theirs; });
    EXPECT_EQ(text, vltformat::PtreeToString(tree, {})) << seed;
    EXPECT_EQ(ours, theirs);
  }
}

TEST(ParallelWork, EveryTaskRunsOnceAlsoNestedAndFromSeveralThreads) {
  std::vector<std::atomic<int>> runs(300);
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&runs] {
      vlt::ParallelFor(30, [&runs](std::size_t outer) {
        vlt::ParallelFor(
            10, [&runs, outer](std::size_t inner) { runs[outer * 10 + inner].fetch_add(1); });
      });
    });
  }
  for (auto& caller : callers) caller.join();
  for (const auto& count : runs) EXPECT_EQ(count.load(), 4);
}

}  // namespace
