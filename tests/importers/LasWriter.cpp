/*
 * Builds synthetic LAS point records and writes them out as LAS files, either raw or compressed in
 * chunks in the LASzip manner. WriteLas lays out the header, the record describing the compression
 * and the point data; for compressed files it hands each run of records to CompressChunk. That
 * stores the first record raw and passes the rest through one item encoder per record part, all
 * feeding a single ArithmeticEncoder. The models adapt after each coded value, so a reader can
 * follow only if symbols come in the same order and contexts use values it has already decoded.
 */
#include "LasWriter.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>

#include "importers/LazModels.h"

namespace las::test {
namespace {

using laz::BitModel;
using laz::CorrectorRange;
using laz::FoldByte;
using laz::SymbolModel;

using laz::Load;

// Appends the value's bytes in the machine's own order. LAS fields are little-endian, so this
// relies on a little-endian host. Callers name T explicitly where a literal's own type would give
// the wrong field width.
template <typename T>
void Put(Bytes& out, T v) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
  out.insert(out.end(), p, p + sizeof v);
}

// Overwrites bytes in place and never grows the buffer, so at + sizeof v must already lie within
// out.
template <typename T>
void Store(Bytes& out, std::size_t at, T v) {
  laz::Store(out.data() + at, v);
}

// ---- The encoder side of the arithmetic coder ----

class ArithmeticEncoder {
 public:
  // Splits the current interval at x: a 0 keeps the lower part, a 1 moves the base up by x and
  // keeps the rest. The model is touched only after the interval is narrowed, so a decoder can
  // make the same update once it knows the bit.
  void EncodeBit(BitModel& m, std::uint32_t bit) {
    const std::uint32_t x = m.bit_0_prob * (length_ >> laz::kBitLengthShift);
    if (bit == 0) {
      length_ = x;
      ++m.bit_0_count;
    } else {
      Add(x);
      length_ -= x;
    }
    if (length_ < laz::kMinLength) Renormalize();
    if (--m.bits_until_update == 0) m.Update();
  }

  // Narrows the interval to the symbol's share, which runs from distribution[sym] to
  // distribution[sym + 1], then counts the symbol so that later ones see the adapted model.
  void EncodeSymbol(SymbolModel& m, std::uint32_t sym) {
    std::uint32_t x;
    // The last symbol has no upper bound to look up. It takes all that is left of length_,
    // including the remainder lost by the shift, which is why length_ itself is not shifted here.
    if (sym == m.last_symbol) {
      x = m.distribution[sym] * (length_ >> laz::kSymbolLengthShift);
      Add(x);
      length_ -= x;
    } else {
      // The shift is stored back into length_ on purpose: the upper bound two lines down must be
      // scaled by the same shortened length as x.
      x = m.distribution[sym] * (length_ >>= laz::kSymbolLengthShift);
      Add(x);
      length_ = m.distribution[sym + 1] * length_ - x;
    }
    if (length_ < laz::kMinLength) Renormalize();
    m.Count(sym);
  }

  // Writes raw bits without a model by cutting the interval into 2^bits equal parts. sym must be
  // below 2^bits.
  void WriteBits(unsigned bits, std::uint32_t sym) {
    // Shifting length_ by too many bits would leave too little precision, so wide values go out as
    // their low 16 bits first and the remainder after. With bits = 24, that is 16 bits and then 8.
    if (bits > 19) {
      WriteShort(sym & 0xFFFF);
      sym >>= 16;
      bits -= 16;
    }
    Add(sym * (length_ >>= bits));
    if (length_ < laz::kMinLength) Renormalize();
  }
  void WriteShort(std::uint32_t sym) { WriteBits(16, sym); }
  // The low half goes first, the same order WriteBits uses when it splits a value.
  void WriteInt(std::uint32_t sym) {
    WriteShort(sym & 0xFFFF);
    WriteShort(sym >> 16);
  }

  // Ends the stream: picks a final base inside the interval, pushes out its leading bytes and pads
  // with zeros. It then resets base, length and buffer, so the encoder can start a new stream.
  // Models live outside this class and are not reset.
  Bytes Done() {
    bool another_byte = true;
    // A wide interval is settled with one code byte and three zeros, a narrow one needs two code
    // bytes and gets two zeros, so both ways add four bytes.
    if (length_ > 2 * laz::kMinLength) {
      Add(laz::kMinLength);
      length_ = laz::kMinLength >> 1;
    } else {
      Add(laz::kMinLength >> 1);
      length_ = laz::kMinLength >> 9;
      another_byte = false;
    }
    Renormalize();
    out_.push_back(0);
    out_.push_back(0);
    if (another_byte) out_.push_back(0);
    Bytes done = std::move(out_);
    out_.clear();
    base_ = 0;
    length_ = laz::kMaxLength;
    return done;
  }

