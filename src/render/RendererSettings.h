// Process-wide renderer settings, fixed at start: nothing in the program
// changes them while it runs.
#pragma once

namespace Global::Renderer {

// Image-based lighting in place of the plain "ibl" program.
inline bool metal_shader = false;
inline float roughness = 0.2f;
inline float metalness = 0.55f;
// Selected meshes are drawn as wireframe too.
inline bool wireframe_on_select = true;
// Read by form printing.
inline bool Collapsible_text = true;
// Point clouds fall back to the "default" texture instead of none.
inline bool use_default_texture_fallback = false;
// Kept with the record; no part of the renderer reads them.
inline bool fps = true;
inline bool Text = true;
inline bool Edge = true;
inline bool Face = true;
inline float Text_weight = 0.0f;

}  // namespace Global::Renderer
