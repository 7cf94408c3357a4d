/*
 * Reads LAS and LAZ point files from a seekable stream, one point per ReadNextPoint call. The
 * constructor reads the header, then the variable-length records for the compression record, and
 * then plans either block reads of plain records or a walk over compressed chunks. Both ways put
 * one stored record into record_, from which ParsePoint fills point_. Sizes and counts from the
 * file are checked against its real length before they drive a read or a reservation.
 */
#include "importers/LasReader.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <string>

#include "importers/LazDecoder.h"

namespace las {
namespace {

// The last header field read for every version, the minimum z, lies at 187 + 32 and ends at byte
// 227.
constexpr std::size_t kMinHeaderSize = 227;
constexpr std::size_t kHeaderSize14 = 375;
constexpr std::size_t kVlrHeaderSize = 54;
// Records per block read: 16384 records of 34 bytes make a block of 557056 bytes.
constexpr std::size_t kBlockRecords = 1 << 14;
// A compressed point takes a small fraction of a byte at best; this bounds
// how many points a number of compressed bytes can claim, for reservations.
constexpr std::uint64_t kMaxPointsPerCompressedByte = 512;

// Record sizes of the point data formats 0 to 10.
constexpr std::uint16_t kBaseRecordLength[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};

using laz::Load;

}  // namespace

// The compressed point data: chunk after chunk, each read whole and decoded.
class Reader::Compressed {
 public:
  // Planning reads the stream and uses the reader's header and file size, so those must be set
  // before this object is made.
  Compressed(Reader& reader, const laz::CompressionInfo& info)
      : reader_(reader), info_(info), decoder_(info) {
    PlanChunks();
  }

  bool Next(std::uint8_t* record) {
    // A loop and not a single test, because a chunk table may list chunks of zero points, which
    // are passed over.
    while (left_in_chunk_ == 0) {
      if (!StartNextChunk()) return false;
    }
    bool decoded = false;
    try {
      decoded = decoder_.Next(record);
    } catch (const laz::Error& error) {
      // Translated so that users of Reader meet only las::Error.
      throw Error(std::string("damaged LAZ point data: ") + error.what());
    }
    if (!decoded) {
      // The chunk's bytes ended early: what follows it cannot be trusted either.
      chunks_.clear();
      left_in_chunk_ = 0;
      return false;
    }
    --left_in_chunk_;
    return true;
  }

  std::uint64_t Capacity() const { return capacity_; }

 private:
  struct Chunk {
    std::uint64_t start = 0;
    std::uint64_t bytes = 0;
    std::uint64_t points = 0;
  };

  void PlanChunks() {
    const std::uint64_t data_start = reader_.header_.offset_to_points;
    // The point data opens with an 8-byte position of the chunk table; the first chunk follows it.
    if (data_start + 8 > reader_.file_size_) throw Error("LAZ file ends before its point data");
    std::uint8_t word[8];
    reader_.ReadBytes(data_start, 8, word);
    std::int64_t table = Load<std::int64_t>(word);
    // The file must have room for a second 8-byte word after the first, or the last eight bytes
    // would overlap the word just read.
    if (table == -1 && reader_.file_size_ >= data_start + 16) {
      // A writer that could not seek back puts the table's position at the end.
      reader_.ReadBytes(reader_.file_size_ - 8, 8, word);
      table = Load<std::int64_t>(word);
    }
    first_chunk_ = data_start + 8;
    data_end_ = reader_.file_size_;
    // A position before the first chunk or past the end of the file is ignored, and the data is
    // then taken to run to the end of the file.
    if (table > static_cast<std::int64_t>(first_chunk_) &&
        static_cast<std::uint64_t>(table) < reader_.file_size_) {
      data_end_ = static_cast<std::uint64_t>(table);
      ReadChunkTable(data_end_);
    }
    // ReadChunkTable fills chunks_ only after the whole table has passed its checks, so empty
    // covers both a missing and a rejected table.
    if (chunks_.empty()) {
      // No usable table: the chunks follow one another, each starting where
      // the previous one's code ended.
      if (info_.chunk_size == 0xFFFFFFFFU)
        throw Error("LAZ file with chunks of varying size has no chunk table");
      sequential_ = true;
      capacity_ = (data_end_ - first_chunk_) * kMaxPointsPerCompressedByte;
      next_start_ = first_chunk_;
    } else {
      capacity_ = 0;
      for (const Chunk& chunk : chunks_) {
        // A chunk counts for no more than its bytes can carry: 100 bytes claiming 60000 points add
        // 51200. The sum only bounds reservations and does not end the reading.
        capacity_ += std::min(chunk.points, chunk.bytes * kMaxPointsPerCompressedByte);
      }
      std::reverse(chunks_.begin(), chunks_.end());  // taken from the back
    }
  }

