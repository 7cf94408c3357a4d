/*
 * Checks the functions that write a property tree as plain XML or as a compressed container with a
 * header, and that read either form back. Trees are built by SampleTree, written to a string or a
 * file, read again and compared as whole trees. The header picks the way in: version 0 means the
 * text goes to the XML reader, 1 and 2 mean a container. Failures surface in different ways, and
 * the tests pin which: some are thrown, while a failed decompression is only printed on std::cerr
 * and leaves the caller's tree as it was.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "formfile/Compression.h"
#include "formfile/VltFormat.h"
#include "support/ConverterTestSupport.h"
#include "support/Process.h"
#include "support/TestSupport.h"

namespace pt = boost::property_tree;
namespace fs = std::filesystem;

using vlt::test::ReadFile;

namespace {

// Builds one panel whose content is long and repetitive enough to compress. ptree::add reuses
// parents that already exist and appends only the last key, so the fifty values gather as
// attributes of a single quad rather than in fifty siblings. root refers into tree, so everything
// put through it is part of the result.
pt::ptree SampleTree() {
  pt::ptree tree;
  pt::ptree& root = tree.add("panel_single", "");
  root.put("<xmlattr>.word", "main");
  for (int i = 0; i < 50; ++i) root.add("quad.<xmlattr>.value", std::to_string(i));
  return tree;
}

// Packs the tree as a version 2 container. The default count of 7 is what the first test expects
// to find in the header as 00000007.
std::string Container(const pt::ptree& tree, uint64_t form_count = 7) {
  return vltformat::PtreeToString(
      tree, vlt::NamedArgs{{"version", vltformat::kContainer2}, {"form_count", form_count}});
}

// GoogleTest constructs a new fixture for each test, so each one gets its own folder and can count
// the entries in it. TearDown removes the folder with whatever the test left there.
class ContainerFiles : public testing::Test {
 protected:
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_ = vlt::test::MakeTempDir("veltra-container");
};

TEST(Container, WrittenContainerHasTheVersion2HeaderAndReadsBack) {
  pt::ptree tree = SampleTree();
  std::string text = Container(tree);
  // Empty arguments give plain XML. Its length must equal the header's raw size, so that field
  // counts the XML before compression.
  std::string xml = vltformat::PtreeToString(tree, {});

  ASSERT_GE(text.size(), 41u);
  EXPECT_EQ(text.substr(0, 7), "VLTX02v");
  EXPECT_EQ(vltformat::GetHeaderSize(vltformat::kContainer2), 41);
  EXPECT_EQ(vltformat::GetHeaderSize(vltformat::kContainer1), 31);
  EXPECT_EQ(vltformat::GetHeaderSize(vltformat::kPlainXml), 0);

  auto header = vltformat::GetHeaderFromString(text);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->version, vltformat::kContainer2);
  EXPECT_EQ(header->raw_size, xml.size());
  EXPECT_EQ(header->form_count, 7u);
  EXPECT_EQ(header->prefix_size, vltformat::N_PREFIX_BYTES);
  EXPECT_EQ(header->suffix_size, vltformat::M_SUFFIX_BYTES);
  EXPECT_EQ(text.size(), 41 + header->prefix_size + header->compressed_size + header->suffix_size);
  char expected_header[64];
  // Widths are fixed and every number is lower-case hex: 7 characters of magic and version, 2+1
  // for the prefix size, 2+1 for the suffix size, 8+1 for the raw size, 8+1 for the compressed
  // size, which makes the 31 of version 1. Version 2 appends the form count and two letters, 8+2,
  // giving 41. Changing any width breaks these offsets and the ones used further down.
  std::snprintf(expected_header, sizeof expected_header, "VLTX02v%02xf%02xe%08xr%08xc00000007fc",
                static_cast<unsigned>(header->prefix_size),
                static_cast<unsigned>(header->suffix_size), static_cast<unsigned>(xml.size()),
                static_cast<unsigned>(header->compressed_size));
  EXPECT_EQ(text.substr(0, 41), expected_header);

  // Filler bytes lie in 32..159.
  for (std::size_t i = 41; i < 41 + header->prefix_size; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    EXPECT_TRUE(c >= 32 && c <= 159);
  }

  pt::ptree back;
  vltformat::StringToPtree(text, back);
  EXPECT_EQ(back, tree);
}

// Anything that is not a complete, well-formed header of version 1 or 2 counts as version 0, even
// if it starts with the magic letters. Blanks in front of the header or of the XML are skipped.
TEST(Container, TellsKindsApartByTheHeaderAlone) {
  struct Case {
    std::string text;
    int version;
  } cases[] = {
      {"<?vlt version=\"0.1\" encoding=\"utf-8\"?><a/>", 0},
      {"  \n<a/>", 0},
      {"VLTX03v0af0ae00000001r00000001c", 0},  // unknown version
      {"VLTX01v0a", 0},                        // too short for its header
      {"VLTX01v0af0ae00000001r0000000Zc", 0},  // a field that is not hex
      {"VLTX01v0af0be00000001r00000002c", 1},
      {"\t VLTX02v0af0be00000001r00000002c00000003fc", 2},
  };
  for (const Case& c : cases) {
    auto header = vltformat::GetHeaderFromString(c.text);
    // Version 0 still yields a header, so a filled optional does not by itself mean that the text
    // is a container.
    ASSERT_TRUE(header) << c.text;
    EXPECT_EQ(header->version, c.version) << c.text;
  }
  // Text with no visible character has nothing to classify and throws instead of returning version
  // 0.
  EXPECT_THROW(vltformat::GetHeaderFromString(""), std::out_of_range);
  EXPECT_THROW(vltformat::GetHeaderFromString(" \n\t"), std::out_of_range);

  pt::ptree tree;
  // Builds one a element holding the given number of nested b elements, so 1999 gives 2000 open
  // elements. The tag in the comment, the one in the CDATA section, the quoted '>' and the
  // self-closing d are decoys: a depth count that took them for opening or closing tags would miss
  // the exact limit.
  auto nested = [](int levels) {
    std::string text = "<!-- <a> --><a x='>'>";
    for (int i = 0; i < levels; ++i) text += "<b><![CDATA[<c>]]><d/>";
    for (int i = 0; i < levels; ++i) text += "</b>";
    return text + "</a>";
  };
  EXPECT_NO_THROW(vltformat::StringToPtree(nested(1999), tree));  // 2000 levels
  EXPECT_THROW(vltformat::StringToPtree(nested(2000), tree), pt::xml_parser_error);
  vltformat::StringToPtree("<?vlt version=\"0.1\" encoding=\"utf-8\"?>\n<a word=\"x\"><b/></a>",
                           tree);
  EXPECT_EQ(tree.get<std::string>("a.<xmlattr>.word"), "x");
  // An unknown version is classed as 0, so the text is handed to the XML reader and fails there
  // with a parser error.
  EXPECT_THROW(vltformat::StringToPtree("VLTX03v0af0ae00000001r00000001c", tree),
               pt::xml_parser_error);
}

TEST(Container, TruncatedOrCorruptContainersFailCleanly) {
  pt::ptree tree = SampleTree();
  std::string text = Container(tree);
  auto header = *vltformat::GetHeaderFromString(text);
  // The compressed body follows the 41 header bytes and the prefix filler. The cuts below are
  // measured from here.
  const std::size_t body_start = 41 + header.prefix_size;

  pt::ptree untouched;
  untouched.put("keep", "me");

  // Ends inside the prefix filler: an out-of-range error before anything is read.
  pt::ptree out = untouched;
  EXPECT_THROW(vltformat::StringToPtree(text.substr(0, body_start - 3), out), std::out_of_range);
  EXPECT_EQ(out, untouched);

  // Ends inside the suffix filler or the body: a failed decompression, tree unchanged.
  for (std::size_t cut : {text.size() - 2, body_start + header.compressed_size / 2, body_start}) {
    // The three cuts lose the end of the suffix, half of the body, and the whole body. Here the
    // reader prints its message and returns normally, so a caller can tell the failure only from
    // the output and the unchanged tree.
    out = untouched;
    vlt::test::CaptureOutput captured_err(std::cerr);
    vltformat::StringToPtree(text.substr(0, cut), out);
    std::string messages = captured_err.Finish();
    EXPECT_NE(messages.find("[!] Error: Form value decompression failed"), std::string::npos)
        << cut;
    EXPECT_EQ(out, untouched);
  }

  // Blanks before the header shift the body.
  out = untouched;
  vlt::test::CaptureOutput captured_err2(std::cerr);
  // The header is still recognised behind the two blanks, yet the tree must stay as it was.
  vltformat::StringToPtree("  " + text, out);
  captured_err2.Finish();
  EXPECT_EQ(out, untouched);

  // An absurd raw length in the header is only a hint: the frame's own size wins.
  std::string lying = text;
  // Offset 13 is where the eight digits of the raw size begin, after 7+2+1+2+1 characters.
  // 0x7fffffff claims about 2 GiB for a small text.
  lying.replace(13, 8, "7fffffff");
  out = pt::ptree();
  vlt::test::CaptureOutput captured_err3(std::cerr);
  vltformat::StringToPtree(lying, out);
  captured_err3.Finish();
  EXPECT_EQ(out, tree);
}

// Writing and reading must work from several threads at once. The tree is shared but only read,
// and each thread has its own back.
TEST(Container, WritersOnSeveralThreadsProduceReadableContainers) {
  pt::ptree tree = SampleTree();
  std::vector<std::thread> writers;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        pt::ptree back;
        vltformat::StringToPtree(Container(tree, static_cast<uint64_t>(i)), back);
        // Matches are counted in an atomic and checked once after the joins: 8 threads times 20
        // rounds is 160. One damaged round on any thread lowers the sum.
        if (back == tree) ++good;
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(good.load(), 160);
}

TEST(Container, ScramblingUndoesItself) {
  std::string bytes;
  // One byte of each value, so the round trip covers the whole byte range and position equals
  // original value: the byte 0x12 must come out as 0x21.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  std::string once = vltformat::obfuscate_vlt(bytes);
  EXPECT_EQ(static_cast<unsigned char>(once[0x12]), 0x21);
  EXPECT_EQ(vltformat::deobfuscate_vlt(once), bytes);
  // Bits pushed out at one end return at the other: 1000 0001 turned left by 1 is 0000 0011.
  // Counts wrap at 8, so turning right by 9 is turning right by 1 and gives 1100 0000.
  EXPECT_EQ(vltformat::circbyteleft(0x81, 1), 0x03);
  EXPECT_EQ(vltformat::circbyteright(0x81, 9), 0xc0);
  // The argument is the number of bits: none gives 0, five give 0 to 31.
  EXPECT_EQ(vltformat::get_byte_rbits(0), 0u);
  EXPECT_LT(vltformat::get_byte_rbits(5), 32u);
}

TEST_F(ContainerFiles, WritesPlainXmlOrContainersAndNothingForUnknownVersions) {
  pt::ptree tree = SampleTree();
  fs::path plain = dir_ / "plain.vlt", packed = dir_ / "packed.vlt", bad = dir_ / "bad.vlt";
  EXPECT_TRUE(vltformat::PtreeToFile(tree, plain.string(), {}));
  EXPECT_TRUE(vltformat::PtreeToFile(tree, packed.string(), {{"version", vltformat::kContainer2}}));
  vlt::test::CaptureOutput captured_err(std::cerr);
  // Version 3 is cast in because the enum has no name for it here. The call must return false
  // before a file appears under the target name.
  EXPECT_FALSE(vltformat::PtreeToFile(tree, bad.string(),
                                      {{"version", static_cast<vltformat::Version>(3)}}));
  captured_err.Finish();
  EXPECT_FALSE(fs::exists(bad));

  std::string xml = ReadFile(plain);
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u);
  // Plain files are indented with tabs, one for each level.
  EXPECT_NE(xml.find("\n\t<quad"), std::string::npos);

  auto header = vltformat::GetHeaderFromFile(packed.string());
  ASSERT_TRUE(header);
  EXPECT_EQ(header->version, vltformat::kContainer2);
  EXPECT_FALSE(vltformat::GetHeaderFromFile((dir_ / "missing").string()));

  for (const fs::path& path : {plain, packed}) {
    pt::ptree back;
    vltformat::FileToPtree(path.string(), back);
    EXPECT_EQ(back, tree) << path;
  }
  pt::ptree none;
  vlt::test::CaptureOutput captured_err2(std::cerr);
  // Reading a missing file does not throw. It prints this one message and leaves the tree empty.
  vltformat::FileToPtree((dir_ / "missing").string(), none);
  EXPECT_EQ(captured_err2.Finish(), "[!] Error reading vlt: invalid/unknown format.\n");
  EXPECT_TRUE(none.empty());
}

TEST_F(ContainerFiles, AFailedWriteLeavesTheOldFileInPlace) {
  fs::path target = dir_ / "scene.vlt";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the size limit applies.
  std::ofstream(target) << "old contents";
  pt::ptree tree = SampleTree();

  // The file-size limit makes every write past 16 bytes fail.
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  // Passing the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write return an error that PtreeToFile can report.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = saved;
  // Only the soft limit is lowered. With the hard limit kept, the process may raise the soft one
  // again.
  tiny.rlim_cur = 16;
  setrlimit(RLIMIT_FSIZE, &tiny);
  bool written =
      vltformat::PtreeToFile(tree, target.string(), {{"version", vltformat::kContainer2}});
  // Limit and signal handling hold for the whole process, so both are restored before the first
  // check; otherwise other output to files could fail as well.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  EXPECT_FALSE(written);
  EXPECT_EQ(ReadFile(target), "old contents");
  // The target must be the only entry, so no partly written helper file may stay behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  // A folder that does not exist, or a folder in the target's place, fails the same way.
  vlt::test::CaptureOutput captured_err(std::cerr);
  EXPECT_FALSE(vltformat::PtreeToFile(tree, (dir_ / "no" / "x.vlt").string(), {}));
  EXPECT_FALSE(vltformat::PtreeToFile(tree, (dir_ / "no" / "y.vlt").string(),
                                      {{"version", vltformat::kContainer2}}));
  std::string messages = captured_err.Finish();
  // The two kinds of output report a missing folder with different words: x.vlt is plain XML,
  // y.vlt a container.
  EXPECT_NE(messages.find("[!] Error saving file: " + (dir_ / "no" / "x.vlt").string()),
            std::string::npos);
  EXPECT_NE(messages.find("[!] Error accessing file to save: " + (dir_ / "no" / "y.vlt").string()),
            std::string::npos);
  vlt::test::CaptureOutput captured_err2(std::cerr);
  fs::create_directories(dir_ / "taken.vlt" / "inside");
  EXPECT_FALSE(vltformat::PtreeToFile(tree, (dir_ / "taken.vlt").string(), {}));
  captured_err2.Finish();
  EXPECT_TRUE(fs::is_directory(dir_ / "taken.vlt"));

  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  // Replacing an existing file must keep its permissions, here read and write for the owner only.
  // A replacement made through a new file would have to carry them over.
  EXPECT_TRUE(vltformat::PtreeToFile(tree, target.string(), {{"version", vltformat::kContainer2}}));
  EXPECT_EQ(ReadFile(target).substr(0, 4), "VLTX");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
