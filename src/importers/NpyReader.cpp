/*
 * Decodes NumPy arrays from a file, a zip member or a memory image, and encodes them back into the
 * same format. Each origin is wrapped in a Source, so one routine parses the header and another
 * fetches the elements whatever the bytes come from. The header must be consumed first: it fixes
 * the shape, element size and byte order, and what the source then has left bounds the allocation
 * for the elements. Writing goes the other way, building the whole image in memory before a file
 * is opened.
 */
#include "importers/NpyReader.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace cnpy {

namespace {

constexpr char kMagic[] = "\x93NUMPY";
constexpr std::size_t kMagicLength = 6;
// NumPy itself writes headers of a few hundred bytes; a longer one is not a
// NumPy file and must not make us allocate.
constexpr std::uint32_t kMaxHeaderLength = 1u << 20;
// Deflate cannot expand data by more than about 1032 times; a member that
// claims more than this is lying about its size.
constexpr std::uint64_t kMaxDeflateRatio = 1100;

// Where the bytes of one ".npy" image come from.
class Source {
 public:
  virtual ~Source() = default;
  // Reads up to n bytes; returns how many were read.
  virtual std::size_t Read(char* out, std::size_t n) = 0;
  // The bytes still to come.
  virtual std::uint64_t Remaining() const = 0;
};

// Borrows the bytes, which must outlive it. Each read is cut to what is left, so offset_ never
// passes length_ and the subtraction cannot wrap.
class MemorySource : public Source {
 public:
  MemorySource(const unsigned char* bytes, std::size_t length) : bytes_(bytes), length_(length) {}
  std::size_t Read(char* out, std::size_t n) override {
    const std::size_t count = std::min(n, length_ - offset_);
    // Skipping empty copies keeps memcpy from being handed the null pointer that callers may pass
    // with length 0.
    if (count > 0) std::memcpy(out, bytes_ + offset_, count);
    offset_ += count;
    return count;
  }
  std::uint64_t Remaining() const override { return length_ - offset_; }

 private:
  const unsigned char* bytes_;
  std::size_t length_;
  std::size_t offset_ = 0;
};

class FileSource : public Source {
 public:
  FileSource(std::ifstream& stream, std::uint64_t size) : stream_(stream), remaining_(size) {}
  std::size_t Read(char* out, std::size_t n) override {
    stream_.read(out, static_cast<std::streamsize>(n));
    const auto count = static_cast<std::size_t>(stream_.gcount());
    // Clamped, because a file that grew since its size was taken can deliver more than remaining_
    // and would wrap the unsigned count.
    remaining_ -= std::min<std::uint64_t>(remaining_, count);
    return count;
  }
  std::uint64_t Remaining() const override { return remaining_; }

 private:
  std::ifstream& stream_;
  std::uint64_t remaining_;
};

class ZipMemberSource : public Source {
 public:
  ZipMemberSource(zip_file_t* file, std::uint64_t size) : file_(file), remaining_(size) {}
  std::size_t Read(char* out, std::size_t n) override {
    std::size_t total = 0;
    // zip_fread may return fewer bytes than asked for, so it is called until the request is
    // filled, the member ends (0) or reading fails (negative).
    while (total < n) {
      const zip_int64_t count = zip_fread(file_, out + total, n - total);
      if (count < 0) {
        throw std::runtime_error(std::string("npz member read failed: ") +
                                 zip_error_strerror(zip_file_get_error(file_)));
      }
      if (count == 0) break;
      total += static_cast<std::size_t>(count);
    }
    remaining_ -= std::min<std::uint64_t>(remaining_, total);
    return total;
  }
  std::uint64_t Remaining() const override { return remaining_; }

