/*
 * Compresses and inflates byte buffers with zlib, Zstandard, LZ4 and Snappy, handing back a
 * container with the bytes, their size and an error state. Inflation checks sizes against a
 * process-wide limit before it allocates for them. The Zstandard part cuts long input into frames
 * that are compressed in parallel; to inflate, it first scans the frame headers, which gives each
 * frame its place in the output, and then inflates the frames independently. Text that arrives in
 * pieces goes through a stream object, by calls of Add and then one Finish, and leaves it in input
 * order. Streams that do not record their size take a slower path that grows its output.
 */
#include "formfile/Compression.h"

#include <lz4.h>
#include <snappy.h>
#include <zlib.h>
// The output buffer that stays put is an advanced parameter of the library.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <utility>

#include "formfile/ParallelFor.h"

namespace vlt {
namespace {

// Relaxed order is enough for both limits: each is a single number, and no other data is published
// through it.
std::atomic<std::size_t> decode_size_limit{kDefaultDecodeSizeLimit};
std::atomic<std::size_t> load_row_limit{kDefaultLoadRowLimit};

// A size read from a file is only trusted up to the limit.
bool WithinLimit(std::size_t bytes) {
  if (bytes <= DecodeSizeLimit()) return true;
  std::cerr << "[!] Error: decoded size of " << bytes << " bytes exceeds the limit of "
            << DecodeSizeLimit() << " bytes.\n";
  return false;
}

void WarnSizeMismatch() {
  std::cerr << "[i] Warning: request dest size incorrect. Resizing...\n";
}

}  // namespace

std::size_t DecodeSizeLimit() {
  return decode_size_limit.load(std::memory_order_relaxed);
}

void SetDecodeSizeLimit(std::size_t bytes) {
  decode_size_limit.store(bytes, std::memory_order_relaxed);
}

std::size_t LoadRowLimit() {
  return load_row_limit.load(std::memory_order_relaxed);
}

void SetLoadRowLimit(std::size_t rows) {
  load_row_limit.store(rows, std::memory_order_relaxed);
}

namespace zlib {

std::string DataContainer::ErrorMessage() const {
  switch (status) {
    case Z_OK:
      return "No error. ";
    case Z_BUF_ERROR:
      return "Not enough room in the output buffer. ";
    case Z_MEM_ERROR:
      return "Not enough memory. ";
    case Z_DATA_ERROR:
    case Z_STREAM_ERROR:
      return "Level parameter is invalid. ";
    default:
      return "";
  }
}

// compressBound gives the worst case, so one call is enough. out_length goes in as the room
// available and comes out as the bytes written, to which the data is then cut.
DataContainer CompressBytes(const void* source, std::size_t length, CompressionLevel level) {
  DataContainer result;
  uLongf out_length = compressBound(static_cast<uLong>(length));
  result.data.resize(out_length);
  result.status = compress2(reinterpret_cast<Bytef*>(result.data.data()), &out_length,
                            static_cast<const Bytef*>(source), static_cast<uLong>(length), level);
  result.size = result.status == Z_OK ? out_length : 0;
  result.data.resize(result.size);
  return result;
}

// expected_length is a ceiling, not a demand: a stream that ends sooner succeeds, and size tells
// what came out. A stream that holds more ends as Z_BUF_ERROR, one that breaks off as
// Z_DATA_ERROR, and on failure the data is empty.
DataContainer Uncompress(const char* source, std::size_t length, std::size_t expected_length) {
  DataContainer result;
  if (!WithinLimit(expected_length)) {
    result.status = Z_MEM_ERROR;
    return result;
  }
  // An empty destination cannot hold any stream's output; zlib itself would
  // call that a data error.
  if (expected_length == 0) {
    result.status = Z_BUF_ERROR;
    return result;
  }
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    result.status = Z_MEM_ERROR;
    return result;
  }
  // The output grows with what really comes out, up to the expected length:
  // a length from a file is never allocated before the data backs it.
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(source));
  std::size_t input_left = length;
  std::size_t produced = 0;
  int status = Z_OK;
  while (true) {
    if (produced == result.data.size() && produced < expected_length) {
      // Starts at 64 KiB and doubles, capped at the expected length: for 100000 bytes the buffer
      // is 65536 long, then 100000.
      result.data.resize(std::min(expected_length, std::max<std::size_t>(2 * produced, 1 << 16)));
    }
    // Set anew each round, because the resize may have moved the buffer. next_in needs no such
    // care: inflate advances it through one unbroken source.
    stream.next_out = reinterpret_cast<Bytef*>(result.data.data() + produced);
    // zlib counts in uInt, which may be narrower than size_t, so input and output are offered in
    // pieces of at most 1 GiB.
    stream.avail_out = static_cast<uInt>(std::min(result.data.size() - produced, kChunk));
    if (stream.avail_in == 0 && input_left > 0) {
      stream.avail_in = static_cast<uInt>(std::min(input_left, kChunk));
      input_left -= stream.avail_in;
    }
    const uInt room = stream.avail_out;
    // With the output exactly full this still runs once more with no room, so that inflate can
    // read the stream's trailer and report the end.
    status = inflate(&stream, Z_NO_FLUSH);
    produced += room - stream.avail_out;
    // No progress: with a full output there is more than was expected (a
    // buffer error, as uncompress() says it); with room left the stream
    // stopped early (a data error).
    if (status == Z_BUF_ERROR && room != 0) status = Z_DATA_ERROR;
    if (status != Z_OK) break;
  }
  inflateEnd(&stream);
  // No dictionary can be supplied here, so a stream that asks for one counts as bad data.
  result.status = status == Z_STREAM_END ? Z_OK : status == Z_NEED_DICT ? Z_DATA_ERROR : status;
  result.size = result.status == Z_OK ? produced : 0;
  result.data.resize(result.size);
  return result;
}

}  // namespace zlib