 private:
  // Raises the base of the interval. The 32-bit sum may wrap, which means a carry has to go into
  // bytes that were already output.
  void Add(std::uint32_t x) {
    const std::uint32_t before = base_;
    base_ += x;
    // An unsigned sum smaller than its old value has wrapped. The carry turns trailing FF bytes
    // into 00 and adds one to the first other byte: 12 FF becomes 13 00.
    if (before > base_) {
      // Carry into the bytes already written.
      for (auto it = out_.rbegin(); it != out_.rend(); ++it) {
        if (*it != 0xFF) {
          ++*it;
          break;
        }
        *it = 0;
      }
    }
  }
  // Moves the top byte of the base to the output until length_ is at least kMinLength again. The
  // loop body runs before the test, so callers check first that the length is too short.
  void Renormalize() {
    do {
      out_.push_back(static_cast<std::uint8_t>(base_ >> 24));
      base_ <<= 8;
    } while ((length_ <<= 8) < laz::kMinLength);
  }

  Bytes out_;
  std::uint32_t base_ = 0;
  std::uint32_t length_ = laz::kMaxLength;
};

// Codes an integer as its difference from a prediction. The difference is split into a magnitude
// class k, coded with a model chosen by context, and a position within that class, coded with a
// model per class shared by all contexts.
class IntegerEncoder {
 public:
  IntegerEncoder(unsigned bits, unsigned contexts, unsigned bits_high = 8)
      : range_(bits), bits_high_(bits_high) {
    // k runs from 0 to corr_bits inclusive, hence the one extra symbol.
    for (unsigned i = 0; i < contexts; ++i) bits_.emplace_back(range_.corr_bits + 1, false);
    // Class i has 2^i members, but a model never grows past 2^bits_high symbols; Write sends the
    // bits below that raw. Class 0 uses corrector0_ instead, so class i sits at index i - 1.
    for (unsigned i = 1; i <= range_.corr_bits; ++i)
      correctors_.emplace_back(i <= bits_high_ ? 1U << i : 1U << bits_high_, false);
  }

  // Context must be below the count given to the constructor. The difference is taken in 64 bits
  // because two 32-bit values can lie further apart than 32 bits hold.
  void Compress(ArithmeticEncoder& enc, std::int32_t pred, std::int32_t real, unsigned context) {
    std::int64_t corr = std::int64_t{real} - pred;
    // A difference outside corr_min to corr_max is moved by one whole range, which keeps the
    // corrections short. A corr_range of zero means wrapping at 2^32 instead.
    if (range_.corr_range != 0) {
      if (corr < range_.corr_min) {
        corr += range_.corr_range;
      } else if (corr > range_.corr_max) {
        corr -= range_.corr_range;
      }
    } else {
      corr = static_cast<std::int32_t>(static_cast<std::uint32_t>(corr));
    }
    Write(enc, static_cast<std::int32_t>(corr), bits_[context]);
  }

  // The magnitude class of the latest Compress call. Point10Encoder uses it as context for the
  // next coordinate, so it must be read before this encoder is used again.
  unsigned K() const { return k_; }

 private:
  // Class k holds the values from -(2^k - 1) to -2^(k-1) and from 2^(k-1) + 1 to 2^k. For k = 3
  // these are -7 to -4 and 5 to 8.
  void Write(ArithmeticEncoder& enc, std::int32_t c, SymbolModel& bits_model) {
    // Maps c so that its bit length is k: 0 and 1 both give 0, while -1 and 2 both give 1. The
    // negation is done in 64 bits since the lowest 32-bit value has no positive counterpart.
    std::uint32_t c1 = c <= 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(c))
                              : static_cast<std::uint32_t>(c) - 1;
    k_ = 0;
    while (c1 != 0) {
      c1 >>= 1;
      ++k_;
    }
    enc.EncodeSymbol(bits_model, k_);
    // Only 0 and 1 fall in class 0, so c is itself the bit to code.
    if (k_ == 0) {
      enc.EncodeBit(corrector0_, static_cast<std::uint32_t>(c));
      return;
    }
    // Class 32 holds just the lowest 32-bit value, so k alone identifies it and nothing more is
    // written.
    if (k_ >= 32) return;
    // Numbers the class from 0 to 2^k - 1 with the negatives first. For k = 3, -7 gives 0, -4
    // gives 3, 5 gives 4 and 8 gives 7.
    std::int64_t v = c < 0 ? std::int64_t{c} + ((std::int64_t{1} << k_) - 1) : std::int64_t{c} - 1;
    if (k_ <= bits_high_) {
      enc.EncodeSymbol(correctors_[k_ - 1], static_cast<std::uint32_t>(v));
    } else {
      // Only the top bits_high_ bits go through the model; the rest are close to noise and go out
      // raw. With k = 12 and 8 high bits, 4 low bits are raw.
      const unsigned k1 = k_ - bits_high_;
      const auto low = static_cast<std::uint32_t>(v & ((std::int64_t{1} << k1) - 1));
      enc.EncodeSymbol(correctors_[k_ - 1], static_cast<std::uint32_t>(v >> k1));
      enc.WriteBits(k1, low);
    }
  }

