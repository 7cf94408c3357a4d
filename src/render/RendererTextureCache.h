// The renderer's textures as the interface builders release them: a closing
// dialog hands over its "texture" forms, and the GL textures kept for them go.
#pragma once

#include "ui/TextureCache.h"

namespace vlt::render {

class RendererTextureCache : public TextureCache {
 public:
  // Main thread, with the renderer's context current. A texture the renderer
  // does not hold, or holds uninitialised, is left alone: nothing is loaded
  // only to be released.
  void ReleaseTexture(const Form& texture) override;
};

}  // namespace vlt::render
