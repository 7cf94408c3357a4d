#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "form/ParallelRun.h"

class Form;

// A position among a form's children. Dereferences to the child itself.
class SubformIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = Form;
  using difference_type = std::ptrdiff_t;
  using pointer = Form*;
  using reference = Form&;

  SubformIterator() = default;
  explicit SubformIterator(const std::shared_ptr<Form>* position) : slot(position) {}

  Form& operator*() const { return **slot; }
  Form* operator->() const { return slot->get(); }
  Form* RawDeref() const { return slot->get(); }
  std::shared_ptr<Form> SharedDeref() const { return *slot; }

  SubformIterator& operator++() {
    ++slot;
    return *this;
  }
  SubformIterator operator++(int) {
    SubformIterator before = *this;
    ++slot;
    return before;
  }
  SubformIterator& operator--() {
    --slot;
    return *this;
  }
  SubformIterator operator+(unsigned long n) const { return SubformIterator(slot + n); }
  SubformIterator operator-(unsigned long n) const { return SubformIterator(slot - n); }
  std::ptrdiff_t operator-(SubformIterator other) const { return slot - other.slot; }
  bool operator==(const SubformIterator& other) const { return slot == other.slot; }
  bool operator!=(const SubformIterator& other) const { return slot != other.slot; }

  const std::shared_ptr<Form>* Slot() const { return slot; }

 private:
  const std::shared_ptr<Form>* slot = nullptr;
  // The second word of a position; every operation sets it to 0.
  [[maybe_unused]] std::size_t reserved = 0;
};

// The list of a container's children, read like a dynamic array of shared pointers. It changes
// only through the container, so that the lookups of the form model's indexed trees hear of
// every child that comes and goes; a copy of it is a plain list.
class ChildList {
 public:
  using value_type = std::shared_ptr<Form>;
  using size_type = std::size_t;
  using const_iterator = std::vector<std::shared_ptr<Form>>::const_iterator;
  using iterator = const_iterator;
  using const_reverse_iterator = std::vector<std::shared_ptr<Form>>::const_reverse_iterator;
  using const_reference = const std::shared_ptr<Form>&;
  using reference = const_reference;

  ChildList() = default;
  ChildList(const ChildList& other) : items_(other.items_) {}
  ChildList& operator=(const ChildList&) = delete;

