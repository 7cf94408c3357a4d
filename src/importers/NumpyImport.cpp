/*
 * Turns decoded NumPy arrays into forms whose numbers are held as floats, with text elements as
 * UTF-8 words. The element type is first looked up as a type word, which then picks the
 * conversion; row limits and byte lengths are checked before any element is converted. The loaders
 * that return a form report exceptions on the console and give null, whereas the one that fills an
 * existing form lets them pass to its caller. Numbers are converted before the form that receives
 * them is sized or filled.
 */
#include "importers/NumpyImport.h"

#include <utf8.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <vector>

#include "importers/FreshRows.h"
#include "importers/ImportLimits.h"

namespace vlt::importers {

namespace {

struct TypeWord {
  char kind;
  std::size_t word_size;
  const char* word;
};

// Kind and size must both match: f with 4 is FLOAT, while f with 2 (half precision), booleans and
// complex numbers have no entry and are refused.
constexpr TypeWord kTypeWords[] = {
    {'f', 4, "FLOAT"},  {'f', 8, "DOUBLE"}, {'i', 1, "INT8"},  {'i', 2, "INT16"},
    {'i', 4, "INT32"},  {'i', 8, "INT64"},  {'u', 1, "UINT8"}, {'u', 2, "UINT16"},
    {'u', 4, "UINT32"}, {'u', 8, "UINT64"},
};

std::optional<std::string> TypeWordOf(const cnpy::NpyArray& array) {
  if (array.kind == 'U') return std::string("STRING");
  for (const TypeWord& entry : kTypeWords) {
    if (entry.kind == array.kind && entry.word_size == array.word_size)
      return std::string(entry.word);
  }
  return std::nullopt;
}

std::string UnsupportedMessage(const cnpy::NpyArray& array) {
  return "Error: Cannot import numpy of type " + std::string(1, array.kind) +
         std::to_string(array.word_size);
}

// The elements of type T read one after another as floats.
template <typename T>
std::vector<float> ConvertAs(const char* bytes, std::size_t count) {
  // Copied with memcpy because the elements may start at any address in a file image, where a
  // direct read through a T pointer could be misaligned. Integers beyond 2^24 can be rounded:
  // 16777217 becomes 16777216.
  return FloatsMadeBy(count, [bytes](std::size_t i) {
    T element;
    std::memcpy(&element, bytes + i * sizeof(T), sizeof(T));
    return static_cast<float>(element);
  });
}

// Every element as a float, read by the record's type from `bytes`, which hold at least
// its elements in native (little-endian) order.
std::vector<float> ConvertElements(const cnpy::NpyArray& array, const std::string& type_word,
                                   const char* bytes) {
  // The words here must match kTypeWords; a word added there without a branch here ends in the
  // throw. STRING does too, so callers handle text first.
  const std::size_t n = array.num_vals;
  if (type_word == "FLOAT") return ConvertAs<float>(bytes, n);
  if (type_word == "DOUBLE") return ConvertAs<double>(bytes, n);
  if (type_word == "INT8") return ConvertAs<std::int8_t>(bytes, n);
  if (type_word == "INT16") return ConvertAs<std::int16_t>(bytes, n);
  if (type_word == "INT32") return ConvertAs<std::int32_t>(bytes, n);
  if (type_word == "INT64") return ConvertAs<std::int64_t>(bytes, n);
  if (type_word == "UINT8") return ConvertAs<std::uint8_t>(bytes, n);
  if (type_word == "UINT16") return ConvertAs<std::uint16_t>(bytes, n);
  if (type_word == "UINT32") return ConvertAs<std::uint32_t>(bytes, n);
  if (type_word == "UINT64") return ConvertAs<std::uint64_t>(bytes, n);
  throw std::runtime_error("no numeric conversion for " + type_word);
}

// Element i of a text array as UTF-8: every code unit of the element's width,
// NumPy's zero padding included.
std::string TextElement(const cnpy::NpyArray& array, const char* elements, std::size_t i) {
  // For 20-byte elements that is 5 characters, and element 2 starts at byte 40. The text ab
  // therefore becomes 5 bytes, the last three zero. utf8::append throws on a value that is no
  // valid code point.
  const std::size_t units = array.word_size / 4;
  const char* bytes = elements + i * array.word_size;
  std::string text;
  for (std::size_t u = 0; u < units; ++u) {
    std::uint32_t code_point;
    std::memcpy(&code_point, bytes + u * 4, 4);
    utf8::append(code_point, std::back_inserter(text));
  }
  return text;
}

// A mismatch is only printed: the array's own type decides the conversion. An empty request asks
// for nothing.
void CheckRequestedType(const std::string& requested, const std::string& type_word) {
  if (!requested.empty() && requested != type_word) {
    std::cout << "Requested type " + requested + " does not match with data type " + type_word +
                     " retrieved from array "
              << std::endl;
  }
}

// Fused forms count their rows in an int.
bool FitsInRows(std::size_t count) {
  return count <= static_cast<std::size_t>(INT_MAX);
}

}  // namespace

namespace {

// The "tensor" form of a record whose elements are `elements`, `length` bytes, in native
// byte order: the record's own bytes or the file image it was read from.
std::shared_ptr<Form> ElementsToForm(const cnpy::NpyArray& array, const char* elements,
                                     std::size_t length, const std::string& requested_type) {
  auto tensor = std::make_shared<Form>("tensor");
  std::shared_ptr<Form> shape = tensor->AddFormMove(Form("shape"));
  std::shared_ptr<Form> data = tensor->AddFormMove(Form("data"));

  const std::optional<std::string> type_word = TypeWordOf(array);
  if (!type_word) {
    std::cout << UnsupportedMessage(array) << std::endl;
    return {};
  }
  // The dimensions become rows too, so their number must fit as well. The length test keeps the
  // conversion below from reading past the elements.
  if (!FitsInRows(array.num_vals) || !FitsInRows(array.shape.size()) ||
      length < array.num_vals * array.word_size) {
    std::cout << "Error: numpy array of " << array.num_vals << " elements cannot be imported"
              << std::endl;
    return {};
  }
  const int rows = static_cast<int>(array.num_vals);

  // The values are made before the rows are sized, so that each is written once.
  std::vector<float> values;
  if (*type_word != "STRING") values = ConvertElements(array, *type_word, elements);
  data->FusedResize(rows, true, false, false, false);
  // A resize that ran out of memory reports it and leaves the rows as they were.
  if (data->value.size() != array.num_vals) {
    std::cout << "Error: numpy array of " << array.num_vals << " elements cannot be imported"
              << std::endl;
    return {};
  }
  if (*type_word == "STRING") {
    for (std::size_t i = 0; i < array.num_vals; ++i)
      data->word[i] = TextElement(array, elements, i);
  } else {
    data->value = std::move(values);
  }
  tensor->AddFormMove(Form("type", *type_word));
  CheckRequestedType(requested_type, *type_word);

  shape->FusedResize(static_cast<int>(array.shape.size()), true, false, false, false);
  for (std::size_t i = 0; i < array.shape.size(); ++i) {
    // One row per dimension: shape (3, 4) gives two rows, 3 and 4, and a single value gives none.
    shape->value[i] = static_cast<float>(array.shape[i]);
  }
  return tensor;
}

}  // namespace

std::shared_ptr<Form> NpyArrayToForm(const cnpy::NpyArray& array, const std::string& requested_type,
                                     bool) {
  return ElementsToForm(array, array.data_holder->data(), array.num_bytes(), requested_type);
}

std::shared_ptr<Form> LoadNumpyBytes(const unsigned char* bytes, std::size_t length, bool) {
  try {
    // Elements in the machine's byte order are read where they lie in the image; others
    // are turned on a copy.
    const cnpy::NpyPlacement placement = cnpy::place_the_npy_data(bytes, length);
    // The header alone gives the row count, so an import that is too large stops before an element
    // is converted or copied.
    CheckImportRows(placement.record.num_vals, "the NumPy bytes");
    // One-byte elements have no byte order, so a swapped mark does not matter for them. The header
    // parser has made sure the image holds the whole element block.
    if (!placement.swapped || placement.record.word_size == 1) {
      return ElementsToForm(placement.record,
                            reinterpret_cast<const char*>(bytes) + placement.data_offset,
                            length - placement.data_offset, "");
    }
    return NpyArrayToForm(cnpy::load_the_npy_file(bytes, length), "");
  } catch (const std::exception& error) {
    std::cout << "npy error: " << error.what() << std::endl;
    return {};
  }
}

std::shared_ptr<Form> LoadNpyToTensor(const std::string& path, const std::string& requested_type,
                                      bool) {
  try {
    const cnpy::NpyArray array = cnpy::npy_load(path);
    CheckImportRows(array.num_vals, path);
    return NpyArrayToForm(array, requested_type);
  } catch (const std::exception& error) {
    std::cout << "npy error: " << error.what() << std::endl;
    return {};
  }
}

std::shared_ptr<Form> LoadNpzToTensor(const std::string& path, const std::string& key,
                                      const std::string& requested_type, bool) {
  try {
    if (!key.empty()) {
      const cnpy::NpyArray array = cnpy::npz_load(path, key);
      CheckImportRows(array.num_vals, path + " (" + key + ")");
      return NpyArrayToForm(array, requested_type);
    }
    const cnpy::npz_t arrays = cnpy::npz_load(path);
    std::size_t rows = 0;
    for (const auto& [name, array] : arrays) {
      // A sum that overflows is held at the maximum; wrapped, it could look small enough to pass
      // the check.
      if (__builtin_add_overflow(rows, array.num_vals, &rows)) rows = SIZE_MAX;
    }
    CheckImportRows(rows, path);
    auto tensors = std::make_shared<Form>("tensors");
    for (const auto& [name, array] : arrays) {
      // An unsupported array gives null and is left out while the others go on; an exception drops
      // the whole result. Tensors follow the map's name order and do not carry the names.
      if (std::shared_ptr<Form> tensor = NpyArrayToForm(array, requested_type)) {
        tensors->AddForm(tensor);
      }
    }
    return tensors;
  } catch (const std::exception& error) {
    std::cout << "npz error: " << error.what() << std::endl;
    return {};
  }
}

// The ending decides and is case-sensitive, so A.NPY gives null, as does a path with a line break.
std::shared_ptr<Form> LoadNumpy(const std::string& path, bool) {
  // Matched like the patterns ".*\\.npy$" and ".*\\.npz$" as a whole, without a
  // backtracking matcher that recurses per character of a long path.
  if (path.find_first_of("\r\n") != std::string::npos) return {};
  if (path.ends_with(".npy")) return LoadNpyToTensor(path, "");
  if (path.ends_with(".npz")) return LoadNpzToTensor(path, "", "");
  return {};
}

void LoadNpz(Form& target, const std::string& path, const std::string& key) {
  std::cout << "Loading " + path + "..." << std::endl;
  const cnpy::npz_t arrays = cnpy::npz_load(path);
  const auto found = arrays.find(key);
  // An absent key is no error here and leaves the target untouched. All members have been decoded
  // by then, so a damaged one throws even if it is not the one wanted.
  if (found == arrays.end()) return;
  const cnpy::NpyArray& array = found->second;
  std::cout << "loading key: " + key << std::endl;
  CheckImportRows(array.num_vals, path + " (" + key + ")");

  const std::optional<std::string> type_word = TypeWordOf(array);
  if (!type_word) throw std::runtime_error(UnsupportedMessage(array));
  if (!FitsInRows(array.num_vals)) throw std::runtime_error("numpy array too large to import");

  if (array.num_bytes() < array.num_vals * array.word_size) {
    throw std::runtime_error("array data is shorter than its shape");
  }
  // Converted before anything is added, so a failure leaves the target as it was.
  std::vector<float> values;
  std::vector<std::string> words;
  if (*type_word == "STRING") {
    words.reserve(array.num_vals);
    for (std::size_t i = 0; i < array.num_vals; ++i) {
      words.push_back(TextElement(array, array.data_holder->data(), i));
    }
    // Text rows get a zero value each, so that value and word are equally long.
    values.assign(array.num_vals, 0.0f);
  } else {
    values = ConvertElements(array, *type_word, array.data_holder->data());
  }

  std::shared_ptr<Form> shape = target.GetOrAddProperty("shape");
  for (std::size_t i = 0; i < array.shape.size(); ++i) {
    // Here each dimension is a child form, not a row: (3, 4) adds dim_0 = 3 and dim_1 = 4.
    shape->AddFormMove(Form("dim_" + std::to_string(i), static_cast<float>(array.shape[i])));
  }
  Form data("data", std::move(values), true, true, true);
  // words is empty for numbers and for text arrays without elements; word then stays as the
  // constructor left it.
  if (!words.empty()) data.word = std::move(words);
  target.AddFormMove(std::move(data));
}

}  // namespace vlt::importers
