/*
 * Keeps long row arrays small by storing a prefix of the rows and working out the rest on reading.
 * Writers note the write for the owning form, then store the unstored rows they reach, so stored
 * rows stay one unbroken prefix. The id array also tells the owner's index when its first id may
 * have changed or a writable id went out. The value array counts its unstored rows in tail_ and
 * reads them from fill_ or from a maker, which is dropped once no unstored row is left.
 */
#include "form/FusedArray.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "form/Form.h"
#include "form/FormIndex.h"

namespace {

// Odd, so multiplying row numbers by it modulo 2^64 never brings two rows to the same state.
constexpr unsigned long long kIdStep = 0x9e3779b97f4a7c15ULL;

// The SplitMix64 output of a state: distinct states give distinct outputs.
unsigned long long Mix(unsigned long long z) {
  // Each xor-shift and each product with an odd constant can be undone modulo 2^64, which is why
  // no two states meet.
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

// ---- Words ----

const std::string& FusedArray<std::string>::Empty() {
  static const std::string empty;
  return empty;
}

const std::string& FusedArray<std::string>::at(size_type i) const {
  if (i >= count_) throw std::out_of_range("Form::Fused::at");
  return (*this)[i];
}

void FusedArray<std::string>::resize(size_type n, const std::string& row) {
  vlt::form::NoteWrite(owner_);
  // Empty words need no storage, and a call that adds no rows has no use for `row`.
  if (row.empty() || n <= count_) {
    resize(n);
    return;
  }
  // The gap must be stored first to keep the prefix unbroken: with 2 of 5 rows stored, resize(8,
  // "a") stores rows 2 to 4 as empty words, then "a" in rows 5 to 7.
  Store(count_);
  stored_.resize(n, row);
  count_ = n;
}

bool FusedArray<std::string>::AllEmpty() const {
  // Unstored words are empty by definition, so only stored ones can differ; an array without rows
  // gives true.
  for (const std::string& row : stored_) {
    if (!row.empty()) return false;
  }
  return true;
}

// ---- Ids ----

unsigned long long FusedArray<unsigned long long>::FollowingId(unsigned long long draw,
                                                               size_type i) {
  // The kept charts' shaders ("basic.vert", "curve.vert") make the same ids.
  return Form::GetSanitizedUuid(Mix(draw + (i + 1) * kIdStep));
}

unsigned long long FusedArray<unsigned long long>::Unstored(size_type i) const {
  // A derived id depends on the draw and the row's own index, so storing earlier rows does not
  // shift it.
  return derived_ ? FollowingId(tail_, i) : tail_;
}

// Reached through LazyRows::clear(); afterwards the empty array no longer reports a
// FollowedDraw().
void FusedArray<unsigned long long>::Reset() {
  derived_ = false;
  tail_ = 0;
  Changed();
}

unsigned long long FusedArray<unsigned long long>::at(size_type i) const {
  if (i >= count_) throw std::out_of_range("Form::Fused::at");
  return (*this)[i];
}

FusedArray<unsigned long long>& FusedArray<unsigned long long>::operator=(const FusedArray& other) {
  vlt::form::NoteWrite(owner_);
  if (this == &other) return *this;
  stored_ = other.stored_;
  count_ = other.count_;
  derived_ = other.derived_;
  tail_ = other.tail_;
  Changed();
  return *this;
}

FusedArray<unsigned long long>& FusedArray<unsigned long long>::operator=(
    FusedArray&& other) noexcept {
  vlt::form::NoteWrite(owner_);
  if (this == &other) return *this;
  stored_ = std::move(other.stored_);
  count_ = other.count_;
  derived_ = other.derived_;
  tail_ = other.tail_;
  // Rows and count are emptied together, or the source would still claim rows it has given away.
  // Its first id is gone too, so its owner is told as well.
  other.stored_.clear();
  other.count_ = 0;
  other.Changed();
  Changed();
  return *this;
}

FusedArray<unsigned long long>& FusedArray<unsigned long long>::operator=(
    std::vector<unsigned long long> rows) {
  vlt::form::NoteWrite(owner_);
  stored_ = std::move(rows);
  count_ = stored_.size();
  derived_ = false;
  tail_ = 0;
  Changed();
  return *this;
}

unsigned long long& FusedArray<unsigned long long>::operator[](size_type i) {
  vlt::form::NoteWrite(owner_);
  Store(i + 1);
  // The caller writes through the reference after this returns, so there is no finished change to
  // report yet, only that one may come.
  HandedOut();
  return stored_[i];
}

FusedArray<unsigned long long>::iterator FusedArray<unsigned long long>::begin() {
  vlt::form::NoteWrite(owner_);
  Store(count_);
  HandedOut();
  return stored_.begin();
}

FusedArray<unsigned long long>::iterator FusedArray<unsigned long long>::end() {
  vlt::form::NoteWrite(owner_);
  // If end() is evaluated before begin(), the rows are stored here and begin() finds nothing left
  // to store, so both iterators belong to the same memory.
  Store(count_);
  return stored_.end();
}

void FusedArray<unsigned long long>::clear() {
  // The base ends in Reset(), which reports the change.
  Base::clear();
}

void FusedArray<unsigned long long>::pop_back() {
  Base::pop_back();
  // Removing a row alters the first id only when that row was the last one left.
  if (count_ == 0) Changed();
}

void FusedArray<unsigned long long>::push_back(unsigned long long id) {
  // Stores all earlier rows first, even repeated or derived ones.
  Base::push_back(id);
  if (count_ == 1) Changed();
}

void FusedArray<unsigned long long>::assign(size_type n, unsigned long long id) {
  vlt::form::NoteWrite(owner_);
  // One repeated id needs no storage.
  stored_.clear();
  count_ = n;
  derived_ = false;
  tail_ = id;
  Changed();
}

void FusedArray<unsigned long long>::resize(size_type n) {
  vlt::form::NoteWrite(owner_);
  if (n <= count_) {
    // A cut that falls among the unstored rows changes the count alone.
    if (stored_.size() > n) stored_.resize(n);
    count_ = n;
  } else {
    // Rows added are 0: the rows so far keep theirs.
    if (derived_ || tail_ != 0) Store(count_);
    // The old tail is stored by now if it was not plain 0: 3 rows of id 7 resized to 5 store 7, 7,
    // 7, and rows 3 and 4 read as 0.
    derived_ = false;
    tail_ = 0;
    count_ = n;
  }
  Changed();
}

void FusedArray<unsigned long long>::Regenerate(size_type n) {
  vlt::form::NoteWrite(owner_);
  stored_.clear();
  count_ = n;
  // A single row takes its id straight from the engine.
  derived_ = n > 1;
  // For one row this is the id itself. For more it is only the draw: row 0 is already
  // FollowingId(draw, 0).
  tail_ = Form::GenID();
  Changed();
}

void FusedArray<unsigned long long>::Changed() {
  if (owner_ != nullptr) TreeIndex::IdsChanged(*owner_);
}

void FusedArray<unsigned long long>::HandedOut() {
  if (owner_ != nullptr) TreeIndex::IdsHandedOut(*owner_);
}

// ---- Values ----

namespace {

// Rows repeat one value only when it is the same bits: 0 and -0 differ, as do
// the NaNs.
bool SameBits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

}  // namespace

FusedArray<float>& FusedArray<float>::operator=(const FusedArray& other) {
  vlt::form::NoteWrite(owner_);
  if (this == &other) return *this;
  stored_ = other.stored_;
  tail_ = static_cast<std::uint32_t>(other.Tail());
  fill_ = other.fill_;
  maker_ = other.maker_;
  // A rule that may not be shared is used once to make the rows here, and StoreAll() then lets go
  // of it.
  if (maker_ != nullptr && !maker_->Shared()) StoreAll();
  return *this;
}

FusedArray<float>& FusedArray<float>::operator=(FusedArray&& other) noexcept {
  vlt::form::NoteWrite(owner_);
  if (this == &other) return *this;
  stored_ = std::move(other.stored_);
  tail_ = other.tail_;
  fill_ = other.fill_;
  maker_ = std::move(other.maker_);
  other.stored_.clear();
  // The source has lost its rule, so a count left behind would make its old rows read as fill_.
  other.tail_ = 0;
  return *this;
}

FusedArray<float>& FusedArray<float>::operator=(std::vector<float> rows) noexcept {
  vlt::form::NoteWrite(owner_);
  stored_ = std::move(rows);
  // fill_ may stay as it was: without unstored rows no row reads it, and Grow() sets it before
  // adding any.
  tail_ = 0;
  maker_.reset();
  return *this;
}

FusedArray<float>& FusedArray<float>::operator=(std::initializer_list<float> rows) {
  vlt::form::NoteWrite(owner_);
  stored_.assign(rows);
  tail_ = 0;
  maker_.reset();
  return *this;
}

const float& FusedArray<float>::at(size_type i) const {
  if (i >= size()) throw std::out_of_range("Form::Fused::at");
  return (*this)[i];
}

float& FusedArray<float>::at(size_type i) {
  if (i >= size()) throw std::out_of_range("Form::Fused::at");
  return (*this)[i];
}

std::vector<float> FusedArray<float>::ToVector() const {
  std::vector<float> rows;
  rows.reserve(size());
  rows.assign(stored_.begin(), stored_.end());
  // Row() makes each remaining value without storing it in this array.
  for (size_type i = stored_.size(); i < size(); ++i) rows.push_back(Row(i));
  return rows;
}

void FusedArray<float>::push_back(float row) {
  vlt::form::NoteWrite(owner_);
  // Only an existing run of the same fill can take the row by counting: after 5 unstored zeros,
  // pushing 0 makes tail_ 6, while pushing 1 stores the five zeros and then the 1.
  if (tail_ != 0 && maker_ == nullptr && tail_ < std::numeric_limits<std::uint32_t>::max() &&
      SameBits(fill_, row)) {
    ++tail_;
    return;
  }
  StoreAll().push_back(row);
}

void FusedArray<float>::pop_back() {
  vlt::form::NoteWrite(owner_);
  if (tail_ != 0) {
    if (--tail_ == 0) maker_.reset();
  } else {
    // As with a plain vector, the array must not be empty.
    stored_.pop_back();
  }
}

void FusedArray<float>::resize(size_type n, float row) {
  vlt::form::NoteWrite(owner_);
  const size_type rows = size();
  if (n > rows) {
    Grow(n - rows, row);
  } else if (n > stored_.size()) {
    // With 2 stored rows and 8 unstored, resize(5) just sets tail_ to 3. The difference never
    // exceeds the old tail_, so the cast loses nothing.
    tail_ = static_cast<std::uint32_t>(n - stored_.size());
  } else {
    stored_.resize(n);
    tail_ = 0;
    maker_.reset();
  }
}

void FusedArray<float>::assign(size_type n, float row) {
  vlt::form::NoteWrite(owner_);
  stored_.clear();
  tail_ = 0;
  maker_.reset();
  Grow(n, row);
}

void FusedArray<float>::AssignMade(size_type n,
                                   std::shared_ptr<const fused_detail::RowMaker> maker) {
  vlt::form::NoteWrite(owner_);
  // clear() would keep the capacity; swapping with an empty vector gives the memory back.
  std::vector<float>().swap(stored_);
  tail_ = 0;
  maker_.reset();
  fill_ = 0.0f;
  // Without a maker the array ends up empty, whatever `n` is.
  if (n == 0 || maker == nullptr) return;
  maker_ = std::move(maker);
  if (n > std::numeric_limits<std::uint32_t>::max()) {
    // Beyond the count of unstored rows: stored at once.
    stored_.reserve(n);
    for (size_type i = 0; i < n; ++i) stored_.push_back(maker_->Row(i));
    maker_.reset();
    return;
  }
  tail_ = static_cast<std::uint32_t>(n);
}

void FusedArray<float>::AssignSteps(size_type n, float step) {
  // A step of 0.5 reads as 0, 0.5, 1, 1.5 and so on.
  AssignMade(n, std::make_shared<StepRows>(step));
}

void FusedArray<float>::Grow(size_type n, float row) {
  if (n == 0) return;
  // The rows so far keep their value.
  if (tail_ != 0 && (maker_ != nullptr || !SameBits(fill_, row))) StoreAll();
  if (static_cast<size_type>(tail_) + n > std::numeric_limits<std::uint32_t>::max()) {
    // The object expression is evaluated before the arguments, so stored_.end() is taken after
    // StoreAll() may have moved the rows.
    StoreAll().insert(stored_.end(), n, row);
    return;
  }
  // Any rows still unstored have these same bits, so setting the fill changes none of them.
  fill_ = row;
  tail_ = static_cast<std::uint32_t>(tail_ + n);
}

void FusedArray<float>::Store(size_type end) {
  const size_type stored = stored_.size();
  if (stored >= end) return;
  const size_type rows = stored + tail_;
  // Room for the unstored rows too, so that storing them later does not move a row already handed
  // out.
  if (stored_.capacity() < rows) stored_.reserve(rows);
  if (maker_ != nullptr) {
    for (size_type i = stored; i < end; ++i) stored_.push_back(maker_->Row(i));
  } else {
    stored_.resize(end, fill_);
  }
  // Of 10 unstored rows, Store(4) leaves 4 stored and 6 counted here.
  tail_ = static_cast<std::uint32_t>(rows - end);
  if (tail_ == 0) maker_.reset();
}

const std::vector<float>& FusedArray<float>::StoreAll() const {
  if (tail_ == 0) return stored_;
  // Two readers of one array may both ask for its memory: one stores it.
  static std::mutex storing;
  std::lock_guard<std::mutex> lock(storing);
  // Asked again under the lock, since another reader may have stored the rows during the wait. No
  // write is noted: the rows read the same as before.
  if (tail_ != 0) const_cast<FusedArray&>(*this).Store(size());
  return stored_;
}

void FusedArray<float>::swap(FusedArray& other) noexcept {
  // Each array keeps its owner and only the rows change places, so both forms have been written
  // to.
  vlt::form::NoteWrite(owner_);
  vlt::form::NoteWrite(other.owner_);
  stored_.swap(other.stored_);
  std::swap(tail_, other.tail_);
  std::swap(fill_, other.fill_);
  maker_.swap(other.maker_);
}

bool operator==(const FusedArray<float>& a, const FusedArray<float>& b) {
  if (a.size() != b.size()) return false;
  // With the same split and no rule, one comparison of the fills covers all unstored rows.
  if (a.stored() == b.stored() && a.maker_ == nullptr && b.maker_ == nullptr) {
    // This is float equality, unlike SameBits(): 0 equals -0, and a NaN equals nothing, itself
    // included.
    return std::equal(a.stored_.begin(), a.stored_.end(), b.stored_.begin()) &&
           (a.Tail() == 0 || a.fill_ == b.fill_);
  }
  // Differently split arrays can still hold equal rows, so they are compared by value, storing
  // none.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a.Row(i) == b.Row(i))) return false;
  }
  return true;
}

bool operator==(const FusedArray<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  const std::size_t stored = a.stored();
  if (!std::equal(a.stored_.begin(), a.stored_.end(), b.begin())) return false;
  for (std::size_t i = stored; i < b.size(); ++i) {
    if (!(a.Row(i) == b[i])) return false;
  }
  return true;
}

std::uint64_t StepRows::Digest() const {
  // Xor with a constant keeps different step bits apart, so steps of 0 and -0 give different
  // digests.
  return (0x5354455052ull << 24) ^ std::bit_cast<std::uint32_t>(step_);
}