  CorrectorRange range_;
  unsigned bits_high_;
  unsigned k_ = 0;
  std::vector<SymbolModel> bits_;
  BitModel corrector0_;
  std::vector<SymbolModel> correctors_;
};

// ---- Item encoders ----

class ItemEncoder {
 public:
  virtual ~ItemEncoder() = default;
  // Sets the state from a chunk's first record and must run before the first Write, which codes
  // each record against the one before.
  virtual void Init(const std::uint8_t* item) = 0;
  virtual void Write(ArithmeticEncoder& enc, const std::uint8_t* item) = 0;
};

// Codes the 20 bytes shared by the record formats built here: a mask of changed fields first, then
// those fields, then x, y and z. Predictions are kept apart by return number and number of
// returns, since successive returns of a pulse differ more than like returns do.
class Point10Encoder final : public ItemEncoder {
 public:
  void Init(const std::uint8_t* item) override {
    *this = Point10Encoder();
    for (int i = 0; i < 16; ++i) {
      x_median_[i].Init();
      y_median_[i].Init();
    }
    std::memcpy(last_, item, 20);
    // Intensity is compared with last_intensity_, which starts at zero like last_height_. The raw
    // record's intensity and z therefore do not serve as predictions for the second record.
    last_[12] = last_[13] = 0;
  }

  void Write(ArithmeticEncoder& enc, const std::uint8_t* item) override {
    // Bits 0 to 2 of byte 14 hold the return number and bits 3 to 5 the number of returns. The two
    // tables turn the pair into m, which selects medians and intensity, and l, which selects the
    // last height.
    const unsigned r = item[14] & 7;
    const unsigned n = (item[14] >> 3) & 7;
    const unsigned m = laz::kNumberReturnMap[n][r];
    const unsigned l = laz::kNumberReturnLevel[n][r];
    const auto intensity = Load<std::uint16_t>(item + 12);
    // One bit per field, from byte 14 at bit 5 down to the 16-bit field at offset 18 at bit 0. A
    // record that changes none of them costs a single symbol here.
    const std::uint32_t changed =
        ((last_[14] != item[14]) << 5) | ((last_intensity_[m] != intensity) << 4) |
        ((last_[15] != item[15]) << 3) | ((last_[16] != item[16]) << 2) |
        ((last_[17] != item[17]) << 1) |
        (Load<std::uint16_t>(last_ + 18) != Load<std::uint16_t>(item + 18));
    enc.EncodeSymbol(changed_values_, changed);
    // Byte 14 has to come first among the fields, because m, l and the scan angle model below all
    // depend on its new value.
    if (changed & 32) enc.EncodeSymbol(Model(bit_byte_, last_[14]), item[14]);
    if (changed & 16) {
      ic_intensity_.Compress(enc, last_intensity_[m], intensity, m < 3 ? m : 3);
      last_intensity_[m] = intensity;
    }
    if (changed & 8) enc.EncodeSymbol(Model(classification_, last_[15]), item[15]);
    if (changed & 4)
      enc.EncodeSymbol(scan_angle_rank_[(item[14] >> 6) & 1], FoldByte(item[16] - last_[16]));
    if (changed & 2) enc.EncodeSymbol(Model(user_data_, last_[17]), item[17]);
    if (changed & 1)
      ic_point_source_id_.Compress(enc, Load<std::uint16_t>(last_ + 18),
                                   Load<std::uint16_t>(item + 18), 0);
    const unsigned single = n == 1 ? 1 : 0;
    // Subtracts as unsigned so that coordinates far apart wrap instead of overflowing a signed
    // integer.
    std::int32_t diff =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(Load<std::int32_t>(item)) -
                                  static_cast<std::uint32_t>(Load<std::int32_t>(last_)));
    // The step in x is predicted by the running median of earlier steps for the same m, and the
    // median is fed only after coding, when a decoder also knows the step.
    ic_dx_.Compress(enc, x_median_[m].Get(), diff, single);
    x_median_[m].Add(diff);
    unsigned k_bits = ic_dx_.K();
    diff = static_cast<std::int32_t>(static_cast<std::uint32_t>(Load<std::int32_t>(item + 4)) -
                                     static_cast<std::uint32_t>(Load<std::int32_t>(last_ + 4)));
    // The size class of the x correction hints at that of y. It is rounded down to even and capped
    // at 20, and single fills the odd slot: class 13 with a single return gives 12 + 1 = 13. The
    // highest context is 21, hence the 22 contexts of ic_dy_.
    ic_dy_.Compress(enc, y_median_[m].Get(), diff, single + (k_bits < 20 ? (k_bits & ~1U) : 20));
    y_median_[m].Add(diff);
    // z uses the mean of the x and y classes, capped at 18, so its contexts end at 19. Unlike x
    // and y, it is predicted by the last height itself and not by a median of steps.
    k_bits = (ic_dx_.K() + ic_dy_.K()) / 2;
    const auto z = Load<std::int32_t>(item + 8);
    ic_z_.Compress(enc, last_height_[l], z, single + (k_bits < 18 ? (k_bits & ~1U) : 18));
    last_height_[l] = z;
    std::memcpy(last_, item, 20);
  }

 private:
  // Creates the table and its models on first use, as few of the 256 contexts tend to occur. The
  // context is the field's previous value.
  static SymbolModel& Model(std::vector<std::unique_ptr<SymbolModel>>& table,
                            std::uint8_t context) {
    if (table.empty()) table.resize(256);
    if (!table[context]) table[context] = std::make_unique<SymbolModel>(256, false);
    return *table[context];
  }

  std::uint8_t last_[20] = {};
  std::uint16_t last_intensity_[16] = {};
  laz::StreamingMedian5 x_median_[16], y_median_[16];
  std::int32_t last_height_[8] = {};
  SymbolModel changed_values_{64, false};
  SymbolModel scan_angle_rank_[2] = {SymbolModel(256, false), SymbolModel(256, false)};
  std::vector<std::unique_ptr<SymbolModel>> bit_byte_, classification_, user_data_;
  IntegerEncoder ic_intensity_{16, 4}, ic_point_source_id_{16, 1}, ic_dx_{32, 2}, ic_dy_{32, 22},
      ic_z_{32, 20};
};

