// Rows of floats made in one pass: a vector built from a rule of the row's
// index, every row written once (none zero-filled first), its memory made
// present on a few threads before the pass when it is large.
#pragma once

#include <cstddef>
#include <iterator>
#include <vector>

namespace vlt::importers {

// The memory of [data, data + bytes) made present on a few threads at once: a freshly mapped
// array of millions of rows otherwise takes a page fault every 4 KiB on the one thread that
// writes it, which in a process whose renderer runs dozens of threads costs several times the
// conversion itself. Pages already present stay as they are; a system without the advice
// leaves the faults to the conversion. Small ranges are left alone.
void MakePresent(void* data, std::size_t bytes);

// The rows of a rule, for building a vector from in one pass.
template <typename Make>
class MadeRows {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = float;
  using difference_type = std::ptrdiff_t;
  using pointer = const float*;
  using reference = float;

  MadeRows(const Make* make, std::size_t index) : make_(make), index_(index) {}
  float operator*() const { return (*make_)(index_); }
  MadeRows& operator++() {
    ++index_;
    return *this;
  }
  MadeRows operator++(int) {
    MadeRows before = *this;
    ++index_;
    return before;
  }
  MadeRows& operator--() {
    --index_;
    return *this;
  }
  MadeRows& operator+=(difference_type n) {
    index_ += static_cast<std::size_t>(n);
    return *this;
  }
  friend difference_type operator-(const MadeRows& a, const MadeRows& b) {
    return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
  }
  friend bool operator==(const MadeRows& a, const MadeRows& b) { return a.index_ == b.index_; }

 private:
  const Make* make_;
  std::size_t index_;
};

// Row i is `make(i)`, for i in [0, count). A caller that makes several
// vectors side by side already leaves out `present_first`.
template <typename Make>
std::vector<float> FloatsMadeBy(std::size_t count, const Make& make, bool present_first = true) {
  std::vector<float> values;
  values.reserve(count);
  if (present_first) MakePresent(values.data(), count * sizeof(float));
  values.assign(MadeRows<Make>(&make, 0), MadeRows<Make>(&make, count));
  return values;
}

}  // namespace vlt::importers
