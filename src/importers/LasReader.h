// Our reader of LAS point-cloud files, versions 1.0 to 1.4, and of LAZ files
// (their point-wise chunked compression). Points come in file order with the
// file's scale and offset applied.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace las {

// Thrown for files that are not LAS or LAZ, or that this reader cannot read.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Header {
 public:
  std::uint8_t version_major = 0;
  std::uint8_t version_minor = 0;
  std::uint16_t header_size = 0;
  std::uint32_t offset_to_points = 0;
  std::uint32_t vlr_count = 0;
  std::uint8_t point_format = 0;  // without the compression bits
  bool compressed = false;
  std::uint16_t record_length = 0;
  std::uint64_t point_count = 0;
  double scale[3] = {1, 1, 1};
  double offset[3] = {0, 0, 0};
  double min[3] = {0, 0, 0};
  double max[3] = {0, 0, 0};

  std::uint64_t GetPointRecordsCount() const { return point_count; }
  unsigned GetDataFormatId() const { return point_format; }
  double GetMinX() const { return min[0]; }
  double GetMaxX() const { return max[0]; }
  double GetMinY() const { return min[1]; }
  double GetMaxY() const { return max[1]; }
  double GetMinZ() const { return min[2]; }
  double GetMaxZ() const { return max[2]; }
  // Formats 2 and 3 carry a colour that is read.
  bool HasColor() const { return point_format == 2 || point_format == 3; }
};

struct Color {
  std::uint16_t red = 0, green = 0, blue = 0;
};

class Point {
 public:
  double GetX() const { return x; }
  double GetY() const { return y; }
  double GetZ() const { return z; }
  std::uint16_t GetIntensity() const { return intensity; }
  const Color& GetColor() const { return color; }

  double x = 0, y = 0, z = 0;
  std::uint16_t intensity = 0;
  Color color;
};

class Reader {
 public:
  // Reads the header and the compression record from the stream, which must
  // be open and seekable. Throws Error for what cannot be read.
  explicit Reader(std::istream& stream);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  const Header& GetHeader() const { return header_; }
  // Moves to the next point; false after the last point the file holds (at
  // most the header's count; fewer when the data ends early or is damaged).
  bool ReadNextPoint();
  const Point& GetPoint() const { return point_; }
  // The current point's whole record as stored, after decompression.
  std::span<const std::uint8_t> GetRecord() const { return {record_.data(), record_.size()}; }
  // The most points the file's size leaves room for: a bound for reservations.
  std::uint64_t PointCapacity() const { return capacity_; }

 private:
  class Compressed;

  void ReadHeader();
  void ReadRecords();
  void PlanUncompressed();
  bool NextUncompressed();
  void ParsePoint();
  void ReadBytes(std::uint64_t position, std::size_t count, std::uint8_t* out);

  std::istream& stream_;
  std::uint64_t file_size_ = 0;
  Header header_;
  std::vector<std::uint8_t> compression_record_;
  std::uint64_t to_read_ = 0;  // points still to deliver
  std::uint64_t capacity_ = 0;
  std::vector<std::uint8_t> record_;
  Point point_;
  // Uncompressed records are read in blocks.
  std::vector<std::uint8_t> block_;
  std::size_t block_next_ = 0;
  std::size_t block_count_ = 0;
  std::uint64_t next_record_position_ = 0;
  std::unique_ptr<Compressed> compressed_;
};

}  // namespace las
