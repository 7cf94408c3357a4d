// The renderer's textures as the interface builders see them. A closing
// dialog releases the GL textures of its "texture" forms; the renderer, which
// owns the GL context and sits above this layer, installs itself on the CoreUI
// when it starts. Without a renderer no texture is held, so none is released.
#pragma once

class Form;

namespace vlt {

class TextureCache {
 public:
  virtual ~TextureCache() = default;

  // Main thread. Destroys the texture the renderer keeps for a "texture" form
  // (the file texture of the path its first word names, else the texture built
  // from its data) when that texture is initialised; any other is skipped.
  virtual void ReleaseTexture(const Form& texture) = 0;
};

}  // namespace vlt
