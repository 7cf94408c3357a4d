/*
 * Converts between XML text, property trees and two container layouts: a printed header, a filler,
 * a zstd-compressed body with the halves of its bytes swapped, and a second filler. Reading goes
 * from raw bytes through GetHeaderFromString, which tells plain text from a container, to
 * BodyExtent, the swap and the inflater; the tree readers then parse the result. ArrivingText
 * instead inflates on worker tasks and publishes how far the text reaches, so a reader can start
 * early. Writing runs the other way and puts the header in place last, since it records the body's
 * size. File saves go through WriteFileReplacing, which renames a finished temporary file over the
 * target.
 */
#include "formfile/VltFormat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "formfile/Base64.h"
#include "formfile/Compression.h"
#include "formfile/ParallelFor.h"
#include "formfile/XmlText.h"

namespace vltformat {

namespace pt = boost::property_tree;

// Each draw moves this engine on, so the functions here that use it hold FillerMutex() meanwhile.
std::mt19937 dice_engine{seed};
std::mt19937 junk_engine{seed};
std::uniform_int_distribution<int> dice_rand{0, 1};
std::uniform_int_distribution<int> junk_rand{10, 255};
// Both lengths are drawn once at start-up, so the containers a process writes share them. The
// engine and distribution must stay defined above, because objects of one source file are
// initialised in order. The range 10 to 255 fits the header's two hex digits.
const uint8_t N_PREFIX_BYTES = static_cast<uint8_t>(junk_rand(junk_engine));
const uint8_t M_SUFFIX_BYTES = static_cast<uint8_t>(junk_rand(junk_engine));

const pt::xml_writer_settings<std::string> xml_writer_pars('\t', 1, "utf-8");

// A function-local static is built on first use, so the mutex is ready even for a caller that runs
// during start-up.
std::mutex& FillerMutex() {
  static std::mutex mutex;
  return mutex;
}

namespace {

// The layouts print 31 and 41 characters: 4 for the mark, 3 for each of the three short fields, 9
// for each size, and 10 for the form count of the second. GetHeaderFromString reads the same
// fields by hand, so a change here needs one there.
constexpr const char* kFormatV1 = "VLTX%02xv%02xf%02xe%08xr%08xc";
constexpr const char* kFormatV2 = "VLTX%02xv%02xf%02xe%08xr%08xc%08xfc";

// Compares with a fixed set, so neither the locale nor a negative char matters, as they would with
// isspace.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Upper case is accepted too, although the headers written here use lower case. The -1 is what
// ends the digit loop in ReadField.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 1 to max_digits hex digits followed by the literal; false when either
// is missing, as a formatted scan of the header would stop there.
bool ReadField(std::string_view text, std::size_t& pos, int max_digits, std::string_view literal,
               uint64_t& value) {
  value = 0;
  int digits = 0;
  while (digits < max_digits && pos < text.size() && HexDigit(text[pos]) >= 0) {
    // Digits come highest first: "1f" gives 1, then 1 * 16 + 15 = 31. The callers ask for 8 digits
    // at most, which cannot overflow 64 bits.
    value = value * 16 + static_cast<uint64_t>(HexDigit(text[pos]));
    ++pos;
    ++digits;
  }
  if (digits == 0) return false;
  // At the very end of the text substr gives an empty view instead of throwing, so a header cut
  // off after its digits fails this comparison.
  if (text.substr(pos, literal.size()) != literal) return false;
  pos += literal.size();
  return true;
}

// Draws without the lock; callers hold FillerMutex().
std::string DrawFiller(std::size_t count) {
  std::string bytes(count, '\0');
  for (char& byte : bytes) {
    int bits = 0;
    // Seven draws of 0 or 1, lowest bit first, make 0 to 127, so the bytes run from 32 to 159:
    // nothing below a blank, but some beyond ASCII.
    for (int i = 0; i < 7; ++i) bits |= dice_rand(dice_engine) << i;
    byte = static_cast<char>(32 + bits);
  }
  return bytes;
}

// Swaps the two halves of every byte of [at, last), 32 bytes at a time.
void SwapHalvesOf(char* at, char* last) {
  using Lanes = uint64_t __attribute__((vector_size(32)));
  constexpr uint64_t kLow = 0x0f0f0f0f0f0f0f0fULL;
  const Lanes low = {kLow, kLow, kLow, kLow};
  for (; last - at >= 32; at += 32) {
    Lanes lanes;
    // Copied in and out with memcpy because the text may start at an address that is not aligned
    // for a 32-byte vector.
    std::memcpy(&lanes, at, sizeof lanes);
    // The shifts work on 64-bit lanes, so the masks drop the bits that would cross into a
    // neighbouring byte. A byte 0x3c becomes 0xc0 | 0x03 = 0xc3, and a second pass turns it back.
    lanes = ((lanes & low) << 4) | ((lanes >> 4) & low);
    std::memcpy(at, &lanes, sizeof lanes);
  }
  // Up to 31 bytes are left over for the plain loop.
  for (; at != last; ++at) {
    const auto byte = static_cast<unsigned char>(*at);
    *at = static_cast<char>(((byte & 0x0f) << 4) | (byte >> 4));
  }
}

// Swapping twice restores the bytes, so this one function both scrambles and unscrambles. The
// tasks work on separate ranges and need no lock.
void SwapHalves(char* begin, char* end) {
  // A piece takes about a third of a millisecond: waking the workers costs
  // more than that, so a body of a few pieces is swapped where it is.
  constexpr std::size_t kPiece = std::size_t{8} << 20;
  const auto count = static_cast<std::size_t>(end - begin);
  if (count <= kPiece) return SwapHalvesOf(begin, end);
  // The count is rounded up: 20 MiB make three pieces of 8, 8 and 4 MiB, and min() keeps the last
  // one inside the range.
  vlt::ParallelFor((count + kPiece - 1) / kPiece, [begin, count](std::size_t piece) {
    SwapHalvesOf(begin + piece * kPiece, begin + std::min(count, (piece + 1) * kPiece));
  });
}

// The text is taken by value and outlives the DOM, so its memory is still there while ToPtree
// walks what was parsed from it.
void ReadXmlText(OwnedText text, pt::ptree& tree) {
  XmlDom dom;
  dom.Parse(text.data(), text.size(), XmlDom::Keep::kTrimmedText, kMaxXmlDepth);
  dom.ToPtree(tree);
}

// A header passed in is used only when it names a container version; otherwise the text's own
// header is read, which throws when the text is blank.
std::optional<Header> ContainerHeader(std::string_view text, std::optional<Header> header) {
  if (header && (header->version == kContainer1 || header->version == kContainer2)) return header;
  return GetHeaderFromString(text);
}

// Where the body lies in a container text; throws when the text ends before it starts.
std::pair<std::size_t, std::size_t> BodyExtent(std::string_view text, const Header& header) {
  // Summed in 64 bits and checked before the subtraction below, which would wrap around for a
  // start beyond the end.
  uint64_t start = static_cast<uint64_t>(GetHeaderSize(header.version)) + header.prefix_size;
  if (start > text.size()) throw std::out_of_range("string_view::substr");
  std::size_t rest = text.size() - static_cast<std::size_t>(start);
  // The length follows from where the text ends, not from the header's compressed_size. With 1000
  // bytes, a 31-byte header, a prefix of 16 and a suffix of 20, the body starts at 47 and is 953 -
  // 20 = 933 long. Fewer bytes than the suffix are all taken as body.
  std::size_t length =
      rest >= header.suffix_size ? rest - static_cast<std::size_t>(header.suffix_size) : rest;
  return {static_cast<std::size_t>(start), length};
}

// Unscrambles the body of a container's bytes in place and inflates it.
std::optional<OwnedText> ContainerText(char* bytes, std::size_t size, const Header& header) {
  auto [start, length] = BodyExtent({bytes, size}, header);
  char* body = bytes + start;
  // This changes the caller's buffer for good: passing the same bytes a second time would scramble
  // the body again.
  SwapHalves(body, body + length);
  OwnedText text;
  // The inflater asks for its output memory through the callback, which allocates it without
  // zeroing. Shrink then cuts the text to the size the inflater reports.
  const vlt::zstd::DataContainer inflated = vlt::zstd::UncompressInto(
      vlt::zstd::ByteSource{length, body, {}}, header.raw_size, [&text](std::size_t total) {
        text = OwnedText::Unfilled(total);
        return text.data();
      });
  if (inflated.Failed()) {
    std::fprintf(stderr, "[!] Error: Form value decompression failed: \n [%s] \n",
                 "Form value loading skipped");
    return std::nullopt;
  }
  text.Shrink(inflated.size);
  return text;
}

// A whole file's bytes, read straight into memory made for them.
std::optional<OwnedText> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Closes the descriptor on each way out, including an exception from the allocation below.
  struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_size < 0) return std::nullopt;
  // The length is fixed here: bytes appended to the file afterwards are not read.
  OwnedText bytes = OwnedText::Unfilled(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 before the expected length means the file shrank meanwhile; that counts as a
    // failure, so no caller gets a text with an unfilled end.
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

// The header of a container, at its fixed length; nothing (reported) when it
// does not come out at that length.
std::optional<std::string> HeaderText(int version, std::size_t prefix, std::size_t suffix,
                                      std::size_t raw, std::size_t body, uint64_t form_count) {
  char header[64];
  // The low 32 bits are kept so that a value fits its eight hex digits and the header its fixed
  // length.
  auto field = [](uint64_t value) { return static_cast<unsigned>(value & 0xffffffffu); };
  const int printed =
      version == kContainer1
          ? std::snprintf(header, sizeof header, kFormatV1, field(version), field(prefix),
                          field(suffix), field(raw), field(body))
          : std::snprintf(header, sizeof header, kFormatV2, field(version), field(prefix),
                          field(suffix), field(raw), field(body), field(form_count));
  // printf widths are minimums, so a short field above 255 would print longer. Callers reserve
  // exactly GetHeaderSize bytes, and a longer header would run into the filler behind it.
  if (printed < 0 || printed != GetHeaderSize(static_cast<Version>(version))) {
    std::cerr << "[!] Error while generating vltx header.\n";
    return std::nullopt;
  }
  return std::string(header, static_cast<std::size_t>(printed));
}

// The fillers of a container, drawn as one run.
std::pair<std::string, std::string> DrawFillers() {
  // One lock spans both draws, so another thread's draws cannot fall between the prefix and the
  // suffix.
  std::lock_guard lock(FillerMutex());
  std::string prefix = DrawFiller(N_PREFIX_BYTES);
  std::string suffix = DrawFiller(M_SUFFIX_BYTES);
  return {std::move(prefix), std::move(suffix)};
}

// Compresses and scrambles XML text into a container of the version asked for.
bool WriteContainer(std::string_view xml, const vlt::NamedArgs& args, std::string& out) {
  // A missing version counts as plain XML, which is refused below: callers deal with plain text
  // before they come here.
  const int version = args.Get<Version>("version").value_or(kPlainXml);
  const uint64_t form_count = args.Get<uint64_t>("form_count").value_or(0);
  if (version != kContainer1 && version != kContainer2) {
    std::cerr << "[!] vlt conversoin failed: unexpected version.\n";
    return false;
  }
  const auto [prefix, suffix] = DrawFillers();

  // The body is compressed in place, after room for the header, which
  // records its size and is printed last at its fixed length.
  const auto header_size = static_cast<std::size_t>(GetHeaderSize(static_cast<Version>(version)));
  const std::size_t body_at = header_size + prefix.size();
  out.clear();
  // Sized for the worst case first, as the compressor writes straight into this memory; the second
  // resize cuts it to the real size.
  out.resize(body_at + vlt::zstd::FramesBound(xml.size()));
  const std::optional<std::size_t> compressed =
      vlt::zstd::CompressTextInto(xml.data(), xml.size(), 3, out.data() + body_at);
  if (!compressed) {
    out.clear();
    std::cerr << "[i] Error: vltx compression failed";
    return false;
  }
  const std::size_t body_size = *compressed;
  // The swap comes after compression and covers the body alone; header and fillers stay as they
  // are.
  SwapHalves(out.data() + body_at, out.data() + body_at + body_size);
  out.resize(body_at + body_size);
  out += suffix;

  const std::optional<std::string> header =
      HeaderText(version, prefix.size(), suffix.size(), xml.size(), body_size, form_count);
  if (!header) {
    out.clear();
    return false;
  }
  // Copying header_size bytes relies on HeaderText, which gives nothing rather than a header of
  // another length.
  std::memcpy(out.data(), header->data(), header_size);
  std::memcpy(out.data() + header_size, prefix.data(), prefix.size());
  return true;
}

// Moving the stream into str() hands over its buffer instead of copying the whole text.
std::string PtreeText(const pt::ptree& tree) {
  std::ostringstream out;
  pt::write_xml(out, tree, xml_writer_pars);
  return std::move(out).str();
}

}  // namespace

// new char[size] leaves the memory unset, which saves a pass over large texts. Whoever asks for it
// must fill it, or Shrink it to the filled part, before it is read.
OwnedText OwnedText::Unfilled(std::size_t size) {
  OwnedText text;
  text.bytes_.reset(new char[size]);
  text.size_ = size;
  return text;
}

// This can only shorten. With a raw buffer just the recorded size changes and the allocation stays
// as large as it was.
void OwnedText::Shrink(std::size_t size) {
  if (bytes_) {
    size_ = std::min(size_, size);
  } else if (size < string_.size()) {
    string_.resize(size);
  }
}

// Callable on an expiring object only, since a string held inside is moved out; a raw buffer has
// to be copied.
std::string OwnedText::ToString() && {
  if (!bytes_) return std::move(string_);
  return std::string(bytes_.get(), size_);
}

// Blank or empty text makes GetHeaderFromString throw, so the file readers test AllBlank first.
// Plain XML goes back in the same memory, leading blanks included.
std::optional<OwnedText> XmlText(OwnedText bytes) {
  std::optional<Header> header = GetHeaderFromString(bytes.view());
  if (!header) {
    std::cerr << "[!] Error reading vlt: invalid/unknown format.\n";
    return std::nullopt;
  }
  if (header->version == kPlainXml) return bytes;
  return ContainerText(bytes.data(), bytes.size(), *header);
}

namespace {

// A file's bytes, for its text: only regular files are read (a FIFO or a
// device could wait or run forever); nothing (reported) otherwise.
std::optional<OwnedText> FileBytes(const std::string& path) {
  // The overload with an error code does not throw; a missing file ends up in the same branch as a
  // directory or a device.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    std::cerr << "[!] Error reading vlt: invalid/unknown format.\n";
    return std::nullopt;
  }
  std::optional<OwnedText> bytes = ReadWholeFile(path);
  if (!bytes) std::cerr << "[!] Error opening file: " << path << "\n";
  return bytes;
}

// A file of blanks alone is plain XML without elements.
bool AllBlank(std::string_view bytes) {
  // An empty file counts as blank too, as all_of holds for an empty range.
  return std::all_of(bytes.begin(), bytes.end(), IsBlank);
}

}  // namespace

