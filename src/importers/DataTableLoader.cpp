/*
 * Turns a CSV file into a table form and later refreshes that form in place. CsvToForm parses the
 * file, settles names, columns and rows in that order, and has PopulateCsvFusedByCell lay out the
 * header while CsvRow fills the cells, row after row in one flat array. The source column of each
 * header entry and the first row are stored in the form itself; CsvUpdate reads them back, so the
 * two functions must agree on form names and layout. An empty column list stands for every column
 * when a table is created.
 */
#include "importers/DataTableLoader.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "form/FormFields.h"
#include "importers/ImportLimits.h"
#include "ui/CoreForms.h"

namespace {

// A table never shows more rows at once than this.
constexpr int kMaxRowsInView = 100;
// Tables of fewer cells are read on the calling thread: waking the workers
// would cost more than reading them, the more so on a busy machine.
constexpr long long kParallelCells = 1 << 16;
// Reading cells is work for a few cores; more threads only wait for them.
constexpr int kReadThreads = 8;

// The number a cell's text starts with, as the standard string-to-double
// conversion reads it; 0 when it starts with none (then `numeric` is false).
// Numbers beyond the float range read as infinities.
float CellNumber(std::string_view text, bool& numeric) {
  numeric = false;
  char small[64];
  std::string large;
  const char* start;
  // strtod needs a terminated string, and the view runs straight on into the text after the cell,
  // so the text is copied first: up to 63 characters into the stack buffer, longer ones into a
  // string.
  if (text.size() < sizeof small) {
    text.copy(small, text.size());
    small[text.size()] = '\0';
    start = small;
  } else {
    large.assign(text);
    start = large.c_str();
  }
  char* end = nullptr;
  const double number = std::strtod(start, &end);
  // strtod moves `end` only if it read a number: `3.5kg` gives 3.5 and counts as numeric, while
  // `kg` or a cell that begins with a quote leaves `end` at the start.
  if (end == start) return 0.0f;
  numeric = true;
  // Casting a double outside the float range is undefined in C++, so 1e39 is turned into infinity
  // by hand. NaN fails both comparisons and passes through the cast.
  if (number > FLT_MAX) return std::numeric_limits<float>::infinity();
  if (number < -FLT_MAX) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(number);
}

int RowsInView(int rows) {
  return std::min(rows, kMaxRowsInView);
}

// A stored count or index cut to a whole number; 0 when it is not one.
int WholeValue(float value) {
  if (!std::isfinite(value)) return 0;
  const float number = std::trunc(value);
  // The bounds lie inside the int range, so the cast below cannot overflow; 2.9 gives 2, -2.9
  // gives -2, and 3e9 gives 0.
  if (number < -1.0e9f || number > 1.0e9f) return 0;
  return static_cast<int>(number);
}

int WholeValue(const Form& form) {
  return WholeValue(vlt::FirstValue(form));
}

}  // namespace

DataTableLoader::DataTableLoader(const vlt::Converter& source) : converter(source) {}

DataTableLoader::DataTableLoader(float column_gap, float row_height, const vlt::Converter& source)
    : column_spacing(column_gap), row_spacing(row_height), converter(source) {}

std::shared_ptr<Form> DataTableLoader::CsvToForm(const std::string& path) {
  return CsvToForm(path, true, 0, {}, {}, {}, {});
}

// Returns one name per file column, whatever columns are selected later, since CsvColumn uses the
// list both to match names and to bound indices. With `header` off the names are all empty but the
// count is kept.
std::vector<std::string> DataTableLoader::CsvHeaders(
    const csv::Parser& parser, bool header, int first_row,
    const std::vector<std::string>& header_names) const {
  const std::size_t count = parser.columnCount();
  std::vector<std::string> names(count);
  if (count == 0 || !header) return names;
  // The content row just above the data, first_row - 1, supplies names only where `header_names`
  // gives some but too few. With three columns, first_row 3 and one given name, column 0 takes
  // that name and columns 1 and 2 take theirs from the content row with index 2.
  const bool names_from_row = !header_names.empty() && first_row > 0 &&
                              parser.rowCount() >= static_cast<std::size_t>(first_row);
  for (std::size_t i = 0; i < count; ++i) {
    if (i < header_names.size()) {
      names[i] = header_names[i];
    } else if (first_row == 0) {
      names[i] = std::string(parser.getHeaderElement(i));
    } else if (names_from_row) {
      names[i] = std::string(parser.getRow(static_cast<std::size_t>(first_row - 1))[i]);
    } else {
      std::cerr << "Warning: The headers were not fully defined." << std::endl;
    }
  }
  return names;
}

