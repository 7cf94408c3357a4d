/*
 * Decodes point-wise chunked LAZ data. ParseCompressionInfo and CheckSupported settle which items
 * make up a record, and PointDecompressor makes one item decoder for each. The first record of a
 * chunk is stored raw and seeds these decoders; later records are decoded item by item from one
 * shared ArithmeticDecoder, each value predicted from earlier ones. Every symbol changes the
 * shared state and the model it used, so the order of reads and the choice of contexts are part of
 * the format: one read too many or too few garbles the rest of the chunk.
 */
#include "importers/LazDecoder.h"

#include <array>
#include <cstring>
#include <optional>
#include <string>

namespace laz {
namespace {

// Sums and products of coded integers wrap as the coder's 32-bit arithmetic does.
std::int32_t Wrap(std::int64_t v) {
  // Going through the unsigned type drops the upper 32 bits: 2147483647 + 1 becomes -2147483648
  // without signed overflow.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

}  // namespace

// ---- Arithmetic decoder ----

void ArithmeticDecoder::Start(std::span<const std::uint8_t> bytes) {
  // Prepares for a new run of code. value_ takes the first four bytes with the earliest on top, so
  // 01 02 03 04 gives 0x01020304.
  begin_ = next_ = bytes.data();
  end_ = bytes.data() + bytes.size();
  overrun_ = 0;
  length_ = kMaxLength;
  value_ = static_cast<std::uint32_t>(NextByte()) << 24;
  value_ |= static_cast<std::uint32_t>(NextByte()) << 16;
  value_ |= static_cast<std::uint32_t>(NextByte()) << 8;
  value_ |= NextByte();
}

std::uint32_t ArithmeticDecoder::DecodeBit(BitModel& m) {
  // x splits the current interval in proportion to the chance of a 0, and value_ tells which part
  // was coded. With length_ 1000 and x 600, a value_ of 700 means 1 and leaves value_ 100 and
  // length_ 400.
  const std::uint32_t x = m.bit_0_prob * (length_ >> kBitLengthShift);
  const std::uint32_t sym = value_ >= x;
  if (sym == 0) {
    length_ = x;
    ++m.bit_0_count;
  } else {
    value_ -= x;
    length_ -= x;
  }
  if (length_ < kMinLength) Renormalize();
  // The probability is refreshed only every so many bits, at the same points as when the data was
  // written.
  if (--m.bits_until_update == 0) m.Update();
  return sym;
}

// Finds the symbol whose share of the interval contains value_, then narrows the interval to that
// share. Models with a table start from a short range of candidates; the others bisect over all
// symbols.
std::uint32_t ArithmeticDecoder::DecodeSymbol(SymbolModel& m) {
  std::uint32_t n, sym, x, y = length_;
  if (!m.table.empty()) {
    length_ >>= kSymbolLengthShift;
    const std::uint32_t dv = value_ / length_;
    const std::uint32_t t = dv >> m.table_shift;
    // A damaged stream can ask beyond the table; the search below then ends on the last symbol.
    if (t + 1 >= m.table.size()) {
      sym = m.table[m.table.size() - 2];
      n = m.symbols;
    } else {
      sym = m.table[t];
      n = m.table[t + 1] + 1;
    }
    // Keeps the answer in sym up to, but not including, n, and halves that range until one symbol
    // is left.
    while (n > sym + 1) {
      const std::uint32_t k = (sym + n) >> 1;
      if (m.distribution[k] > dv) {
        n = k;
      } else {
        sym = k;
      }
    }
    x = m.distribution[sym] * length_;
    // For the last symbol y stays the full length from before the shift, so the remainder the
    // shift cut off belongs to that symbol.
    if (sym != m.last_symbol) y = m.distribution[sym + 1] * length_;
  } else {
    x = sym = 0;
    length_ >>= kSymbolLengthShift;
    // Compares products instead of dividing. y starts as the full length and x as 0, so the
    // outermost symbols need no special case. The loop ends when the midpoint falls on sym, which
    // means n is sym + 1.
    std::uint32_t k = (n = m.symbols) >> 1;
    do {
      const std::uint32_t z = length_ * m.distribution[k];
      if (z > value_) {
        n = k;
        y = z;
      } else {
        sym = k;
        x = z;
      }
    } while ((k = (sym + n) >> 1) != sym);
  }
  value_ -= x;
  length_ = y - x;
  if (length_ < kMinLength) Renormalize();
  // Comes after x and y are taken from the distribution, since counting may rebuild it.
  m.Count(sym);
  return sym;
}

std::uint32_t ArithmeticDecoder::ReadBits(unsigned bits) {
  // Wide values come in two parts, the low 16 bits first: 25 bits are a short and then 9 more.
  if (bits > 19) {
    const std::uint32_t lower = ReadShort();
    const std::uint32_t upper = ReadBits(bits - 16);
    return (upper << 16) | lower;
  }
  // Raw bits use no model: the interval is cut into 2^bits equal parts, and the quotient is the
  // value.
  length_ >>= bits;
  const std::uint32_t sym = value_ / length_;
  value_ -= length_ * sym;
  if (length_ < kMinLength) Renormalize();
  return sym;
}

std::uint32_t ArithmeticDecoder::ReadShort() {
  length_ >>= 16;
  const std::uint32_t sym = value_ / length_;
  value_ -= length_ * sym;
  if (length_ < kMinLength) Renormalize();
  // On damaged data the quotient can exceed 16 bits; the mask keeps it from spilling into the
  // upper half that callers add.
  return sym & 0xFFFF;
}

std::uint32_t ArithmeticDecoder::ReadInt() {
  const std::uint32_t lower = ReadShort();
  const std::uint32_t upper = ReadShort();
  return (upper << 16) | lower;
}

// ---- Integer decoder ----

IntegerDecoder::IntegerDecoder(unsigned bits, unsigned contexts, unsigned bits_high)
    : range_(bits), bits_high_(bits_high) {
  bits_.reserve(contexts);
  // Each context has its own model for the size class k, which runs from 0 to corr_bits, hence one
  // symbol more than corr_bits.
  for (unsigned i = 0; i < contexts; ++i) bits_.emplace_back(range_.corr_bits + 1);
  correctors_.reserve(range_.corr_bits);
  for (unsigned i = 1; i <= range_.corr_bits; ++i) {
    // Entry i - 1 serves size class i. Up to bits_high_ the whole corrector is one symbol; above
    // that only its top bits_high_ bits are modelled, which keeps the models small.
    correctors_.emplace_back(i <= bits_high_ ? 1U << i : 1U << bits_high_);
  }
}

void IntegerDecoder::Init() {
  for (SymbolModel& m : bits_) m.Init();
  corrector0_.Init();
  for (SymbolModel& m : correctors_) m.Init();
}

// Reads the difference between prediction and value: first its size class k, then its place within
// that class. Class 0 needs one bit and stands for 0 or 1.
std::int32_t IntegerDecoder::ReadCorrector(ArithmeticDecoder& dec, SymbolModel& bits_model) {
  k_ = dec.DecodeSymbol(bits_model);
  if (k_ == 0) return static_cast<std::int32_t>(dec.DecodeBit(corrector0_));
  // The largest class holds a single value, so nothing more is read.
  if (k_ >= 32) return range_.corr_min;
  std::int32_t c;
  if (k_ <= bits_high_) {
    c = static_cast<std::int32_t>(dec.DecodeSymbol(correctors_[k_ - 1]));
  } else {
    // The low k1 bits are close to random and come raw after the modelled top bits. With
    // bits_high_ 8 and k 12, that is a symbol of 256 and then 4 bits.
    const unsigned k1 = k_ - bits_high_;
    c = static_cast<std::int32_t>(dec.DecodeSymbol(correctors_[k_ - 1]));
    const std::uint32_t c1 = dec.ReadBits(k1);
    c = static_cast<std::int32_t>((static_cast<std::uint32_t>(c) << k1) | c1);
  }
  // Back from 0 .. 2^k - 1 into [-(2^k - 1), -2^(k-1)] and [2^(k-1) + 1, 2^k].
  const std::int64_t half = std::int64_t{1} << (k_ - 1);
  // For k = 3, c runs from 0 to 7 and half is 4: 5 becomes 6, and 2 becomes 2 - 7 = -5. The
  // classes do not overlap, so each difference has exactly one code.
  if (c >= half) return Wrap(std::int64_t{c} + 1);
  return Wrap(std::int64_t{c} - ((std::int64_t{1} << k_) - 1));
}

std::int32_t IntegerDecoder::Decompress(ArithmeticDecoder& dec, std::int32_t pred,
                                        unsigned context) {
  // Summed in 64 bits so that the range test below sees the true sum.
  std::int64_t real = std::int64_t{pred} + ReadCorrector(dec, bits_[context]);
  // Values of a limited range go round within it: with corr_range 65536, a prediction of 65530 and
  // a corrector of 10 give 65540 and thus 4. A corr_range of 0 leaves only the 32-bit wrap.
  if (range_.corr_range != 0) {
    if (real < 0) {
      real += range_.corr_range;
    } else if (real >= static_cast<std::int64_t>(range_.corr_range)) {
      real -= range_.corr_range;
    }
  }
  return Wrap(real);
}

// ---- Compression record ----

std::size_t CompressionInfo::RecordLength() const {
  std::size_t total = 0;
  // POINT10, GPSTIME11 and RGB12 together make 20 + 8 + 6 = 34 bytes, the base length of point
  // format 3.
  for (const Item& item : items) total += item.size;
  return total;
}

CompressionInfo ParseCompressionInfo(std::span<const std::uint8_t> bytes) {
  // compressor, coder, version (major, minor, revision), options, chunk size,
  // special records (count, offset), item count: 34 bytes, then 6 per item.
  constexpr std::size_t kFixed = 34;
  if (bytes.size() < kFixed) throw Error("LAZ compression record is too short");
  CompressionInfo info;
  info.compressor = Load<std::uint16_t>(&bytes[0]);
  info.coder = Load<std::uint16_t>(&bytes[2]);
  info.chunk_size = Load<std::uint32_t>(&bytes[12]);
  const std::uint16_t count = Load<std::uint16_t>(&bytes[32]);
  // Has to pass before the items are indexed: three items need 34 + 18 = 52 bytes. Bytes beyond
  // the last item are ignored.
  if (bytes.size() < kFixed + std::size_t{count} * 6)
    throw Error("LAZ compression record lists more items than it holds");
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t* p = &bytes[kFixed + std::size_t{i} * 6];
    info.items.push_back(
        {Load<std::uint16_t>(p), Load<std::uint16_t>(p + 2), Load<std::uint16_t>(p + 4)});
  }
  return info;
}

void CheckSupported(const CompressionInfo& info) {
  if (info.compressor == kCompressorLayeredChunked) {
    throw Error("unsupported LAZ compression: layered chunks (LAS 1.4 point formats 6 to 10)");
  }
  if (info.compressor != kCompressorPointwiseChunked) {
    throw Error("unsupported LAZ compressor " + std::to_string(info.compressor) +
                " (only point-wise chunked data is read)");
  }
  if (info.coder != 0) throw Error("unsupported LAZ coder " + std::to_string(info.coder));
  // A chunk of zero points would consume nothing, and a file without a chunk table would then be
  // walked without ever advancing.
  if (info.chunk_size == 0) throw Error("LAZ compression record gives a chunk size of 0");
  if (info.items.empty()) throw Error("LAZ compression record lists no items");
  for (std::size_t i = 0; i < info.items.size(); ++i) {
    const Item& item = info.items[i];
    const std::string where = " (item " + std::to_string(i) + ")";
    switch (item.type) {
      case kItemPoint10:
        // POINT10 may stand only in first place; with the test after the loop this means exactly
        // one per record.
        if (item.size != 20 || i != 0) throw Error("malformed LAZ POINT10 item" + where);
        break;
      case kItemGpsTime11:
        if (item.size != 8) throw Error("malformed LAZ GPSTIME11 item" + where);
        break;
      case kItemRgb12:
        if (item.size != 6) throw Error("malformed LAZ RGB12 item" + where);
        break;
      case kItemByte:
        if (item.size == 0) throw Error("malformed LAZ BYTE item" + where);
        break;
      case kItemPoint14:
        throw Error("unsupported LAZ compression: LAS 1.4 point items (point formats 6 to 10)");
      default:
        throw Error("unsupported LAZ item type " + std::to_string(item.type) + where);
    }
    if (item.version != 2) {
      throw Error("unsupported LAZ item version " + std::to_string(item.version) + where +
                  " (version 2 is read)");
    }
  }
  if (info.items[0].type != kItemPoint10)
    throw Error("LAZ point record does not begin with POINT10");
}

// ---- Items ----

class PointDecompressor::ItemDecoder {
 public:
  virtual ~ItemDecoder() = default;
  // Resets all models and takes the raw item as the previous one. It must run at the start of each
  // chunk, before any Read.
  virtual void Init(const std::uint8_t* item) = 0;
  // Decodes the next item and writes it whole, including the parts that did not change.
  virtual void Read(ArithmeticDecoder& dec, std::uint8_t* item) = 0;
};

namespace {

using ItemDecoder = PointDecompressor::ItemDecoder;

class Point10Decoder final : public ItemDecoder {
 public:
  // The model sizes follow from Read: six change bits give 64 symbols, and the contexts reach 1
  // for x, 20 + 1 for y and 18 + 1 for z.
  Point10Decoder()
      : changed_values_(64),
        scan_angle_rank_{SymbolModel(256), SymbolModel(256)},
        ic_intensity_(16, 4),
        ic_point_source_id_(16, 1),
        ic_dx_(32, 2),
        ic_dy_(32, 22),
        ic_z_(32, 20) {}