std::optional<OwnedText> XmlTextOfFileOwned(const std::string& path) {
  std::optional<OwnedText> bytes = FileBytes(path);
  // A failed read and a blank file both leave here: the first as nothing, the second as its own
  // blanks.
  if (!bytes || AllBlank(bytes->view())) return bytes;
  return XmlText(std::move(*bytes));
}

// The whole text is there from the start, so the end is published at once and inflating_ stays
// null, which WaitBeyond allows for.
ArrivingText::ArrivingText(OwnedText whole) : text_(std::move(whole)) {
  Publish(text_.size(), true);
}

ArrivingText::ArrivingText(OwnedText file, std::size_t body_at, std::size_t body_size,
                           std::vector<vlt::zstd::Frame> frames, std::size_t size)
    : file_(std::move(file)),
      body_at_(body_at),
      body_size_(body_size),
      text_(OwnedText::Unfilled(size)),
      frames_(std::move(frames)) {
  // A lone frame is inflated as a stream, so that its text is published in steps; several frames
  // are inflated side by side and published frame by frame.
  if (frames_.size() == 1) {
    inflating_ = std::make_unique<vlt::ParallelTasks>(1, [this](std::size_t) { Inflate(); });
    return;
  }
  // The tasks can start as soon as they are created and write to this vector, so it must have its
  // full size first. They hold `this`, so the object must stay at its address.
  frame_inflated_.assign(frames_.size(), 0);
  inflating_ = std::make_unique<vlt::ParallelTasks>(
      frames_.size(), [this](std::size_t index) { InflateFrame(index); });
}

