// The module "vmodule": the form tree, the Timeline, the Keras manager and the
// form builders as Python sees them.
#pragma once

namespace vlt::python {

// Adds "vmodule" to the interpreter's built-in modules; before the start.
void RegisterVModule();

}  // namespace vlt::python
