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
#include <mutex>
#include <thread>

#include "formfile/ParallelFor.h"

namespace vlt {
namespace {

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
      result.data.resize(std::min(expected_length, std::max<std::size_t>(2 * produced, 1 << 16)));
    }
    stream.next_out = reinterpret_cast<Bytef*>(result.data.data() + produced);
    stream.avail_out = static_cast<uInt>(std::min(result.data.size() - produced, kChunk));
    if (stream.avail_in == 0 && input_left > 0) {
      stream.avail_in = static_cast<uInt>(std::min(input_left, kChunk));
      input_left -= stream.avail_in;
    }
    const uInt room = stream.avail_out;
    status = inflate(&stream, Z_NO_FLUSH);
    produced += room - stream.avail_out;
    // No progress: with a full output there is more than was expected (a
    // buffer error, as uncompress() says it); with room left the stream
    // stopped early (a data error).
    if (status == Z_BUF_ERROR && room != 0) status = Z_DATA_ERROR;
    if (status != Z_OK) break;
  }
  inflateEnd(&stream);
  result.status = status == Z_STREAM_END ? Z_OK : status == Z_NEED_DICT ? Z_DATA_ERROR : status;
  result.size = result.status == Z_OK ? produced : 0;
  result.data.resize(result.size);
  return result;
}

}  // namespace zlib

