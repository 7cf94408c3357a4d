#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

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

// The children of one form, kept sorted by type (byte-wise, shorter first) so that a property is
// found by halving search. An added child goes after the children of its type; a full re-sort
// (Sort) is unstable and may reorder children of equal type.
class SubformContainer {
 public:
  SubformContainer() = default;
  SubformContainer(const SubformContainer& other) : children(other.children) {}
  SubformContainer(SubformContainer&& other) noexcept : children(other.children) {}
  // Only the list of child pointers is taken over; the owner stays.
  SubformContainer& operator=(const SubformContainer& other);
  SubformContainer& operator=(SubformContainer&& other) noexcept;

  // Insertion: the inserted form is owned by itself, points at this container's owner as its
  // parent and is the parent of its own direct children.
  std::shared_ptr<Form> AddForm(const Form& form);
  std::shared_ptr<Form> AddForm(Form&& form);
  std::shared_ptr<Form> AddForm(std::shared_ptr<Form> form);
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
  std::shared_ptr<Form>& GetSPRefAt(const int& index) { return children[index]; }
  Form& first();
  const Form& first() const;
  Form& back();
  const Form& back() const;

  int size() const { return static_cast<int>(children.size()); }
  bool empty() const { return children.empty(); }
  void reserve(int n);
  void clear() { children.clear(); }
  SubformIterator erase(SubformIterator pos);
  SubformIterator erase(SubformIterator first, SubformIterator last);
  SubformIterator begin() const { return SubformIterator(children.data()); }
  SubformIterator end() const { return SubformIterator(children.data() + children.size()); }
  SubformIterator constEnd() const { return end(); }
  void Sort();
  void VectorSorter(const std::shared_ptr<Form>& a, const std::shared_ptr<Form>& b);
  void SetParent(std::shared_ptr<Form> form) { owner = form; }
  std::weak_ptr<Form> GetParent() const { return owner; }

  std::vector<std::shared_ptr<Form>> children;
  std::weak_ptr<Form> owner;

 private:
  std::size_t LowerIndex(std::string_view type) const;
  std::size_t UpperIndex(std::string_view type) const;
  void InsertSorted(const std::shared_ptr<Form>& form);
  std::shared_ptr<Form> Insert(std::shared_ptr<Form> form);
};