  void ReadChunkTable(std::uint64_t position) {
    if (position + 8 > reader_.file_size_) return;
    std::uint8_t head[8];
    reader_.ReadBytes(position, 8, head);
    const auto version = Load<std::uint32_t>(head);
    const auto count = Load<std::uint32_t>(head + 4);
    // Every chunk holds at least its first point uncompressed.
    const std::uint64_t room =
        (position - first_chunk_) / std::max<std::size_t>(info_.RecordLength(), 1);
    // Checked before the vector of chunks is made, so a false count cannot ask for huge memory.
    // With 2000 bytes of point data and records of 20 bytes, at most 100 chunks are believed.
    if (version != 0 || count == 0 || count > room) return;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(
        reader_.file_size_ - position - 8, std::uint64_t{count} * 16 + 16)));
    reader_.ReadBytes(position + 8, bytes.size(), bytes.data());
    laz::ArithmeticDecoder dec;
    dec.Start(bytes);
    // Context 0 codes point counts and context 1 byte counts, each predicted from the value of the
    // chunk before.
    laz::IntegerDecoder ic(32, 2);
    ic.Init();
    const bool variable = info_.chunk_size == 0xFFFFFFFFU;
    std::vector<Chunk> chunks(count);
    std::uint64_t start = first_chunk_;
    std::int32_t last_points = 0, last_bytes = 0;
    for (Chunk& chunk : chunks) {
      // The point count is in the stream only when chunks vary in size, and then comes before the
      // byte count; reading it otherwise would shift all later values.
      if (variable) last_points = ic.Decompress(dec, last_points, 0);
      last_bytes = ic.Decompress(dec, last_bytes, 1);
      chunk.points = variable ? static_cast<std::uint32_t>(last_points) : info_.chunk_size;
      chunk.bytes = static_cast<std::uint32_t>(last_bytes);
      chunk.start = start;
      start += chunk.bytes;
      // Tested after every addition, so the sum cannot run far enough to wrap. The return drops
      // the local list and leaves chunks_ empty.
      if (start > position) return;  // a chunk that leaves the point data: the table is wrong
    }
    if (dec.Overrun()) return;
    chunks_ = std::move(chunks);
  }

  bool StartNextChunk() {
    if (sequential_) {
      // Consumed() describes the chunk just finished, so it must be read before StartChunk resets
      // the decoder. On the first call there is no such chunk.
      if (started_) next_start_ += decoder_.Consumed();
      started_ = true;
      if (next_start_ >= data_end_) return false;
      // Where a chunk ends is known only after decoding it, so all point data is loaded once and
      // kept. The decoder works on a view into buffer_, which must not be resized while a chunk is
      // in use.
      if (buffer_.empty()) {
        buffer_.resize(static_cast<std::size_t>(data_end_ - first_chunk_));
        reader_.ReadBytes(first_chunk_, buffer_.size(), buffer_.data());
      }
      const std::size_t at = static_cast<std::size_t>(next_start_ - first_chunk_);
      decoder_.StartChunk(std::span<const std::uint8_t>(buffer_).subspan(at));
      left_in_chunk_ = info_.chunk_size;
      return true;
    }
    if (chunks_.empty()) return false;
    const Chunk chunk = chunks_.back();
    chunks_.pop_back();
    buffer_.resize(static_cast<std::size_t>(chunk.bytes));
    reader_.ReadBytes(chunk.start, buffer_.size(), buffer_.data());
    decoder_.StartChunk(buffer_);
    // With a fixed chunk size this may be more than the last chunk holds; the header's point
    // count, kept in to_read_, stops the reading first.
    left_in_chunk_ = chunk.points;
    return true;
  }

  // Stays valid because the Reader owns this object and can be neither copied nor moved.
  Reader& reader_;
  laz::CompressionInfo info_;
  laz::PointDecompressor decoder_;
  // Kept in reverse file order after planning, so pop_back yields the next chunk cheaply.
  std::vector<Chunk> chunks_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t first_chunk_ = 0, data_end_ = 0, next_start_ = 0;
  std::uint64_t left_in_chunk_ = 0;
  std::uint64_t capacity_ = 0;
  bool sequential_ = false;
  bool started_ = false;
};

