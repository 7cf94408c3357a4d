// Mutation expressions: the first word of a "mutation" form, evaluated over
// numbers and the values of forms named by location paths.
//
// Input: the expected value count, the index and the fill flag, then the
// expression text.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "form/Form.h"
#include "transform/Parser.h"

namespace {

// A small universe whose forms expressions can name ('$a0', '$m0' ...).
std::shared_ptr<Form> MakeUniverse() {
  auto root = Form::MakeRoot("root");
  root->AddForm(Form("a", std::vector<float>{1, 2, 3}, false, false, false));
  root->AddForm(Form("b", std::vector<float>{-1, 0.5f, 1e30f}, false, false, false));
  root->AddForm(Form("s", 4.0f));
  Form matrix("m", std::vector<float>{1, 2, 3, 4, 5, 6}, false, false, false);
  Form shape("shape");
  shape.AddForm(Form("row", 2.0f));
  shape.AddForm(Form("col", 3.0f));
  matrix.AddForm(shape);
  root->AddForm(matrix);
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::shared_ptr<Form> universe = MakeUniverse();
  fuzz::Input input(data, size);
  const int expected = input.Byte() % 8;
  const int index = static_cast<std::int8_t>(input.Byte());
  const bool fill = input.Byte() & 1;
  Form mutation("mutation.value", std::string(input.Rest()));
  Parser parser;
  try {
    parser.Parse(mutation, universe, expected, index, fill, false);
  } catch (const std::exception&) {
    // Shape mismatches and malformed expressions throw by design.
  }
  return 0;
}
