/*
 * Loads a whole file into one string and cuts it into cells that are views of that string, so no
 * cell text is copied. The constructor does all the parsing and checks each row's width against
 * the header; that equal width lets getRow find a row by multiplication alone. Indexed access
 * throws csv::Error when out of range.
 */
#include "importers/CsvParser.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace csv {

namespace {

std::string ReadWholeFile(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) throw Error("Failed to open " + path);
  // A FIFO or a device would block the reader or never end.
  if (!std::filesystem::is_regular_file(status)) throw Error(path + " is not a regular file");
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw Error("Failed to open " + path);
  std::ostringstream text;
  // An empty file makes this insertion set failbit on `text`, not on `stream`; the result is an
  // empty string, which Parser rejects for having no header.
  text << stream.rdbuf();
  if (stream.bad()) throw Error("Failed to read " + path);
  return std::move(text).str();
}

// Splits one line at every separator outside double quotes.
template <typename Out>
void SplitCells(std::string_view line, char separator, bool honour_quotes, Out& out) {
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (honour_quotes && c == '"') {
      // A doubled quote flips the state twice and so changes nothing; a quote left open runs to
      // the end of the line. `a,"b,c",d` gives `a`, `"b,c"` and `d`.
      quoted = !quoted;
    } else if (c == separator && !quoted) {
      out.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  // The text after the last separator is a cell too, so n separators give n + 1 cells and `a,`
  // ends in an empty one.
  out.push_back(line.substr(start));
}

}  // namespace

std::string_view Row::operator[](std::size_t index) const {
  if (index >= count_) throw Error("can't return this value (doesn't exist)");
  return cells_[index];
}

Parser::Parser(const std::string& path, char separator) : text_(ReadWholeFile(path)) {
  const std::string_view text(text_);
  bool have_header = false;
  std::size_t line_number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Blank lines are counted as well, so the number in the error message is the line's place in
    // the file.
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (!have_header) {
      // The header line is split at every separator, quotes or not.
      SplitCells(line, separator, false, header_);
      have_header = true;
      continue;
    }
    const std::size_t before = cells_.size();
    SplitCells(line, separator, true, cells_);
    if (cells_.size() - before != header_.size()) {
      throw Error("corrupted data at line " + std::to_string(line_number) + " of " + path + ": " +
                  std::to_string(cells_.size() - before) + " cells where the header has " +
                  std::to_string(header_.size()));
    }
    ++row_count_;
  }
  if (!have_header) throw Error("No Data in " + path);
}

std::string_view Parser::getHeaderElement(std::size_t index) const {
  if (index >= header_.size()) throw Error("can't return this header (doesn't exist)");
  return header_[index];
}

Row Parser::getRow(std::size_t index) const {
  if (index >= row_count_) throw Error("can't return this row (doesn't exist)");
  const std::size_t columns = header_.size();
  // Row 2 of a three-column table starts at cell 6. cells_ no longer grows after construction, so
  // the pointer stays valid.
  return Row(cells_.data() + index * columns, columns);
}

}  // namespace csv