namespace zstd {

// Size 0 counts as failure whatever the status says. A compressed frame is never empty, but an
// inflation that yields no bytes reads as failed too.
bool DataContainer::Failed() const {
  return size == 0 || ZSTD_isError(status);
}

std::string DataContainer::ErrorName() const {
  return ZSTD_getErrorName(status);
}

DataContainer CompressBytes(const void* source, std::size_t length, CompressionLevel level) {
  DataContainer result;
  result.data.resize(ZSTD_compressBound(length));
  result.status = ZSTD_compress(result.data.data(), result.data.size(), source, length, level);
  result.size = ZSTD_isError(result.status) ? 0 : result.status;
  result.data.resize(result.size);
  return result;
}

namespace {

constexpr uint32_t kFrameMagic = 0xFD2FB528u;
constexpr uint32_t kSkippableMagic = 0x184D2A50u;  // and the fifteen values above
constexpr std::size_t kMaxBlock = std::size_t{128} << 10;

// The library returns errors as negated codes in a size_t. Building the same form lets
// ZSTD_isError and ErrorName treat errors raised here like its own.
std::size_t ErrorCode(ZSTD_ErrorCode code) {
  return static_cast<std::size_t>(-static_cast<std::ptrdiff_t>(code));
}

// Reads from the last byte down, so the result does not depend on the machine's byte order: 28 B5
// 2F FD gives 0xFD2FB528. A count above 8 would push bytes out of the value.
uint64_t LittleEndian(const unsigned char* bytes, std::size_t count) {
  uint64_t value = 0;
  for (std::size_t i = count; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

// One frame at `offset`: its length and content size, each checked against
// what its blocks can regenerate. Follows the frame format of RFC 8878.
std::optional<Frame> ScanFrame(const ByteSource& source, std::size_t offset) {
  // Room for the longest header: 4 bytes of magic, 1 descriptor, 1 window, 4 of dictionary id and
  // 8 of content size.
  unsigned char head[18];
  if (!source.Read(offset, 4, head)) return std::nullopt;
  const uint32_t magic = static_cast<uint32_t>(LittleEndian(head, 4));
  Frame frame;
  frame.offset = offset;
  if ((magic & 0xFFFFFFF0u) == kSkippableMagic) {
    if (!source.Read(offset + 4, 4, head)) return std::nullopt;
    frame.length = 8 + static_cast<std::size_t>(LittleEndian(head, 4));
    // The subtraction cannot wrap, since the reads above succeeded only with offset + 8 inside the
    // source.
    if (frame.length > source.length - offset) return std::nullopt;
    return frame;
  }
  if (magic != kFrameMagic || !source.Read(offset + 4, 1, head)) return std::nullopt;

  // The frame header.
  const unsigned descriptor = head[0];
  const unsigned content_flag = descriptor >> 6;
  const bool single_segment = (descriptor >> 5) & 1;
  const bool checksum = (descriptor >> 2) & 1;
  if ((descriptor >> 3) & 1) return std::nullopt;  // reserved bit
  static constexpr std::size_t kIdSizes[4] = {0, 1, 2, 4};
  static constexpr std::size_t kContentSizes[4] = {0, 2, 4, 8};
  const std::size_t window_size_bytes = single_segment ? 0 : 1;
  const std::size_t id_size = kIdSizes[descriptor & 3];
  const std::size_t content_size_bytes =
      content_flag == 0 ? (single_segment ? 1 : 0) : kContentSizes[content_flag];
  // Without its content size a frame cannot be placed before it is inflated.
  if (content_size_bytes == 0) return std::nullopt;
  const std::size_t header = 5 + window_size_bytes + id_size + content_size_bytes;
  // The fields land at their own positions in the header, so the content size, which comes last,
  // is found by counting back from the end. With a window byte, no id and a 4-byte size the header
  // is 10 bytes and the size starts at head[6].
  if (!source.Read(offset + 5, header - 5, head + 5)) return std::nullopt;
  uint64_t content = LittleEndian(head + header - content_size_bytes, content_size_bytes);
  // The two-byte form is stored less 256, as smaller sizes have a one-byte form: a stored 0 means
  // 256.
  if (content_size_bytes == 2) content += 256;
  std::size_t block_limit = kMaxBlock;
  if (!single_segment) {
    const unsigned window = head[5];
    // The upper five bits are an exponent, the lower three add eighths. For 0x0B the base is 1 <<
    // 11 = 2048 and 3 * 256 is added, so no block may exceed 2816 bytes.
    const uint64_t base = uint64_t{1} << (10 + (window >> 3));
    block_limit =
        static_cast<std::size_t>(std::min<uint64_t>(kMaxBlock, base + (base / 8) * (window & 7)));
  } else {
    block_limit = static_cast<std::size_t>(std::min<uint64_t>(kMaxBlock, content));
  }

  // The blocks: what they can regenerate bounds the content size both ways.
  std::size_t at = offset + header;
  uint64_t least = 0;
  uint64_t most = 0;
  // Walks from block header to block header without inflating anything; the last-block bit ends
  // the walk, and a read past the source rejects the frame.
  for (bool last = false; !last;) {
    unsigned char block[3];
    if (!source.Read(at, 3, block)) return std::nullopt;
    const uint32_t bits = static_cast<uint32_t>(LittleEndian(block, 3));
    last = bits & 1;
    const unsigned type = (bits >> 1) & 3;
    const std::size_t size = bits >> 3;
    at += 3;
    if (type == 3 || size > block_limit) return std::nullopt;
    // Raw and run-length blocks state exactly what they yield. A compressed block gives only its
    // stored size, so it raises the upper bound alone: a frame with one such block and a limit of
    // 131072 cannot claim a content of a gigabyte.
    if (type == 0 || type == 1) {
      least += size;
      most += size;
    } else {
      most += block_limit;
    }
    // For a run-length block the size is the repeat count, and just the one repeated byte is
    // stored.
    const std::size_t stored = type == 1 ? 1 : size;
    if (stored > source.length - at) return std::nullopt;
    at += stored;
  }
  // The checksum is only stepped over here; the library compares it when the frame is inflated.
  if (checksum) at += 4;
  if (at > source.length || content < least || content > most) return std::nullopt;
  frame.length = at - offset;
  frame.content_size = static_cast<std::size_t>(content);
  return frame;
}

}  // namespace

// The bytes are read into a buffer of the thread's own unless they lie in
// memory already.
bool DecompressFrame(const Frame& frame, const ByteSource& source, char* out) {
  // Context and buffer are made once per thread and reused by later frames. The buffer keeps its
  // capacity when resized to a smaller frame.
  thread_local std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(),
                                                                            &ZSTD_freeDCtx);
  thread_local std::vector<unsigned char> buffer;
  const void* input = source.contiguous != nullptr ? source.contiguous + frame.offset : nullptr;
  if (input == nullptr) {
    buffer.resize(frame.length);
    if (!source.Read(frame.offset, frame.length, buffer.data())) return false;
    input = buffer.data();
  }
  const std::size_t written =
      ZSTD_decompressDCtx(context.get(), out, frame.content_size, input, frame.length);
  // Output shorter than recorded is a failure too: it would leave a gap before the next frame's
  // content.
  return !ZSTD_isError(written) && written == frame.content_size;
}

namespace {

// Inflates a stream whose frames do not all record their size, into at most
// `limit` bytes: the output grows with what really comes out.
DataContainer UncompressStreaming(const char* source, std::size_t length, std::size_t limit) {
  DataContainer result;
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  ZSTD_inBuffer input{source, length, 0};
  std::size_t produced = 0;
  while (true) {
    // Grows only once the buffer is full, and the bytes produced so far survive the resize. A full
    // buffer at the limit with the stream still unfinished is an error.
    if (produced == result.data.size()) {
      if (produced >= limit) {
        result.status = ErrorCode(ZSTD_error_dstSize_tooSmall);
        return result;
      }
      result.data.resize(
          std::min(limit, std::max<std::size_t>(2 * produced, ZSTD_DStreamOutSize())));
    }
    ZSTD_outBuffer output{result.data.data(), result.data.size(), produced};
    const std::size_t status = ZSTD_decompressStream(context.get(), &output, &input);
    produced = output.pos;
    if (ZSTD_isError(status)) {
      result.status = status;
      result.data.clear();
      return result;
    }
    // Status 0 marks the end of one frame, not of the stream: while input remains, the next frame
    // is inflated behind it.
    if (status == 0 && input.pos == input.size) break;
    // All input is read and the decoder left room unused, so it has nothing more to give: the
    // stream was cut short.
    if (input.pos == input.size && output.pos < output.size) {
      result.status = ErrorCode(ZSTD_error_srcSize_wrong);
      result.data.clear();
      return result;
    }
  }
  result.data.resize(produced);
  result.size = produced;
  result.status = produced;
  return result;
}

}  // namespace

bool ByteSource::Read(std::size_t offset, std::size_t count, unsigned char* out) const {
  // Compares by subtraction, because offset + count could wrap for values taken from a file and so
  // pass the check.
  if (offset > length || count > length - offset) return false;
  if (contiguous != nullptr) {
    std::memcpy(out, contiguous + offset, count);
    return true;
  }
  return read && read(offset, count, out);
}

struct StreamInflater::Context {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> stream{ZSTD_createDCtx(), &ZSTD_freeDCtx};
};

StreamInflater::StreamInflater(char* out, std::size_t size)
    : context_(std::make_unique<Context>()), out_(out), size_(size) {
  // The output is written where it stays: no window of the library's own to copy from.
  ZSTD_DCtx_setParameter(context_->stream.get(), ZSTD_d_stableOutBuffer, 1);
}

StreamInflater::~StreamInflater() = default;

// Takes the compressed stream in order, in pieces cut anywhere; the context keeps what is half
// decoded between calls. False means an error or output that does not fit.
bool StreamInflater::Take(const char* piece, std::size_t size) {
  if (context_->stream == nullptr) return false;
  ZSTD_inBuffer input{piece, size, 0};
  // With a stable output buffer the library requires the same buffer and the position it left off
  // at on every call, so both are rebuilt from the members.
  ZSTD_outBuffer output{out_, size_, produced_};
  while (input.pos < input.size) {
    // If neither position moves, the output is full or the decoder is stuck, and without this test
    // the loop would never end.
    const std::size_t before = input.pos + output.pos;
    const std::size_t status = ZSTD_decompressStream(context_->stream.get(), &output, &input);
    produced_ = output.pos;
    if (ZSTD_isError(status) || input.pos + output.pos == before) return false;
    // Follows the latest call, so it is true only when the input so far stops at a frame's end;
    // the start of another frame makes it false again.
    frame_ended_ = status == 0;
  }
  return true;
}

// Lists the frames with running content offsets: contents of 100 and 50 bytes are placed at 0 and
// 100. One bad frame, or a source without frames, voids the whole list. The loop must end, as an
// accepted frame is at least 8 bytes long.
std::optional<std::vector<Frame>> ScanFrames(const ByteSource& source) {
  std::vector<Frame> frames;
  std::size_t content = 0;
  for (std::size_t offset = 0; offset < source.length;) {
    std::optional<Frame> frame = ScanFrame(source, offset);
    if (!frame) return std::nullopt;
    frame->content_offset = content;
    // Keeps the running sum from wrapping, so callers can add the last frame's offset and size
    // without a check of their own.
    if (frame->content_size > std::numeric_limits<std::size_t>::max() - content)
      return std::nullopt;
    content += frame->content_size;
    offset += frame->length;
    frames.push_back(*frame);
  }
  if (frames.empty()) return std::nullopt;
  return frames;
}

// Frames write to separate ranges of out, so they need no lock; only the failure flag is shared.
// out must hold the sum of the content sizes, and after a failure it may be partly written.
bool DecompressFrames(const std::vector<Frame>& frames, const ByteSource& source, char* out) {
  std::atomic<bool> failed{false};
  ParallelFor(frames.size(), [&](std::size_t i) {
    const Frame& frame = frames[i];
    if (frame.content_size > 0 && !DecompressFrame(frame, source, out + frame.content_offset))
      failed = true;
  });
  return !failed;
}

namespace {

// One frame, as CompressBytes makes it, through a context and a buffer of the
// thread's own: a one-call compression sets up its tables afresh every time.
DataContainer CompressFrame(const char* source, std::size_t length, CompressionLevel level) {
  thread_local std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(),
                                                                            &ZSTD_freeCCtx);
  thread_local std::string buffer;
  const std::size_t bound = ZSTD_compressBound(length);
  // The buffer only grows and may be larger than this frame needs, hence bound rather than its
  // size is passed on. The result gets a copy of the exact length, not the worst-case room.
  if (buffer.size() < bound) buffer.resize(bound);
  DataContainer result;
  result.status = ZSTD_compressCCtx(context.get(), buffer.data(), bound, source, length, level);
  result.size = ZSTD_isError(result.status) ? 0 : result.status;
  result.data.assign(buffer, 0, result.size);
  return result;
}

}  // namespace

// Up to twice kFrameInput stays one frame. One byte more gives three: with F for kFrameInput, (2F
// + 1 + F - 1) / F = 3. CompressFramePartsFrom and TextStream cut at the same places for such
// lengths.
std::size_t FrameCount(std::size_t length) {
  return length <= 2 * kFrameInput ? 1 : (length + kFrameInput - 1) / kFrameInput;
}

std::size_t FramesBound(std::size_t length) {
  // All frames but the last hold exactly kFrameInput bytes; the last takes the rest, which is the
  // whole text when there is one frame.
  const std::size_t full = FrameCount(length) - 1;
  return full * ZSTD_compressBound(kFrameInput) + ZSTD_compressBound(length - full * kFrameInput);
}

// out must have room for FramesBound(length) bytes. Several frames are compressed apart and then
// packed without gaps, which is still one valid stream, since Zstandard frames may simply follow
// each other.
std::optional<std::size_t> CompressTextInto(const void* source, std::size_t length,
                                            CompressionLevel level, char* out) {
  if (FrameCount(length) == 1) {
    const std::size_t status = ZSTD_compress(out, FramesBound(length), source, length, level);
    if (ZSTD_isError(status) || status == 0) return std::nullopt;
    return status;
  }
  const std::vector<DataContainer> parts = CompressFrameParts(source, length, level);
  std::size_t total = 0;
  for (const DataContainer& part : parts) {
    if (part.Failed()) return std::nullopt;
    std::memcpy(out + total, part.data.data(), part.size);
    total += part.size;
  }
  return total;
}

// A frame in the making: its input, then what it compressed to.
struct TextStream::Frame {
  std::string input;
  DataContainer made;
  // Set last by the task, with release order, so that whoever reads true with acquire order also
  // sees the finished bytes in made.
  std::atomic<bool> done{false};
  std::unique_ptr<ParallelTasks> task;
};

TextStream::TextStream(CompressionLevel level, Put put) : level_(level), put_(std::move(put)) {}

TextStream::~TextStream() = default;

bool TextStream::Add(std::string_view text) {
  while (!failed_ && !text.empty()) {
    // Up to twice a frame's input is held before the first frame is made:
    // a text that ends within it is one frame.
    if (!started_ && filling_.size() == 2 * kFrameInput) {
      Submit(filling_.substr(0, kFrameInput));
      filling_.erase(0, kFrameInput);
    }
    // Once the first frame is cut from a full double buffer, one frame's input is left, so room
    // and taken are 0 and that rest is submitted at once. A text of 2 * kFrameInput + 1 bytes thus
    // makes two frames here and leaves one byte for Finish.
    const std::size_t room = (started_ ? kFrameInput : 2 * kFrameInput) - filling_.size();
    const std::size_t taken = std::min(room, text.size());
    filling_.append(text.data(), taken);
    text.remove_prefix(taken);
    if (started_ && filling_.size() == kFrameInput) Submit(std::exchange(filling_, std::string()));
  }
  // Hands on what is ready at the front without waiting for the rest.
  PutDone(false);
  return !failed_;
}

// Must be the last call: it submits the remainder, which may be a short frame, and waits until the
// pending frames are through.
bool TextStream::Finish() {
  // Empty text is still one frame.
  if (!filling_.empty() || !started_) Submit(std::exchange(filling_, std::string()));
  PutDone(true);
  return !failed_;
}

void TextStream::Submit(std::string input) {
  started_ = true;
  auto frame = std::make_unique<Frame>();
  frame->input = std::move(input);
  // The task holds a bare pointer to the frame. It stays valid when the owner moves into pending_,
  // because the frame itself does not move, and PutFront waits for the task before dropping it.
  frame->task =
      std::make_unique<ParallelTasks>(1, [made = frame.get(), level = level_](std::size_t) {
        made->made = CompressFrame(made->input.data(), made->input.size(), level);
        // Frees the input as soon as it is compressed, so a frame waiting its turn holds only its
        // result.
        made->input = std::string();
        made->done.store(true, std::memory_order_release);
      });
  pending_.push_back(std::move(frame));
  // Few frames are in the making at once: a text larger than memory streams through.
  if (pending_.size() > ParallelThreads()) PutFront();
}

// The one place that calls put_, on the thread that runs Add or Finish, and always with the oldest
// frame, which keeps the output in order. After a failure frames are still waited for and removed,
// but no longer put.
void TextStream::PutFront() {
  Frame& frame = *pending_.front();
  frame.task->Wait();
  if (!failed_ && (frame.made.Failed() || !put_(frame.made.data.data(), frame.made.size)))
    failed_ = true;
  pending_.pop_front();
}

void TextStream::PutDone(bool all) {
  // Stops at the first unfinished frame even if later ones are done, as they may not overtake it.
  while (!pending_.empty() && (all || pending_.front()->done.load(std::memory_order_acquire)))
    PutFront();
}

namespace {

// Returns pointers into the source and leaves the offered buffer unused, so the source must
// outlive the reader.
ByteReader InMemory(const void* source) {
  return [bytes = static_cast<const char*>(source)](std::size_t begin, std::size_t,
                                                    std::vector<char>&) { return bytes + begin; };
}

}  // namespace

std::vector<DataContainer> CompressFrameParts(const void* source, std::size_t length,
                                              CompressionLevel level, const FrameMade& made) {
  return CompressFramePartsFrom(InMemory(source), length, level, made);
}

std::vector<DataContainer> CompressFramePartsFrom(const ByteReader& read, std::size_t length,
                                                  CompressionLevel level, const FrameMade& made) {
  // Plain rounding up, without the one-frame rule of FrameCount: empty input gives no parts, and
  // one and a half times kFrameInput gives two. Callers that want a single frame check FrameCount
  // first.
  const std::size_t count = (length + kFrameInput - 1) / kFrameInput;
  std::vector<DataContainer> parts(count);
  ParallelFor(count, [&](std::size_t i) {
    const std::size_t begin = i * kFrameInput;
    const std::size_t size = std::min(kFrameInput, length - begin);
    // Each part has its own buffer for the reader to fill, kept alive until the bytes are
    // compressed; reads for different parts may overlap in time.
    std::vector<char> room;
    parts[i] = CompressFrame(read(begin, size, room), size, level);
    // Runs right after its part is compressed, so parts may be reported out of order; the index
    // tells which one it is.
    if (made) made(i, parts[i]);
  });
  return parts;
}

DataContainer CompressFrames(const void* source, std::size_t length, CompressionLevel level) {
  return CompressFramesFrom(InMemory(source), length, level);
}

DataContainer CompressFramesFrom(const ByteReader& read, std::size_t length,
                                 CompressionLevel level) {
  if (FrameCount(length) == 1) {
    std::vector<char> room;
    return CompressBytes(read(0, length, room), length, level);
  }
  const std::vector<DataContainer> parts = CompressFramePartsFrom(read, length, level);
  DataContainer result;
  std::size_t total = 0;
  for (const DataContainer& part : parts) {
    // A failed part is returned as it stands, so the caller gets its error status instead of a
    // shortened stream.
    if (part.Failed()) return part;
    total += part.size;
  }
  result.data.reserve(total);
  for (const DataContainer& part : parts) result.data.append(part.data, 0, part.size);
  result.size = total;
  result.status = total;
  return result;
}

// Asks room for memory once at most, after the size is known and accepted, and writes the bytes
// there; the result carries just size and status. With recorded sizes a different expected_length
// only draws a warning; without them it is the hard cap. Empty content returns without calling
// room.
DataContainer UncompressInto(const ByteSource& source, std::size_t expected_length,
                             const std::function<char*(std::size_t total)>& room) {
  DataContainer result;
  const std::optional<std::vector<Frame>> frames = ScanFrames(source);
  if (!frames) {
    // A well-formed stream without recorded sizes inflates as far as it goes,
    // within the expected length; anything else is corrupt.
    std::string bytes;
    const char* start = source.contiguous;
    if (start == nullptr) {
      bytes.resize(source.length);
      if (!source.Read(0, source.length, reinterpret_cast<unsigned char*>(bytes.data())))
        bytes.clear();
      start = bytes.data();
    }
    // Only a valid first header without a content size may go on to streaming. If it records one,
    // the scan failed for another reason, or at a later frame, and the stream counts as corrupt.
    if (source.length < 4 ||
        ZSTD_getFrameContentSize(start, source.length) != ZSTD_CONTENTSIZE_UNKNOWN) {
      result.status = ErrorCode(ZSTD_error_corruption_detected);
      return result;
    }
    if (!WithinLimit(expected_length)) {
      result.status = ErrorCode(ZSTD_error_memory_allocation);
      return result;
    }
    DataContainer streamed = UncompressStreaming(start, source.length, expected_length);
    if (!streamed.Failed()) std::memcpy(room(streamed.size), streamed.data.data(), streamed.size);
    // The bytes now lie in the caller's memory; size and status stay to report them.
    streamed.data.clear();
    return streamed;
  }
  const std::size_t total = frames->back().content_offset + frames->back().content_size;
  if (total != expected_length) WarnSizeMismatch();
  if (!WithinLimit(total)) {
    result.status = ErrorCode(ZSTD_error_memory_allocation);
    return result;
  }
  if (total == 0) return result;
  if (!DecompressFrames(*frames, source, room(total))) {
    result.status = ErrorCode(ZSTD_error_corruption_detected);
    return result;
  }
  result.size = total;
  result.status = total;
  return result;
}

DataContainer Uncompress(const char* source, std::size_t length, std::size_t expected_length) {
  std::string bytes;
  DataContainer result =
      UncompressInto(ByteSource{length, source, {}}, expected_length, [&bytes](std::size_t total) {
        bytes.resize(total);
        return bytes.data();
      });
  // The string is handed over only on success, so a partly written buffer never reaches the
  // caller.
  if (!result.Failed()) result.data = std::move(bytes);
  return result;
}

}  // namespace zstd

