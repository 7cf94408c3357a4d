#include "render/RendererTextureCache.h"

#include "form/Form.h"
#include "form/FormFields.h"
#include "render/RendererOpenGL3.h"

namespace vlt::render {

void RendererTextureCache::ReleaseTexture(const Form& texture) {
  // A file texture by its path, else the one built from the form's pixels.
  Texture* held = nullptr;
  if (const std::string& path = FirstWord(texture); !path.empty()) {
    auto found = RendererOpenGL3::file_textures.find(path);
    if (found != RendererOpenGL3::file_textures.end()) held = &found->second;
  } else {
    auto found = RendererOpenGL3::procedural_textures.find(FirstUuid(texture));
    if (found != RendererOpenGL3::procedural_textures.end()) held = &found->second;
  }
  if (held != nullptr && held->isInitialized()) held->destroy();
}

}  // namespace vlt::render