 private:
  zip_file_t* file_;
  std::uint64_t remaining_;
};

void ReadExactly(Source& source, char* out, std::size_t n) {
  if (source.Read(out, n) != n) throw std::runtime_error("npy file is truncated");
}

// Goes from the last byte down, so the first ends up lowest: 0x76 0x00 gives 118. count may be at
// most 4, or the top bytes are shifted out.
std::uint32_t LittleEndian(const unsigned char* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// The value text that follows a key of the header's dictionary.
std::string_view ValueAfterKey(std::string_view header, std::string_view key) {
  // The quotes belong to the search text, so a key is not found as part of a longer name. The
  // returned view runs on to the header's end and each parser finds its own stop; it points into
  // the header, which must stay alive.
  for (const char quote : {'\'', '"'}) {
    const std::string quoted = std::string(1, quote) + std::string(key) + quote;
    const std::size_t at = header.find(quoted);
    if (at == std::string_view::npos) continue;
    std::size_t pos = at + quoted.size();
    while (pos < header.size() && (header[pos] == ' ' || header[pos] == ':')) ++pos;
    return header.substr(pos);
  }
  throw std::runtime_error("npy header has no '" + std::string(key) + "'");
}

struct TypeDescription {
  char byte_order = '<';
  char kind = 0;
  std::size_t word_size = 0;
};

// NumPy's kind characters are ASCII letters (f, i, u, U, b, c, S, V, ...).
bool IsKindLetter(char kind) {
  return (kind >= 'a' && kind <= 'z') || (kind >= 'A' && kind <= 'Z');
}

// For '<f8' the result is order '<', kind f, size 8; for '<U5' the size is 5 * 4 = 20 bytes. A
// value that does not open with a quote, such as the list of a structured type, is refused. Text
// after the digits is ignored.
TypeDescription ParseDescr(std::string_view value) {
  if (value.empty() || (value[0] != '\'' && value[0] != '"')) {
    throw std::runtime_error("npy arrays of structured types are not supported");
  }
  const std::size_t end = value.find(value[0], 1);
  if (end == std::string_view::npos) throw std::runtime_error("npy header: unterminated 'descr'");
  std::string_view descr = value.substr(1, end - 1);
  TypeDescription type;
  if (!descr.empty() && std::string_view("<>|=").find(descr[0]) != std::string_view::npos) {
    type.byte_order = descr[0];
    descr.remove_prefix(1);
  }
  if (descr.empty()) throw std::runtime_error("npy header: empty type description");
  if (!IsKindLetter(descr[0])) {
    throw std::runtime_error("npy header: type description '" +
                             std::string(value.substr(1, end - 1)) + "' has no kind letter");
  }
  type.kind = descr[0];
  descr.remove_prefix(1);
  std::size_t digits = 0;
  std::uint64_t count = 0;
  while (digits < descr.size() && descr[digits] >= '0' && descr[digits] <= '9') {
    count = count * 10 + static_cast<std::uint64_t>(descr[digits] - '0');
    // Tested after each digit, so count cannot wrap however long the number is, and the later
    // multiplication by 4 still fits.
    if (count > (1u << 30)) throw std::runtime_error("npy header: element size too large");
    ++digits;
  }
  // A kind without a number, such as '|O' for Python objects, stops here.
  if (digits == 0) {
    throw std::runtime_error("npy header: type description '" +
                             std::string(value.substr(1, end - 1)) + "' has no size");
  }
  // A Unicode element counts characters of four bytes each.
  type.word_size = static_cast<std::size_t>(type.kind == 'U' ? count * 4 : count);
  return type;
}

bool ParseFortranOrder(std::string_view value) {
  if (value.substr(0, 4) == "True") return true;
  if (value.substr(0, 5) == "False") return false;
  throw std::runtime_error("npy header: 'fortran_order' is neither True nor False");
}

// Gives {3, 4} for (3, 4), {5} for (5,) and an empty list for (), which stands for a single value.
std::vector<std::size_t> ParseShape(std::string_view value) {
  if (value.empty() || value[0] != '(')
    throw std::runtime_error("npy header: 'shape' is not a tuple");
  const std::size_t close = value.find(')');
  if (close == std::string_view::npos) throw std::runtime_error("npy header: unterminated 'shape'");
  std::vector<std::size_t> shape;
  std::size_t pos = 1;
  while (pos < close) {
    while (pos < close && (value[pos] == ' ' || value[pos] == ',')) ++pos;
    if (pos >= close) break;
    std::uint64_t dim = 0;
    std::size_t start = pos;
    while (pos < close && value[pos] >= '0' && value[pos] <= '9') {
      // Leaves room for the next step: a dim that passes can be multiplied by 10 and take a 9
      // without wrapping.
      if (dim > (UINT64_MAX - 9) / 10) throw std::runtime_error("npy header: dimension too large");
      dim = dim * 10 + static_cast<std::uint64_t>(value[pos] - '0');
      ++pos;
    }
    // NumPy writes Python 2 longs as "3L" in old files.
    if (pos < close && value[pos] == 'L') ++pos;
    // Nothing consumed means something like -1; a leftover character after the digits means
    // something like 3.5.
    if (pos == start || (pos < close && value[pos] != ',' && value[pos] != ' ')) {
      throw std::runtime_error("npy header: bad dimension in 'shape'");
    }
    shape.push_back(static_cast<std::size_t>(dim));
  }
  return shape;
}

// Reverses the bytes of each number, not of each element: a 16-byte complex is two 8-byte halves,
// and text is a row of 4-byte characters. Reversing such elements whole would also swap their
// parts.
void SwapToLittleEndian(NpyArray& array) {
  std::size_t unit = array.word_size;
  if (array.kind == 'U') unit = 4;
  if (array.kind == 'c') unit = array.word_size / 2;
  if (unit <= 1) return;
  char* bytes = array.data_holder->data();
  const std::size_t total = array.data_holder->size() / unit * unit;
  for (std::size_t at = 0; at < total; at += unit) std::reverse(bytes + at, bytes + at + unit);
}

// The record's description from the preamble and header, its elements still to come from
// the source; whether they are stored in the other byte order.
NpyArray ReadHeader(Source& source, bool& swapped) {
  unsigned char preamble[12];
  // Six magic bytes, then the major and minor version. The length field is read separately because
  // its width depends on the major version.
  ReadExactly(source, reinterpret_cast<char*>(preamble), 8);
  if (std::memcmp(preamble, kMagic, kMagicLength) != 0) {
    throw std::runtime_error("not a npy file (magic string missing)");
  }
  const int major = preamble[6];
  if (major < 1 || major > 3) {
    throw std::runtime_error("npy format version " + std::to_string(major) + " is not supported");
  }
  const int length_bytes = major == 1 ? 2 : 4;
  ReadExactly(source, reinterpret_cast<char*>(preamble + 8),
              static_cast<std::size_t>(length_bytes));
  const std::uint32_t header_length = LittleEndian(preamble + 8, length_bytes);
  // Tested before the string is allocated, so a false length cannot request memory for bytes the
  // source does not have.
  if (header_length > kMaxHeaderLength || header_length > source.Remaining()) {
    throw std::runtime_error("npy header length " + std::to_string(header_length) +
                             " exceeds the file");
  }
  std::string header(header_length, '\0');
  ReadExactly(source, header.data(), header_length);

  const TypeDescription type = ParseDescr(ValueAfterKey(header, "descr"));
  const bool fortran_order = ParseFortranOrder(ValueAfterKey(header, "fortran_order"));
  const std::vector<std::size_t> shape = ParseShape(ValueAfterKey(header, "shape"));

  // Starting at 1 gives an empty shape one element; a dimension of 0 makes the product 0.
  std::size_t values = 1;
  for (std::size_t dim : shape) {
    if (__builtin_mul_overflow(values, dim, &values)) {
      throw std::runtime_error("npy shape has too many elements");
    }
  }
  // Elements of no bytes would let any shape pass the size check below, and
  // each element still becomes a row of the importer.
  if (type.word_size == 0 && values > 0) {
    throw std::runtime_error("npy type '" + std::string(1, type.kind) +
                             "0' has elements of no bytes");
  }
  std::size_t bytes = 0;
  // The source now stands at the first element, so Remaining is what is there for data. Extra
  // bytes after the elements are accepted.
  if (__builtin_mul_overflow(values, type.word_size, &bytes) || bytes > source.Remaining()) {
    throw std::runtime_error("npy data is truncated: the header announces " +
                             std::to_string(values) + " elements of " +
                             std::to_string(type.word_size) + " bytes");
  }

  NpyArray array;
  array.shape = shape;
  array.word_size = type.word_size;
  array.kind = type.kind;
  array.fortran_order = fortran_order;
  array.num_vals = values;
  // Only '>' asks for swapping; '<', '=', '|' and a missing mark are taken as the machine's order.
  swapped = type.byte_order == '>';
  return array;
}

// ReadHeader has already proved that the product fits and that the source claims that many bytes,
// so the resize needs no check of its own.
NpyArray ReadNpy(Source& source) {
  bool swapped = false;
  NpyArray array = ReadHeader(source, swapped);
  array.data_holder->resize(array.num_vals * array.word_size);
  ReadExactly(source, array.data_holder->data(), array.data_holder->size());
  if (swapped) SwapToLittleEndian(array);
  return array;
}

// Refuses what is not a regular file: a FIFO or a device would block the
// reader or feed it without end.
void RequireRegularFile(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) {
    throw std::runtime_error("unable to open file " + path);
  }
  if (!std::filesystem::is_regular_file(status)) {
    throw std::runtime_error(path + " is not a regular file");
  }
}

// Owns the libzip handle from open to discard. Copying is disabled because two owners would
// discard the same handle twice.
class ZipArchive {
 public:
  explicit ZipArchive(const std::string& path) {
    RequireRegularFile(path);
    int error_code = 0;
    archive_ = zip_open(path.c_str(), ZIP_RDONLY, &error_code);
    if (archive_ == nullptr) {
      zip_error_t error;
      zip_error_init_with_code(&error, error_code);
      const std::string message = zip_error_strerror(&error);
      zip_error_fini(&error);
      throw std::runtime_error("unable to open npz archive " + path + ": " + message);
    }
  }
  ~ZipArchive() { zip_discard(archive_); }
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  zip_int64_t Count() const { return zip_get_num_entries(archive_, 0); }