ArrivingText::~ArrivingText() {
  // The flag goes first, so tasks not yet begun skip their work. Resetting the tasks then waits
  // for them while the members they use still exist.
  cancelled_ = true;
  inflating_.reset();
}

// Count and end flag share one word, so a reader gets a matching pair: 500 bytes are stored as
// 1000 while more is to come and as 1001 at the end. The release store makes the text written
// before it visible to a reader that loads the count with acquire.
void ArrivingText::Publish(std::size_t arrived, bool ended) {
  progress_.store(uint64_t{arrived} << 1 | (ended ? 1 : 0), std::memory_order_release);
  progress_.notify_all();
}

void ArrivingText::ReportFailure() {
  // The exchange lets only the first failure print, however many frames fail. A cancelled text is
  // marked failed without a message.
  if (!failed_.exchange(true) && !cancelled_) {
    std::fprintf(stderr, "[!] Error: Form value decompression failed: \n [%s] \n",
                 "Form value loading skipped");
  }
}

void ArrivingText::Inflate() {
  // A piece of the body is unscrambled just before it inflates.
  constexpr std::size_t kPiece = std::size_t{64} << 10;
  // The output buffer was allocated at its full size by the constructor and does not move, so
  // readers can use the published front while the rest is being written.
  vlt::zstd::StreamInflater inflater(text_.data(), text_.size());
  char* const body = file_.data() + body_at_;
  bool inflated = true;
  for (std::size_t at = 0; at < body_size_ && inflated && !cancelled_; at += kPiece) {
    // The last piece may be shorter: a body of 150 KiB is taken as 64, 64 and 22 KiB.
    const std::size_t piece = std::min(kPiece, body_size_ - at);
    SwapHalvesOf(body + at, body + at + piece);
    inflated = inflater.Take(body + at, piece);
    // Once the frame is complete, the Publish after the loop gives the final count together with
    // the end flag.
    if (inflated && !inflater.Complete()) Publish(inflater.produced(), false);
  }
  // A body that ends before its frame does is a failure too. It is recorded before the end is
  // published, so a reader that sees the end also sees failed_.
  if (!inflated || !inflater.Complete()) ReportFailure();
  Publish(inflater.produced(), true);
}

