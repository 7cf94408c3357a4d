#include "form/WriteMark.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace vlt::form {

namespace {

// The most forms listed at once. Past it the list starts again: a reader
// that looks once a frame sees far fewer, and one that sees more redraws
// everything anyway.
constexpr std::size_t kMaxListed = std::size_t{1} << 16;
// Forms listed since the last mark, by a hash of their address: forms
// written in turn (the x and the y of each row) are listed once each.
constexpr std::size_t kRecentSlots = 256;

struct WriteList {
  std::vector<const Form*> forms;
  // The mark of forms[0].
  std::uint64_t first = 0;
  std::array<const Form*, kRecentSlots> recent{};
};
thread_local WriteList write_list;

std::size_t Slot(const Form* form) {
  const auto bits = reinterpret_cast<std::uintptr_t>(form);
  return ((bits >> 4) ^ (bits >> 12)) & (kRecentSlots - 1);
}

}  // namespace

void ListWrite(const Form* form) {
  write_note.last = form;
  if (form == nullptr) return;
  WriteList& list = write_list;
  const Form*& slot = list.recent[Slot(form)];
  if (slot == form) return;
  slot = form;
  if (list.forms.size() >= kMaxListed) {
    list.first += list.forms.size();
    list.forms.clear();
  }
  list.forms.push_back(form);
}

std::uint64_t WriteMark() {
  WriteList& list = write_list;
  write_note.listening = true;
  // Forms written from here on are listed again.
  write_note.last = nullptr;
  list.recent.fill(nullptr);
  return list.first + list.forms.size();
}

std::optional<std::span<const Form* const>> WrittenSince(std::uint64_t mark) {
  const WriteList& list = write_list;
  if (mark < list.first) return std::nullopt;
  const std::uint64_t from = std::min<std::uint64_t>(mark - list.first, list.forms.size());
  return std::span<const Form* const>(list.forms).subspan(static_cast<std::size_t>(from));
}

void ForgetWritesBefore(std::uint64_t mark) {
  WriteList& list = write_list;
  if (mark <= list.first) return;
  const auto gone =
      static_cast<std::size_t>(std::min<std::uint64_t>(mark - list.first, list.forms.size()));
  list.forms.erase(list.forms.begin(), list.forms.begin() + static_cast<std::ptrdiff_t>(gone));
  list.first += gone;
}

}  // namespace vlt::form
