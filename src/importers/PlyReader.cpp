/*
 * Turns the bytes of a PLY file into vertex columns and polygon index lists, and the polygons into
 * triangles. The header is parsed first into an ordered list of elements and their properties;
 * that list is the only description of the body, so the body readers walk it in the same order and
 * step over what is not wanted. Binary and ascii bodies have a reader each with the same three
 * operations, and one template drives either. Declared counts are compared with the bytes left
 * before columns are sized from them, and indices are compared with the vertex count once the
 * whole body is read. Failures found while parsing are thrown as PlyError. Triangulation relies on
 * that index check, since it looks up vertices by index without testing them.
 */
#include "importers/PlyReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>

#include "formfile/ParallelFor.h"
#include "formfile/ReadAll.h"
#include "importers/FreshRows.h"
#include "importers/ImportLimits.h"

namespace vlt::importers {

namespace {

enum class Format { kAscii, kLittleEndian, kBigEndian };

// The order matters: SizeOf uses the enumerator's number as an index into its table of sizes.
enum class Type : std::uint8_t { kInt8, kUint8, kInt16, kUint16, kInt32, kUint32, kFloat, kDouble };

constexpr std::size_t SizeOf(Type type) {
  constexpr std::size_t kSizes[] = {1, 1, 2, 2, 4, 4, 4, 8};
  return kSizes[static_cast<int>(type)];
}

// PLY files use two families of names, such as "uchar" and "uint8", and both map to one type. The
// match is case-sensitive, and an unknown name gives an empty result that PropertyType turns into
// an error.
std::optional<Type> TypeNamed(std::string_view name) {
  struct Named {
    std::string_view name;
    Type type;
  };
  static constexpr Named kNames[] = {
      {"char", Type::kInt8},     {"int8", Type::kInt8},     {"uchar", Type::kUint8},
      {"uint8", Type::kUint8},   {"short", Type::kInt16},   {"int16", Type::kInt16},
      {"ushort", Type::kUint16}, {"uint16", Type::kUint16}, {"int", Type::kInt32},
      {"int32", Type::kInt32},   {"uint", Type::kUint32},   {"uint32", Type::kUint32},
      {"float", Type::kFloat},   {"float32", Type::kFloat}, {"double", Type::kDouble},
      {"float64", Type::kDouble}};
  for (const Named& named : kNames) {
    if (named.name == name) return named.type;
  }
  return std::nullopt;
}

bool IsInteger(Type type) {
  return type != Type::kFloat && type != Type::kDouble;
}

// What a colour component of an integer type counts as full.
float FullColour(Type type) {
  switch (type) {
    case Type::kInt8:
      return 127.0f;
    case Type::kUint8:
      return 255.0f;
    case Type::kInt16:
      return 32767.0f;
    case Type::kUint16:
      return 65535.0f;
    case Type::kInt32:
      return 2147483647.0f;
    case Type::kUint32:
      return 4294967295.0f;
    default:
      return 1.0f;
  }
}

// For a list, `type` is the type of the entries and `count_type` that of the length written before
// them. For a scalar, `count_type` has no meaning.
struct Property {
  std::string name;
  Type type = Type::kFloat;
  bool list = false;
  Type count_type = Type::kUint8;  // of a list
};

struct Element {
  std::string name;
  std::uint64_t count = 0;
  std::vector<Property> properties;

  // True when each record has the same size, which lets a binary reader jump to any record by
  // multiplication. An element without properties counts as fixed, with records of size 0.
  bool Fixed() const {
    return std::none_of(properties.begin(), properties.end(),
                        [](const Property& p) { return p.list; });
  }
  // Meaningful only when Fixed() is true, because a list would be counted as a single entry. Three
  // floats and three uchars give 3 * 4 + 3 * 1 = 15 bytes.
  std::size_t RecordSize() const {
    std::size_t size = 0;
    for (const Property& p : properties) size += SizeOf(p.type);
    return size;
  }
  // The fewest bytes one element takes in a binary body: every scalar, and
  // the count of every list (which may be empty).
  std::size_t LeastSize() const {
    // A face with one uchar-counted list needs at least 1 byte, and with an extra int property at
    // least 5. For a fixed element the result equals RecordSize().
    std::size_t size = 0;
    for (const Property& p : properties) size += SizeOf(p.list ? p.count_type : p.type);
    return size;
  }
};

struct Header {
  Format format = Format::kAscii;
  std::vector<Element> elements;
  std::size_t body = 0;  // offset of the first byte after "end_header"
};

// ---- The header ----

std::vector<std::string_view> Words(std::string_view line) {
  // The words are views into the file's bytes, not copies. Runs of spaces and tabs count as one
  // separator, so a blank line gives no words at all.
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t begin = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > begin) words.push_back(line.substr(begin, i - begin));
  }
  return words;
}

// Makes file text fit for an error message: at most 40 bytes are shown, with "..." after a longer
// text, and bytes outside printable ASCII become '?'.
std::string Quoted(std::string_view text) {
  constexpr std::size_t kShown = 40;
  std::string shown(text.substr(0, kShown));
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
  }
  return "\"" + shown + (text.size() > kShown ? "...\"" : "\"");
}

Type PropertyType(std::string_view name, int line) {
  if (std::optional<Type> type = TypeNamed(name)) return *type;
  throw PlyError("line " + std::to_string(line) + " of the header names the unknown type " +
                 Quoted(name));
}