// Each task unscrambles its own frame's bytes and writes at its own content_offset, so tasks share
// no memory until they take the lock.
void ArrivingText::InflateFrame(std::size_t index) {
  const vlt::zstd::Frame& frame = frames_[index];
  char* const body = file_.data() + body_at_;
  bool inflated = false;
  if (!cancelled_) {
    SwapHalvesOf(body + frame.offset, body + frame.offset + frame.length);
    // A frame without content adds nothing to the text and counts as inflated without being
    // decoded.
    inflated =
        frame.content_size == 0 || vlt::zstd::DecompressFrame(frame, {body_size_, body, {}},
                                                              text_.data() + frame.content_offset);
  }
  if (!inflated) ReportFailure();
  // No more arrives once a frame failed: the text stops before it.
  std::lock_guard lock(frames_mutex_);
  // Frames may finish in any order, but only an unbroken row from the first counts. With three
  // frames of 100 bytes, finishing the third publishes 0, then the first 100, then the second 300.
  frame_inflated_[index] = inflated ? 1 : 0;
  while (frames_in_a_row_ < frames_.size() && frame_inflated_[frames_in_a_row_] != 0)
    ++frames_in_a_row_;
  const std::size_t arrived = frames_in_a_row_ == 0
                                  ? 0
                                  : frames_[frames_in_a_row_ - 1].content_offset +
                                        frames_[frames_in_a_row_ - 1].content_size;
  // Published under the lock, so a smaller count from a slower thread cannot replace a larger one.
  // A failure sets the end flag at once, which wakes readers that would otherwise wait for text
  // that will not come.
  Publish(arrived, failed_ || frames_in_a_row_ == frames_.size());
}

// Returns how much text there is once that exceeds `have` or the text has ended, so a result no
// greater than `have` means that nothing more will come.
std::size_t ArrivingText::WaitBeyond(std::size_t have) {
  while (true) {
    const uint64_t progress = progress_.load(std::memory_order_acquire);
    if ((progress >> 1) > have || (progress & 1) != 0)
      return static_cast<std::size_t>(progress >> 1);
    // What no worker has taken yet, this thread inflates while it waits.
    if (inflating_ && inflating_->RunOne()) continue;
    // The wait returns at once if the word has changed since it was loaded, so a Publish between
    // the load and this line is not missed.
    progress_.wait(progress, std::memory_order_acquire);
  }
}

bool ArrivingText::Failed() {
  // Asking for more than the whole text waits for the end flag, so this call blocks until
  // inflation is over. failed_ is read after that wait.
  return WaitBeyond(text_.size()) < text_.size() || failed_;
}

std::unique_ptr<ArrivingText> ArrivingTextOfFile(const std::string& path) {
  // Bodies smaller than this inflate at once: they are read as fast as a worker would wake.
  constexpr std::size_t kArrivingFrom = std::size_t{1} << 20;
  // Null means the file could not be read or its text not be inflated at once; a later failure
  // shows through Failed().
  std::optional<OwnedText> bytes = FileBytes(path);
  if (!bytes) return nullptr;
  if (!AllBlank(bytes->view())) {
    const std::optional<Header> header = GetHeaderFromString(bytes->view());
    if (header && header->version != kPlainXml) {
      auto [start, length] = BodyExtent(bytes->view(), *header);
      // The body's frames, read through their headers as they will be unscrambled: only a body
      // whose frames record sizes that add up to the text's own arrives while it is read.
      const char* body = bytes->data() + start;
      // Only the copy handed to the scan is unscrambled. The body itself must stay scrambled,
      // because Inflate, InflateFrame or XmlText will swap it in place once.
      const vlt::zstd::ByteSource source{
          length, nullptr, [body](std::size_t offset, std::size_t count, unsigned char* out) {
            std::memcpy(out, body + offset, count);
            SwapHalvesOf(reinterpret_cast<char*>(out), reinterpret_cast<char*>(out) + count);
            return true;
          }};
      const std::optional<std::vector<vlt::zstd::Frame>> frames =
          length >= kArrivingFrom ? vlt::zstd::ScanFrames(source) : std::nullopt;
      // The last frame's end is the size of the whole text: a frame at offset 600000 with 400000
      // bytes of content gives 1000000.
      const std::size_t total =
          frames ? frames->back().content_offset + frames->back().content_size : 0;
      if (frames && total == header->raw_size && total <= vlt::DecodeSizeLimit()) {
        return std::unique_ptr<ArrivingText>(
            new ArrivingText(std::move(*bytes), start, length, std::move(*frames), total));
      }
    }
    // Plain XML, small bodies and bodies whose frame sizes do not match the header come here and
    // are complete before the call returns.
    std::optional<OwnedText> text = XmlText(std::move(*bytes));
    if (!text) return nullptr;
    bytes = std::move(text);
  }
  return std::make_unique<ArrivingText>(std::move(*bytes));
}