Reader::Reader(std::istream& stream) : stream_(stream) {
  if (!stream_) throw Error("cannot open the LAS file");
  stream_.seekg(0, std::ios::end);
  const std::streamoff end = stream_.tellg();
  if (!stream_ || end < 0) throw Error("cannot read the LAS file");
  // ReadHeader and ReadRecords compare the file's own offsets with this size, so it has to be
  // known first.
  file_size_ = static_cast<std::uint64_t>(end);
  ReadHeader();
  ReadRecords();
  record_.resize(header_.record_length);
  if (header_.compressed) {
    laz::CompressionInfo info;
    try {
      info = laz::ParseCompressionInfo(compression_record_);
      laz::CheckSupported(info);
    } catch (const laz::Error& error) {
      throw Error(error.what());
    }
    // The decompressor writes RecordLength() bytes into record_, which has the header's length. A
    // mismatch would write past its end or leave part of it stale.
    if (info.RecordLength() != header_.record_length) {
      throw Error("LAZ items make records of " + std::to_string(info.RecordLength()) +
                  " bytes, the header says " + std::to_string(header_.record_length));
    }
    compressed_ = std::make_unique<Compressed>(*this, info);
    capacity_ = std::min(header_.point_count, compressed_->Capacity());
  } else {
    PlanUncompressed();
  }
  // Set from the header's count, not from capacity_, which is only an estimate for compressed
  // data.
  to_read_ = header_.point_count;
}

// Defined here because Compressed is incomplete in the header, and unique_ptr needs the full type
// to delete it.
Reader::~Reader() = default;

void Reader::ReadBytes(std::uint64_t position, std::size_t count, std::uint8_t* out) {
  if (count == 0) return;
  // An earlier read may have left the end-of-file or fail flag set, with which further reads would
  // fail.
  stream_.clear();
  stream_.seekg(static_cast<std::streamoff>(position));
  stream_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
  if (!stream_ || static_cast<std::size_t>(stream_.gcount()) != count)
    throw Error("cannot read the LAS file");
}

void Reader::ReadHeader() {
  if (file_size_ < kMinHeaderSize) throw Error("file too short to be a LAS file");
  // Zeroed, so that fields beyond the end of a file shorter than 375 bytes read as 0.
  std::uint8_t h[kHeaderSize14] = {};
  ReadBytes(0, static_cast<std::size_t>(std::min<std::uint64_t>(file_size_, kHeaderSize14)), h);
  if (std::memcmp(h, "LASF", 4) != 0) throw Error("not a LAS file (no \"LASF\" signature)");
  header_.version_major = h[24];
  header_.version_minor = h[25];
  if (header_.version_major != 1 || header_.version_minor > 4) {
    throw Error("unsupported LAS version " + std::to_string(h[24]) + "." + std::to_string(h[25]));
  }
  header_.header_size = Load<std::uint16_t>(h + 94);
  header_.offset_to_points = Load<std::uint32_t>(h + 96);
  header_.vlr_count = Load<std::uint32_t>(h + 100);
  const std::uint8_t format_byte = h[104];
  header_.record_length = Load<std::uint16_t>(h + 105);
  header_.point_count = Load<std::uint32_t>(h + 107);
  for (int i = 0; i < 3; ++i) {
    header_.scale[i] = Load<double>(h + 131 + 8 * i);
    header_.offset[i] = Load<double>(h + 155 + 8 * i);
    // Maximum and minimum alternate per axis: x has its maximum at 179 and its minimum at 187, y
    // follows at 195 and 203.
    header_.max[i] = Load<double>(h + 179 + 16 * i);
    header_.min[i] = Load<double>(h + 187 + 16 * i);
  }
  if (header_.header_size < kMinHeaderSize || header_.header_size > file_size_) {
    throw Error("LAS header size " + std::to_string(header_.header_size) + " is not valid");
  }
  if (header_.offset_to_points < header_.header_size || header_.offset_to_points > file_size_) {
    throw Error("LAS offset to the point data " + std::to_string(header_.offset_to_points) +
                " lies outside the file");
  }
  // Version 1.4 counts points in 64 bits; the 32-bit count is 0 where it does not fit.
  if (header_.version_minor >= 4 && header_.header_size >= kHeaderSize14) {
    const auto count64 = Load<std::uint64_t>(h + 247);
    // The 64-bit count wins unless it is 0 while the 32-bit one is not, so a file that filled in
    // only the old field keeps its points.
    if (header_.point_count == 0 || count64 != 0) header_.point_count = count64;
  }
  // The top bit marks compression and the low six bits give the format: 0x83 is compressed format
  // 3.
  header_.compressed = (format_byte & 0x80) != 0;
  header_.point_format = format_byte & 0x3F;
  if (header_.point_format > 10) {
    throw Error("unsupported LAS point data format " + std::to_string(header_.point_format));
  }
  // This makes the fixed offsets in ParsePoint valid and keeps the record length from being 0
  // where it is a divisor. Longer records are accepted; their extra bytes stay reachable through
  // GetRecord.
  if (header_.record_length < kBaseRecordLength[header_.point_format]) {
    throw Error("LAS records of " + std::to_string(header_.record_length) +
                " bytes are too short for point format " + std::to_string(header_.point_format));
  }
}

