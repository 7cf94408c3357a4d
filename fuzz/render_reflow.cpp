// The reflow of text forms: any text, line width, tab width and mode. Every
// tab and newline of the text becomes cells, so none is left in the result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "render/TextLayout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const long chars_per_line = input.Value<std::int16_t>();
  const long spaces_per_tab = input.Value<std::int8_t>();
  const bool debug = (input.Byte() & 1) != 0;
  const std::string_view text = input.Rest();

  std::string out, pending;
  const unsigned L =
      vlt::render::ReflowText(text, chars_per_line, spaces_per_tab, debug, out, pending);
  if (L == 0 || out.find_first_of("\t\n") != std::string::npos) std::abort();
  return 0;
}
