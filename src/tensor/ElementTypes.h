// The tensor element types by their ONNX code and the names "type" forms carry.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace vlt {

inline constexpr std::array<std::string_view, 17> kElementTypeNames = {
    "UNDEFINED", "FLOAT",  "UINT8",     "INT8",       "UINT16",  "INT16",
    "INT32",     "INT64",  "STRING",    "BOOL",       "FLOAT16", "DOUBLE",
    "UINT32",    "UINT64", "COMPLEX64", "COMPLEX128", "BFLOAT16"};

// "UNDEFINED" for a code outside 0-16.
inline std::string_view ElementTypeName(int code) {
  return code >= 0 && code < static_cast<int>(kElementTypeNames.size()) ? kElementTypeNames[code]
                                                                        : kElementTypeNames[0];
}

// 0 (UNDEFINED) for a name that is not one of the 17.
inline int ElementTypeCode(std::string_view name) {
  for (std::size_t i = 0; i < kElementTypeNames.size(); ++i) {
    if (kElementTypeNames[i] == name) return static_cast<int>(i);
  }
  return 0;
}

}  // namespace vlt
