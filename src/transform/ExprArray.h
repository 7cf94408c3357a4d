// Two-dimensional arrays of 32-bit floats for the mutation-expression language.
//
// Elements are stored with the first dimension varying fastest (column-major),
// so a list of values read in order fills dimension 0 first. Every operation
// checks its shapes itself and throws std::invalid_argument on a mismatch: the
// arithmetic underneath has no checks of its own in release builds.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace vlt {

class ExprArray {
 public:
  ExprArray() = default;
  // Zero-filled array of the given dimensions.
  ExprArray(long dim0, long dim1);
  // Takes the values in order; throws when dim0 x dim1 differs from their count.
  ExprArray(long dim0, long dim1, std::vector<float> values);
  ExprArray(long dim0, long dim1, const float* values, std::size_t count);

  static ExprArray Constant(long dim0, long dim1, float value);
  // Uniform values in [low, high): the unit draws are strictly below 1.
  static ExprArray Uniform(long dim0, long dim1, float low, float high);

  long dim0() const { return dim0_; }
  long dim1() const { return dim1_; }
  std::size_t size() const { return data_.size(); }
  const std::vector<float>& values() const { return data_; }
  std::vector<float> TakeValues() && { return std::move(data_); }
  float operator[](std::size_t i) const { return data_[i]; }

  // Element-wise arithmetic; both operands must have equal dimensions.
  ExprArray operator+(const ExprArray& other) const;
  ExprArray operator-(const ExprArray& other) const;
  ExprArray operator*(const ExprArray& other) const;
  ExprArray operator/(const ExprArray& other) const;
  ExprArray Pow(const ExprArray& exponents) const;

  ExprArray operator+(float scalar) const;
  ExprArray operator*(float scalar) const;

  // Element-wise functions.
  ExprArray Sin() const;
  ExprArray Cos() const;
  ExprArray Tan() const;
  ExprArray Abs() const;
  ExprArray Exp() const;
  ExprArray Log() const;
  ExprArray Relu() const;
  ExprArray Heaviside() const;
  ExprArray Not() const;
  ExprArray Negate() const;
  // Overflow-free logistic function, of every element and of one value.
  ExprArray Sigmoid() const;
  static float StableSigmoid(float x);
  // Softmax over all elements; only a single column (dim1 == 1) is accepted.
  ExprArray Softmax() const;

  // Reductions along the first dimension whose length is not 1.
  ExprArray Max() const;
  ExprArray Min() const;
  ExprArray Sum() const;
  ExprArray Mean() const;
  // Population standard deviation (divides by N).
  ExprArray Stdev() const;
  // Median; an even count averages the two middle values.
  ExprArray Median() const;

  ExprArray Transpose() const;
  // Repeats the array times0 times along dimension 0 and times1 along dimension 1.
  ExprArray Tile(long times0, long times1) const;
  // Matrix product with optional transposition of either operand; dimension 0
  // is the row index of each matrix.
  static ExprArray MatMul(const ExprArray& left, const ExprArray& right, bool transpose_left,
                          bool transpose_right);

  // Position of the largest element in storage order (the first one on ties);
  // throws on an empty array.
  std::size_t MaxIndex() const;

  void Print(std::ostream& out, const std::string& label) const;

 private:
  void RequireSameDims(const ExprArray& other, const char* operation) const;
  template <typename Reducer>
  ExprArray Reduce(Reducer reduce) const;

  long dim0_ = 0;
  long dim1_ = 0;
  std::vector<float> data_;
};

}  // namespace vlt
