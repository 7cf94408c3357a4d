// CSV files into the CSV reader and into "table" forms.
//
// Input: a separator byte, a mode byte (bit 0: also build the table form,
// which costs far more than the reading), then the file.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "FuzzSupport.h"
#include "formfile/Converter.h"
#include "formfile/CoreFiles.h"
#include "importers/CsvParser.h"
#include "importers/DataTableLoader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every table gets the iterator component from the embedded forms.
  CoreFiles::Embedded = CoreFiles::Embed();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const char separator = static_cast<char>(input.Byte());
  const bool table = input.Byte() & 1;
  const std::string path = fuzz::WriteScratchFile("table.csv", input.Rest());
  try {
    csv::Parser parser(path, separator);
    for (std::size_t row = 0; row < parser.rowCount() && row < 4; ++row) {
      const csv::Row cells = parser.getRow(row);
      for (std::size_t i = 0; i < cells.size(); ++i) (void)cells[i];
    }
  } catch (const std::exception&) {
  }
  if (!table) return 0;
  vlt::Converter converter;
  DataTableLoader loader(converter);
  try {
    loader.CsvToForm(path);
  } catch (const std::exception&) {
  }
  return 0;
}
