// The arithmetic of the mutation-expression language: operators, functions and
// random numbers over single values and arrays.
#include <cmath>
#include <iostream>
#include <mutex>
#include <random>
#include <stdexcept>

#include "form/RandomEngine.h"
#include "transform/Parser.h"

using vlt::ExprArray;

namespace {

// The process-wide minimal-standard generator behind "random" (seed 1).
float NextMinStd() {
  // Parsers on different threads share this one sequence, so the lock keeps each draw whole. The
  // first draw in a process is 48271; larger ones may be rounded, as a float cannot hold every
  // 31-bit integer.
  static std::mutex mutex;
  static std::minstd_rand generator;
  std::lock_guard<std::mutex> lock(mutex);
  return static_cast<float>(generator());
}

float First(const std::vector<float>& values) {
  return values.empty() ? 0.0f : values.front();
}

// A list of many values that was never given a shape also passes, since 1 by 1 is the atom's
// default. A test for a true single value must check the size as well.
bool Unshaped(const Parser::Atom& atom) {
  return atom.rows == 1 && atom.columns == 1;
}

void RequireValues(const std::vector<float>& values, const std::string& what) {
  if (values.empty()) throw std::invalid_argument("operand of '" + what + "' has no values");
}

// Two-operand operators see an unshaped list as a row (1, n).
ExprArray BinaryOperand(const Parser::Atom& atom, const std::string& op) {
  const auto& values = atom.Values();
  RequireValues(values, op);
  if (Unshaped(atom))
    return ExprArray(1, static_cast<long>(values.size()), values.data(), values.size());
  // The array's first dimension holds the columns: an atom of 2 rows and 3 columns becomes (3, 2).
  return ExprArray(atom.columns, atom.rows, values.data(), values.size());
}

// Functions see an unshaped list as a column (n, 1).
ExprArray FunctionOperand(const Parser::Atom& atom, const std::string& fn) {
  const auto& values = atom.Values();
  RequireValues(values, fn);
  if (Unshaped(atom))
    return ExprArray(static_cast<long>(values.size()), 1, values.data(), values.size());
  return ExprArray(atom.columns, atom.rows, values.data(), values.size());
}

ExprArray Squared(const ExprArray& a) {
  return a * a;
}

}  // namespace

// Quadratic up to delta, linear beyond. With delta 1, a difference of 0.5 gives 0.125 and one of 3
// gives 1 * (3 - 0.5) = 2.5; at exactly 1 both formulas give 0.5.
float Parser::Huber(float d, float delta) {
  const float a = std::fabs(d);
  return a <= delta ? 0.5f * d * d : delta * (a - 0.5f * delta);
}