  void Init(const std::uint8_t* item) override {
    for (int i = 0; i < 16; ++i) {
      last_x_diff_median5_[i].Init();
      last_y_diff_median5_[i].Init();
      last_intensity_[i] = 0;
      // i / 2 covers the eight heights, each of them twice.
      last_height_[i / 2] = 0;
    }
    changed_values_.Init();
    ic_intensity_.Init();
    scan_angle_rank_[0].Init();
    scan_angle_rank_[1].Init();
    ic_point_source_id_.Init();
    for (auto* table : {&bit_byte_, &classification_, &user_data_}) {
      for (auto& model : *table) {
        // Models not made yet are skipped; those made for an earlier chunk are reset and used
        // again.
        if (model) model->Init();
      }
    }
    ic_dx_.Init();
    ic_dy_.Init();
    ic_z_.Init();
    std::memcpy(last_, item, 20);
    Store<std::uint16_t>(last_ + 12, 0);  // the intensity is predicted from zero
  }

  void Read(ArithmeticDecoder& dec, std::uint8_t* item) override {
    // One bit for each field that differs from the previous point: 32 for byte 14, 16 for the
    // intensity, 8, 4 and 2 for bytes 15, 16 and 17, and 1 for the point source id. The fields
    // follow in that order.
    const std::uint32_t changed = dec.DecodeSymbol(changed_values_);
    if (changed != 0) {
      if (changed & 32)
        last_[14] = static_cast<std::uint8_t>(dec.DecodeSymbol(Model(bit_byte_, last_[14])));
      // Must come after byte 14 has been decoded, because the context is taken from the new return
      // bits.
      const unsigned m = ReturnContext();
      if (changed & 16) {
        const auto intensity = static_cast<std::uint16_t>(
            ic_intensity_.Decompress(dec, last_intensity_[m], m < 3 ? m : 3));
        Store(last_ + 12, intensity);
        last_intensity_[m] = intensity;
      } else {
        // An unchanged intensity means the last one seen in this return context, which need not be
        // that of the previous point.
        Store(last_ + 12, last_intensity_[m]);
      }
      if (changed & 8) {
        last_[15] = static_cast<std::uint8_t>(dec.DecodeSymbol(Model(classification_, last_[15])));
      }
      if (changed & 4) {
        // Bit 6 of byte 14, the scan direction, picks the model; the symbol is a difference added
        // to the previous angle.
        const std::uint32_t v = dec.DecodeSymbol(scan_angle_rank_[(last_[14] >> 6) & 1]);
        last_[16] = FoldByte(static_cast<std::int32_t>(v + last_[16]));
      }
      if (changed & 2)
        last_[17] = static_cast<std::uint8_t>(dec.DecodeSymbol(Model(user_data_, last_[17])));
      if (changed & 1) {
        Store(last_ + 18, static_cast<std::uint16_t>(ic_point_source_id_.Decompress(
                              dec, Load<std::uint16_t>(last_ + 18), 0)));
      }
    }
    // Byte 14 holds the return number in bits 0 to 2 and the number of returns in bits 3 to 5:
    // 0x11 is return 1 of 2.
    const unsigned r = last_[14] & 7;
    const unsigned n = (last_[14] >> 3) & 7;
    const unsigned m = kNumberReturnMap[n][r];
    const unsigned l = kNumberReturnLevel[n][r];
    const unsigned single = n == 1 ? 1 : 0;

    // The x step is predicted by the median of recent steps in the same return context, so a
    // single outlier hardly disturbs it. The median is read before the new step is added.
    std::int32_t diff = ic_dx_.Decompress(dec, last_x_diff_median5_[m].Get(), single);
    Store(last_, Wrap(std::int64_t{Load<std::int32_t>(last_)} + diff));
    last_x_diff_median5_[m].Add(diff);

    unsigned k_bits = ic_dx_.K();
    diff = ic_dy_.Decompress(dec, last_y_diff_median5_[m].Get(),
                             single + (k_bits < 20 ? (k_bits & ~1U) : 20));
    Store(last_ + 4, Wrap(std::int64_t{Load<std::int32_t>(last_ + 4)} + diff));
    last_y_diff_median5_[m].Add(diff);

    // Uses the state both decoders hold after this point's x and y, so z has to be decoded last.
    k_bits = (ic_dx_.K() + ic_dy_.K()) / 2;
    const std::int32_t z =
        ic_z_.Decompress(dec, last_height_[l], single + (k_bits < 18 ? (k_bits & ~1U) : 18));
    Store(last_ + 8, z);
    last_height_[l] = z;
    std::memcpy(item, last_, 20);
  }

