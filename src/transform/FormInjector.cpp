// Injectors: one form standing for several generated copies of itself, one
// per tuple, with values written into marked places.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "form/Form.h"
#include "form/FormFields.h"

using vlt::FirstValue;
using vlt::FirstWord;
using vlt::SetFirstValue;
using vlt::SetFirstWord;

namespace {

// Counts come from forms; "inf" or a huge count would never end. Every loop
// that makes tuples is held to this many.
constexpr double kMaxTuples = 1'000'000;

// Marks of injected places, in the order they are looked for, with their offsets.
constexpr std::pair<const char*, float> kOffsetMarks[] = {
    {"self-1", -1.0f}, {"self+1", 1.0f}, {"self+2", 2.0f}, {"self-2", -2.0f}};

// Loops run while i < count: ceil(count) times for a positive count.
long TupleCount(float count, const char* what) {
  // isfinite rejects NaN as well as the infinities; a NaN would pass the sign test alone.
  if (!std::isfinite(count) || count < 0.0f) {
    throw std::invalid_argument(std::string(what) + " must be a finite, non-negative count, got " +
                                std::to_string(count));
  }
  // A count of 2.5 gives 3 tuples, for i = 0, 1 and 2; a count of 0 gives none.
  const double n = std::ceil(static_cast<double>(count));
  // The limit is tested while the number is still a double, because converting a value too large
  // for long is undefined.
  if (n > kMaxTuples) {
    throw std::invalid_argument(std::string(what) + " of " + std::to_string(count) +
                                " makes more than " +
                                std::to_string(static_cast<long>(kMaxTuples)) + " tuples");
  }
  return static_cast<long>(n);
}

// Value of one variable in tuple i. The index stays below the count, so the end value itself is
// not reached: from 0 to 10 in 5 steps, "x" yields 0, 2, 4, 6 and 8. An equation that matches none
// of the words gives 0.
float Interpolate(const std::string& equation, float initial, float step, float end, long i) {
  const float x = static_cast<float>(i);
  const double x2 = 2.0 * static_cast<double>(i);
  const float linear = initial + step * x;
  if (equation == "sin") return std::sin(linear);
  if (equation == "cos") return std::cos(linear);
  if (equation == "x") return linear;
  // rfind at position 0 is a prefix test. std::stod throws when no number follows the sign, and
  // that exception leaves through the caller.
  if (equation.rfind("x-", 0) == 0)
    return static_cast<float>(static_cast<double>(linear) - std::stod(equation.substr(2)));
  if (equation.rfind("x+", 0) == 0)
    return static_cast<float>(std::stod(equation.substr(2)) + static_cast<double>(linear));
  // Only the index is doubled, not the initial value: with initial 1, step 2 and i = 3 this gives
  // 1 + 2 * 6 = 13, where "x" gives 7.
  if (equation == "2*x") return static_cast<float>(initial + step * x2);
  if (equation == "2*x+1") return static_cast<float>(step * x2 + 1.0 + initial);
  if (equation == "2*x-1") return static_cast<float>(step * x2 - 1.0 + initial);
  if (equation == "exp") return std::exp(linear);
  if (equation == "constant") return end;
  return 0.0f;
}

}  // namespace

// Returns one filled-in copy of this form per tuple, or an empty list when there is no injector.
// An interpolator or combinator is first expanded into plain tuples, and that expansion rewrites
// this form itself, not just the copies.
std::vector<std::shared_ptr<Form>> Form::BuildTransformsFromInjector() {
  std::shared_ptr<Form> injector = GetSharedFormByType("injector", false);
  if (!injector) return {};
  if (injector->HasProperty("interpolator")) {
    BuildInjectorFromInterpolator();
  } else if (injector->HasProperty("combinator")) {
    BuildInjectorFromCombinator();
  }

  // The injector is removed from a copy, so this form keeps its tuples and the generated forms
  // carry no injector that could expand again.
  std::shared_ptr<Form> base = DeepCopy();
  base->DeleteAllFormsByType("injector", true);

  // The injector is looked up again because the builders above replace it; the earlier pointer may
  // hold the form they removed.
  injector = GetSharedFormByType("injector", false);
  if (!injector) return {};
  const auto tuples = injector->GetAllSharedFormsByType("tuple", false, false);

  std::vector<std::string> tag_names;
  std::vector<std::shared_ptr<Form>> copies;
  copies.reserve(tuples.size());
  for (const auto& tuple : tuples) {
    const auto variables = tuple->GetAllSharedFormsByType("variable", false, false);
    std::shared_ptr<Form> copy = base->DeepCopy();
    for (const auto& variable : variables) {
      const std::string& name = FirstWord(*variable);
      if (name.empty()) throw std::invalid_argument("injector variable without a name");

      std::vector<std::shared_ptr<Form>> places;
      // A name starting with '@' selects places by tag, any other name by form type. Tags are
      // remembered so that they can be removed once the copy is filled.
      if (name[0] == '@') {
        places = copy->GetAllSharedFormsByTag(name, true, false, nullptr);
        if (std::find(tag_names.begin(), tag_names.end(), name) == tag_names.end())
          tag_names.push_back(name);
      } else {
        places = copy->GetAllSharedFormsByType(name, true, false, nullptr, nullptr);
      }

      // A variable without data has nothing to inject.
      const std::shared_ptr<Form> data = variable->GetSharedFormByType("data", false);
      // Data that has subforms is skipped too. The tag was recorded before this test, so it is
      // still removed from the copy.
      if (!data || data->subforms.size() > 0) continue;
      const float v = FirstValue(*data);
      const std::string& w = FirstWord(*data);
      for (const auto& place : places) {
        // A place marked with an offset takes the value moved by it, once: the mark goes.
        float placed = v;
        // The first mark in table order wins: with v = 5, a place marked "self-1" gets 4. A second
        // mark on the same place would be neither applied nor removed.
        for (const auto& [mark, offset] : kOffsetMarks) {
          if (!place->HasProperty(mark)) continue;
          placed = v + offset;
          place->DeleteFormByType(mark);
          break;
        }
        SetFirstValue(*place, placed);
        SetFirstWord(*place, w);
      }
    }
    // Tags go only after all variables of the tuple are written, since several variables may look
    // for places by the same tag.
    for (const auto& tag : tag_names) copy->DeleteAllFormsByType(tag, true);
    copies.push_back(std::move(copy));
  }
  return copies;
}

