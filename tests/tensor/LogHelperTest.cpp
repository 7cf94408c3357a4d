/*
 * Checks which records the LogHelper singleton lets through to the log at a given level, what a
 * record looks like, and how level words are read. The tests that send text through Message look
 * at two outputs: the console copy, taken from std::cerr by a CaptureOutput, and the log, read
 * from a LogCapture. The level belongs to the singleton and outlives a test, so the fixture sets
 * it again each time.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <regex>

#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "tensor/LogHelper.h"

namespace {

struct LoggerTest : ::testing::Test {
  // Every test starts from the default level; the capture's end drops the filter.
  void SetUp() override { LogHelper::Instance().SetLoggingLevel("warning"); }
  vlt::test::LogCapture log;
};

TEST_F(LoggerTest, RecordsCarryTheStampTheLevelWordAndTheText) {
  vlt::test::CaptureOutput captured_err(std::cerr);
  LogHelper::Instance().Message("INFO:", "[M000] Model graph set up:");
  EXPECT_EQ(captured_err.Finish(), "INFO:[M000] Model graph set up:\n");
  EXPECT_TRUE(std::regex_match(
      log.Text(),
      std::regex(R"(\[\d\d-\d\d-\d{4}_t\d{6}\]INFO:\[M000\] Model graph set up:\n\n?)")))
      << log.Text();
}

TEST_F(LoggerTest, TheLevelDecidesWhichRecordsReachTheLog) {
  struct Case {
    const char* level;
    bool info_logged;
    bool error_logged;
  } cases[] = {{"trace", true, true},
               {"warning", true, true},
               {"error", false, true},
               {"fatal", false, false}};
  for (const Case& c : cases) {
    // A new capture per case keeps records of earlier levels out of the searches below. It comes
    // before SetLoggingLevel because the previous capture dropped the filter when it ended.
    vlt::test::LogCapture capture;
    LogHelper::Instance().SetLoggingLevel(c.level);
    vlt::test::CaptureOutput captured_err(std::cerr);
    LogHelper::Instance().Message("INFO:", "an info line");
    LogHelper::Instance().Message("ERROR:", "an error line");
    // The console line is written whatever the level.
    EXPECT_EQ(captured_err.Finish(), "INFO:an info line\nERROR:an error line\n");
    EXPECT_EQ(capture.Text().find("an info line") != std::string::npos, c.info_logged) << c.level;
    EXPECT_EQ(capture.Text().find("an error line") != std::string::npos, c.error_logged) << c.level;
  }
}

TEST_F(LoggerTest, UnknownLevelWordsKeepTheLevel) {
  LogHelper::Instance().SetLoggingLevel("error");
  // "Warning" differs from a known word only by its capital, so matching is case-sensitive, and
  // the 4 set by "error" has to remain.
  for (const char* word : {"Warning", "", "ERROR"}) {
    LogHelper::Instance().SetLoggingLevel(word);
    EXPECT_EQ(LogHelper::Instance().GetLoggingLevel(), 4) << word;
  }
  LogHelper::Instance().SetLoggingLevel("debug");
  EXPECT_EQ(LogHelper::Instance().GetLoggingLevel(), 1);
}

TEST_F(LoggerTest, OnlyLevelWordsBeginningWithERRORAreErrors) {
  // At the level "error" only error records pass the filter.
  LogHelper::Instance().SetLoggingLevel("error");
  vlt::test::CaptureOutput captured_err(std::cerr);
  for (const char* word : {"ERROR", "ERROR: ", "error:", "ERR", "INFO:"}) {
    // The brackets keep the searches apart: a bare "ERR" would also be found inside "ERROR", while
    // "<ERR>" is not.
    LogHelper::Instance().Message(word, std::string("<") + word + ">");
  }
  captured_err.Finish();
  const std::string text = log.Text();
  EXPECT_NE(text.find("ERROR<ERROR>"), std::string::npos);
  EXPECT_NE(text.find("ERROR: <ERROR: >"), std::string::npos);
  EXPECT_EQ(text.find("<error:>"), std::string::npos);
  EXPECT_EQ(text.find("<ERR>"), std::string::npos);
  EXPECT_EQ(text.find("<INFO:>"), std::string::npos);
}

}  // namespace