// Reads line by line and builds the elements in file order. A property belongs to the element
// declared last, so the order of the header lines is also the layout of the body.
Header ReadHeader(std::string_view bytes) {
  // The header is text lines ending in "\n" (or "\r\n"), up to "end_header".
  Header header;
  std::size_t at = 0;
  int line_number = 0;
  bool format_seen = false;
  auto next_line = [&](std::string_view& line) {
    // A line counts only when its newline is present, so a file that stops right after
    // "end_header" is refused. After a successful call `at` is the byte past the newline, which
    // for the last header line is where the body starts.
    const std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) return false;
    line = bytes.substr(at, end - at);
    // Just one carriage return is dropped, so that "ply\r\n" still equals "ply".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = end + 1;
    ++line_number;
    return true;
  };
  std::string_view line;
  if (!next_line(line) || line != "ply") throw PlyError("the file does not start with \"ply\"");
  for (;;) {
    if (!next_line(line)) throw PlyError("the header has no \"end_header\" line");
    const std::vector<std::string_view> words = Words(line);
    if (words.empty()) continue;
    const std::string_view keyword = words[0];
    const std::string where = "line " + std::to_string(line_number) + " of the header";
    if (keyword == "end_header") break;
    if (keyword == "comment" || keyword == "obj_info") continue;
    if (keyword == "format") {
      if (words.size() != 3 || words[2] != "1.0")
        throw PlyError(where + " gives no format of version 1.0");
      if (words[1] == "ascii") {
        header.format = Format::kAscii;
      } else if (words[1] == "binary_little_endian") {
        header.format = Format::kLittleEndian;
      } else if (words[1] == "binary_big_endian") {
        header.format = Format::kBigEndian;
      } else {
        throw PlyError(where + " names the unknown format " + Quoted(words[1]));
      }
      format_seen = true;
    } else if (keyword == "element") {
      Element element;
      if (words.size() != 3) throw PlyError(where + " is an element without a name and count");
      element.name = words[1];
      // The whole word has to be an unsigned number that fits 64 bits: "12a", "-1" and a count
      // that overflows are all refused here. Whether the file can hold that many elements is
      // checked later by the body reader.
      const auto [end, error] =
          std::from_chars(words[2].data(), words[2].data() + words[2].size(), element.count);
      if (error != std::errc() || end != words[2].data() + words[2].size())
        throw PlyError(where + " gives the count " + Quoted(words[2]) + " that is no number");
      header.elements.push_back(std::move(element));
    } else if (keyword == "property") {
      if (header.elements.empty()) throw PlyError(where + " is a property before any element");
      Property property;
      // A list line has five words, as in "property list uchar int vertex_indices": the count type
      // comes first, then the entry type, then the name. A scalar has three, as in "property float
      // x".
      if (words.size() == 5 && words[1] == "list") {
        property.list = true;
        property.count_type = PropertyType(words[2], line_number);
        property.type = PropertyType(words[3], line_number);
        property.name = words[4];
        // ListCount in the binary reader depends on this: with an integer count type it has only
        // negative lengths to refuse, not fractions or NaN.
        if (!IsInteger(property.count_type))
          throw PlyError(where + " counts a list in a type that is no integer");
      } else if (words.size() == 3) {
        property.type = PropertyType(words[1], line_number);
        property.name = words[2];
      } else {
        throw PlyError(where + " is a property without a type and name");
      }
      header.elements.back().properties.push_back(std::move(property));
    } else {
      throw PlyError(where + " starts with the unknown word " + Quoted(keyword));
    }
  }
  // Without this check a header that lacks the line would be read as ascii, the default of Header.
  if (!format_seen) throw PlyError("the header gives no format");
  header.body = at;
  return header;
}

// ---- Binary values ----

template <typename T, bool kSwap>
T Load(const char* at) {
  // A single byte has no byte order, so kSwap plays no part here.
  if constexpr (sizeof(T) == 1) {
    return static_cast<T>(*at);
  } else {
    using Bits =
        std::conditional_t<sizeof(T) == 2, std::uint16_t,
                           std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>;
    Bits bits;
    // Values in a PLY body follow each other without padding and may start at any address. Copying
    // the bytes avoids a misaligned read, and the swap is done on the unsigned bits before they
    // are reinterpreted as T.
    std::memcpy(&bits, at, sizeof bits);
    if constexpr (kSwap) {
      if constexpr (sizeof(T) == 2) bits = __builtin_bswap16(bits);
      if constexpr (sizeof(T) == 4) bits = __builtin_bswap32(bits);
      if constexpr (sizeof(T) == 8) bits = __builtin_bswap64(bits);
    }
    return std::bit_cast<T>(bits);
  }
}

// `visit` called with a value of the C++ type of `type`.
template <typename Visit>
decltype(auto) WithType(Type type, const Visit& visit) {
  // The value passed is a zero that serves only to carry its type; callers use decltype on it.
  // Every branch has to return the same type for the deduced return type to compile.
  switch (type) {
    case Type::kInt8:
      return visit(std::int8_t{});
    case Type::kUint8:
      return visit(std::uint8_t{});
    case Type::kInt16:
      return visit(std::int16_t{});
    case Type::kUint16:
      return visit(std::uint16_t{});
    case Type::kInt32:
      return visit(std::int32_t{});
    case Type::kUint32:
      return visit(std::uint32_t{});
    case Type::kFloat:
      return visit(float{});
    case Type::kDouble:
    default:
      return visit(double{});
  }
}

