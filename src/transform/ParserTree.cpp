// Expression form trees: a "mutation" form whose word is "ast" holds verb
// forms that build value lists an expression text cannot.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <random>
#include <stdexcept>

#include "form/FormFields.h"
#include "transform/Parser.h"
#include "transform/Truncation.h"

using vlt::FirstValue;
using vlt::FirstWord;

namespace {

// Counts read from forms size new value lists; one beyond any real tensor is
// a mistake in the file, reported instead of allocated.
constexpr long kMaxValues = 100'000'000;

// A negative count becomes 0, so callers can size a list with the result directly. The limit
// itself still passes, and it keeps the count well inside an int, which MakeFused needs.
long CheckedCount(long n, const char* what) {
  if (n > kMaxValues) {
    throw std::invalid_argument(std::string(what) + " asks for " + std::to_string(n) +
                                " values (limit " + std::to_string(kMaxValues) + ")");
  }
  return n < 0 ? 0 : n;
}

// Makes the form a fused form of n rows with fresh ids; existing values stay.
void MakeFused(Form& form, long n) {
  form.FusedResize(static_cast<int>(n), true, false, false, false);
  // The explicit resize settles the length: a longer list is cut to n, and added entries are 0.
  form.value.resize(static_cast<std::size_t>(n), 0.0f);
}

// Fills the form with a running sequence in one of three ways. Without "every" each element adds
// inc; with it, inc is added at every such position; "restart" returns the sequence to start.
void StepValues(Form& form) {
  const long restart = vlt::TruncateTo<long>(form.GetSubformValue("restart", 0.0f));
  const long length =
      CheckedCount(vlt::TruncateTo<long>(form.GetSubformValue("length", 0.0f)), "step");
  const long every = vlt::TruncateTo<long>(form.GetSubformValue("every", 0.0f));
  const float start = form.GetSubformValue("start", 0.0f);
  const float inc = form.GetSubformValue("inc", 0.0f);
  // Resizing comes before the length check, so a length of 0 empties the form instead of leaving
  // old values.
  MakeFused(form, length);
  if (length <= 0) return;
  auto& v = form.value;
  // Zero needs its own branch, as the others take i % every. Here restart counts elements: start
  // 1, inc 2, restart 3 and length 5 give 1, 3, 5, 1, 3.
  if (every == 0) {
    v[0] = start;
    for (long i = 1; i < length; ++i) {
      v[static_cast<std::size_t>(i)] =
          (restart != 0 && i % restart == 0) ? start : v[static_cast<std::size_t>(i - 1)] + inc;
    }
  } else if (restart == 0) {
    // Position 0 already counts as a step, so the first value is start + inc: start 0, inc 1,
    // every 2 and length 5 give 1, 1, 2, 2, 3.
    float accumulator = start;
    for (long i = 0; i < length; ++i) {
      if (i % every == 0) accumulator += inc;
      v[static_cast<std::size_t>(i)] = accumulator;
    }
  } else {
    // Here restart counts increments, not elements: start 0, inc 1, every 1, restart 3 and length
    // 5 give 1, 2, 0, 1, 2.
    float accumulator = start;
    long steps = 0;
    for (long i = 0; i < length; ++i) {
      if (i % every == 0) {
        accumulator += inc;
        ++steps;
      }
      v[static_cast<std::size_t>(i)] = (steps % restart == 0) ? start : accumulator;
      // Writing the value back carries a restart into the sum; without it the next increment would
      // continue the old run.
      accumulator = v[static_cast<std::size_t>(i)];
    }
  }
}

}  // namespace

// Works from the leaves up: a verb reads its operands from the values of its subforms, so these
// must be evaluated before EvalOp sees the form. An "ast" form then takes over the values of its
// first subform.
void Parser::Eval(Form& form) {
  for (int i = 0; i < form.subforms.size(); ++i) {
    std::shared_ptr<Form> child = form.subforms.GetSharedPtrAt(i);
    if (child) Eval(*child);
  }
  EvalOp(form);
  if (FirstWord(form) == "ast") {
    const Form& first = form.subforms.first();
    form.value.assign(first.value.begin(), first.value.end());
  }
}

