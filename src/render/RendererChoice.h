// The one window hint GLFW lacks: whether the next context must come from a
// hardware-accelerated renderer or from the system's software renderer.
#pragma once

namespace vlt::render {

// Applies to the contexts created after the call.
void HintRenderer(bool software);

}  // namespace vlt::render
