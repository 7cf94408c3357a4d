// Mock tensors of a model's external inputs, and the test-input generator's
// dictionary strings and byte pattern.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

#include "form/Form.h"
#include "form/FormFields.h"
#include "model/ONNXHelper.h"
#include "model/ONNXInput.h"
#include "tensor/LogHelper.h"

const bool ONNXInput::diagnose = true;
const bool ONNXInput::verbose = true;
std::vector<std::string> ONNXInput::dico;
// Strings made by the latest dictionary run for an index up to 2. GenONNXInputStrings later splits
// them into characters for index 1 or 3.
std::vector<std::string> ONNXInput::MainTensor;
int ONNXInput::iDico2MainTensor = 0;
// Atomic because GetOneTestInput clears it before it takes the generator lock.
std::atomic<bool> ONNXInput::fgDicoIngested{false};
std::vector<unsigned char> ONNXInput::v10_bytes_vec;
// These four counters are the state of v10_byte_index. They are not reset between tensors, so each
// byte-pattern tensor goes on where the previous one stopped.
unsigned long long ONNXInput::count_repeat = 0;
unsigned long long ONNXInput::n_repeat = 0;
unsigned long long ONNXInput::k_prev = 0;
unsigned long long ONNXInput::k_next = 0;

namespace {

constexpr const char* kDictionary = "data/LazyJumpingFox.csv";
// The dictionary positions the string road reads: 0 to 515.
constexpr unsigned long kDictionaryPositions = 516;
// Equal to the 16 columns of the character layout, so a cut word fills at most one row there.
constexpr std::size_t kCutTo = 16;

// The dictionary and byte-pattern roads carry state from call to call; model
// forms are built on several threads at once.
std::mutex& GeneratorMutex() {
  // A function-local static is initialised once, even when several threads arrive here first.
  static std::mutex mutex;
  return mutex;
}

// Every element costs a value, a word and an id: a model file declaring a
// vast input must not make the load take all memory.
void CheckElementCount(unsigned long n) {
  constexpr unsigned long kMostElements = 1UL << 25;
  // Exactly 33,554,432 elements still pass; a 1x3x4096x4096 input has 50,331,648 and throws.
  if (n > kMostElements) {
    throw std::invalid_argument("a mock tensor of " + std::to_string(n) +
                                " elements is too large (at most " + std::to_string(kMostElements) +
                                ")");
  }
}

// The size given to a free (0) dimension at position `axis`.
float FreeSize(std::size_t axis, const std::string& type, unsigned long index) {
  // Tested before the type, so only the first axis depends on type and index. A FLOAT input
  // declared as [0, 3, 0, 0] becomes [1, 3, 256, 256], which is 196,608 elements.
  if (axis > 0) return 256.0f;
  if (type == "STRING") return index <= 1 ? 10.0f : 6.0f;
  return 1.0f;
}

// An axis size as an element count factor; a size that is not a whole
// positive number counts as 0, so no tensor is sized from it.
unsigned long long SizeAsCount(float size) {
  // Written as a negation so that NaN fails too; the upper bound keeps the cast below within 64
  // bits.
  if (!(size >= 1.0f) || size >= 1.0e18f) return 0;
  return static_cast<unsigned long long>(size);
}

}  // namespace

