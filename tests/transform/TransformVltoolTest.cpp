// The expression languages and the Timeline driven through vltool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/Process.h"

namespace {

using vlt::test::RunProcess;

// The argv holds what follows the program path. What output means depends on the test: the first
// one compares it with the entire output, the second searches for it within the output.
struct Case {
  std::vector<std::string> argv;
  std::string output;
};

TEST(TransformVltool, EvaluatesExpressionsAndRules) {
  // The two power cases pin a difference between the languages: eval groups to the right, 2^(3^2)
  // = 2^9 = 512, while rule groups to the left, (2^3)^2 = 64. An array result is followed by a
  // dims line, a single number is not.
  const Case cases[] = {
      {{"eval", "(2 + 3) * 4"}, "20\n"},
      {{"eval", "2 ^ 3 ^ 2"}, "512\n"},
      {{"rule", "2 ^ 3 ^ 2"}, "64\n"},
      {{"rule", "fac 5"}, "120\n"},
      {{"eval", "--forms", "data/values.xml", "median '$odd0'"}, "2\n"},
      {{"eval", "--forms", "data/values.xml", "'$a0' - 1"}, "0,1,2\ndims 1 3\n"},
      {{"eval", "--forms", "data/values.xml", "'$m0' dot transpose '$m0'"},
       "17,22,27,22,29,36,27,36,45\ndims 3 3\n"},
      {{"eval", "e"}, "2.71828175\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{VLTOOL_PATH};
    // The program path has to stay the first element, so the case's arguments are appended after
    // it.
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    const auto result = RunProcess(argv);
    EXPECT_EQ(result.exit_code, 0) << c.argv.back() << "\n" << result.output;
    // An exact comparison, so a changed digit, a lost newline or a missing dims line fails the
    // case.
    EXPECT_EQ(result.output, c.output) << c.argv.back();
  }
}

TEST(TransformVltool, ReportsErrorsWithANonZeroExit) {
  const Case cases[] = {
      {{"eval", "--forms", "data/values.xml", "'$a0' + sin '$a0'"}, "equal dimensions"},
      {{"eval", "--forms", "data/values.xml", "softmax '$m0'"}, "single column"},
      {{"rule", "1 +"}, "cannot compile"},
      {{"eval"}, "usage"},
      {{"run", "--universe", "data/net_universe.xml"}, "usage"},
      {{"run", "--universe", "data/missing.xml", "--queue", "data/net_queue.xml", "--dump",
        "x.xml"},
       "vltool run"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{VLTOOL_PATH};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    const auto result = RunProcess(argv);
    EXPECT_NE(result.exit_code, 0) << c.argv.back();
    // Only a fragment is looked for, which leaves the rest of the message free to change.
    EXPECT_NE(result.output.find(c.output), std::string::npos) << c.argv.back() << "\n"
                                                               << result.output;
  }
}

// A two-layer network trained by transforms: its loss falls frame by frame.
TEST(TransformVltool, TinyNetworkLossFallsOverFrames) {
  const auto dir = vlt::test::MakeTempDir("vltool-run");
  // Each call starts a new process on the same universe and queue files, so the 20-frame run
  // repeats the first frame instead of continuing from the 1-frame run. The frame count in the
  // file name keeps the dumps apart.
  auto loss_after = [&](int frames) {
    const auto out = dir / ("net" + std::to_string(frames) + ".xml");
    const auto result = RunProcess({VLTOOL_PATH, "run", "--universe", "data/net_universe.xml",
                                    "--queue", "data/net_queue.xml", "--frames",
                                    std::to_string(frames), "--dump", out.string()});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    std::ifstream file(out);
    std::stringstream text;
    text << file.rdbuf();
    std::smatch match;
    const std::string dump = text.str();
    if (!std::regex_search(dump, match, std::regex("<loss value=\"([^\"]+)\""))) return -1.0;
    return std::stod(match[1]);
  };
  const double first = loss_after(1);
  const double early = loss_after(20);
  const double late = loss_after(300);
  // Pins the loss after one frame, which anchors the two comparisons below to a known start.
  EXPECT_NEAR(first, 0.5329, 1e-5);
  EXPECT_LT(early, first);
  EXPECT_LT(late, early);
  EXPECT_LT(late, 1e-6);
  std::filesystem::remove_all(dir);
}

}  // namespace