namespace zstd {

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

std::size_t ErrorCode(ZSTD_ErrorCode code) {
  return static_cast<std::size_t>(-static_cast<std::ptrdiff_t>(code));
}

uint64_t LittleEndian(const unsigned char* bytes, std::size_t count) {
  uint64_t value = 0;
  for (std::size_t i = count; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

// One frame at `offset`: its length and content size, each checked against
// what its blocks can regenerate. Follows the frame format of RFC 8878.
std::optional<Frame> ScanFrame(const ByteSource& source, std::size_t offset) {
  unsigned char head[18];
  if (!source.Read(offset, 4, head)) return std::nullopt;
  const uint32_t magic = static_cast<uint32_t>(LittleEndian(head, 4));
  Frame frame;
  frame.offset = offset;
  if ((magic & 0xFFFFFFF0u) == kSkippableMagic) {
    if (!source.Read(offset + 4, 4, head)) return std::nullopt;
    frame.length = 8 + static_cast<std::size_t>(LittleEndian(head, 4));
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
  if (!source.Read(offset + 5, header - 5, head + 5)) return std::nullopt;
  uint64_t content = LittleEndian(head + header - content_size_bytes, content_size_bytes);
  if (content_size_bytes == 2) content += 256;
  std::size_t block_limit = kMaxBlock;
  if (!single_segment) {
    const unsigned window = head[5];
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
  for (bool last = false; !last;) {
    unsigned char block[3];
    if (!source.Read(at, 3, block)) return std::nullopt;
    const uint32_t bits = static_cast<uint32_t>(LittleEndian(block, 3));
    last = bits & 1;
    const unsigned type = (bits >> 1) & 3;
    const std::size_t size = bits >> 3;
    at += 3;
    if (type == 3 || size > block_limit) return std::nullopt;
    if (type == 0 || type == 1) {
      least += size;
      most += size;
    } else {
      most += block_limit;
    }
    const std::size_t stored = type == 1 ? 1 : size;
    if (stored > source.length - at) return std::nullopt;
    at += stored;
  }
  if (checksum) at += 4;
  if (at > source.length || content < least || content > most) return std::nullopt;
  frame.length = at - offset;
  frame.content_size = static_cast<std::size_t>(content);
  return frame;
}

// One frame inflated; the bytes are read into a buffer of the thread's own
// unless they lie in memory already.
bool DecompressFrame(const Frame& frame, const ByteSource& source, char* out) {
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
  return !ZSTD_isError(written) && written == frame.content_size;
}

// Inflates a stream whose frames do not all record their size, into at most
// `limit` bytes: the output grows with what really comes out.
DataContainer UncompressStreaming(const char* source, std::size_t length, std::size_t limit) {
  DataContainer result;
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  ZSTD_inBuffer input{source, length, 0};
  std::size_t produced = 0;
  while (true) {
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
    if (status == 0 && input.pos == input.size) break;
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

bool StreamInflater::Take(const char* piece, std::size_t size) {
  if (context_->stream == nullptr) return false;
  ZSTD_inBuffer input{piece, size, 0};
  ZSTD_outBuffer output{out_, size_, produced_};
  while (input.pos < input.size) {
    const std::size_t before = input.pos + output.pos;
    const std::size_t status = ZSTD_decompressStream(context_->stream.get(), &output, &input);
    produced_ = output.pos;
    if (ZSTD_isError(status) || input.pos + output.pos == before) return false;
    frame_ended_ = status == 0;
  }
  return true;
}

std::optional<std::vector<Frame>> ScanFrames(const ByteSource& source) {
  std::vector<Frame> frames;
  std::size_t content = 0;
  for (std::size_t offset = 0; offset < source.length;) {
    std::optional<Frame> frame = ScanFrame(source, offset);
    if (!frame) return std::nullopt;
    frame->content_offset = content;
    if (frame->content_size > std::numeric_limits<std::size_t>::max() - content)
      return std::nullopt;
    content += frame->content_size;
    offset += frame->length;
    frames.push_back(*frame);
  }
  if (frames.empty()) return std::nullopt;
  return frames;
}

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

constexpr std::size_t kParallelTextFrom = std::size_t{1} << 20;
// The input of one job of the container's workers.
constexpr std::size_t kTextJob = std::size_t{1} << 20;

// The container's workers: one a job, and no more than half the parallel
// threads. The library hands its jobs out one at a time, each to a worker
// that must first wake: more workers than that made the text slower to
// compress here (16 workers took half as long again as 6 on a 5.5 MB text,
// and 11 no less time than 6 on a 22 MB one).
int TextWorkers(std::size_t length) {
  const std::size_t jobs = (length + kTextJob - 1) / kTextJob;
  return static_cast<int>(std::clamp<std::size_t>(jobs, 1, std::max(1u, ParallelThreads() / 2)));
}

// The one context of the process for the container's text, whose workers and
// tables stay ready between saves; saves at once take turns. Readied for a
// frame of `length` bytes, whose size the frame records when it is known.
std::unique_lock<std::mutex> TextContext(ZSTD_CCtx*& context, std::size_t length,
                                         CompressionLevel level, bool length_known = true) {
  static std::mutex mutex;
  static ZSTD_CCtx* const shared = ZSTD_createCCtx();
  std::unique_lock lock(mutex);
  context = shared;
  ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
  // A library built without threads refuses workers and compresses alone.
  // The jobs are small enough for the workers to share a few megabytes, and
  // start afresh: a job that first reloads the end of the one before (the
  // library's default) costs half as much again on text that holds coded
  // arrays, which repeats nothing across that far. The result is still one
  // frame that records its size.
  if (length >= kParallelTextFrom) {
    ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, TextWorkers(length));
    ZSTD_CCtx_setParameter(context, ZSTD_c_jobSize, static_cast<int>(kTextJob));
    ZSTD_CCtx_setParameter(context, ZSTD_c_overlapLog, 1);
  }
  if (length_known) ZSTD_CCtx_setPledgedSrcSize(context, length);
  return lock;
}

// The library's return value (a size or an error code) of compressing the
// container's text into `out`, which has room for its bound.
std::size_t CompressTextStatus(const void* source, std::size_t length, CompressionLevel level,
                               char* out) {
  const std::size_t capacity = ZSTD_compressBound(length);
  if (length < kParallelTextFrom) return ZSTD_compress(out, capacity, source, length, level);
  ZSTD_CCtx* context = nullptr;
  const std::unique_lock lock = TextContext(context, length, level);
  return ZSTD_compress2(context, out, capacity, source, length);
}

}  // namespace

// A frame header as the library writes it for a text of unknown size: the
// magic number, the descriptor (no size, no dictionary, not a single segment)
// and the window's size.
constexpr std::size_t kOpenHeader = 6;

struct TextStream::State {
  ZSTD_CCtx* context = nullptr;
  std::unique_lock<std::mutex> lock;
  Put put;
  // The compressed bytes as they come, before `put` takes them.
  std::unique_ptr<char[]> out;
  std::size_t out_size = 0;
  bool failed = false;
  std::size_t taken = 0;
  // A text of unknown length: its frame's header is held back until it is
  // whole, then given room for the size. Passed through as it comes once
  // whole, or from the start for a text of known length.
  enum class Header { kPassed, kHeld, kSized } header = Header::kPassed;
  std::string held;
};

TextStream::TextStream(std::size_t length, CompressionLevel level, Put put, bool length_known)
    : state_(std::make_unique<State>()) {
  state_->lock = TextContext(state_->context, length, level, length_known);
  state_->put = std::move(put);
  if (!length_known) state_->header = State::Header::kHeld;
  state_->out_size = std::max(ZSTD_CStreamOutSize(), kFrameInput);
  state_->out.reset(new char[state_->out_size]);
}

bool TextStream::Take(char* bytes, std::size_t size) {
  State& s = *state_;
  if (s.header != State::Header::kHeld) return s.put(bytes, size);
  const std::size_t n = std::min(size, kOpenHeader - s.held.size());
  s.held.append(bytes, n);
  if (s.held.size() < kOpenHeader) return true;
  const auto descriptor = static_cast<unsigned char>(s.held[4]);
  s.header = State::Header::kPassed;
  // No size, not a single segment, no dictionary: room for eight bytes of
  // size after the window's. Otherwise (the library knew the size of a text
  // that ended at once) the header stays as it is.
  if ((descriptor & 0xE3) == 0) {
    s.held[4] = static_cast<char>(descriptor | 0xC0);
    s.held.append(8, '\0');
    s.header = State::Header::kSized;
  }
  if (!s.put(s.held.data(), s.held.size())) return false;
  return size == n || s.put(bytes + n, size - n);
}

TextStream::SizeField TextStream::RecordedSize() const {
  SizeField field;
  if (state_->header != State::Header::kSized) return field;
  field.offset = kOpenHeader;
  for (int i = 0; i < 8; ++i)
    field.bytes.push_back(static_cast<char>((uint64_t{state_->taken} >> (8 * i)) & 0xff));
  return field;
}

TextStream::~TextStream() {
  // A stream left unfinished is dropped: the next one starts afresh.
  if (state_->context != nullptr) ZSTD_CCtx_reset(state_->context, ZSTD_reset_session_only);
}

bool TextStream::Run(std::string_view text, int directive) {
  State& s = *state_;
  if (s.failed) return false;
  ZSTD_inBuffer in{text.data(), text.size(), 0};
  const auto mode = static_cast<ZSTD_EndDirective>(directive);
  while (true) {
    ZSTD_outBuffer out{s.out.get(), s.out_size, 0};
    const std::size_t left = ZSTD_compressStream2(s.context, &out, &in, mode);
    if (ZSTD_isError(left) || (out.pos > 0 && !Take(s.out.get(), out.pos))) {
      s.failed = true;
      return false;
    }
    // Going on: until the input is taken; ending: until the frame is out.
    if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) return true;
  }
}

bool TextStream::Add(std::string_view text) {
  state_->taken += text.size();
  return text.empty() || Run(text, ZSTD_e_continue);
}

bool TextStream::Finish() {
  return Run({}, ZSTD_e_end);
}

DataContainer CompressText(const void* source, std::size_t length, CompressionLevel level) {
  DataContainer result;
  result.data.resize(ZSTD_compressBound(length));
  result.status = CompressTextStatus(source, length, level, result.data.data());
  result.size = ZSTD_isError(result.status) ? 0 : result.status;
  result.data.resize(result.size);
  return result;
}

std::optional<std::size_t> CompressTextInto(const void* source, std::size_t length,
                                            CompressionLevel level, char* out) {
  const std::size_t status = CompressTextStatus(source, length, level, out);
  if (ZSTD_isError(status) || status == 0) return std::nullopt;
  return status;
}

std::size_t CompressTextBound(std::size_t length) {
  return ZSTD_compressBound(length);
}

namespace {

// One frame, as CompressBytes makes it, through a context and a buffer of the
// thread's own: a one-call compression sets up its tables afresh every time.
DataContainer CompressFrame(const char* source, std::size_t length, CompressionLevel level) {
  thread_local std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(),
                                                                            &ZSTD_freeCCtx);
  thread_local std::string buffer;
  const std::size_t bound = ZSTD_compressBound(length);
  if (buffer.size() < bound) buffer.resize(bound);
  DataContainer result;
  result.status = ZSTD_compressCCtx(context.get(), buffer.data(), bound, source, length, level);
  result.size = ZSTD_isError(result.status) ? 0 : result.status;
  result.data.assign(buffer, 0, result.size);
  return result;
}

}  // namespace

std::vector<DataContainer> CompressFrameParts(const void* source, std::size_t length,
                                              CompressionLevel level, const FrameMade& made) {
  const std::size_t count = (length + kFrameInput - 1) / kFrameInput;
  std::vector<DataContainer> parts(count);
  const auto* bytes = static_cast<const char*>(source);
  ParallelFor(count, [&](std::size_t i) {
    const std::size_t begin = i * kFrameInput;
    parts[i] = CompressFrame(bytes + begin, std::min(kFrameInput, length - begin), level);
    if (made) made(i, parts[i]);
  });
  return parts;
}

DataContainer CompressFrames(const void* source, std::size_t length, CompressionLevel level) {
  if (length <= 2 * kFrameInput) return CompressBytes(source, length, level);
  const std::vector<DataContainer> parts = CompressFrameParts(source, length, level);
  DataContainer result;
  std::size_t total = 0;
  for (const DataContainer& part : parts) {
    if (part.Failed()) return part;
    total += part.size;
  }
  result.data.reserve(total);
  for (const DataContainer& part : parts) result.data.append(part.data, 0, part.size);
  result.size = total;
  result.status = total;
  return result;
}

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
  if (!result.Failed()) result.data = std::move(bytes);
  return result;
}

}  // namespace zstd

namespace lz4 {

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