 private:
  using LazyModels = std::array<std::optional<SymbolModel>, 256>;

  // Makes the model for a context at its first use, as few of the 256 previous byte values tend to
  // occur. The caller passes the byte's old value, before it is overwritten.
  static SymbolModel& Model(LazyModels& table, std::uint8_t context) {
    auto& slot = table[context];
    if (!slot) slot.emplace(256);
    return *slot;
  }

  unsigned ReturnContext() const { return kNumberReturnMap[(last_[14] >> 3) & 7][last_[14] & 7]; }

  // The previous point as stored; Read changes it in place and then copies it out.
  std::uint8_t last_[20] = {};
  std::uint16_t last_intensity_[16] = {};
  StreamingMedian5 last_x_diff_median5_[16];
  StreamingMedian5 last_y_diff_median5_[16];
  std::int32_t last_height_[8] = {};

  SymbolModel changed_values_;
  SymbolModel scan_angle_rank_[2];
  LazyModels bit_byte_, classification_, user_data_;
  IntegerDecoder ic_intensity_, ic_point_source_id_, ic_dx_, ic_dy_, ic_z_;
};

class GpsTime11Decoder final : public ItemDecoder {
 public:
  GpsTime11Decoder() : multi_(kGpsMultiTotal), zero_diff_(6), ic_gpstime_(32, 9) {}

