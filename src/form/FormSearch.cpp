/*
 * Finds forms in a tree by their type, or by a tag, which is the type of a direct child. The
 * lookups choose a start, options and a wanted set, and form_walk does the visiting. Those that
 * return shared pointers start from SearchStart{this}, which leaves this form out, and copy *slot;
 * those that return pointers, references or copies start at this form itself, which has no slot,
 * and read node.form. A visiting callback returns true to end the walk and false to go on.
 */
#include <algorithm>

#include "form/ChildRuns.h"
#include "form/FormFields.h"
#include "form/FormWalk.h"
#include "form/Global.h"

using form_walk::Gated;
using form_walk::Node;
using form_walk::SearchStart;
using form_walk::VisitOptions;

namespace {

// The first form of the type, `root` included, in breadth-first order.
Form* FirstOfType(Form* root, std::string_view wanted, bool follow_links) {
  return form_walk::ExpandSearch(SearchStart{nullptr, root}, follow_links, false,
                                 form_walk::OfType(wanted), form_walk::TypeIs(wanted))
      .form;
}

}  // namespace

// The hit is read through its slot, the shared pointer that holds it, so the caller gets a share
// in the form. No match gives an empty pointer.
std::shared_ptr<Form> Form::GetSharedFormByType(const std::string& wanted, bool follow_links) {
  if (wanted.empty()) return {};
  const Node hit = form_walk::ExpandSearch(SearchStart{this}, follow_links, true,
                                           form_walk::OfType(wanted), form_walk::TypeIs(wanted));
  return hit.slot ? *hit.slot : std::shared_ptr<Form>();
}

std::shared_ptr<const Form> Form::GetSharedFormByTypeConst(const std::string& wanted,
                                                           bool follow_links) const {
  return const_cast<Form*>(this)->GetSharedFormByType(wanted, follow_links);
}

Form* Form::GetFormPointerByType(const std::string& wanted) {
  return FirstOfType(this, wanted, false);
}

// A reference cannot be null, so an empty type and a failed search both answer with a null form.
// Callers can write through this one, hence FreshNullForm where the const overload uses
// PristineNullForm.
Form& Form::GetFormRefByType(const std::string& wanted, bool follow_links) {
  if (wanted.empty()) return Global::FreshNullForm();
  Form* hit = FirstOfType(this, wanted, follow_links);
  return hit ? *hit : Global::FreshNullForm();
}

// The second parameter is unnamed and the search is given false, so links are not followed
// whatever the caller passes.
const Form& Form::GetFormRefByType(const std::string& wanted, bool) const {
  if (wanted.empty()) return Global::PristineNullForm();
  Form* hit = FirstOfType(const_cast<Form*>(this), wanted, false);
  return hit ? *hit : Global::PristineNullForm();
}

Form Form::GetFormCopyByType(const std::string& wanted) {
  Form* hit = GetFormPointerByType(wanted);
  return hit ? *hit : Form(Global::PristineNullForm());
}

// The search begins at this form and goes deeper than its direct children, so a form of the wanted
// type answers true for itself.
bool Form::HasChildType(const std::string& wanted) const {
  return const_cast<Form*>(this)->GetFormPointerByType(wanted) != nullptr;
}

std::vector<std::shared_ptr<Form>> Form::GetAllSharedFormsByType(const std::string& wanted,
                                                                 bool include_transforms,
                                                                 bool follow_links,
                                                                 const char* stop_type,
                                                                 std::shared_ptr<Form> start) {
  std::vector<std::shared_ptr<Form>> result;
  // A given start is passed with a slot, so that *node.slot works for the start too. The slot is
  // the address of the by-value parameter, which outlives the walk.
  const SearchStart from = start ? SearchStart{nullptr, start.get(), &start} : SearchStart{this};
  form_walk::VisitSearch(from, Gated(include_transforms, follow_links, stop_type),
                         form_walk::OfType(wanted), [&](Node& node) {
                           if (form_walk::SameType(node.form->type, wanted))
                             result.push_back(*node.slot);
                           return false;
                         });
  // The walk from this form does not hand over the form itself, so it is added here, at the end.
  // SelfShared gives an empty pointer when no shared pointer holds it, and it is left out.
  if (type == wanted) {
    if (auto self = form_walk::SelfShared(*this)) result.push_back(std::move(self));
  }
  return result;
}