// The plain float path needs both operands below two values and an expected size below 2, and it
// reads an empty operand as 0. Otherwise the work goes through arrays, where an empty operand
// throws, except for "#".
Parser::Atom Parser::OperationBinary(const std::string& op, const Atom& left, const Atom& right) {
  const auto& lv = left.Values();
  const auto& rv = right.Values();
  const float a = First(lv);
  const float b = First(rv);

  // Single values are computed directly.
  if (lv.size() < 2 && rv.size() < 2 && expected_size < 2) {
    float v = 0.0f;
    if (op == "+") {
      v = a + b;
    } else if (op == "-") {
      v = a - b;
    } else if (op == "*" || op == "dot" || op == "dot_tn" || op == "dot_nt" || op == "dot_tt") {
      v = a * b;
    } else if (op == "/") {
      v = a / b;
    } else if (op == "^") {
      v = std::pow(a, b);
    } else if (op == "#") {
      v = CpuRandom(a, b);
    } else if (op == "sq_err_loss" || op == "sse_loss" || op == "mse_loss") {
      v = (a - b) * (a - b);
    } else if (op == "huber_loss") {
      v = Huber(a - b, 1.0f);
    } else {
      throw std::invalid_argument("unknown operator '" + op + "'");
    }
    return ValueAtom({v}, 1, 1);
  }

  // This comes before the operands are turned into arrays because just their first values are
  // used, as bounds, and the expected size sets the length: with 4 expected, "0 # 1" asks for four
  // draws.
  if (op == "#") {
    const int count = expected_size > 0 ? expected_size : 0;
    ExprArray random_values = GpuRandom(a, b, count);
    return ArrayAtom(std::move(random_values));
  }

  const ExprArray l = BinaryOperand(left, op);
  const ExprArray r = BinaryOperand(right, op);
  // At most one flag is set, so two single values take the left branch. "2 + 3" with 4 expected
  // comes through here and still yields one value, 5.
  const bool left_scalar = Unshaped(left) && lv.size() < 2;
  const bool right_scalar = !left_scalar && Unshaped(right) && rv.size() < 2;

  if (op == "sq_err_loss" || op == "sse_loss" || op == "mse_loss" || op == "huber_loss") {
    // A mismatch prints a message and yields an atom without values, so evaluation goes on,
    // whereas an unknown operator throws. Unshaped lists count as one column whatever their
    // length.
    if (left.columns != right.columns) {
      std::cout << "vectors must be the same size! size: " << left.columns
                << " return size: " << right.columns << "\n";
      return ValueAtom({}, 1, 1);
    }
  }

  ExprArray result;
  if (op == "+") {
    result = left_scalar ? r + a : right_scalar ? l + b : l + r;
  } else if (op == "*") {
    result = left_scalar ? r * a : right_scalar ? l * b : l * r;
  } else if (op == "-") {
    // Order matters for subtraction, division and power, so a single value is spread to the other
    // operand's shape and stays on its own side: 10 - (1, 2, 3) gives 9, 8, 7.
    if (left_scalar) {
      result = ExprArray::Constant(r.dim0(), r.dim1(), a) - r;
    } else if (right_scalar) {
      result = l - ExprArray::Constant(l.dim0(), l.dim1(), b);
    } else if (left.columns != right.columns) {
      // The right operand is repeated along the first dimension, where the columns lie: against a
      // left operand of (3, 2), a one-column right operand of (1, 2) grows to match.
      result = l - r.Tile(left.columns, 1);
    } else {
      result = l - r;
    }
  } else if (op == "/") {
    result = left_scalar    ? ExprArray::Constant(r.dim0(), r.dim1(), a) / r
             : right_scalar ? l / ExprArray::Constant(l.dim0(), l.dim1(), b)
                            : l / r;
  } else if (op == "^") {
    result = left_scalar    ? ExprArray::Constant(r.dim0(), r.dim1(), a).Pow(r)
             : right_scalar ? l.Pow(ExprArray::Constant(l.dim0(), l.dim1(), b))
                            : l.Pow(r);
  } else if (op == "dot") {
    result = ExprArray::MatMul(l, r, false, false);
  } else if (op == "dot_nt") {
    // The two flags follow the letters of the name, left operand first, with t as true. Since bare
    // lists are rows, dot_nt of (1, 2, 3) and (4, 5, 6) is the single value 32, while dot_tn gives
    // a 3 by 3 result.
    result = ExprArray::MatMul(l, r, false, true);
  } else if (op == "dot_tn") {
    result = ExprArray::MatMul(l, r, true, false);
  } else if (op == "dot_tt") {
    result = ExprArray::MatMul(l, r, true, true);
  } else if (op == "sq_err_loss") {
    // For (1, 2) against (3, 5) the squares are 4 and 9: sq_err_loss keeps both, sse_loss gives 13
    // and mse_loss 6.5.
    result = Squared(l - r);
  } else if (op == "sse_loss") {
    result = Squared(l - r).Sum();
  } else if (op == "mse_loss") {
    result = Squared(l - r).Mean();
  } else if (op == "huber_loss") {
    const ExprArray d = l - r;
    std::vector<float> out(d.size());
    for (std::size_t i = 0; i < d.size(); ++i) out[i] = Huber(d[i], 1.0f);
    result = ExprArray(d.dim0(), d.dim1(), std::move(out));
  } else {
    throw std::invalid_argument("unknown operator '" + op + "'");
  }

  if (verbose) {
    std::cout << "operation: " << op << "\n";
    l.Print(std::cout, "af1");
    r.Print(std::cout, "af2");
    result.Print(std::cout, "ret_a");
  }
  return ArrayAtom(std::move(result));
}

