// Saving form trees as version-2 containers, with the naming rule that never
// overwrites an existing file.

#include <atomic>
#include <boost/property_tree/ptree.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "form/Form.h"
#include "formfile/Converter.h"
#include "formfile/VltFormat.h"

namespace vlt {
namespace {

namespace fs = std::filesystem;

// The link itself is looked at, not its target, so a dangling symlink also counts as taken. A
// status that can't be determined counts as free, which lets the search in SaveFileName end on a
// path the system refuses.
bool EntryExists(const std::string& path) {
  std::error_code error;
  fs::file_status status = fs::symlink_status(path, error);
  return status.type() != fs::file_type::not_found && status.type() != fs::file_type::none;
}

// Restores the universe's type when the write is over, also when it throws.
struct TypeRestore {
  // A reference, so the form must outlive this guard.
  Form& form;
  std::string type;
  ~TypeRestore() { form.type = type; }
};

}  // namespace

std::string Converter::SaveFileName(const std::string& path) {
  // Every save goes by this one rule, whoever asks for it: a file already
  // there may be someone's earlier work, and nothing says the caller meant to
  // replace it, so a free name is taken beside it.
  const std::string stem = path.ends_with(".vlt") ? path.substr(0, path.size() - 4) : path;
  // Both "a/b" and "a/b.vlt" have the stem "a/b". If "a/b.vlt" is taken, the next names tried are
  // "a/b__0.vlt", then "a/b__1.vlt".
  if (!EntryExists(stem + ".vlt")) return stem + ".vlt";
  for (unsigned long long i = 0;; ++i) {
    std::string candidate = stem + "__" + std::to_string(i) + ".vlt";
    if (!EntryExists(candidate)) return candidate;
  }
}

std::string Converter::SaveFile(const std::shared_ptr<Form>& form, const std::string& path,
                                CoreUI* core) {
  // This name may differ from the path asked for, so callers must use the returned one.
  std::string file = SaveFileName(path);

  // Choose the form to write.
  bool written = false;
  // A root that only wraps a single vmodule is left out: the module itself becomes the root of the
  // file.
  if (form->subforms.size() == 1 && form->subforms[0].type == "vmodule") {
    written = FormToVlt(form->subforms.GetSharedPtrAt(0), file, core);
  } else if (form->type == "universe_content") {
    // The guard must copy the old type before the next line changes it.
    TypeRestore restore{*form, form->type};
    form->type = "vmodule";
    written = FormToVlt(form, file, core);
  } else {
    written = FormToVlt(form, file, core);
  }

  // An empty name tells the caller that nothing was written.
  if (!written) return "";
  std::cout << "Universe Saved." << std::endl;
  return file;
}

bool Converter::FormToVlt(const std::shared_ptr<Form>& form, const std::string& path,
                          CoreUI* core) {
  form->RegenVpointed();
  // The first callback raises the count and the second copies it into the arguments, so
  // "form_count" holds what was counted up to then. It is stored as uint64_t, and NamedArgs::Get
  // finds it only under that same type.
  uint64_t count = 0;
  bool written = false;
  FormToTextPieces(
      form, core, [&count] { ++count; },
      [&](const vltformat::TextPieces& pieces) {
        written = vltformat::XmlPiecesToFile(
            pieces, path, NamedArgs{{"version", vltformat::kContainer2}, {"form_count", count}});
      });
  return written;
}

bool Converter::TreeToVltFile(const ptree& tree, const std::string& path, const NamedArgs& args) {
  return vltformat::PtreeToFile(tree, path, args);
}

void Converter::FormsToVLTLockStep(const std::string& path, const std::string& lock_path,
                                   const std::string& root_type,
                                   const std::vector<std::shared_ptr<Form>>& forms, bool* out,
                                   CoreUI* core) {
  if (!IsLockfileUnlocked(lock_path, "Remote Engine Done")) return;
  // With `out` given, an empty list still saves a bare root and passes the lock on. Without it, an
  // empty list ends here and leaves the lock file as it was.
  if (out != nullptr) {
    *out = !forms.empty();
  } else if (forms.empty()) {
    return;
  }

  auto root = Form::MakeRoot();
  root->type = root_type;
  for (const std::shared_ptr<Form>& form : forms) {
    // Tags are rewritten on the copy, so the caller's forms keep their types.
    std::shared_ptr<Form> copy = root->AddFormMove(form->DeepCopyForm(false));
    MakeSubformTagsXMLCompliant(copy->GetAllSubForms(true));
  }
  SaveFile(root, path, core);
  // The token is written only after SaveFile has returned, so the other side doesn't start reading
  // too early.
  UnlockLockfile(lock_path, "Veltra Done");
}

void Converter::MakeSubformTagsXMLCompliant(const std::vector<std::shared_ptr<Form>>& forms) {
  for (const std::shared_ptr<Form>& form : forms) {
    std::string type = form->type;
    // "3d-view" becomes "_3d_view" and an empty type becomes "_". Different types can end up
    // equal: "a-b" and "a b" both give "a_b". The casts are needed because the character tests are
    // undefined for negative values.
    if (type.empty() || !(std::isalpha(static_cast<unsigned char>(type[0])) || type[0] == '_'))
      type.insert(type.begin(), '_');
    for (char& c : type) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) c = '_';
    }
    form->type = std::move(type);
  }
}

// No path means no locking, and an empty lock file is free for either side. Otherwise the first
// line must equal the token exactly; later lines are not looked at.
bool IsLockfileUnlocked(const std::string& lock_path, const std::string& token) {
  if (lock_path.empty()) return true;
  if (std::filesystem::is_empty(lock_path)) return true;
  std::ifstream file(lock_path);
  if (!file) return false;
  std::string line;
  if (!std::getline(file, line)) return false;
  return line == token;
}

void UnlockLockfile(const std::string& lock_path, const std::string& token) {
  if (lock_path.empty()) return;
  // Truncating drops the previous token, so the new one becomes the first line, which is what
  // IsLockfileUnlocked compares.
  std::ofstream file(lock_path, std::ios::trunc);
  if (file) file << token;
}

}  // namespace vlt
