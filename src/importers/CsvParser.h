// Our own CSV reader for data tables: the first non-empty line is the header,
// every further non-empty line a content row with exactly as many cells.
//
// Cells are split at ',' except inside double quotes, which stay in the cell
// text; a line break inside quotes is not supported (a row is one line). A
// carriage return ending a line is dropped. Failures throw csv::Error.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace csv {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

class Parser;

// One content row: views into the parser's text, valid while it lives.
class Row {
 public:
  std::size_t size() const { return count_; }
  // Throws csv::Error for a cell that does not exist.
  std::string_view operator[](std::size_t index) const;

 private:
  friend class Parser;
  Row(const std::string_view* cells, std::size_t count) : cells_(cells), count_(count) {}
  const std::string_view* cells_;
  std::size_t count_;
};

class Parser {
 public:
  // Reads and splits the whole file; throws csv::Error when it cannot be
  // opened, holds no line at all or a row's cell count differs from the
  // header's.
  explicit Parser(const std::string& path, char separator = ',');
  // The cells are views into the parser's own text, which must stay put.
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  std::size_t rowCount() const { return row_count_; }
  std::size_t columnCount() const { return header_.size(); }
  const std::vector<std::string_view>& getHeader() const { return header_; }
  std::string_view getHeaderElement(std::size_t index) const;
  // Throws csv::Error for a row that does not exist.
  Row getRow(std::size_t index) const;

 private:
  std::string text_;
  std::vector<std::string_view> header_;
  std::vector<std::string_view> cells_;  // row after row, columnCount() each
  std::size_t row_count_ = 0;
};

}  // namespace csv
