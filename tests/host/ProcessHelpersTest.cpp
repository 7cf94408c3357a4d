/*
 * Runs real child processes through /bin/sh and small system programs, and checks what comes back:
 * output, exit status, and the flags for start, timeout and cancelling. The quoting tests pass
 * their text through a shell as well, so the expected string and its effect are both proven. The
 * programs must exist at the paths used, which ties the tests to a Unix-like system.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/ProcessHelpers.h"
#include "support/LogCapture.h"

namespace {

using namespace std::chrono_literals;

TEST(Execute, CollectsBothStreamsAndTheExitStatus) {
  const std::string long_line(5000, 'x');
  // After the script, "sh" becomes $0 and the long line $1. Both streams end up in one output
  // text, in the order written.
  const vlt::ProcessResult result = vlt::Execute(
      {"/bin/sh", "-c", "printf '%s\\n' \"$1\"; echo oops >&2; exit 3", "sh", long_line});
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_FALSE(result.Succeeded());
  EXPECT_EQ(result.output, long_line + "\noops\n");

  const vlt::ProcessResult quiet = vlt::Execute({"/bin/true"});
  EXPECT_TRUE(quiet.Succeeded());
  EXPECT_EQ(quiet.output, "");
}

TEST(Execute, AProgramThatCannotRunIsReportedNotThrown) {
  const vlt::ProcessResult result = vlt::Execute({"/no/such/program"});
  EXPECT_FALSE(result.started);
  EXPECT_NE(result.output.find("/no/such/program"), std::string::npos);
  // An empty command is a caller's mistake and throws, unlike a program that cannot be found.
  EXPECT_THROW(vlt::Execute({}), std::invalid_argument);
}

TEST(Execute, TheTimeoutAndTheCancelFlagEndTheChildAndWhatItStarted) {
  vlt::ProcessOptions options;
  options.timeout = 200ms;
  auto start = std::chrono::steady_clock::now();
  // The shell's own child keeps the pipe open: it must be killed as well.
  const vlt::ProcessResult timed = vlt::Execute({"/bin/sh", "-c", "sleep 30; echo never"}, options);
  EXPECT_TRUE(timed.timed_out);
  EXPECT_FALSE(timed.Succeeded());
  // Far below the 30 seconds of the sleep, yet with ample room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  std::atomic<bool> cancel{false};
  vlt::ProcessOptions cancelled_options;
  cancelled_options.cancel = &cancel;
  std::thread raise([&] {
    std::this_thread::sleep_for(100ms);
    cancel = true;
  });
  start = std::chrono::steady_clock::now();
  const vlt::ProcessResult cancelled =
      vlt::Execute({"/bin/sh", "-c", "sleep 30"}, cancelled_options);
  raise.join();
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(Execute, TheChildSeesTheOverriddenEnvironment) {
  vlt::SetEnvVar("VELTRA_TEST_INHERITED", "kept");
  vlt::SetEnvVar("VELTRA_TEST_CLEARED", "gone");
  vlt::ProcessOptions options;
  // An empty value removes the variable: ${NAME-unset} prints "unset" only for one that is not
  // set, and nothing for an empty one.
  options.environment = {{"VELTRA_TEST_ADDED", "new"}, {"VELTRA_TEST_CLEARED", ""}};
  const vlt::ProcessResult result = vlt::Execute(
      {"/bin/sh", "-c",
       "echo \"$VELTRA_TEST_INHERITED,$VELTRA_TEST_ADDED,${VELTRA_TEST_CLEARED-unset}\""},
      options);
  EXPECT_EQ(result.output, "kept,new,unset\n");
  // The override applies to the child alone; the parent keeps its value.
  EXPECT_EQ(vlt::GetEnvVar("VELTRA_TEST_CLEARED"), "gone");
}

TEST(Quote, AnyTextReachesTheShellAsOneLiteralWord) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", " \"\" "},
      {"/home/a user/Application Support", " \"/home/a user/Application Support\" "},
      {"cost $HOME", " \"cost \\$HOME\" "},
      {"say \"hi\"", " \"say \\\"hi\\\"\" "},
      {"a`b`\\c", " \"a\\`b\\`\\\\c\" "},
  };
  for (const auto& [text, quoted] : cases) {
    EXPECT_EQ(vlt::Quote(text), quoted);
    EXPECT_EQ(vlt::QuoteExe(text), quoted);
    // The blank that Quote puts in front separates the word from the printf format.
    const vlt::ProcessResult echoed =
        vlt::Execute({"/bin/sh", "-c", "printf '%s|' " + vlt::Quote(text)});
    EXPECT_EQ(echoed.output, text + "|");
  }
}

TEST(ExecuteAndLog, LogsTheCommandAndThenItsOutputAsErrors) {
  vlt::test::LogCapture log;
  vlt::ExecuteAndLog({"/bin/echo", "hello"});
  const std::vector<vlt::test::LogRecord> records = log.Records();
  ASSERT_EQ(records.size(), 2u);
  // Two blanks stand between the words because each is quoted with one on either side.
  EXPECT_EQ(records[0].message, "$>  \"/bin/echo\"  \"hello\" \n");
  EXPECT_EQ(records[1].message, "hello\n\n");
  EXPECT_EQ(records[0].severity, "error");
  EXPECT_EQ(records[1].severity, "error");
}

}  // namespace
