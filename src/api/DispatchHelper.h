// The parts of an "Onnx" request that are not the model itself: the input
// tensors the client sends with it and the explanation previews of its nodes.
#pragma once

#include <memory>

class Form;
namespace veltra {
class Vobj;
}

class DispatchHelper {
 public:
  // The request's inputs, tried in this order: a ".npy"/".npz" file path
  // (a "tensor" or "tensors" form), ".npy" bytes (a "tensor"), a dictionary
  // of named ".npy" arrays (a "tensors" form, each tensor with a "key").
  // Empty when the request carries none, or when the dictionary is malformed
  // (logged as "[!E-U003] …"). Socket thread: touches no live form. A file
  // that cannot be read throws.
  static std::shared_ptr<Form> HandleONNXInputs(const veltra::Vobj& request);
  // Puts each preview of the request into `map` (a model graph's
  // "xai_preview_map"): per node an entry named "<node>_xai_previews" with
  // the link target "<node>_xai_map_pointer" and, per kind, a slot
  // "xai_<kind>_preview" holding the preview's textured quad. Main thread.
  static void HandleXAIPreview(const veltra::Vobj& request, std::shared_ptr<Form> map);
};
