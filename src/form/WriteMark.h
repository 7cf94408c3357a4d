#pragma once

// A count of the changes this thread made to forms: their values, words,
// ids, types and children. The drawing reads it to learn whether anything
// could have changed since it last looked: any writable access counts,
// whether it then writes or not, so that an unchanged count means no form was
// changed. Only the main thread touches the live tree; other threads count
// their own detached forms, which reach the tree through a change of
// children, counted where it is made.

#include <cstdint>

namespace vlt::form {

inline thread_local std::uint64_t write_mark = 0;

inline void NoteWrite() {
  ++write_mark;
}
inline std::uint64_t WriteMark() {
  return write_mark;
}

}  // namespace vlt::form
