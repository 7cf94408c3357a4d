// Form files on disk and in memory: plain XML text, or a "VLTX" container
// that holds the same text compressed with zstd, every body byte's two 4-bit
// halves exchanged, between an ASCII header and two runs of random filler.
// The readers tell the two kinds apart by the header alone.
#pragma once

#include <atomic>
#include <boost/property_tree/detail/xml_parser_writer_settings.hpp>
#include <boost/property_tree/ptree_fwd.hpp>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "formfile/NamedArgs.h"

namespace vlt {
class ParallelTasks;
namespace zstd {
struct Frame;
}
}  // namespace vlt

namespace vltformat {

enum Version : int { kPlainXml = 0, kContainer1 = 1, kContainer2 = 2 };

struct Header {
  Version version = kPlainXml;
  uint64_t prefix_size = 0;
  uint64_t suffix_size = 0;
  uint64_t raw_size = 0;
  uint64_t compressed_size = 0;
  uint64_t form_count = 0;
};

// Plain XML as written: one tab per level, encoding "utf-8".
extern const boost::property_tree::xml_parser::xml_writer_settings<std::string> xml_writer_pars;

// Deepest element nesting the readers accept; deeper text is a parse error.
inline constexpr std::size_t kMaxXmlDepth = 2000;

// Fixed seed of the filler generators; the filler is never read back.
inline constexpr uint32_t seed = 0x56e17a5du;

// Process-wide filler generators. Draws from different threads take
// FillerMutex() so that one container's filler is one unbroken run.
extern std::mt19937 dice_engine;
extern std::mt19937 junk_engine;
extern std::uniform_int_distribution<int> dice_rand;
extern std::uniform_int_distribution<int> junk_rand;
extern const uint8_t N_PREFIX_BYTES;
extern const uint8_t M_SUFFIX_BYTES;
std::mutex& FillerMutex();

// Bytes owned by their reader: a string handed over, or memory made for a
// writer that fills it whole (a file read, a body inflated), which is not
// cleared first.
class OwnedText {
 public:
  OwnedText() = default;
  explicit OwnedText(std::string text) : string_(std::move(text)) {}
  // `size` bytes for the caller to fill.
  static OwnedText Unfilled(std::size_t size);

  char* data() { return bytes_ ? bytes_.get() : string_.data(); }
  const char* data() const { return bytes_ ? bytes_.get() : string_.data(); }
  std::size_t size() const { return bytes_ ? size_ : string_.size(); }
  std::string_view view() const { return {data(), size()}; }
  // Keeps the first `size` bytes.
  void Shrink(std::size_t size);
  std::string ToString() &&;

 private:
  std::string string_;
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
};

// The XML text that form-file bytes hold: plain XML as it stands, or a
// container's body unscrambled (in place) and inflated. Problems are reported
// on the error stream and give nothing; bytes that are empty or shorter than
// their header and prefix raise std::out_of_range.
std::optional<OwnedText> XmlText(OwnedText bytes);
// The same for a file; only regular files are read, and an empty one holds
// empty text.
std::optional<OwnedText> XmlTextOfFileOwned(const std::string& path);
std::optional<std::string> XmlTextOfFile(const std::string& path);

// XML text that may still be arriving: a large container's body inflates on
// the shared workers, a frame a task (or a piece at a time when it is one
// frame), while what has come of it is read.
class ArrivingText {
 public:
  // Text that is all there.
  explicit ArrivingText(OwnedText whole);
  // Waits for the inflation, which writes into the text, to stop.
  ~ArrivingText();
  ArrivingText(const ArrivingText&) = delete;
  ArrivingText& operator=(const ArrivingText&) = delete;

  // The whole text's memory and length; only what has arrived may be read.
  char* data() { return text_.data(); }
  std::size_t size() const { return text_.size(); }
  // Waits until more than `have` bytes have arrived, or until no more will;
  // returns how many have.
  std::size_t WaitBeyond(std::size_t have);
  // How many bytes have arrived so far, without waiting.
  std::size_t Arrived() const {
    return static_cast<std::size_t>(progress_.load(std::memory_order_acquire) >> 1);
  }
  // Whether no more will arrive.
  bool Ended() const { return (progress_.load(std::memory_order_acquire) & 1) != 0; }
  // Whether the text stopped short of its length (its body did not
  // inflate); waits until it is known.
  bool Failed();

 private:
  friend std::unique_ptr<ArrivingText> ArrivingTextOfFile(const std::string& path);
  ArrivingText(OwnedText file, std::size_t body_at, std::size_t body_size,
               std::vector<vlt::zstd::Frame> frames, std::size_t size);
  void Inflate();
  void InflateFrame(std::size_t index);
  void Publish(std::size_t arrived, bool ended);
  void ReportFailure();

