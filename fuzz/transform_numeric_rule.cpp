// Numeric rules ("effect_rule" words): compiled with bindings, evaluated,
// printed and freed; and through the binding that transforms call.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "transform/NumericRule.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The tree printer and the failure message write to standard output.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  double x = input.Value<double>();
  double y = input.Value<float>();
  const std::string text(input.Rest());

  const te_binding bindings[] = {{"x", &x, TE_VARIABLE, nullptr}, {"y", &y, TE_VARIABLE, nullptr}};
  int error = 0;
  te_node* tree = te_compile(text.c_str(), bindings, 2, &error);
  if (tree != nullptr) {
    te_eval(tree);
    if (text.size() < 64) te_print(tree);
    te_free(tree);
  }
  vlt::EvaluateNumericRule({{"x", static_cast<float>(x)}, {"y", static_cast<float>(y)}}, text);
  return 0;
}
