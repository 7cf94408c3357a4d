// PDBML molecule files into "pointcloud" forms of their atoms: the XML
// reader, then the atom fields and colour tables.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "FuzzSupport.h"
#include "importers/PdbmlDataLoad.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  try {
    Pdbml::displayMolecule(fuzz::WriteScratchFile("molecule.xml", input.Rest()));
  } catch (const std::exception&) {
    // Malformed XML and missing fields end the import with their message.
  }
  return 0;
}