void ONNXInput::BuildMockInputs(std::shared_ptr<Form> input, int index) {
  std::shared_ptr<Form> outputs = input->GetOrAddProperty("outputs");
  const Form* name_form = input->GetPropertyPointer("name");
  const std::string name = name_form ? vlt::FirstWord(*name_form) : vlt::FirstWord(*input);
  std::shared_ptr<Form> shape = input->GetSharedFormByType("tensor_shape", false);
  std::shared_ptr<Form> type = input->GetSharedFormByType("tensor_type", false);
  // Such an input keeps its "outputs" property but gets no new output in it.
  if (!shape || !type) return;

  const std::vector<std::shared_ptr<Form>> dims =
      shape->GetAllSharedFormsByType("dimension", false, false);
  const Form* elem_type = type->GetPropertyPointer("elem_type");
  const std::string type_name = elem_type ? vlt::FirstWord(*elem_type) : std::string();
  std::fprintf(stderr, "*** type: [%s] ~?= %s \n", type_name.c_str(),
               ONNXHelper::tensor_proto_types.at(8).c_str());

  auto output = std::make_shared<Form>("output", name);
  auto tensor = std::make_shared<Form>("tensor", name);
  // "data" and "shape" must exist before GetOneTestInput runs, since it throws without them.
  tensor->AddFormMove(Form("data"));
  tensor->AddFormMove(Form("shape"));
  tensor->AddFormMove(Form("type", type_name));
  try {
    // The final `true` selects the plain 0/1 filling, so this path never reaches the dictionary or
    // the byte pattern.
    GetOneTestInput(tensor, type_name, dims, static_cast<unsigned long>(index), true);
  } catch (const std::exception& error) {
    // The error is logged and goes no further, and the tensor is still attached below. When it has
    // too many elements, it arrives with its shape written and its data not resized.
    LogHelper::Instance().Message("ERROR:", error.what());
  }
  output->AddForm(tensor);
  outputs->AddForm(output);
}

void ONNXInput::GetOneTestInput(std::shared_ptr<Form> tensor, std::string type,
                                std::vector<std::shared_ptr<Form>> dims, unsigned long index,
                                bool ones) {
  std::shared_ptr<Form> data = tensor->GetSharedFormByType("data", false);
  std::shared_ptr<Form> shape = tensor->GetSharedFormByType("shape", false);
  if (!data || !shape) throw std::invalid_argument("the mock tensor has no \"data\" or \"shape\"");
  shape->FusedResize(static_cast<int>(dims.size()), true, false, false, false);

  std::fprintf(stderr, "TVV10()  input_dims = [ ");
  unsigned long long count = 1;
  std::vector<int> sizes;
  for (std::size_t i = 0; i < dims.size(); ++i) {
    const float declared = vlt::FirstValue(*dims[i]);
    // Only an exact 0 counts as free here. A negative size is kept in the shape and counts as 0
    // elements.
    const float size = declared != 0.0f ? declared : FreeSize(i, type, index);
    shape->value[i] = size;
    // `sizes` holds ints, so large axes are clamped; the element count is multiplied separately in
    // 64 bits.
    sizes.push_back(static_cast<int>(std::min<unsigned long long>(SizeAsCount(size), INT32_MAX)));
    // The count starts at 1, so an input without dimensions holds one element, while one axis
    // counting as 0 empties the tensor.
    if (__builtin_mul_overflow(count, SizeAsCount(size), &count)) {
      throw std::invalid_argument("the mock tensor of input " + vlt::FirstWord(*tensor) +
                                  " would hold more elements than can be counted");
    }
    std::fprintf(stderr, "%zd, ", static_cast<ssize_t>(size));
  }
  std::fprintf(stderr, "]. \n--> input [%lu]: Type %s; [%zu dims] tensor  \n--------------- \n",
               index, type.c_str(), dims.size());

  fgDicoIngested = false;
  // Returns before the lock, as this filling uses none of the generators' shared state.
  if (ones) {
    convertOnesToDataForm(data, type, count);
    return;
  }
  // Checked ahead of generation because GenONNXInputStrings builds its whole list before
  // convertStringsToForm makes the same check.
  CheckElementCount(count);
  // Held to the end of the call: the dictionary, its position, MainTensor and the repeat counters
  // must not change halfway through a tensor.
  std::lock_guard lock(GeneratorMutex());
  if (type == "STRING") {
    // Every string tensor starts again at the first dictionary word.
    iDico2MainTensor = 0;
    fgDicoIngested = true;
    if (diagnose) {
      // The overload taking an error code reports failure without throwing, so this printout
      // cannot stop the generation.
      std::error_code error;
      std::cout << "Current path is " << std::filesystem::current_path(error) << std::endl;
    }
    GetStringsDico();
    GenONNXInputStrings(index, sizes, data, count);
  } else {
    convertV10ArrayToForm(data, type, v10_bytes_vec, count);
  }
}

