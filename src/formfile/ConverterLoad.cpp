// Loading form files: from the embedded-file table or the disk, element by
// element, with includes, data files and models.

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/Base64.h"
#include "formfile/Compression.h"
#include "formfile/Converter.h"
#include "formfile/ConverterServices.h"
#include "formfile/CoreFiles.h"
#include "formfile/VltFormat.h"

namespace vlt {
namespace {

namespace fs = std::filesystem;

// The directory part of an include word: up to and including its last separator.
std::string DirectoryPart(const std::string& word) {
  std::size_t last = word.find_last_of("/\\");
  return last == std::string::npos ? "" : word.substr(0, last + 1);
}

// Form-file includes name resource files: a path must stay inside the
// resources folder, or inside the folder of the file being loaded (a user's
// file on disk, named by an absolute or a relative folder). Only includes
// relative to that folder pass it: a folder made from an include's own word
// must not vouch for the path made from the same word.
std::string CheckedResourcePath(const std::string& path, const std::string& folder) {
  auto normal_of = [](std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return fs::path(text).lexically_normal();
  };
  auto stays_below = [](const fs::path& relative) {
    return !relative.empty() && relative.is_relative() && *relative.begin() != "..";
  };
  fs::path normal = normal_of(path);
  if (stays_below(normal)) return normal.generic_string();
  if (!folder.empty()) {
    fs::path base = normal_of(folder);
    if (normal.is_absolute() == base.is_absolute() && stays_below(normal.lexically_relative(base)))
      return normal.generic_string();
  }
  throw std::runtime_error("[!] Error: include \"" + path + "\" leaves the resources folder; not loaded");
}

// Counts one level of nesting for as long as it lives.
class DepthGuard {
 public:
  DepthGuard(int& depth, int limit, const char* what) : depth_(depth) {
    if (++depth_ > limit) {
      --depth_;
      throw std::runtime_error(std::string("[!] Error: ") + what + " nested deeper than " + std::to_string(limit) +
                               " levels; not loaded");
    }
  }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  int& depth_;
};

// Rows named by "fused" come from the file: refuse absurd counts before allocating them.
bool RowCountAllowed(std::size_t rows) {
  std::size_t limit = std::min<std::size_t>(DecodeSizeLimit() / sizeof(float), INT32_MAX);
  if (rows <= limit) return true;
  std::cerr << "[!] Error: row count " << rows << " exceeds the limit of " << limit << "; rows not restored.\n";
  return false;
}

}  // namespace

std::shared_ptr<Form> Converter::LoadAndInit(const std::string& path, const std::string& folder, CoreUI* core) {
  std::shared_ptr<Form> root = VLTToForm(path, folder, core);
  root->InitializeVpointers(false);
  root->DeleteAllFormsByType("history", false, true);
  root->DeleteAllFormsByType("was_edited", false, true);
  return root;
}

std::shared_ptr<Form> Converter::VLTToForm(const std::string& path, const std::string& folder, CoreUI* core) {
  DepthGuard depth(include_depth_, kMaxIncludeDepth, "includes (an include cycle?)");
  std::shared_ptr<Form> result;
  if (std::optional<std::string> text = CoreFiles::GetEmbeddedFileAsString(path)) {
    result = VltStringToForm(*text, folder, core);
  } else {
    ptree tree;
    vltformat::FileToPtree(path, tree);
    result = PtreeToForm(tree, folder, core);
  }
  if (!result) throw std::runtime_error("[!] Error loading vlt to form");
  return result;
}

std::shared_ptr<Form> Converter::VltStringToForm(std::string_view text, std::string_view folder, CoreUI* core) {
  ptree tree;
  vltformat::StringToPtree(text, tree);
  return PtreeToForm(tree, folder, core);
}

const std::pair<const std::string, boost::property_tree::ptree>* Converter::FirstElement(const ptree& tree) {
  for (const auto& child : tree) {
    if (child.first != "<xmlcomment>" && child.first != "<xmlattr>") return &child;
  }
  return nullptr;
}

std::shared_ptr<Form> Converter::PtreeToForm(const ptree& tree, std::string_view folder, CoreUI* core) {
  const ptree::value_type* first = FirstElement(tree);
  if (first == nullptr) return nullptr;
  const auto& [key, node] = *first;
  auto root = Form::MakeRoot(TypeFromElementName(key));
  SingleTreeNodeToForm(node, *root, true, core);
  TreeToForm(node, root, std::string(folder), false, core);
  return root;
}

void Converter::TreeToForm(const ptree& node, const std::shared_ptr<Form>& parent, std::string folder, bool replace,
                           CoreUI* core) {
  DepthGuard depth(element_depth_, static_cast<int>(vltformat::kMaxXmlDepth), "elements");
  for (const auto& [key, element] : node) {
    if (key == "<xmlattr>" || key == "<xmlcomment>") continue;

    // Read the element's own attributes.
    Form form(TypeFromElementName(key));
    SingleTreeNodeToForm(element, form, true, core);

    // A one-value form takes the parent's row count unless "fused" says otherwise.
    if (form.value.size() == 1) {
      long long fused = -1;
      if (auto text = element.get_optional<std::string>("<xmlattr>.fused")) {
        try {
          // Blanks around the number are accepted, as by the element reader.
          std::string trimmed = text->substr(0, text->find_last_not_of(" \t\n\v\f\r") + 1);
          std::size_t used = 0;
          long long parsed = std::stoll(trimmed, &used);
          if (used == trimmed.size()) fused = parsed;
        } catch (const std::exception&) {
        }
      }
      std::size_t rows = fused >= 0 ? static_cast<std::size_t>(fused) : parent->value.size();
      if (rows > 1 && RowCountAllowed(rows)) form.FusedResize(static_cast<int>(rows), form.value[0], true, false);
    }

    // Dispatch on the element's type.
    const std::string first_word = FirstWord(form);
    if (form.type == "model" && !first_word.empty() && first_word != "model") {
      if (ReadModelElement(element, form, parent, folder, core)) continue;
    } else if (form.type == "vcomponent" || form.type == "vtransform") {
      ReadInclude(element, form, parent, folder, core);
      continue;
    }

    // An ordinary element.
    if (replace) {
      if (const Form* existing = parent->GetPropertyPointer(form.type)) {
        if (existing->uuid.empty()) {
          parent->DeletePropertyByType(form.type);
        } else {
          parent->DeleteFormByUuid(existing->uuid[0]);
        }
      }
    }
    std::shared_ptr<Form> added = parent->AddFormMove(std::move(form));
    if (added->type == "generator") generator_parents.push_back(parent);
    if (!element.empty()) TreeToForm(element, added, folder, false, core);
  }
}

void Converter::ReadInclude(const ptree& element, Form& include, const std::shared_ptr<Form>& parent,
                            std::string& folder, CoreUI* core) {
  const std::string word = FirstWord(include);
  const float value = FirstValue(include);

  if (include.type == "vtransform") {
    std::string checked;
    if (value == 1.0f) {
      checked = CheckedResourcePath(folder + word + ".vlt", folder);
    } else {
      checked = CheckedResourcePath("transforms/" + word + ".vlt", "");
      folder = "transforms/" + DirectoryPart(word);
    }
    std::shared_ptr<Form> transform = VLTToForm(checked, folder, core);
    TreeToForm(element, transform, folder, true, core);
    parent->AddForm(transform);
    return;
  }

  if (value == -1.0f) {
    std::string path = CheckedResourcePath("forms/" + word + ".vlt", "");
    if (folder.empty()) folder = "forms/" + word;
    std::shared_ptr<Form> included = VLTToForm(path, folder, nullptr);
    AttachIncluded(element, included, parent, folder, true, core);
    return;
  }

  // A NumPy archive: the include's children only name the key.
  if (word.find(".npz") != std::string::npos) {
    std::string path = value == 1.0f ? folder + word : word;
    auto scratch = Form::MakeRoot("throwaway");
    TreeToForm(element, scratch, folder, true, core);
    const Form* key = scratch->GetPropertyPointer("key");
    if (auto readers = detail::DataIncludeReaders(path)) {
      readers->LoadNpz(*this, *parent, path, key != nullptr ? FirstWord(*key) : "");
    }
    return;
  }

  if (RegexMatchImage(word)) {
    if (auto readers = detail::DataIncludeReaders(word)) {
      readers->ReadImageInclude(*this, element, word, parent, folder, core);
    }
    return;
  }

  if (value != 1.0f && word.find(".csv") != std::string::npos) {
    if (auto readers = detail::DataIncludeReaders(word)) {
      AttachIncluded(element, readers->CsvToForm(*this, word), parent, folder, false, core);
    }
    return;
  }

  if (value == 1.0f) {
    std::string path = folder + word + ".vlt";
    std::shared_ptr<Form> included = VLTToForm(CheckedResourcePath(path, folder), folder, core);
    AttachIncluded(element, included, parent, folder, true, core);
    return;
  }

  // A component, by name under the components folder.
  std::string path = CheckedResourcePath("forms/components/" + word + ".vlt", "");
  folder = "forms/components/" + DirectoryPart(word);
  std::shared_ptr<Form> included = VLTToForm(path, folder, core);
  AttachIncluded(element, included, parent, folder, true, core);
}

void Converter::AttachIncluded(const ptree& element, const std::shared_ptr<Form>& included,
                               const std::shared_ptr<Form>& parent, const std::string& folder, bool replace,
                               CoreUI* core) {
  if (!included) return;
  TreeToForm(element, included, folder, replace, core);
  if (included->type == "no_root") {
    std::vector<std::shared_ptr<Form>> children = included->subforms.children;
    for (const std::shared_ptr<Form>& child : children) parent->AddForm(child);
  } else {
    parent->AddForm(included);
  }
}

bool Converter::ReadModelElement(const ptree& element, Form& model, const std::shared_ptr<Form>& parent,
                                 const std::string& folder, CoreUI* core) {
  // Without a core there is nowhere to load the model: the element is dropped,
  // and its siblings are read on as usual.
  if (core == nullptr) {
    std::cerr << "[i] A model element was skipped: no core to load it into.\n";
    return true;
  }
  std::string bytes = base64_decode(model.word[0]);
  if (bytes.empty()) return false;
  model.word[0].clear();

  std::unique_ptr<ModelLoad> load = detail::BeginModelLoad(*core, bytes);
  if (!load) {
    std::cerr << "[!] Error: a model element was skipped: no model service is installed.\n";
    return true;
  }
  std::shared_ptr<Form> model_form = load->ModelForm();
  parent->AddForm(model_form);
  TreeToForm(element, model_form, folder, true, core);
  load->Finish();
  return true;
}

bool Converter::RegexMatchImage(const std::string& path) {
  // The same test as the pattern ".*\\.png$|.*\\.jpg$|...", matched as a
  // whole: a lower-case image extension at the end, and no line end anywhere
  // (the pattern's "." stops there). Include words come from files, and a
  // backtracking matcher recurses per character, so a long word would
  // exhaust the stack.
  static constexpr std::string_view kExtensions[] = {".png", ".jpg", ".jpeg", ".tga",
                                                     ".bmp", ".gif", ".hdr",  ".pic"};
  if (path.find_first_of("\r\n") != std::string::npos) return false;
  return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                     [&](std::string_view extension) { return path.ends_with(extension); });
}

void Converter::InitVpointers() {
  for (auto& [name, form] : vpointer_forms) {
    auto target = vpointed_forms.find(name);
    if (target != vpointed_forms.end() && form) form->link = target->second;
  }
}

}  // namespace vlt