  void Init(const std::uint8_t* item) override {
    // Clears all sequences; the raw time becomes the start of the first, and its difference of 0
    // sends the next read to the short model.
    seq_ = GpsTimeSequences();
    multi_.Init();
    zero_diff_.Init();
    ic_gpstime_.Init();
    seq_.time[0] = Load<std::uint64_t>(item);
  }

  void Read(ArithmeticDecoder& dec, std::uint8_t* item) override {
    // A switch to another time sequence codes the point again; a valid stream
    // switches at most once per point.
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (ReadOnce(dec)) {
        Store(item, seq_.time[seq_.last]);
        return;
      }
    }
    throw Error("damaged LAZ GPS time data");
  }

 private:
  void Advance(std::int32_t diff) {
    // Times are handled as 64-bit integers. The difference is sign-extended first, so -1 counts
    // one down, and unsigned addition wraps without undefined behaviour.
    seq_.time[seq_.last] += static_cast<std::uint64_t>(static_cast<std::int64_t>(diff));
  }
  std::int32_t Predict(std::int32_t factor) const {
    return Wrap(std::int64_t{factor} * seq_.diff[seq_.last]);
  }

  // False when the code switched to another sequence.
  bool ReadOnce(ArithmeticDecoder& dec) {
    const unsigned last = seq_.last;
    // Without a known step there is nothing to multiply, so a model of six symbols is used: 0
    // repeats the time, 1 gives a new step, 2 a full time, and 3 to 5 switch sequence.
    if (seq_.diff[last] == 0) {
      const std::uint32_t multi = dec.DecodeSymbol(zero_diff_);
      if (multi == 1) {
        seq_.diff[last] = ic_gpstime_.Decompress(dec, 0, 0);
        Advance(seq_.diff[last]);
        seq_.extreme[last] = 0;
      } else if (multi == 2) {
        ReadFull(dec);
      } else if (multi > 2) {
        // Symbols 3 to 5 move one to three sequences on, round four: from sequence 3, symbol 3
        // leads to 0.
        seq_.last = (last + multi - 2) & 3;
        return false;
      }
      return true;
    }
    const std::uint32_t multi = dec.DecodeSymbol(multi_);
    if (multi == 1) {
      // The common case of an even pulse: the step is predicted to be the same as before.
      Advance(ic_gpstime_.Decompress(dec, seq_.diff[last], 1));
      seq_.extreme[last] = 0;
    } else if (multi < kGpsMultiUnchanged) {
      std::int32_t diff;
      if (multi == 0) {
        // The step fits no multiple and is coded around 0. CountExtreme is called here and for the
        // two outermost multiples, while a regular step sets the count back to 0.
        diff = ic_gpstime_.Decompress(dec, 0, 7);
        seq_.CountExtreme(diff);
      } else if (multi < static_cast<std::uint32_t>(kGpsMulti)) {
        diff = ic_gpstime_.Decompress(dec, Predict(static_cast<std::int32_t>(multi)),
                                      multi < 10 ? 2 : 3);
      } else if (multi == static_cast<std::uint32_t>(kGpsMulti)) {
        diff = ic_gpstime_.Decompress(dec, Predict(kGpsMulti), 4);
        seq_.CountExtreme(diff);
      } else {
        // Symbols above kGpsMulti stand for negative multiples: kGpsMulti + 1 gives -1. The lowest
        // one, kGpsMultiMinus, has a context of its own.
        const std::int32_t negative = kGpsMulti - static_cast<std::int32_t>(multi);
        if (negative > kGpsMultiMinus) {
          diff = ic_gpstime_.Decompress(dec, Predict(negative), 5);
        } else {
          diff = ic_gpstime_.Decompress(dec, Predict(kGpsMultiMinus), 6);
          seq_.CountExtreme(diff);
        }
      }
      Advance(diff);
    } else if (multi == kGpsMultiCodeFull) {
      ReadFull(dec);
    } else if (multi > kGpsMultiCodeFull) {
      // The first symbol past the full code moves to the next sequence, the second to the one
      // after that.
      seq_.last = (last + multi - kGpsMultiCodeFull) & 3;
      return false;
    }
    // The symbol kGpsMultiUnchanged matches no branch above and leaves the time as it was.
    return true;
  }