// A text held in a raw buffer is copied here; a caller that can keep an OwnedText spares that by
// using XmlTextOfFileOwned.
std::optional<std::string> XmlTextOfFile(const std::string& path) {
  std::optional<OwnedText> text = XmlTextOfFileOwned(path);
  if (!text) return std::nullopt;
  return std::move(*text).ToString();
}

// Plain text is written straight from the caller's view. Other versions go on as one piece, and
// XmlPiecesToFile refuses those it does not know.
bool XmlTextToFile(std::string_view xml, const std::string& path, const vlt::NamedArgs& args) {
  if (args.Get<Version>("version").value_or(kPlainXml) == kPlainXml) {
    return detail::WriteFileReplacing(path, xml, detail::FileKind::kPlainXml);
  }
  return XmlPiecesToFile({TextPiece{xml, {}}}, path, args);
}

namespace {

// The bytes a piece codes.
std::size_t CodedBytes(const TextPiece& piece) {
  std::size_t bytes = 0;
  for (std::string_view run : piece.coded) bytes += run.size();
  return bytes;
}

// Hands the text of a piece that comes as it is made to `take` as it comes;
// false when `take` answered false or the piece failed (`failed` then set).
template <typename Take>
bool TakeAsItComes(const TextPiece& piece, Take&& take, bool* failed = nullptr) {
  for (std::size_t from = 0;;) {
    // The piece is asked for its text from an offset: after runs of 10 and 5 bytes the calls are
    // more(0), more(10) and more(15). An empty run is the end, no value a failure.
    const std::optional<std::string_view> run = piece.more(from);
    if (!run) {
      if (failed != nullptr) *failed = true;
      return false;
    }
    if (run->empty()) return true;
    if (!take(*run)) return false;
    from += run->size();
  }
}

}  // namespace

// For a piece made as it comes `expected` stands in for the length, so the sum may differ from the
// real size; JoinText uses it only to reserve memory.
std::size_t TextSize(const TextPieces& pieces) {
  std::size_t size = 0;
  for (const TextPiece& piece : pieces) {
    if (piece.more) {
      size += piece.expected;
    } else {
      size += piece.coded.empty() ? piece.text.size() : vlt::base64_encoded_size(CodedBytes(piece));
    }
  }
  return size;
}

std::string JoinText(const TextPieces& pieces) {
  std::string text;
  text.reserve(TextSize(pieces));
  for (const TextPiece& piece : pieces) {
    if (piece.more) {
      TakeAsItComes(piece, [&text](std::string_view run) {
        text += run;
        return true;
      });
      continue;
    }
    if (piece.coded.empty()) {
      text += piece.text;
      continue;
    }
    // The code is written directly into the grown end of the text, without a string of its own in
    // between.
    const std::size_t at = text.size();
    text.resize(at + vlt::base64_encoded_size(CodedBytes(piece)));
    vlt::base64_encode_to(piece.coded, text.data() + at);
  }
  return text;
}

namespace {

// Hands the text to `take` a piece at a time: plain pieces as they stand, the
// bytes of a coded piece as their code, made on several threads at once and
// at most 64 MiB of it at a time (a huge array is not coded whole beside
// itself), a piece that comes as it is made as it comes; stops when `take`
// answers false or a piece fails (`failed_piece` then set).
template <typename Take>
bool ForEachPiece(const TextPieces& pieces, Take&& take, bool* failed_piece) {
  // A multiple of three keeps padding out of all but a piece's last window: 50331648 bytes code to
  // exactly 67108864 characters. Another size would put '=' in the middle of the code.
  constexpr std::size_t kWindow = std::size_t{3} << 24;  // bytes: whole groups of three
  std::string code;
  for (const TextPiece& piece : pieces) {
    if (piece.more) {
      if (!TakeAsItComes(piece, take, failed_piece)) return false;
      continue;
    }
    if (piece.coded.empty()) {
      if (!take(piece.text)) return false;
      continue;
    }
    const std::size_t bytes = CodedBytes(piece);
    for (std::size_t begin = 0; begin < bytes; begin += kWindow) {
      const std::size_t length = std::min(kWindow, bytes - begin);
      // One buffer serves window after window, so `take` must be done with the text when it
      // returns.
      code.resize(vlt::base64_encoded_size(length));
      vlt::base64_encode_to(piece.coded, begin, length, code.data());
      if (!take(code)) return false;
    }
  }
  return true;
}

// Writes all the bytes at `offset`: 0, or the errno value.
int PutAt(int fd, std::string_view bytes, std::size_t offset) {
  // pwrite leaves the descriptor's position alone, so the header can be filled in after everything
  // else.
  const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  if (written == static_cast<ssize_t>(bytes.size())) return 0;
  // A short write sets no errno of its own, so it is reported as an I/O error.
  return written < 0 && errno != 0 ? errno : EIO;
}

}  // namespace

