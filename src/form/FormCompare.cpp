/*
 * Compares form trees and picks out the forms that fit a pattern. Two forms agree when their type,
 * first value and first word agree and the pattern's children find counterparts in the candidate;
 * what the candidate holds beyond that is ignored, so the comparison runs one way only. The
 * non-const overloads are loose, with an empty pattern word matching any word, while the const
 * ones are strict. The selection methods gather candidates by type and keep those that pass a
 * loose or a strict subset test.
 */
#include <algorithm>

#include "form/ChildRuns.h"
#include "form/Form.h"
#include "form/FormWalk.h"

namespace {

// The first child of exactly this type, or null.
const Form* FirstChild(const Form& form, std::string_view type) {
  const int at = form.subforms.FindFirst(type);
  if (at < 0) return nullptr;
  return form.subforms.children[static_cast<std::size_t>(at)].get();
}

// Own fields of two forms. A form without a first value or word matches nothing.
bool FieldsAgree(const Form& pattern, const Form& candidate, bool empty_word_matches_any) {
  if (!form_walk::SameType(pattern.type, candidate.type)) return false;
  // Two forms that both lack a value do not agree either, so such a form is not even equal to
  // itself. Only first entries count: values {1, 2} and {1, 9} agree.
  if (pattern.value.empty() || candidate.value.empty()) return false;
  if (!(pattern.value.front() == candidate.value.front())) return false;
  if (pattern.word.empty() || candidate.word.empty()) return false;
  // The wildcard works in the pattern alone: an empty pattern word accepts "red", but the pattern
  // word "red" does not accept an empty candidate word.
  if (empty_word_matches_any && pattern.word.front().empty()) return true;
  return pattern.word.front() == candidate.word.front();
}

// The own fields agree, and every child but a "position" agrees with the first child of its
// type in the candidate.
bool TreesAgree(const Form& pattern, const Form& candidate, bool empty_word_matches_any) {
  if (!FieldsAgree(pattern, candidate, empty_word_matches_any)) return false;
  // Pattern children that share a type are all held against the same first candidate child, so two
  // of them with different first values cannot both agree.
  for (const auto& child : pattern.subforms.children) {
    if (child->type == "position") continue;
    const Form* counterpart = FirstChild(candidate, child->type);
    if (!counterpart || counterpart->IsNil()) return false;
    if (!TreesAgree(*child, *counterpart, empty_word_matches_any)) return false;
  }
  return true;
}

}  // namespace

bool Form::ValuesAreEqual(Form& candidate) {
  return FieldsAgree(*this, candidate, true);
}

bool Form::ValuesAreEqual(const Form& candidate) const {
  return FieldsAgree(*this, candidate, false);
}

bool Form::IsEqualTo(Form& candidate) {
  return TreesAgree(*this, candidate, true);
}

bool Form::IsEqualTo(const Form& candidate) const {
  return TreesAgree(*this, candidate, false);
}

bool Form::IsASubsetOf(Form& candidate) {
  for (const auto& child : subforms.children) {
    Form& p = *child;
    // Types beginning with '_' put no demand on the candidate here; the const overload makes no
    // such exception.
    if (!p.type.empty() && p.type.front() == '_') continue;
    bool found = false;
    const int first = candidate.subforms.FindFirst(p.type);
    if (first >= 0) {
      const auto& options = candidate.subforms.children;
      // Relies on children of one type standing next to each other: it starts at the first and
      // stops at the first other type. With candidate children a, b, b, c and p of type b, it
      // tries positions 1 and 2.
      for (std::size_t i = static_cast<std::size_t>(first);
           i < options.size() && options[i]->type == p.type; ++i) {
        if (p.IsEqualTo(*options[i])) {
          found = true;
          break;
        }
      }
    }
    if (!found) return false;
  }
  return true;
}