  size_type size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  size_type capacity() const { return items_.capacity(); }
  const std::shared_ptr<Form>& operator[](size_type i) const { return items_[i]; }
  const std::shared_ptr<Form>& at(size_type i) const { return items_.at(i); }
  const std::shared_ptr<Form>& front() const { return items_.front(); }
  const std::shared_ptr<Form>& back() const { return items_.back(); }
  const std::shared_ptr<Form>* data() const { return items_.data(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  const_reverse_iterator rbegin() const { return items_.rbegin(); }
  const_reverse_iterator rend() const { return items_.rend(); }
  operator const std::vector<std::shared_ptr<Form>>&() const { return items_; }

  // Removes the last child, as the container's erase would.
  void pop_back();

 private:
  friend class SubformContainer;
  friend class Form;
  std::vector<std::shared_ptr<Form>> items_;
  // The form whose children these are; none for a list apart from a form.
  Form* holder_ = nullptr;
};

// The children of one form, kept sorted by type (byte-wise, shorter first) so that a property is
// found by halving search. An added child goes after the children of its type; a full re-sort
// (Sort) is unstable and may reorder children of equal type.
class SubformContainer {
 public:
  SubformContainer() = default;
  SubformContainer(const SubformContainer& other) : children(other.children) {}
  SubformContainer(SubformContainer&& other) noexcept : children(other.children) {}
  ~SubformContainer();
  // Only the list of child pointers is taken over; the owner stays.
  SubformContainer& operator=(const SubformContainer& other);
  SubformContainer& operator=(SubformContainer&& other) noexcept;

  // Insertion: the inserted form is owned by itself, points at this container's owner as its
  // parent and is the parent of its own direct children.
  std::shared_ptr<Form> AddForm(const Form& form);
  std::shared_ptr<Form> AddForm(Form&& form);
  std::shared_ptr<Form> AddForm(std::shared_ptr<Form> form);
  // The form's tree joins the index over the threads of `run`.
  std::shared_ptr<Form> AddForm(std::shared_ptr<Form> form, const ParallelRun& run);
  void AddForms(std::vector<Form> forms);
  void AddForms(std::vector<std::shared_ptr<Form>> forms);
  std::shared_ptr<Form> AddFormSort(std::shared_ptr<Form> form);
  void LinkForm(Form& form);
  template <typename... Args>
  void emplace_back(Args&&... args);

  // Lookup by type: logarithmic in the number of children.
  SubformIterator LowerBound(std::string_view type);
  SubformIterator LowerBound(std::string_view type) const;
  SubformIterator UpperBound(std::string_view type);
  SubformIterator UpperBound(std::string_view type) const;
  std::shared_ptr<Form> BinarySearch(std::string_view type) const;
  std::vector<std::shared_ptr<Form>> TypeRange(std::string_view type);
  std::vector<std::shared_ptr<Form>> TypeRange(std::string_view type) const;
  // Position of the first child of exactly this type, or -1.
  int FindFirst(std::string_view type) const;

  // Access by index: out of range yields a null form, an empty or a null pointer.
  Form& operator[](int index);
  const Form& operator[](int index) const;
  std::shared_ptr<Form> GetSharedPtrAt(int index);
  std::shared_ptr<const Form> GetConstSharedPtrAt(int index) const;
  Form* GetPointerAt(int index);
  const Form* GetConstPointerAt(int index) const;
  const std::shared_ptr<Form>& GetSPRefAt(const int& index) const {
    return children[static_cast<std::size_t>(index)];
  }
  Form& first();
  const Form& first() const;
  Form& back();
  const Form& back() const;

  int size() const { return static_cast<int>(children.size()); }
  bool empty() const { return children.empty(); }
  void reserve(int n);
  void clear();
  SubformIterator erase(SubformIterator pos);
  SubformIterator erase(SubformIterator first, SubformIterator last);
  // Removes the child at `index`, and every child `remove` says, keeping the order of the rest.
  void EraseAt(std::size_t index);
  template <typename Remove>
  void EraseIf(Remove&& remove);
  // Takes the list of the other container in place of its own.
  void Replace(std::vector<std::shared_ptr<Form>> forms);
  SubformIterator begin() const { return SubformIterator(children.data()); }
  SubformIterator end() const { return SubformIterator(children.data() + children.size()); }
  SubformIterator constEnd() const { return end(); }
  void Sort();
  void VectorSorter(const std::shared_ptr<Form>& a, const std::shared_ptr<Form>& b);
  // Sets the owner; a form that becomes the owner of its own children this way is the root of a
  // tree, whose lookups the form model keeps an index for.
  void SetParent(std::shared_ptr<Form> form);
  std::weak_ptr<Form> GetParent() const { return owner; }

  ChildList children;
  std::weak_ptr<Form> owner;

 private:
  // Tells the index of the holder's tree that `form` came, or went.
  void Came(Form& form, const ParallelRun& run = {});
  void Went(const std::shared_ptr<Form>& form);
  std::size_t LowerIndex(std::string_view type) const;
  std::size_t UpperIndex(std::string_view type) const;
  void InsertSorted(const std::shared_ptr<Form>& form);
  std::shared_ptr<Form> Insert(std::shared_ptr<Form> form, const ParallelRun& run = {});
};

template <typename Remove>
void SubformContainer::EraseIf(Remove&& remove) {
  std::vector<std::shared_ptr<Form>>& items = children.items_;
  std::vector<std::shared_ptr<Form>> removed;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i] && remove(*items[i])) {
      removed.push_back(std::move(items[i]));
    } else {
      if (kept != i) items[kept] = std::move(items[i]);
      ++kept;
    }
  }
  items.resize(kept);
  for (const std::shared_ptr<Form>& form : removed) Went(form);
}
