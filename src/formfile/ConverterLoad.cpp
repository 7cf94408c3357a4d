// Loading form files: from the embedded-file table or the disk, element by
// element, with includes, data files and models.

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cctype>
#include <charconv>
#include <deque>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/Base64.h"
#include "formfile/Compression.h"
#include "formfile/Converter.h"
#include "formfile/ConverterServices.h"
#include "formfile/CoreFiles.h"
#include "formfile/ParallelFor.h"
#include "formfile/VltFormat.h"
#include "formfile/XmlText.h"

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
  throw std::runtime_error("[!] Error: include \"" + path +
                           "\" leaves the resources folder; not loaded");
}

// Counts one level of nesting for as long as it lives.
class DepthGuard {
 public:
  DepthGuard(int& depth, int limit, const char* what) : depth_(depth) {
    if (++depth_ > limit) {
      --depth_;
      throw std::runtime_error(std::string("[!] Error: ") + what + " nested deeper than " +
                               std::to_string(limit) + " levels; not loaded");
    }
  }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  int& depth_;
};

// A "fused" count as the walk reads it: a whole number, blanks around it
// accepted; -1 when it is absent or anything else.
long long FusedCount(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  if (text.starts_with('+')) text.remove_prefix(1);
  long long value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return -1;
  return value;
}

// Points `current` at `value` for as long as it lives (the large arrays of
// the file being read: an included file has its own).
template <typename T>
class PointedAt {
 public:
  PointedAt(T*& current, T& value) : current_(current), previous_(std::exchange(current, &value)) {}
  ~PointedAt() { current_ = previous_; }
  PointedAt(const PointedAt&) = delete;
  PointedAt& operator=(const PointedAt&) = delete;

 private:
  T*& current_;
  T* previous_;
};

// Calls `visit(index)` for each child element of a node, in order.
template <typename Visit>
void ForEachElement(const vltformat::XmlDom& dom, uint32_t node, Visit&& visit) {
  for (uint32_t child = dom.node(node).first_child; child != vltformat::XmlDom::kNone;
       child = dom.node(child).next_sibling) {
    if (dom.node(child).kind == vltformat::XmlDom::Kind::kElement) visit(child);
  }
}

// Marks the load in progress for as long as it lives: the outermost one
// starts the row count afresh, and each file names itself in messages.
class LoadScope {
 public:
  LoadScope(std::string& source, std::size_t& rows, int& depth, std::string_view file)
      : source_(source), depth_(depth), previous_(std::exchange(source, std::string(file))) {
    if (depth_++ == 0) rows = 0;
  }
  ~LoadScope() {
    --depth_;
    source_ = std::move(previous_);
  }
  LoadScope(const LoadScope&) = delete;
  LoadScope& operator=(const LoadScope&) = delete;

 private:
  std::string& source_;
  int& depth_;
  std::string previous_;
};

}  // namespace

std::shared_ptr<Form> Converter::LoadAndInit(const std::string& path, const std::string& folder,
                                             CoreUI* core) {
  std::shared_ptr<Form> root = VLTToForm(path, folder, core);
  root->InitializeVpointers(false);
  root->DeleteAllFormsByType("history", false, true);
  root->DeleteAllFormsByType("was_edited", false, true);
  return root;
}

std::shared_ptr<Form> Converter::VLTToForm(const std::string& path, const std::string& folder,
                                           CoreUI* core) {
  DepthGuard depth(include_depth_, kMaxIncludeDepth, "includes (an include cycle?)");
  std::unique_ptr<vltformat::ArrivingText> text;
  if (std::optional<std::string> embedded = CoreFiles::GetEmbeddedFileAsString(path)) {
    if (std::optional<vltformat::OwnedText> whole =
            vltformat::XmlText(vltformat::OwnedText(std::move(*embedded))))
      text = std::make_unique<vltformat::ArrivingText>(std::move(*whole));
  } else {
    text = vltformat::ArrivingTextOfFile(path);
  }
  std::shared_ptr<Form> result = text ? TextToForm(*text, folder, core, path) : nullptr;
  if (!result) throw std::runtime_error("[!] Error loading vlt to form");
  return result;
}

std::shared_ptr<Form> Converter::VltStringToForm(std::string_view text, std::string_view folder,
                                                 CoreUI* core) {
  std::optional<vltformat::OwnedText> xml =
      vltformat::XmlText(vltformat::OwnedText(std::string(text)));
  if (!xml) return nullptr;
  vltformat::ArrivingText whole(std::move(*xml));
  return TextToForm(whole, folder, core, "<text>");
}

