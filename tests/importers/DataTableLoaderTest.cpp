/*
 * Builds table forms from CSV files and checks the numbers the loader lays down in them. CsvToForm
 * turns a file into a tree of cells, header and row iterator, and CsvUpdate later reads the file
 * again into that same tree. The fixture's helpers walk the tree, so the tests can compare single
 * values. Sizes and positions follow from the row count and the spacings, which is why many
 * expected values can be worked out by hand. The embedded core files are shared by the tests and
 * have to be set before the first of them runs.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "TextFileFolder.h"
#include "formfile/CoreFiles.h"
#include "importers/DataTableLoader.h"
#include "importers/ImportLimits.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

class DataTableLoaderTest : public vlt::test::TextFileFolder {
 protected:
  DataTableLoaderTest() : TextFileFolder("veltra-table") {}
  // The core files are static state, so they are loaded once for the whole suite and released
  // after its last test.
  static void SetUpTestSuite() { CoreFiles::Embedded = CoreFiles::Embed(); }
  static void TearDownTestSuite() { CoreFiles::Embedded.reset(); }

  // Content rows "i,i+1,i+2" for i from 0.
  std::string Rows(const std::string& name, int count) {
    // Row 3 reads "3,4,5", so a cell's value is its row plus its column and an expected number can
    // be traced back to its place. Calling this again with the same name replaces the file.
    std::string text = "a,b,c\n";
    for (int i = 0; i < count; ++i) {
      text += std::to_string(i) + "," + std::to_string(i + 1) + "," + std::to_string(i + 2) + "\n";
    }
    return Write(name, text);
  }

  // The reference points into the table, so the table has to outlive it.
  static const Form& Cell(const std::shared_ptr<Form>& table) {
    return table->GetPropertyReference("quad_compact").GetPropertyReference("tablecell");
  }
  // The header is stored as the vertex form inside the cell form, not beside it.
  static const Form& Header(const std::shared_ptr<Form>& table) {
    return Cell(table).GetPropertyReference("vertex");
  }
  // The result -999 stands for a form without a value, so a comparison fails with a readable
  // number instead of reading past an empty array.
  static float Value(const Form& form, const char* type) {
    const Form& child = form.GetPropertyReference(type);
    return child.value.empty() ? -999.0f : child.value[0];
  }
  static float WrapValue(const std::shared_ptr<Form>& table) {
    // Without an iterator the result is the same -999, which differs from the -1 expected for a
    // table without rows.
    std::shared_ptr<Form> iterator = table->GetSharedProperty("table_iterator");
    if (!iterator) return -999.0f;
    // The wrap value sits in the insite of the transform of order 1.
    for (const auto& transform : iterator->GetAllSharedFormsByType("transform", true)) {
      if (transform->GetPropertyReference("order").value[0] != 1.0f) continue;
      const Form& insite = transform->GetPropertyReference("insite");
      if (insite.HasProperty("Row")) return insite.GetPropertyReference("Row").value[0];
    }
    return -999.0f;
  }

  DataTableLoader loader_{vlt::Converter()};
};

TEST_F(DataTableLoaderTest, BuildsCellsHeaderAndIterator) {
  const auto table = loader_.CsvToForm(Write("t.csv", "a,b,c\n1,2,3\n4,x,6\n"));
  ASSERT_TRUE(table);
  const Form& cell = Cell(table);
  // The cells are stored row by row, and the x, which is no number, counts as 0.
  EXPECT_EQ(cell.GetPropertyReference("data").value, (std::vector<float>{1, 2, 3, 4, 0, 6}));
  // Two rows of three columns give six cells, each with its own id and its own position.
  EXPECT_EQ(cell.uuid.size(), 6u);
  EXPECT_EQ(cell.GetPropertyReference("position").GetPropertyReference("x").value.size(), 6u);
  EXPECT_EQ(Value(cell, "number_of_rows"), 2.0f);
  EXPECT_EQ(Value(cell, "number_of_columns"), 3.0f);
  EXPECT_EQ(Value(cell, "row_view_size"), 2.0f);
  EXPECT_EQ(Value(cell, "end_highlight"), 3.0f);
  EXPECT_EQ(Value(cell, "start_highlight"), 0.0f);
  EXPECT_FLOAT_EQ(Value(cell.GetPropertyReference("offset"), "y"), -0.1f);
  EXPECT_TRUE(cell.GetPropertyReference("file_start").HasProperty("unselectable"));

  const Form& header = Header(table);
  EXPECT_EQ(header.word, (std::vector<std::string>{"a", "b", "c"}));
  // The header's values repeat the first data row.
  EXPECT_EQ(header.value, (std::vector<float>{1, 2, 3}));
  EXPECT_TRUE(header.HasProperty("as_header"));
  EXPECT_TRUE(header.HasProperty("unmovable"));
  const Form& position = header.GetPropertyReference("position");
  // The values fit a column spacing of 0.3 after a margin of 0.1: the third column starts at 0.1 +
  // 2 * 0.3 = 0.7.
  EXPECT_FLOAT_EQ(position.GetPropertyReference("x").value[2], 0.7f);
  EXPECT_FLOAT_EQ(position.GetPropertyReference("y").value[1], 0.27f);
  EXPECT_FLOAT_EQ(position.GetPropertyReference("z").value[2], 0.05f);
  EXPECT_EQ(header.GetPropertyReference("column").value, (std::vector<float>{0, 1, 2}));
  EXPECT_EQ(header.GetPropertyReference("color").GetPropertyReference("r").value,
            (std::vector<float>{1, 1, 1}));

  // The height fits four lines more than the rows shown, at 0.05 each: (2 + 4) * 0.05 = 0.3. The
  // header's y above lies 0.03 below that, at 0.27.
  EXPECT_FLOAT_EQ(Value(table->GetPropertyReference("quad_compact"), "height"), 0.3f);
  // The iterator wraps at the last row index, so two rows give 1.
  EXPECT_EQ(WrapValue(table), 1.0f);
}

TEST_F(DataTableLoaderTest, GivenSpacingsPlaceTheHeaderRow) {
  // The column spacing comes first and the row spacing second.
  DataTableLoader wide(0.5f, 0.1f, vlt::Converter());
  const auto table = wide.CsvToForm(Write("s.csv", "a,b\n1,2\n3,4\n"));
  const Form& position = Header(table).GetPropertyReference("position");
  // The margin of 0.1 does not grow with the spacing: the second column is at 0.1 + 0.5.
  EXPECT_EQ(position.GetPropertyReference("x").value, (std::vector<float>{0.1f, 0.6f}));
  EXPECT_FLOAT_EQ(position.GetPropertyReference("y").value[1], (2 + 4) * 0.1f - 0.03f);
  EXPECT_FLOAT_EQ(wide.column_spacing, 0.5f);
}

TEST_F(DataTableLoaderTest, CellsReadTheirNumericPrefix) {
  // Leading spaces are skipped and reading stops at the first character that fits no number, so "
  // 12abc" gives 12 and 0x10 gives 16. The quoted 7 starts with a quote and gives 0. Numbers too
  // large for a float become infinite with their sign.
  const auto table =
      loader_.CsvToForm(Write("n.csv", "a,b,c,d,e,f\n 12abc,\"7\",,1e999,-1e999,0x10\n"));
  const Form& data = Cell(table).GetPropertyReference("data");
  EXPECT_EQ(data.value, (std::vector<float>{12, 0, 0, std::numeric_limits<float>::infinity(),
                                            -std::numeric_limits<float>::infinity(), 16}));
  // Cells without a number keep their text for the table to print; numbers keep none.
  EXPECT_EQ(data.word, (std::vector<std::string>{"", "\"7\"", "", "", "", ""}));
}

TEST_F(DataTableLoaderTest, ATextColumnKeepsItsTextThroughARefresh) {
  const std::string path = Write("names.csv", "name,score\nada,3\nbob,4\n");
  const auto table = loader_.CsvToForm(path);
  EXPECT_EQ(Cell(table).GetPropertyReference("data").word,
            (std::vector<std::string>{"ada", "", "bob", ""}));
  // The same path now holds a number where "ada" stood, so the refresh must clear the old text
  // there as well as replace "bob".
  Write("names.csv", "name,score\n7,3\neve,4\n");
  loader_.CsvUpdate(path, table, {});
  EXPECT_EQ(Cell(table).GetPropertyReference("data").word,
            (std::vector<std::string>{"", "", "eve", ""}));
}

TEST_F(DataTableLoaderTest, OnlyAHeaderOrHeaderOffGiveNoRowsOrNoNames) {
  const auto header_only = loader_.CsvToForm(Write("h.csv", "a,b,c\n"));
  EXPECT_TRUE(Cell(header_only).GetPropertyReference("data").value.empty());
  // Without a data row to repeat, the header still has one value for each column, all 0.
  EXPECT_EQ(Header(header_only).value, (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(Value(Cell(header_only), "row_view_size"), 0.0f);
  EXPECT_EQ(WrapValue(header_only), -1.0f);

  // Turning the header off blanks the names but does not turn "a,b" into data: that line is still
  // used up, and one row remains.
  const auto nameless = loader_.CsvToForm(Write("t.csv", "\na,b\n1,2\n"), false, 0, {}, {}, {}, {});
  EXPECT_EQ(Header(nameless).word, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(Value(Cell(nameless), "number_of_rows"), 1.0f);
}

TEST_F(DataTableLoaderTest, FirstRowNamesAndWarnings) {
  const std::string path = Rows("five.csv", 5);
  vlt::test::CaptureOutput captured_err(std::cerr);
  const auto table = loader_.CsvToForm(path, true, 2, {}, {}, {}, {});
  // The warning comes once for each of the three columns left without a name.
  EXPECT_EQ(captured_err.Finish(),
            "Warning: The headers were not fully defined.\n"
            "Warning: The headers were not fully defined.\n"
            "Warning: The headers were not fully defined.\n");
  EXPECT_EQ(Header(table).word, (std::vector<std::string>{"", "", ""}));
  // Starting at row 2 of five leaves rows 2, 3 and 4, and the first cell of row 2 is 2.
  EXPECT_EQ(Value(Cell(table), "number_of_rows"), 3.0f);
  EXPECT_EQ(Value(Cell(table), "file_start"), 2.0f);
  EXPECT_EQ(Cell(table).GetPropertyReference("data").value[0], 2.0f);

  const auto named = loader_.CsvToForm(path, true, 2, {"a"}, {}, {}, {});
  EXPECT_EQ(Header(named).word, (std::vector<std::string>{"a", "2", "3"}));
}

TEST_F(DataTableLoaderTest, ColumnAndRowSelections) {
  const std::vector<std::string> names = {"a", "b", "c"};
  // The order asked for is kept, repeats are dropped, and so are 9 and -1, which lie outside the
  // three columns.
  EXPECT_EQ(loader_.CsvColumn(names, {2, 0, 2, 9, -1}, {}), (std::vector<int>{2, 0}));
  EXPECT_EQ(loader_.CsvColumn(names, {}, {"b", "zz", "b"}), (std::vector<int>{1}));
  vlt::test::CaptureOutput captured_err(std::cerr);
  // Columns may be chosen by index or by name but not by both, and the failure gives an empty
  // list.
  EXPECT_TRUE(loader_.CsvColumn(names, {1}, {"a"}).empty());
  EXPECT_EQ(captured_err.Finish(), "[!] Column selection failed.\n");

  // Selected rows count from the first row, so 0 becomes 1. Unlike columns, a repeated row stays,
  // while -1 and 99 fall outside the range and are dropped.
  EXPECT_EQ(loader_.CsvSelectedRow(1, 4, {0, 0, -1, 99}), (std::vector<int>{1, 1}));
  EXPECT_TRUE(loader_.CsvSelectedRow(4, 4, {}).empty());
  // An empty selection means every row from the first to the end.
  EXPECT_EQ(loader_.CsvSelectedRow(1, 4, {}), (std::vector<int>{1, 2, 3}));

  const auto table = loader_.CsvToForm(Rows("r.csv", 4), true, 0, {}, {2, 0}, {}, {1, 3});
  const Form& header = Header(table);
  EXPECT_EQ(header.word, (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(header.GetPropertyReference("column").value, (std::vector<float>{2, 0}));
  // Rows 1 and 3 read "1,2,3" and "3,4,5". Taking column 2 before column 0 gives 3, 1 and then 5,
  // 3.
  EXPECT_EQ(Cell(table).GetPropertyReference("data").value, (std::vector<float>{3, 1, 5, 3}));
  EXPECT_EQ(Value(Cell(table), "end_highlight"), 2.0f);
}

TEST_F(DataTableLoaderTest, ManyRowsShowAHundredAtOnce) {
  const auto table = loader_.CsvToForm(Rows("many.csv", 150));
  EXPECT_EQ(Value(Cell(table), "row_view_size"), 100.0f);
  // The height follows the hundred rows shown, not the 150 loaded: (100 + 4) * 0.05 = 5.2.
  EXPECT_FLOAT_EQ(Value(table->GetPropertyReference("quad_compact"), "height"), 5.2f);
  EXPECT_FLOAT_EQ(Header(table).GetPropertyReference("position").GetPropertyReference("y").value[0],
                  5.17f);
  // The limit concerns the view alone: all 150 rows of three cells are loaded, and the iterator
  // wraps at 149.
  EXPECT_EQ(Cell(table).GetPropertyReference("data").value.size(), 450u);
  EXPECT_EQ(WrapValue(table), 149.0f);
}

TEST_F(DataTableLoaderTest, BrokenFilesGiveATableWithoutRows) {
  // The first file is never written, and the second has a row with too few cells.
  for (const char* name : {"missing.csv", "short.csv"}) {
    if (std::string(name) == "short.csv") Write(name, "a,b,c\n1,2\n");
    vlt::test::CaptureOutput captured_err(std::cerr);
    const auto table = loader_.CsvToForm((dir_ / name).string());
    EXPECT_FALSE(captured_err.Finish().empty()) << name;
    ASSERT_TRUE(table) << name;
    // A table whose creation failed still has its tree but no number_of_rows, which tells it apart
    // from a valid table with no rows.
    EXPECT_FALSE(Cell(table).HasProperty("number_of_rows"));
    EXPECT_EQ(Value(Cell(table), "row_view_size"), 0.0f);
    EXPECT_EQ(WrapValue(table), -1.0f);
  }
  vlt::test::CaptureOutput captured_err2(std::cerr);
  const auto negative = loader_.CsvToForm(Rows("neg.csv", 3), true, -2, {}, {}, {}, {});
  EXPECT_FALSE(captured_err2.Finish().empty());
  EXPECT_FALSE(Cell(negative).HasProperty("number_of_rows"));

  // More cells than one import may create: the message names the file.
  const std::size_t before = vlt::importers::ImportRowLimit();
  // The limit counts cells here, although the message speaks of rows: three rows of three columns
  // ask for 9, one more than allowed.
  vlt::importers::SetImportRowLimit(8);
  const std::string path = Rows("nine.csv", 3);
  vlt::test::CaptureOutput captured_err(std::cerr);
  const auto too_many = loader_.CsvToForm(path);
  const std::string message = captured_err.Finish();
  // The limit outlives this test, so the old value is put back before the results are checked.
  vlt::importers::SetImportRowLimit(before);
  EXPECT_NE(message.find(path + " asks for 9 rows"), std::string::npos) << message;
  EXPECT_FALSE(Cell(too_many).HasProperty("number_of_rows"));
}

TEST_F(DataTableLoaderTest, RefreshFollowsAGrownFileAndKeepsItsColumns) {
  const std::string path = Rows("grow.csv", 5);
  // The columns are chosen by name and in reverse order, so the refresh has to find c and a again
  // by itself.
  const auto table = loader_.CsvToForm(path, true, 0, {}, {}, {"c", "a"}, {});
  Rows("grow.csv", 15);
  loader_.CsvUpdate(path, table, {});
  const Form& cell = Cell(table);
  EXPECT_EQ(Value(cell, "number_of_rows"), 15.0f);
  EXPECT_EQ(Value(cell, "row_view_size"), 15.0f);
  EXPECT_FLOAT_EQ(Value(table->GetPropertyReference("quad_compact"), "height"), 0.95f);
  EXPECT_EQ(cell.GetPropertyReference("data").value.size(), 30u);
  // With two columns to a row, entry 28 is the first cell of row 14, which is column c: 14 + 2 =
  // 16.
  EXPECT_EQ(cell.GetPropertyReference("data").value[28], 16.0f);
  EXPECT_EQ(cell.GetPropertyReference("position").value.size(), 30u);
  EXPECT_EQ(Header(table).word, (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(Header(table).value, (std::vector<float>{2, 0}));
  // The header moves up with the grown table: (15 + 4) * 0.05 - 0.03 = 0.92.
  EXPECT_FLOAT_EQ(Header(table).GetPropertyReference("position").GetPropertyReference("y").value[1],
                  0.92f);
  EXPECT_EQ(WrapValue(table), 14.0f);

  // A file that lost the table's columns, or is gone, changes nothing.
  Write("grow.csv", "a\n1\n");
  // The file no longer has column c. The update must notice this before it changes the table, as
  // the unchanged counts below confirm.
  EXPECT_THROW(loader_.CsvUpdate(path, table, {}), csv::Error);
  fs::remove(path);
  EXPECT_THROW(loader_.CsvUpdate(path, table, {}), csv::Error);
  EXPECT_EQ(Value(Cell(table), "number_of_rows"), 15.0f);
  EXPECT_EQ(Cell(table).GetPropertyReference("data").value.size(), 30u);

  // A table whose creation failed is left alone.
  vlt::test::CaptureOutput captured_err(std::cerr);
  const auto failed = loader_.CsvToForm((dir_ / "nothing.csv").string());
  // The file is valid this time, so it is the failed table, not the input, that makes the update
  // do nothing.
  loader_.CsvUpdate(Rows("other.csv", 2), failed, {});
  captured_err.Finish();
  EXPECT_FALSE(Cell(failed).HasProperty("number_of_rows"));
}

}  // namespace