bool XmlPiecesToFile(const TextPieces& pieces, const std::string& path,
                     const vlt::NamedArgs& args) {
  const int version = args.Get<Version>("version").value_or(kPlainXml);
  // The plain form is joined in memory first; the containers below are streamed to the file and
  // need no full copy of the text.
  if (version == kPlainXml)
    return detail::WriteFileReplacing(path, JoinText(pieces), detail::FileKind::kPlainXml);
  if (version != kContainer1 && version != kContainer2) {
    std::cerr << "[!] vlt conversoin failed: unexpected version.\n";
    return false;
  }
  const uint64_t form_count = args.Get<uint64_t>("form_count").value_or(0);
  // Named apart, not bound: the writer below captures them.
  const std::pair<std::string, std::string> fillers = DrawFillers();
  const std::string& prefix = fillers.first;
  const std::string& suffix = fillers.second;
  const auto header_size = static_cast<std::size_t>(GetHeaderSize(static_cast<Version>(version)));

  // Room for the header, which records the body's size and is written last;
  // then the filler, the body as it is compressed, and the filler again.
  return detail::WriteFileReplacing(path, detail::FileKind::kContainer, [&](int fd) {
    // Blanks hold the header's place until its sizes are known.
    std::string start(header_size, ' ');
    start += prefix;
    if (const int error = detail::WriteAll(fd, start.data(), start.size())) return error;
    int error = 0;
    std::size_t body = 0;
    // The callback swaps the compressed bytes in the stream's own buffer before writing them.
    // Answering false stops the stream, and `error` keeps the reason.
    vlt::zstd::TextStream stream(3, [&](char* bytes, std::size_t size) {
      SwapHalves(bytes, bytes + size);
      error = detail::WriteAll(fd, bytes, size);
      // The disk starts on what is written while the rest is compressed, so
      // that the save's final sync has less left to wait for.
      if (error == 0) detail::StartWriteBack(fd, start.size() + body, size);
      body += size;
      return error == 0;
    });
    std::size_t raw = 0;
    bool failed_piece = false;
    const bool compressed = ForEachPiece(
                                pieces,
                                [&](std::string_view text) {
                                  // The uncompressed size is counted on the way, because coded and
                                  // arriving pieces have no known total beforehand.
                                  raw += text.size();
                                  return stream.Add(text);
                                },
                                &failed_piece) &&
                            stream.Finish();
    // The write error is looked at first: it also makes the compression fail, and its errno says
    // more. The -1 returned below means failure without a further message from WriteFileReplacing.
    if (error != 0) return error;
    if (failed_piece) return -1;
    if (!compressed || body == 0) {
      std::cerr << "[i] Error: vltx compression failed";
      return -1;
    }
    if (const int failed = detail::WriteAll(fd, suffix.data(), suffix.size())) return failed;
    const std::optional<std::string> header =
        HeaderText(version, prefix.size(), suffix.size(), raw, body, form_count);
    if (!header) return -1;
    // This covers the blanks at the front exactly, as HeaderText gives the fixed length or
    // nothing.
    return PutAt(fd, *header, 0);
  });
}

bool XmlTextToStream(std::string_view xml, std::ostream& out, const vlt::NamedArgs& args) {
  if (args.Get<Version>("version").value_or(kPlainXml) == kPlainXml) {
    out << xml;
    return static_cast<bool>(out);
  }
  // The container is built whole before any of it is sent, so a failed compression leaves the
  // stream untouched.
  std::string container;
  if (!WriteContainer(xml, args, container)) return false;
  out << container;
  return static_cast<bool>(out);
}

void FileToPtree(const std::string& path, pt::ptree& tree) {
  // When the file cannot be read the tree stays as it was; the reason has gone to stderr.
  if (std::optional<OwnedText> text = XmlTextOfFileOwned(path)) ReadXmlText(std::move(*text), tree);
}

void StringToPtree(std::string_view text, pt::ptree& tree) {
  // The text is copied because a container is unscrambled in place. Unlike a blank file, a blank
  // string throws here.
  if (std::optional<OwnedText> xml = XmlText(OwnedText(std::string(text))))
    ReadXmlText(std::move(*xml), tree);
}

bool PtreeToFile(const pt::ptree& tree, const std::string& path, const vlt::NamedArgs& args) {
  // The version picks the writer; without one the tree is saved as plain XML.
  int version = args.Get<Version>("version").value_or(kPlainXml);
  if (version == kPlainXml) return detail::PtreeToVltFile(tree, path);
  if (version == kContainer1 || version == kContainer2)
    return detail::PtreeToVltxFile(tree, path, args);
  std::cerr << "[!] vlt conversoin failed: unexpected version.\n";
  return false;
}

bool PtreeToStream(const pt::ptree& tree, std::ostream& out, const vlt::NamedArgs& args) {
  int version = args.Get<Version>("version").value_or(kPlainXml);
  if (version == kPlainXml) return detail::PtreeToVltStream(tree, out);
  if (version == kContainer1 || version == kContainer2)
    return detail::PtreeToVltxStream(tree, out, args);
  std::cerr << "[!] vlt conversoin failed: unexpected version.\n";
  return false;
}

std::string PtreeToString(const pt::ptree& tree, const vlt::NamedArgs& args) {
  std::ostringstream out;
  // The result is not passed on: for a version that is not known nothing is written and the string
  // comes back empty.
  PtreeToStream(tree, out, args);
  return std::move(out).str();
}