  std::string Name(zip_uint64_t index) const {
    const char* name = zip_get_name(archive_, index, 0);
    return name == nullptr ? std::string() : std::string(name);
  }

  std::optional<zip_uint64_t> Locate(const std::string& name) const {
    const zip_int64_t index = zip_name_locate(archive_, name.c_str(), 0);
    if (index < 0) return std::nullopt;
    return static_cast<zip_uint64_t>(index);
  }

  NpyArray ReadMember(zip_uint64_t index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
        !(stat.valid & ZIP_STAT_COMP_SIZE)) {
      throw std::runtime_error("npz member " + Name(index) + " has no size");
    }
    // A stored member cannot hold more than its packed size. Otherwise the limit is the ratio plus
    // some slack for tiny members: 100 packed bytes allow 100 * 1100 + 1024 = 111024. Without this
    // test the claimed size would be the only bound on the allocation in ReadNpy.
    const bool stored = (stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method == ZIP_CM_STORE;
    const std::uint64_t plausible =
        stored ? stat.comp_size : stat.comp_size * kMaxDeflateRatio + 1024;
    if (stat.size > plausible) {
      throw std::runtime_error("npz member " + Name(index) + " claims more data than it holds");
    }
    zip_file_t* file = zip_fopen_index(archive_, index, 0);
    if (file == nullptr) {
      throw std::runtime_error("unable to read npz member " + Name(index) + ": " +
                               zip_strerror(archive_));
    }
    // Closes the member on every way out, including an exception from ReadNpy.
    struct Closer {
      zip_file_t* file;
      ~Closer() { zip_fclose(file); }
    } closer{file};
    ZipMemberSource source(file, stat.size);
    return ReadNpy(source);
  }

