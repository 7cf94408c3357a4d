// What the form-file codec needs of a CoreUI it loads for: the load-status panel, counted
// through a Timeline task, and the registry of loaded models with the CoreUI's model service.
#pragma once

namespace vlt {

// Installs them for the codec (vlt::InstalledCoreLoadServices), once per process. Every CoreUI
// constructor calls it, so a CoreUI handed to the converter always finds them.
void InstallCoreLoadServices();

}  // namespace vlt