template <bool kSwap>
double LoadAs(const char* at, Type type) {
  // A double holds each integer of up to 32 bits exactly, so counts and indices pass through
  // without rounding.
  return WithType(type, [at](auto typed) -> double { return Load<decltype(typed), kSwap>(at); });
}

// The values of one property of `count` records `stride` bytes apart, each
// divided by `scale`. The columns are made side by side already, so their pages
// fault on their own threads.
template <typename T, bool kSwap>
std::vector<float> ColumnOf(const char* first, std::size_t stride, std::size_t count, float scale) {
  // Coordinates, normals and floating-point colours have scale 1 and take this path without a
  // division. For a uchar colour the other path turns 255 into 1 and 51 into 0.2.
  if (scale == 1.0f) {
    return FloatsMadeBy(
        count,
        [first, stride](std::size_t i) {
          return static_cast<float>(Load<T, kSwap>(first + i * stride));
        },
        false);
  }
  return FloatsMadeBy(
      count,
      [first, stride, scale](std::size_t i) {
        return static_cast<float>(Load<T, kSwap>(first + i * stride)) / scale;
      },
      false);
}

template <bool kSwap>
std::vector<float> ColumnOf(Type type, const char* first, std::size_t stride, std::size_t count,
                            float scale) {
  // The type is chosen once for the whole column, so the inner loop runs over values of a known
  // type without a switch for each value.
  return WithType(type, [&](auto typed) {
    return ColumnOf<decltype(typed), kSwap>(first, stride, count, scale);
  });
}

// Where a vertex property goes: a column and what its values are divided by.
struct Target {
  // Null means that the property is stepped over in the body but not stored.
  std::vector<float>* column = nullptr;
  float scale = 1.0f;
};

// The columns of the vertex element's properties that are read.
class VertexTargets {
 public:
  // Maps each property of the vertex element to a column of `geometry`. Pointers to those columns
  // are kept, so the geometry must outlive this object. Missing coordinates are an error, while
  // normals and colours are optional and kept only as full sets of three.
  VertexTargets(const Element& vertex, PlyGeometry& geometry) {
    // One slot per property, so the readers can use a property's position in the header as its
    // index here, including for lists and unknown names, whose slots stay null.
    targets_.resize(vertex.properties.size());
    for (std::size_t p = 0; p < vertex.properties.size(); ++p) {
      const Property& property = vertex.properties[p];
      if (property.list) continue;
      std::vector<float>* column = Column(property.name, geometry);
      // A property named twice is read from its first place.
      const bool taken = std::any_of(targets_.begin(), targets_.begin() + p,
                                     [column](const Target& t) { return t.column == column; });
      if (column == nullptr || taken) continue;
      const bool colour =
          column == &geometry.red || column == &geometry.green || column == &geometry.blue;
      // Only colours are scaled, by the range of their declared type. An integer coordinate or
      // normal keeps its number: a short x of 300 stays 300.
      targets_[p] = {column, colour ? FullColour(property.type) : 1.0f};
    }
    auto has = [this](std::vector<float>* column) {
      return std::any_of(targets_.begin(), targets_.end(),
                         [column](const Target& t) { return t.column == column; });
    };
    if (!has(&geometry.x) || !has(&geometry.y) || !has(&geometry.z))
      throw PlyError("the vertices have no x, y and z");
    // Both flags are settled before the loop below clears any target; testing during the clearing
    // would see sets already broken up. Cleared columns stay empty, which is how later code
    // recognises a file without normals or colours.
    normals_ = has(&geometry.nx) && has(&geometry.ny) && has(&geometry.nz);
    colours_ = has(&geometry.red) && has(&geometry.green) && has(&geometry.blue);
    // A partial set is not kept: its columns are read and dropped.
    for (Target& target : targets_) {
      if (!normals_ && (target.column == &geometry.nx || target.column == &geometry.ny ||
                        target.column == &geometry.nz))
        target.column = nullptr;
      if (!colours_ && (target.column == &geometry.red || target.column == &geometry.green ||
                        target.column == &geometry.blue))
        target.column = nullptr;
    }
  }

  const Target& operator[](std::size_t p) const { return targets_[p]; }

  // Every column read, sized for `count` vertices.
  void Size(std::size_t count) {
    for (Target& target : targets_) {
      if (target.column != nullptr) target.column->resize(count);
    }
  }

 private:
  // Names are matched exactly. Others, such as "alpha", have no column, and their values are
  // stepped over.
  static std::vector<float>* Column(const std::string& name, PlyGeometry& g) {
    if (name == "x") return &g.x;
    if (name == "y") return &g.y;
    if (name == "z") return &g.z;
    if (name == "nx") return &g.nx;
    if (name == "ny") return &g.ny;
    if (name == "nz") return &g.nz;
    if (name == "red") return &g.red;
    if (name == "green") return &g.green;
    if (name == "blue") return &g.blue;
    return nullptr;
  }

  std::vector<Target> targets_;
  bool normals_ = false;
  bool colours_ = false;
};