namespace {

// The root of a parsed form file: its first element, with its attributes.
std::shared_ptr<Form> RootOf(const vltformat::XmlDom& dom, uint32_t& element) {
  element = dom.FirstElement();
  if (element == vltformat::XmlDom::kNone) return nullptr;
  return Form::MakeRoot(Converter::TypeFromElementName(dom.node(element).name));
}

// The child of `parent` that holds the element the parse has open, or kNone
// when none of its children is open.
uint32_t OpenChildOf(const vltformat::XmlDom& dom, uint32_t parent) {
  for (uint32_t open = dom.open_element(); open != 0 && open != vltformat::XmlDom::kNone;
       open = dom.node(open).parent) {
    if (dom.node(open).parent == parent) return open;
  }
  return vltformat::XmlDom::kNone;
}

}  // namespace

std::shared_ptr<Form> Converter::TextToForm(vltformat::ArrivingText& text, std::string_view folder,
                                            CoreUI* core, std::string_view source) {
  LoadScope scope(source_, load_rows_, load_depth_, source);
  vltformat::XmlDom dom;
  dom.Begin(text.data(), vltformat::XmlDom::Keep::kElements, vltformat::kMaxXmlDepth);

  // The large arrays inflate on the shared workers as soon as their text is
  // read. Their memory is taken here, on the thread that frees it with the
  // forms: what a thread that ends frees goes back to the system, and the
  // next load would fault it all in again. What no worker has taken when the
  // walk is done, this thread inflates itself.
  std::deque<LargeValues> large;
  PointedAt large_scope(large_values_, large);
  std::deque<vlt::ParallelTasks> inflating;
  auto start_inflating = [&](uint32_t first_new) {
    std::vector<LargeValues> found = FindLargeValues(dom, first_new);
    for (LargeValues& array : found) {
      array.values.reserve(array.count);
      LargeValues& added = large.emplace_back(std::move(array));
      inflating.emplace_back(1, [&added](std::size_t) {
        try {
          added.values = StringToFormValue(added.text, added.declared, kZstdBase64, kFloat32,
                                           std::move(added.values));
        } catch (const std::bad_alloc& error) {
          std::cerr << "bad allocation: " << error.what() << std::endl;
        }
      });
    }
  };

  // Reads what has come of the text; false when it stopped short. A token cut
  // short is read again once as much again has come, so that a long one is
  // not read over and over.
  std::size_t arrived = 0;
  std::size_t stopped = 0;
  bool whole = false;
  auto wanted = [&] { return arrived + (arrived - stopped); };
  auto read_more = [&]() {
    const auto nodes = static_cast<uint32_t>(dom.size());
    arrived = text.WaitBeyond(wanted());
    whole = arrived == text.size();
    if (!whole && text.Ended()) return false;
    try {
      stopped = dom.Continue(arrived, whole);
    } catch (const boost::property_tree::xml_parser_error&) {
      // Text that did not inflate is reported as such, not as what it reads as.
      if (text.Failed()) return false;
      throw;
    }
    start_inflating(nodes);
    return true;
  };

  // The root, once its own tag has come.
  uint32_t first = vltformat::XmlDom::kNone;
  std::shared_ptr<Form> root;
  while (!root) {
    if (whole || !read_more()) return nullptr;
    root = RootOf(dom, first);
  }
  ElementToForm(dom, first, *root, core);
  SettleLargeValues(root.get(), root);

  // Its children, each once it has come whole. The text that has come
  // meanwhile is read between a few of them, so that the large arrays
  // further on start inflating even while the walk lags behind.
  constexpr int kChildrenBetweenReads = 64;
  DepthGuard depth(element_depth_, static_cast<int>(vltformat::kMaxXmlDepth), "elements");
  std::string child_folder(folder);
  uint32_t last_made = vltformat::XmlDom::kNone;
  while (true) {
    if (!whole && text.Arrived() > wanted() && !read_more()) return nullptr;
    const uint32_t open = whole ? vltformat::XmlDom::kNone : OpenChildOf(dom, first);
    uint32_t child = last_made == vltformat::XmlDom::kNone ? dom.node(first).first_child
                                                           : dom.node(last_made).next_sibling;
    if (child == vltformat::XmlDom::kNone || child == open) {
      if (whole) break;
      if (!read_more()) return nullptr;
      continue;
    }
    for (int made = 0;
         made < kChildrenBetweenReads && child != vltformat::XmlDom::kNone && child != open;
         ++made, child = dom.node(child).next_sibling) {
      if (dom.node(child).kind == vltformat::XmlDom::Kind::kElement)
        ChildElementToForm(dom, child, root, child_folder, false, core);
      last_made = child;
    }
  }

  if (text.Failed()) return nullptr;

  // The values join their forms.
  for (vlt::ParallelTasks& tasks : inflating) tasks.Wait();
  for (LargeValues& array : large) {
    if (std::shared_ptr<Form> owner = array.owner.lock()) owner->value = std::move(array.values);
  }
  return root;
}

