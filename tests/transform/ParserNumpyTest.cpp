// Differential test of the expression language's operand shapes: random
// shaped and unshaped forms combined by every operator and function, against
// a column-major NumPy model of the same rules.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "form/Form.h"
#include "support/Process.h"
#include "support/TestSupport.h"
#include "transform/Parser.h"

namespace {

// Reads one case per line and prints one line for each: the two dimensions and the values,
// "empty", or "error". Values fill arrays of (columns, rows) in column-major order. An operand of
// 1 by 1 counts as unshaped: its n values become (1, n) for operators but (n, 1) for functions. A
// lone value is spread over the other operand, with the left one tested first. Minus with unequal
// column counts stacks the right operand once per left column, so (1, 2) against three columns
// becomes (3, 2). The squared error gives "empty" in that case.
constexpr const char* kModel = R"PY(
import sys
import numpy as np

def operand(vals, rows, cols, binary):
    n = len(vals)
    if rows == 1 and cols == 1:
        dims = (1, n) if binary else (n, 1)
    else:
        dims = (cols, rows)
    return np.array(vals, dtype=np.float64).reshape(dims, order="F")

def same(a, b):
    if a.shape != b.shape:
        raise ValueError("shape")

def binary(op, L, R):
    (lv, lr, lc), (rv, rr, rc) = L, R
    left_scalar = lr == 1 and lc == 1 and len(lv) < 2
    right_scalar = (not left_scalar) and rr == 1 and rc == 1 and len(rv) < 2
    A = operand(lv, lr, lc, True)
    B = operand(rv, rr, rc, True)
    a, b = lv[0], rv[0]
    if op == "+":
        return B + a if left_scalar else (A + b if right_scalar else (same(A, B), A + B)[1])
    if op == "*":
        return B * a if left_scalar else (A * b if right_scalar else (same(A, B), A * B)[1])
    if op == "-":
        if left_scalar: return a - B
        if right_scalar: return A - b
        if lc != rc: B = np.tile(B, (lc, 1))
        same(A, B)
        return A - B
    if op == "/":
        return a / B if left_scalar else (A / b if right_scalar else (same(A, B), A / B)[1])
    if op == "dot":
        if A.shape[1] != B.shape[0]: raise ValueError("inner")
        return A @ B
    if op == "dot_tn":
        if A.shape[0] != B.shape[0]: raise ValueError("inner")
        return A.T @ B
    if op == "dot_nt":
        if A.shape[1] != B.shape[1]: raise ValueError("inner")
        return A @ B.T
    if op == "sq_err_loss":
        if lc != rc: return None
        same(A, B)
        return (A - B) ** 2

def function(fn, X):
    vals, rows, cols = X
    A = operand(vals, rows, cols, False)
    ax = 0 if A.shape[0] != 1 else 1
    def red(f):
        r = f(A, axis=ax)
        return r.reshape((1, A.shape[1]), order="F") if ax == 0 else r.reshape((1, 1))
    if fn == "sin": return np.sin(A)
    if fn == "transpose": return A.T
    if fn == "sum": return red(np.sum)
    if fn == "max": return red(np.max)
    if fn == "mean": return red(np.mean)
    if fn == "relu": return np.maximum(A, 0)

for line in open(sys.argv[1]):
    t = line.split()
    kind, op = t[0], t[1]
    def read(pos):
        n, rows, cols = int(t[pos]), int(t[pos + 1]), int(t[pos + 2])
        return ([float(x) for x in t[pos + 3:pos + 3 + n]], rows, cols), pos + 3 + n
    try:
        L, pos = read(2)
        if kind == "b":
            R, pos = read(pos)
            out = binary(op, L, R)
            if out is None:
                print("empty")
                continue
        else:
            out = function(op, L)
        vals = out.reshape(-1, order="F")
        print(out.shape[0], out.shape[1], " ".join(repr(float(v)) for v in vals))
    except ValueError:
        print("error")
)PY";

// Rows and columns of 1 mean that no shape is given, even when there are several values.
struct Operand {
  std::vector<float> values;
  int rows = 1;
  int columns = 1;
};

Operand RandomOperand(std::mt19937& gen) {
  std::uniform_int_distribution<int> dim(1, 4);
  std::uniform_real_distribution<float> value(0.5f, 2.0f);
  Operand o;
  // Half of the operands are unshaped with one to four values, the others have a shape whose
  // product matches the value count. Values from 0.5 to 2 keep divisors away from zero.
  if (gen() % 2 == 0) {
    o.values.resize(static_cast<std::size_t>(dim(gen)));
  } else {
    o.rows = dim(gen);
    o.columns = dim(gen);
    o.values.resize(static_cast<std::size_t>(o.rows * o.columns));
  }
  for (float& v : o.values) v = value(gen);
  return o;
}