  void ReadFull(ArithmeticDecoder& dec) {
    // The upper half changes seldom and is predicted from the current time; the lower half comes
    // as 32 raw bits. The upper half must be read first.
    const auto high = static_cast<std::uint32_t>(
        ic_gpstime_.Decompress(dec, static_cast<std::int32_t>(seq_.time[seq_.last] >> 32), 8));
    seq_.Start((std::uint64_t{high} << 32) | dec.ReadInt());
  }

  GpsTimeSequences seq_;
  SymbolModel multi_, zero_diff_;
  IntegerDecoder ic_gpstime_;
};

class Rgb12Decoder final : public ItemDecoder {
 public:
  Rgb12Decoder()
      : byte_used_(128), diff_{SymbolModel(256), SymbolModel(256), SymbolModel(256),
                               SymbolModel(256), SymbolModel(256), SymbolModel(256)} {}

  void Init(const std::uint8_t* item) override {
    byte_used_.Init();
    for (SymbolModel& m : diff_) m.Init();
    for (int i = 0; i < 3; ++i) last_[i] = Load<std::uint16_t>(item + 2 * i);
  }

  void Read(ArithmeticDecoder& dec, std::uint8_t* item) override {
    std::uint16_t rgb[3];
    // Bits 1 and 2 mark a change in red's low and high byte, 4 and 8 green's, 16 and 32 blue's.
    // Bit 64 says that the point is not grey.
    const std::uint32_t sym = dec.DecodeSymbol(byte_used_);
    rgb[0] = (sym & 1) ? Fold(dec, 0, last_[0] & 0xFF) : (last_[0] & 0xFF);
    rgb[0] |= (sym & 2) ? Fold(dec, 1, last_[0] >> 8) << 8 : (last_[0] & 0xFF00);
    if (sym & 64) {
      // Green is expected to move as red did: red going from 100 to 110 makes the prediction for a
      // green of 50 equal 60.
      std::int32_t diff = (rgb[0] & 0xFF) - (last_[0] & 0xFF);
      rgb[1] = (sym & 4) ? Fold(dec, 2, ClampByte(diff + (last_[1] & 0xFF))) : (last_[1] & 0xFF);
      if (sym & 16) {
        // Blue follows the mean of both changes: with red up 10 and green up 14, 12 is added to
        // the old blue before the correction.
        diff = (diff + ((rgb[1] & 0xFF) - (last_[1] & 0xFF))) / 2;
        rgb[2] = Fold(dec, 4, ClampByte(diff + (last_[2] & 0xFF)));
      } else {
        rgb[2] = last_[2] & 0xFF;
      }
      diff = (rgb[0] >> 8) - (last_[0] >> 8);
      // The high bytes come after both low bytes, so blue's low byte is read before green's high
      // byte.
      rgb[1] |=
          (sym & 8) ? Fold(dec, 3, ClampByte(diff + (last_[1] >> 8))) << 8 : (last_[1] & 0xFF00);
      if (sym & 32) {
        diff = (diff + ((rgb[1] >> 8) - (last_[1] >> 8))) / 2;
        rgb[2] |= Fold(dec, 5, ClampByte(diff + (last_[2] >> 8))) << 8;
      } else {
        rgb[2] |= last_[2] & 0xFF00;
      }
    } else {
      // A grey point has only red in the stream; the other two channels copy it.
      rgb[1] = rgb[2] = rgb[0];
    }
    for (int i = 0; i < 3; ++i) {
      last_[i] = rgb[i];
      Store(item + 2 * i, rgb[i]);
    }
  }