std::shared_ptr<Form> Converter::PtreeToForm(const ptree& tree, std::string_view folder,
                                             CoreUI* core) {
  LoadScope scope(source_, load_rows_, load_depth_, "<tree>");
  vltformat::XmlDom dom;
  dom.FromPtree(tree);
  uint32_t first = 0;
  std::shared_ptr<Form> root = RootOf(dom, first);
  if (!root) return nullptr;
  ElementToForm(dom, first, *root, core);
  ElementsToForm(dom, first, root, std::string(folder), false, core);
  return root;
}

void Converter::TreeToForm(const ptree& node, const std::shared_ptr<Form>& parent,
                           std::string folder, bool replace, CoreUI* core) {
  vltformat::XmlDom dom;
  dom.FromPtree(node);
  ElementsToForm(dom, 0, parent, std::move(folder), replace, core);
}

std::string_view Converter::ElementToForm(const vltformat::XmlDom& dom, uint32_t element,
                                          Form& form, CoreUI* core) {
  const vltformat::XmlDom::Node& node = dom.node(element);
  ElementFields fields;
  for (uint32_t a = 0; a < node.attribute_count; ++a) {
    const vltformat::XmlDom::Attr& attribute = dom.attributes()[node.first_attribute + a];
    // The first of equal attributes counts, as a lookup by name finds it.
    std::string_view* field = attribute.name == "value"   ? &fields.value
                              : attribute.name == "word"  ? &fields.word
                              : attribute.name == "fused" ? &fields.fused
                              : attribute.name == "fdc"   ? &fields.fdc
                              : attribute.name == "enc"   ? &fields.enc
                              : attribute.name == "edt"   ? &fields.edt
                                                          : nullptr;
    if (field != nullptr && field->data() == nullptr)
      *field = attribute.value.data() ? attribute.value : std::string_view("", 0);
  }
  FieldsToForm(fields, form, true, core);
  return fields.fused;
}

bool Converter::RowsAllowed(std::size_t rows) {
  // A row holds its value; ids and words stay unmade until a reader writes them.
  const std::size_t per_form = std::min<std::size_t>(DecodeSizeLimit() / sizeof(float), INT32_MAX);
  if (rows > per_form) {
    std::cerr << "[!] Error: " << source_ << ": row count " << rows << " exceeds the limit of "
              << per_form << "; rows not restored.\n";
    return false;
  }
  if (load_depth_ > 0) {
    if (rows > LoadRowLimit() - std::min(load_rows_, LoadRowLimit())) {
      std::cerr << "[!] Error: " << source_ << ": row count " << rows << " exceeds the limit of "
                << LoadRowLimit() << " rows one load may make; rows not restored.\n";
      return false;
    }
    load_rows_ += rows;
  }
  return true;
}

void Converter::ElementsToForm(const vltformat::XmlDom& dom, uint32_t node,
                               const std::shared_ptr<Form>& parent, std::string folder,
                               bool replace, CoreUI* core) {
  DepthGuard depth(element_depth_, static_cast<int>(vltformat::kMaxXmlDepth), "elements");
  // A fresh form's children are made in one go: their list is sized once.
  if (parent->subforms.empty())
    parent->subforms.reserve(static_cast<int>(dom.ElementCount(dom.node(node))));
  ForEachElement(dom, node, [&](uint32_t element) {
    ChildElementToForm(dom, element, parent, folder, replace, core);
  });
}

