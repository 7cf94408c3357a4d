// Element names: a form type that is not a valid XML name is coded into one
// when written and decoded when read. Oracle: any type (without the full
// stops that nest elements, and not a "mutation" type, whose separator the
// names drop on purpose) written as an element and read back by the form-file
// reader is the same type.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "form/Form.h"
#include "formfile/Converter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string type(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 256));
  if (type.find('.') != std::string::npos || type.rfind("mutation", 0) == 0) return 0;
  // Decoding arbitrary names must not fail either.
  try {
    vlt::Converter::TypeFromElementName(type);
  } catch (const std::exception&) {
  }

  const std::string name = vlt::Converter::ElementName(type);
  if (vlt::Converter::TypeFromElementName(name) != type)
    fuzz::Fail("name coding is not reversible");
  vlt::Converter converter;
  std::shared_ptr<Form> read;
  try {
    read = converter.VltStringToForm("<" + name + "/>", fuzz::ScratchFolder(), nullptr);
  } catch (const std::exception& error) {
    fuzz::Fail("the element name is not valid XML: " + name + " (" + error.what() + ")");
  }
  if (!read || read->type != type) fuzz::Fail("the element read back has another type: " + name);
  return 0;
}
