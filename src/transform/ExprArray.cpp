/*
 * Two-dimensional float arrays for expressions: elementwise arithmetic and functions, reductions,
 * tiling, transposition and matrix products. The values lie in one vector in column-major order,
 * element (r, c) at c * dim0 + r, and Eigen maps view that memory without copying it. The
 * constructors keep the rule that the two dimensions multiply to the number of values, and they
 * throw std::invalid_argument otherwise. Most elementwise operations pass through MapEach or,
 * after RequireSameDims, through Zip; the reductions share Reduce. Operations return new arrays
 * and leave their operands unchanged, and the only shared state is the random generator of each
 * thread.
 */
#include "transform/ExprArray.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>

namespace vlt {

namespace {

using ArrayMap = Eigen::Map<Eigen::ArrayXf>;
using ConstArrayMap = Eigen::Map<const Eigen::ArrayXf>;
using ConstMatrixMap = Eigen::Map<const Eigen::MatrixXf>;
using MatrixMap = Eigen::Map<Eigen::MatrixXf>;

std::string DimsText(long dim0, long dim1) {
  std::ostringstream text;
  text << "(" << dim0 << ", " << dim1 << ")";
  return text.str();
}

void RequireValidDims(long dim0, long dim1, std::size_t count) {
  // The signs are tested before the unsigned product, which wraps: -2 by -3 would otherwise pass
  // as 6 values.
  if (dim0 < 0 || dim1 < 0) {
    throw std::invalid_argument("array dimensions must not be negative: " + DimsText(dim0, dim1));
  }
  if (static_cast<unsigned long long>(dim0) * static_cast<unsigned long long>(dim1) != count) {
    throw std::invalid_argument("array dimensions " + DimsText(dim0, dim1) + " do not hold " +
                                std::to_string(count) + " values");
  }
}

// The draws of the uniform arrays; expressions run on the main thread, but a
// generator per thread keeps other users safe.
std::mt19937& UniformGenerator() {
  // Seeded once per thread, on first use; later calls continue the same sequence.
  thread_local std::mt19937 generator{std::random_device{}()};
  return generator;
}

// Applies op to the whole array at once, not element by element. The operations passed in call
// eval() so that they hand back a finished array and not a lazy Eigen expression.
template <typename Op>
ExprArray MapEach(const ExprArray& source, Op op) {
  std::vector<float> out(source.size());
  ConstArrayMap in(source.values().data(), static_cast<Eigen::Index>(source.size()));
  ArrayMap(out.data(), static_cast<Eigen::Index>(out.size())) = op(in);
  return ExprArray(source.dim0(), source.dim1(), std::move(out));
}

// Combines two arrays of equal size and gives the result the dimensions of a. It compares nothing
// itself, so callers must run RequireSameDims first.
template <typename Op>
ExprArray Zip(const ExprArray& a, const ExprArray& b, Op op) {
  std::vector<float> out(a.size());
  ConstArrayMap left(a.values().data(), static_cast<Eigen::Index>(a.size()));
  ConstArrayMap right(b.values().data(), static_cast<Eigen::Index>(b.size()));
  ArrayMap(out.data(), static_cast<Eigen::Index>(out.size())) = op(left, right);
  return ExprArray(a.dim0(), a.dim1(), std::move(out));
}

}  // namespace

ExprArray::ExprArray(long dim0, long dim1) : dim0_(dim0), dim1_(dim1) {
  // The signs must be tested before the casts below, where a negative dimension would turn into a
  // huge size.
  if (dim0 < 0 || dim1 < 0) {
    throw std::invalid_argument("array dimensions must not be negative: " + DimsText(dim0, dim1));
  }
  data_.assign(static_cast<std::size_t>(dim0) * static_cast<std::size_t>(dim1), 0.0f);
}

ExprArray::ExprArray(long dim0, long dim1, std::vector<float> values)
    : dim0_(dim0), dim1_(dim1), data_(std::move(values)) {
  // The check reads data_ and not values, which the initialiser list has already moved from.
  RequireValidDims(dim0, dim1, data_.size());
}

ExprArray::ExprArray(long dim0, long dim1, const float* values, std::size_t count)
    : dim0_(dim0), dim1_(dim1) {
  // The count is checked before anything is read through the pointer. The values are then copied,
  // so the caller keeps its buffer.
  RequireValidDims(dim0, dim1, count);
  data_.assign(values, values + count);
}

ExprArray ExprArray::Constant(long dim0, long dim1, float value) {
  ExprArray array(dim0, dim1);
  std::fill(array.data_.begin(), array.data_.end(), value);
  return array;
}

ExprArray ExprArray::Uniform(long dim0, long dim1, float low, float high) {
  ExprArray array(dim0, dim1);
  auto& generator = UniformGenerator();
  for (float& v : array.data_) {
    // 24 random bits scaled by 2^-24: every unit draw lies in [0, 1).
    const float unit = static_cast<float>(generator() >> 8) * (1.0f / 16777216.0f);
    // With low 2 and high 6, a unit draw of 0.5 gives 4. The unit draw never reaches 1, but
    // rounding here can bring the largest draws up to high itself.
    v = unit * (high - low) + low;
  }
  return array;
}

// There is no broadcasting: a 1 by 1 array and a 3 by 1 array are refused. The overloads that take
// a float serve to combine an array with a single number.
void ExprArray::RequireSameDims(const ExprArray& other, const char* operation) const {
  if (dim0_ != other.dim0_ || dim1_ != other.dim1_) {
    throw std::invalid_argument(std::string("array operation '") + operation +
                                "' needs operands of equal dimensions, got " +
                                DimsText(dim0_, dim1_) + " and " +
                                DimsText(other.dim0_, other.dim1_));
  }
}

ExprArray ExprArray::operator+(const ExprArray& other) const {
  RequireSameDims(other, "+");
  return Zip(*this, other, [](const auto& a, const auto& b) { return (a + b).eval(); });
}

ExprArray ExprArray::operator-(const ExprArray& other) const {
  RequireSameDims(other, "-");
  return Zip(*this, other, [](const auto& a, const auto& b) { return (a - b).eval(); });
}

// Multiplies element by element; the matrix product is MatMul.
ExprArray ExprArray::operator*(const ExprArray& other) const {
  RequireSameDims(other, "*");
  return Zip(*this, other, [](const auto& a, const auto& b) { return (a * b).eval(); });
}

// Division by zero does not throw: it follows floating-point rules and yields an infinity, or NaN
// for 0 / 0.
ExprArray ExprArray::operator/(const ExprArray& other) const {
  RequireSameDims(other, "/");
  return Zip(*this, other, [](const auto& a, const auto& b) { return (a / b).eval(); });
}

// Each element is raised to the exponent at the same position. A negative base with a fractional
// exponent gives NaN.
ExprArray ExprArray::Pow(const ExprArray& exponents) const {
  RequireSameDims(exponents, "^");
  return Zip(*this, exponents, [](const auto& a, const auto& b) { return a.pow(b).eval(); });
}

ExprArray ExprArray::operator+(float scalar) const {
  return MapEach(*this, [scalar](const auto& a) { return (a + scalar).eval(); });
}

ExprArray ExprArray::operator*(float scalar) const {
  return MapEach(*this, [scalar](const auto& a) { return (a * scalar).eval(); });
}

ExprArray ExprArray::Sin() const {
  return MapEach(*this, [](const auto& a) { return a.sin().eval(); });
}

ExprArray ExprArray::Cos() const {
  return MapEach(*this, [](const auto& a) { return a.cos().eval(); });
}

ExprArray ExprArray::Tan() const {
  return MapEach(*this, [](const auto& a) { return a.tan().eval(); });
}

ExprArray ExprArray::Abs() const {
  return MapEach(*this, [](const auto& a) { return a.abs().eval(); });
}

ExprArray ExprArray::Exp() const {
  return MapEach(*this, [](const auto& a) { return a.exp().eval(); });
}

ExprArray ExprArray::Log() const {
  return MapEach(*this, [](const auto& a) { return a.log().eval(); });
}

ExprArray ExprArray::Relu() const {
  return MapEach(*this, [](const auto& a) { return a.max(0.0f).eval(); });
}

// The comparison is strict, so zero maps to 0: -2, 0 and 3 become 0, 0 and 1. The template keyword
// is needed because the type of a depends on the generic lambda's parameter.
ExprArray ExprArray::Heaviside() const {
  return MapEach(*this, [](const auto& a) { return (a > 0.0f).template cast<float>().eval(); });
}

// Logical negation with zero as false: 0 becomes 1 and other values, NaN included, become 0.
ExprArray ExprArray::Not() const {
  return MapEach(*this, [](const auto& a) { return (a == 0.0f).template cast<float>().eval(); });
}

ExprArray ExprArray::Negate() const {
  return *this * -1.0f;
}

float ExprArray::StableSigmoid(float x) {
  // e^x / (1 + e^x) overflows to inf/inf above about 88; each branch below
  // only ever takes e to a non-positive power.
  if (x >= 0.0f) return 1.0f / (1.0f + std::exp(-x));
  // This is the same quotient with both parts multiplied by e^x. For x = -200 the exponential
  // underflows to 0 and the result is 0; NaN also takes this branch and stays NaN.
  const float e = std::exp(x);
  return e / (1.0f + e);
}

ExprArray ExprArray::Sigmoid() const {
  ExprArray out(dim0_, dim1_);
  for (std::size_t i = 0; i < data_.size(); ++i) out.data_[i] = StableSigmoid(data_[i]);
  return out;
}

ExprArray ExprArray::Softmax() const {
  // The column test comes before the empty test, so a 0 by 1 array is returned as it is while a 0
  // by 2 array throws.
  if (dim1_ != 1) {
    throw std::invalid_argument("softmax needs a single column, got dimensions " +
                                DimsText(dim0_, dim1_));
  }
  // maxCoeff must not be called on an empty array.
  if (data_.empty()) return *this;
  ConstArrayMap in(data_.data(), static_cast<Eigen::Index>(data_.size()));
  // Subtracting the maximum first keeps exp finite; the quotient is unchanged.
  const Eigen::ArrayXf shifted = (in - in.maxCoeff()).exp();
  // Two values of 1000 are shifted to 0, become 1 each and end as 0.5, although e^1000 itself does
  // not fit a float.
  std::vector<float> out(data_.size());
  ArrayMap(out.data(), static_cast<Eigen::Index>(out.size())) = shifted / shifted.sum();
  return ExprArray(dim0_, dim1_, std::move(out));
}

// Collapses dimension 0, unless the array is a single row, which is collapsed along dimension 1: 3
// by 4 gives 1 by 4, and 1 by 4 gives 1 by 1. The reducer is handed a copy of the column or row,
// so it may reorder the values, as Median does, and it can rely on at least one element.
template <typename Reducer>
ExprArray ExprArray::Reduce(Reducer reduce) const {
  if (data_.empty()) {
    throw std::invalid_argument("cannot reduce an empty array " + DimsText(dim0_, dim1_));
  }
  ConstMatrixMap matrix(data_.data(), dim0_, dim1_);
  if (dim0_ != 1) {
    // Along dimension 0: one result per column.
    std::vector<float> out(static_cast<std::size_t>(dim1_));
    for (long c = 0; c < dim1_; ++c) {
      Eigen::ArrayXf column = matrix.col(c).array();
      out[static_cast<std::size_t>(c)] = reduce(column);
    }
    return ExprArray(1, dim1_, std::move(out));
  }
  // ArrayXf is a column, so the row is transposed before it is copied.
  Eigen::ArrayXf row = matrix.row(0).transpose().array();
  return ExprArray(1, 1, std::vector<float>{reduce(row)});
}

ExprArray ExprArray::Max() const {
  return Reduce([](Eigen::ArrayXf& v) { return v.maxCoeff(); });
}

ExprArray ExprArray::Min() const {
  return Reduce([](Eigen::ArrayXf& v) { return v.minCoeff(); });
}

ExprArray ExprArray::Sum() const {
  return Reduce([](Eigen::ArrayXf& v) { return v.sum(); });
}

ExprArray ExprArray::Mean() const {
  return Reduce([](Eigen::ArrayXf& v) { return v.mean(); });
}

// Population standard deviation: the squared differences are divided by n, not n - 1, so 1 and 3
// give 1 and a single value gives 0. The sums run in double to limit rounding error.
ExprArray ExprArray::Stdev() const {
  return Reduce([](Eigen::ArrayXf& v) {
    const double mean = v.cast<double>().mean();
    const double variance = (v.cast<double>() - mean).square().mean();
    return static_cast<float>(std::sqrt(variance));
  });
}

ExprArray ExprArray::Median() const {
  return Reduce([](Eigen::ArrayXf& v) {
    float* begin = v.data();
    float* end = v.data() + v.size();
    const Eigen::Index half = v.size() / 2;
    // A full sort is not needed: nth_element puts the value of sorted position half in its place,
    // with no larger value before it.
    std::nth_element(begin, begin + half, end);
    const float upper = begin[half];
    if (v.size() % 2 == 1) return upper;
    // For an even count, the lower middle value is the largest one in the front part. From 4, 1,
    // 3, 2 the upper is 3 and the lower 2, giving 2.5.
    const float lower = *std::max_element(begin, begin + half);
    return (lower + upper) / 2.0f;
  });
}

ExprArray ExprArray::Transpose() const {
  std::vector<float> out(data_.size());
  // The target map has the dimensions swapped and lies over a separate buffer, so no element is
  // overwritten before it is read.
  MatrixMap(out.data(), dim1_, dim0_) = ConstMatrixMap(data_.data(), dim0_, dim1_).transpose();
  return ExprArray(dim1_, dim0_, std::move(out));
}

// Repeats the whole array as a block: 2 by 3 tiled (2, 1) gives 4 by 3. A count of zero is allowed
// and gives an empty array.
ExprArray ExprArray::Tile(long times0, long times1) const {
  if (times0 < 0 || times1 < 0) {
    throw std::invalid_argument("tile counts must not be negative: " + DimsText(times0, times1));
  }
  const long out0 = dim0_ * times0;
  const long out1 = dim1_ * times1;
  std::vector<float> out(static_cast<std::size_t>(out0) * static_cast<std::size_t>(out1));
  MatrixMap(out.data(), out0, out1) =
      ConstMatrixMap(data_.data(), dim0_, dim1_).replicate(times0, times1);
  return ExprArray(out0, out1, std::move(out));
}

ExprArray ExprArray::MatMul(const ExprArray& left, const ExprArray& right, bool transpose_left,
                            bool transpose_right) {
  // These are the dimensions after the requested transpositions. A 2 by 3 left operand,
  // transposed, times a 2 by 4 right operand has inner dimensions 2 and 2 and gives 3 by 4.
  const long left_rows = transpose_left ? left.dim1_ : left.dim0_;
  const long left_inner = transpose_left ? left.dim0_ : left.dim1_;
  const long right_inner = transpose_right ? right.dim1_ : right.dim0_;
  const long right_cols = transpose_right ? right.dim0_ : right.dim1_;
  if (left_inner != right_inner) {
    throw std::invalid_argument("matrix product needs equal inner dimensions, got " +
                                DimsText(left.dim0_, left.dim1_) + (transpose_left ? "^T" : "") +
                                " and " + DimsText(right.dim0_, right.dim1_) +
                                (transpose_right ? "^T" : ""));
  }
  ConstMatrixMap a(left.data_.data(), left.dim0_, left.dim1_);
  ConstMatrixMap b(right.data_.data(), right.dim0_, right.dim1_);
  std::vector<float> out(static_cast<std::size_t>(left_rows) *
                         static_cast<std::size_t>(right_cols));
  MatrixMap result(out.data(), left_rows, right_cols);
  // The four cases are spelled out because a transposed map has a different Eigen type from a
  // plain one. noalias lets Eigen write straight into the result without a temporary, which
  // requires that out shares no memory with the operands.
  if (!transpose_left && !transpose_right) {
    result.noalias() = a * b;
  } else if (transpose_left && !transpose_right) {
    result.noalias() = a.transpose() * b;
  } else if (!transpose_left && transpose_right) {
    result.noalias() = a * b.transpose();
  } else {
    result.noalias() = a.transpose() * b.transpose();
  }
  return ExprArray(left_rows, right_cols, std::move(out));
}

// The index counts through the column-major storage, so a maximum at row 0, column 1 of a 2 by 2
// array gives 2. Among equal maxima the first wins.
std::size_t ExprArray::MaxIndex() const {
  if (data_.empty()) throw std::invalid_argument("max_idx of an empty array");
  return static_cast<std::size_t>(std::max_element(data_.begin(), data_.end()) - data_.begin());
}

void ExprArray::Print(std::ostream& out, const std::string& label) const {
  out << label << " [" << dim0_ << " " << dim1_ << "]\n";
  for (long r = 0; r < dim0_; ++r) {
    for (long c = 0; c < dim1_; ++c) {
      // Rows are printed one per line although columns are stored together, so the index jumps by
      // dim0_: the first row of a 2 by 3 array reads elements 0, 2 and 4.
      out << "    " << data_[static_cast<std::size_t>(c * dim0_ + r)];
    }
    out << "\n";
  }
}

}  // namespace vlt
