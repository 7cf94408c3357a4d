// Writing one tensor to a NumPy ".npy" file as 32-bit floats.
#pragma once

#include <span>
#include <string>

namespace vlt::visual {

// The path with ".npy" appended unless it already ends in ".npy" exactly.
std::string NpyExportPath(const std::string& chosen);

// Writes the elements with the shape's sizes; returns an empty text on
// success, else why nothing was written (the data does not hold exactly the
// shape's element count, or the file cannot be written).
std::string WriteTensorNpy(const std::string& path, std::span<const float> shape,
                           std::span<const float> data);

}  // namespace vlt::visual
