/*
 * Looks up forms by what they hold: an id, a first word, a first value, a name, or a leading '~'
 * in the type. Searches by first id or by type give form_walk a wanted set, while the row and '~'
 * lookups walk a Queue and test each form they meet. Methods that return a shared pointer look
 * below this form; those that return a bare pointer start at this form itself. CacheForm and
 * UnCacheForm rewrite types, which changes what later lookups by type find.
 */
#include "form/FormWalk.h"

using form_walk::Node;
using form_walk::Queue;
using form_walk::SearchStart;
using form_walk::VisitOptions;

namespace {

bool FirstUuidIs(const Form& form, unsigned long long id) {
  return !form.uuid.empty() && form.uuid.front() == id;
}

// A form can hold several ids, and the row is part of the answer. With ids 7 and 9, looking for 9
// gives row 1, while FirstUuidIs says no.
int RowOfUuid(const Form& form, unsigned long long id) {
  for (std::size_t r = 0; r < form.uuid.size(); ++r) {
    if (form.uuid[r] == id) return static_cast<int>(r);
  }
  return -1;
}

}  // namespace

std::shared_ptr<Form> Form::GetSharedFormByUuid(unsigned long long id) {
  if (id == 0) return {};
  const Node hit = form_walk::ExpandSearch(SearchStart{this}, false, false, form_walk::WithId(id),
                                           [id](const Form& f) { return FirstUuidIs(f, id); });
  return hit.slot ? *hit.slot : std::shared_ptr<Form>();
}

Form* Form::GetFormPointerByUuid(const unsigned long long& id) {
  if (id == 0) return nullptr;
  return form_walk::ExpandSearch(SearchStart{nullptr, this}, false, false, form_walk::WithId(id),
                                 [wanted = id](const Form& f) { return FirstUuidIs(f, wanted); })
      .form;
}

std::vector<std::shared_ptr<Form>> Form::GetAllSharedFormsByUuid(const unsigned long long& id,
                                                                 bool include_transforms,
                                                                 bool follow_links,
                                                                 const char* stop_type) {
  const unsigned long long wanted = id;
  std::vector<std::shared_ptr<Form>> result;
  form_walk::VisitSearch(SearchStart{this},
                         form_walk::Gated(include_transforms, follow_links, stop_type),
                         form_walk::WithId(wanted), [&](Node& node) {
                           if (FirstUuidIs(*node.form, wanted)) result.push_back(*node.slot);
                           return false;
                         });
  return result;
}

// Tests every row of each form visited, where GetFormPointerByUuid reads the first id only. A miss
// gives row 0, which is also a valid row, so callers must test the pointer.
std::pair<Form*, int> Form::GetClassicOrFusedFormPtrByUuid(const unsigned long long& id) {
  if (id == 0) return {nullptr, 0};
  const unsigned long long wanted = id;
  std::pair<Form*, int> result{nullptr, 0};
  Queue queue;
  queue.Push(this, nullptr);
  form_walk::VisitWalk(queue, VisitOptions{}, [&](Node& node) {
    const int row = RowOfUuid(*node.form, wanted);
    if (row < 0) return false;
    result = {node.form, row};
    return true;
  });
  return result;
}

std::pair<std::shared_ptr<Form>, int> Form::GetSharedFusedFormByUUID(const unsigned long long& id) {
  if (id == 0) return {nullptr, 0};
  const unsigned long long wanted = id;
  std::pair<std::shared_ptr<Form>, int> result{nullptr, 0};
  Queue queue;
  queue.PushChildren(this);
  form_walk::VisitWalk(queue, VisitOptions{}, [&](Node& node) {
    const int row = RowOfUuid(*node.form, wanted);
    if (row < 0) return false;
    result = {*node.slot, row};
    return true;
  });
  return result;
}

std::shared_ptr<Form> Form::GetSharedFormByTypeAndWord(const std::string& wanted_type,
                                                       const std::string& wanted_word,
                                                       bool include_transforms, bool follow_links,
                                                       const char* stop_type) {
  std::shared_ptr<Form> result;
  form_walk::VisitSearch(SearchStart{this},
                         form_walk::Gated(include_transforms, follow_links, stop_type),
                         form_walk::OfType(wanted_type), [&](Node& node) {
                           const Form& f = *node.form;
                           if (form_walk::SameType(f.type, wanted_type) && !f.word.empty() &&
                               f.word.front() == wanted_word) {
                             result = *node.slot;
                             return true;
                           }
                           return false;
                         });
  return result;
}

namespace {

enum class ValueMode { kLess, kGreater, kLessEqual, kGreaterEqual, kEmpty, kWord };

// Text other than the four phrases and the empty string is not an error: it becomes the word to
// compare with a form's first word, so a misspelt phrase turns into a word search.
ValueMode ParseMode(const std::string& mode) {
  if (mode == "match lesser than") return ValueMode::kLess;
  if (mode == "match greater than") return ValueMode::kGreater;
  if (mode == "match lesser or equal than") return ValueMode::kLessEqual;
  if (mode == "match greater or equal than") return ValueMode::kGreaterEqual;
  if (mode.empty()) return ValueMode::kEmpty;
  return ValueMode::kWord;
}

// A form without a first value or word never matches a comparison that reads it.
bool Selected(const Form& form, ValueMode mode, float given, const std::string& mode_text) {
  // has_value keeps the placeholder 0 out of the comparisons: with given 1 and kLess, a form
  // without values would otherwise pass as 0 < 1.
  const bool has_value = !form.value.empty();
  const float first = has_value ? form.value.front() : 0.0f;
  switch (mode) {
    case ValueMode::kLess:
      return has_value && first < given;
    case ValueMode::kGreater:
      return has_value && first > given;
    case ValueMode::kLessEqual:
      return has_value && first <= given;
    case ValueMode::kGreaterEqual:
      return has_value && first >= given;
    case ValueMode::kEmpty:
      // Here a given value of 0 means there is nothing to compare, so every form passes; any other
      // value must equal the first one exactly.
      return given == 0.0f || (has_value && first == given);
    case ValueMode::kWord:
      return given == 0.0f && !form.word.empty() && form.word.front() == mode_text;
  }
  return false;
}

}  // namespace