void ONNXInput::convertOnesToDataForm(std::shared_ptr<Form> data, std::string type,
                                      unsigned long n) {
  CheckElementCount(n);
  data->FusedResize(static_cast<int>(n), true, false, false, false);
  auto code = ONNXHelper::tensor_type_protos.find(type);
  // A type name missing from the table is treated as UNDEFINED and gets zeros.
  const int element_type = code == ONNXHelper::tensor_type_protos.end() ? 0 : code->second;
  switch (element_type) {
    case 8:  // STRING
      for (unsigned long i = 0; i < n; ++i) data->word[i] = i % 2 ? "1" : "0";
      break;
    case 0:   // UNDEFINED
    case 10:  // FLOAT16
    case 16:  // BFLOAT16
      std::fill(data->value.begin(), data->value.end(), 0.0f);
      break;
    default:
      // Despite the method's name the values alternate: five elements become 0, 1, 0, 1, 0.
      for (unsigned long i = 0; i < n; ++i) data->value[i] = static_cast<float>(i % 2);
  }
}

void ONNXInput::GenONNXInputStrings(unsigned long index, std::vector<int> sizes,
                                    std::shared_ptr<Form> data, unsigned long n) {
  const int last = sizes.empty() ? 0 : sizes.back();
  std::fprintf(stderr, "STRING Tensor #%lu: \n", index);
  std::fprintf(stderr, "Size [%zu] = [ ", sizes.size());
  for (int size : sizes) std::fprintf(stderr, "%d, ", size);
  std::fprintf(stderr, "]\n");

  std::vector<std::string> emitted;
  // This branch depends on an earlier call having filled MainTensor, and it leaves that list
  // unchanged.
  if ((index == 1 || index == 3) && last == 16) {
    // The strings of the first input, a character per element.
    const std::size_t rows = sizes.empty() ? 0 : static_cast<std::size_t>(std::max(sizes[0], 0));
    for (std::size_t i = 0; i < rows && emitted.size() < n; ++i) {
      // A row beyond the saved strings becomes 16 empty elements; the word "fox" gives "f", "o",
      // "x" and 13 empty ones.
      const std::string word = i < MainTensor.size() ? MainTensor[i] : std::string();
      for (std::size_t j = 0; j < 16; ++j) {
        emitted.push_back(j < word.size() ? std::string(1, word[j]) : std::string());
      }
    }
  } else {
    // Also guards word_at, whose modulo would otherwise divide by zero. With 100 words, position
    // 250 reads word 50.
    if (dico.empty()) throw std::runtime_error("The dictionary of string inputs holds no words");
    // Positions past the dictionary's end wrap round, so a short dictionary is read again.
    auto word_at = [](unsigned long position) -> const std::string& {
      return dico[position % dico.size()];
    };
    std::random_device device("/dev/urandom");
    std::mt19937 engine(device());
    // Both bounds are inclusive, hence the minus one: draws run from 0 to 515.
    std::uniform_int_distribution<int> draw(0, static_cast<int>(kDictionaryPositions) - 1);
    emitted.reserve(n);
    for (unsigned long k = 0; k < n; ++k) {
      // Indexes up to 2 take consecutive words, cut to 16 characters, and return to position 0
      // after 515. Higher indexes take random words uncut, so their content differs between runs.
      if (index <= 2) {
        emitted.push_back(word_at(static_cast<unsigned long>(iDico2MainTensor)).substr(0, kCutTo));
        iDico2MainTensor = static_cast<int>((iDico2MainTensor + 1) % kDictionaryPositions);
      } else {
        iDico2MainTensor = draw(engine);
        emitted.push_back(word_at(static_cast<unsigned long>(iDico2MainTensor)));
      }
      std::fprintf(stderr, "%s, ", emitted.back().c_str());
    }
    std::fprintf(stderr, "\n");
    // Must come before the move below, which gives the strings away.
    if (index <= 2) MainTensor = emitted;
  }
  convertStringsToForm(data, n, std::move(emitted));
}