std::optional<Header> GetHeaderFromString(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  // Nothing but blanks is an error of its own here, while other text without a header gives a
  // default Header.
  if (start >= text.size()) throw std::out_of_range("string_view::substr");
  std::string_view rest = text.substr(start);

  Header header;
  std::size_t pos = 0;
  uint64_t version = 0;
  if (rest.substr(0, 4) != "VLTX") return Header{};
  pos = 4;
  // One or two digits are read, and versions other than 1 and 2 are treated like text without a
  // header.
  if (!ReadField(rest, pos, 2, "v", version) || (version != 1 && version != 2)) return Header{};
  header.version = static_cast<Version>(version);

  std::size_t expected = static_cast<std::size_t>(GetHeaderSize(header.version));
  // Checked against the full fixed length before the fields are read, so a truncated container is
  // reported on stderr.
  if (rest.size() < expected) {
    std::cerr << "header_str: " << rest << "\n"
              << "expected_header_size: " << expected << "\n";
    return Header{};
  }
  // The order must match the printed layout, since each read moves `pos` on.
  // "VLTX01v10f14e000003e8r00000200c" gives a prefix of 16, a suffix of 20, a raw size of 1000 and
  // a compressed size of 512.
  if (!ReadField(rest, pos, 2, "f", header.prefix_size) ||
      !ReadField(rest, pos, 2, "e", header.suffix_size) ||
      !ReadField(rest, pos, 8, "r", header.raw_size) ||
      !ReadField(rest, pos, 8, "c", header.compressed_size))
    return Header{};
  if (header.version == kContainer2 && !ReadField(rest, pos, 8, "fc", header.form_count))
    return Header{};
  return header;
}

std::optional<Header> GetHeaderFromFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  char c = 0;
  // Leading blanks are skipped in the file itself, so however many there are, they take no room in
  // the buffer. The loop leaves the first other character in `c`.
  while (file.get(c) && IsBlank(c)) {
  }
  // The header is parsed from a zero-padded buffer: a short file fails the
  // field reads like any other text that is not a header.
  char buffer[256] = {};
  // For a blank file the buffer stays all zeros. Zero is not a blank, so the parser gives a
  // default Header here instead of throwing.
  if (file) {
    buffer[0] = c;
    file.read(buffer + 1, sizeof buffer - 1);
  }
  return GetHeaderFromString(std::string_view(buffer, sizeof buffer));
}

int GetHeaderSize(Version version) {
  const char* format = version == kContainer1   ? kFormatV1
                       : version == kContainer2 ? kFormatV2
                                                : nullptr;
  if (format == nullptr) return 0;
  // With no buffer snprintf only counts. The first layout uses five of the six values, and surplus
  // arguments are ignored.
  int size = std::snprintf(nullptr, 0, format, 0u, 0u, 0u, 0u, 0u, 0u);
  if (size < 0) throw std::domain_error("[!] Error: GetHeaderSize args must match format args");
  return size;
}

std::string get_bytes(std::size_t count) {
  std::lock_guard lock(FillerMutex());
  // This draws from the same engine as the container fillers, so each call changes the fillers
  // that follow.
  return DrawFiller(count);
}

uint64_t get_byte_rbits(unsigned count) {
  std::lock_guard lock(FillerMutex());
  uint64_t bits = 0;
  // Bits are filled from the lowest up: draws of 1, 0, 1 give 5. Counts above 64 stop at 64, where
  // a further shift would be undefined.
  for (unsigned i = 0; i < count && i < 64; ++i)
    bits |= static_cast<uint64_t>(dice_rand(dice_engine)) << i;
  return bits;
}

std::string obfuscate_vlt(std::string bytes) {
  // The argument is the function's own copy, so the caller's string keeps its bytes.
  obfuscate_vlt_inplace(bytes);
  return bytes;
}

void obfuscate_vlt_inplace(char* begin, char* end) {
  SwapHalves(begin, end);
}

void obfuscate_vlt_inplace(std::string& bytes) {
  SwapHalves(bytes.data(), bytes.data() + bytes.size());
}

std::string deobfuscate_vlt(std::string bytes) {
  deobfuscate_vlt_inplace(bytes);
  return bytes;
}

void deobfuscate_vlt_inplace(char* begin, char* end) {
  SwapHalves(begin, end);
}

void deobfuscate_vlt_inplace(std::string& bytes) {
  SwapHalves(bytes.data(), bytes.data() + bytes.size());
}

uint8_t circbyteleft(uint8_t byte, unsigned shift) {
  shift %= 8;
  // The bits pushed out on the left come back on the right: 0x81 by 1 gives 0x02 | 0x01 = 0x03.
  // The second % 8 turns a shift of 0 into byte | byte, which is the byte itself.
  return static_cast<uint8_t>((byte << shift) | (byte >> ((8 - shift) % 8)));
}

uint8_t circbyteright(uint8_t byte, unsigned shift) {
  shift %= 8;
  // Mirror of the left turn: 0x81 by 1 gives 0x40 | 0x80 = 0xc0, the cast dropping what lies above
  // eight bits.
  return static_cast<uint8_t>((byte >> shift) | (byte << ((8 - shift) % 8)));
}