Parser::Atom Parser::OperationFunc(const std::string& fn, const Atom& argument) {
  const auto& values = argument.Values();
  // Answered before any value is read, so an empty argument gives 0.
  if (fn == "size") return ValueAtom({static_cast<float>(values.size())}, 1, 1);

  // An empty argument is computed as 0 here, so both "not" and "cos" of it give 1.
  if (values.size() < 2) {
    const float x = First(values);
    float v = 0.0f;
    if (fn == "sin") {
      v = std::sin(x);
    } else if (fn == "cos") {
      v = std::cos(x);
    } else if (fn == "tan") {
      v = std::tan(x);
    } else if (fn == "relu") {
      v = (std::fabs(x) + x) / 2.0f;
    } else if (fn == "heaviside") {
      v = x > 0.0f ? 1.0f : 0.0f;
    } else if (fn == "softmax") {
      v = 1.0f;
    } else if (fn == "sigmoid") {
      v = ExprArray::StableSigmoid(x);
    } else if (fn == "max" || fn == "min" || fn == "mean" || fn == "median" || fn == "sum" ||
               fn == "transpose") {
      v = x;
    } else if (fn == "stdev" || fn == "max_idx") {
      v = 0.0f;
    } else if (fn == "ln" || fn == "log") {
      v = std::log(x);
    } else if (fn == "random") {
      v = NextMinStd();
    } else if (fn == "abs") {
      v = std::fabs(x);
    } else if (fn == "not") {
      v = x == 0.0f ? 1.0f : 0.0f;
    } else if (fn == "-") {
      v = -x;
    } else {
      throw std::invalid_argument("unknown function '" + fn + "'");
    }
    return ValueAtom({v}, 1, 1);
  }

  const ExprArray a = FunctionOperand(argument, fn);
  if (fn == "max_idx") return ValueAtom({static_cast<float>(a.MaxIndex())}, 1, 1);

  ExprArray result;
  if (fn == "sin") {
    result = a.Sin();
  } else if (fn == "cos") {
    result = a.Cos();
  } else if (fn == "tan") {
    result = a.Tan();
  } else if (fn == "abs") {
    result = a.Abs();
  } else if (fn == "relu") {
    result = a.Relu();
  } else if (fn == "heaviside") {
    result = a.Heaviside();
  } else if (fn == "softmax") {
    result = a.Softmax();
  } else if (fn == "sigmoid") {
    result = a.Sigmoid();
  } else if (fn == "max") {
    result = a.Max();
  } else if (fn == "min") {
    result = a.Min();
  } else if (fn == "mean") {
    result = a.Mean();
  } else if (fn == "stdev") {
    result = a.Stdev();
  } else if (fn == "sum") {
    result = a.Sum();
  } else if (fn == "median") {
    result = a.Median();
  } else if (fn == "ln" || fn == "log") {
    result = a.Log();
  } else if (fn == "not") {
    result = a.Not();
  } else if (fn == "-") {
    result = a.Negate();
  } else if (fn == "transpose") {
    result = a.Transpose();
  } else if (fn == "random") {
    result = a;
  } else {
    throw std::invalid_argument("unknown function '" + fn + "'");
  }
  if (verbose) result.Print(std::cout, "af1");
  return ArrayAtom(std::move(result));
}

ExprArray Parser::GpuRandom(float low, float high, int count) {
  return ExprArray::Uniform(count > 0 ? count : 0, 1, low, high);
}

float Parser::CpuRandom(float low, float high) {
  if (!random) random = std::make_unique<RandomEngine>(0);
  // The factor equals 2^-64, which scales a full 64-bit draw to the range from 0 to 1. With bounds
  // 2 and 6, a scaled draw of 0.25 gives 3.
  const double u = static_cast<double>(random->next()) * 5.421010862427522e-20;
  return static_cast<float>(static_cast<double>(low) + static_cast<double>(high - low) * u);
}
