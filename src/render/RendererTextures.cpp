// Textures named by forms (image files and procedural pixel data), colour
// remapping, and the font atlases bound for text.
#include <GLFW/glfw3.h>

#include <cmath>
#include <iostream>
#include <set>
#include <stdexcept>

#include "form/FormFields.h"
#include "render/FormRows.h"
#include "render/GLDebug.h"
#include "render/RendererOpenGL3.h"

namespace {

constexpr auto kFileRetryDelay = std::chrono::seconds(3);

// Whether this request re-uploads: "once" does so a single time (the word
// becomes "false"), "false" never, any other word every time.
bool TakeReloadDecision(const Form& texture) {
  const Form* reload = texture.GetPropertyPointer("reload");
  if (reload == nullptr) return false;
  const std::string& word = vlt::FirstWord(*reload);
  if (word == "false") return false;
  if (word == "once") {
    // The texture form lives in the tree the renderer draws; the switch is
    // part of its state.
    vlt::SetFirstWord(const_cast<Form&>(*reload), "false");
  }
  return true;
}

bool WantsNearestFiltering(const Form& texture) {
  const Form* unfiltered = texture.GetPropertyPointer("unfiltered");
  return unfiltered != nullptr && vlt::FirstWord(*unfiltered) != "false";
}

// The pixel values of a procedural texture as they are now: "data" itself,
// or the form its "vpointer" links to. Read at every upload, never kept.
const std::vector<float>* PixelValues(const Form& texture, const std::string& label) {
  const Form* data = texture.GetPropertyPointer("data");
  if (data == nullptr) return nullptr;
  if (const Form* pointer = data->GetPropertyPointer("vpointer")) {
    std::shared_ptr<Form> target = pointer->link.lock();
    if (!target) {
      std::cerr << "[!] Invalid data vpointer in " << label << "\n";
      return nullptr;
    }
    // The linked form is owned by the tree, which outlives this frame.
    return &static_cast<const std::vector<float>&>(target->value);
  }
  return &static_cast<const std::vector<float>&>(data->value);
}

// Uploads the values as a float texture, unless they cannot be what the
// texture says it is: then the old image stays and the refusal is reported
// once per texture form.
bool UploadProcedural(Texture& texture, std::uint64_t key, int w, int h, int channels,
                      const std::vector<float>& values) {
  static std::set<std::uint64_t> refused;
  const int components = channels >= 1 && channels <= 4 ? channels : 4;
  const long long texels = static_cast<long long>(w) * h;
  const int limit = GLObject::GLContext.maxTextureSize();
  const bool sane = w > 0 && h > 0 && w <= limit && h <= limit && texels <= kMaxProceduralTexels &&
                    static_cast<long long>(values.size()) >= texels * components;
  if (!sane) {
    if (refused.insert(key).second) {
      std::cerr << "[!] Texture " << key << ": refusing " << w << " x " << h << " x " << channels
                << " from " << values.size() << " values; the old image stays\n";
    }
    return false;
  }
  refused.erase(key);
  texture.width = w;
  texture.height = h;
  texture.channels = channels;
  texture.internalFormat = GL_RGBA32F;
  texture.format = PixelFormatForChannels(channels);
  texture.dataType = GL_FLOAT;
  glBindTexture(texture.type, texture.id);
  glTexImage2D(texture.type, 0, GL_RGBA32F, w, h, 0, texture.format, GL_FLOAT, values.data());
  if (texture.mipmaps) glGenerateMipmap(texture.type);
  glFinish();
  RendererOpenGL3::uploaded_bytes +=
      static_cast<std::uint64_t>(texels) * components * sizeof(float);
  vlt::gl::CheckError("procedural texture upload");
  return true;
}

// Nearest or mipmapped linear filtering, switched only when it differs.
void ApplyFiltering(Texture& texture, bool unfiltered) {
  if (texture.mipmaps != unfiltered) return;
  texture.mipmaps = !unfiltered;
  texture.setParameterDefaults();
  if (unfiltered) {
    glTexParameteri(texture.type, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(texture.type, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  } else if (texture.width > 0 && texture.height > 0) {
    // Filtering with mipmaps needs them, also when the pixels came unfiltered.
    glGenerateMipmap(texture.type);
  }
}

}  // namespace

Texture* RendererOpenGL3::getTexture(const Form& texture_form) {
  static const std::string kNone;
  const std::string& remap = vlt::render::ChildWord(texture_form, "color_remap", kNone);
  const bool unfiltered = WantsNearestFiltering(texture_form);
  const std::string& path = vlt::FirstWord(texture_form);
  if (!path.empty()) {
    return getTexture(path, TakeReloadDecision(texture_form), unfiltered, remap);
  }

  const std::uint64_t key = vlt::FirstUuid(texture_form);
  Texture& texture = procedural_textures[key];
  const bool reload = TakeReloadDecision(texture_form);
  if (!texture.isInitialized() || texture_form.HasProperty("reparse")) {
    if (!texture.isInitialized()) {
      texture.initialize<unsigned char>(0, 0, GL_RGBA, GL_RGBA, "VLT Texture 2D");
    }
    const int w = vlt::render::WholeInt(vlt::render::ChildValue(texture_form, "width", 1.0f));
    const int h = vlt::render::WholeInt(vlt::render::ChildValue(texture_form, "height", 1.0f));
    const int channels =
        vlt::render::WholeInt(vlt::render::ChildValue(texture_form, "num_channels", 4.0f));
    if (const std::vector<float>* values = PixelValues(texture_form, texture.label)) {
      UploadProcedural(texture, key, w, h, channels, *values);
    } else {
      // No pixels: the size is recorded and nothing is uploaded.
      texture.width = w;
      texture.height = h;
      texture.channels = channels;
    }
  } else if (reload) {
    if (const std::vector<float>* values = PixelValues(texture_form, texture.label)) {
      UploadProcedural(texture, key, texture.width, texture.height, texture.channels, *values);
    }
  }
  texture.remapName = remap;
  ApplyFiltering(texture, unfiltered);
  return &texture;
}

Texture* RendererOpenGL3::getTexture(const std::string& path, bool reload, bool unfiltered,
                                     std::string_view remap) {
  auto entry = file_textures.find(path);
  if (entry == file_textures.end()) entry = file_textures.emplace(path, Texture()).first;
  Texture& texture = entry->second;

  if (!texture.isInitialized()) {
    // A file that failed is tried again after a pause, not on every frame.
    const auto now = std::chrono::steady_clock::now();
    auto failed = file_texture_failures.find(path);
    const bool waiting =
        failed != file_texture_failures.end() && now - failed->second < kFileRetryDelay;
    if (!waiting) {
      if (texture.initializeFromFile(path, "VLT Texture 2D")) {
        ApplyFiltering(texture, unfiltered);
        if (failed != file_texture_failures.end()) file_texture_failures.erase(failed);
      } else {
        if (failed == file_texture_failures.end()) {
          std::cerr << "[!] Cannot load the texture file '" << path << "'\n";
          failed = file_texture_failures.emplace(path, now).first;
        }
        failed->second = now;
      }
    }
  } else {
    if (auto kept = kept_file_textures.find(path); kept != kept_file_textures.end()) {
      ApplyFiltering(texture, unfiltered);
      kept_file_textures.erase(kept);
    }
    if (reload) texture.reloadFromFile("");
  }
  texture.remapName = remap;
  return &texture;
}

namespace {

// GL storage belongs to the thread that holds the context: a release
// elsewhere is refused before anything changes.
void DestroyOnContextThread(Texture& texture) {
  if (!texture.isInitialized()) return;
  if (glfwGetCurrentContext() == nullptr) {
    throw std::logic_error(
        "a texture can be released only on the thread that holds the GL context");
  }
  texture.destroy();
}

}  // namespace

void RendererOpenGL3::releaseTexture(const Form& texture_form) {
  const std::string& path = vlt::FirstWord(texture_form);
  if (!path.empty()) {
    auto entry = file_textures.find(path);
    if (entry != file_textures.end()) DestroyOnContextThread(entry->second);
    return;
  }
  // A procedural texture's id is not drawn again once its form is replaced.
  auto entry = procedural_textures.find(vlt::FirstUuid(texture_form));
  if (entry == procedural_textures.end()) return;
  DestroyOnContextThread(entry->second);
  procedural_textures.erase(entry);
}

void RendererOpenGL3::BindRemapTexture(ShaderProgram& program, const Texture& texture) {
  if (texture.remapName.empty()) return;
  auto remap = file_textures.find(texture.remapName);
  if (remap == file_textures.end() || !remap->second.isInitialized()) return;
  program.set("in_use_remap_texture", 1);
  program.set("in_remap_texture", TexImageUnit{3});
  glActiveTexture(GL_TEXTURE3);
  glBindTexture(remap->second.type, remap->second.id);
  glActiveTexture(GL_TEXTURE0);
}

void RendererOpenGL3::setShaderFont(ShaderProgram& program, const FontKey& font,
                                    std::map<FontKey, FontBin>& font_map) {
  glUseProgram(program.id);
  const FontBin& entry = font_map[font];
  const Texture* atlas = getTexture(entry.atlas_path, false, false, "");
  program.set("in_texture", TexImageUnit{1});
  program.set("in_glyph_grid", entry.glyph_grid);
  program.set("in_discard_by_alpha", font.second);
  program.set("in_glyph_runs", TexImageUnit{FontBin::kRunTextureUnit});
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(atlas->type, atlas->isInitialized() ? atlas->id : 0);
  glActiveTexture(GL_TEXTURE0);
}
