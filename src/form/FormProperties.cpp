/*
 * Reads and edits the children of a form by their type. Most lookups ask the child container for
 * the first slot of a type, where a negative slot means there is none, and differ mainly in what a
 * miss yields: a null pointer, a default value or a null form. The row getters and setters build
 * on this to reach one entry of a child's word, value or uuid array. Additions and removals go
 * through the container's own methods, since the lookups rely on how it arranges the children. A
 * few walks also go further down the tree.
 */
#include <algorithm>
#include <deque>

#include "form/ChildRuns.h"
#include "form/FormWalk.h"
#include "form/Global.h"

bool Form::HasProperty(std::string_view property_type) const {
  return subforms.FindFirst(property_type) >= 0;
}

// Returns by value, so assigning to the result does not change the child in the tree. Use one of
// the reference or pointer getters to edit it.
Form Form::GetProperty(std::string_view property_type) const {
  const int at = subforms.FindFirst(property_type);
  if (at < 0) return Global::PristineNullForm();
  return *subforms.children[static_cast<std::size_t>(at)];
}

std::shared_ptr<Form> Form::GetSharedProperty(std::string_view property_type) {
  return subforms.BinarySearch(property_type);
}

Form& Form::GetExactProperty(std::string_view property_type, int index) {
  const int at = subforms.FindFirst(property_type);
  // The index counts from the first child of the type. With 7 children and the first match at 4,
  // indexes 0 to 2 pass. Comparing with the remaining count avoids the sum at + index, which could
  // overflow for a large index.
  if (at < 0 || index < 0 || index >= subforms.size() - at) return Global::FreshNullForm();
  auto& child = subforms.children[static_cast<std::size_t>(at + index)];
  // The slot exists, but it may lie past the last child of this type.
  if (!child || child->type != property_type) return Global::FreshNullForm();
  return *child;
}

const Form& Form::GetPropertyReference(std::string_view property_type) const {
  const int at = subforms.FindFirst(property_type);
  // A miss cannot be told from the address being null; callers that need to know whether the
  // property exists can use GetPropertyPointer or HasProperty.
  if (at < 0) return Global::ConstNullForm;
  return *subforms.children[static_cast<std::size_t>(at)];
}

Form& Form::GetPropertyRefMutable(std::string_view property_type) {
  const int at = subforms.FindFirst(property_type);
  // The null form is not a child of this form, so writing to it adds no property. GetOrAddProperty
  // is the call that creates one.
  if (at < 0) return Global::FreshNullForm();
  return *subforms.children[static_cast<std::size_t>(at)];
}

const Form* Form::GetPropertyPointer(std::string_view property_type) const {
  const int at = subforms.FindFirst(property_type);
  if (at < 0) return nullptr;
  return subforms.children[static_cast<std::size_t>(at)].get();
}

std::vector<const Form*> Form::GetPropertyPointers(const std::vector<std::shared_ptr<Form>>& forms,
                                                   std::string_view property_type) {
  // Where each form holds the property is looked up once, and kept with the tree's shape.
  std::vector<const Form*> found(forms.size());
  // One vector carries the forms in and the properties out, so entry i of the result belongs to
  // forms[i]. The runs must be looked up before the loop below starts to overwrite the forms.
  for (std::size_t i = 0; i < forms.size(); ++i) found[i] = forms[i].get();
  const auto runs = form_walk::RunsOfType(found, property_type);
  for (std::size_t i = 0; i < forms.size(); ++i) found[i] = (*runs)[i].first;
  return found;
}

Form* Form::GetPropertyPointerMUTABLE(std::string_view property_type) {
  const int at = subforms.FindFirst(property_type);
  if (at < 0) return nullptr;
  return subforms.children[static_cast<std::size_t>(at)].get();
}

std::shared_ptr<Form> Form::GetOrAddProperty(std::string_view property_type) {
  // An existing child is returned unchanged; only a miss adds one, which then has a type but no
  // words or values set here.
  if (auto found = subforms.BinarySearch(property_type)) return found;
  return subforms.AddForm(Form(std::string(property_type)));
}

std::shared_ptr<Form> Form::GetOrAddProp(std::string_view property_type) {
  return GetOrAddProperty(property_type);
}

std::vector<std::shared_ptr<const Form>> Form::GetAllProperties() const {
  return std::vector<std::shared_ptr<const Form>>(subforms.children.begin(),
                                                  subforms.children.end());
}

std::vector<std::shared_ptr<Form>> Form::GetAllPropertiesNotConst() {
  // The list is a copy but the forms are shared: children added later do not show up in it, while
  // edits to the forms do.
  return subforms.children;
}

