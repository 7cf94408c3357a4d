#pragma once

// The forms this thread changed: their values, words, ids, types and
// children. The drawing reads it to learn which forms could have changed
// since it last looked: any writable access counts, whether it then writes
// or not, so that a form not listed since a mark was not changed since. A
// change of children lists the form holding them. Only the main thread
// touches the live tree; other threads change their own detached forms,
// which reach the tree through a change of children, listed where it is
// made.
//
// A thread lists nothing until something on it takes a mark, so that
// threads that only build forms pay one test a write. A form written again
// and again is listed once between two marks, and the list is bounded: a
// reader whose mark is older than what the list still holds learns that it
// cannot tell.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

class Form;

namespace vlt::form {

struct WriteNote {
  // Forms listed since the last mark, by a hash of their address: forms
  // written in turn (the x and the y of each row) are listed once each.
  static constexpr std::size_t kRecent = 256;
  static std::size_t Slot(const Form* form) {
    const auto bits = reinterpret_cast<std::uintptr_t>(form);
    return (bits >> 4) & (kRecent - 1);
  }
  // Whether this thread lists the forms written.
  bool listening = false;
  std::array<const Form*, kRecent> recent{};
};
inline constinit thread_local WriteNote write_note;

// Lists `form`, whose slot of recent forms holds another.
void ListWrite(const Form* form);

// A writable access to `form` (none for rows apart from a form).
inline void NoteWrite(const Form* form) {
  WriteNote& note = write_note;
  if (note.listening && note.recent[WriteNote::Slot(form)] != form) ListWrite(form);
}

// The position in this thread's list of the next form written: an unchanged
// mark means no form was written. Taking one starts the listing.
std::uint64_t WriteMark();

// The forms written from `mark` on, a form perhaps more than once; none when
// the list no longer holds them all.
std::optional<std::span<const Form* const>> WrittenSince(std::uint64_t mark);

// The forms written before `mark` are no longer asked for.
void ForgetWritesBefore(std::uint64_t mark);

}  // namespace vlt::form