namespace detail {

// No header is looked for: the bytes are parsed as XML as they stand, so a container has to go
// through VltxFileToPtree or FileToPtree.
void VltFileToPtree(const std::string& path, pt::ptree& tree) {
  std::optional<OwnedText> text = ReadWholeFile(path);
  if (!text) {
    std::cerr << "[!] Error opening file: " << path << "\n";
    return;
  }
  ReadXmlText(std::move(*text), tree);
}

void VltStringToPtree(std::string_view text, pt::ptree& tree) {
  ReadXmlText(OwnedText(std::string(text)), tree);
}

namespace {

void ContainerToPtree(char* bytes, std::size_t size, pt::ptree& tree,
                      std::optional<Header> header) {
  header = ContainerHeader({bytes, size}, header);
  // Plain XML is refused here, unlike in XmlText, since these readers are for containers alone.
  if (!header || (header->version != kContainer1 && header->version != kContainer2)) {
    std::cerr << "[!] Error parsing vlt data: invalid header\n";
    return;
  }
  if (std::optional<OwnedText> xml = ContainerText(bytes, size, *header))
    ReadXmlText(std::move(*xml), tree);
}

}  // namespace

void VltxFileToPtree(const std::string& path, pt::ptree& tree, std::optional<Header> header) {
  std::optional<OwnedText> bytes = ReadWholeFile(path);
  if (!bytes) {
    std::cerr << "[!] Error opening vlt file: " << path << "\n";
    return;
  }
  ContainerToPtree(bytes->data(), bytes->size(), tree, header);
}

void VltxStringToPtree(std::string_view text, pt::ptree& tree, std::optional<Header> header) {
  // The copy takes the unscrambling, so the caller's view may point at constant memory.
  std::string bytes(text);
  VltxStringToPtreeInplace(bytes, tree, header);
}

// Saves the copy at the price of the argument: afterwards its body is unscrambled and the string
// no longer reads as a container.
void VltxStringToPtreeInplace(std::string& text, pt::ptree& tree, std::optional<Header> header) {
  ContainerToPtree(text.data(), text.size(), tree, header);
}

bool PtreeToVltFile(const pt::ptree& tree, const std::string& path) {
  return WriteFileReplacing(path, PtreeText(tree), FileKind::kPlainXml);
}

bool PtreeToVltStream(const pt::ptree& tree, std::ostream& out) {
  pt::write_xml(out, tree, xml_writer_pars);
  return static_cast<bool>(out);
}

bool PtreeToVltxFile(const pt::ptree& tree, const std::string& path, const vlt::NamedArgs& args) {
  std::string container;
  // Runs before the file is touched, so a failed compression leaves an existing file as it was.
  if (!WriteContainer(PtreeText(tree), args, container)) return false;
  return WriteFileReplacing(path, container, FileKind::kContainer);
}

bool PtreeToVltxStream(const pt::ptree& tree, std::ostream& out, const vlt::NamedArgs& args) {
  std::string container;
  if (!WriteContainer(PtreeText(tree), args, container)) return false;
  out << container;
  return static_cast<bool>(out);
}

// A write may take fewer bytes than asked, so the loop goes on from where it stopped; an
// interrupted one is simply repeated.
int WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

// Only a hint to start writing early: its result is ignored, because the fsync in
// WriteFileReplacing is what makes the data durable. Elsewhere than on Linux it does nothing.
void StartWriteBack(int fd, std::size_t offset, std::size_t size) {
#if defined(__linux__)
  ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(size),
                    SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  (void)offset;
  (void)size;
#endif
}

namespace {

// A handle of the regular file at `path` itself (not of a link's target), or -1.
int OpenReplaced(const std::string& path) {
  // O_NOFOLLOW makes a link fail, as the rename replaces the link and not its target. O_NONBLOCK
  // keeps a FIFO at the path from holding up the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void CloseLater(int fd) {
  try {
    // If no thread can be started the descriptor is closed here, which is slower but leaks
    // nothing.
    std::thread([fd] { ::close(fd); }).detach();
  } catch (const std::system_error&) {
    ::close(fd);
  }
}

}  // namespace

bool WriteFileReplacing(const std::string& path, std::string_view bytes, FileKind kind) {
  return WriteFileReplacing(path, kind,
                            [bytes](int fd) { return WriteAll(fd, bytes.data(), bytes.size()); });
}

bool WriteFileReplacing(const std::string& path, FileKind kind,
                        const std::function<int(int fd)>& write) {
  namespace fs = std::filesystem;
  // A negative error means that the writer wants no message. The file kind only chooses the
  // wording.
  auto report = [&](int error) {
    if (error < 0) return false;
    if (kind == FileKind::kPlainXml) {
      std::cerr << "[!] Error saving file: " << path << "\n";
    } else {
      std::cerr << "Error: " << std::strerror(error) << "\n"
                << "[!] Error accessing file to save: " << path << "\n";
    }
    return false;
  };

  // Create a fresh temporary file beside the target, so the rename stays on one file system.
  fs::path target(path);
  fs::path folder = target.parent_path();
  // A bare file name has no parent path, and the temporary file then goes into the current
  // directory.
  if (folder.empty()) folder = ".";
  std::random_device device;
  std::string temporary;
  int fd = -1;
  // O_EXCL makes an existing name fail, so no other file is overwritten. Only that failure is
  // retried, with a new random number, up to 16 times.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary =
        (folder / ("." + target.filename().string() + ".tmp" + std::to_string(device()))).string();
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return report(errno);
  }
  if (fd < 0) return report(EEXIST);

  // A replaced file keeps its permissions.
  struct stat existing;
  // fchmod is not narrowed by the umask, so the old permission bits are taken over exactly. A new
  // file keeps 0666 less the umask.
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
    ::fchmod(fd, existing.st_mode & 07777);

  // Write everything and make it durable before it takes the target's place.
  int error = write(fd);
  // The sync must come before the rename; otherwise a crash could leave the target's name on a
  // file whose data never reached the disk.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // Closed whatever happened before, and the first error is the one kept.
  if (::close(fd) != 0 && error == 0) error = errno;
  // The file replaced is freed when its last handle closes, which takes a
  // while for a large one: a handle held across the rename and closed on
  // another thread keeps that off the save.
  const int replaced = error == 0 ? OpenReplaced(path) : -1;
  // The rename replaces the target in one step, so another process opening the path finds either
  // the old file or the complete new one.
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (replaced >= 0) CloseLater(replaced);
  // After a failure the temporary file is removed and the file at `path` is still the old one.
  if (error != 0) {
    ::unlink(temporary.c_str());
    return report(error);
  }
  return true;
}

}  // namespace detail
}  // namespace vltformat
