// Differential test: the array operations against a column-major NumPy model.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "support/Process.h"
#include "transform/ExprArray.h"

namespace {

using vlt::ExprArray;

// Reads one case per line from the file named in its argument and prints one line per case, the
// two dimensions and then the values, both ways in column-major order ("F"). A second array is
// parsed only when tokens are left over. Reductions run down the columns unless the array has a
// single row, when they run along it: (3, 2) gives (1, 2), and (1, 4) gives (1, 1).
constexpr const char* kModel = R"PY(
import sys
import numpy as np

def arr(tokens):
    d0, d1 = int(tokens[0]), int(tokens[1])
    vals = np.array([float(t) for t in tokens[2:2 + d0 * d1]], dtype=np.float64)
    return vals.reshape((d0, d1), order="F"), tokens[2 + d0 * d1:]

def reduce_dim(a):
    return 0 if a.shape[0] != 1 else 1

def reduced(fn, a):
    ax = reduce_dim(a)
    r = fn(a, axis=ax)
    return r.reshape((1, a.shape[1]), order="F") if ax == 0 else r.reshape((1, 1))

def out(a):
    vals = a.reshape(-1, order="F")
    print(a.shape[0], a.shape[1], " ".join(repr(float(v)) for v in vals))

for line in open(sys.argv[1]):
    tokens = line.split()
    op, rest = tokens[0], tokens[1:]
    a, rest = arr(rest)
    b = None
    if rest:
        b, rest = arr(rest)
    if op == "add": out(a + b)
    elif op == "sub": out(a - b)
    elif op == "mul": out(a * b)
    elif op == "div": out(a / b)
    elif op == "pow": out(np.power(np.abs(a), b))
    elif op == "dot": out(a @ b)
    elif op == "dot_tn": out(a.T @ b)
    elif op == "dot_nt": out(a @ b.T)
    elif op == "dot_tt": out(a.T @ b.T)
    elif op == "sum": out(reduced(np.sum, a))
    elif op == "mean": out(reduced(np.mean, a))
    elif op == "max": out(reduced(np.max, a))
    elif op == "min": out(reduced(np.min, a))
    elif op == "stdev": out(reduced(np.std, a))
    elif op == "median": out(reduced(np.median, a))
    elif op == "transpose": out(a.T)
    elif op == "tile": out(np.tile(a, (3, 1)))
    elif op == "sigmoid": out(1.0 / (1.0 + np.exp(-a)))
    elif op == "softmax":
        e = np.exp(a - a.max())
        out(e / e.sum())
)PY";

// One line of the case file. When binary is false, b stays a default array and is not written,
// which is how the script knows there is no second operand.
struct Case {
  std::string op;
  ExprArray a;
  ExprArray b;
  bool binary;
};

// Fills the array with d0 * d1 values between -3 and 3, so both signs reach every operation.
ExprArray Random(std::mt19937& gen, long d0, long d1) {
  std::uniform_real_distribution<float> dist(-3.0f, 3.0f);
  std::vector<float> v(static_cast<std::size_t>(d0 * d1));
  for (float& x : v) x = dist(gen);
  return ExprArray(d0, d1, std::move(v));
}

// Runs the operation that the model runs under the same name. A name not listed falls through to
// Softmax, so a new operation needs a branch both here and in kModel.
ExprArray Apply(const Case& c) {
  if (c.op == "add") return c.a + c.b;
  if (c.op == "sub") return c.a - c.b;
  if (c.op == "mul") return c.a * c.b;
  if (c.op == "div") return c.a / c.b;
  // A negative base with a fractional exponent has no real result, so both sides take the absolute
  // value first.
  if (c.op == "pow") return c.a.Abs().Pow(c.b);
  if (c.op == "dot") return ExprArray::MatMul(c.a, c.b, false, false);
  if (c.op == "dot_tn") return ExprArray::MatMul(c.a, c.b, true, false);
  if (c.op == "dot_nt") return ExprArray::MatMul(c.a, c.b, false, true);
  if (c.op == "dot_tt") return ExprArray::MatMul(c.a, c.b, true, true);
  if (c.op == "sum") return c.a.Sum();
  if (c.op == "mean") return c.a.Mean();
  if (c.op == "max") return c.a.Max();
  if (c.op == "min") return c.a.Min();
  if (c.op == "stdev") return c.a.Stdev();
  if (c.op == "median") return c.a.Median();
  if (c.op == "transpose") return c.a.Transpose();
  if (c.op == "tile") return c.a.Tile(3, 1);
  if (c.op == "sigmoid") return c.a.Sigmoid();
  return c.a.Softmax();
}

