// JSON text into forms: JSON files and the replies of data pipes.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "FuzzSupport.h"
#include "formfile/Converter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  vlt::Converter converter;
  for (const bool inline_scalars : {false, true}) {
    try {
      converter.JSONStringToForm(text, inline_scalars);
    } catch (const std::exception&) {
    }
  }
  try {
    converter.JsonDataToForm(text);
  } catch (const std::exception&) {
  }
  return 0;
}