namespace lz4 {

// The level is passed as LZ4's acceleration, which runs the other way from zlib's levels: a higher
// number is faster and compresses less. The length check comes first because the library counts in
// int.
DataContainer CompressBytes(const void* source, std::size_t length, CompressionLevel level) {
  DataContainer result;
  if (length > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) {
    result.failed = true;
    return result;
  }
  int bound = LZ4_compressBound(static_cast<int>(length));
  result.data.resize(static_cast<std::size_t>(bound));
  int written = LZ4_compress_fast(static_cast<const char*>(source), result.data.data(),
                                  static_cast<int>(length), bound, level);
  result.failed = written <= 0;
  result.size = result.failed ? 0 : static_cast<std::size_t>(written);
  result.data.resize(result.size);
  return result;
}

DataContainer Uncompress(const char* source, std::size_t length, std::size_t expected_length) {
  DataContainer result;
  if (!WithinLimit(expected_length) || expected_length > INT_MAX || length > INT_MAX) {
    result.failed = true;
    return result;
  }
  // A block of n bytes inflates to at most 255 times as many (one length byte
  // per 255 bytes of a match): room beyond that is never needed.
  const std::size_t room = std::min(expected_length, length * 255 + 64);
  result.data.resize(room);
  int written = LZ4_decompress_safe(source, result.data.data(), static_cast<int>(length),
                                    static_cast<int>(room));
  result.failed = written < 0;
  result.size = result.failed ? 0 : static_cast<std::size_t>(written);
  result.data.resize(result.size);
  return result;
}

}  // namespace lz4

