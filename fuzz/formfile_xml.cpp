// Form files as XML element text, read through the converter's public entry
// point (the same one that reads containers and embedded forms), and plain XML
// documents turned into forms.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "FuzzSupport.h"
#include "formfile/Converter.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::PrepareFormFileLoads();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  vlt::Converter converter;
  try {
    converter.VltStringToForm(text, fuzz::ScratchFolder(), nullptr);
  } catch (const std::exception&) {
    // Malformed form files are reported by an exception: the expected outcome.
  }
  try {
    converter.XMLStringToForm(text);
  } catch (const std::exception&) {
  }
  return 0;
}
