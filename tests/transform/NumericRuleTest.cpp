/*
 * Checks numeric rules at two levels. te_interp compiles and evaluates a text in one call, while
 * te_compile, te_eval and te_free split this into steps, so that a tree can be evaluated again
 * after its bound variables change. Failure shows as a not-a-number result or a null tree,
 * together with a position written through the error pointer. EvaluateNumericRule sits on top of
 * these and turns failure into zero plus a printed message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/TestSupport.h"
#include "transform/NumericRule.h"

namespace {

struct RuleCase {
  const char* text;
  double expected;
};

TEST(NumericRule, EvaluatesTheWorkedExamples) {
  // Some rows go against common notation. Powers group from the left, so 2^3^2 is (2^3)^2 = 64,
  // and a leading minus binds tighter than the power, so -2^2 is 4. A function name also binds
  // tighter: sin 2^2 is the square of sin 2. A comma yields its last value, and log is base 10.
  // Drawing between equal bounds, as in 5 # 5, makes the random operator predictable.
  const RuleCase cases[] = {
      {"1 + 2 * 3", 7},
      {"2^3^2", 64},
      {"2 ^ 3 ^ 2", 64},
      {"-2^2", 4},
      {"7 % 3", 1},
      {"(1, 2)", 2},
      {"fac 5", 120},
      {"ncr(6,2)", 15},
      {"npr(6,2)", 30},
      {"5 # 5", 5},
      {"#3 + 1", 4},
      {"sin 2^2", std::pow(std::sin(2.0), 2)},
      {"sin -1", std::sin(-1.0)},
      {"pi", 3.141592653589793},
      {"pi()", 3.141592653589793},
      {"e", 2.718281828459045},
      {"log 100", 2},
      {"ln e", 1},
      {"atan2(1, 1)", std::atan2(1.0, 1.0)},
      {"2e1 + .5", 20.5},
      {"--3", 3},
      {"fac 0", 1},
      {"ncr(10, 8)", 45},
  };
  for (const auto& c : cases) {
    // Starts at a value that success never reports, so the 0 checked below must have been written
    // by the call.
    int error = -1;
    EXPECT_NEAR(te_interp(c.text, &error), c.expected, 1e-12) << c.text;
    EXPECT_EQ(error, 0) << c.text;
  }
}

TEST(NumericRule, ReportsWhereCompilationStopped) {
  // Positions count from 1 and point at the last character of the token that stopped compilation.
  // In atan2(1,2,3) this is the second comma, character 10; for foo it is the end of the name, 3.
  // Empty text reports 1.
  const struct {
    const char* text;
    int position;
  } cases[] = {{"", 1},    {"X + 1", 1}, {"pi(1)", 4}, {"atan2(1)", 8}, {"atan2(1,2,3)", 10},
               {"1 +", 3}, {"foo", 3},   {"(1", 2},    {"1 2", 3}};
  for (const auto& c : cases) {
    int error = 0;
    EXPECT_TRUE(std::isnan(te_interp(c.text, &error))) << c.text;
    EXPECT_EQ(error, c.position) << c.text;
  }
}

TEST(NumericRule, FactorialAndCombinationsSaturate) {
  EXPECT_TRUE(std::isnan(te_interp("fac -1", nullptr)));
  // 100! is about 9.3e157 and would fit a double, but results past the 64-bit integer range become
  // infinity. 20! is the largest factorial that still fits.
  EXPECT_TRUE(std::isinf(te_interp("fac 100", nullptr)));
  EXPECT_TRUE(std::isinf(te_interp("fac 5000000000", nullptr)));
  EXPECT_TRUE(std::isnan(te_interp("ncr(2, 3)", nullptr)));
  EXPECT_TRUE(std::isinf(te_interp("ncr(5000000000, 1)", nullptr)));
  EXPECT_DOUBLE_EQ(te_interp("fac 20", nullptr), 2432902008176640000.0);
}

TEST(NumericRule, IntegerFunctionsOfNotANumberOrHugeArgumentsEndAtOnce) {
  // Not-a-number used to be converted to an integer (undefined) and made
  // ncr and npr count to about 2^64.
  const struct {
    const char* text;
    double expected;  // not-a-number stands for itself
  } cases[] = {
      {"fac (0/0)", NAN},
      {"ncr(0/0, 1)", NAN},
      {"npr(0/0, 1)", NAN},
      {"ncr(1, 0/0)", NAN},
      {"npr(4, 0/0)", NAN},
      {"fac (1/0)", INFINITY},
      {"ncr(1/0, 1)", INFINITY},
      {"ncr(4294967295, 2147483647)", INFINITY},
      {"npr(4294967295, 4294967295)", INFINITY},
      {"fac 2.9", 2},
      {"ncr(6.7, 2.2)", 15},
      {"ncr(-1/0, 1)", NAN},
  };
  // Fractions are cut off before counting: fac 2.9 is 2! = 2, and ncr(6.7, 2.2) is ncr(6, 2) = 15.
  for (const auto& c : cases) {
    const double got = te_interp(c.text, nullptr);
    // Not-a-number differs from itself, so an equality check could not pass for these rows.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << c.text << " gave " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.text;
    }
  }
}

TEST(NumericRule, RulesNestedBeyondTheLimitFailInsteadOfOverflowingTheStack) {
  const auto repeat = [](const std::string& part, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += part;
    return text;
  };
  double x = 1;
  const te_binding bindings[] = {{"x", &x, TE_VARIABLE, nullptr}};
  // The limit covers parentheses, function calls and long operator chains alike: 200 levels and a
  // chain of 900 products compile, 16000 do not. A run of minus signs does not count towards it,
  // so 100000 of them are accepted.
  const struct {
    std::string text;
    bool compiles;
  } cases[] = {
      {repeat("(", 16000) + "1" + repeat(")", 16000), false},
      {repeat("(", 200) + "x" + repeat(")", 200), true},
      {repeat("sin ", 16000) + "x", false},
      {repeat("abs ", 200) + "x", true},
      {repeat("atan2(x, ", 16000) + "x" + repeat(")", 16000), false},
      {repeat("x + ", 16000) + "x", false},
      {repeat("x ^ ", 16000) + "x", false},
      {repeat("x * ", 900) + "x", true},
      {repeat("-", 100000) + "x", true},
  };
  for (const auto& c : cases) {
    int error = -1;
    te_node* tree = te_compile(c.text.c_str(), bindings, 1, &error);
    EXPECT_EQ(tree != nullptr, c.compiles) << c.text.substr(0, 40);
    EXPECT_EQ(error == 0, c.compiles) << c.text.substr(0, 40);
    if (tree != nullptr) EXPECT_FALSE(std::isnan(te_eval(tree)));
    // Also reached with a null tree for the rows that must not compile.
    te_free(tree);
  }
}

TEST(NumericRule, RandomDrawStaysBetweenItsBounds) {
  for (int i = 0; i < 100; ++i) {
    const double v = te_interp("-0.1 # 0.1", nullptr);
    EXPECT_GE(v, -0.1);
    EXPECT_LE(v, 0.1);
  }
}

TEST(NumericRule, BindingsComeBeforeBuiltinsAndAreReadAtEvaluation) {
  double x = 2;
  double e = 10;
  // The binding named e hides the built-in constant, which makes the first sum 2 + 1 + 10 = 13.
  // The tree keeps the addresses of x and e, so both must outlive it.
  const te_binding bindings[] = {{"x", &x, TE_VARIABLE, nullptr}, {"e", &e, TE_VARIABLE, nullptr}};
  int error = -1;
  te_node* tree = te_compile("x + 1 + e", bindings, 2, &error);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(error, 0);
  EXPECT_DOUBLE_EQ(te_eval(tree), 13);
  x = 5;
  EXPECT_DOUBLE_EQ(te_eval(tree), 16);
  te_free(tree);
  EXPECT_TRUE(std::isnan(te_eval(nullptr)));
}

TEST(NumericRule, ConstantSubtreesAreFoldedButVariablesAreNot) {
  double x = 1;
  const te_binding bindings[] = {{"x", &x, TE_VARIABLE, nullptr}};
  te_node* folded = te_compile("2 * (3 + 4)", nullptr, 0, nullptr);
  ASSERT_NE(folded, nullptr);
  EXPECT_EQ(folded->type, TE_CONSTANT);
  EXPECT_DOUBLE_EQ(folded->value, 14);
  te_free(folded);
  te_node* open = te_compile("x * (3 + 4)", bindings, 1, nullptr);
  ASSERT_NE(open, nullptr);
  EXPECT_NE(open->type, TE_CONSTANT);
  ASSERT_EQ(open->parameters.size(), 2u);
  // Folding works on parts of a tree as well: 3 + 4 becomes a constant although the product still
  // depends on x.
  EXPECT_EQ(open->parameters[1]->type, TE_CONSTANT);
  te_free(open);
}

TEST(NumericRule, EffectRuleBindingYieldsZeroOnFailure) {
  vlt::test::CaptureOutput captured_out(std::cout);
  EXPECT_FLOAT_EQ(vlt::EvaluateNumericRule({{"local_x", 1.0f}}, "local_x + 0.2"), 1.2f);
  EXPECT_EQ(captured_out.Finish(), "");
  vlt::test::CaptureOutput captured_out2(std::cout);
  EXPECT_FLOAT_EQ(vlt::EvaluateNumericRule({}, ""), 0.0f);
  // The two spaces surround the expression text, which is empty here.
  EXPECT_EQ(captured_out2.Finish(), "Error for expression:  Occured at: 1\n");
}

}  // namespace
