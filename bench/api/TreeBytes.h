// The memory a scene object holds in the tree, counted as the benchmarks
// report it against the bytes of the request it came from.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>

#include "form/Form.h"

namespace bench {

// The bytes a form tree holds in its own arrays and nodes; arrays shared with
// other forms count once.
inline std::size_t TreeBytes(const Form& form, std::unordered_set<const Form*>& seen) {
  if (!seen.insert(&form).second) return 0;
  std::size_t bytes = sizeof(Form) + form.type.capacity();
  bytes += form.value.capacity() * sizeof(float);
  bytes += form.uuid.capacity() * sizeof(unsigned long long);
  bytes += form.word.capacity() * sizeof(std::string);
  for (std::size_t i = 0; i < form.word.stored(); ++i) {
    const std::string& word = form.word[i];
    if (word.capacity() > std::string().capacity()) bytes += word.capacity();
  }
  for (const auto& child : form.subforms.children) {
    if (child) bytes += sizeof(child) + TreeBytes(*child, seen);
  }
  return bytes;
}

inline std::size_t TreeBytes(const Form& form) {
  std::unordered_set<const Form*> seen;
  return TreeBytes(form, seen);
}

}  // namespace bench