void Converter::ChildElementToForm(const vltformat::XmlDom& dom, uint32_t element,
                                   const std::shared_ptr<Form>& parent, std::string& folder,
                                   bool replace, CoreUI* core) {
  // Read the element's own attributes into the form that joins the tree.
  std::shared_ptr<Form> made = std::make_shared<Form>(TypeFromElementName(dom.node(element).name));
  Form& form = *made;
  const std::string_view fused_text = ElementToForm(dom, element, form, core);

  // A one-value form takes the parent's row count unless "fused" says otherwise.
  if (form.value.size() == 1) {
    const long long fused = FusedCount(fused_text);
    std::size_t rows = fused >= 0 ? static_cast<std::size_t>(fused) : RowsOf(*parent);
    if (rows > 1 && RowsAllowed(rows))
      form.FusedResize(static_cast<int>(rows), form.value[0], true, false);
  }

  // Dispatch on the element's type (compared as views: lengths first).
  const std::string_view type = form.type;
  if (type == "model") {
    const std::string& first_word = FirstWord(form);
    if (!first_word.empty() && first_word != "model" &&
        ReadModelElement(dom, element, form, parent, folder, core))
      return SettleLargeValues(&form, nullptr);
  } else if (type == "vcomponent" || type == "vtransform") {
    ReadInclude(dom, element, form, parent, folder, core);
    return SettleLargeValues(&form, nullptr);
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
  if (type == "generator") generator_parents.push_back(parent);
  // Its children are read while it stands apart, so that it joins the tree
  // (and the tree's index) with them in one step.
  if (dom.ElementCount(dom.node(element)) > 0)
    ElementsToForm(dom, element, made, folder, false, core);
  SettleLargeValues(&form, parent->AddForm(std::move(made)));
}

void Converter::ReadInclude(const vltformat::XmlDom& dom, uint32_t element, Form& include,
                            const std::shared_ptr<Form>& parent, std::string& folder,
                            CoreUI* core) {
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
    ElementsToForm(dom, element, transform, folder, true, core);
    parent->AddForm(transform);
    return;
  }

  if (value == -1.0f) {
    std::string path = CheckedResourcePath("forms/" + word + ".vlt", "");
    if (folder.empty()) folder = "forms/" + word;
    std::shared_ptr<Form> included = VLTToForm(path, folder, nullptr);
    AttachIncluded(dom, element, included, parent, folder, true, core);
    return;
  }

  // A NumPy archive: the include's children only name the key.
  if (word.find(".npz") != std::string::npos) {
    std::string path = value == 1.0f ? folder + word : word;
    auto scratch = Form::MakeRoot("throwaway");
    ElementsToForm(dom, element, scratch, folder, true, core);
    const Form* key = scratch->GetPropertyPointer("key");
    if (auto readers = detail::DataIncludeReaders(path)) {
      readers->LoadNpz(*this, *parent, path, key != nullptr ? FirstWord(*key) : "");
    }
    return;
  }

  if (RegexMatchImage(word)) {
    if (auto readers = detail::DataIncludeReaders(word)) {
      ptree content;
      dom.ToPtree(content, element);
      readers->ReadImageInclude(*this, content, word, parent, folder, core);
    }
    return;
  }

  if (value != 1.0f && word.find(".csv") != std::string::npos) {
    if (auto readers = detail::DataIncludeReaders(word)) {
      AttachIncluded(dom, element, readers->CsvToForm(*this, word), parent, folder, false, core);
    }
    return;
  }

  if (value == 1.0f) {
    std::string path = folder + word + ".vlt";
    std::shared_ptr<Form> included = VLTToForm(CheckedResourcePath(path, folder), folder, core);
    AttachIncluded(dom, element, included, parent, folder, true, core);
    return;
  }

  // A component, by name under the components folder.
  std::string path = CheckedResourcePath("forms/components/" + word + ".vlt", "");
  folder = "forms/components/" + DirectoryPart(word);
  std::shared_ptr<Form> included = VLTToForm(path, folder, core);
  AttachIncluded(dom, element, included, parent, folder, true, core);
}

void Converter::AttachIncluded(const vltformat::XmlDom& dom, uint32_t element,
                               const std::shared_ptr<Form>& included,
                               const std::shared_ptr<Form>& parent, const std::string& folder,
                               bool replace, CoreUI* core) {
  if (!included) return;
  ElementsToForm(dom, element, included, folder, replace, core);
  if (included->type == "no_root") {
    std::vector<std::shared_ptr<Form>> children = included->subforms.children;
    for (const std::shared_ptr<Form>& child : children) parent->AddForm(child);
  } else {
    parent->AddForm(included);
  }
}

bool Converter::ReadModelElement(const vltformat::XmlDom& dom, uint32_t element, Form& model,
                                 const std::shared_ptr<Form>& parent, const std::string& folder,
                                 CoreUI* core) {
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
  ElementsToForm(dom, element, model_form, folder, true, core);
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