bool IsIndexList(const Property& property) {
  return property.list && (property.name == "vertex_indices" || property.name == "vertex_index");
}

// The face element's index list, or none.
const Property* IndexList(const Element& face) {
  // The first matching list wins. The returned pointer refers into the element, and the Faces
  // methods compare addresses with it to tell this list from the face's other properties.
  for (const Property& property : face.properties) {
    if (IsIndexList(property)) return &property;
  }
  return nullptr;
}

std::string Counted(std::uint64_t count, const Element& element) {
  return std::to_string(count) + " \"" + element.name + "\" elements";
}

// ---- Binary bodies ----

template <bool kSwap>
class BinaryBody {
 public:
  // `at_` starts at the header's body offset and never passes the end of `bytes_`, so the
  // subtractions that compute the bytes left cannot wrap around.
  BinaryBody(std::string_view bytes, std::size_t at) : bytes_(bytes), at_(at) {}

  void Skip(const Element& element) {
    if (element.Fixed()) {
      // Claim checks the size and also moves past the whole block, so a fixed element is skipped
      // in one step whatever its count.
      Claim(element, element.RecordSize());
      return;
    }
    // Here Claim only checks and does not move. It refuses an impossible count before the loop
    // starts, and the loop then walks each record because list lengths are known only by reading
    // them.
    Claim(element, element.LeastSize());
    for (std::uint64_t e = 0; e < element.count; ++e) {
      for (const Property& property : element.properties) SkipProperty(property);
    }
  }

  // The vertices' columns: records of one size are converted a column at a
  // time on the shared workers; records with lists one after the other.
  void Vertices(const Element& vertex, PlyGeometry& geometry) {
    VertexTargets targets(vertex, geometry);
    const std::size_t count = static_cast<std::size_t>(vertex.count);
    if (vertex.Fixed()) {
      const std::size_t size = vertex.RecordSize();
      // After this call all the records are known to be within the file, and `at_` is already past
      // them. The workers below therefore read through plain pointers without bounds checks or
      // shared reader state.
      const char* records = Claim(vertex, size);
      std::vector<std::size_t> read;
      std::vector<std::size_t> offsets;
      std::size_t offset = 0;
      for (std::size_t p = 0; p < vertex.properties.size(); ++p) {
        // Offsets are collected for every property, because a dropped one still takes up space in
        // the record. With x, y, z as floats, then an unused uchar and a float nx, the offsets are
        // 0, 4, 8, 12 and 13, and the stride is 17.
        if (targets[p].column != nullptr) read.push_back(p);
        offsets.push_back(offset);
        offset += SizeOf(vertex.properties[p].type);
      }
      // One task per kept column. VertexTargets gives a column to one property at most, so no two
      // tasks write to the same vector.
      ParallelFor(read.size(), [&](std::size_t r) {
        const std::size_t p = read[r];
        const Type type = vertex.properties[p].type;
        const float scale = targets[p].scale;
        const char* first = records + offsets[p];
        *targets[p].column = ColumnOf<kSwap>(type, first, size, count, scale);
      });
      return;
    }
    Claim(vertex, vertex.LeastSize());
    // The columns are sized only after Claim has accepted the count, so an oversized count in the
    // header cannot cause a large allocation.
    targets.Size(count);
    for (std::size_t i = 0; i < count; ++i) {
      for (std::size_t p = 0; p < vertex.properties.size(); ++p) {
        const Property& property = vertex.properties[p];
        if (property.list || targets[p].column == nullptr) {
          SkipProperty(property);
          continue;
        }
        (*targets[p].column)[i] =
            static_cast<float>(LoadAs<kSwap>(Take(SizeOf(property.type)), property.type)) /
            targets[p].scale;
      }
    }
  }

  // Appends each face's length to `face_sizes` and its indices to `face_indices`, so the faces lie
  // end to end and are found again by adding up the sizes. Indices are not compared with the
  // vertex count here, because the face element may come before the vertices.
  void Faces(const Element& face, const Property& indices, PlyGeometry& geometry) {
    Claim(face, face.LeastSize());
    const std::size_t count = static_cast<std::size_t>(face.count);
    geometry.face_sizes.reserve(count);
    // Most files hold one list of a one-byte count and 32-bit indices alone.
    if (face.properties.size() == 1 && indices.count_type == Type::kUint8 &&
        (indices.type == Type::kInt32 || indices.type == Type::kUint32)) {
      // Three indices per face is only a starting size, right for a mesh of triangles; larger
      // polygons make the vector grow.
      geometry.face_indices.reserve(count * 3);
      for (std::size_t f = 0; f < count; ++f) {
        const std::uint32_t n = static_cast<std::uint8_t>(*Take(1));
        // The bytes of the whole list are checked and taken at once, so the loop over the indices
        // needs no check of its own. A list of 4 takes 16 bytes after its count byte.
        const char* at = Take(std::size_t{n} * 4, face);
        geometry.face_sizes.push_back(n);
        for (std::uint32_t k = 0; k < n; ++k) {
          // Signed and unsigned indices are both loaded as unsigned bits. For a signed type the
          // top bit marks a negative number, so -5 is replaced by the largest 32-bit value.
          const std::uint32_t index = Load<std::uint32_t, kSwap>(at + 4 * k);
          // A negative index names no vertex: it is kept out of range.
          const bool negative = indices.type == Type::kInt32 && (index >> 31) != 0;
          geometry.face_indices.push_back(negative ? std::numeric_limits<std::uint32_t>::max()
                                                   : index);
        }
      }
      return;
    }
    for (std::size_t f = 0; f < count; ++f) {
      for (const Property& property : face.properties) {
        // Addresses are compared rather than names, so a second list that is also called
        // "vertex_indices" is skipped.
        if (&property != &indices) {
          SkipProperty(property);
          continue;
        }
        const std::uint64_t n = ListCount(property);
        const std::size_t size = SizeOf(property.type);
        const char* at = Take(static_cast<std::size_t>(n) * size, face);
        geometry.face_sizes.push_back(static_cast<std::uint32_t>(n));
        for (std::uint64_t k = 0; k < n; ++k) {
          // Going through double lets any declared type hold indices: a float 2.0 is vertex 2, and
          // 2.5 is no vertex. The bound is strict because 4294967295 is itself the marker for an
          // index that names nothing.
          const double index = LoadAs<kSwap>(at + k * size, property.type);
          // A negative or fractional index names no vertex: it is kept out of range.
          geometry.face_indices.push_back(index >= 0 && index < 4294967295.0 &&
                                                  index == std::floor(index)
                                              ? static_cast<std::uint32_t>(index)
                                              : std::numeric_limits<std::uint32_t>::max());
        }
      }
    }
  }

