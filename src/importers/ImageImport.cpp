/*
 * Turns a list of image paths into one "image_stack" form. Each path that exists and yields a quad
 * becomes an "image" form holding its size, transform and quad, and a path that fails is skipped
 * so that the others still load. InitializeVpointers runs once, after the last form has been
 * added.
 */
#include "importers/ImageImport.h"

#include <filesystem>
#include <iostream>
#include <numbers>

#include "formfile/Converter.h"
#include "ui/CoreForms.h"

namespace vlt::importers {

bool RegexMatchImage(const std::string& path) {
  return Converter::RegexMatchImage(path);
}

std::shared_ptr<Form> LoadImageFiles(const std::vector<std::string>& paths, bool with_components,
                                     bool with_vertices) {
  // The stack's iterator and manipulation components are reached by no
  // command or message; the flag is accepted for the callers and adds nothing.
  (void)with_components;
  if (paths.empty()) return {};
  const int count = static_cast<int>(paths.size());

  auto stack = std::make_shared<Form>("image_stack");
  stack->AddFormMove(CoreForms::BuildPosition(0.0f, 0.0f, 0.0f));
  for (int i = 0; i < count; ++i) {
    const std::string& path = paths[static_cast<std::size_t>(i)];
    // Position and stack_index both follow the path's place in the list, so a skipped file leaves
    // a gap: with the second of three missing, the images stand at 0 and -2.
    const float x = -static_cast<float>(i);
    std::error_code error;
    // The overload with an error code reports a bad path through the status instead of throwing
    // out of the loop.
    const auto status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status)) {
      std::cout << "Could not load image with filepath " << path << std::endl;
      continue;
    }
    ImageFile<unsigned char> image;
    image.load(path, true);

    auto image_form = std::make_shared<Form>("image");
    image_form->AddFormMove(Form("width", static_cast<float>(image.width)));
    image_form->AddFormMove(Form("height", static_cast<float>(image.height)));
    image_form->AddFormMove(CoreForms::BuildScale(1.0f, 1.0f, 1.0f));
    image_form->AddFormMove(CoreForms::BuildPosition(x, 0.0f, 0.0f));
    // A lone image is not turned; from two paths on, each is turned a quarter about y. Skipped
    // paths count here and in stack_size.
    const float turn = count >= 2 ? std::numbers::pi_v<float> / 2.0f : 0.0f;
    image_form->AddFormMove(CoreForms::BuildRotation(0.0f, turn, 0.0f));

    std::shared_ptr<Form> quad = CoreForms::BuildImageQuad(image);
    if (!quad) continue;
    quad->AddFormMove(Form("uuid_to_render", 1.0f));
    image_form->AddForm(quad);
    if (with_vertices) {
      image_form->AddFormMove(CoreForms::BuildImageVertex(glm::vec3(x, 0.0f, 0.0f), image, false));
    }
    image_form->AddFormMove(Form("stack_index", static_cast<float>(i)));
    stack->AddForm(image_form);
  }
  stack->AddFormMove(Form("stack_size", static_cast<float>(count)));
  stack->InitializeVpointers(false);
  return stack;
}

}  // namespace vlt::importers
