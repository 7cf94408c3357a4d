// One-shot wrappers around zlib, zstd, LZ4 and Snappy. Every wrapper returns a
// DataContainer; a result counts as failed when its size is 0 or its status
// shows an error. The wrappers raise nothing: callers test the result and
// print their own messages.
//
// Decoders never allocate more than DecodeSizeLimit() bytes on the word of
// their input (an expected length, a zstd content size or a Snappy length
// all come from files): a larger size is a failed decode.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlt {

inline constexpr std::size_t kDefaultDecodeSizeLimit = std::size_t{1} << 30;

std::size_t DecodeSizeLimit();
void SetDecodeSizeLimit(std::size_t bytes);

// The rows one load of a form file (with everything it includes) may make,
// whether their values come from the file or fill rows a count asks for: a
// short file cannot ask for gigabytes.
inline constexpr std::size_t kDefaultLoadRowLimit = std::size_t{1} << 28;
std::size_t LoadRowLimit();
void SetLoadRowLimit(std::size_t rows);

// The result of the codecs whose libraries report failure without a code.
struct FlaggedDataContainer {
  std::string data;
  std::size_t size = 0;
  bool failed = false;

  bool Failed() const { return size == 0 || failed; }
  std::string ErrorMessage() const { return failed ? "Compression failed" : "No error"; }
};

namespace zlib {

using CompressionLevel = int;

struct DataContainer {
  std::string data;
  std::size_t size = 0;
  int status = 0;  // zlib's return code, 0 = success

  bool Failed() const { return size == 0 || status != 0; }
  std::string ErrorMessage() const;
};

DataContainer CompressBytes(const void* source, std::size_t length, CompressionLevel level);
DataContainer Uncompress(const char* source, std::size_t length, std::size_t expected_length);

template <typename T, typename L>
DataContainer Compress(const T* source, L length, CompressionLevel level) {
  return CompressBytes(source, static_cast<std::size_t>(length), level);
}

}  // namespace zlib

namespace zstd {

using CompressionLevel = int;

struct DataContainer {
  std::string data;
  std::size_t size = 0;
  std::size_t status = 0;  // the library's raw return value: a size or an error code

  bool Failed() const;
  std::string ErrorName() const;
};

DataContainer CompressBytes(const void* source, std::size_t length, CompressionLevel level);
// Reads every frame of the stream (a stream may hold several, one after the
// other); the output is sized from the frames' own content sizes once their
// blocks are seen to hold that much.
DataContainer Uncompress(const char* source, std::size_t length, std::size_t expected_length);

template <typename T, typename L>
DataContainer Compress(const T* source, L length, CompressionLevel level) {
  return CompressBytes(source, static_cast<std::size_t>(length), level);
}

// Large arrays and the container's text are written as concatenated frames
// of this much input each, so that both sides can work on their frames in
// parallel. The result is one standard zstd stream, which any conforming
// decoder reads.
inline constexpr std::size_t kFrameInput = std::size_t{512} << 10;

// The frames `length` bytes are written as: one up to twice kFrameInput, one
// for every kFrameInput beyond.
std::size_t FrameCount(std::size_t length);
// Room for those frames, compressed.
std::size_t FramesBound(std::size_t length);

// The container's text as those frames, compressed in parallel into `out`,
// which has room for FramesBound(length) bytes: the size of the stream, or
// nothing when compression failed.
std::optional<std::size_t> CompressTextInto(const void* source, std::size_t length,
                                            CompressionLevel level, char* out);

// The same frames made from text that comes in pieces: each piece is taken
// as it comes, and the frames are compressed on the shared workers and handed
// to `put` in order as they are made (writable, to be changed in place), so
// neither the whole text nor the whole stream is ever held. Every frame
// records its size, so the text's length need not be known beforehand.
class TextStream {
 public:
  // `put` answers false to stop the stream.
  using Put = std::function<bool(char* bytes, std::size_t size)>;
  TextStream(CompressionLevel level, Put put);
  ~TextStream();
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;

  // False once compression or `put` failed; what follows is ignored.
  bool Add(std::string_view text);
  // Ends the stream: false when anything failed.
  bool Finish();

 private:
  struct Frame;
  void Submit(std::string input);
  void PutFront();
  void PutDone(bool all);