void AddOperand(const std::shared_ptr<Form>& root, const std::string& type, const Operand& o) {
  Form form(type, o.values, false, false, false);
  // Without a shape form the parser has to choose the layout itself, which is the behaviour
  // compared here.
  if (o.rows != 1 || o.columns != 1) {
    Form shape("shape");
    shape.AddForm(Form("row", static_cast<float>(o.rows)));
    shape.AddForm(Form("col", static_cast<float>(o.columns)));
    form.AddForm(shape);
  }
  root->AddForm(form);
}

void Write(std::ostream& out, const Operand& o) {
  // Nine significant digits bring a float back unchanged, so both sides compute from the same
  // numbers.
  out.precision(9);
  out << " " << o.values.size() << " " << o.rows << " " << o.columns;
  for (float v : o.values) out << " " << v;
}

TEST(ParserNumpy, OperandShapesFollowTheModelOverRandomForms) {
  std::mt19937 gen(17);
  const char* binaries[] = {"+", "*", "-", "/", "dot", "dot_tn", "dot_nt", "sq_err_loss"};
  const char* functions[] = {"sin", "transpose", "sum", "max", "mean", "relu"};
  struct Case {
    bool binary;
    std::string op;
    Operand left;
    Operand right;
  };
  std::vector<Case> cases;
  for (int round = 0; round < 60; ++round) {
    // Operands inside the braces are drawn from left to right, so the fixed seed gives the same
    // sequence of draws on each run.
    for (const char* op : binaries)
      cases.push_back({true, op, RandomOperand(gen), RandomOperand(gen)});
    for (const char* fn : functions) {
      Operand x = RandomOperand(gen);
      // The model's function() has no branch for a lone value, so operands of functions get at
      // least two: {v} becomes {v, 1.5}.
      if (x.values.size() < 2) x.values.push_back(1.5f);
      if (x.rows * x.columns != static_cast<int>(x.values.size())) x.rows = x.columns = 1;
      cases.push_back({false, fn, x, {}});
    }
  }

  const auto dir = vlt::test::MakeTempDir("parser-numpy");
  {
    // The inner block closes the file, and so flushes it, before Python opens it.
    std::ofstream file(dir / "cases.txt");
    for (const Case& c : cases) {
      file << (c.binary ? "b " : "f ") << c.op;
      Write(file, c.left);
      if (c.binary) Write(file, c.right);
      file << "\n";
    }
  }
  // Output lines come in the order of the cases, which is what pairs them up in the loop below.
  std::istringstream expected(vlt::test::RunPython(kModel, {(dir / "cases.txt").string()}));
  std::filesystem::remove_all(dir);

  int errors = 0;
  for (const Case& c : cases) {
    auto root = Form::MakeRoot("root");
    AddOperand(root, "lhs", c.left);
    AddOperand(root, "rhs", c.right);
    const std::string text = c.binary ? "'$lhs0' " + c.op + " '$rhs0'" : c.op + " '$lhs0'";

    std::string line;
    // The line is taken before any branch, so that error and empty cases also use up theirs and
    // later cases stay aligned.
    ASSERT_TRUE(std::getline(expected, line)) << text;
    Parser parser;
    parser.root = root;
    // Two values are expected, so single values also go through the arrays.
    parser.expected_size = 2;
    parser.Lex(text);
    // The model's shape errors must appear as exceptions from ParseTo; Lex stands outside the
    // check because the text itself is well formed.
    if (line == "error") {
      ++errors;
      EXPECT_THROW(parser.ParseTo(0), std::invalid_argument) << text;
      continue;
    }
    vlt::test::CaptureOutput captured_out(std::cout);
    const Parser::Atom result = parser.ParseTo(0);
    captured_out.Finish();
    if (line == "empty") {
      EXPECT_TRUE(result.Values().empty()) << text;
      continue;
    }
    std::istringstream want(line);
    long d0 = 0, d1 = 0;
    want >> d0 >> d1;
    // The model's first dimension is the parser's columns and its second the rows. A form of 2
    // rows and 3 columns is thus printed as 3 2, followed by its six values in the order in which
    // Values() holds them.
    EXPECT_EQ(result.columns, d0) << text;
    EXPECT_EQ(result.rows, d1) << text;
    const auto& got = result.Values();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(d0 * d1)) << text;
    for (float g : got) {
      double w = 0;
      want >> w;
      // The tolerance is relative for values above 1 and absolute below, since the parser computes
      // in float and the model in double.
      EXPECT_NEAR(g, w, 1e-4 * std::max(1.0, std::fabs(w))) << text;
    }
  }
  EXPECT_GT(errors, 0) << "some random shapes must mismatch";
}

}  // namespace
