/*
 * Writes small CSV files into the fixture's folder and checks what the parser makes of them: how
 * lines split into cells, which input makes the constructor throw, and which indexes its getters
 * refuse.
 */
#include <gtest/gtest.h>

#include "TextFileFolder.h"
#include "importers/CsvParser.h"

namespace {

class CsvParserTest : public vlt::test::TextFileFolder {
 protected:
  CsvParserTest() : TextFileFolder("veltra-csv") {}
};

TEST_F(CsvParserTest, SplitsHeaderAndRowsKeepingQuotedSeparators) {
  // Blank lines are skipped before the header and between rows, with either line ending, so two
  // rows remain. Spaces and quotes stay in the cells, and the final comma leaves an empty third
  // cell.
  csv::Parser parser(Write("a.csv", "\n a,b ,c\r\n1,\"2,5\",3\r\n\r\n\n4,x,\n"));
  ASSERT_EQ(parser.columnCount(), 3u);
  EXPECT_EQ(parser.getHeaderElement(0), " a");
  EXPECT_EQ(parser.getHeaderElement(1), "b ");
  ASSERT_EQ(parser.rowCount(), 2u);
  EXPECT_EQ(parser.getRow(0)[1], "\"2,5\"");
  EXPECT_EQ(parser.getRow(1)[1], "x");
  EXPECT_EQ(parser.getRow(1)[2], "");
}

TEST_F(CsvParserTest, FailsWithAMessage) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"short.csv", "a,b,c\n1,2,3\n4,5\n"},
      {"long.csv", "a,b\n1,2,3\n"},
      {"empty.csv", ""},
      {"blank.csv", "\n\r\n\n"},
  };
  for (const Case& c : cases) {
    const std::string path = Write(c.name, c.text);
    EXPECT_THROW(csv::Parser parser(path), csv::Error) << c.name;
  }
  EXPECT_THROW(csv::Parser parser((dir_ / "missing.csv").string()), csv::Error);
  EXPECT_THROW(csv::Parser parser(dir_.string()), csv::Error);
}

TEST_F(CsvParserTest, OnlyAHeaderHasNoRowsAndMissingCellsAreErrors) {
  csv::Parser parser(Write("h.csv", "a,b"));
  EXPECT_EQ(parser.rowCount(), 0u);
  EXPECT_EQ(parser.columnCount(), 2u);
  EXPECT_THROW(parser.getRow(0), csv::Error);
  EXPECT_THROW(parser.getHeaderElement(2), csv::Error);
}

}  // namespace