  CompressionLevel level_;
  Put put_;
  std::string filling_;
  bool started_ = false;
  bool failed_ = false;
  std::deque<std::unique_ptr<Frame>> pending_;
};

// The frames of `length` bytes, compressed in parallel; a single one as
// CompressBytes makes it.
DataContainer CompressFrames(const void* source, std::size_t length, CompressionLevel level);
// The same frames one by one, as they are to be joined: the stream is their
// concatenation. A failed frame fails the whole. `made`, when given, is told of
// each frame on the thread that made it, as soon as it is made.
using FrameMade = std::function<void(std::size_t index, const DataContainer& frame)>;
std::vector<DataContainer> CompressFrameParts(const void* source, std::size_t length,
                                              CompressionLevel level, const FrameMade& made = {});
// Bytes [begin, begin + length) of a source that need not lie in memory as one
// array (rows of one value made as they are read): a pointer to where they
// lie, or to `room`, which it may fill with them.
using ByteReader =
    std::function<const char*(std::size_t begin, std::size_t length, std::vector<char>& room)>;
// CompressFrames and CompressFrameParts of such a source: the same stream.
DataContainer CompressFramesFrom(const ByteReader& read, std::size_t length,
                                 CompressionLevel level);
std::vector<DataContainer> CompressFramePartsFrom(const ByteReader& read, std::size_t length,
                                                  CompressionLevel level,
                                                  const FrameMade& made = {});

// One frame of a stream as its headers describe it: where its bytes lie, and
// where and how many bytes it inflates to.
struct Frame {
  std::size_t offset = 0;
  std::size_t length = 0;
  std::size_t content_offset = 0;
  std::size_t content_size = 0;
};

// The bytes of a stream: in memory, or read piecewise (base64 text decoded on
// demand, say) through `read`, which fills `out` with `count` bytes at `offset`
// and answers false past the end.
struct ByteSource {
  std::size_t length = 0;
  const char* contiguous = nullptr;
  std::function<bool(std::size_t offset, std::size_t count, unsigned char* out)> read;

  bool Read(std::size_t offset, std::size_t count, unsigned char* out) const;
};

// The frames of a stream, read through its headers alone.
// Nothing when the stream is not well formed, when a frame does not record its
// content size, or when a frame claims more (or less) than its blocks can
// regenerate: a size from a file is trusted only as far as its bytes back it.
std::optional<std::vector<Frame>> ScanFrames(const ByteSource& source);

// Inflates scanned frames into `out`, which has room for all their content,
// in parallel; false when any frame fails.
bool DecompressFrames(const std::vector<Frame>& frames, const ByteSource& source, char* out);
// Inflates one scanned frame into `out`, which has room for its content, on
// the calling thread; false when it fails.
bool DecompressFrame(const Frame& frame, const ByteSource& source, char* out);

// Uncompress for a stream read from any source, inflated into the memory that
// `room(total)` hands out for the total content size; `data` stays empty.
DataContainer UncompressInto(const ByteSource& source, std::size_t expected_length,
                             const std::function<char*(std::size_t total)>& room);

// Inflates a stream into memory made for all of its content, a piece of
// input at a time, so that the output can be read as far as it has come.
class StreamInflater {
 public:
  StreamInflater(char* out, std::size_t size);
  ~StreamInflater();
  StreamInflater(const StreamInflater&) = delete;
  StreamInflater& operator=(const StreamInflater&) = delete;

  // Inflates the next piece of the stream; false once the stream is found
  // corrupt or inflates to more than the memory holds.
  bool Take(const char* piece, std::size_t size);
  // Bytes of output made so far.
  std::size_t produced() const { return produced_; }
  // Whether the stream taken so far ends with a whole frame and fills the
  // memory exactly.
  bool Complete() const { return frame_ended_ && produced_ == size_; }

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  char* out_;
  std::size_t size_;
  std::size_t produced_ = 0;
  bool frame_ended_ = false;
};

}  // namespace zstd

namespace lz4 {

using CompressionLevel = int;  // acceleration of the fast compressor

using DataContainer = FlaggedDataContainer;

DataContainer CompressBytes(const void* source, std::size_t length, CompressionLevel level);
DataContainer Uncompress(const char* source, std::size_t length, std::size_t expected_length);

template <typename T, typename L>
DataContainer Compress(const T* source, L length, CompressionLevel level) {
  return CompressBytes(source, static_cast<std::size_t>(length), level);
}

}  // namespace lz4

namespace Snappy {

using CompressionLevel = int;  // accepted and ignored

using DataContainer = FlaggedDataContainer;

DataContainer CompressBytes(const void* source, std::size_t length, CompressionLevel level);
DataContainer Uncompress(const char* source, std::size_t length, std::size_t expected_length);

template <typename T, typename L>
DataContainer Compress(const T* source, L length, CompressionLevel level) {
  return CompressBytes(source, static_cast<std::size_t>(length), level);
}

}  // namespace Snappy

}  // namespace vlt