// Replaces the interpolator with an injector holding one tuple per step, each with one variable
// for every variable of the target. All checks and computations that can throw on bad input come
// before the first deletion, so such a failure leaves the form as it was.
void Form::BuildInjectorFromInterpolator() {
  const std::shared_ptr<Form> interpolator = GetSharedFormByType("interpolator", false);
  if (!interpolator) return;
  const std::shared_ptr<Form> target = interpolator->GetSharedFormByType("target", false);
  const std::shared_ptr<Form> steps = interpolator->GetSharedFormByType("steps", false);
  if (!target || !steps)
    throw std::invalid_argument("interpolator needs a \"steps\" and a \"target\" form");
  const float s = FirstValue(*steps);
  const long count = TupleCount(s, "interpolator steps");

  struct Variable {
    std::string name;
    std::string equation;
    float initial = 0.0f;
    float end = 0.0f;
    float step = 0.0f;
  };
  std::vector<Variable> variables;
  for (const auto& w : target->GetAllSharedFormsByType("variable", false, false)) {
    const Form* data = w->GetFormPointerByType("data");
    if (data == nullptr)
      throw std::invalid_argument("interpolator variable '" + FirstWord(*w) + "' has no \"data\"");
    Variable v;
    v.name = FirstWord(*w);
    v.equation = w->GetSubformWord("steps_equation", "");
    v.end = FirstValue(*data);
    const Form* initial = w->GetFormPointerByType("initial");
    v.initial = initial ? FirstValue(*initial) : 0.0f;
    // The divisor is the raw step count, not the rounded one: 10 over 2.5 steps gives a step of 4
    // and the values 0, 4 and 8. With 0 steps the quotient is not finite, but then no tuple is
    // made that would use it.
    v.step = (v.end - v.initial) / s;
    variables.push_back(std::move(v));
  }

  Form injector("injector");
  for (long i = 0; i < count; ++i) {
    Form tuple("tuple");
    for (const Variable& v : variables) {
      Form variable("variable", v.name);
      variable.AddForm(Form("data", Interpolate(v.equation, v.initial, v.step, v.end, i)));
      tuple.AddFormMove(std::move(variable));
    }
    injector.AddFormMove(std::move(tuple));
  }
  DeleteAllFormsByType("injector", true);
  AddFormMove(std::move(injector));
  DeleteFormByType("interpolator");
}

// Builds one tuple for every pair of indices below the two bounds. Unlike the interpolator, an
// incomplete combinator is no error: without exactly two variables and both bounds, the form is
// left unchanged.
void Form::BuildInjectorFromCombinator() {
  const std::shared_ptr<Form> combinator = GetSharedFormByType("combinator", false);
  if (!combinator) return;
  const auto variables = combinator->GetAllSharedFormsByType("variable", false, false);
  const std::shared_ptr<Form> bound1 = combinator->GetSharedFormByType("upper_bound1", false);
  const std::shared_ptr<Form> bound2 = combinator->GetSharedFormByType("upper_bound2", false);
  if (variables.size() != 2 || !bound1 || !bound2) return;

  const long n1 = TupleCount(FirstValue(*bound1), "combinator upper_bound1");
  const long n2 = TupleCount(FirstValue(*bound2), "combinator upper_bound2");
  // The product is formed in double because two counts of up to a million each can overflow a
  // 32-bit long.
  if (static_cast<double>(n1) * static_cast<double>(n2) > kMaxTuples) {
    throw std::invalid_argument("combinator of " + std::to_string(n1) + " x " + std::to_string(n2) +
                                " makes more than " +
                                std::to_string(static_cast<long>(kMaxTuples)) + " tuples");
  }

  // The two variables without their bounds; each tuple gets fresh copies.
  auto stripped = [](const std::shared_ptr<Form>& variable) {
    std::shared_ptr<Form> copy = variable->DeepCopy();
    copy->DeleteAllFormsByType("upper_bound1", false);
    copy->DeleteAllFormsByType("upper_bound2", false);
    return copy;
  };
  const std::shared_ptr<Form> first = stripped(variables[0]);
  const std::shared_ptr<Form> second = stripped(variables[1]);

  Form injector("injector");
  // The second index runs fastest: bounds 2 and 3 give (0,0), (0,1), (0,2), (1,0), (1,1) and
  // (1,2).
  for (long i = 0; i < n1; ++i) {
    for (long j = 0; j < n2; ++j) {
      Form tuple("tuple");
      const std::pair<const std::shared_ptr<Form>*, long> parts[] = {{&first, i}, {&second, j}};
      for (const auto& [source, index] : parts) {
        std::shared_ptr<Form> copy = (*source)->DeepCopy();
        // The index replaces the first data value. A variable without data goes into the tuple
        // unchanged.
        if (const auto data = copy->GetSharedFormByType("data", false)) {
          SetFirstValue(*data, static_cast<float>(index));
        }
        tuple.AddForm(std::move(copy));
      }
      injector.AddFormMove(std::move(tuple));
    }
  }
  DeleteAllFormsByType("injector", true);
  AddFormMove(std::move(injector));
  DeleteFormByType("combinator");
}