 private:
  std::uint16_t Fold(ArithmeticDecoder& dec, int model, std::int32_t base) {
    return FoldByte(static_cast<std::int32_t>(dec.DecodeSymbol(diff_[model])) + base);
  }

  std::uint16_t last_[3] = {};
  SymbolModel byte_used_;
  SymbolModel diff_[6];
};

class ByteDecoder final : public ItemDecoder {
 public:
  explicit ByteDecoder(std::size_t count) : last_(count) {
    models_.reserve(count);
    // Each extra byte has its own model and is coded as the difference from the same byte of the
    // previous point.
    for (std::size_t i = 0; i < count; ++i) models_.emplace_back(256);
  }

  void Init(const std::uint8_t* item) override {
    for (SymbolModel& m : models_) m.Init();
    std::memcpy(last_.data(), item, last_.size());
  }

  void Read(ArithmeticDecoder& dec, std::uint8_t* item) override {
    for (std::size_t i = 0; i < last_.size(); ++i) {
      last_[i] = FoldByte(static_cast<std::int32_t>(last_[i] + dec.DecodeSymbol(models_[i])));
    }
    std::memcpy(item, last_.data(), last_.size());
  }

 private:
  std::vector<std::uint8_t> last_;
  std::vector<SymbolModel> models_;
};

}  // namespace

