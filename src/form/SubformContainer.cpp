/*
 * Keeps a form's children in a vector sorted by type, so that lookups by type are halving
 * searches, and reports changes to TreeIndex when the list has a holder. Additions go through
 * InsertSorted and then Came; removals take the form out of the list first and then call Went.
 * Both tell the index that children moved before naming the form. The owner is a separate weak
 * link, from which added forms get their parent.
 */
#include "form/SubformContainer.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "form/Form.h"
#include "form/Global.h"

namespace {

// Byte-wise order of types, as std::string_view orders them. Types that differ in their first
// byte, the usual case, are told apart without a call into the library.
bool TypeBefore(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a.front() != b.front()) {
    // Compared as unsigned, as string_view does: byte 0xE9 sorts after 'z' (0x7A), where a signed
    // char would be negative and sort before it. Both orders must agree, since Sort uses
    // string_view's directly.
    return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front());
  }
  return a < b;
}

}  // namespace

// The list must not be empty. The local pointer keeps the form alive until the index has been
// told, even if the list held the last reference.
void ChildList::pop_back() {
  std::shared_ptr<Form> form = std::move(items_.back());
  items_.pop_back();
  if (holder_ == nullptr || !form) return;
  TreeIndex::ChildrenMoved(*holder_);
  TreeIndex::Went(*holder_, *form);
}

SubformContainer::~SubformContainer() {
  if (children.holder_ == nullptr) return;
  // Emptied before the reports, so the index never meets a departing form still in the list;
  // `gone` keeps the forms alive until the loop ends.
  std::vector<std::shared_ptr<Form>> gone = std::move(children.items_);
  for (const auto& form : gone) Went(form);
}

void SubformContainer::Came(Form& form, const ParallelRun& run) {
  if (children.holder_ == nullptr) return;
  TreeIndex::ChildrenMoved(*children.holder_);
  TreeIndex::Came(*children.holder_, form, run);
}

void SubformContainer::Went(const std::shared_ptr<Form>& form) {
  if (children.holder_ == nullptr || !form) return;
  TreeIndex::ChildrenMoved(*children.holder_);
  TreeIndex::Went(*children.holder_, *form);
}

SubformContainer& SubformContainer::operator=(const SubformContainer& other) {
  if (this != &other) Replace(other.children.items_);
  return *this;
}

// Copies the pointers just as copy assignment does, so the source still holds its children and
// both containers share the same forms.
SubformContainer& SubformContainer::operator=(SubformContainer&& other) noexcept {
  if (this != &other) Replace(other.children.items_);
  return *this;
}

// Takes the new list by value, so it stays intact whatever happens to the old children. A form in
// both lists is reported as gone and then as come. The order is taken as given, without sorting,
// and neither parents nor owner are changed.
void SubformContainer::Replace(std::vector<std::shared_ptr<Form>> forms) {
  std::vector<std::shared_ptr<Form>> gone = std::exchange(children.items_, std::move(forms));
  for (const auto& form : gone) Went(form);
  for (const auto& form : children.items_) {
    if (form) Came(*form);
  }
}

void SubformContainer::SetParent(std::shared_ptr<Form> form) {
  owner = form;
  // The index is told only when the new owner is the very form that holds this list; any other
  // owner just changes the weak link.
  if (form && form.get() == children.holder_) TreeIndex::Adopt(*form);
}

namespace {

// A halving search reads one child after another, each wherever the heap put
// it: for the usual handful of children they are all asked for at once, so
// their reads overlap instead of following each other.
void AskForChildren(const std::vector<std::shared_ptr<Form>>& items) {
  constexpr std::size_t kFew = 16;
  // A halving search over 1000 children reads about 10 of them, so asking for all would mostly
  // fetch memory that is never used.
  if (items.size() > kFew) return;
  for (const auto& child : items) __builtin_prefetch(child.get());
}

}  // namespace

// Index of the first child whose type is not before `type`, or the size when there is none. The
// list must be sorted and hold no null child, because the probes dereference what they meet. With
// types a, c, c, d, "c" gives 1 and so does "b".
std::size_t SubformContainer::LowerIndex(std::string_view type) const {
  const auto& items = children.items_;
  AskForChildren(items);
  const auto at = std::partition_point(
      items.begin(), items.end(),
      [type](const std::shared_ptr<Form>& child) { return TypeBefore(child->type, type); });
  return static_cast<std::size_t>(at - items.begin());
}

// Index just past the last child of `type`, under the same conditions as LowerIndex. With types a,
// c, c, d, "c" gives 3; "b" gives 1, the same as LowerIndex, which makes an empty range.
std::size_t SubformContainer::UpperIndex(std::string_view type) const {
  const auto& items = children.items_;
  AskForChildren(items);
  const auto at = std::partition_point(
      items.begin(), items.end(),
      [type](const std::shared_ptr<Form>& child) { return !TypeBefore(type, child->type); });
  return static_cast<std::size_t>(at - items.begin());
}