void Reader::ReadRecords() {
  std::uint64_t position = header_.header_size;
  for (std::uint32_t i = 0; i < header_.vlr_count; ++i) {
    if (position + kVlrHeaderSize > header_.offset_to_points)
      break;  // the count claims more than there is
    std::uint8_t v[kVlrHeaderSize];
    ReadBytes(position, kVlrHeaderSize, v);
    const auto record_id = Load<std::uint16_t>(v + 18);
    const auto length = Load<std::uint16_t>(v + 20);
    const std::uint64_t data = position + kVlrHeaderSize;
    // The payload must end before the point data. Records read up to this one are kept.
    if (data + length > header_.offset_to_points) break;
    // The name field is 16 bytes and need not end in a zero, hence the bounded compare.
    if (std::strncmp(reinterpret_cast<const char*>(v + 2), "laszip encoded", 16) == 0 &&
        record_id == 22204) {
      compression_record_.resize(length);
      ReadBytes(data, length, compression_record_.data());
    }
    position = data + length;
  }
  if (header_.compressed && compression_record_.empty()) {
    throw Error("LAZ file without its compression record");
  }
}

void Reader::PlanUncompressed() {
  next_record_position_ = header_.offset_to_points;
  // Only whole records count: 1000 bytes of point data with records of 28 bytes give 35 points,
  // and the last 20 bytes are ignored.
  capacity_ = std::min(header_.point_count,
                       (file_size_ - header_.offset_to_points) / header_.record_length);
}

bool Reader::NextUncompressed() {
  if (block_next_ == block_count_) {
    const std::uint64_t left_in_file = (file_size_ - next_record_position_) / header_.record_length;
    // The last block shrinks to what the header still promises and to what the file still holds. A
    // count of 0 means the file ended before the promised number of points.
    const std::uint64_t count = std::min<std::uint64_t>({kBlockRecords, to_read_, left_in_file});
    if (count == 0) return false;
    block_.resize(static_cast<std::size_t>(count) * header_.record_length);
    ReadBytes(next_record_position_, block_.size(), block_.data());
    next_record_position_ += block_.size();
    block_next_ = 0;
    block_count_ = static_cast<std::size_t>(count);
  }
  std::memcpy(record_.data(), block_.data() + block_next_ * header_.record_length,
              header_.record_length);
  ++block_next_;
  return true;
}

bool Reader::ReadNextPoint() {
  if (to_read_ == 0) return false;
  const bool read = compressed_ ? compressed_->Next(record_.data()) : NextUncompressed();
  if (!read) {
    // Makes the end final: later calls return false at once and do not enter a decoder that has
    // already failed.
    to_read_ = 0;
    return false;
  }
  --to_read_;
  ParsePoint();
  return true;
}

void Reader::ParsePoint() {
  const std::uint8_t* r = record_.data();
  // Coordinates are stored as integers: a raw 12345 with scale 0.01 and offset 100 becomes 223.45.
  point_.x = Load<std::int32_t>(r) * header_.scale[0] + header_.offset[0];
  point_.y = Load<std::int32_t>(r + 4) * header_.scale[1] + header_.offset[1];
  point_.z = Load<std::int32_t>(r + 8) * header_.scale[2] + header_.offset[2];
  point_.intensity = Load<std::uint16_t>(r + 12);
  if (header_.HasColor()) {
    // Format 3 has an 8-byte GPS time between the 20 basic bytes and the colour. Other formats
    // leave the point's colour at zero.
    const std::uint8_t* c = r + (header_.point_format == 2 ? 20 : 28);
    point_.color = {Load<std::uint16_t>(c), Load<std::uint16_t>(c + 2), Load<std::uint16_t>(c + 4)};
  }
}

}  // namespace las