std::vector<TreeIndex::Hit> form_walk::SlotsByTypeCheckValue(
    Form& start, float given, const std::string& mode, const std::string& wanted_type,
    bool include_transforms, bool follow_links, const char* stop_type) {
  const ValueMode parsed = ParseMode(mode);
  std::vector<TreeIndex::Hit> hits = form_walk::FormsOfType(
      SearchStart{&start}, form_walk::Gated(include_transforms, follow_links, stop_type),
      wanted_type);
  // With no value given and no mode, every form of the type is selected unread.
  if (parsed == ValueMode::kEmpty && given == 0.0f) return hits;
  // Filters in place and keeps the order. kept never passes i, so no unread hit is overwritten: if
  // hits 1 and 3 of four pass, they move to places 0 and 1 and the rest is cut off.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    form_walk::AskForComparedAhead(i, hits.size(), [&hits](std::size_t j) { return hits[j].form; });
    if (Selected(*hits[i].form, parsed, given, mode)) hits[kept++] = hits[i];
  }
  hits.resize(kept);
  return hits;
}

std::vector<std::shared_ptr<Form>> Form::GetAllSharedFormsByTypeCheckValue(
    float given, const std::string& mode, const std::string& wanted_type, bool include_transforms,
    bool follow_links, const char* stop_type) {
  const auto hits = form_walk::SlotsByTypeCheckValue(*this, given, mode, wanted_type,
                                                     include_transforms, follow_links, stop_type);
  std::vector<std::shared_ptr<Form>> result;
  result.reserve(hits.size());
  for (const TreeIndex::Hit& hit : hits) result.push_back(*hit.slot);
  return result;
}

Form* Form::GetFormPointerByName(const std::string& name) {
  // The name of a form is "TYPE: " and its type; compared without building it per form.
  static constexpr std::string_view kPrefix = "TYPE: ";
  // Only the text after the prefix is searched for, so "TYPE: bar" looks for type bar. A name
  // shorter than the prefix compares unequal and gives null.
  if (name.compare(0, kPrefix.size(), kPrefix) != 0) return nullptr;
  const std::string_view wanted = std::string_view(name).substr(kPrefix.size());
  return form_walk::ExpandSearch(SearchStart{nullptr, this}, false, false,
                                 form_walk::OfType(wanted), form_walk::TypeIs(wanted))
      .form;
}

// Looks at direct children only and returns the first match; a sequence without a name property,
// or whose property has no word, is passed over.
std::shared_ptr<Form> Form::GetSequenceWithName(const std::string& name) {
  for (const auto& sequence : subforms.TypeRange("sequence")) {
    const Form* name_form = sequence->GetPropertyPointer("name");
    if (name_form && !name_form->word.empty() && name_form->word.front() == name) return sequence;
  }
  return {};
}

// Puts the prefix before the type of this form and of forms below it. A queued form of stop_type
// is passed over with everything under it, and that test comes before the renaming so that it sees
// the type without the new prefix.
void Form::CacheForm(const std::string& prefix, const std::string& stop_type) {
  type = prefix + type;
  std::vector<Form*> queue;
  for (const auto& child : subforms.children) queue.push_back(child.get());
  // The loop goes by index because push_back may move the vector's storage, which would make
  // iterators invalid.
  for (std::size_t head = 0; head < queue.size(); ++head) {
    Form* form = queue[head];
    if (!stop_type.empty() && form->type == stop_type) continue;
    form->type = prefix + form->type;
    for (const auto& child : form->subforms.children) {
      // A child without children of its own is renamed at once and not queued, so the stop_type
      // test does not apply to it.
      if (child->subforms.children.empty()) {
        child->type = prefix + child->type;
      } else {
        queue.push_back(child.get());
      }
    }
  }
}

void Form::UnCacheForm(const std::string&, const std::string&) {
  std::vector<Form*> queue;
  for (const auto& child : subforms.children) queue.push_back(child.get());
  for (std::size_t head = 0; head < queue.size(); ++head) {
    Form* form = queue[head];
    // Takes off one mark per call, so "~~a" becomes "~a". The mark is '~' whatever prefix
    // CacheForm was given. FormType allows no erasing in place, so the shortened type is assigned
    // whole.
    if (!form->type.empty() && form->type.front() == '~') form->type = form->type.substr(1);
    for (const auto& child : form->subforms.children) queue.push_back(child.get());
  }
}

std::vector<std::shared_ptr<Form>> Form::GetAllSharedFormsByCache() {
  std::vector<std::shared_ptr<Form>> result;
  Queue queue;
  queue.PushChildren(this);
  form_walk::VisitWalk(queue, VisitOptions{}, [&](Node& node) {
    // The empty test must come first, because front() on an empty string is undefined.
    if (!node.form->type.empty() && node.form->type.front() == '~') result.push_back(*node.slot);
    return false;
  });
  return result;
}