// Codes 8-byte times as integers made of their bit patterns. It follows four interleaved time
// sequences, each with its last time and a typical step, so that a jump back to a known one costs
// little.
class GpsTime11Encoder final : public ItemEncoder {
 public:
  void Init(const std::uint8_t* item) override {
    *this = GpsTime11Encoder();
    seq_.time[0] = Load<std::uint64_t>(item);
  }

  void Write(ArithmeticEncoder& enc, const std::uint8_t* item) override {
    const auto now = Load<std::int64_t>(item);
    const unsigned last = seq_.last;
    const auto previous = static_cast<std::int64_t>(seq_.time[last]);
    // Without a known step there is no ratio to code, so a small model is used: 0 for an unchanged
    // time, 1 for a 32-bit step, 2 for a full time and 3 to 5 for a switch to another sequence.
    if (seq_.diff[last] == 0) {
      if (now == previous) {
        enc.EncodeSymbol(zero_diff_, 0);
        return;
      }
      const std::int64_t diff = Minus(now, previous);
      if (FitsInt32(diff)) {
        enc.EncodeSymbol(zero_diff_, 1);
        ic_.Compress(enc, 0, static_cast<std::int32_t>(diff), 0);
        seq_.diff[last] = static_cast<std::int32_t>(diff);
        seq_.extreme[last] = 0;
      } else if (int other = OtherSequence(now); other != 0) {
        enc.EncodeSymbol(zero_diff_, static_cast<std::uint32_t>(other + 2));
        seq_.last = (last + other) & 3;
        // Codes the same time again within the chosen sequence. OtherSequence has made sure that
        // the step fits 32 bits there, so this goes only one level deep.
        Write(enc, item);
        return;
      } else {
        enc.EncodeSymbol(zero_diff_, 2);
        WriteFull(enc, now);
      }
      // WriteFull has called seq_.Start since last was read, so the index is taken from seq_
      // again.
      seq_.time[seq_.last] = static_cast<std::uint64_t>(now);
      return;
    }
    if (now == previous) {
      enc.EncodeSymbol(multi_, laz::kGpsMultiUnchanged);
      return;
    }
    const std::int64_t diff64 = Minus(now, previous);
    if (FitsInt32(diff64)) {
      const auto diff = static_cast<std::int32_t>(diff64);
      const std::int32_t last_diff = seq_.diff[last];
      // Clamped so the cast stays defined; every ratio beyond the codes' range codes alike.
      const float ratio =
          std::clamp(static_cast<float>(diff) / static_cast<float>(last_diff), -1e6f, 1e6f);
      // Rounds to the nearest whole multiple, halves away from zero: a step of 250 after 100 gives
      // 2.5 and so 3. last_diff cannot be zero, as that case returned above.
      const auto multi = static_cast<std::int32_t>(ratio >= 0 ? ratio + 0.5f : ratio - 0.5f);
      // Multiplies as unsigned so that a large multiple wraps instead of overflowing. Compress
      // only needs a prediction that a decoder can recompute.
      auto predict = [last_diff](std::int32_t factor) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(factor) *
                                         static_cast<std::uint32_t>(last_diff));
      };
      if (multi == 1) {
        enc.EncodeSymbol(multi_, 1);
        ic_.Compress(enc, last_diff, diff, 1);
        seq_.extreme[last] = 0;
      } else if (multi > 0) {
        // Multiples below kGpsMulti have their own code; larger ones share the code kGpsMulti and
        // are predicted from that multiple. The sequence is told of such a step through
        // CountExtreme.
        if (multi < laz::kGpsMulti) {
          enc.EncodeSymbol(multi_, static_cast<std::uint32_t>(multi));
          ic_.Compress(enc, predict(multi), diff, multi < 10 ? 2 : 3);
        } else {
          enc.EncodeSymbol(multi_, laz::kGpsMulti);
          ic_.Compress(enc, predict(laz::kGpsMulti), diff, 4);
          seq_.CountExtreme(diff);
        }
      } else if (multi < 0) {
        // Negative multiples take the codes above kGpsMulti: -1 becomes kGpsMulti + 1, and so on
        // down to the limit kGpsMultiMinus.
        if (multi > laz::kGpsMultiMinus) {
          enc.EncodeSymbol(multi_, static_cast<std::uint32_t>(laz::kGpsMulti - multi));
          ic_.Compress(enc, predict(multi), diff, 5);
        } else {
          enc.EncodeSymbol(multi_,
                           static_cast<std::uint32_t>(laz::kGpsMulti - laz::kGpsMultiMinus));
          ic_.Compress(enc, predict(laz::kGpsMultiMinus), diff, 6);
          seq_.CountExtreme(diff);
        }
      } else {
        // The step is less than half the known one, so zero is a better prediction than any
        // multiple.
        enc.EncodeSymbol(multi_, 0);
        ic_.Compress(enc, 0, diff, 7);
        seq_.CountExtreme(diff);
      }
    } else if (int other = OtherSequence(now); other != 0) {
      enc.EncodeSymbol(multi_, laz::kGpsMultiCodeFull + static_cast<std::uint32_t>(other));
      seq_.last = (last + other) & 3;
      Write(enc, item);
      return;
    } else {
      enc.EncodeSymbol(multi_, laz::kGpsMultiCodeFull);
      WriteFull(enc, now);
    }
    seq_.time[seq_.last] = static_cast<std::uint64_t>(now);
  }

 private:
  // Differences of the times' bit patterns wrap, as the coder's 64-bit arithmetic does.
  static std::int64_t Minus(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
  }
  static bool FitsInt32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() &&
           v <= std::numeric_limits<std::int32_t>::max();
  }
  // Returns how many places ahead, 1 to 3, the first sequence within 32 bits of now lies. The
  // current sequence is not searched, so 0 is free to mean none.
  int OtherSequence(std::int64_t now) const {
    for (int i = 1; i < 4; ++i) {
      if (FitsInt32(Minus(now, static_cast<std::int64_t>(seq_.time[(seq_.last + i) & 3]))))
        return i;
    }
    return 0;
  }
  // Predicts the high 32 bits from the current sequence and writes the low 32 raw. Start must come
  // last, since the prediction reads the old sequence's time.
  void WriteFull(ArithmeticEncoder& enc, std::int64_t now) {
    const auto bits = static_cast<std::uint64_t>(now);
    ic_.Compress(enc, static_cast<std::int32_t>(seq_.time[seq_.last] >> 32),
                 static_cast<std::int32_t>(bits >> 32), 8);
    enc.WriteInt(static_cast<std::uint32_t>(bits));
    seq_.Start(bits);
  }

  laz::GpsTimeSequences seq_;
  SymbolModel multi_{laz::kGpsMultiTotal, false};
  SymbolModel zero_diff_{6, false};
  // Contexts: 0 for a first step, 1 to 7 for the kinds of multiple, 8 for the high half of a full
  // time.
  IntegerEncoder ic_{32, 9};
};

