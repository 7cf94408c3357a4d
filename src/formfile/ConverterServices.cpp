// The converter's calls into the core UI, the Timeline and the model code.

#include "formfile/ConverterServices.h"

#include <stdexcept>

namespace vlt::detail {

void PostLoadStatus(CoreUI* core) {
  if (core == nullptr) return;
}

std::optional<std::string> LoadedModelBytes(CoreUI* core, unsigned long long) {
  if (core == nullptr) return std::nullopt;
  return std::nullopt;
}

std::unique_ptr<ModelLoad> BeginModelLoad(CoreUI&, std::string_view) {
  throw std::runtime_error("[!] Error: model elements cannot be loaded: the model loader is not available");
}

}  // namespace vlt::detail