// Both kinds of selection yield file column indices in the order asked for, without duplicates;
// unknown names and indices out of range are dropped. With four columns, {2, 0, 2, 9} becomes {2,
// 0}. CsvToForm reads an empty result as every column.
std::vector<int> DataTableLoader::CsvColumn(const std::vector<std::string>& header_names,
                                            const std::vector<int>& column_indices,
                                            const std::vector<std::string>& column_names) const {
  std::vector<int> columns;
  if (!column_indices.empty() && !column_names.empty()) {
    std::cerr << "[!] Column selection failed." << std::endl;
    return columns;
  }
  auto take = [&columns](int index) {
    if (std::find(columns.begin(), columns.end(), index) == columns.end()) columns.push_back(index);
  };
  for (const int index : column_indices) {
    if (index >= 0 && static_cast<std::size_t>(index) < header_names.size()) take(index);
  }
  for (const std::string& name : column_names) {
    const auto found = std::find(header_names.begin(), header_names.end(), name);
    if (found != header_names.end()) take(static_cast<int>(found - header_names.begin()));
  }
  return columns;
}

// Entries of `rows` count from first_row, not from the top of the file. With first_row 2 and
// row_count 6, {0, 3, 4, -1} gives {2, 5}: entry 4 would be row 6, and negative entries are
// dropped. Order and duplicates are kept.
std::vector<int> DataTableLoader::CsvSelectedRow(int first_row, int row_count,
                                                 const std::vector<int>& rows) const {
  std::vector<int> selected;
  const long long first = first_row;
  if (!rows.empty()) {
    for (const int entry : rows) {
      const long long row = first + entry;
      if (entry >= 0 && row < row_count) selected.push_back(static_cast<int>(row));
    }
    // Returning here keeps a list whose entries were all dropped from turning into a selection of
    // every row.
    return selected;
  }
  // A negative first row names rows that do not exist; one of them stands
  // for all, so reading it fails without listing them.
  if (first < 0) return {first_row};
  for (long long row = first; row < row_count; ++row) selected.push_back(static_cast<int>(row));
  return selected;
}

// Writes the selected cells row by row: the cell of selected row i and column j goes to index i *
// width + j. With no `columns`, the first column_count columns of the file are taken. `data` may
// hold more values than needed and is not shrunk here.
void DataTableLoader::CsvRow(const csv::Parser& parser, std::shared_ptr<Form> data,
                             const std::vector<int>& columns, const std::vector<int>& selected_rows,
                             int column_count) const {
  if (!data || column_count <= 0) return;
  // Every row and column is checked before the cells are read, so the
  // parallel read below meets no error.
  for (const int row : selected_rows) {
    if (row < 0 || static_cast<std::size_t>(row) >= parser.rowCount()) {
      throw csv::Error("can't return this row (doesn't exist)");
    }
  }
  const auto width = static_cast<std::size_t>(column_count);
  if (columns.empty() ? width > parser.columnCount() : columns.size() < width) {
    throw csv::Error("can't return this value (doesn't exist)");
  }
  for (const int column : columns) {
    if (column < 0 || static_cast<std::size_t>(column) >= parser.columnCount()) {
      throw csv::Error("can't return this value (doesn't exist)");
    }
  }
  const std::size_t needed = selected_rows.size() * width;
  if (data->value.size() < needed) data->value.resize(needed, 0.0f);
  if (data->word.size() < needed) data->word.resize(needed);
  float* values = data->value.data();
  // Cells that hold no number; their text is copied after the parallel read,
  // since words are stored as they are first written.
  std::vector<char> text_cells(needed, 0);
  const auto row_count = static_cast<long long>(selected_rows.size());
  // With six columns, 10,000 rows are 60,000 cells and stay on this thread; 11,000 rows are 66,000
  // and are read in parallel.
  const bool parallel = row_count * static_cast<long long>(width) >= kParallelCells;
#pragma omp parallel for schedule(static) if (parallel) num_threads(kReadThreads)
  for (long long i = 0; i < row_count; ++i) {
    const csv::Row row =
        parser.getRow(static_cast<std::size_t>(selected_rows[static_cast<std::size_t>(i)]));
    for (std::size_t j = 0; j < width; ++j) {
      const std::size_t cell = columns.empty() ? j : static_cast<std::size_t>(columns[j]);
      const std::size_t at = static_cast<std::size_t>(i) * width + j;
      bool numeric = false;
      const std::string_view text = row[cell];
      values[at] = CellNumber(text, numeric);
      // Threads write neighbouring entries at once, which needs a byte for each; the packed bits
      // of a std::vector<bool> would race. An empty cell is not marked, so it has the value 0 and
      // no text.
      text_cells[at] = !numeric && !text.empty();
    }
  }
  // A cell of text keeps its text, which the table prints in place of the 0
  // that stands for it; a cell that now holds a number loses an old text.
  const Form& read = *data;
  for (std::size_t i = 0; i < selected_rows.size(); ++i) {
    const csv::Row row = parser.getRow(static_cast<std::size_t>(selected_rows[i]));
    for (std::size_t j = 0; j < width; ++j) {
      const std::size_t at = i * width + j;
      const std::size_t cell = columns.empty() ? j : static_cast<std::size_t>(columns[j]);
      if (text_cells[at]) {
        data->word[at] = std::string(row[cell]);
      } else if (!read.word[at].empty()) {
        data->word[at].clear();
      }
    }
  }
}