// Codes three 16-bit colour channels byte by byte, using the change in the first channel to
// predict the other two.
class Rgb12Encoder final : public ItemEncoder {
 public:
  void Init(const std::uint8_t* item) override {
    *this = Rgb12Encoder();
    for (int i = 0; i < 3; ++i) last_[i] = Load<std::uint16_t>(item + 2 * i);
  }

  void Write(ArithmeticEncoder& enc, const std::uint8_t* item) override {
    std::uint16_t c[3];
    for (int i = 0; i < 3; ++i) c[i] = Load<std::uint16_t>(item + 2 * i);
    auto lo = [](std::uint16_t v) { return static_cast<std::int32_t>(v & 0xFF); };
    auto hi = [](std::uint16_t v) { return static_cast<std::int32_t>(v >> 8); };
    // Bits 0 to 5 mark the changed low and high bytes of each channel in turn. Bit 6 is set when
    // the channels are not all equal.
    std::uint32_t sym = (lo(last_[0]) != lo(c[0])) << 0;
    sym |= (hi(last_[0]) != hi(c[0])) << 1;
    sym |= (lo(last_[1]) != lo(c[1])) << 2;
    sym |= (hi(last_[1]) != hi(c[1])) << 3;
    sym |= (lo(last_[2]) != lo(c[2])) << 4;
    sym |= (hi(last_[2]) != hi(c[2])) << 5;
    sym |= (lo(c[0]) != lo(c[1]) || lo(c[0]) != lo(c[2]) || hi(c[0]) != hi(c[1]) ||
            hi(c[0]) != hi(c[2]))
           << 6;
    enc.EncodeSymbol(byte_used_, sym);
    std::int32_t diff_l = lo(c[0]) - lo(last_[0]);
    std::int32_t diff_h = hi(c[0]) - hi(last_[0]);
    if (sym & 1) enc.EncodeSymbol(diff_[0], FoldByte(diff_l));
    if (sym & 2) enc.EncodeSymbol(diff_[1], FoldByte(diff_h));
    // With bit 6 clear the point is grey, and the first channel alone tells a decoder all three.
    if (sym & 64) {
      if (sym & 4)
        enc.EncodeSymbol(diff_[2], FoldByte(lo(c[1]) - laz::ClampByte(diff_l + lo(last_[1]))));
      if (sym & 16) {
        // The third channel expects the mean change of the other two. If the first rose by 4 and
        // the second by 2, it is predicted to rise by 3. diff_l is overwritten here, so the second
        // channel must be coded before.
        diff_l = (diff_l + lo(c[1]) - lo(last_[1])) / 2;
        enc.EncodeSymbol(diff_[4], FoldByte(lo(c[2]) - laz::ClampByte(diff_l + lo(last_[2]))));
      }
      if (sym & 8)
        enc.EncodeSymbol(diff_[3], FoldByte(hi(c[1]) - laz::ClampByte(diff_h + hi(last_[1]))));
      if (sym & 32) {
        diff_h = (diff_h + hi(c[1]) - hi(last_[1])) / 2;
        enc.EncodeSymbol(diff_[5], FoldByte(hi(c[2]) - laz::ClampByte(diff_h + hi(last_[2]))));
      }
    }
    std::copy(c, c + 3, last_);
  }