// Orders the matches by a number held in a child: the key of a form is the first value of its
// first key_type child. The index i means the same form in forms, runs and keys, and also in hits
// as long as it is below hits.size().
std::vector<std::shared_ptr<Form>> Form::GetSharedFormsByTypeOrdered(
    const std::string& wanted, bool include_transforms, bool follow_links, const char* stop_type,
    std::string_view key_type, std::size_t limit) {
  const std::vector<TreeIndex::Hit> hits = form_walk::FormsOfType(
      SearchStart{this}, Gated(include_transforms, follow_links, stop_type), wanted);
  // As GetAllSharedFormsByType: this form comes last when it is of the type and held shared.
  std::shared_ptr<Form> self;
  if (type == wanted) self = form_walk::SelfShared(*this);
  std::vector<const Form*> forms(hits.size());
  for (std::size_t i = 0; i < hits.size(); ++i) forms[i] = hits[i].form;
  // This form goes after all hits, so its place equals hits.size(): with three hits it is place 3.
  if (self) forms.push_back(self.get());
  const auto runs = form_walk::RunsOfType(forms, key_type);
  std::vector<float> keys(forms.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    form_walk::AskForComparedAhead(i, keys.size(),
                                   [&runs](std::size_t j) { return (*runs)[j].first; });
    const Form* key = (*runs)[i].first;
    // A form without a key_type child gets key 0, which puts it before positive keys and after
    // negative ones.
    keys[i] = key != nullptr ? vlt::FirstValue(*key) : 0.0f;
  }
  std::vector<std::shared_ptr<Form>> result;
  for (const std::size_t place : vlt::LowestKeys(keys, limit))
    result.push_back(place < hits.size() ? *hits[place].slot : self);
  return result;
}

namespace {

// The start is given without a slot, so collect must read node.form and not *node.slot. The fixed
// false keeps the walk going, so collect cannot end it early.
template <typename Collect>
void CollectFromThis(Form* self, const VisitOptions& options, const TreeIndex::Wanted& wanted,
                     Collect&& collect) {
  form_walk::VisitSearch(SearchStart{nullptr, self}, options, wanted, [&](Node& node) {
    collect(node);
    return false;
  });
}

// A tag test looks among the children of every form it visits.
VisitOptions TagGated(bool include_transforms, bool follow_links) {
  VisitOptions options = Gated(include_transforms, follow_links);
  options.tests_children = true;
  return options;
}

}  // namespace

std::vector<Form*> Form::GetAllFormPtrsByType(const std::string& wanted, bool include_transforms,
                                              bool follow_links) {
  std::vector<Form*> result;
  CollectFromThis(this, Gated(include_transforms, follow_links), form_walk::OfType(wanted),
                  [&](Node& node) {
                    if (form_walk::SameType(node.form->type, wanted)) result.push_back(node.form);
                  });
  return result;
}

std::vector<Form*> Form::GetAllFormPtrsByTypeNoParent(const std::string& wanted,
                                                      const std::string& excluded_type,
                                                      bool include_transforms) {
  std::vector<Form*> result;
  VisitOptions options = Gated(include_transforms, false);
  // The options hold just the address of the caller's string, which is enough because the walk
  // ends before this method returns.
  options.excluded_type = &excluded_type;
  CollectFromThis(this, options, form_walk::OfType(wanted), [&](Node& node) {
    if (form_walk::SameType(node.form->type, wanted)) result.push_back(node.form);
  });
  return result;
}

std::vector<Form> Form::GetAllFormCopiesByType(const std::string& wanted) {
  std::vector<Form> result;
  CollectFromThis(this, VisitOptions{}, form_walk::OfType(wanted), [&](Node& node) {
    if (form_walk::SameType(node.form->type, wanted)) result.push_back(*node.form);
  });
  return result;
}

std::vector<const Form*> Form::GetAllFormsByType(const std::string& wanted) const {
  std::vector<const Form*> result;
  CollectFromThis(const_cast<Form*>(this), VisitOptions{}, form_walk::OfType(wanted),
                  [&](Node& node) {
                    if (form_walk::SameType(node.form->type, wanted)) result.push_back(node.form);
                  });
  return result;
}

std::vector<std::reference_wrapper<const Form>> Form::GetAllFormRefsByType(
    const std::string& wanted) const {
  std::vector<std::reference_wrapper<const Form>> result;
  CollectFromThis(const_cast<Form*>(this), VisitOptions{}, form_walk::OfType(wanted),
                  [&](Node& node) {
                    if (form_walk::SameType(node.form->type, wanted))
                      result.emplace_back(*node.form);
                  });
  return result;
}

