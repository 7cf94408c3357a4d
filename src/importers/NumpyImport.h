// NumPy arrays into forms. The central product is the "tensor" form: "data"
// (one row per element), "shape" (one row per dimension) and "type" (the
// element type's word). The form-file converter's NumPy members forward here.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "form/Form.h"
#include "importers/NpyReader.h"

namespace vlt::importers {

// The "tensor" form of a record; empty, with a console message, for an
// element type that has no type word. A non-empty requested type that differs
// from the array's own only prints a warning. The flag changes nothing.
std::shared_ptr<Form> NpyArrayToForm(const cnpy::NpyArray& array, const std::string& requested_type,
                                     bool flag = false);

// The "tensor" form of a complete ".npy" file image held in memory; never
// reads past `length`. Empty, with "npy error: " and the reason, on failure.
std::shared_ptr<Form> LoadNumpyBytes(const unsigned char* bytes, std::size_t length,
                                     bool flag = false);

// The "tensor" form of one ".npy" file; empty on failure ("npy error: ").
std::shared_ptr<Form> LoadNpyToTensor(const std::string& path, const std::string& requested_type,
                                      bool flag = false);

// With an empty key, the "tensors" form of every supported array of the
// archive in name order; with a key, the "tensor" form of that array. Empty on
// failure ("npz error: ").
std::shared_ptr<Form> LoadNpzToTensor(const std::string& path, const std::string& key,
                                      const std::string& requested_type, bool flag = false);

// ".npy" or ".npz" by the path's ending (case-sensitive); empty for any other.
std::shared_ptr<Form> LoadNumpy(const std::string& path, bool flag = false);

// The form-file layout: "dim_<i>" forms under the target's "shape" (made when
// the target has none) and a fused "data" child of the array's elements,
// converted by their type. Throws std::runtime_error when the archive cannot
// be read or the array's type has no conversion; a key that names no array
// adds nothing.
void LoadNpz(Form& target, const std::string& path, const std::string& key);

}  // namespace vlt::importers
