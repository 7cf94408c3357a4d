#pragma once

// The row arrays of a form (Form::Fused<T>): values, words and ids, one per row.
//
// Each behaves as a plain dynamic array, but a form of millions of rows (a
// chart's colours, a texture's channels) seldom has a value, a word or an id of
// its own on most of them: rows past the stored ones repeat one value, are
// empty words, and ids either repeat one value or follow from one draw of the
// id engine. They are stored only when something writes them, up to the row
// written. Readers see the same rows either way.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "form/WriteMark.h"

class Form;

namespace fused_detail {

// A read-only position in a row array that yields rows through its
// operator[], stored or not.
template <typename Array, typename Row>
class RowIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = std::remove_cvref_t<Row>;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = Row;

  RowIterator() = default;
  RowIterator(const Array* array, std::size_t index) : array_(array), index_(index) {}

  Row operator*() const { return (*array_)[index_]; }
  Row operator[](difference_type n) const {
    return (*array_)[index_ + static_cast<std::size_t>(n)];
  }
  RowIterator& operator++() {
    ++index_;
    return *this;
  }
  RowIterator operator++(int) {
    RowIterator before = *this;
    ++index_;
    return before;
  }
  RowIterator& operator--() {
    --index_;
    return *this;
  }
  RowIterator operator--(int) {
    RowIterator before = *this;
    --index_;
    return before;
  }
  RowIterator& operator+=(difference_type n) {
    index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + n);
    return *this;
  }
  RowIterator& operator-=(difference_type n) { return *this += -n; }
  friend RowIterator operator+(RowIterator it, difference_type n) { return it += n; }
  friend RowIterator operator+(difference_type n, RowIterator it) { return it += n; }
  friend RowIterator operator-(RowIterator it, difference_type n) { return it -= n; }
  friend difference_type operator-(const RowIterator& a, const RowIterator& b) {
    return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
  }
  friend bool operator==(const RowIterator& a, const RowIterator& b) {
    return a.index_ == b.index_;
  }
  friend auto operator<=>(const RowIterator& a, const RowIterator& b) {
    return a.index_ <=> b.index_;
  }

 private:
  const Array* array_ = nullptr;
  std::size_t index_ = 0;
};

// Rows [0, stored) live in `stored_`; rows [stored, size) are made by the
// derived class's Unstored(i) until something writes them.
template <typename T, typename Derived>
class LazyRows {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using iterator = typename std::vector<T>::iterator;

  size_type size() const { return count_; }
  bool empty() const { return count_ == 0; }
  size_type capacity() const { return stored_.capacity(); }
  void reserve(size_type n) { stored_.reserve(n); }
  // How many rows are stored; the rest are made on reading.
  size_type stored() const { return stored_.size(); }

  // Writable access stores the rows up to the one handed out.
  T& operator[](size_type i) {
    vlt::form::NoteWrite(Self().owner_);
    Store(i + 1);
    return stored_[i];
  }
  T& front() { return (*this)[0]; }
  T& back() { return (*this)[count_ - 1]; }
  iterator begin() {
    vlt::form::NoteWrite(Self().owner_);
    Store(count_);
    return stored_.begin();
  }
  iterator end() {
    vlt::form::NoteWrite(Self().owner_);
    Store(count_);
    return stored_.end();
  }

