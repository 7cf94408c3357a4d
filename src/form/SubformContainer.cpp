#include "form/SubformContainer.h"

#include <algorithm>
#include <string_view>

#include "form/Form.h"
#include "form/Global.h"

namespace {

// Byte-wise order of types, as std::string_view orders them. Types that differ in their first
// byte, the usual case, are told apart without a call into the library.
bool TypeBefore(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a.front() != b.front()) {
    return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front());
  }
  return a < b;
}

}  // namespace

SubformContainer& SubformContainer::operator=(const SubformContainer& other) {
  if (this != &other) children = other.children;
  return *this;
}

SubformContainer& SubformContainer::operator=(SubformContainer&& other) noexcept {
  if (this != &other) children = other.children;
  return *this;
}

std::size_t SubformContainer::LowerIndex(std::string_view type) const {
  const auto at = std::partition_point(
      children.begin(), children.end(),
      [type](const std::shared_ptr<Form>& child) { return TypeBefore(child->type, type); });
  return static_cast<std::size_t>(at - children.begin());
}

std::size_t SubformContainer::UpperIndex(std::string_view type) const {
  const auto at = std::partition_point(
      children.begin(), children.end(),
      [type](const std::shared_ptr<Form>& child) { return !TypeBefore(type, child->type); });
  return static_cast<std::size_t>(at - children.begin());
}

// After the children of the same type, so that equal types keep their insertion order.
void SubformContainer::InsertSorted(const std::shared_ptr<Form>& form) {
  children.insert(children.begin() + static_cast<std::ptrdiff_t>(UpperIndex(form->type)), form);
}

std::shared_ptr<Form> SubformContainer::Insert(std::shared_ptr<Form> form) {
  form->subforms.owner = form;
  if (auto holder = owner.lock()) form->parent = holder;
  for (auto& child : form->subforms.children) {
    if (child) child->parent = form;
  }
  InsertSorted(form);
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

void SubformContainer::AddForms(std::vector<Form> forms) {
  for (auto& form : forms) AddForm(static_cast<const Form&>(form));
}

void SubformContainer::AddForms(std::vector<std::shared_ptr<Form>> forms) {
  for (auto& form : forms) AddForm(form);
}

std::shared_ptr<Form> SubformContainer::AddFormSort(std::shared_ptr<Form> form) {
  if (!form) return form;
  InsertSorted(form);
  return form;
}

void SubformContainer::LinkForm(Form&) {}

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
  return std::vector<std::shared_ptr<Form>>(children.begin() + static_cast<std::ptrdiff_t>(low),
                                            children.begin() + static_cast<std::ptrdiff_t>(high));
}

Form& SubformContainer::operator[](int index) {
  if (index < 0 || index >= size() || !children[static_cast<std::size_t>(index)]) {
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
  if (n > 0) children.reserve(static_cast<std::size_t>(n));
}

SubformIterator SubformContainer::erase(SubformIterator pos) {
  const std::ptrdiff_t at = pos.Slot() - children.data();
  if (at < 0 || static_cast<std::size_t>(at) >= children.size()) return end();
  children.erase(children.begin() + at);
  return SubformIterator(children.data() + at);
}

SubformIterator SubformContainer::erase(SubformIterator first_pos, SubformIterator last_pos) {
  const std::ptrdiff_t from = first_pos.Slot() - children.data();
  const std::ptrdiff_t to = last_pos.Slot() - children.data();
  const auto count = static_cast<std::ptrdiff_t>(children.size());
  if (from < 0 || to > count || from >= to) return SubformIterator(children.data() + std::clamp<std::ptrdiff_t>(from, 0, count));
  children.erase(children.begin() + from, children.begin() + to);
  return SubformIterator(children.data() + from);
}

void SubformContainer::Sort() {
  std::sort(children.begin(), children.end(),
            [](const std::shared_ptr<Form>& a, const std::shared_ptr<Form>& b) {
              return std::string_view(a->type) < std::string_view(b->type);
            });
}

void SubformContainer::VectorSorter(const std::shared_ptr<Form>&, const std::shared_ptr<Form>&) {}
