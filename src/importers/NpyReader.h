// Our own reader and writer of NumPy ".npy" files and ".npz" archives.
//
// Arrays are decoded by the header's type description (format versions 1 to
// 3); big-endian arrays are turned into the machine's little-endian order on
// reading, so every record holds native elements. Failures throw
// std::runtime_error with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace cnpy {

struct NpyArray {
  NpyArray() = default;
  // A record of that shape with room for its elements (zeroed).
  NpyArray(const std::vector<std::size_t>& shape, std::size_t word_size, char kind,
           bool fortran_order = false);

  // The raw element bytes, in stored order; shared by copies of the record.
  std::shared_ptr<std::vector<char>> data_holder = std::make_shared<std::vector<char>>();
  std::vector<std::size_t> shape;
  std::size_t word_size = 0;
  // The kind character of the type description: f, i, u, U, b, c, S, ...
  char kind = 0;
  bool fortran_order = false;
  // The product of the dimensions (1 for a zero-dimensional array).
  std::size_t num_vals = 1;

  template <typename T>
  T* data() {
    return reinterpret_cast<T*>(data_holder->data());
  }
  template <typename T>
  const T* data() const {
    return reinterpret_cast<const T*>(data_holder->data());
  }
  std::size_t num_bytes() const { return data_holder->size(); }
};

using npz_t = std::map<std::string, NpyArray>;

// One ".npy" file from the disk.
NpyArray npy_load(const std::string& path);

// Every array of an ".npz" archive (stored or deflated members), by name
// without the ".npy" ending.
npz_t npz_load(const std::string& path);

// The one array of that name; throws when the archive has none.
NpyArray npz_load(const std::string& path, const std::string& name);

// A complete ".npy" file image held in memory; never reads past `length`.
NpyArray load_the_npy_file(const unsigned char* bytes, std::size_t length);

// Where the elements of a complete ".npy" file image held in memory lie, read from its
// header alone: the record's description (no element bytes of its own), the offset of its
// first element in the image (the whole element bytes are there) and whether they are stored
// in the other byte order. For readers that take the elements where they lie instead of a
// copy; never reads past `length`, and throws as load_the_npy_file does.
struct NpyPlacement {
  NpyArray record;
  std::size_t data_offset = 0;
  bool swapped = false;
};
NpyPlacement place_the_npy_data(const unsigned char* bytes, std::size_t length);

// The bytes of a version 1.0 ".npy" file holding the record, little-endian.
// Throws std::invalid_argument for a record its own reader would refuse (a
// kind that is not a letter, partial text characters, elements of no bytes).
std::string npy_bytes(const NpyArray& array);

// Writes the record as a ".npy" file; throws when the file cannot be written.
void npy_save(const std::string& path, const NpyArray& array);

}  // namespace cnpy