  void clear() {
    vlt::form::NoteWrite(Self().owner_);
    stored_.clear();
    count_ = 0;
    Self().Reset();
  }
  void pop_back() {
    vlt::form::NoteWrite(Self().owner_);
    --count_;
    if (stored_.size() > count_) stored_.pop_back();
  }
  void push_back(T row) {
    vlt::form::NoteWrite(Self().owner_);
    Store(count_);
    stored_.push_back(std::move(row));
    ++count_;
  }
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    vlt::form::NoteWrite(Self().owner_);
    Store(count_);
    ++count_;
    return stored_.emplace_back(std::forward<Args>(args)...);
  }
  void assign(size_type n, const T& row) {
    vlt::form::NoteWrite(Self().owner_);
    stored_.assign(n, row);
    count_ = n;
  }
  template <typename Iterator>
  void assign(Iterator first, Iterator last) {
    vlt::form::NoteWrite(Self().owner_);
    stored_.assign(first, last);
    count_ = stored_.size();
  }
  // Appends rows at the end.
  template <typename Iterator>
  void append(Iterator first, Iterator last) {
    vlt::form::NoteWrite(Self().owner_);
    Store(count_);
    stored_.insert(stored_.end(), first, last);
    count_ = stored_.size();
  }
  // Inserts rows before row `at`.
  template <typename Iterator>
  void insert_rows(size_type at, Iterator first, Iterator last) {
    vlt::form::NoteWrite(Self().owner_);
    Store(count_);
    stored_.insert(stored_.begin() + static_cast<difference_type>(at), first, last);
    count_ = stored_.size();
  }

  // The rows as a plain array.
  std::vector<T> ToVector() const {
    std::vector<T> rows;
    rows.reserve(count_);
    for (size_type i = 0; i < count_; ++i) rows.push_back(Self()[i]);
    return rows;
  }
  operator std::vector<T>() const { return ToVector(); }

  friend bool operator==(const Derived& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (size_type i = 0; i < b.size(); ++i) {
      if (!(a[i] == b[i])) return false;
    }
    return true;
  }
  friend bool operator==(const Derived& a, const Derived& b) {
    if (a.size() != b.size()) return false;
    for (size_type i = 0; i < a.size(); ++i) {
      if (!(a[i] == b[i])) return false;
    }
    return true;
  }

 protected:
  LazyRows() = default;
  explicit LazyRows(std::vector<T> rows) : stored_(std::move(rows)), count_(stored_.size()) {}

  const Derived& Self() const { return static_cast<const Derived&>(*this); }
  Derived& Self() { return static_cast<Derived&>(*this); }

  // Stores rows up to `end` (exclusive), made as a reader would see them. The
  // first time, room is made for every row at once, so that a row handed out
  // stays where it is while later rows are stored, as in a plain array; the
  // memory of rows never written is never touched.
  void Store(size_type end) {
    if (stored_.size() >= end) return;
    if (stored_.capacity() < end) stored_.reserve(std::max(end, std::min(count_, kRoomAtOnce)));
    for (size_type i = stored_.size(); i < end; ++i) stored_.push_back(Self().Unstored(i));
  }

  // Beyond this many rows room grows as it is needed.
  static constexpr size_type kRoomAtOnce = size_type{1} << 24;

  std::vector<T> stored_;
  size_type count_ = 0;
};

// A rule that makes rows from their index (a sequence, rows that follow from
// other rows), so that an array of millions of such rows stores none of them
// until something writes them.
class RowMaker {
 public:
  virtual ~RowMaker() = default;
  virtual float Row(std::size_t i) const = 0;
  // Whether a copy of the array may share the rule; otherwise the copy stores
  // its rows (a rule that reads other forms' rows follows those forms).
  virtual bool Shared() const = 0;
  // Equal rules give equal digests (and equal rows).
  virtual std::uint64_t Digest() const = 0;
};

}  // namespace fused_detail

// A growable array of one row field: one entry per row of a fused form.
template <typename T>
class FusedArray : public std::vector<T> {
 public:
  using std::vector<T>::vector;
  FusedArray() = default;
  FusedArray(const std::vector<T>& other) : std::vector<T>(other) {}
  FusedArray(std::vector<T>&& other) noexcept : std::vector<T>(std::move(other)) {}
};

