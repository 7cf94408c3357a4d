#include "form/FusedArray.h"

#include <stdexcept>

#include "form/Form.h"
#include "form/FormIndex.h"

namespace {

constexpr unsigned long long kIdStep = 0x9e3779b97f4a7c15ULL;

// The SplitMix64 output of a state: distinct states give distinct outputs.
unsigned long long Mix(unsigned long long z) {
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
  if (row.empty() || n <= count_) {
    resize(n);
    return;
  }
  Store(count_);
  stored_.resize(n, row);
  count_ = n;
}

bool FusedArray<std::string>::AllEmpty() const {
  for (const std::string& row : stored_) {
    if (!row.empty()) return false;
  }
  return true;
}

// ---- Ids ----

unsigned long long FusedArray<unsigned long long>::Unstored(size_type i) const {
  return derived_ ? Form::GetSanitizedUuid(Mix(tail_ + (i + 1) * kIdStep)) : tail_;
}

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
  if (this == &other) return *this;
  stored_ = std::move(other.stored_);
  count_ = other.count_;
  derived_ = other.derived_;
  tail_ = other.tail_;
  other.stored_.clear();
  other.count_ = 0;
  other.Changed();
  Changed();
  return *this;
}

FusedArray<unsigned long long>& FusedArray<unsigned long long>::operator=(
    std::vector<unsigned long long> rows) {
  stored_ = std::move(rows);
  count_ = stored_.size();
  derived_ = false;
  tail_ = 0;
  Changed();
  return *this;
}

unsigned long long& FusedArray<unsigned long long>::operator[](size_type i) {
  Store(i + 1);
  HandedOut();
  return stored_[i];
}

FusedArray<unsigned long long>::iterator FusedArray<unsigned long long>::begin() {
  Store(count_);
  HandedOut();
  return stored_.begin();
}

FusedArray<unsigned long long>::iterator FusedArray<unsigned long long>::end() {
  Store(count_);
  return stored_.end();
}

void FusedArray<unsigned long long>::clear() {
  Base::clear();
}

void FusedArray<unsigned long long>::pop_back() {
  Base::pop_back();
  if (count_ == 0) Changed();
}

void FusedArray<unsigned long long>::push_back(unsigned long long id) {
  Base::push_back(id);
  if (count_ == 1) Changed();
}

void FusedArray<unsigned long long>::assign(size_type n, unsigned long long id) {
  // One repeated id needs no storage.
  stored_.clear();
  count_ = n;
  derived_ = false;
  tail_ = id;
  Changed();
}

void FusedArray<unsigned long long>::resize(size_type n) {
  if (n <= count_) {
    if (stored_.size() > n) stored_.resize(n);
    count_ = n;
  } else {
    // Rows added are 0: the rows so far keep theirs.
    if (derived_ || tail_ != 0) Store(count_);
    derived_ = false;
    tail_ = 0;
    count_ = n;
  }
  Changed();
}

void FusedArray<unsigned long long>::Regenerate(size_type n) {
  stored_.clear();
  count_ = n;
  // A single row takes its id straight from the engine.
  derived_ = n > 1;
  tail_ = Form::GenID();
  Changed();
}

void FusedArray<unsigned long long>::Changed() {
  if (owner_ != nullptr) TreeIndex::IdsChanged(*owner_);
}

void FusedArray<unsigned long long>::HandedOut() {
  if (owner_ != nullptr) TreeIndex::IdsHandedOut(*owner_);
}
