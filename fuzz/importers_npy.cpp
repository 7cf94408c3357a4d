// NumPy ".npy" images (files, and the bytes of API messages) into arrays and
// "tensor" forms. Oracles: an array read and written again reads back the
// same, and whatever the writer accepts its own reader accepts.
//
// Bytes held in memory give the tensor of the array read from them, whether the elements are
// read where they lie or from the reader's copy.
//
// Input: a mode byte. Even: the rest is a ".npy" image. Odd: a kind
// character, a word size, a shape of up to three small dimensions and the
// Fortran flag, then the element bytes, for the writer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "importers/NpyReader.h"
#include "importers/NumpyImport.h"

namespace {

// The bytes the writer made of `array` read back as the same array.
void ExpectReadBack(const cnpy::NpyArray& array, const std::string& written) {
  cnpy::NpyArray back;
  try {
    back = cnpy::load_the_npy_file(reinterpret_cast<const unsigned char*>(written.data()),
                                   written.size());
  } catch (const std::exception& error) {
    fuzz::Fail(std::string("the reader refuses what the writer wrote: ") + error.what());
  }
  if (array.kind != back.kind || array.word_size != back.word_size || array.shape != back.shape ||
      array.fortran_order != back.fortran_order || array.num_vals != back.num_vals ||
      *array.data_holder != *back.data_holder) {
    fuzz::Fail("a written array reads back different");
  }
}

void Read(std::string_view bytes) {
  // Every image goes the API's way too, also one the reader refuses.
  const std::shared_ptr<Form> in_place = vlt::importers::LoadNumpyBytes(
      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  cnpy::NpyArray array;
  try {
    array =
        cnpy::load_the_npy_file(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  } catch (const std::exception&) {
    return;
  }
  std::shared_ptr<Form> copied;
  try {
    copied = vlt::importers::NpyArrayToForm(array, "FLOAT");
  } catch (const std::exception&) {
    // Text elements that are no characters end the conversion by design.
  }
  if (copied && in_place) {
    const Form& a = copied->GetPropertyReference("data");
    const Form& b = in_place->GetPropertyReference("data");
    const std::vector<float> va = a.value.ToVector();
    const std::vector<float> vb = b.value.ToVector();
    if (va.size() != vb.size() ||
        (!va.empty() && std::memcmp(va.data(), vb.data(), va.size() * sizeof(float)) != 0) ||
        a.word.ToVector() != b.word.ToVector()) {
      fuzz::Fail("the bytes in memory give another tensor than the array read from them");
    }
  }
  std::string written;
  try {
    written = cnpy::npy_bytes(array);
  } catch (const std::exception&) {
    fuzz::Fail("an array the reader accepted cannot be written");
  }
  ExpectReadBack(array, written);
}

void Write(fuzz::Input& input) {
  const char kind = static_cast<char>(input.Byte());
  const std::size_t word_size = input.Byte() % 17;
  std::vector<std::size_t> shape(input.Byte() % 4);
  for (std::size_t& dim : shape) dim = input.Byte() % 9;
  const bool fortran = input.Byte() & 1;
  cnpy::NpyArray array;
  try {
    array = cnpy::NpyArray(shape, word_size, kind, fortran);
  } catch (const std::exception&) {
    return;
  }
  const std::string_view elements = input.Rest();
  const std::size_t copied = std::min(elements.size(), array.data_holder->size());
  if (copied > 0) std::memcpy(array.data_holder->data(), elements.data(), copied);
  std::string written;
  try {
    written = cnpy::npy_bytes(array);
  } catch (const std::exception&) {
    return;  // The writer may refuse what no reader could describe.
  }
  ExpectReadBack(array, written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  if (input.Byte() % 2 == 0) {
    const std::string_view bytes = input.Rest();
    Read(bytes);
  } else {
    Write(input);
  }
  return 0;
}