// Each verb leaves its result in the form's own values, where the parent verb finds it, except for
// the value mutation at the end, which writes to its parent. A type that matches no branch changes
// nothing.
void Parser::EvalOp(Form& form) {
  const std::string& type = form.type;

  if (type == "parse") {
    Lex(FirstWord(form));
    // The atom is kept in a local because Values() returns a reference into it or into the form it
    // links to, which must last through the copy.
    const Atom result = ParseTo(0);
    form.value.assign(result.Values().begin(), result.Values().end());
    return;
  }

  if (type == "number") {
    if (form.subforms.size() == 1) {
      const Form& child = form.subforms.first();
      form.value.assign(child.value.begin(), child.value.end());
    }
    return;
  }

  if (type == "step") {
    StepValues(form);
    return;
  }

  if (type == "slice") {
    // Held far inside the range of long, so e - s and s + 1 cannot overflow.
    constexpr long kReach = 1L << 62;
    long s = std::clamp(vlt::TruncateTo<long>(FirstValue(form.GetExactProperty("number", 0))),
                        -kReach, kReach);
    long e = std::clamp(vlt::TruncateTo<long>(FirstValue(form.GetExactProperty("number", 1))),
                        -kReach, kReach);
    // Equal ends mean one value: 3 and 3 take position 3, while 2 and 5 take positions 2, 3 and 4.
    if (s == e) e = s + 1;
    const std::string location = FirstWord(form.GetPropertyReference("key"));
    const std::shared_ptr<Form> found =
        root ? Form::MatchFormByExactLocation(root, location) : nullptr;
    if (!found) {
      std::cout << "Did not find slicing key: " << location << "\n";
      return;
    }
    // A reversed range leaves the form as it was, unlike a range wholly outside the values, which
    // empties it.
    if (e - s <= 0) return;
    // Only the part of the range that lies inside the found values is taken.
    const long n = static_cast<long>(found->value.size());
    const long from = std::clamp(s, 0L, n);
    // Clamping against from keeps the iterator range valid. With 10 values, 8 to 15 becomes 8 to
    // 10, and 12 to 15 becomes the empty range at 10.
    const long to = std::clamp(e, from, n);
    // The copy is made before MakeFused resizes the form, so it also holds if the key names this
    // very form.
    std::vector<float> taken(found->value.begin() + from, found->value.begin() + to);
    MakeFused(form, static_cast<long>(taken.size()));
    form.value.assign(taken.begin(), taken.end());
    return;
  }

  if (type == "sample") {
    const long w = CheckedCount(
        vlt::TruncateTo<long>(FirstValue(form.GetExactProperty("number", 0))), "sample");
    const long k = CheckedCount(
        vlt::TruncateTo<long>(FirstValue(form.GetExactProperty("number", 1))), "sample");
    const long m = CheckedCount(
        vlt::TruncateTo<long>(FirstValue(form.GetExactProperty("number", 2))), "sample");
    const std::string location = FirstWord(form.GetPropertyReference("key"));
    const std::shared_ptr<Form> found =
        root ? Form::MatchFormByExactLocation(root, location) : nullptr;
    if (!found) {
      std::cout << "Did not find sampling key: " << location << "\n";
      return;
    }
    if (k <= 0) return;
    // The same m always gives the same order: a fresh generator with seed 1.
    std::minstd_rand generator(1);
    std::vector<long> positions(static_cast<std::size_t>(m));
    for (long i = 0; i < m; ++i) positions[static_cast<std::size_t>(i)] = i;
    // A forward shuffle: position i is swapped with one drawn from i to m - 1. Stopping at m - 1
    // keeps the divisor at 2 or more.
    for (long i = 0; i < m - 1; ++i) {
      const long j = static_cast<long>(generator() % static_cast<unsigned long>(m - i));
      if (j != 0)
        std::swap(positions[static_cast<std::size_t>(i)],
                  positions[static_cast<std::size_t>(i + j)]);
    }
    // The first k shuffled positions are kept. When k exceeds m the rest are filled with 0, so
    // block 0 is taken again for each.
    positions.resize(static_cast<std::size_t>(k), 0);
    std::vector<float> result;
    const long n = static_cast<long>(found->value.size());
    if (w > 0) {
      for (long p : positions) {
        // Blocks of w values start one past w * p, so value 0 is not sampled: w 3 and p 2 take
        // positions 7, 8 and 9. A block that runs past the end is cut short.
        const long begin = w * p + 1;
        for (long q = begin; q < begin + w && q < n; ++q)
          result.push_back(found->value[static_cast<std::size_t>(q)]);
      }
    }
    form.value.assign(result.begin(), result.end());
    return;
  }

  if (type == "div") {
    const Form& first = form.subforms[0];
    if (first.value.size() < 2) return;
    const vlt::ExprArray numerators(static_cast<long>(first.value.size()), 1, first.value.data(),
                                    first.value.size());
    const float divisor = FirstValue(form.subforms[1]);
    const vlt::ExprArray quotients =
        numerators / vlt::ExprArray::Constant(numerators.dim0(), numerators.dim1(), divisor);
    MakeFused(form, static_cast<long>(quotients.size()));
    form.value.assign(quotients.values().begin(), quotients.values().end());
    return;
  }

  if (type == "huber_loss") {
    const Form& predicted = form.subforms[0];
    const Form& expected = form.subforms[1];
    // Without a threshold the standard one, 1.
    const float delta = form.subforms.size() > 2 ? FirstValue(form.subforms[2]) : 1.0f;
    // The result is as long as the predictions; an expected value that is not there counts as 0.
    form.value.resize(predicted.value.size(), 0.0f);
    for (std::size_t i = 0; i < predicted.value.size(); ++i) {
      form.value[i] =
          Huber(predicted.value[i] - (i < expected.value.size() ? expected.value[i] : 0.0f), delta);
    }
    return;
  }

  if (type == "one_hot") {
    const long depth =
        CheckedCount(vlt::TruncateTo<long>(form.GetSubformValue("depth", 0.0f)), "one_hot");
    MakeFused(form, depth);
    const long position = vlt::TruncateTo<long>(form.GetSubformValue("number", 0.0f));
    // A position outside the depth sets no entry. In a form that had no values, depth 4 and number
    // 2 give 0, 0, 1, 0.
    if (position >= 0 && position < depth) form.value[static_cast<std::size_t>(position)] = 1.0f;
    return;
  }

  if (type == "index") {
    if (form.subforms.size() > 0) {
      const Form& first = form.subforms.first();
      form.value.assign(first.value.begin(), first.value.end());
    }
    return;
  }

  if (!type.empty() && type[0] == '$') {
    // The type itself is the location path. When nothing is found the form keeps its values, with
    // no message.
    const std::shared_ptr<Form> found = root ? Form::MatchFormByExactLocation(root, type) : nullptr;
    if (found) form.value.assign(found->value.begin(), found->value.end());
    return;
  }

  if (type == "concat" || type == "concatImageToFused") {
    const bool image = type == "concatImageToFused";
    const std::shared_ptr<Form> flip_rows = image ? form.GetSharedProperty("flip_rows") : nullptr;
    const std::shared_ptr<Form> multiply = image ? form.GetSharedProperty("multiply") : nullptr;
    const std::shared_ptr<Form> divide = image ? form.GetSharedProperty("divide") : nullptr;
    const std::shared_ptr<Form> height = image ? form.GetSharedProperty("height") : nullptr;
    const std::shared_ptr<Form> width = image ? form.GetSharedProperty("width") : nullptr;
    // Flipping needs all three properties. The presence of flip_rows is enough, as its value is
    // not read.
    const bool flip = flip_rows && height && width && FirstValue(*height) > 0.0f;

    std::vector<float> result;
    for (Form* data : form.GetAllFormPtrsByType("data", false, false)) {
      const std::shared_ptr<Form> found =
          root ? Form::MatchFormByExactLocation(root, FirstWord(*data)) : nullptr;
      if (!found) continue;
      // Flipping works on a copy, so the form that was found keeps its own row order.
      std::vector<float> values(found->value.begin(), found->value.end());
      if (flip) {
        const double w = FirstValue(*width);
        const double h = FirstValue(*height);
        const long n = static_cast<long>(values.size());
        for (long r = 0; r < h; ++r) {
          const long lo = vlt::TruncateTo<long>(std::floor(r * w));
          const long hi = vlt::TruncateTo<long>(std::floor((r + 1) * w));
          // The last test stops at the middle, since swapping the second half too would undo the
          // flip. With 6 values, width 2 and height 3, row 0 trades with row 2 and row 1 stays: 1
          // 2 3 4 5 6 becomes 5 6 3 4 1 2.
          if (hi <= lo || hi >= n || lo + hi >= n) continue;
          // Element by element: with a fractional width the row and its mirror may overlap.
          for (long i = 0; i < hi - lo; ++i) {
            std::swap(values[static_cast<std::size_t>(lo + i)],
                      values[static_cast<std::size_t>(n - hi + i)]);
          }
        }
      }
      result.insert(result.end(), values.begin(), values.end());
    }
    // Scaling runs once over the joined list, and divide wins when both properties are present.
    if (divide) {
      const float d = FirstValue(*divide);
      for (float& v : result) v /= d;
    } else if (multiply) {
      const float f = FirstValue(*multiply);
      for (float& v : result) v *= f;
    }
    form.value.assign(result.begin(), result.end());
    return;
  }

  if (vlt::IsMutationOf(type, "value") && FirstWord(form) != "ast") {
    const std::shared_ptr<Form> parent = form.parent.lock();
    // A separate parser keeps this one's token and expression state untouched. The result goes to
    // the parent form, which Eval handles after its children; with no parent it is dropped.
    Parser nested;
    std::vector<float> values = nested.Parse(form, root, 1, index, false, false);
    if (parent) parent->value.assign(values.begin(), values.end());
    return;
  }
}