// Fills `cell` in an order the code depends on: the sizes are set first, CsvRow then reads the
// data, and the header, which copies its values from the first data row, is completed and moved in
// last.
void DataTableLoader::PopulateCsvFusedByCell(std::shared_ptr<Form> cell, const csv::Parser& parser,
                                             const std::vector<std::string>& header_names,
                                             const std::vector<int>& columns,
                                             const std::vector<int>& selected_rows) const {
  cell->AddFormMove(CoreForms::BuildPosition(0.0f, 0.0f, 0.0f));

  const long long rows = static_cast<long long>(selected_rows.size());
  const long long width = columns.empty() ? static_cast<long long>(parser.columnCount())
                                          : static_cast<long long>(columns.size());
  // Counting in long long lets an oversized table be noticed before the casts to int: 50,000 rows
  // of 50,000 columns are 2.5 billion cells, more than an int holds.
  if (width > INT_MAX || rows * width > INT_MAX) throw csv::Error("table too large to show");
  const int k = static_cast<int>(width);
  const int cells = static_cast<int>(rows * width);

  Form header = CoreForms::BuildColoredVertex(glm::vec3(0.0f, 0.0f, 0.05f),
                                              glm::vec3(1.0f, 0.0f, 0.0f), true);
  header.AddFormMove(Form("unmovable"));
  header.AddFormMove(Form("as_header"));
  Form column("column");
  column.AddFormMove(Form("unselectable"));
  header.AddFormMove(std::move(column));
  // The loop below writes k entries into the header's value and word and into column, x and y
  // without resizing them, so `column` has to be in place before this call.
  if (!header.FusedResize(k, true, false, true, true)) throw csv::Error("table too large to show");

  std::shared_ptr<Form> data = cell->AddFormMove(Form("data"));
  if (!cell->FusedResize(cells, true, false, true, false))
    throw csv::Error("table too large to show");

  Form offset("offset");
  offset.AddFormMove(Form("x", 0.1f));
  offset.AddFormMove(Form("y", -0.1f));
  offset.AddFormMove(Form("z", 0.01f));
  cell->AddFormMove(std::move(offset));
  cell->AddFormMove(Form("start_highlight", 0.0f));
  cell->AddFormMove(Form("end_highlight", static_cast<float>(k)));

  CsvRow(parser, data, columns, selected_rows, k);

  if (k != 0) {
    Form& position = header.GetPropertyRefMutable("position");
    Form& x = position.GetPropertyRefMutable("x");
    Form& y = position.GetPropertyRefMutable("y");
    Form& column_form = header.GetPropertyRefMutable("column");
    // CsvUpdate repeats this formula, and the two must stay in step. With the default spacing of
    // 0.05, 10 rows put the header at 14 * 0.05 - 0.03 = 0.67; from 100 rows on it stays at 5.17.
    const float header_y =
        static_cast<float>(RowsInView(static_cast<int>(rows)) + 4) * row_spacing - 0.03f;
    for (int i = 0; i < k; ++i) {
      // `source` is the column in the file and i the place in the table. For columns {2, 0} and
      // the default spacing, the first header entry takes name 2 at x 0.1 and the second takes
      // name 0 at x 0.4.
      const int source = columns.empty() ? i : columns[static_cast<std::size_t>(i)];
      const auto at = static_cast<std::size_t>(i);
      if (static_cast<std::size_t>(source) < header_names.size()) {
        header.word[at] = header_names[static_cast<std::size_t>(source)];
      }
      header.value[at] = rows > 0 ? data->value[at] : 0.0f;
      // CsvUpdate reads this index back to find the same file column again.
      column_form.value[at] = static_cast<float>(source);
      x.value[at] = static_cast<float>(i) * column_spacing + 0.1f;
      y.value[at] = header_y;
    }
  }
  cell->AddFormMove(std::move(header));
}