 private:
  // The bytes of `element.count` records of at least `size` bytes each,
  // refused when the file does not hold them.
  const char* Claim(const Element& element, std::size_t size) {
    // Dividing the bytes left avoids the overflow that count * size could have with a 64-bit
    // count. With 100 bytes left and records of 15, up to 6 elements pass and 7 are refused. A
    // size of 0 passes with any count, since such elements take no bytes.
    const std::size_t left = bytes_.size() - at_;
    if (size > 0 && element.count > left / size) {
      throw PlyError("the header declares " + Counted(element.count, element) +
                     ", more than the file's " + std::to_string(left) + " bytes after it hold");
    }
    const char* begin = bytes_.data() + at_;
    // Only fixed elements are consumed here. With lists the real size is not known yet, so the
    // caller advances with Take.
    if (element.Fixed()) at_ += static_cast<std::size_t>(element.count) * size;
    return begin;
  }

  const char* Take(std::size_t size) {
    // Every read that moves value by value goes through this check, which compares with the bytes
    // left instead of adding to `at_`, so a huge size cannot wrap.
    if (size > bytes_.size() - at_) throw PlyError("the file ends inside an element");
    const char* begin = bytes_.data() + at_;
    at_ += size;
    return begin;
  }
  const char* Take(std::size_t size, const Element& element) {
    // The same test as in the plain overload, made first so that the message can name the element
    // whose list is cut short.
    if (size > bytes_.size() - at_)
      throw PlyError("the file ends inside a list of the \"" + element.name + "\" elements");
    return Take(size);
  }

  std::uint64_t ListCount(const Property& property) {
    const double n = LoadAs<kSwap>(Take(SizeOf(property.count_type)), property.count_type);
    if (n < 0) throw PlyError("a list of \"" + property.name + "\" has a negative length");
    return static_cast<std::uint64_t>(n);
  }

  void SkipProperty(const Property& property) {
    if (!property.list) {
      Take(SizeOf(property.type));
      return;
    }
    const std::uint64_t n = ListCount(property);
    const std::size_t size = SizeOf(property.type);
    // The length is tested by division before it is multiplied by the entry size in the next line.
    if (n > (bytes_.size() - at_) / size) throw PlyError("the file ends inside an element");
    Take(static_cast<std::size_t>(n) * size);
  }

  std::string_view bytes_;
  std::size_t at_;
};

// ---- Ascii bodies ----

class AsciiBody {
 public:
  // The body is treated as one stream of words in header order. Line ends count as plain
  // whitespace, so a record may span several lines or share one with the next.
  AsciiBody(std::string_view bytes, std::size_t at) : bytes_(bytes), at_(at) {}

  void Skip(const Element& element) {
    // Such elements have no text to step over, and Claim accepts any count for them; returning
    // here avoids looping over a count that may be as large as 64 bits allow.
    if (element.properties.empty()) return;
    Claim(element);
    for (std::uint64_t e = 0; e < element.count; ++e) {
      for (const Property& property : element.properties) SkipProperty(property);
    }
  }

  void Vertices(const Element& vertex, PlyGeometry& geometry) {
    VertexTargets targets(vertex, geometry);
    Claim(vertex);
    const std::size_t count = static_cast<std::size_t>(vertex.count);
    targets.Size(count);
    for (std::size_t i = 0; i < count; ++i) {
      for (std::size_t p = 0; p < vertex.properties.size(); ++p) {
        const Property& property = vertex.properties[p];
        if (property.list || targets[p].column == nullptr) {
          // A value that is not kept is passed as a word and not parsed, so it need not be a
          // number. Kept values go through Number, which insists on one.
          SkipProperty(property);
          continue;
        }
        (*targets[p].column)[i] = static_cast<float>(Number()) / targets[p].scale;
      }
    }
  }

