#pragma once

// Where many forms hold their children of one type, kept while their tree keeps its shape.
// Private to src/form.
//
// A frame runs the same matches over the same forms again and again: a pattern's children
// looked up in each of ten thousand candidates, the key of an ordering in each of its matches.
// Finding a child is a halving search over children that lie all over the heap; reading its
// value is one more read. The places of the children depend only on the tree's shape, which
// the tree's index marks (TreeIndex::Shape), so they are worked out once and kept; the values
// and words, written in place everywhere, are always read afresh.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class Form;

namespace form_walk {

// The children of one type of one form: the first of them (null when the form holds none)
// and how many of that type stand from there on in a row.
struct ChildRun {
  const Form* first = nullptr;
  uint32_t count = 0;
  const std::shared_ptr<Form>* slot = nullptr;

  const Form& operator[](std::size_t i) const {
    if (i == 0) return *first;
    return *slot[i];
  }
};
using ChildRuns = std::vector<ChildRun>;

// The run of `type` in each of `forms` (an empty run for a null form), as Form's lookups find
// it: the first child of the type the halving search over the children finds, and those of the
// same type after it. Asked again for the same forms while their tree keeps its shape, the
// runs worked out before are given again. The runs hold as long as the tree's shape does.
std::shared_ptr<const ChildRuns> RunsOfType(const std::vector<const Form*>& forms,
                                            std::string_view type);

}  // namespace form_walk