// Words: rows past the stored ones are empty.
template <>
class FusedArray<std::string>
    : public fused_detail::LazyRows<std::string, FusedArray<std::string>> {
  using Base = fused_detail::LazyRows<std::string, FusedArray<std::string>>;

 public:
  using const_iterator = fused_detail::RowIterator<FusedArray, const std::string&>;

  FusedArray() = default;
  FusedArray(std::initializer_list<std::string> rows) : Base(std::vector<std::string>(rows)) {}
  FusedArray(std::vector<std::string> rows) : Base(std::move(rows)) {}
  // `n` empty words.
  explicit FusedArray(size_type n) { count_ = n; }
  // A copy belongs to no form.
  FusedArray(const FusedArray& other) : Base(other) {}
  FusedArray(FusedArray&& other) noexcept : Base(std::move(other)) {}
  FusedArray& operator=(const FusedArray& other) {
    vlt::form::NoteWrite(owner_);
    Base::operator=(other);
    return *this;
  }
  FusedArray& operator=(FusedArray&& other) noexcept {
    vlt::form::NoteWrite(owner_);
    Base::operator=(std::move(other));
    return *this;
  }

  FusedArray& operator=(std::vector<std::string> rows) {
    vlt::form::NoteWrite(owner_);
    stored_ = std::move(rows);
    count_ = stored_.size();
    return *this;
  }
  FusedArray& operator=(std::initializer_list<std::string> rows) {
    return *this = std::vector<std::string>(rows);
  }

  using Base::operator[];
  const std::string& operator[](size_type i) const {
    return i < stored_.size() ? stored_[i] : Empty();
  }
  const std::string& at(size_type i) const;
  using Base::back;
  using Base::front;
  const std::string& front() const { return (*this)[0]; }
  const std::string& back() const { return (*this)[count_ - 1]; }
  using Base::begin;
  using Base::end;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, count_}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  // `n` rows: new rows are empty words and cost nothing until written.
  void resize(size_type n) {
    vlt::form::NoteWrite(owner_);
    if (stored_.size() > n) stored_.resize(n);
    count_ = n;
  }
  void resize(size_type n, const std::string& row);
  // Whether every row is the empty word, answered without making any.
  bool AllEmpty() const;

 private:
  friend Base;
  static const std::string& Empty();
  std::string Unstored(size_type) const { return std::string(); }
  void Reset() {}

  friend class Form;
  // The form whose words these are; none for words apart from a form.
  Form* owner_ = nullptr;
};

