// Our decoder of LAZ point data: the arithmetic decoder, the integer
// corrector, the point-wise items POINT10, GPSTIME11, RGB12 and BYTE at
// version 2, and the record that says how a file was compressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "importers/LazModels.h"

namespace laz {

// Decodes from one chunk's bytes. Reads past the end give zeros and are
// counted, so damaged data can never make it read outside the span.
class ArithmeticDecoder {
 public:
  void Start(std::span<const std::uint8_t> bytes);
  std::uint32_t DecodeBit(BitModel& model);
  std::uint32_t DecodeSymbol(SymbolModel& model);
  std::uint32_t ReadBits(unsigned bits);
  std::uint32_t ReadShort();
  std::uint32_t ReadInt();
  // Bytes taken from the span so far, and whether more were needed than it held.
  std::size_t Consumed() const { return static_cast<std::size_t>(next_ - begin_); }
  bool Overrun() const { return overrun_ > 0; }

 private:
  std::uint8_t NextByte() {
    if (next_ < end_) return *next_++;
    ++overrun_;
    return 0;
  }
  void Renormalize() {
    do {
      value_ = (value_ << 8) | NextByte();
    } while ((length_ <<= 8) < kMinLength);
  }

  const std::uint8_t* begin_ = nullptr;
  const std::uint8_t* next_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::size_t overrun_ = 0;
  std::uint32_t value_ = 0;
  std::uint32_t length_ = kMaxLength;
};

// Integers coded as a corrector to a prediction, per context.
class IntegerDecoder {
 public:
  IntegerDecoder(unsigned bits, unsigned contexts, unsigned bits_high = 8);
  void Init();
  std::int32_t Decompress(ArithmeticDecoder& dec, std::int32_t pred, unsigned context);
  // The magnitude class of the last corrector: a context for the next values.
  unsigned K() const { return k_; }

 private:
  std::int32_t ReadCorrector(ArithmeticDecoder& dec, SymbolModel& bits_model);

  CorrectorRange range_;
  unsigned bits_high_;
  unsigned k_ = 0;
  std::vector<SymbolModel> bits_;
  BitModel corrector0_;
  std::vector<SymbolModel> correctors_;  // index k - 1 for k = 1 .. corr_bits
};

// One item of the point record as the compression record lists it.
struct Item {
  std::uint16_t type = 0;
  std::uint16_t size = 0;
  std::uint16_t version = 0;
};

// The compression record ("laszip encoded", record 22204).
struct CompressionInfo {
  std::uint16_t compressor = 0;
  std::uint16_t coder = 0;
  std::uint32_t chunk_size = 0;  // points per chunk; 0xFFFFFFFF: chunks of varying size
  std::vector<Item> items;
  std::size_t RecordLength() const;
};

// Parses the record's bytes; throws Error when they are short or malformed.
CompressionInfo ParseCompressionInfo(std::span<const std::uint8_t> bytes);

// Throws Error, with a message naming what is missing, unless the record
// describes data this decoder reads.
void CheckSupported(const CompressionInfo& info);

// Decodes the points of one chunk after another.
class PointDecompressor {
 public:
  explicit PointDecompressor(const CompressionInfo& info);
  ~PointDecompressor();
  PointDecompressor(const PointDecompressor&) = delete;
  PointDecompressor& operator=(const PointDecompressor&) = delete;

  // Starts a chunk on its bytes (the span must outlive the chunk's points).
  void StartChunk(std::span<const std::uint8_t> bytes);
  // Writes the next point's record; false, writing nothing, when the chunk's
  // bytes ran out before the point could be decoded whole.
  bool Next(std::uint8_t* record);
  // Bytes of the chunk used so far.
  std::size_t Consumed() const;

  class ItemDecoder;

 private:
  std::span<const std::uint8_t> chunk_;
  std::size_t raw_offset_ = 0;  // the chunk's first point is stored raw
  bool first_ = true;
  ArithmeticDecoder dec_;
  std::vector<std::unique_ptr<ItemDecoder>> items_;
  std::vector<std::uint16_t> sizes_;
  std::size_t record_length_ = 0;
};

}  // namespace laz
