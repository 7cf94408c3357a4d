// Image files into forms: a list of files becomes an "image_stack" of
// textured quads (CoreForms::BuildImageQuad). The form-file converter's image
// members forward here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "form/Form.h"

namespace vlt::importers {

// Whether the whole path ends in one of the decodable image endings
// (case-sensitive).
bool RegexMatchImage(const std::string& path);

// The images side by side along -x in an "image_stack"; empty for an empty
// list. `with_vertices` adds a per-pixel point form to every image;
// `with_components` is accepted and adds nothing.
std::shared_ptr<Form> LoadImageFiles(const std::vector<std::string>& paths,
                                     bool with_components = false, bool with_vertices = false);

}  // namespace vlt::importers