// Ids: rows past the stored ones repeat one id, or are ids that follow one
// draw of the engine (a new id for each row, without a draw for each).
template <>
class FusedArray<unsigned long long>
    : public fused_detail::LazyRows<unsigned long long, FusedArray<unsigned long long>> {
  using Base = fused_detail::LazyRows<unsigned long long, FusedArray<unsigned long long>>;

 public:
  using const_iterator = fused_detail::RowIterator<FusedArray, unsigned long long>;

  FusedArray() = default;
  FusedArray(std::initializer_list<unsigned long long> rows)
      : Base(std::vector<unsigned long long>(rows)) {}
  FusedArray(std::vector<unsigned long long> rows) : Base(std::move(rows)) {}
  // `n` rows of one id.
  FusedArray(size_type n, unsigned long long id) : tail_(id) { count_ = n; }
  FusedArray(const FusedArray& other) : Base(other), derived_(other.derived_), tail_(other.tail_) {}
  FusedArray(FusedArray&& other) noexcept
      : Base(std::move(other)), derived_(other.derived_), tail_(other.tail_) {
    other.count_ = 0;
  }
  FusedArray& operator=(const FusedArray& other);
  FusedArray& operator=(FusedArray&& other) noexcept;
  FusedArray& operator=(std::vector<unsigned long long> rows);
  FusedArray& operator=(std::initializer_list<unsigned long long> rows) {
    return *this = std::vector<unsigned long long>(rows);
  }

  // Reading never stores a row.
  unsigned long long operator[](size_type i) const {
    return i < stored_.size() ? stored_[i] : Unstored(i);
  }
  unsigned long long at(size_type i) const;
  unsigned long long front() const { return (*this)[0]; }
  unsigned long long back() const { return (*this)[count_ - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, count_}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  // Writable access, as of a plain array: the form's lookups by id take
  // note that its ids may change.
  unsigned long long& operator[](size_type i);
  unsigned long long& front() { return (*this)[0]; }
  unsigned long long& back() { return (*this)[count_ - 1]; }
  iterator begin();
  iterator end();

  void clear();
  void pop_back();
  void push_back(unsigned long long id);
  void assign(size_type n, unsigned long long id);
  template <typename Iterator>
  void assign(Iterator first, Iterator last) {
    *this = std::vector<unsigned long long>(first, last);
  }
  template <typename Iterator>
  void append(Iterator first, Iterator last) {
    Base::append(first, last);
    Changed();
  }
  template <typename Iterator>
  void insert_rows(size_type at, Iterator first, Iterator last) {
    Base::insert_rows(at, first, last);
    Changed();
  }
  // `n` rows; rows added are 0.
  void resize(size_type n);
  // `n` rows, each a new id: one draw of the engine, the rest derived from it.
  void Regenerate(size_type n);
  // When no row is stored and the rows follow one draw of the engine: that
  // draw, row i being FollowingId(draw, i) (a drawing of the rows may make
  // them itself); none otherwise.
  std::optional<unsigned long long> FollowedDraw() const {
    if (!derived_ || !stored_.empty()) return std::nullopt;
    return tail_;
  }
  static unsigned long long FollowingId(unsigned long long draw, size_type i);

 private:
  friend Base;
  friend class Form;
  unsigned long long Unstored(size_type i) const;
  void Reset();
  // The first row may have changed: the owner's lookups by id hear of it.
  void Changed();
  // A writable row went out: the owner's lookups by id check it again.
  void HandedOut();

  // The form whose ids these are; none for arrays apart from a form.
  Form* owner_ = nullptr;
  bool derived_ = false;
  // Derived rows: the draw they follow; otherwise the id every unstored row repeats.
  unsigned long long tail_ = 0;
};

// Values: rows past the stored ones repeat one value (the fill of the last
// growth, 0 unless one was given), or are made by a rule from their index
// (AssignMade), so that a form sized to millions of rows of one value, or of
// rows a rule gives, holds none of them until something writes them. Writable access
// (non-const operator[], data(), begin(), a plain array's reference) stores the
// rows it reaches, room for every row made at once so that rows handed out
// stay where they are; reading through a const array never stores a row,
// except where a plain array's memory is asked for (data(), a span, a
// reference to the array), which stores them all, and where a made row is
// read by reference (operator[], at(), iterators), which stores them all too:
// Row(i) reads any row by value without storing.
template <>
class FusedArray<float> {
 public:
  using value_type = float;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = float&;
  using const_reference = const float&;
  using iterator = std::vector<float>::iterator;
  using const_iterator = fused_detail::RowIterator<FusedArray, const float&>;

  FusedArray() = default;
  FusedArray(std::initializer_list<float> rows) : stored_(rows) {}
  // Explicit, so that a choice between a form's values and a plain array is the plain array.
  explicit FusedArray(const std::vector<float>& rows) : stored_(rows) {}
  explicit FusedArray(std::vector<float>&& rows) noexcept : stored_(std::move(rows)) {}
  // `n` rows of 0.
  explicit FusedArray(size_type n) { Grow(n, 0.0f); }
  // `n` rows of `row`.
  FusedArray(size_type n, float row) { Grow(n, row); }
  template <std::input_iterator Iterator>
  FusedArray(Iterator first, Iterator last) : stored_(first, last) {}
  FusedArray(const FusedArray& other)
      : stored_(other.stored_), tail_(other.Tail()), fill_(other.fill_), maker_(other.maker_) {
    if (maker_ != nullptr && !maker_->Shared()) StoreAll();
  }
  FusedArray(FusedArray&& other) noexcept
      : stored_(std::move(other.stored_)),
        tail_(other.tail_),
        fill_(other.fill_),
        maker_(std::move(other.maker_)) {
    other.stored_.clear();
    other.tail_ = 0;
  }
  FusedArray& operator=(const FusedArray& other);
  FusedArray& operator=(FusedArray&& other) noexcept;
  FusedArray& operator=(std::vector<float> rows) noexcept;
  FusedArray& operator=(std::initializer_list<float> rows);

  size_type size() const { return stored_.size() + Tail(); }
  bool empty() const { return size() == 0; }
  size_type capacity() const { return stored_.capacity(); }
  size_type max_size() const { return stored_.max_size(); }
  void reserve(size_type n) { stored_.reserve(n); }
  void shrink_to_fit() { stored_.shrink_to_fit(); }
  // How many rows are stored; the rest read as Fill(), or as Maker() makes them.
  size_type stored() const { return stored_.size(); }
  // The value of the rows past the stored ones, when no rule makes them.
  float Fill() const { return fill_; }
  // The rule that makes the rows past the stored ones; none when they are Fill().
  const fused_detail::RowMaker* Maker() const { return maker_.get(); }
  // The stored rows, none made: what a reader that can take the rest as
  // Fill() reads without storing them.
  const float* StoredData() const { return stored_.data(); }

  // Reading never stores a row, but for a made row read by reference.
  const float& operator[](size_type i) const {
    if (i < stored_.size()) return stored_[i];
    return maker_ == nullptr ? fill_ : StoreAll()[i];
  }
  // Any row by value, never stored.
  float Row(size_type i) const {
    if (i < stored_.size()) return stored_[i];
    return maker_ == nullptr ? fill_ : maker_->Row(i);
  }
  const float& at(size_type i) const;
  const float& front() const { return (*this)[0]; }
  const float& back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  // A plain array's memory: every row stored.
  const float* data() const { return StoreAll().data(); }
  operator const std::vector<float>&() const& { return StoreAll(); }
  operator std::span<const float>() const& { return StoreAll(); }
  // The rows as a plain array, made without storing any.
  std::vector<float> ToVector() const;

  // Writable access stores the rows up to the one handed out.
  float& operator[](size_type i) {
    vlt::form::NoteWrite(owner_);
    if (i >= stored_.size()) Store(i + 1);
    return stored_[i];
  }
  float& at(size_type i);
  float& front() { return (*this)[0]; }
  float& back() { return (*this)[size() - 1]; }
  iterator begin() { return Written().begin(); }
  iterator end() { return Written().end(); }
  float* data() { return Written().data(); }
  operator std::vector<float>&() & { return Written(); }

  void clear() noexcept {
    vlt::form::NoteWrite(owner_);
    stored_.clear();
    tail_ = 0;
    maker_.reset();
  }
  void push_back(float row);
  template <typename... Args>
  float& emplace_back(Args&&... args) {
    return Written().emplace_back(std::forward<Args>(args)...);
  }
  void pop_back();
  // `n` rows; rows added are `row` (0) and cost nothing until written.
  void resize(size_type n) { resize(n, 0.0f); }
  void resize(size_type n, float row);
  // `n` rows of `row`, none stored.
  void assign(size_type n, float row);
  // `n` rows that `maker` makes, none stored; the memory of stored rows goes.
  void AssignMade(size_type n, std::shared_ptr<const fused_detail::RowMaker> maker);
  // `n` rows, row i being i × `step` (in single precision), none stored.
  void AssignSteps(size_type n, float step);
  template <std::input_iterator Iterator>
  void assign(Iterator first, Iterator last) {
    vlt::form::NoteWrite(owner_);
    stored_.assign(first, last);
    tail_ = 0;
    maker_.reset();
  }
  void assign(std::initializer_list<float> rows) {
    vlt::form::NoteWrite(owner_);
    stored_.assign(rows);
    tail_ = 0;
    maker_.reset();
  }
  template <typename... Args>
  iterator insert(Args&&... args) {
    Written();
    return stored_.insert(std::forward<Args>(args)...);
  }
  template <typename... Args>
  iterator erase(Args&&... args) {
    Written();
    return stored_.erase(std::forward<Args>(args)...);
  }
  // Appends rows at the end.
  template <typename Iterator>
  void append(Iterator first, Iterator last) {
    Written().insert(stored_.end(), first, last);
  }
  void swap(FusedArray& other) noexcept;
  void swap(std::vector<float>& other) { Written().swap(other); }

  friend bool operator==(const FusedArray& a, const FusedArray& b);
  friend bool operator==(const FusedArray& a, const std::vector<float>& b);

 private:
  // Rows past the stored ones.
  size_type Tail() const { return tail_; }
  // Adds `n` rows of `row` at the end.
  void Grow(size_type n, float row);
  // Stores rows up to `end` (exclusive), room made for every row at once.
  void Store(size_type end);
  std::vector<float>& StoreAll() {
    if (tail_ != 0) Store(size());
    return stored_;
  }
  // Every row, for a caller that may write them.
  std::vector<float>& Written() {
    vlt::form::NoteWrite(owner_);
    return StoreAll();
  }
  const std::vector<float>& StoreAll() const;

  friend class Form;
  // The form whose values these are; none for values apart from a form.
  Form* owner_ = nullptr;
  mutable std::vector<float> stored_;
  // A count past 2^32 rows is stored instead.
  mutable std::uint32_t tail_ = 0;
  float fill_ = 0.0f;
  // Makes the rows past the stored ones when set; only while there are such rows.
  mutable std::shared_ptr<const fused_detail::RowMaker> maker_;
};

// Rows i × step: the x of a chart whose points are spread evenly.
class StepRows final : public fused_detail::RowMaker {
 public:
  explicit StepRows(float step) : step_(step) {}
  float Row(std::size_t i) const override { return static_cast<float>(i) * step_; }
  bool Shared() const override { return true; }
  std::uint64_t Digest() const override;

 private:
  float step_;
};