std::vector<std::shared_ptr<Form>> Form::GetAllSubForms(bool recursive) {
  if (!recursive) return subforms.children;
  std::vector<std::shared_ptr<Form>> result;
  // Depth-first, parent before its children, without recursion.
  std::vector<std::pair<const SubformContainer*, std::size_t>> stack{{&subforms, 0}};
  while (!stack.empty()) {
    auto& [container, next] = stack.back();
    if (next >= container->children.size()) {
      stack.pop_back();
      continue;
    }
    // The position advances before the child's own list is pushed, because the push may move the
    // stack's entries and leave `next` dangling. For children b and d, with c below b, the result
    // is b, c, d. The starting form is not part of it.
    const auto& child = container->children[next++];
    result.push_back(child);
    if (child && !child->subforms.children.empty()) stack.emplace_back(&child->subforms, 0);
  }
  return result;
}

std::vector<std::shared_ptr<Form>> Form::GetAllSharedProperties(const std::string& property_type) {
  return subforms.TypeRange(property_type);
}

std::vector<Form*> Form::GetAllPropertyPtrs(const std::string& property_type) {
  std::vector<Form*> result;
  for (const auto& child : subforms.children) {
    // Each child is tested, so the result does not depend on children of one type lying side by
    // side, and it keeps their order.
    if (child->type == property_type) result.push_back(child.get());
  }
  return result;
}

std::vector<const Form*> Form::GetAllPropertyPtrs(const std::string& property_type) const {
  std::vector<const Form*> result;
  for (const auto& child : subforms.children) {
    if (child->type == property_type) result.push_back(child.get());
  }
  return result;
}

std::vector<std::reference_wrapper<const Form>> Form::GetAllPropertyRefsByType(
    const std::string& property_type) const {
  std::vector<std::reference_wrapper<const Form>> result;
  for (const auto& child : subforms.children) {
    if (child->type == property_type) result.emplace_back(*child);
  }
  return result;
}

std::vector<std::shared_ptr<Form>> Form::GetAllSharedPropertiesByTag(std::string_view tag) {
  std::vector<std::shared_ptr<Form>> result;
  for (const auto& child : subforms.children) {
    // The tag is looked for one level further down: a child counts when it has a child of type
    // `tag` itself.
    if (child->HasProperty(tag)) result.push_back(child);
  }
  return result;
}

namespace {

template <typename FormType, typename Result>
void CollectPropertyParents(FormType* start, const std::string& property_type, bool first_only,
                            Result& result) {
  // Breadth-first from the start form, which is itself a candidate, so shallower parents come
  // first and `first_only` gives one on the nearest level. The queue grows while it is read, which
  // is why it is walked by index and not by iterator.
  std::vector<FormType*> queue{start};
  for (std::size_t head = 0; head < queue.size(); ++head) {
    FormType* form = queue[head];
    if (form->HasProperty(property_type)) {
      result.push_back(form);
      if (first_only) return;
    }
    for (const auto& child : form->subforms.children) queue.push_back(child.get());
  }
}

}  // namespace

std::vector<Form*> Form::GetAllPropertyParents(const std::string& property_type) {
  std::vector<Form*> result;
  CollectPropertyParents<Form>(this, property_type, false, result);
  return result;
}

std::vector<const Form*> Form::GetAllPropertyParentsConst(const std::string& property_type) const {
  std::vector<const Form*> result;
  CollectPropertyParents<const Form>(this, property_type, false, result);
  return result;
}

Form* Form::GetPropertyParent(const std::string& property_type) {
  std::vector<Form*> result;
  CollectPropertyParents<Form>(this, property_type, true, result);
  return result.empty() ? nullptr : result.front();
}

std::string Form::GetSubformData(const std::string& property_type, const std::string& default_word,
                                 int index) const {
  const Form* child = GetPropertyPointer(property_type);
  // Only the first child of the type is consulted. The default also covers a child that exists but
  // has too few words.
  if (!child || index < 0 || static_cast<std::size_t>(index) >= child->word.size()) {
    return default_word;
  }
  return child->word[static_cast<std::size_t>(index)];
}

// The type of the default selects the overload: a string reads the words, a float reads the
// values.
float Form::GetSubformData(const std::string& property_type, const float& default_value,
                           int index) const {
  const Form* child = GetPropertyPointer(property_type);
  if (!child || index < 0 || static_cast<std::size_t>(index) >= child->value.size()) {
    return default_value;
  }
  return child->value[static_cast<std::size_t>(index)];
}

std::string Form::GetSubformWord(const std::string& property_type, const std::string& default_word,
                                 int index) const {
  return GetSubformData(property_type, default_word, index);
}

float Form::GetSubformValue(const std::string& property_type, const float& default_value,
                            int index) const {
  return GetSubformData(property_type, default_value, index);
}

unsigned long long Form::GetSubformUuid(const std::string& property_type,
                                        const float& default_value, int index) const {
  const Form* child = GetPropertyPointer(property_type);
  if (!child || index < 0 || static_cast<std::size_t>(index) >= child->uuid.size()) {
    // The default names an id only where it fits one: NaN and values below 1 give 0, values
    // past the id range the largest id.
    if (!(default_value >= 1.0f)) return 0ULL;
    // The bound is 2^64, one past the largest id. It is tested before the cast because converting
    // a float outside the target range is undefined; within it the fraction is dropped, so 3.7
    // gives 3.
    if (default_value >= 18446744073709551616.0f) return ~0ULL;
    return static_cast<unsigned long long>(default_value);
  }
  return child->uuid[static_cast<std::size_t>(index)];
}