// A runtime error while reading leaves `cell` with whatever had been added by then, and the table
// is still built from it. A failure to load the iterator is handled on its own and costs just that
// component.
std::shared_ptr<Form> DataTableLoader::CsvToForm(const std::string& path, bool header,
                                                 int first_row,
                                                 const std::vector<std::string>& header_names,
                                                 const std::vector<int>& column_indices,
                                                 const std::vector<std::string>& column_names,
                                                 const std::vector<int>& rows) {
  auto cell = Form::MakeRoot("tablecell");
  int selected_count = 0;
  try {
    const csv::Parser parser(path);
    const std::vector<std::string> names = CsvHeaders(parser, header, first_row, header_names);
    const std::vector<int> columns = CsvColumn(names, column_indices, column_names);
    const int row_count = static_cast<int>(std::min<std::size_t>(parser.rowCount(), INT_MAX));
    const std::vector<int> selected = CsvSelectedRow(first_row, row_count, rows);
    const std::size_t width = columns.empty() ? parser.columnCount() : columns.size();
    vlt::importers::CheckImportRows(selected.size() * width, path);
    PopulateCsvFusedByCell(cell, parser, names, columns, selected);
    selected_count = static_cast<int>(selected.size());
    const int k =
        columns.empty() ? static_cast<int>(parser.columnCount()) : static_cast<int>(columns.size());
    // These counts and file_start are added after the cells are filled, so a table whose reading
    // failed lacks them; CsvUpdate takes their absence as a sign to leave the table alone.
    cell->AddFormMove(Form("number_of_rows", static_cast<float>(selected_count)));
    cell->AddFormMove(Form("number_of_columns", static_cast<float>(k)));
    Form file_start("file_start", static_cast<float>(first_row));
    file_start.AddFormMove(Form("unselectable"));
    cell->AddFormMove(std::move(file_start));
  } catch (const std::runtime_error& error) {
    // A file that cannot be read as a table, or one that asks for more rows
    // than an import may create.
    std::cerr << error.what() << std::endl;
    selected_count = 0;
  }

  std::shared_ptr<Form> table = CoreForms::BuildTable(cell);

  try {
    std::shared_ptr<Form> iterator = converter.VLTToForm(kIteratorComponent, "", nullptr);
    if (std::shared_ptr<Form> wrap = iterator->GetSharedFormByType("set_this_row", false)) {
      wrap->type = "Row";
      if (wrap->value.empty()) wrap->value.push_back(0.0f);
      // The index of the last selected row: 20 rows give 19, an empty or failed table gives -1.
      // CsvUpdate sets the same number under the new type name `Row`.
      wrap->value[0] = static_cast<float>(selected_count - 1);
      if (std::shared_ptr<Form> holder = wrap->parent.lock()) holder->subforms.Sort();
    }
    table->AddForm(iterator);
  } catch (const std::exception& error) {
    std::cerr << "[!] The table iterator could not be loaded: " << error.what() << std::endl;
  }
  return table;
}