  void Faces(const Element& face, const Property& indices, PlyGeometry& geometry) {
    Claim(face);
    const std::size_t count = static_cast<std::size_t>(face.count);
    geometry.face_sizes.reserve(count);
    for (std::size_t f = 0; f < count; ++f) {
      for (const Property& property : face.properties) {
        if (&property != &indices) {
          SkipProperty(property);
          continue;
        }
        const std::uint64_t n = ListCount(property);
        geometry.face_sizes.push_back(static_cast<std::uint32_t>(n));
        for (std::uint64_t k = 0; k < n; ++k) {
          // Indices are parsed as floating-point numbers, so "3.0" is accepted as vertex 3.
          // Negative and fractional ones become the out-of-range marker and are reported by
          // ParsePly with their face.
          const double index = Number();
          geometry.face_indices.push_back(index >= 0 && index < 4294967295.0 &&
                                                  index == std::floor(index)
                                              ? static_cast<std::uint32_t>(index)
                                              : std::numeric_limits<std::uint32_t>::max());
        }
      }
    }
  }

 private:
  // Every value takes a character and a separator at least.
  void Claim(const Element& element) {
    const std::size_t least = element.properties.size() * 2;
    // The 1 added stands for the separator that the last value of the file may lack. For the body
    // "1 2 3" with three properties, 5 + 1 = 6 bytes divided by 3 * 2 allows exactly one element.
    const std::size_t left = bytes_.size() - at_ + 1;
    if (least > 0 && element.count > left / least) {
      throw PlyError("the header declares " + Counted(element.count, element) +
                     ", more than the file's " + std::to_string(left - 1) + " bytes after it hold");
    }
  }

  static bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  std::string_view Word() {
    while (at_ < bytes_.size() && Space(bytes_[at_])) ++at_;
    const std::size_t begin = at_;
    while (at_ < bytes_.size() && !Space(bytes_[at_])) ++at_;
    // An empty word can only mean the end of the bytes, because whitespace has just been skipped.
    // Number relies on this when it looks at the first character.
    if (at_ == begin) throw PlyError("the file ends inside an element");
    return bytes_.substr(begin, at_ - begin);
  }

  double Number() {
    const std::string_view word = Word();
    const char* first = word.data();
    // std::from_chars does not accept a leading plus sign, so it is stepped over.
    if (*first == '+') ++first;
    double value = 0;
    const auto [end, error] = std::from_chars(first, word.data() + word.size(), value);
    // The number must reach the end of the word: "1.5" passes, while "1.5abc" and "1,5" are
    // errors.
    if (error != std::errc() || end != word.data() + word.size())
      throw PlyError("the value " + Quoted(word) + " is no number");
    return value;
  }

  std::uint64_t ListCount(const Property& property) {
    const double n = Number();
    // NaN is refused here too, since it never equals its own floor. Infinity gets past this line
    // but fails the comparison with the bytes left, so the conversion to an integer only sees a
    // number that the rest of the file could hold.
    if (n < 0 || n != std::floor(n))
      throw PlyError("a list of \"" + property.name + "\" has no length of a whole number");
    // Each entry takes two bytes at least.
    if (n > static_cast<double>((bytes_.size() - at_ + 1) / 2))
      throw PlyError("the file ends inside a list of \"" + property.name + "\"");
    return static_cast<std::uint64_t>(n);
  }

  void SkipProperty(const Property& property) {
    if (!property.list) {
      Word();
      return;
    }
    // The length has to be parsed as a number even in a skipped list, because it tells how many
    // words to pass.
    const std::uint64_t n = ListCount(property);
    for (std::uint64_t k = 0; k < n; ++k) Word();
  }

  std::string_view bytes_;
  std::size_t at_;
};

// Visits the elements in header order and has each one read or skipped, since the place of an
// element is known only after the ones before it are consumed. Both body readers offer the
// Vertices, Faces and Skip it calls. The first "vertex" element and the first "face" element with
// an index list are used; later ones are skipped like unknown elements.
template <typename Body>
void ReadBody(const Header& header, Body body, PlyGeometry& geometry) {
  bool vertices_seen = false, faces_seen = false;
  for (const Element& element : header.elements) {
    if (element.name == "vertex" && !vertices_seen) {
      vertices_seen = true;
      // The declared number of rows is checked before any column is made for it. The face element
      // below is treated the same way.
      CheckImportRows(static_cast<std::size_t>(element.count), "The PLY file's vertex element");
      body.Vertices(element, geometry);
      geometry.vertex_count = static_cast<std::size_t>(element.count);
      continue;
    }
    const Property* indices = element.name == "face" ? IndexList(element) : nullptr;
    // A "face" element without an index list falls through to Skip and does not count as seen, so
    // a later one that has a list is still read.
    if (indices != nullptr && !faces_seen) {
      faces_seen = true;
      CheckImportRows(static_cast<std::size_t>(element.count), "The PLY file's face element");
      body.Faces(element, *indices, geometry);
      continue;
    }
    body.Skip(element);
  }
}

// Polygons up to this many corners are cut by their ears; larger ones, whose
// cutting takes time growing with the cube of their corners, as a fan.
constexpr std::uint32_t kMostEarCutCorners = 64;