namespace {

// Writes entry `index` of one row array of the first form of the type, made as a child when
// there is none.
template <typename Array, typename Value>
std::shared_ptr<Form> SetPropertyRow(Form& owner, const std::string& property_type,
                                     Array Form::*rows, Value&& new_value, int index) {
  std::shared_ptr<Form> target = owner.GetSharedFormByType(property_type, false);
  if (!target) {
    auto made = std::make_shared<Form>(property_type);
    // The entry is written before the form joins the tree. This branch returns, so the value is
    // forwarded only once on either path.
    form_walk::SetOrAppend((*made).*rows, index, std::forward<Value>(new_value));
    return owner.subforms.AddForm(made);
  }
  form_walk::SetOrAppend((*target).*rows, index, std::forward<Value>(new_value));
  return target;
}

}  // namespace

std::shared_ptr<Form> Form::SetSubformData(const std::string& property_type, std::string new_word,
                                           int index) {
  // The member pointer picks the array to write, which lets the string and float overloads share
  // one routine.
  return SetPropertyRow(*this, property_type, &Form::word, std::move(new_word), index);
}

std::shared_ptr<Form> Form::SetSubformData(const std::string& property_type, float new_value,
                                           int index) {
  return SetPropertyRow(*this, property_type, &Form::value, new_value, index);
}

std::shared_ptr<Form> Form::SetSubformWord(const std::string& property_type, std::string new_word,
                                           int index) {
  return SetSubformData(property_type, std::move(new_word), index);
}

std::shared_ptr<Form> Form::SetSubformValue(const std::string& property_type, float new_value,
                                            int index) {
  return SetSubformData(property_type, new_value, index);
}

std::shared_ptr<Form> Form::GetSubformWithWord(const std::string& property_type,
                                               const std::string& wanted) {
  const int at = subforms.FindFirst(property_type);
  if (at < 0) return {};
  for (std::size_t i = static_cast<std::size_t>(at); i < subforms.children.size(); ++i) {
    const auto& child = subforms.children[i];
    // Ends at the first child of another type, which is enough because children of one type are
    // adjacent.
    if (child->type != property_type) break;
    if (!child->word.empty() && child->word[0] == wanted) return child;
  }
  return {};
}

std::shared_ptr<Form> Form::GetSubformWithValue(const std::string& property_type, float wanted) {
  for (const auto& child : subforms.children) {
    // The comparison is exact, so a value that went through rounding may not match and NaN never
    // does.
    if (child->type == property_type && !child->value.empty() && child->value[0] == wanted) {
      // Unlike GetSubformWithWord, this hands out a new form, and assigning to its fields does not
      // alter the child.
      return std::make_shared<Form>(*child);
    }
  }
  return {};
}

std::shared_ptr<Form> Form::AddOrReplaceUniqueProperty(std::shared_ptr<Form> form) {
  if (!form) return {};
  // An existing child is overwritten in place, not swapped for the argument, so pointers and links
  // to it keep referring to the same object. The caller should go on with the returned form, which
  // in this case is not the one passed in.
  if (auto existing = subforms.BinarySearch(form->type)) {
    // The assignment copies the argument's parent link; the replaced child
    // stays where it is.
    const std::weak_ptr<Form> parent = existing->parent;
    *existing = *form;
    existing->parent = parent;
    return existing;
  }
  return subforms.AddForm(form);
}

void Form::TransferUniqueProperties(std::shared_ptr<Form> source, std::vector<std::string> types) {
  if (!source) return;
  for (const auto& property_type : types) {
    if (auto child = source->subforms.BinarySearch(property_type)) {
      // Nothing here removes the child from the source. A type this form already has gets its
      // contents replaced, and a type the source lacks is skipped.
      AddOrReplaceUniqueProperty(child);
    }
  }
}

void Form::TransferNonOverlappingProperties(std::shared_ptr<Form> source,
                                            std::vector<std::string> types) {
  if (!source) return;
  for (const auto& property_type : types) {
    // What this form already holds wins. A type listed twice is also transferred once, since the
    // first round makes this test true.
    if (HasProperty(property_type)) continue;
    if (auto child = source->subforms.BinarySearch(property_type)) subforms.AddForm(child);
  }
}

void Form::DeletePropertyByType(std::string_view property_type) {
  const auto& children = subforms.children;
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (children[i]->type == property_type) {
      subforms.EraseAt(i);
      // Only the first match goes. Returning at once also means the loop never continues over a
      // list whose slots have shifted.
      return;
    }
  }
}

void Form::DeleteAllPropertiesByType(std::string_view property_type) {
  subforms.EraseIf([&](const Form& child) { return child.type == property_type; });
}