// One walk serves all the types, so results come in walk order and are not grouped by type. A type
// listed twice does not repeat a form, and an empty list gives an empty result.
std::vector<std::reference_wrapper<const Form>> Form::GetAllFormRefsByTypes(
    const std::vector<std::string>& types) const {
  std::vector<std::reference_wrapper<const Form>> result;
  TreeIndex::Wanted any_of;
  any_of.types.assign(types.begin(), types.end());
  CollectFromThis(const_cast<Form*>(this), VisitOptions{}, any_of, [&](Node& node) {
    if (std::find(types.begin(), types.end(), node.form->type) != types.end()) {
      result.emplace_back(*node.form);
    }
  });
  return result;
}

namespace {

// Number of direct children of the tag's type (the "per child" tag test).
int CountTag(const Form& form, std::string_view tag) {
  if (form.subforms.children.empty()) return 0;
  // Counting runs from the first match to the first other type, so children of one type must stand
  // side by side. For children a, b, b, c and tag b, FindFirst gives 1 and the count is 2.
  const int at = form.subforms.FindFirst(tag);
  if (at < 0) return 0;
  int count = 0;
  const auto& children = form.subforms.children;
  for (std::size_t i = static_cast<std::size_t>(at); i < children.size(); ++i) {
    if (children[i]->type != tag) break;
    ++count;
  }
  return count;
}

}  // namespace

// The result is the form that holds a child of the tag's type, not that child. The first holder
// met ends the walk.
std::shared_ptr<Form> Form::GetSharedFormByTag(std::string_view tag, bool include_transforms,
                                               bool follow_links, const char* stop_type) {
  std::shared_ptr<Form> result;
  VisitOptions options = TagGated(include_transforms, follow_links);
  options.stop_type = stop_type;
  form_walk::VisitSearch(SearchStart{this}, options, form_walk::HoldingTag(tag), [&](Node& node) {
    if (form_walk::HoldsType(*node.form, tag)) {
      result = *node.slot;
      return true;
    }
    return false;
  });
  return result;
}

Form* Form::GetFormPointerByTag(const std::string& tag, bool include_transforms) {
  Form* result = nullptr;
  form_walk::VisitSearch(SearchStart{nullptr, this}, TagGated(include_transforms, false),
                         form_walk::HoldingTag(tag), [&](Node& node) {
                           if (form_walk::HoldsType(*node.form, tag)) {
                             result = node.form;
                             return true;
                           }
                           return false;
                         });
  return result;
}

std::vector<std::shared_ptr<Form>> Form::GetAllSharedFormsByTag(const std::string& tag,
                                                                bool include_transforms,
                                                                bool follow_links,
                                                                const char* stop_type) {
  std::vector<std::shared_ptr<Form>> result;
  VisitOptions options = TagGated(include_transforms, follow_links);
  options.stop_type = stop_type;
  options.skip_marked_whole = true;
  form_walk::VisitSearch(SearchStart{this}, options, form_walk::HoldingTag(tag), [&](Node& node) {
    // A holder is listed once per child of the tag's type, so a form with three such children
    // appears three times in a row.
    for (int n = CountTag(*node.form, tag); n > 0; --n) result.push_back(*node.slot);
    return false;
  });
  return result;
}

std::vector<Form*> Form::GetAllFormPtrsByTag(const std::string& tag, bool include_transforms,
                                             bool follow_links) {
  std::vector<Form*> result;
  CollectFromThis(this, TagGated(include_transforms, follow_links), form_walk::HoldingTag(tag),
                  [&](Node& node) {
                    for (int n = CountTag(*node.form, tag); n > 0; --n) result.push_back(node.form);
                  });
  return result;
}

std::vector<Form> Form::GetAllFormsByTag(const std::string& tag, bool include_transforms) {
  std::vector<Form> result;
  CollectFromThis(this, TagGated(include_transforms, false), form_walk::HoldingTag(tag),
                  [&](Node& node) {
                    // HoldsType only answers yes or no, so a holder is copied once here, however
                    // many children of the tag's type it has.
                    if (form_walk::HoldsType(*node.form, tag)) result.push_back(*node.form);
                  });
  return result;
}

std::vector<std::reference_wrapper<const Form>> Form::GetAllFormRefsByTag(
    const std::string& tag) const {
  std::vector<std::reference_wrapper<const Form>> result;
  CollectFromThis(const_cast<Form*>(this), TagGated(true, false), form_walk::HoldingTag(tag),
                  [&](Node& node) {
                    if (form_walk::HoldsType(*node.form, tag)) result.emplace_back(*node.form);
                  });
  return result;
}
