// The layout walk over form files from outside: whatever the tree (links that
// lead back to themselves, stray markers, panels in panels, odd placement
// values, sequences with any "active" value), a frame ends and the model-matrix
// stack is balanced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "FuzzSupport.h"
#include "form/Form.h"
#include "formfile/Converter.h"
#include "host/LayoutManager.h"
#include "host/NullLayoutRenderer.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::PrepareFormFileLoads();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::shared_ptr<Form> root;
  try {
    vlt::Converter converter;
    root = converter.VltStringToForm(text, fuzz::ScratchFolder(), nullptr);
  } catch (const std::exception&) {
    return 0;  // not a form file: the converter's own target covers that
  }
  if (!root) return 0;
  root->InitializeVpointers(false);

  CoreUI core(root);
  core.SetupTimeline();
  vlt::NullLayoutRenderer renderer;
  LayoutManager layout(core, renderer);
  for (int frame = 0; frame < 3; ++frame) {
    layout.draw(*root);
    if (renderer.depth != 0) std::abort();  // every pushed matrix is popped
  }
  return 0;
}