 private:
  std::uint16_t last_[3] = {};
  SymbolModel byte_used_{128, false};
  SymbolModel diff_[6] = {SymbolModel(256, false), SymbolModel(256, false),
                          SymbolModel(256, false), SymbolModel(256, false),
                          SymbolModel(256, false), SymbolModel(256, false)};
};

// Codes each extra byte as its difference from the same byte of the previous record, with one
// model per position.
class ByteEncoder final : public ItemEncoder {
 public:
  explicit ByteEncoder(std::size_t count) : count_(count) {}
  void Init(const std::uint8_t* item) override {
    // Resets member by member rather than assigning a fresh object, because count_ has to survive.
    last_.assign(item, item + count_);
    models_.clear();
    for (std::size_t i = 0; i < count_; ++i) models_.emplace_back(256, false);
  }
  void Write(ArithmeticEncoder& enc, const std::uint8_t* item) override {
    for (std::size_t i = 0; i < count_; ++i) {
      enc.EncodeSymbol(models_[i], FoldByte(item[i] - last_[i]));
      last_[i] = item[i];
    }
  }

 private:
  std::size_t count_;
  Bytes last_;
  std::vector<SymbolModel> models_;
};

struct ItemSpec {
  std::uint16_t type, size;
};

// Lists the parts in the order of their bytes in the record, as CompressChunk walks it by adding
// up sizes. For format 3 they come to 20 + 8 + 6 = 34 bytes, plus the extra bytes. It covers
// formats 0 to 3.
std::vector<ItemSpec> ItemsOf(unsigned format, unsigned extra) {
  std::vector<ItemSpec> items = {{laz::kItemPoint10, 20}};
  if (format == 1 || format == 3) items.push_back({laz::kItemGpsTime11, 8});
  if (format == 2 || format == 3) items.push_back({laz::kItemRgb12, 6});
  if (extra > 0) items.push_back({laz::kItemByte, static_cast<std::uint16_t>(extra)});
  return items;
}

// One chunk: the first record raw, the rest through the items' encoders.
Bytes CompressChunk(const std::vector<ItemSpec>& specs, const std::vector<Bytes>& records,
                    std::size_t begin, std::size_t end) {
  // items and specs are walked by the same index below, so each spec must yield exactly one
  // encoder.
  std::vector<std::unique_ptr<ItemEncoder>> items;
  for (const ItemSpec& spec : specs) {
    if (spec.type == laz::kItemPoint10) items.push_back(std::make_unique<Point10Encoder>());
    if (spec.type == laz::kItemGpsTime11) items.push_back(std::make_unique<GpsTime11Encoder>());
    if (spec.type == laz::kItemRgb12) items.push_back(std::make_unique<Rgb12Encoder>());
    if (spec.type == laz::kItemByte) items.push_back(std::make_unique<ByteEncoder>(spec.size));
  }
  // Needs begin below end. In a chunk of one record the coder still adds its closing bytes after
  // the raw record.
  Bytes out(records[begin]);
  std::size_t offset = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i]->Init(records[begin].data() + offset);
    offset += specs[i].size;
  }
  // All items share one coder, and their symbols are interleaved record by record. The models
  // start afresh with each chunk, so a chunk can be decoded without the ones before it.
  ArithmeticEncoder enc;
  for (std::size_t p = begin + 1; p < end; ++p) {
    offset = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      items[i]->Write(enc, records[p].data() + offset);
      offset += specs[i].size;
    }
  }
  const Bytes code = enc.Done();
  out.insert(out.end(), code.begin(), code.end());
  return out;
}

}  // namespace