// Works in three phases: find the parts, check the new file against them, then change the forms.
// The spacings used are this loader's and are not read from the table, so a loader with other
// spacings lays the header out anew.
void DataTableLoader::CsvUpdate(const std::string& path, std::shared_ptr<Form> table,
                                const std::vector<int>& rows) {
  const csv::Parser parser(path);
  if (!table) return;

  // The parts of the table a refresh changes; a table whose creation failed
  // lacks some of them and is left as it is.
  std::shared_ptr<Form> body = table->GetSharedProperty("quad_compact");
  std::shared_ptr<Form> cell = body ? body->GetSharedProperty("tablecell") : nullptr;
  std::shared_ptr<Form> columns_form =
      cell ? cell->GetSharedProperty("number_of_columns") : nullptr;
  std::shared_ptr<Form> data = cell ? cell->GetSharedProperty("data") : nullptr;
  std::shared_ptr<Form> position = cell ? cell->GetSharedProperty("position") : nullptr;
  std::shared_ptr<Form> file_start = cell ? cell->GetSharedProperty("file_start") : nullptr;
  std::shared_ptr<Form> header = cell ? cell->GetSharedProperty("vertex") : nullptr;
  std::shared_ptr<Form> header_column = header ? header->GetSharedProperty("column") : nullptr;
  std::shared_ptr<Form> header_position = header ? header->GetSharedProperty("position") : nullptr;
  std::shared_ptr<Form> header_x =
      header_position ? header_position->GetSharedProperty("x") : nullptr;
  std::shared_ptr<Form> header_y =
      header_position ? header_position->GetSharedProperty("y") : nullptr;
  if (!columns_form || !data || !position || !file_start || !header_column || !header_x ||
      !header_y) {
    std::cerr << "[!] The table has no cells to refresh." << std::endl;
    return;
  }
  const int k = std::max(0, WholeValue(*columns_form));
  const auto k_size = static_cast<std::size_t>(k);
  if (header->value.size() < k_size || header_column->value.size() < k_size ||
      header_x->value.size() < k_size || header_y->value.size() < k_size) {
    std::cerr << "[!] The table's header row does not match its column count." << std::endl;
    return;
  }

  // Everything the refresh reads from the file is checked before any form
  // changes, so a failure leaves the table as it was.
  std::vector<int> column_indices(k_size);
  for (std::size_t i = 0; i < k_size; ++i) {
    // A table made with columns {2, 0} holds 2 and 0 here, so the new file needs at least three
    // columns.
    column_indices[i] = WholeValue(header_column->value[i]);
    if (column_indices[i] < 0 ||
        static_cast<std::size_t>(column_indices[i]) >= parser.columnCount()) {
      throw csv::Error("the file no longer holds column " + std::to_string(column_indices[i]));
    }
  }
  const int first_row = WholeValue(*file_start);
  const int row_count = static_cast<int>(std::min<std::size_t>(parser.rowCount(), INT_MAX));
  const std::vector<int> selected = CsvSelectedRow(first_row, row_count, rows);
  // CsvSelectedRow drops rows past the end of the file, so a shortened file just gives fewer rows;
  // a negative first row is what can still leave a negative one.
  for (const int row : selected) {
    if (row < 0) throw csv::Error("can't return this row (doesn't exist)");
  }
  const long long cells = static_cast<long long>(selected.size()) * k;
  if (cells > INT_MAX) throw csv::Error("table too large to show");

  const int r = static_cast<int>(selected.size());
  const int in_view = RowsInView(r);
  body->SetSubformValue("height", static_cast<float>(in_view + 4) * row_spacing, 0);
  cell->SetSubformValue("number_of_rows", static_cast<float>(r), 0);
  cell->SetSubformValue("row_view_size", static_cast<float>(in_view), 0);

  // The iterator is optional, and a missing step on the path to `sequence` skips this update
  // without an error.
  if (std::shared_ptr<Form> iterator = table->GetSharedProperty("table_iterator")) {
    std::shared_ptr<Form> sequence;
    std::shared_ptr<Form> step = iterator->GetSharedProperty("quad_compact");
    if (step) step = step->GetSharedProperty("textbox");
    if (step) step = step->GetSharedProperty("vertex");
    if (step) sequence = step->GetSharedProperty("sequence");
    if (sequence) {
      for (const std::shared_ptr<Form>& transform : sequence->GetAllSharedProperties("transform")) {
        const Form& order = transform->GetPropertyReference("order");
        // Transforms whose order is not 1 are passed over; the others get the last row's index, as
        // CsvToForm sets it.
        if (order.IsNil() || order.value.empty() || order.value[0] != 1.0f) continue;
        if (std::shared_ptr<Form> insite = transform->GetSharedProperty("insite")) {
          insite->SetSubformValue("Row", static_cast<float>(r - 1), 0);
        }
      }
    }
  }

  const float y = static_cast<float>(in_view + 4) * row_spacing - 0.03f;
  for (std::size_t i = 0; i < k_size; ++i) {
    header_x->value[i] = static_cast<float>(i) * column_spacing + 0.1f;
    header_y->value[i] = y;
  }

  data->FusedResize(static_cast<int>(cells), true, false, false, false);
  position->FusedResize(static_cast<int>(cells), true, false, false, false);
  // A resize that ran out of memory reports it and leaves the rows as they were.
  if (data->value.size() != static_cast<std::size_t>(cells) ||
      position->value.size() != static_cast<std::size_t>(cells))
    throw csv::Error("table too large to show");
  std::fill(data->value.begin(), data->value.end(), 0.0f);
  CsvRow(parser, data, column_indices, selected, k);
  // Without rows there is nothing to copy, and the header keeps its former values.
  if (r > 0) {
    for (std::size_t i = 0; i < k_size; ++i) header->value[i] = data->value[i];
  }
}
