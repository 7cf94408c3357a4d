// The adaptive probability models of the LAZ arithmetic coder and the small
// helpers its point items share. Encoder and decoder must update the models in
// lock step, so both sides use these very classes.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace laz {

// Thrown for compressed data that cannot be decoded.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Little-endian fields of the file's records (the machine's own order here).
template <typename T>
T Load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void Store(std::uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

inline constexpr std::uint32_t kMinLength = 0x01000000U;
inline constexpr std::uint32_t kMaxLength = 0xFFFFFFFFU;
inline constexpr unsigned kBitLengthShift = 13;
inline constexpr std::uint32_t kBitMaxCount = 1U << kBitLengthShift;
inline constexpr unsigned kSymbolLengthShift = 15;
inline constexpr std::uint32_t kSymbolMaxCount = 1U << kSymbolLengthShift;

// A binary model: the probability of a 0, refreshed on a growing cycle.
class BitModel {
 public:
  BitModel() { Init(); }
  void Init() {
    bit_0_count = 1;
    bit_count = 2;
    bit_0_prob = 1U << (kBitLengthShift - 1);
    update_cycle = bits_until_update = 4;
  }
  void Update() {
    if ((bit_count += update_cycle) > kBitMaxCount) {
      bit_count = (bit_count + 1) >> 1;
      bit_0_count = (bit_0_count + 1) >> 1;
      if (bit_0_count == bit_count) ++bit_count;
    }
    const std::uint32_t scale = 0x80000000U / bit_count;
    bit_0_prob = (bit_0_count * scale) >> (31 - kBitLengthShift);
    update_cycle = (5 * update_cycle) >> 2;
    if (update_cycle > 64) update_cycle = 64;
    bits_until_update = update_cycle;
  }

  std::uint32_t bit_0_count, bit_count, bit_0_prob, update_cycle, bits_until_update;
};

// A model of `symbols` symbols (2 to 2048). With `decoder_table` a lookup
// table narrows the symbol search; it changes nothing in the results.
class SymbolModel {
 public:
  explicit SymbolModel(std::uint32_t symbol_count, bool decoder_table = true)
      : symbols(symbol_count) {
    if (symbols < 2 || symbols > 2048) throw Error("invalid symbol count of a LAZ model");
    last_symbol = symbols - 1;
    if (decoder_table && symbols > 16) {
      unsigned table_bits = 3;
      while (symbols > (1U << (table_bits + 2))) ++table_bits;
      table_size = 1U << table_bits;
      table_shift = kSymbolLengthShift - table_bits;
      table.assign(table_size + 2, 0);
    }
    distribution.assign(symbols, 0);
    symbol_count_.assign(symbols, 1);
    Init();
  }

  void Init() {
    total_count = 0;
    update_cycle = symbols;
    std::fill(symbol_count_.begin(), symbol_count_.end(), 1U);
    Update();
    symbols_until_update = update_cycle = (symbols + 6) >> 1;
  }

  void Update() {
    if ((total_count += update_cycle) > kSymbolMaxCount) {
      total_count = 0;
      for (std::uint32_t& count : symbol_count_) total_count += (count = (count + 1) >> 1);
    }
    std::uint32_t sum = 0;
    const std::uint32_t scale = 0x80000000U / total_count;
    if (table_size == 0) {
      for (std::uint32_t k = 0; k < symbols; ++k) {
        distribution[k] = (scale * sum) >> (31 - kSymbolLengthShift);
        sum += symbol_count_[k];
      }
    } else {
      std::uint32_t s = 0;
      for (std::uint32_t k = 0; k < symbols; ++k) {
        distribution[k] = (scale * sum) >> (31 - kSymbolLengthShift);
        sum += symbol_count_[k];
        const std::uint32_t w = distribution[k] >> table_shift;
        while (s < w) table[++s] = k - 1;
      }
      table[0] = 0;
      while (s <= table_size) table[++s] = symbols - 1;
    }
    update_cycle = (5 * update_cycle) >> 2;
    const std::uint32_t max_cycle = (symbols + 6) << 3;
    if (update_cycle > max_cycle) update_cycle = max_cycle;
    symbols_until_update = update_cycle;
  }

  void Count(std::uint32_t symbol) {
    ++symbol_count_[symbol];
    if (--symbols_until_update == 0) Update();
  }

  std::uint32_t symbols;
  std::uint32_t last_symbol = 0;
  std::uint32_t total_count = 0, update_cycle = 0, symbols_until_update = 0;
  std::uint32_t table_size = 0, table_shift = 0;
  std::vector<std::uint32_t> distribution;
  std::vector<std::uint32_t> table;

 private:
  std::vector<std::uint32_t> symbol_count_;
};

// Keeps the median of the last five values added, in the coder's own
// alternating insertion order.
class StreamingMedian5 {
 public:
  void Init() {
    values = {0, 0, 0, 0, 0};
    high = true;
  }
  void Add(std::int32_t v) {
    if (high) {
      if (v < values[2]) {
        values[4] = values[3];
        values[3] = values[2];
        if (v < values[0]) {
          values[2] = values[1];
          values[1] = values[0];
          values[0] = v;
        } else if (v < values[1]) {
          values[2] = values[1];
          values[1] = v;
        } else {
          values[2] = v;
        }
      } else {
        if (v < values[3]) {
          values[4] = values[3];
          values[3] = v;
        } else {
          values[4] = v;
        }
        high = false;
      }
    } else {
      if (values[2] < v) {
        values[0] = values[1];
        values[1] = values[2];
        if (values[4] < v) {
          values[2] = values[3];
          values[3] = values[4];
          values[4] = v;
        } else if (values[3] < v) {
          values[2] = values[3];
          values[3] = v;
        } else {
          values[2] = v;
        }
      } else {
        if (values[1] < v) {
          values[0] = values[1];
          values[1] = v;
        } else {
          values[0] = v;
        }
        high = true;
      }
    }
  }
  std::int32_t Get() const { return values[2]; }

 private:
  std::array<std::int32_t, 5> values{};
  bool high = true;
};

// Context tables of the POINT10 item, indexed [number of returns][return number].
inline constexpr std::uint8_t kNumberReturnMap[8][8] = {
    {15, 14, 13, 12, 11, 10, 9, 8},  {14, 0, 1, 3, 6, 10, 10, 9},
    {13, 1, 2, 4, 7, 11, 11, 10},    {12, 3, 4, 5, 8, 12, 12, 11},
    {11, 6, 7, 8, 9, 13, 13, 12},    {10, 10, 11, 12, 13, 14, 14, 13},
    {9, 10, 11, 12, 13, 14, 15, 14}, {8, 9, 10, 11, 12, 13, 14, 15}};
inline constexpr std::uint8_t kNumberReturnLevel[8][8] = {
    {0, 1, 2, 3, 4, 5, 6, 7}, {1, 0, 1, 2, 3, 4, 5, 6}, {2, 1, 0, 1, 2, 3, 4, 5},
    {3, 2, 1, 0, 1, 2, 3, 4}, {4, 3, 2, 1, 0, 1, 2, 3}, {5, 4, 3, 2, 1, 0, 1, 2},
    {6, 5, 4, 3, 2, 1, 0, 1}, {7, 6, 5, 4, 3, 2, 1, 0}};

// A byte difference folded into 0..255, and a sum clamped there.
inline std::uint8_t FoldByte(std::int32_t n) {
  return static_cast<std::uint8_t>(n & 0xFF);
}
inline std::int32_t ClampByte(std::int32_t n) {
  return n <= 0 ? 0 : (n >= 255 ? 255 : n);
}

// The GPS time item's multiplier codes.
inline constexpr std::int32_t kGpsMulti = 500;
inline constexpr std::int32_t kGpsMultiMinus = -10;
inline constexpr std::uint32_t kGpsMultiUnchanged = kGpsMulti - kGpsMultiMinus + 1;
inline constexpr std::uint32_t kGpsMultiCodeFull = kGpsMulti - kGpsMultiMinus + 2;
inline constexpr std::uint32_t kGpsMultiTotal = kGpsMulti - kGpsMultiMinus + 6;

// The four time sequences the GPS time item predicts from: each its last
// time, its last difference, and how often that difference was far off.
struct GpsTimeSequences {
  unsigned last = 0, next = 0;
  std::uint64_t time[4] = {};
  std::int32_t diff[4] = {};
  std::int32_t extreme[4] = {};

  // A difference far from the prediction becomes the prediction once it recurs.
  void CountExtreme(std::int32_t d) {
    if (++extreme[last] > 3) {
      diff[last] = d;
      extreme[last] = 0;
    }
  }
  // A time too far from every sequence starts the next one.
  void Start(std::uint64_t t) {
    next = (next + 1) & 3;
    last = next;
    time[last] = t;
    diff[last] = 0;
    extreme[last] = 0;
  }
};

// The integer coder's corrector range for `bits` (0 or 32: the whole 32-bit range).
struct CorrectorRange {
  explicit CorrectorRange(unsigned bits) {
    if (bits > 0 && bits < 32) {
      corr_bits = bits;
      corr_range = 1U << bits;
      corr_min = -static_cast<std::int32_t>(corr_range / 2);
      corr_max = static_cast<std::int32_t>(corr_min + corr_range - 1);
    }
  }
  unsigned corr_bits = 32;
  std::uint32_t corr_range = 0;
  std::int32_t corr_min = INT32_MIN;
  std::int32_t corr_max = INT32_MAX;
};

// Item types and the compressor kinds of the LAZ record.
enum ItemType : std::uint16_t {
  kItemByte = 0,
  kItemPoint10 = 6,
  kItemGpsTime11 = 7,
  kItemRgb12 = 8,
  kItemWavePacket13 = 9,
  kItemPoint14 = 10,
};
enum Compressor : std::uint16_t {
  kCompressorNone = 0,
  kCompressorPointwise = 1,
  kCompressorPointwiseChunked = 2,
  kCompressorLayeredChunked = 3,
};

}  // namespace laz