// Writes the shape before the values, as the script's arr() expects; the leading space separates
// the array from what precedes it.
void Write(std::ostream& out, const ExprArray& a) {
  out << " " << a.dim0() << " " << a.dim1();
  // Nine significant digits bring a float back exactly, so both sides compute on the same inputs.
  out.precision(9);
  for (float v : a.values()) out << " " << v;
}

TEST(ExprArrayNumpy, MatchesAColumnMajorModelOverRandomShapes) {
  // The fixed seed gives the same sequence of generator values on each run, so a failure can be
  // repeated.
  std::mt19937 gen(20261217);
  std::uniform_int_distribution<long> dim(1, 6);
  std::vector<Case> cases;
  const char* elementwise[] = {"add", "sub", "mul", "div", "pow"};
  const char* unary[] = {"sum",    "mean",      "max",  "min",    "stdev",
                         "median", "transpose", "tile", "sigmoid"};
  for (int round = 0; round < 40; ++round) {
    const long m = dim(gen), k = dim(gen), n = dim(gen);
    for (const char* op : elementwise)
      cases.push_back({op, Random(gen, m, k), Random(gen, m, k), true});
    cases.push_back({"dot", Random(gen, m, k), Random(gen, k, n), true});
    // The operand to be transposed is made with its dimensions swapped, so the inner ones still
    // agree. With m=2, k=3, n=4, a is (3, 2) and b is (3, 4), and the product is (2, 4).
    cases.push_back({"dot_tn", Random(gen, k, m), Random(gen, k, n), true});
    cases.push_back({"dot_nt", Random(gen, m, k), Random(gen, n, k), true});
    cases.push_back({"dot_tt", Random(gen, k, m), Random(gen, n, k), true});
    // Every third round uses a single column, the other rounds k columns, so that both column
    // vectors and wider arrays are reduced.
    for (const char* op : unary)
      cases.push_back({op, Random(gen, m, (round % 3 == 0) ? 1 : k), ExprArray(), false});
    // A single row makes the median run along the second dimension, which the shapes above reach
    // only when m happens to be 1.
    cases.push_back({"median", Random(gen, 1, n), ExprArray(), false});
    // Softmax gets a column here because it rejects a row such as (1, 3).
    cases.push_back({"softmax", Random(gen, m, 1), ExprArray(), false});
  }

  const auto dir = vlt::test::MakeTempDir("exprarray");
  const auto input = dir / "cases.txt";
  {
    // The inner scope closes the file, and so flushes it, before Python opens it.
    std::ofstream file(input);
    for (const Case& c : cases) {
      file << c.op;
      Write(file, c.a);
      if (c.binary) Write(file, c.b);
      file << "\n";
    }
  }
  // The answers come back in the order of the cases, so the loop below reads both in step.
  std::istringstream expected(vlt::test::RunPython(kModel, {input.string()}));
  for (const Case& c : cases) {
    const ExprArray got = Apply(c);
    long d0 = 0, d1 = 0;
    // Stops at the first missing answer, since later reads would no longer match their cases.
    ASSERT_TRUE(expected >> d0 >> d1) << c.op;
    EXPECT_EQ(got.dim0(), d0) << c.op;
    EXPECT_EQ(got.dim1(), d1) << c.op;
    for (std::size_t i = 0; i < static_cast<std::size_t>(d0 * d1); ++i) {
      double want = 0;
      expected >> want;
      // The loop runs over the model's size, so this guards the index when the shapes differ.
      ASSERT_LT(i, got.size()) << c.op;
      // The tolerance is absolute up to 1 and relative above it: a wanted 50 may differ by 0.005,
      // a wanted 0.2 by 0.0001.
      EXPECT_NEAR(got[i], want, 1e-4 * std::max(1.0, std::fabs(want))) << c.op << " element " << i;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
