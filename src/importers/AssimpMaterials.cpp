// Materials and embedded textures of imported scenes.
#include <assimp/material.h>
#include <assimp/scene.h>
#include <assimp/texture.h>

#include <algorithm>
#include <charconv>
#include <iostream>

#include "form/Form.h"
#include "importers/Assimp.h"
#include "importers/TextureFiles.h"
#include "ui/CoreForms.h"
#include "ui/ImageFile.h"

namespace fs = std::filesystem;

// Indexed by a property's mSemantic, so the order must follow assimp's texture type numbers: 1 is
// "diffuse" and 6 is "normals", which getProperty turns into "texture_normals".
const std::array<std::string, 12> texkey = {"none",     "diffuse",      "specular", "ambient",
                                            "emissive", "height",       "normals",  "shininess",
                                            "opacity",  "displacement", "lightmap", "reflection"};

// These are assimp's full keys. getProperty looks them up whole, then drops the first character
// for the form's name: "$clr.diffuse" becomes "clr.diffuse".
const std::array<std::string, 14> matkey = {
    "?mat.name",         "$mat.opacity",     "$mat.bumpscaling", "$mat.shininess",
    "$mat.reflectivity", "$mat.shinpercent", "$mat.refracti",    "$clr.diffuse",
    "$clr.ambient",      "$clr.specular",    "$clr.emissive",    "$clr.transparent",
    "$clr.reflective",   "$tex.file"};

// Built from matkey, so it must stay below it in this file: globals of one source file are
// initialised in order of definition.
const std::set<std::string> matkeySet(matkey.begin(), matkey.end());

namespace {

// Resolves a texture file named by a scene: the name itself, then below the
// model's folder, then the file name beside the model. Only candidates that
// are regular files of a bounded size are taken; otherwise the name stays.
std::string ResolveTexturePath(std::string text, const fs::path& model_dir) {
  // Scenes may name files with Windows separators; with forward slashes the path splits into
  // folders and file name on other platforms too.
  std::replace(text.begin(), text.end(), '\\', '/');
  const fs::path name(text);
  if (importers::IsOpenableTextureFile(name)) return text;
  // relative_path() drops a leading root, since joining an absolute path would discard model_dir.
  // With the model in "models", "/old/wood.png" is tried as it stands, then as
  // "models/old/wood.png", then as "models/wood.png".
  for (const fs::path& candidate :
       {model_dir / name.relative_path(), model_dir / name.filename()}) {
    if (importers::IsOpenableTextureFile(candidate)) return candidate.string();
  }
  return text;
}

// The embedded texture that "*N" names, or empty (with a message) when the
// scene has no texture N.
std::shared_ptr<Form> EmbeddedTexture(const std::string& reference,
                                      const std::vector<std::shared_ptr<Form>>& textures) {
  // The caller has checked that the reference starts with '*'. The whole rest must be a number:
  // "*3" gives index 3, while "*", "*3a", "*-1" and a number too large for size_t are refused.
  std::size_t index = 0;
  const char* begin = reference.data() + 1;
  const char* end = reference.data() + reference.size();
  const auto [last, error] = std::from_chars(begin, end, index);
  if (error == std::errc() && last == end && begin != end && index < textures.size() &&
      textures[index]) {
    return textures[index];
  }
  std::cerr << "[!] Texture reference " << reference << " names no embedded texture of the scene"
            << std::endl;
  return {};
}

// Takes over the float array instead of copying it. The values are interleaved, with the channels
// of one pixel next to each other; zero sizes and no data make the placeholder for a texture that
// could not be read.
std::shared_ptr<Form> TextureForm(int width, int height, int channels, std::vector<float>&& data) {
  auto texture = std::make_shared<Form>("procedural_texture");
  texture->AddForm(Form("width", static_cast<float>(width)));
  texture->AddForm(Form("height", static_cast<float>(height)));
  texture->AddForm(Form("num_channels", static_cast<float>(channels)));
  Form pixels("data");
  pixels.value = std::move(data);
  texture->AddFormMove(std::move(pixels));
  return texture;
}

}  // namespace

std::vector<std::shared_ptr<Form>> textureLoader(const aiScene* scene) {
  if (scene == nullptr) {
    std::cerr << "[!] Null pointer to Assimp scene" << std::endl;
    return {};
  }
  std::vector<std::shared_ptr<Form>> textures;
  if (scene->mTextures == nullptr) return textures;
  for (unsigned i = 0; i < scene->mNumTextures; ++i) {
    const aiTexture* texture = scene->mTextures[i];
    if (texture == nullptr || texture->pcData == nullptr) {
      // Keeps the positions that "*N" references count.
      textures.push_back(TextureForm(0, 0, 0, {}));
      continue;
    }
    // Assimp marks a compressed texture with a height of 0, so only a positive height means raw
    // texels.
    if (texture->mHeight > 0) {
      // Raw texels, stored blue, green, red, alpha.
      const std::size_t count = std::size_t{texture->mWidth} * texture->mHeight;
      std::vector<float> data;
      data.reserve(count * 4);
      for (std::size_t t = 0; t < count; ++t) {
        const aiTexel& texel = texture->pcData[t];
        // The list fixes the output order as red, green, blue, alpha whatever the order in memory.
        // Bytes are scaled to 0..1, so 255 becomes 1 and 51 becomes 0.2.
        for (unsigned char byte : {texel.r, texel.g, texel.b, texel.a})
          data.push_back(byte / 255.0f);
      }
      textures.push_back(TextureForm(static_cast<int>(texture->mWidth),
                                     static_cast<int>(texture->mHeight), 4, std::move(data)));
      continue;
    }
    // A compressed image file of mWidth bytes, decoded with the file's own channels.
    ImageFile<unsigned char> image;
    // The string is built with an explicit length because image data may contain zero bytes, which
    // would otherwise end it early.
    image.loadstring(std::string(reinterpret_cast<const char*>(texture->pcData), texture->mWidth));
    if (image.width == 0 || !image.pixels) {
      std::cerr << "[!] Reading the texture file failed." << std::endl;
      // A failed decode also gets a placeholder, so that "*2" still means the third texture.
      textures.push_back(TextureForm(0, 0, 0, {}));
      continue;
    }
    std::vector<float> data(static_cast<std::size_t>(image.width) * image.height *
                            image.channel_count);
    for (std::size_t b = 0; b < data.size(); ++b) data[b] = image.pixels[b] / 255.0f;
    textures.push_back(
        TextureForm(image.width, image.height, image.channel_count, std::move(data)));
  }
  return textures;
}