// After the children of the same type, so that equal types keep their insertion order.
void SubformContainer::InsertSorted(const std::shared_ptr<Form>& form) {
  auto& items = children.items_;
  // Children mostly come in order (a file is written sorted): a form whose
  // type is not before the last one's goes at the end without a search.
  if (items.empty() || (items.back() && !TypeBefore(form->type, items.back()->type))) {
    items.push_back(form);
    return;
  }
  // Adding "a" to a, b lands at index 1, after the equal type; adding "b" would have taken the
  // short way above.
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(UpperIndex(form->type)), form);
}

// The form must not be null; the public callers check. Links are set before the form is listed and
// reported, so the index sees it with its parent in place.
std::shared_ptr<Form> SubformContainer::Insert(std::shared_ptr<Form> form, const ParallelRun& run) {
  form->subforms.owner = form;
  // Without a living owner the form keeps whatever parent it had.
  if (!owner.expired()) form->parent = owner;
  // AddForm may have just built this form at a new address, so its children are pointed at the
  // object that now holds them.
  for (auto& child : form->subforms.children) {
    if (child) child->parent = form;
  }
  InsertSorted(form);
  Came(*form, run);
  return form;
}

std::shared_ptr<Form> SubformContainer::AddForm(const Form& form) {
  return Insert(std::make_shared<Form>(form));
}

std::shared_ptr<Form> SubformContainer::AddForm(Form&& form) {
  return Insert(std::make_shared<Form>(std::move(form)));
}

std::shared_ptr<Form> SubformContainer::AddForm(std::shared_ptr<Form> form) {
  if (!form) return form;
  return Insert(std::move(form));
}

std::shared_ptr<Form> SubformContainer::AddForm(std::shared_ptr<Form> form,
                                                const ParallelRun& run) {
  if (!form) return form;
  return Insert(std::move(form), run);
}

void SubformContainer::AddForms(std::vector<Form> forms) {
  // The cast selects the copying overload. Adding one by one keeps forms of equal type in the
  // order of the vector.
  for (auto& form : forms) AddForm(static_cast<const Form&>(form));
}

void SubformContainer::AddForms(std::vector<std::shared_ptr<Form>> forms) {
  for (auto& form : forms) AddForm(form);
}

// Unlike Insert, leaves the form's parent, its owner link and its children's parents as they are.
std::shared_ptr<Form> SubformContainer::AddFormSort(std::shared_ptr<Form> form) {
  if (!form) return form;
  InsertSorted(form);
  Came(*form);
  return form;
}

void SubformContainer::LinkForm(Form&) {}

// When no child has the type, the result is the slot where it would go, possibly the end. It is
// built from an address inside the list, so an insertion or erasure can invalidate it.
SubformIterator SubformContainer::LowerBound(std::string_view type) {
  return SubformIterator(children.data() + LowerIndex(type));
}

SubformIterator SubformContainer::LowerBound(std::string_view type) const {
  return SubformIterator(children.data() + LowerIndex(type));
}

SubformIterator SubformContainer::UpperBound(std::string_view type) {
  return SubformIterator(children.data() + UpperIndex(type));
}

SubformIterator SubformContainer::UpperBound(std::string_view type) const {
  return SubformIterator(children.data() + UpperIndex(type));
}

int SubformContainer::FindFirst(std::string_view type) const {
  const std::size_t at = LowerIndex(type);
  // LowerIndex also answers for absent types, so the type found must be compared: "b" among a, c,
  // d stops at "c" and yields -1.
  if (at < children.size() && children[at]->type == type) return static_cast<int>(at);
  return -1;
}

std::shared_ptr<Form> SubformContainer::BinarySearch(std::string_view type) const {
  const int at = FindFirst(type);
  if (at < 0) return {};
  return children[static_cast<std::size_t>(at)];
}

std::vector<std::shared_ptr<Form>> SubformContainer::TypeRange(std::string_view type) {
  return static_cast<const SubformContainer&>(*this).TypeRange(type);
}

std::vector<std::shared_ptr<Form>> SubformContainer::TypeRange(std::string_view type) const {
  const std::size_t low = LowerIndex(type);
  const std::size_t high = UpperIndex(type);
  // Copies the pointers, so the result keeps its forms alive and stays usable when the list
  // changes.
  return std::vector<std::shared_ptr<Form>>(children.begin() + static_cast<std::ptrdiff_t>(low),
                                            children.begin() + static_cast<std::ptrdiff_t>(high));
}

Form& SubformContainer::operator[](int index) {
  if (index < 0 || index >= size() || !children[static_cast<std::size_t>(index)]) {
    // Two misses on one thread return the same object, and the second resets it, so a reference
    // from a miss should not be kept across lookups.
    return Global::FreshNullForm();
  }
  return *children[static_cast<std::size_t>(index)];
}