 private:
  zip_t* archive_ = nullptr;
};

std::string ArrayName(std::string member) {
  constexpr std::string_view kEnding = ".npy";
  if (member.size() >= kEnding.size() &&
      member.compare(member.size() - kEnding.size(), kEnding.size(), kEnding) == 0) {
    member.resize(member.size() - kEnding.size());
  }
  return member;
}

// The header's type description. Refuses what no reader could take back: a
// kind that is not a letter (a quote would end the text early), text
// elements that are not whole characters, and elements of no bytes.
std::string Descr(const NpyArray& array) {
  if (!IsKindLetter(array.kind)) {
    throw std::invalid_argument("npy kind character " +
                                std::to_string(static_cast<unsigned char>(array.kind)) +
                                " cannot be written");
  }
  if (array.kind == 'U' && array.word_size % 4 != 0) {
    throw std::invalid_argument("npy text elements of " + std::to_string(array.word_size) +
                                " bytes are not whole characters");
  }
  if (array.word_size == 0 && array.num_vals > 0) {
    throw std::invalid_argument("npy elements of no bytes cannot be written");
  }
  // Single bytes have no order and get '|', as in |u1; wider elements get '<', as in <f8. Text is
  // counted in characters, so 20 bytes become <U5.
  const char order = array.word_size <= 1 && array.kind != 'U' ? '|' : '<';
  const std::size_t count = array.kind == 'U' ? array.word_size / 4 : array.word_size;
  return std::string(1, order) + array.kind + std::to_string(count);
}

}  // namespace