namespace Snappy {

// Snappy has no levels, so the parameter is ignored. A failed allocation comes back as a failed
// result, not as an exception.
DataContainer CompressBytes(const void* source, std::size_t length, CompressionLevel) {
  DataContainer result;
  try {
    result.data.resize(snappy::MaxCompressedLength(length));
    std::size_t written = 0;
    snappy::RawCompress(static_cast<const char*>(source), length, result.data.data(), &written);
    result.size = written;
    result.data.resize(written);
  } catch (const std::exception&) {
    result.data.clear();
    result.size = 0;
    result.failed = true;
  }
  return result;
}

// The length recorded in the stream decides the output size; a different expected_length only
// draws a warning.
DataContainer Uncompress(const char* source, std::size_t length, std::size_t expected_length) {
  DataContainer result;
  std::size_t recorded = 0;
  if (!snappy::GetUncompressedLength(source, length, &recorded)) {
    result.failed = true;
    return result;
  }
  if (recorded != expected_length) WarnSizeMismatch();
  // A copy of up to 64 bytes takes at least 3 bytes of the stream: a length
  // beyond that ratio is not backed by the bytes given.
  if (!WithinLimit(recorded) || recorded > length * 22 + 32) {
    result.failed = true;
    return result;
  }
  result.data.resize(recorded);
  if (!snappy::RawUncompress(source, length, result.data.data())) {
    result.failed = true;
    result.data.clear();
    return result;
  }
  result.size = recorded;
  return result;
}

}  // namespace Snappy

}  // namespace vlt