// The triangles of a polygon of more than four corners: ears cut off one
// after the other in the plane it mostly lies in, so that a polygon with
// corners turned inwards is covered without overlaps. What is left when no
// ear is found (a polygon folded onto itself) is a fan.
void CutIntoTriangles(const PlyGeometry& g, const std::uint32_t* face, std::uint32_t n,
                      std::vector<std::uint32_t>& corners) {
  // The plane: Newell's normal, whose largest axis is the one dropped.
  double normal[3] = {0, 0, 0};
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t a = face[i], b = face[(i + 1) % n];
    // Summed over all edges, these products give a vector along the polygon's normal, twice as
    // long as its area. For the unit square (0,0), (1,0), (1,1), (0,1) in the xy plane only the
    // third edge adds to z, (1 - 0) * (1 + 1) = 2, which is positive for a counterclockwise turn.
    // Corners turned inwards do not upset the sum.
    normal[0] += (double{g.y[a]} - g.y[b]) * (double{g.z[a]} + g.z[b]);
    normal[1] += (double{g.z[a]} - g.z[b]) * (double{g.x[a]} + g.x[b]);
    normal[2] += (double{g.x[a]} - g.x[b]) * (double{g.y[a]} + g.y[b]);
  }
  int drop = 0;
  for (int axis = 1; axis < 3; ++axis) {
    if (std::abs(normal[axis]) > std::abs(normal[drop])) drop = axis;
  }
  // Holds positions within the polygon, not vertex numbers; `face` translates them. The corner
  // test below can therefore tell apart two corners that name the same vertex.
  std::vector<std::uint32_t> left(n);
  for (std::uint32_t i = 0; i < n; ++i) left[i] = i;
  // A normal of zero in its largest axis means that the polygon encloses no net area, so no
  // turning direction exists to test ears against. Such polygons, like the very large ones, keep
  // all their corners and go to the fan below.
  if (n <= kMostEarCutCorners && normal[drop] != 0) {
    const std::vector<float>* axes[3] = {&g.x, &g.y, &g.z};
    // The two kept axes follow the dropped one in cyclic order: dropping z gives (x, y), dropping
    // y gives (z, x). This keeps the sign of a 2D area equal to the sign of the dropped component,
    // which `turn` then makes positive for the polygon's own direction.
    const std::vector<float>& u = *axes[(drop + 1) % 3];
    const std::vector<float>& v = *axes[(drop + 2) % 3];
    const double turn = normal[drop] > 0 ? 1.0 : -1.0;
    // Twice the signed area of (a, b, c), positive when they turn as the polygon does.
    auto area = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
      const std::uint32_t pa = face[a], pb = face[b], pc = face[c];
      return turn * ((double{u[pb]} - u[pa]) * (double{v[pc]} - v[pa]) -
                     (double{v[pb]} - v[pa]) * (double{u[pc]} - u[pa]));
    };
    while (left.size() > 3) {
      const std::size_t m = left.size();
      bool cut = false;
      for (std::size_t i = 0; i < m && !cut; ++i) {
        const std::uint32_t a = left[(i + m - 1) % m], b = left[i], c = left[(i + 1) % m];
        // A corner that is turned inwards or lies on a straight line cannot be an ear.
        if (area(a, b, c) <= 0) continue;
        bool empty = true;
        for (std::size_t j = 0; j < m && empty; ++j) {
          const std::uint32_t p = left[j];
          if (p == a || p == b || p == c) continue;
          // Corners on the border of the triangle count as inside as well, so an ear is cut only
          // when none of the other corners touches it.
          empty = !(area(a, b, p) >= 0 && area(b, c, p) >= 0 && area(c, a, p) >= 0);
        }
        if (!empty) continue;
        corners.insert(corners.end(), {face[a], face[b], face[c]});
        // The tip of the ear goes and its two neighbours become adjacent. The search then starts
        // again from the first corner, because the removal can turn either neighbour into an ear.
        left.erase(left.begin() + static_cast<std::ptrdiff_t>(i));
        cut = true;
      }
      if (!cut) break;
    }
  }
  // Finishes both cases. After a complete cutting, three corners are left and this adds the last
  // triangle; otherwise it fans out from the first corner left. Either way a polygon of n corners
  // gives n - 2 triangles: 6 corners make 3 ears and 1 final triangle.
  for (std::size_t k = 1; k + 1 < left.size(); ++k)
    corners.insert(corners.end(), {face[left[0]], face[left[k]], face[left[k + 1]]});
}

}  // namespace