  OwnedText file_;
  std::size_t body_at_ = 0;
  std::size_t body_size_ = 0;
  OwnedText text_;
  // Bytes arrived, times two, plus one once no more will.
  std::atomic<uint64_t> progress_{0};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> failed_{false};
  // A body of several frames inflates a frame a task; the text has arrived
  // as far as the frames inflated in a row from the first.
  std::vector<vlt::zstd::Frame> frames_;
  std::mutex frames_mutex_;
  std::vector<char> frame_inflated_;
  std::size_t frames_in_a_row_ = 0;
  std::unique_ptr<vlt::ParallelTasks> inflating_;
};

// The XML text of a form file, as XmlTextOfFileOwned reads it, except that a
// large container's arrives while it is read; nothing (reported) when the
// file cannot be read.
std::unique_ptr<ArrivingText> ArrivingTextOfFile(const std::string& path);

// Writes XML text as a form file: "version" 0 or absent plain XML, 1 or 2 a
// container (2 also records "form_count"); replaced atomically as below.
bool XmlTextToFile(std::string_view xml, const std::string& path, const vlt::NamedArgs& args);
bool XmlTextToStream(std::string_view xml, std::ostream& out, const vlt::NamedArgs& args);

// XML text in pieces, as the form writer makes it: runs of plain text, runs
// of bytes that stand in the text as one base64 code (a coded array's
// frames, never joined), and text that comes as it is made. A piece with
// bytes to code is their code; one that comes is what `more` gives; any other
// is its text.
struct TextPiece {
  std::string_view text;
  std::vector<std::string_view> coded;
  // The text from `from` on that is made so far, waiting until there is
  // some: empty at its end, nothing when it failed. `expected` guesses its length.
  std::function<std::optional<std::string_view>(std::size_t from)> more = {};
  std::size_t expected = 0;
};
using TextPieces = std::vector<TextPiece>;
// The text's size; pieces that come as they are made count their guess.
std::size_t TextSize(const TextPieces& pieces);
// The whole text; what a failed piece made, as far as it came.
std::string JoinText(const TextPieces& pieces);
// XmlTextToFile for text in pieces. A container's body is compressed a frame
// at a time on the shared workers (a coded piece is coded in stretches; a
// piece that comes as it is made is taken as it comes) and written as it is
// compressed: the text is never joined, nor the body held whole. A piece
// that fails leaves no file, and nothing is reported: the caller writes again.
bool XmlPiecesToFile(const TextPieces& pieces, const std::string& path, const vlt::NamedArgs& args);

// Reading into a property tree. Problems are reported on the error stream and
// leave the tree as it was; malformed XML and elements nested deeper than
// kMaxXmlDepth raise the XML parser's error, an empty text or a text shorter
// than its header and prefix raises std::out_of_range.
void FileToPtree(const std::string& path, boost::property_tree::ptree& tree);
void StringToPtree(std::string_view text, boost::property_tree::ptree& tree);

// Writing. "version" 0 or absent: plain XML; 1 or 2: container (2 also
// records "form_count"). Files are written to a temporary file beside the
// target and renamed over it, so a failed write leaves the old file intact.
// The result tells whether everything was written.
bool PtreeToFile(const boost::property_tree::ptree& tree, const std::string& path,
                 const vlt::NamedArgs& args);
bool PtreeToStream(const boost::property_tree::ptree& tree, std::ostream& out,
                   const vlt::NamedArgs& args);
std::string PtreeToString(const boost::property_tree::ptree& tree, const vlt::NamedArgs& args);

std::optional<Header> GetHeaderFromString(std::string_view text);
std::optional<Header> GetHeaderFromFile(const std::string& path);
int GetHeaderSize(Version version);

std::string get_bytes(std::size_t count);
uint64_t get_byte_rbits(unsigned count);

std::string obfuscate_vlt(std::string bytes);
void obfuscate_vlt_inplace(char* begin, char* end);
void obfuscate_vlt_inplace(std::string& bytes);
std::string deobfuscate_vlt(std::string bytes);
void deobfuscate_vlt_inplace(char* begin, char* end);
void deobfuscate_vlt_inplace(std::string& bytes);

uint8_t circbyteleft(uint8_t byte, unsigned shift);
uint8_t circbyteright(uint8_t byte, unsigned shift);

namespace detail {

void VltFileToPtree(const std::string& path, boost::property_tree::ptree& tree);
void VltStringToPtree(std::string_view text, boost::property_tree::ptree& tree);
void VltxFileToPtree(const std::string& path, boost::property_tree::ptree& tree,
                     std::optional<Header> header = std::nullopt);
void VltxStringToPtree(std::string_view text, boost::property_tree::ptree& tree,
                       std::optional<Header> header = std::nullopt);
void VltxStringToPtreeInplace(std::string& text, boost::property_tree::ptree& tree,
                              std::optional<Header> header = std::nullopt);
bool PtreeToVltFile(const boost::property_tree::ptree& tree, const std::string& path);
bool PtreeToVltStream(const boost::property_tree::ptree& tree, std::ostream& out);
bool PtreeToVltxFile(const boost::property_tree::ptree& tree, const std::string& path,
                     const vlt::NamedArgs& args);
bool PtreeToVltxStream(const boost::property_tree::ptree& tree, std::ostream& out,
                       const vlt::NamedArgs& args);

// Writes the bytes to a temporary file in the target's folder and renames it
// over the target; reports failures on the error stream in the words of the
// kind of file written.
enum class FileKind { kPlainXml, kContainer };
bool WriteFileReplacing(const std::string& path, std::string_view bytes, FileKind kind);
// The same for a file whose bytes `write` puts in the open file: it answers 0,
// an errno value to report, or -1 for a failure it reported itself.
bool WriteFileReplacing(const std::string& path, FileKind kind,
                        const std::function<int(int fd)>& write);
// Writes all the bytes at the file's position: 0, or the errno value.
int WriteAll(int fd, const char* data, std::size_t size);
// Asks the system to start writing a range of a file to disk now, without
// waiting for it (a hint: nothing where the system has no such call).
void StartWriteBack(int fd, std::size_t offset, std::size_t size);

}  // namespace detail
}  // namespace vltformat
