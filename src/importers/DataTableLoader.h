// CSV files into "table" forms: a grid of numbers under a row of column
// names, with an iterator component that steps a highlighted row through the
// data; and the refresh of such a table from its file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "form/Form.h"
#include "formfile/Converter.h"
#include "importers/CsvParser.h"

class DataTableLoader {
 public:
  // The form file of the iterator component attached to every table.
  static constexpr const char* kIteratorComponent = "forms/components/core_ui/table_iterator.vlt";

  explicit DataTableLoader(const vlt::Converter& converter);
  // The same with the spacings given: x between header columns, height per
  // shown row.
  DataTableLoader(float column_spacing, float row_spacing, const vlt::Converter& converter);

  // Header on, data from the first content row, every column and row.
  std::shared_ptr<Form> CsvToForm(const std::string& path);

  // A new "table", never empty: a file that cannot be read gives a table
  // without rows (the reason on the error stream).
  std::shared_ptr<Form> CsvToForm(const std::string& path, bool header, int first_row,
                                  const std::vector<std::string>& header_names,
                                  const std::vector<int>& column_indices,
                                  const std::vector<std::string>& column_names,
                                  const std::vector<int>& rows);

  // Re-reads the file into a table made by CsvToForm, keeping its columns.
  // Throws csv::Error, before any form is changed, when the file cannot be
  // read or no longer holds the table's columns or rows.
  void CsvUpdate(const std::string& path, std::shared_ptr<Form> table,
                 const std::vector<int>& rows);

  std::vector<std::string> CsvHeaders(const csv::Parser& parser, bool header, int first_row,
                                      const std::vector<std::string>& header_names) const;
  std::vector<int> CsvColumn(const std::vector<std::string>& header_names,
                             const std::vector<int>& column_indices,
                             const std::vector<std::string>& column_names) const;
  std::vector<int> CsvSelectedRow(int first_row, int row_count, const std::vector<int>& rows) const;
  void CsvRow(const csv::Parser& parser, std::shared_ptr<Form> data,
              const std::vector<int>& columns, const std::vector<int>& selected_rows,
              int column_count) const;
  void PopulateCsvFusedByCell(std::shared_ptr<Form> cell, const csv::Parser& parser,
                              const std::vector<std::string>& header_names,
                              const std::vector<int>& columns,
                              const std::vector<int>& selected_rows) const;

  float column_spacing = 0.3f;
  float row_spacing = 0.05f;
  vlt::Converter converter;
};