// Reads header and body, then checks the result as a whole. On return there is at least one vertex
// and each face index is below `vertex_count`, which PlyTriangles and the form builders rely on
// when they index the columns.
PlyGeometry ParsePly(std::string_view bytes) {
  const Header header = ReadHeader(bytes);
  PlyGeometry geometry;
  switch (header.format) {
    case Format::kAscii:
      ReadBody(header, AsciiBody(bytes, header.body), geometry);
      break;
    case Format::kLittleEndian:
      // The template argument says whether bytes must be swapped: only when the file's order
      // differs from the machine's. The choice is made at compile time, so the loads carry no test
      // for it.
      ReadBody(header, BinaryBody<std::endian::native != std::endian::little>(bytes, header.body),
               geometry);
      break;
    case Format::kBigEndian:
      ReadBody(header, BinaryBody<std::endian::native != std::endian::big>(bytes, header.body),
               geometry);
      break;
  }
  if (geometry.vertex_count == 0) throw PlyError("the file has no vertices");
  // Every index names a vertex of the file.
  const std::size_t vertices = geometry.vertex_count;
  // This has to wait until the whole body is read, because a file may list its faces before its
  // vertices.
  const auto outside = std::find_if(geometry.face_indices.begin(), geometry.face_indices.end(),
                                    [vertices](std::uint32_t v) { return v >= vertices; });
  if (outside != geometry.face_indices.end()) {
    std::size_t face = 0;
    for (std::size_t seen = 0; face < geometry.face_sizes.size(); ++face) {
      // Adds up face lengths until they pass the position of the bad index. With lengths 3, 0 and
      // 4 and a bad index at position 3, the sums are 3, 3 and 7, so face 2 is named, counting
      // from 0.
      seen += geometry.face_sizes[face];
      if (seen > static_cast<std::size_t>(outside - geometry.face_indices.begin())) break;
    }
    const std::string index = *outside == std::numeric_limits<std::uint32_t>::max()
                                  ? std::string("an index that is no vertex number")
                                  : "vertex " + std::to_string(*outside);
    throw PlyError("face " + std::to_string(face) + " names " + index + ", but the file has " +
                   std::to_string(vertices) + " vertices");
  }
  return geometry;
}

// Returns three vertex numbers per triangle, in the order of the faces and with each face's own
// turning direction. Faces of fewer than three corners add nothing, though their indices are still
// stepped over.
std::vector<std::uint32_t> PlyTriangles(const PlyGeometry& geometry) {
  std::size_t triangles = 0;
  // A polygon of n corners makes n - 2 triangles on each of the paths below, so the reserved size
  // is exact.
  for (const std::uint32_t n : geometry.face_sizes) triangles += n >= 3 ? n - 2 : 0;
  std::vector<std::uint32_t> corners;
  corners.reserve(triangles * 3);
  auto point = [&geometry](std::uint32_t v) {
    return std::array<double, 3>{geometry.x[v], geometry.y[v], geometry.z[v]};
  };
  const std::uint32_t* face = geometry.face_indices.data();
  for (const std::uint32_t n : geometry.face_sizes) {
    if (n == 3) {
      corners.insert(corners.end(), face, face + 3);
    } else if (n == 4) {
      // A quad has one concave corner at most: split there, the diagonal
      // from it lies inside.
      std::uint32_t start = 0;
      for (std::uint32_t i = 0; i < 4; ++i) {
        const std::array<double, 3> v = point(face[i]);
        auto towards = [&](std::uint32_t k) {
          const std::array<double, 3> w = point(face[(i + k) % 4]);
          std::array<double, 3> d{w[0] - v[0], w[1] - v[1], w[2] - v[2]};
          const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
          // Two corners at the same point leave a zero vector here instead of a division by zero.
          if (length > 0) {
            for (double& c : d) c /= length;
          }
          return d;
        };
        const std::array<double, 3> right = towards(1), diagonal = towards(2), left = towards(3);
        auto angle = [&diagonal](const std::array<double, 3>& side) {
          return std::acos(side[0] * diagonal[0] + side[1] * diagonal[1] + side[2] * diagonal[2]);
        };
        // The two angles are measured from the diagonal to each neighbouring side. Their sum is
        // the inner angle at the corner when the diagonal runs inside: 60 + 60 degrees at a convex
        // corner, 120 + 120 at a concave one. Only a sum above 180 degrees moves the start; a
        // convex quad keeps corner 0.
        if (angle(left) + angle(right) > std::numbers::pi) {
          start = i;
          break;
        }
      }
      // The two triangles share the diagonal from `start`. With start 1 the corners are 1, 2, 3
      // and 1, 3, 0, so the turning direction of the quad is kept.
      for (const std::uint32_t k : {0U, 1U, 2U, 0U, 2U, 3U})
        corners.push_back(face[(start + k) % 4]);
    } else if (n > 4) {
      CutIntoTriangles(geometry, face, n, corners);
    }
    face += n;
  }
  return corners;
}

// Reads the whole file into memory, because the parser works on one view of all the bytes. Each
// failure is a PlyError that names the path and the reason.
std::string ReadPlyFile(const std::string& path) {
  auto fail = [&path](const std::string& reason) {
    return PlyError("\"" + path + "\" cannot be read: " + reason);
  };
  // Opening a FIFO must not wait for a writer, nor reading a device for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw fail(std::strerror(errno));
  // Closes the descriptor on every way out, including the exceptions thrown below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0) throw fail(std::strerror(errno));
  // The check is made on the open descriptor, so it describes the very file that is read even if
  // the path changes meanwhile. Directories, pipes and devices are refused; the size used below is
  // meaningful for a regular file.
  if (!S_ISREG(status.st_mode)) throw fail("it is not a regular file");
  const std::uint64_t cap = GetImportChildLimits().memory_bytes;
  // The size is compared with the limit before the buffer is allocated. The shift turns bytes into
  // MiB for the message: 1073741824 >> 20 is 1024.
  if (static_cast<std::uint64_t>(status.st_size) > cap) {
    throw fail("it has " + std::to_string(status.st_size) + " bytes, more than the " +
               std::to_string(cap >> 20) + " MiB an import may use");
  }
  std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
  if (const int error = ReadAll(fd, bytes); error != 0) throw fail(std::strerror(error));
  return bytes;
}

}  // namespace vlt::importers
