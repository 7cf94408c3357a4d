/*
 * Keeps one process-wide slot for each kind of service and routes the codec's calls through them.
 * Each call fetches the service anew, so one installed later is picked up by the next call. The
 * shared pointer it gets keeps the service alive until the call ends, even if the slot changes
 * meanwhile.
 */
#include "formfile/ConverterServices.h"

#include <iostream>

namespace vlt {

ServiceSlot<CoreLoadServices>& InstalledCoreLoadServices() {
  // Built on first use, so an installer may run during static initialisation, whatever the order
  // of the source files.
  static ServiceSlot<CoreLoadServices> slot;
  return slot;
}

ServiceSlot<DataIncludes>& InstalledDataIncludes() {
  static ServiceSlot<DataIncludes> slot;
  return slot;
}

namespace detail {

void PostLoadStatus(CoreUI* core) {
  if (core == nullptr) return;
  if (std::shared_ptr<CoreLoadServices> services = InstalledCoreLoadServices().Get()) {
    services->PostLoadStatus(*core);
  }
}

std::optional<std::string> LoadedModelBytes(CoreUI* core, unsigned long long model_uuid) {
  if (core == nullptr) return std::nullopt;
  std::shared_ptr<CoreLoadServices> services = InstalledCoreLoadServices().Get();
  return services ? services->LoadedModelBytes(*core, model_uuid) : std::nullopt;
}

std::unique_ptr<ModelLoad> BeginModelLoad(CoreUI& core, std::string_view model_bytes) {
  std::shared_ptr<CoreLoadServices> services = InstalledCoreLoadServices().Get();
  return services ? services->BeginModelLoad(core, model_bytes) : nullptr;
}

std::shared_ptr<DataIncludes> DataIncludeReaders(const std::string& path) {
  std::shared_ptr<DataIncludes> readers = InstalledDataIncludes().Get();
  if (!readers) {
    std::cerr << "[!] Error: data include \"" << path
              << "\" was skipped: no data importers are installed.\n";
  }
  return readers;
}

}  // namespace detail
}  // namespace vlt
