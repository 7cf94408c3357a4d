// Reading a file's bytes through a descriptor the caller opened and checked.
#pragma once

#include <string>

namespace vlt {

// Fills `bytes`, sized to the file's length beforehand, from `fd`'s position,
// reading again where a signal interrupted. A file that shrank meanwhile leaves
// `bytes` as long as what was there. Returns 0, or the errno value of a failed read.
int ReadAll(int fd, std::string& bytes);

}  // namespace vlt