const Form& SubformContainer::operator[](int index) const {
  if (index < 0 || index >= size() || !children[static_cast<std::size_t>(index)]) {
    return Global::PristineNullForm();
  }
  return *children[static_cast<std::size_t>(index)];
}

std::shared_ptr<Form> SubformContainer::GetSharedPtrAt(int index) {
  if (index < 0 || index >= size()) return {};
  return children[static_cast<std::size_t>(index)];
}

std::shared_ptr<const Form> SubformContainer::GetConstSharedPtrAt(int index) const {
  if (index < 0 || index >= size()) return {};
  return children[static_cast<std::size_t>(index)];
}

// The pointer does not own the form and is good only while something else keeps the form alive.
Form* SubformContainer::GetPointerAt(int index) {
  if (index < 0 || index >= size()) return nullptr;
  return children[static_cast<std::size_t>(index)].get();
}

const Form* SubformContainer::GetConstPointerAt(int index) const {
  if (index < 0 || index >= size()) return nullptr;
  return children[static_cast<std::size_t>(index)].get();
}

Form& SubformContainer::first() {
  if (children.empty() || !children.front()) return Global::FreshNullForm();
  return *children.front();
}

const Form& SubformContainer::first() const {
  // A different object from the one operator[] const returns on a miss, so the address does not
  // identify a null form.
  if (children.empty() || !children.front()) return Global::ConstNullForm;
  return *children.front();
}

Form& SubformContainer::back() {
  if (children.empty() || !children.back()) return Global::FreshNullForm();
  return *children.back();
}

const Form& SubformContainer::back() const {
  if (children.empty() || !children.back()) return Global::ConstNullForm;
  return *children.back();
}

void SubformContainer::reserve(int n) {
  // Testing n first matters: a negative n cast to size_t would become a huge request.
  if (n <= 0 || static_cast<std::size_t>(n) <= children.items_.capacity()) return;
  const bool moves = !children.items_.empty();
  children.items_.reserve(static_cast<std::size_t>(n));
  // The same children, elsewhere in memory: what searches kept of their places goes.
  if (moves && children.holder_ != nullptr) TreeIndex::ChildrenMoved(*children.holder_);
}

void SubformContainer::clear() {
  std::vector<std::shared_ptr<Form>> gone = std::move(children.items_);
  children.items_.clear();
  for (const auto& form : gone) Went(form);
}

void SubformContainer::EraseAt(std::size_t index) {
  auto& items = children.items_;
  if (index >= items.size()) return;
  // Moved out before the erase, so the form is still alive when Went reads it.
  std::shared_ptr<Form> gone = std::move(items[index]);
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
  Went(gone);
}

// `pos` must come from this container. Erasing index 1 of three children returns index 1 again,
// now the former third child; a position outside the list erases nothing and gives end().
SubformIterator SubformContainer::erase(SubformIterator pos) {
  const std::ptrdiff_t at = pos.Slot() - children.data();
  if (at < 0 || static_cast<std::size_t>(at) >= children.size()) return end();
  EraseAt(static_cast<std::size_t>(at));
  return SubformIterator(children.data() + at);
}

SubformIterator SubformContainer::erase(SubformIterator first_pos, SubformIterator last_pos) {
  const std::ptrdiff_t from = first_pos.Slot() - children.data();
  const std::ptrdiff_t to = last_pos.Slot() - children.data();
  const auto count = static_cast<std::ptrdiff_t>(children.size());
  // A range that is empty, reversed or out of bounds is refused whole, not trimmed: with 4
  // children, 2 to 9 erases nothing and returns position 2.
  if (from < 0 || to > count || from >= to)
    return SubformIterator(children.data() + std::clamp<std::ptrdiff_t>(from, 0, count));
  auto& items = children.items_;
  std::vector<std::shared_ptr<Form>> gone(std::make_move_iterator(items.begin() + from),
                                          std::make_move_iterator(items.begin() + to));
  items.erase(items.begin() + from, items.begin() + to);
  for (const auto& form : gone) Went(form);
  return SubformIterator(children.data() + from);
}

void SubformContainer::Sort() {
  if (children.holder_ != nullptr) TreeIndex::ChildrenMoved(*children.holder_);
  // Restores the byte order the halving searches rely on. std::sort does not promise to keep
  // children of equal type in their earlier order.
  std::sort(children.items_.begin(), children.items_.end(),
            [](const std::shared_ptr<Form>& a, const std::shared_ptr<Form>& b) {
              return std::string_view(a->type) < std::string_view(b->type);
            });
}

void SubformContainer::VectorSorter(const std::shared_ptr<Form>&, const std::shared_ptr<Form>&) {}
