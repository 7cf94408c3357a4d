// Image files into forms: a decoded image becomes a textured "quad_compact",
// a list of files an "image_stack". The form-file converter's image members
// forward here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "form/Form.h"
#include "ui/ImageFile.h"

namespace vlt::importers {

// Whether the whole path ends in one of the decodable image endings
// (case-sensitive).
bool RegexMatchImage(const std::string& path);

// A "quad_compact" of 0.01 units per pixel holding the pixels (bytes / 255)
// in its "texture"; empty, with a console message, when the image holds no
// pixels.
std::shared_ptr<Form> LoadImageFile(const ImageFile<unsigned char>& image);

// The images side by side along -x in an "image_stack"; empty for an empty
// list. `with_vertices` adds a per-pixel point form to every image;
// `with_components` is accepted and adds nothing.
std::shared_ptr<Form> LoadImageFiles(const std::vector<std::string>& paths,
                                     bool with_components = false, bool with_vertices = false);

}  // namespace vlt::importers
