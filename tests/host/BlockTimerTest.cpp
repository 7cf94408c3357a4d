/*
 * Checks the text a BlockTimer prints to std::cout and the time it measures, then the waiting
 * functions that sleep, spin or yield. A timer reports when its scope ends, so the tests put it in
 * an inner block and read the captured output after that block. Times are compared only with
 * bounds that a slow machine cannot break: a lower bound for real waits, and a generous upper one
 * where no wait is due.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <regex>
#include <stdexcept>

#include "host/BlockTimer.h"
#include "host/Waits.h"
#include "support/TestSupport.h"

namespace {

// The announcement ends without a newline so that the report can finish the same line; with the
// announcement alone, the line stays open.
TEST(BlockTimer, ReportsAsItsFlagsAsk) {
  struct Case {
    bool announce;
    bool report;
    const char* pattern;
  };
  const Case cases[] = {
      {true, true, R"(\[TIMER\] load started \.\.\. done in: [0-9.e+-]+ ms\n)"},
      {false, true, R"(\[TIMER\] load finished in: [0-9.e+-]+ ms\n)"},
      {false, false, ""},
      {true, false, R"(\[TIMER\] load started \.\.\.)"},
  };
  for (const Case& c : cases) {
    vlt::test::CaptureOutput capture(std::cout);
    { vlt::BlockTimer<vlt::Milliseconds> timer("load", c.announce, c.report); }
    // regex_match has to cover the whole output, so the empty pattern passes only if nothing was
    // printed.
    EXPECT_TRUE(std::regex_match(capture.Finish(), std::regex(c.pattern)))
        << "announce " << c.announce << " report " << c.report << ": " << capture.Finish();
  }
}

// With the flags left out, a timer announces nothing and still reports.
TEST(BlockTimer, PrintsTheUnitWordOfItsUnit) {
  vlt::test::CaptureOutput capture(std::cout);
  { vlt::BlockTimer<vlt::Seconds> timer("a"); }
  { vlt::BlockTimer<vlt::Nanoseconds> timer("b"); }
  EXPECT_TRUE(std::regex_match(
      capture.Finish(),
      std::regex(R"(\[TIMER\] a finished in: \S+ s\n\[TIMER\] b finished in: \S+ ns\n)")))
      << capture.Finish();
}

TEST(BlockTimer, LeavesCoutInFixedFormatAfterReporting) {
  vlt::test::CaptureOutput capture(std::cout);
  { vlt::BlockTimer<vlt::Milliseconds> timer("t"); }
  EXPECT_EQ(std::cout.flags() & std::ios_base::floatfield, std::ios_base::fixed);
}

// Elapsed counts from the public start field, so moving it back 50 ms stands in for a real wait.
// print_elapsed prints even though the report flag is off.
TEST(BlockTimer, ElapsedFollowsARestampedStart) {
  vlt::BlockTimer<vlt::Milliseconds> timer("restamped", false, false);
  timer.start = std::chrono::steady_clock::now() - std::chrono::milliseconds(50);
  EXPECT_GE(timer.Elapsed(), 50.0);
  vlt::test::CaptureOutput capture(std::cout);
  timer.print_elapsed();
  // Only the lower bound is certain: a loaded machine may take longer to get here.
  std::smatch match;
  const std::string text = capture.Finish();
  ASSERT_TRUE(std::regex_match(text, match,
                               std::regex(R"(\[TIMER\] restamped finished in: (\d+\.?\d*) ms\n)")))
      << text;
  EXPECT_GE(std::stod(match[1].str()), 50.0) << text;
}

TEST(BlockTimer, DescribesTheSteadyClock) {
  using Period = std::chrono::steady_clock::period;
  EXPECT_EQ(vlt::BlockTimer<vlt::Milliseconds>::TimerResolutionRatioString(),
            std::to_string(Period::num) + "/" + std::to_string(Period::den));
  const std::string specs = vlt::BlockTimer<vlt::Milliseconds>::TimerSpecs();
  // rfind with position 0 can match only at the beginning, which makes this a prefix test.
  EXPECT_EQ(specs.rfind("[i] BlockTimer specs:\n", 0), 0u);
  EXPECT_NE(specs.find("(95% confidence; 500 samples)"), std::string::npos);
  EXPECT_NE(specs.find("nanoseconds per timer\n"), std::string::npos);
}

TEST(Waits, SleepForReturnsAtOnceForNothingAndSleepsForAnything) {
  using Clock = std::chrono::steady_clock;
  // -1e300 ms does not fit an integer count of clock ticks, so it has to be recognised as nothing
  // to wait for before any such conversion.
  for (double ms : {0.0, -5.0, -1e300}) {
    const auto before = Clock::now();
    vlt::SleepFor(std::chrono::duration<double, std::milli>(ms));
    // Generous: a loaded machine may deschedule us, but a real sleep of these would never end.
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(1)) << ms;
  }
  const auto before = Clock::now();
  // 0.0001 ms is 100 ns: even a wait this short must not be rounded down to zero.
  vlt::SleepFor(std::chrono::duration<double, std::milli>(0.0001));
  EXPECT_GE(Clock::now() - before, std::chrono::nanoseconds(100));

  const auto before_int = Clock::now();
  // A bare number counts as milliseconds.
  vlt::SleepFor(3);
  EXPECT_GE(Clock::now() - before_int, std::chrono::milliseconds(3));

  // A plain fraction of a millisecond is not cut to nothing.
  const auto before_fraction = Clock::now();
  vlt::SleepFor(0.5);
  EXPECT_GE(Clock::now() - before_fraction, std::chrono::microseconds(500));
}

// Each predicate is true on exactly one call, so the final count shows that testing stopped there.
// The first case holds at once and needs a single test; the second fails three times and passes on
// the fourth.
TEST(Waits, SleepUntilTestsUntilThePredicateHolds) {
  int calls = 0;
  vlt::SleepUntil([&] { return ++calls == 1; }, std::chrono::duration<double, std::milli>(1000));
  EXPECT_EQ(calls, 1);

  calls = 0;
  vlt::SleepUntil([&] { return ++calls == 4; }, std::chrono::duration<double, std::milli>(0.5));
  EXPECT_EQ(calls, 4);

  calls = 0;
  // A zero interval still keeps testing until the predicate holds.
  vlt::SleepUntil([&] { return ++calls == 1000; }, std::chrono::duration<double, std::milli>(0));
  EXPECT_EQ(calls, 1000);

  calls = 0;
  vlt::SpinUntil([&] { return ++calls == 10; });
  // The count carries on from the 10 that SpinUntil left, so YieldUntil makes the remaining ten
  // calls.
  vlt::YieldUntil([&] { return ++calls == 20; });
  EXPECT_EQ(calls, 20);
}

// The braces make an empty std::function, which throws when the wait first calls it.
TEST(Waits, AnEmptyPredicateIsAnError) {
  EXPECT_THROW(vlt::SleepUntil({}, std::chrono::duration<double, std::milli>(1)),
               std::bad_function_call);
  EXPECT_THROW(vlt::SpinUntil({}), std::bad_function_call);
}

}  // namespace