std::shared_ptr<Form> getProperty(const aiMaterial* material, const aiMaterialProperty* property,
                                  const fs::path& modelDir) {
  if (material == nullptr) {
    std::cerr << "[!] Null pointer to a material" << std::endl;
    return {};
  }
  if (property == nullptr) {
    std::cerr << "[!] Null pointer to a material property" << std::endl;
    return {};
  }
  const std::string key(property->mKey.C_Str());
  // A key outside the list gives an empty result, which materialLoader skips.
  if (matkeySet.count(key) == 0) return {};
  auto form = std::make_shared<Form>(key.substr(1));
  if (property->mType == aiPTI_Float) {
    // mDataLength is in bytes: 4 is a single number, 12 or 16 a colour, and other lengths are not
    // converted.
    const unsigned floats = property->mDataLength / 4;
    if (floats == 1) {
      float value = 0.0f;
      unsigned max = 1;
      if (aiGetMaterialFloatArray(material, key.c_str(), 0, 0, &value, &max) == aiReturn_SUCCESS) {
        form->value[0] = value;
      }
      return form;
    }
    if (floats == 3 || floats == 4) {
      // The colour starts as zeros, so a failed read gives black. Alpha is read but not passed on.
      aiColor4D color;
      aiGetMaterialColor(material, key.c_str(), 0, 0, &color);
      form->AddForm(CoreForms::BuildColor(color.r, color.g, color.b, "color"));
      return form;
    }
    return {};
  }
  // mIndex counts the textures of one kind, so only the first is kept: a second diffuse texture,
  // with index 1, is dropped.
  if (property->mType != aiPTI_String || property->mIndex != 0) return {};
  aiString text;
  if (aiGetMaterialString(material, key.c_str(), property->mSemantic, 0, &text) != aiReturn_SUCCESS)
    return {};
  const std::string word(text.C_Str());
  // Semantic 0 means the property belongs to no texture, as with the material's name; its text is
  // stored directly.
  if (property->mSemantic == 0) {
    form->word[0] = word;
    return form;
  }
  // Texture types numbered 12 and above have no entry in texkey and are not converted.
  if (property->mSemantic >= texkey.size()) return {};
  auto texture = std::make_shared<Form>("texture_" + texkey[property->mSemantic]);
  // An embedded reference such as "*0" is passed on unchanged, for materialLoader to look up; only
  // file names are resolved on disk.
  texture->word[0] = !word.empty() && word[0] == '*' ? word : ResolveTexturePath(word, modelDir);
  return texture;
}

std::shared_ptr<Form> materialLoader(const aiMaterial* material,
                                     const std::vector<std::shared_ptr<Form>>& textures,
                                     const std::string& modelPath) {
  if (material == nullptr) {
    std::cerr << "[!] Null pointer to Assimp material" << std::endl;
    return {};
  }
  auto form = std::make_shared<Form>("_material", true);
  // A filesystem error ends the property loop, but the form is still completed below with the
  // properties converted so far.
  try {
    const fs::path model_dir = fs::path(modelPath).parent_path();
    for (unsigned i = 0; i < material->mNumProperties && material->mProperties != nullptr; ++i) {
      const aiMaterialProperty* property = material->mProperties[i];
      std::shared_ptr<Form> converted = getProperty(material, property, model_dir);
      if (!converted) continue;
      if (property->mSemantic != 0) {
        // Copied because the text is cleared below, once it has moved into a "path" child or been
        // replaced by the embedded texture's form.
        const std::string word = converted->word[0];
        std::shared_ptr<Form> source = !word.empty() && word[0] == '*'
                                           ? EmbeddedTexture(word, textures)
                                           : std::make_shared<Form>("path", word);
        // Without a source the whole texture is left out of the material, not just its image.
        if (!source) continue;
        converted->word[0].clear();
        converted->AddForm(source);
        converted->AddForm(Form("unfiltered", "false"));
        converted->AddForm(Form("color_remap"));
      }
      form->AddForm(converted);
    }
  } catch (const fs::filesystem_error& error) {
    std::cerr << "[!] " << error.what() << std::endl;
  }
  // The counterpart of the "vpointer" text that MeshOfFaces writes from the same uuid.
  form->AddForm(Form("vpointed", std::to_string(form->uuid[0])));
  form->AddForm(Form("skip_children"));
  // Looked up after the loop, since the name is itself one of the converted properties:
  // "?mat.name" arrives as the child "mat.name".
  if (const Form* name = form->GetPropertyPointer("mat.name"))
    form->word[0] = name->word.empty() ? "" : name->word[0];
  return form;
}