// Both products are checked before the allocation, so a wrapped size cannot produce a buffer too
// small for its shape.
NpyArray::NpyArray(const std::vector<std::size_t>& dims, std::size_t size, char kind_char,
                   bool fortran)
    : shape(dims), word_size(size), kind(kind_char), fortran_order(fortran) {
  num_vals = 1;
  for (std::size_t dim : shape) {
    if (__builtin_mul_overflow(num_vals, dim, &num_vals)) {
      throw std::length_error("NpyArray shape has too many elements");
    }
  }
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(num_vals, word_size, &bytes)) {
    throw std::length_error("NpyArray is too large");
  }
  data_holder->assign(bytes, 0);
}

NpyArray npy_load(const std::string& path) {
  RequireRegularFile(path);
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw std::runtime_error("unable to open file " + path);
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(path, error);
  if (error) throw std::runtime_error("unable to read the size of " + path);
  FileSource source(stream, size);
  return ReadNpy(source);
}

npz_t npz_load(const std::string& path) {
  ZipArchive archive(path);
  npz_t arrays;
  const zip_int64_t count = archive.Count();
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // A member that is no array makes the whole load throw. Members x and x.npy share the key x,
    // and the one with the higher index stays.
    arrays[ArrayName(archive.Name(index))] = archive.ReadMember(index);
  }
  return arrays;
}

NpyArray npz_load(const std::string& path, const std::string& name) {
  ZipArchive archive(path);
  auto index = archive.Locate(name + ".npy");
  if (!index) index = archive.Locate(name);
  if (!index) throw std::runtime_error("npz_load: variable name " + name + " not found in " + path);
  return archive.ReadMember(*index);
}

NpyArray load_the_npy_file(const unsigned char* bytes, std::size_t length) {
  // Null with length 0 passes and then fails as truncated at the first read.
  if (bytes == nullptr && length > 0) throw std::invalid_argument("npy bytes are missing");
  MemorySource source(bytes, length);
  return ReadNpy(source);
}

NpyPlacement place_the_npy_data(const unsigned char* bytes, std::size_t length) {
  if (bytes == nullptr && length > 0) throw std::invalid_argument("npy bytes are missing");
  MemorySource source(bytes, length);
  NpyPlacement placement;
  placement.record = ReadHeader(source, placement.swapped);
  // After the header the source has only element bytes and anything behind them left: an image of
  // 152 bytes with 24 remaining puts the first element at 128.
  placement.data_offset = length - static_cast<std::size_t>(source.Remaining());
  return placement;
}

std::string npy_bytes(const NpyArray& array) {
  std::string shape = "(";
  for (std::size_t i = 0; i < array.shape.size(); ++i) {
    shape += std::to_string(array.shape[i]);
    // A single dimension also gets a separator, whose blank is dropped afterwards: 5 becomes (5,),
    // the form Python needs for a one-element tuple.
    if (array.shape.size() == 1 || i + 1 < array.shape.size()) shape += ", ";
  }
  if (array.shape.size() == 1) shape.pop_back();
  shape += ")";
  std::string header = "{'descr': '" + Descr(array) +
                       "', 'fortran_order': " + (array.fortran_order ? "True" : "False") +
                       ", 'shape': " + shape + ", }";
  // The data starts on a 64-byte boundary, as NumPy writes it.
  const std::size_t unpadded = 10 + header.size() + 1;
  // Ten bytes of preamble and the newline count too: a 57-character text makes 68, 68 % 64 is 4,
  // and 60 blanks bring it to 128. The outer % 64 adds nothing when the sum is already aligned.
  header.append((64 - unpadded % 64) % 64, ' ');
  header += '\n';
  if (header.size() > 0xFFFF) throw std::length_error("npy header too long for version 1.0");

  std::string out(kMagic, kMagicLength);
  // Version 1.0, one character at a time, as a zero inside a literal would end the string.
  out += '\x01';
  out += '\x00';
  out += static_cast<char>(header.size() & 0xFF);
  out += static_cast<char>((header.size() >> 8) & 0xFF);
  out += header;
  out.append(array.data_holder->data(), array.data_holder->size());
  return out;
}

void npy_save(const std::string& path, const NpyArray& array) {
  // Building the bytes first means a record that npy_bytes refuses leaves an existing file
  // untouched.
  const std::string bytes = npy_bytes(array);
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!stream) throw std::runtime_error("unable to write " + path);
}

}  // namespace cnpy