// ---- Point decompressor ----

PointDecompressor::PointDecompressor(const CompressionInfo& info) {
  // Runs before the switch, so the default case below can only be a BYTE item.
  CheckSupported(info);
  for (const Item& item : info.items) {
    switch (item.type) {
      case kItemPoint10:
        items_.push_back(std::make_unique<Point10Decoder>());
        break;
      case kItemGpsTime11:
        items_.push_back(std::make_unique<GpsTime11Decoder>());
        break;
      case kItemRgb12:
        items_.push_back(std::make_unique<Rgb12Decoder>());
        break;
      default:
        items_.push_back(std::make_unique<ByteDecoder>(item.size));
        break;
    }
  }
  sizes_.reserve(info.items.size());
  // Runs parallel to items_: entry i is the width of item i in the record.
  for (const Item& item : info.items) sizes_.push_back(item.size);
  record_length_ = info.RecordLength();
}

PointDecompressor::~PointDecompressor() = default;

void PointDecompressor::StartChunk(std::span<const std::uint8_t> bytes) {
  // Only a view is kept, so the caller's bytes must stay in place until the chunk is done. The
  // item decoders are reset in the first Next, which has the raw record.
  chunk_ = bytes;
  raw_offset_ = 0;
  first_ = true;
}

bool PointDecompressor::Next(std::uint8_t* record) {
  if (first_) {
    const std::size_t length = record_length_;
    // Too short for even the raw first record: nothing is written, and Consumed() stays 0.
    if (chunk_.size() < length) return false;
    std::memcpy(record, chunk_.data(), length);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      items_[i]->Init(record + offset);
      offset += sizes_[i];
    }
    raw_offset_ = length;
    // The code begins right behind the raw record. A chunk of a single point has none, and Read is
    // then never called.
    dec_.Start(chunk_.subspan(length));
    first_ = false;
    return true;
  }
  std::size_t offset = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    // The items share dec_, so they must be read in the order of the compression record.
    items_[i]->Read(dec_, record + offset);
    offset += sizes_[i];
  }
  // The record has been written by now, but on false its content is invalid and the caller must
  // drop it.
  return !dec_.Overrun();
}

std::size_t PointDecompressor::Consumed() const {
  // Counts the raw record plus the code read. It marks the start of the next chunk only once all
  // points of this one have been decoded.
  return first_ ? 0 : raw_offset_ + dec_.Consumed();
}

}  // namespace laz
