#include "form/WriteMark.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vlt::form {

namespace {

// The most forms listed at once. Past it the list starts again: a reader
// that looks once a frame sees far fewer, and one that sees more redraws
// everything anyway.
constexpr std::size_t kMaxListed = std::size_t{1} << 16;

struct WriteList {
  std::vector<const Form*> forms;
  // The mark of forms[0].
  std::uint64_t first = 0;
};
thread_local WriteList write_list;

}  // namespace

void ListWrite(const Form* form) {
  if (form == nullptr) return;
  write_note.recent[WriteNote::Slot(form)] = form;
  WriteList& list = write_list;
  if (list.forms.size() >= kMaxListed) {
    list.first += list.forms.size();
    list.forms.clear();
  }
  list.forms.push_back(form);
}

std::uint64_t WriteMark() {
  WriteList& list = write_list;
  write_note.listening = true;
  // Forms written from here on are listed again; rows apart from a form never.
  write_note.recent.fill(nullptr);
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