void ONNXInput::GetStringsDico() {
  // If reading throws, the assignment never happens and the previous words remain.
  dico = read_csv();
  std::fprintf(stderr, "dico: ");
  for (std::size_t i = 0; i < std::min<std::size_t>(30, dico.size()); ++i)
    std::fprintf(stderr, "%s, ", dico[i].c_str());
  std::fprintf(stderr, "... ");
  // The size is unsigned, so subtracting 10 from a shorter list would wrap to a huge start index.
  for (std::size_t i = dico.size() > 10 ? dico.size() - 10 : 0; i < dico.size(); ++i)
    std::fprintf(stderr, "%s, ", dico[i].c_str());
  std::fprintf(stderr, "\ndico.size() = %d \n", static_cast<int>(dico.size()));
}

// Splits on each comma, with no special treatment of quotes. "a,,b" yields an empty middle piece,
// while a blank line or a trailing comma adds none.
std::vector<std::string> ONNXInput::read_csv() {
  std::ifstream file(kDictionary);
  if (!file) throw std::runtime_error("Could not open the resource file");
  std::vector<std::string> pieces;
  std::string line;
  while (std::getline(file, line)) {
    std::stringstream stream(line);
    std::string piece;
    while (std::getline(stream, piece, ',')) pieces.push_back(strip(piece, " "));
  }
  return pieces;
}

std::string ONNXInput::strip(const std::string& text, const std::string& chars) {
  const std::size_t first = text.find_first_not_of(chars);
  // Text made up only of stripped characters ends here; substr would throw on a start of npos.
  if (first == std::string::npos) return std::string();
  // For "  fox " the first kept index is 2 and the last 4, giving a length of 3.
  return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

void ONNXInput::convertStringsToForm(std::shared_ptr<Form> data, unsigned long n,
                                     std::vector<std::string> strings) {
  CheckElementCount(n);
  data->FusedResize(static_cast<int>(n), true, false, false, false);
  for (unsigned long k = 0; k < n; ++k) {
    // The data always ends up with n words: missing strings become empty and surplus ones are
    // dropped.
    data->word[k] = k < strings.size() ? std::move(strings[k]) : std::string();
  }
}

void ONNXInput::convertV10ArrayToForm(std::shared_ptr<Form> data, std::string,
                                      std::vector<unsigned char> bytes, unsigned long n) {
  CheckElementCount(n);
  // The byte table is filled on first use: nothing else sets it up.
  if (bytes.empty()) {
    if (v10_bytes_vec.empty()) SetupInputs(nullptr, nullptr);
    bytes = v10_bytes_vec;
  }
  data->FusedResize(static_cast<int>(n), true, false, false, false);
  for (unsigned long i = 0; i < n; ++i) {
    // The modulo keeps the index inside the table even when a caller passes fewer than 256 bytes.
    data->value[i] = static_cast<float>(bytes[v10_byte_index(i) % bytes.size()]);
  }
}

// Ignores its argument and steps the shared counters, so the caller must hold the generator lock.
// From the initial state it returns 1, 2, up to 255, each once. The wrap to 0 raises n_repeat to
// 1, so the next pass gives 0, 0, 1, 1 and so on, and the pass after that gives each value three
// times.
unsigned long ONNXInput::v10_byte_index(unsigned long) {
  if (count_repeat < n_repeat) {
    ++count_repeat;
  } else {
    count_repeat = 0;
    if (k_prev + 1 < 256) {
      ++k_prev;
    } else {
      ++n_repeat;
      k_prev = 0;
    }
  }
  k_next = k_prev;
  return static_cast<unsigned long>(k_prev);
}

void ONNXInput::SetupInputs(std::shared_ptr<Form>, std::shared_ptr<Form>) {
  v10_bytes_vec.resize(256);
  // Entry k holds the value k, so the index chosen by v10_byte_index is also the value written.
  for (std::size_t k = 0; k < 256; ++k) v10_bytes_vec[k] = static_cast<unsigned char>(k);
}