bool Form::IsASubsetOf(const Form& candidate) const {
  for (const auto& child : subforms.children) {
    const Form& p = *child;
    // Only the first child of the type gets a chance, so a candidate whose second child would
    // match is rejected, unlike in the non-const overload.
    const Form* x = FirstChild(candidate, p.type);
    if (!x || x->IsNil()) return false;
    if (!p.IsEqualTo(*x)) return false;
  }
  return true;
}

Form Form::Union(Form& other) {
  Form result(*this);
  for (const auto& child : other.subforms.children) result.SetForm(*child);
  return result;
}

std::vector<std::shared_ptr<Form>> Form::GetAllSharedFormsBySubset(std::shared_ptr<Form> pattern,
                                                                   bool follow_links,
                                                                   const char* stop_type) {
  if (!pattern || pattern->value.empty() || pattern->word.empty()) return {};
  // The candidates stay slots until they are kept: most of them are not.
  const auto candidates =
      form_walk::SlotsByTypeCheckValue(*this, pattern->value.front(), pattern->word.front(),
                                       pattern->type, false, follow_links, stop_type);
  // As IsASubsetOf tests each candidate: every child of the pattern but those whose type
  // begins with '_' equals one of the candidate's children of its type. Where those children
  // stand in each candidate is looked up once for all of them, and kept with the tree's shape.
  std::vector<const Form*> forms(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) forms[i] = candidates[i].form;
  struct Test {
    const Form* pattern;
    std::shared_ptr<const form_walk::ChildRuns> runs;
  };
  std::vector<Test> tests;
  for (const auto& child : pattern->subforms.children) {
    if (!child->type.empty() && child->type.front() == '_') continue;
    // The runs hold one entry per candidate in the order of forms, so index i means the same
    // candidate in candidates, forms and every test.
    tests.push_back({child.get(), form_walk::RunsOfType(forms, child->type)});
  }
  const auto passes = [&tests](std::size_t i) {
    for (const Test& test : tests) {
      const form_walk::ChildRun& run = (*test.runs)[i];
      bool found = false;
      for (std::size_t k = 0; k < run.count && !found; ++k)
        found = TreesAgree(*test.pattern, run[k], true);
      if (!found) return false;
    }
    return true;
  };
  std::vector<std::shared_ptr<Form>> kept;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    for (const Test& test : tests) {
      form_walk::AskForComparedAhead(i, candidates.size(),
                                     [&test](std::size_t j) { return (*test.runs)[j].first; });
    }
    if (passes(i)) kept.push_back(*candidates[i].slot);
  }
  return kept;
}

std::shared_ptr<Form> Form::GetSharedFormBySubset(const Form* pattern) {
  if (!pattern) return {};
  for (auto& candidate : GetAllSharedFormsByType(pattern->type, false, false, nullptr, {})) {
    // The pattern is const, so the strict overload decides, and it looks at children only: a
    // pattern without children accepts the first form of its type, whatever the pattern's own
    // value and word.
    if (pattern->IsASubsetOf(static_cast<const Form&>(*candidate))) return candidate;
  }
  return {};
}

std::vector<Form> Form::GetAllFormsBySubset(const Form* pattern) {
  if (!pattern) return {};
  std::vector<Form> kept;
  for (auto& candidate : GetAllFormCopiesByType(pattern->type)) {
    if (pattern->IsASubsetOf(static_cast<const Form&>(candidate)))
      kept.push_back(std::move(candidate));
  }
  return kept;
}

std::vector<Form*> Form::GetAllFormPtrsBySubset(const Form* pattern) {
  if (!pattern) return {};
  std::vector<Form*> kept;
  for (Form* candidate : GetAllFormPtrsByType(pattern->type, false, false)) {
    if (pattern->IsASubsetOf(static_cast<const Form&>(*candidate))) kept.push_back(candidate);
  }
  return kept;
}

Form* Form::GetFormPtrBySubset(const Form* pattern) {
  if (!pattern) return nullptr;
  for (Form* candidate : GetAllFormPtrsByType(pattern->type, false, false)) {
    if (pattern->IsASubsetOf(static_cast<const Form&>(*candidate))) return candidate;
  }
  return nullptr;
}