// format indexes the table directly and must be from 0 to 10.
unsigned BaseRecordLength(unsigned format) {
  static constexpr unsigned kLengths[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
  return kLengths[format];
}

// The same seed gives the same records on a given standard library; the distribution's algorithm
// may differ between libraries. The values mix steady runs with sudden jumps so that both the
// cheap and the costly coding paths are taken.
std::vector<Bytes> MakeRecords(unsigned format, unsigned extra_bytes, std::size_t count,
                               std::uint32_t seed, bool wide_color) {
  std::mt19937 rng(seed);
  auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const unsigned length = BaseRecordLength(format) + extra_bytes;
  std::vector<Bytes> records;
  std::int32_t x = 100000, y = -50000, z = 2000;
  double gps = 123456.789;
  unsigned returns = 1, this_return = 1;
  std::uint16_t rgb[3] = {1000, 2000, 3000};
  for (std::size_t i = 0; i < count; ++i) {
    Bytes r(length, 0);
    // Starts a new pulse once all returns of the last are used up, so return numbers run 1, 2 and
    // so on up to a random count of at most 5.
    if (this_return > returns) {
      returns = static_cast<unsigned>(uniform(1, 5));
      this_return = 1;
    }
    x += uniform(-40, 60);
    y += uniform(-20, 20);
    z += i % 97 == 0 ? uniform(-3000, 3000) : uniform(-15, 15);
    Store(r, 0, x);
    Store(r, 4, y);
    Store(r, 8, z);
    Store(r, 12, static_cast<std::uint16_t>(i % 11 == 0 ? uniform(0, 65535) : uniform(0, 300)));
    const bool scan_direction = (i / 50) % 2 == 1;
    const bool edge = i % 200 == 0;
    r[14] = static_cast<std::uint8_t>((this_return & 7) | ((returns & 7) << 3) |
                                      (scan_direction << 6) | (edge << 7));
    ++this_return;
    r[15] = static_cast<std::uint8_t>(i % 13 == 0 ? uniform(0, 31) : 2);
    r[16] = static_cast<std::uint8_t>(static_cast<std::int8_t>(uniform(-30, 30)));
    r[17] = static_cast<std::uint8_t>(i % 7 == 0 ? uniform(0, 255) : 0);
    Store(r, 18, static_cast<std::uint16_t>(i % 1000 == 0 ? uniform(0, 65535) : 17));
    std::size_t next = 20;
    if (format == 1 || format == 3) {
      // Regular pulses, now and then a jump far ahead or back.
      gps += i % 500 == 0 ? uniform(-100000, 100000) : (i % 3 == 0 ? 0.0 : 1e-5 * uniform(1, 3));
      Store(r, next, gps);
      next += 8;
    }
    if (format == 2 || format == 3) {
      // Without wide_color the first clamp already pulls the starting values down to 255, so the
      // high bytes stay zero. With it, both bytes of a channel vary.
      for (auto& channel : rgb) {
        const int step = wide_color ? uniform(-900, 900) : uniform(-9, 9);
        channel = static_cast<std::uint16_t>(
            std::clamp<int>(channel + step, 0, wide_color ? 65535 : 255));
      }
      if (i % 5 == 0) rgb[1] = rgb[2] = rgb[0];  // grey points: the coder's shortcut
      for (int c = 0; c < 3; ++c) Store(r, next + 2 * c, rgb[c]);
    }
    // Three records in four carry the fixed value e, so the extra bytes often repeat.
    for (unsigned e = 0; e < extra_bytes; ++e)
      r[BaseRecordLength(format) + e] = static_cast<std::uint8_t>(i % 4 == 0 ? uniform(0, 255) : e);
    records.push_back(std::move(r));
  }
  return records;
}

// Returns the whole file as bytes. Offsets are known only as parts are appended, so the place of
// the chunk table is filled in afterwards.
Bytes WriteLas(const LasFile& file) {
  const unsigned length = BaseRecordLength(file.format) + file.extra_bytes;
  for (const Bytes& record : file.records) {
    if (record.size() != length) throw std::invalid_argument("record of the wrong length");
  }
  const std::size_t header_size =
      file.version_minor >= 4 ? 375 : (file.version_minor == 3 ? 235 : 227);
  Bytes vlr;
  std::vector<ItemSpec> items;
  if (file.compressed) {
    items = ItemsOf(file.format, file.extra_bytes);
    Put<std::uint16_t>(vlr, 0);
    const char user[16] = "laszip encoded";
    vlr.insert(vlr.end(), user, user + 16);
    Put<std::uint16_t>(vlr, 22204);
    // The payload is 34 fixed bytes, from the compressor field through the item count, plus 6 per
    // item: type, size and version at 2 bytes each. Adding a field below means changing this sum.
    Put<std::uint16_t>(vlr, static_cast<std::uint16_t>(34 + 6 * items.size()));
    vlr.resize(vlr.size() + 32, 0);  // description
    Put<std::uint16_t>(vlr, laz::kCompressorPointwiseChunked);
    Put<std::uint16_t>(vlr, 0);
    vlr.push_back(2);
    vlr.push_back(2);
    Put<std::uint16_t>(vlr, 0);
    Put<std::uint32_t>(vlr, 0);
    Put<std::uint32_t>(vlr, file.chunk_size);
    Put<std::int64_t>(vlr, -1);
    Put<std::int64_t>(vlr, -1);
    Put<std::uint16_t>(vlr, static_cast<std::uint16_t>(items.size()));
    for (const ItemSpec& item : items) {
      Put<std::uint16_t>(vlr, item.type);
      Put<std::uint16_t>(vlr, item.size);
      Put<std::uint16_t>(vlr, 2);
    }
  }
  Bytes out(header_size, 0);
  std::memcpy(out.data(), "LASF", 4);
  out[24] = 1;
  out[25] = static_cast<std::uint8_t>(file.version_minor);
  std::memcpy(out.data() + 26, "veltra tests", 12);
  Store<std::uint16_t>(out, 94, static_cast<std::uint16_t>(header_size));
  // Points start right after the header and the one optional record, so vlr must be complete by
  // now.
  Store<std::uint32_t>(out, 96, static_cast<std::uint32_t>(header_size + vlr.size()));
  Store<std::uint32_t>(out, 100, file.compressed ? 1 : 0);
  // The top bit of the format byte marks compressed points; the low bits keep the format.
  out[104] = static_cast<std::uint8_t>(file.format | (file.compressed ? 0x80 : 0));
  Store<std::uint16_t>(out, 105, static_cast<std::uint16_t>(length));
  const std::uint64_t count = file.records.size();
  const bool legacy = file.format < 6;
  // Formats 6 and up leave the old 32-bit count at zero and rely on the 64-bit one, which exists
  // only in the 375-byte header.
  Store<std::uint32_t>(out, offsets::kPointCount, legacy ? static_cast<std::uint32_t>(count) : 0);
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  for (std::size_t i = 0; i < file.records.size(); ++i) {
    for (int a = 0; a < 3; ++a) {
      const double v =
          Load<std::int32_t>(file.records[i].data() + 4 * a) * file.scale[a] + file.offset[a];
      // The first record sets both bounds; starting from the zeros would wrongly pull the origin
      // into the box. Those zeros remain only when there are no records.
      lo[a] = i == 0 ? v : std::min(lo[a], v);
      hi[a] = i == 0 ? v : std::max(hi[a], v);
    }
  }
  for (int a = 0; a < 3; ++a) {
    Store(out, 131 + 8 * a, file.scale[a]);
    Store(out, 155 + 8 * a, file.offset[a]);
    // Each axis stores its maximum before its minimum, hence the stride of 16.
    Store(out, 179 + 16 * a, hi[a]);
    Store(out, 187 + 16 * a, lo[a]);
  }
  if (header_size >= 375) Store<std::uint64_t>(out, offsets::kPointCount64, count);
  out.insert(out.end(), vlr.begin(), vlr.end());

  if (!file.compressed) {
    for (const Bytes& record : file.records) out.insert(out.end(), record.begin(), record.end());
    return out;
  }
  const std::size_t table_field = out.size();
  // Holds the place of the chunk table's offset. It stays -1 when chunk_table is false and no
  // table is written.
  Put<std::int64_t>(out, -1);
  std::vector<std::uint32_t> chunk_bytes;
  // chunk_size must be above zero or begin would not advance. The last chunk may be short: 2500
  // records in chunks of 1000 give 1000, 1000 and 500.
  for (std::size_t begin = 0; begin < file.records.size(); begin += file.chunk_size) {
    const std::size_t end = std::min<std::size_t>(begin + file.chunk_size, file.records.size());
    const Bytes chunk = CompressChunk(items, file.records, begin, end);
    chunk_bytes.push_back(static_cast<std::uint32_t>(chunk.size()));
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  if (!file.chunk_table) return out;
  Store<std::int64_t>(out, table_field, static_cast<std::int64_t>(out.size()));
  Put<std::uint32_t>(out, 0);
  Put<std::uint32_t>(out, static_cast<std::uint32_t>(chunk_bytes.size()));
  ArithmeticEncoder enc;
  IntegerEncoder ic(32, 2);
  std::uint32_t previous = 0;
  for (std::uint32_t bytes : chunk_bytes) {
    // Each size is predicted by the one before, starting from 0: sizes 5000 and 5100 are coded as
    // 5000 and 100.
    ic.Compress(enc, static_cast<std::int32_t>(previous), static_cast<std::int32_t>(bytes), 1);
    previous = bytes;
  }
  const Bytes table = enc.Done();
  out.insert(out.end(), table.begin(), table.end());
  return out;
}

// Replaces an existing file. Binary mode keeps newline bytes from being translated on Windows.
void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // Covers a failed open as well, because the stream stays in its failed state through the write.
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace las::test
