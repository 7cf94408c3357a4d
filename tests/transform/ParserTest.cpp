/*
 * Evaluates mutations against a small tree of value forms and compares the numbers. Text mutations
 * go through Evaluate, which wraps the text in a form and hands it to Parser::Parse. Verb
 * mutations go through EvaluateTree, which marks the form with the text "ast" and hangs the verb
 * below it. Where the shape of a result matters, a test sets the parser's root and calls Lex and
 * ParseTo directly. The random test also depends on a sequence shared by the whole process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "form/Form.h"
#include "support/TestSupport.h"
#include "transform/Parser.h"

namespace {

// A root with a few value forms that expressions name by location.
std::shared_ptr<Form> MakeRoot() {
  // Expressions name these forms by type and position: '$a0' is the first form of type "a".
  auto root = Form::MakeRoot("root");
  root->AddForm(Form("a", std::vector<float>{1, 2, 3}, false, false, false));
  root->AddForm(Form("b", std::vector<float>{1, 1, 1}, false, false, false));
  root->AddForm(Form("vec", std::vector<float>{10, 20}, false, false, false));
  root->AddForm(Form("pair", std::vector<float>{0, 0}, false, false, false));
  root->AddForm(Form("big", std::vector<float>{1000, 1000}, false, false, false));
  root->AddForm(Form("peaks", std::vector<float>{3, 9, 2}, false, false, false));
  root->AddForm(Form("signs", std::vector<float>{-2, 0, 3}, false, false, false));
  root->AddForm(Form("odd", std::vector<float>{1, 2, 9}, false, false, false));
  // Two rows of three, stored row by row: 1 2 3, then 4 5 6.
  Form m("m", std::vector<float>{1, 2, 3, 4, 5, 6}, false, false, false);
  Form shape("shape");
  shape.AddForm(Form("row", 2.0f));
  shape.AddForm(Form("col", 3.0f));
  m.AddForm(shape);
  root->AddForm(m);
  return root;
}

// The default root is built anew for each call, so a call that uses it can't affect the next. With
// fill off, a result whose length differs from the expected one comes back unchanged.
std::vector<float> Evaluate(const std::string& text, int expected = 1, int index = 0,
                            bool fill = false, std::shared_ptr<Form> root = MakeRoot()) {
  Form mutation("mutation.value", text);
  Parser parser;
  return parser.Parse(mutation, root, expected, index, fill, false);
}

void ExpectNear(const std::vector<float>& got, const std::vector<float>& want,
                const std::string& what) {
  // The assertion leaves this helper only; the calling test goes on with its next check.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Subtracting equal infinities gives not-a-number, so a tolerance check would fail on them.
    if (std::isinf(want[i])) {
      EXPECT_EQ(got[i], want[i]) << what << " value " << i;
    } else {
      EXPECT_NEAR(got[i], want[i], 1e-5f * std::max(1.0f, std::fabs(want[i])))
          << what << " value " << i;
    }
  }
}

TEST(Parser, EvaluatesTheWorkedExamples) {
  // Powers group from the right here: 2 ^ 3 ^ 2 is 2 ^ 9 = 512. A leading minus binds tighter than
  // the power, which makes -2 ^ 2 equal 4. Reading stops at a comma, so 2 , 3 gives 2, while a
  // stray closing parenthesis leaves no values at all. Unknown names and missing locations turn
  // the whole result into 0. Plain e^1000 overflows a float, yet softmax of two such values must
  // still give 0.5 each. In '$m0' - '$vec0' the first row of three loses 10 and the second 20.
  const struct {
    const char* text;
    std::vector<float> values;
  } cases[] = {
      {"(2 + 3) * 4", {20}},
      {"1 - 2 - 3", {-4}},
      {"2 ^ 3 ^ 2", {512}},
      {"-2 ^ 2", {4}},
      {"2 * -3", {-6}},
      {"2 * 3 + 4", {10}},
      {"e", {2.7182817f}},
      {"pi", {3.1415927f}},
      {"index", {7}},
      {"2 , 3", {2}},
      {"", {0}},
      {"foo + 1", {0}},
      {"2 )", {}},
      {"2 ^ 10", {1024}},
      {"7 / 2", {3.5f}},
      {"3 # 3", {3}},
      {"3 dot 4", {12}},
      {"3 sq_err_loss 1", {4}},
      {"3 sse_loss 1", {4}},
      {"3 mse_loss 1", {4}},
      {"sin 0 + 1", {1}},
      {"heaviside 0", {0}},
      {"softmax 5", {1}},
      {"not 0", {1}},
      {"max('$peaks0', 5)", {9}},
      {"size '$peaks0'", {3}},
      {"sum '$peaks0'", {14}},
      {"mean '$peaks0'", {14.0f / 3.0f}},
      {"median '$odd0'", {2}},
      {"max_idx '$peaks0'", {1}},
      {"heaviside '$signs0'", {0, 0, 1}},
      {"not '$signs0'", {0, 1, 0}},
      {"softmax '$pair0'", {0.5f, 0.5f}},
      {"softmax '$big0'", {0.5f, 0.5f}},
      {"'$a0' - 1", {0, 1, 2}},
      {"'$a0' + transpose(sin '$a0')",
       {1 + std::sin(1.0f), 2 + std::sin(2.0f), 3 + std::sin(3.0f)}},
      {"'$m0' - '$vec0'", {-9, -8, -7, -16, -15, -14}},
      {"'$a0' sse_loss '$b0'", {5}},
      {"'$a0' dot_nt '$a0'", {14}},
      {"'$a0' dot_tn '$a0'", {1, 2, 3, 2, 4, 6, 3, 6, 9}},
      {"sigmoid 100", {1}},
      {"sigmoid (0 - 100)", {std::exp(-100.0f)}},
      {"'$missing0' + 1", {0}},
  };
  for (const auto& c : cases) {
    vlt::test::CaptureOutput captured_out(std::cout);
    // The 7 is the index that the expression "index" returns. One value is expected throughout, so
    // longer results may print a size message, which the capture keeps out of the log.
    const auto got = Evaluate(c.text, 1, 7);
    captured_out.Finish();
    ExpectNear(got, c.values, c.text);
  }
}

TEST(Parser, HuberLossIsTheStandardContinuousOne) {
  // 1/2 d^2 up to the threshold 1, then |d| - 1/2.
  ExpectNear(Evaluate("3 huber_loss 1"), {1.5f}, "d = 2");
  ExpectNear(Evaluate("1.5 huber_loss 1"), {0.125f}, "d = 0.5");
  ExpectNear(Evaluate("2 huber_loss 1"), {0.5f}, "at the threshold");
  // The difference is -3, so the linear part must use its absolute value: 3 - 0.5 = 2.5.
  ExpectNear(Evaluate("0 huber_loss 3"), {2.5f}, "negative difference");
  // The differences are 0, 1 and 2, which covers both branches and the threshold in one call.
  ExpectNear(Evaluate("'$a0' huber_loss '$b0'"), {0, 0.5f, 1.5f}, "arrays");
}

TEST(Parser, ShapesFollowTheOperandKinds) {
  Parser parser;
  // Locations are looked up under the root, which Parse receives as an argument but which must be
  // set by hand when Lex and ParseTo are called directly.
  parser.root = MakeRoot();
  parser.Lex("'$a0' - 1");
  Parser::Atom row = parser.ParseTo(0);
  EXPECT_EQ(row.rows, 3);
  EXPECT_EQ(row.columns, 1);
  parser.Lex("sin '$a0'");
  Parser::Atom column = parser.ParseTo(0);
  // A function turns an unshaped operand the other way round from an operator: 1 row and 3 columns
  // instead of 3 and 1. This is why adding '$a0' to its own sine needs a transpose in between.
  EXPECT_EQ(column.rows, 1);
  EXPECT_EQ(column.columns, 3);
  parser.Lex("'$m0'");
  Parser::Atom shaped = parser.ParseTo(0);
  EXPECT_EQ(shaped.rows, 2);
  EXPECT_EQ(shaped.columns, 3);
}

TEST(Parser, ShapeMismatchesThrowBeforeComputing) {
  // The first pair has 3 by 1 against 1 by 3, the dot product has inner sizes 3 and 1, and the
  // last row multiplies two values by three.
  const char* texts[] = {"'$a0' + sin '$a0'", "'$a0' dot '$a0'", "softmax '$m0'",
                         "'$vec0' * '$a0'"};
  for (const char* text : texts) EXPECT_THROW(Evaluate(text), std::invalid_argument) << text;
  // Nesting depth is bounded too: 5000 open parentheses end in the same exception type instead of
  // exhausting the stack.
  const std::string deep = std::string(5000, '(') + "1";
  EXPECT_THROW(Evaluate(deep), std::invalid_argument);
}

TEST(Parser, LossesOfUnequalColumnsYieldNoValues) {
  vlt::test::CaptureOutput captured_out(std::cout);
  // The shaped operand has 3 columns and the unshaped one counts as 1, the two sizes named in the
  // message. Unlike the mismatches that throw, this one prints and returns an empty result.
  EXPECT_TRUE(Evaluate("'$m0' sse_loss '$a0'").empty());
  EXPECT_NE(captured_out.Finish().find("vectors must be the same size! size: 3 return size: 1"),
            std::string::npos);
}

TEST(Parser, FillAndSizeMessages) {
  vlt::test::CaptureOutput captured_out(std::cout);
  // Fill works in both directions: a single value is repeated up to the expected count, and a
  // longer result is cut to its first values. Neither prints anything.
  ExpectNear(Evaluate("5", 3, 0, true), {5, 5, 5}, "one value filled");
  ExpectNear(Evaluate("'$m0'", 3, 0, true), {1, 2, 3}, "cut to size");
  EXPECT_EQ(captured_out.Finish(), "");
  vlt::test::CaptureOutput captured_out2(std::cout);
  ExpectNear(Evaluate("'$m0'", 3), {1, 2, 3, 4, 5, 6}, "unchanged without fill");
  EXPECT_NE(captured_out2.Finish().find("must be the same size! size: 3 return size: 6"),
            std::string::npos);
  vlt::test::CaptureOutput captured_out3(std::cout);
  // A mutation of this type gives a size, so its one value is returned without being measured
  // against the 9 expected values.
  Form size_mutation("mutation_size", "4");
  Parser parser;
  ExpectNear(parser.Parse(size_mutation, MakeRoot(), 9, 0, false, false), {4}, "size");
  EXPECT_EQ(captured_out3.Finish(), "");
}

TEST(Parser, RandomValues) {
  // The expected size decides how many numbers are drawn: ten here, without any fill.
  const auto drawn = Evaluate("0 # 1", 10);
  ASSERT_EQ(drawn.size(), 10u);
  for (float v : drawn) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LT(v, 1.0f);
  }
  const auto single = Evaluate("0 # 1", 1);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_GE(single[0], 0.0f);
  EXPECT_LE(single[0], 1.0f);
  // The process-wide minimal-standard sequence starts at 48271.
  ExpectNear(Evaluate("random 0"), {48271}, "first");
  // The generator multiplies its last value by 48271 modulo 2^31 - 1: 48271 * 48271 = 2330089441,
  // less 2147483647, is 182605794. Its state outlives the Parser, so these two evaluations must be
  // the first uses of "random" in the process.
  ExpectNear(Evaluate("random 0"), {182605794.0f}, "second");
}

// Builds an "ast" mutation holding one verb form and evaluates it.
std::vector<float> EvaluateTree(const Form& verb, std::shared_ptr<Form> root = MakeRoot()) {
  Form mutation("mutation.value", "ast");
  mutation.AddForm(verb);
  Parser parser;
  // The expected size is 0, yet results come back at their full length even with fill on, as the
  // five values of a step show.
  return parser.Parse(mutation, root, 0, 0, true, false);
}

Form Step(float inc, float start, float length, float every, float restart) {
  Form step("step");
  step.AddForm(Form("inc", inc));
  step.AddForm(Form("start", start));
  step.AddForm(Form("length", length));
  // Zero stands for "not given": the child form is then left out altogether, which is different
  // from a child holding 0.
  if (every != 0) step.AddForm(Form("every", every));
  if (restart != 0) step.AddForm(Form("restart", restart));
  return step;
}

// The meaning of the numbers depends on their order, so they are added just as listed. An empty
// key adds no key form.
Form Numbers(const char* type, std::vector<float> numbers, const std::string& key) {
  Form verb(type);
  for (float n : numbers) verb.AddForm(Form("number", n));
  if (!key.empty()) verb.AddForm(Form("key", key));
  return verb;
}

TEST(ParserTree, EvaluatesTheVerbs) {
  ExpectNear(EvaluateTree(Step(1, 0, 5, 0, 0)), {0, 1, 2, 3, 4}, "step");
  ExpectNear(EvaluateTree(Step(1, 0, 5, 0, 2)), {0, 1, 0, 1, 0}, "step restart");
  // With "every" the count starts at one, not zero: the first two values are already one increment
  // above the start. A restart of 2 then wraps the count of these pairs, giving 1 1 0 0 1.
  ExpectNear(EvaluateTree(Step(1, 0, 5, 2, 0)), {1, 1, 2, 2, 3}, "step every");
  ExpectNear(EvaluateTree(Step(1, 0, 5, 2, 2)), {1, 1, 0, 0, 1}, "step every restart");

  auto root = MakeRoot();
  root->AddForm(Form("s", std::vector<float>{5, 6, 7, 8}, false, false, false));
  root->AddForm(Form("rows", std::vector<float>{9, 1, 2}, false, false, false));
  // The second bound is exclusive, as 1..3 giving 6 and 7 shows, but equal bounds still yield the
  // one value at that position.
  ExpectNear(EvaluateTree(Numbers("slice", {2, 2}, "$s0"), root), {7}, "slice 2..2");
  ExpectNear(EvaluateTree(Numbers("slice", {1, 3}, "$s0"), root), {6, 7}, "slice 1..3");
  ExpectNear(EvaluateTree(Numbers("slice", {2, 50}, "$s0"), root), {7, 8},
             "slice past the end stays inside");
  ExpectNear(EvaluateTree(Numbers("sample", {2, 1, 1}, "$rows0"), root), {1, 2}, "sample");

  Form one_hot("one_hot");
  one_hot.AddForm(Form("depth", 4.0f));
  // Positions count from 0, so 2 sets the third of the four values.
  one_hot.AddForm(Form("number", 2.0f));
  ExpectNear(EvaluateTree(one_hot), {0, 0, 1, 0}, "one_hot");

  Form div("div");
  div.AddForm(Form("a", std::vector<float>{2, 4}, false, false, false));
  // A single divisor applies to both values of "a".
  div.AddForm(Form("b", 2.0f));
  ExpectNear(EvaluateTree(div), {1, 2}, "div");

  Form huber("huber_loss");
  huber.AddForm(Form("a", std::vector<float>{3, 1}, false, false, false));
  huber.AddForm(Form("b", std::vector<float>{1, 1}, false, false, false));
  // This is the threshold. The differences 2 and 0 give 2 - 0.5 = 1.5 and 0.
  huber.AddForm(Form("c", 1.0f));
  ExpectNear(EvaluateTree(huber), {1.5f, 0}, "huber");

  root->AddForm(Form("img", std::vector<float>{1, 2, 3, 4}, false, false, false));
  Form image("concatImageToFused");
  image.AddForm(Form("width", 2.0f));
  image.AddForm(Form("height", 2.0f));
  // The mere presence of this child swaps the two rows, 1 2 and 3 4; it carries no value.
  image.AddForm(Form("flip_rows"));
  image.AddForm(Form("data", "$img0"));
  ExpectNear(EvaluateTree(image, root), {3, 4, 1, 2}, "flipped");
  // Added to the same form, so the flip still applies and the scaled values keep the flipped
  // order: 3 * 255 = 765 comes first.
  image.AddForm(Form("multiply", 255.0f));
  ExpectNear(EvaluateTree(image, root), {765, 1020, 255, 510}, "flipped and scaled");

  Form concat("concat");
  // Values are joined in the order of the data children, and their lengths may differ.
  concat.AddForm(Form("data", "$vec0"));
  concat.AddForm(Form("data", "$a0"));
  ExpectNear(EvaluateTree(concat), {10, 20, 1, 2, 3}, "concat");
}

TEST(ParserTree, NestedMutationSetsItsParentBeforeTheVerbReadsIt) {
  Form step("step");
  step.AddForm(Form("inc", 1.0f));
  step.AddForm(Form("length", 5.0f));
  Form every("every");
  // The text has to be evaluated and stored as the value of "every" before the step runs. The
  // result then equals that of a step with "every" set to 2, and a missing start counts as 0.
  every.AddForm(Form("mutation_value", "1 + 1"));
  step.AddForm(every);
  ExpectNear(EvaluateTree(step), {1, 1, 2, 2, 3}, "every computed as 2");
}

}  // namespace

namespace {

// Texts the grammar does not cover still yield values, as the binding powers read them, or a
// clean error; none reads outside its values. Three values are expected of each.
TEST(Parser, MalformedExpressionsYieldValuesOrACleanError) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // A row with a null error must return its values, and a row with a text must throw exactly that
  // text. An operator without a right operand returns its left one unchanged, as in 2 + or '$a0'
  // sse_loss, but an opened and empty group after the minus is an error. In (1)(2) reading ends
  // after the first group. Fill is off, so '$m0' ^ '$m0' keeps its six values although three are
  // expected.
  const struct {
    const char* text;
    std::vector<float> values;
    const char* error = nullptr;
  } cases[] = {
      {"2 +", {2}},
      {"(", {}},
      {")", {}},
      {"((", {}},
      {"( )", {}},
      {"2 ) ) (", {}},
      {"index (", {}},
      {"sin", {}},
      {"softmax", {}},
      {"max_idx", {}},
      {"not", {}},
      {"dot 3", {}},
      {"- -", {}},
      {"#", {}},
      {"3 #", {3}},
      {"2 ; 3", {2}},
      {"(1)(2)", {1}},
      {"((((((1))))))", {1}},
      // "*" has the left power of the right power of "+", so it joins the group [1, +, 2].
      {"1 + 2 * 3", {3}},
      {"sin cos 1", {0}},
      {"e pi", {0}},
      {"transpose transpose", {0}},
      {"1e", {0}},
      {"'unterminated", {0}},
      {"'$nothing0' dot '$a0'", {0}},
      {"'$a0' huber_loss", {1, 2, 3}},
      {"'$a0' sse_loss", {1, 2, 3}},
      {"- '$a0'", {-1, -2, -3}},
      {"'$a0' / 0", {kInf, kInf, kInf}},
      {"ln 0", {-kInf}},
      {"'$m0' ^ '$m0'", {1, 4, 27, 256, 3125, 46656}},
      {"1 ^ '$a0'", {1, 1, 1}},
      {"'$a0' # '$a0'", {1, 1, 1}},
      {"'$a0' - (", {}, "operand of '-' has no values"},
  };
  for (const auto& c : cases) {
    vlt::test::CaptureOutput diagnostics(std::cout);
    try {
      const std::vector<float> got = Evaluate(c.text, 3);
      diagnostics.Finish();
      EXPECT_EQ(c.error, nullptr) << c.text << ": no error";
      ExpectNear(got, c.values, c.text);
    } catch (const std::invalid_argument& error) {
      diagnostics.Finish();
      // Checked first, because the comparison below needs a real text. Exceptions of other types
      // are not caught and fail the test.
      ASSERT_NE(c.error, nullptr) << c.text << ": " << error.what();
      EXPECT_STREQ(error.what(), c.error) << c.text;
    }
  }
}

}  // namespace

namespace {

TEST(ParserTree, CountsAndPositionsFromFormsStayInBounds) {
  Form one_hot("one_hot");
  // A count this large must be refused with an exception before memory for it is requested; the
  // same holds for the step length and the sample below.
  one_hot.AddForm(Form("depth", 1e12f));
  EXPECT_THROW(EvaluateTree(one_hot), std::invalid_argument);
  EXPECT_THROW(EvaluateTree(Step(1, 0, 1e10f, 0, 0)), std::invalid_argument);
  EXPECT_THROW(EvaluateTree(Numbers("sample", {1, 1, 1e9f}, "$a0")), std::invalid_argument);

  // A negative start is moved to 0, leaving the values at positions 0 and 1.
  ExpectNear(EvaluateTree(Numbers("slice", {-5, 2}, "$a0")), {1, 2}, "slice before the start");
  ExpectNear(EvaluateTree(Numbers("sample", {5, 3, 2}, "$a0")), {2, 3, 2, 3},
             "rows past the end are cut");
  Form lonely_hot("one_hot");
  lonely_hot.AddForm(Form("depth", 3.0f));
  // Position 7 lies outside the three values, so none is set and no error is raised.
  lonely_hot.AddForm(Form("number", 7.0f));
  ExpectNear(EvaluateTree(lonely_hot), {0, 0, 0}, "position outside the depth");
  ExpectNear(EvaluateTree(Form("index")), {0}, "index without children keeps its value");
  Form half_huber("huber_loss");
  // Missing expected values count as 0 and a missing threshold as 1: 3 gives 3 - 0.5 = 2.5, and 1
  // gives 0.5.
  half_huber.AddForm(Form("a", std::vector<float>{3, 1}, false, false, false));
  ExpectNear(EvaluateTree(half_huber), {2.5f, 0.5f}, "huber without expected values or threshold");
}

}  // namespace
