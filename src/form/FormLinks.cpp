#include <cmath>
#include <iostream>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "form/Form.h"

namespace {

// Parent chains are short; this bound only stops a walk around parent pointers that loop.
constexpr std::size_t kMaxAncestry = 1u << 20;

const std::string& FirstWord(const Form& form) {
  static const std::string kEmpty;
  return form.word.empty() ? kEmpty : form.word.front();
}

// Climbs the parent pointers, parent first, until `stop` returns true or the line ends.
template <typename Stop>
std::shared_ptr<Form> ClimbUntil(const Form& form, Stop&& stop) {
  std::shared_ptr<Form> current = form.parent.lock();
  for (std::size_t steps = 0; current && steps < kMaxAncestry; ++steps) {
    if (current.get() == &form) return {};
    if (stop(*current)) return current;
    current = current->parent.lock();
  }
  return {};
}

std::vector<std::shared_ptr<Form>> Collect(const std::vector<std::shared_ptr<Form>>& roots,
                                           const char* wanted, const char* stop_type) {
  std::vector<std::shared_ptr<Form>> found;
  for (const auto& root : roots) {
    if (!root) continue;
    auto part = root->GetAllSharedFormsByType(wanted, true, false, stop_type);
    found.insert(found.end(), std::make_move_iterator(part.begin()),
                 std::make_move_iterator(part.end()));
  }
  return found;
}

}  // namespace

std::vector<std::shared_ptr<Form>> Form::GetAncestryLine() const {
  std::vector<std::shared_ptr<Form>> line;
  std::shared_ptr<Form> current = parent.lock();
  for (std::size_t steps = 0; current && steps < kMaxAncestry && current.get() != this; ++steps) {
    line.push_back(current);
    current = current->parent.lock();
  }
  return line;
}

std::shared_ptr<Form> Form::GetFirstAncestor(const std::string& wanted) const {
  return ClimbUntil(*this, [&wanted](const Form& ancestor) { return ancestor.type == wanted; });
}

std::shared_ptr<Form> Form::GetFirstAncestorByTag(const std::string& tag) const {
  return ClimbUntil(*this, [&tag](const Form& ancestor) { return ancestor.HasProperty(tag); });
}

Form* Form::HasAncestor(const std::string& wanted, Form* root) {
  if (!root || uuid.empty()) return nullptr;
  const unsigned long long id = uuid.front();
  Form* answer = nullptr;
  for (Form* candidate : root->GetAllFormPtrsByType(wanted, false, false)) {
    for (Form* inner : candidate->GetAllFormPtrsByType(type, false, false)) {
      if (!inner->uuid.empty() && inner->uuid.front() == id) {
        answer = candidate;
        break;
      }
    }
  }
  return answer;
}

Form* Form::GetParentPointer(Form* root) {
  if (!root || uuid.empty()) return nullptr;
  const unsigned long long id = uuid.front();
  std::vector<Form*> queue{root};
  for (std::size_t head = 0; head < queue.size(); ++head) {
    Form* form = queue[head];
    if (!form->uuid.empty() && form->uuid.front() == id) return nullptr;
    for (const auto& child : form->subforms.children) {
      if (!child->uuid.empty() && child->uuid.front() == id) return form;
      if (!child->subforms.children.empty()) queue.push_back(child.get());
    }
  }
  return nullptr;
}

const Form* Form::GetFormPointerConst() const {
  if (auto target = link.lock()) return target.get();
  return &Global::ConstNullForm;
}

void Form::InitializeVpointers(bool verbose) {
  auto vpointers = GetAllSharedFormsByType("vpointer", true, false, "step");
  auto vpointeds = GetAllSharedFormsByType("vpointed", true, false, "step");
  InitializeVpointersImpl(vpointers, vpointeds, verbose);
}

void Form::InitializeVpointers(const std::vector<std::shared_ptr<Form>>& pointer_roots,
                               const std::vector<std::shared_ptr<Form>>& pointed_roots,
                               bool verbose) {
  InitializeVpointersImpl(Collect(pointer_roots, "vpointer", "step"),
                          Collect(pointed_roots, "vpointed", "step"), verbose);
}

void Form::InitializeVpointers(const std::vector<std::shared_ptr<Form>>& roots, bool verbose) {
  InitializeVpointers(roots, roots, verbose);
}

void InitializeVpointersImpl(const std::vector<std::shared_ptr<Form>>& vpointers,
                             const std::vector<std::shared_ptr<Form>>& vpointeds, bool verbose) {
  // Anchor word to the last mark carrying it: the last mark in list order wins.
  std::unordered_map<std::string_view, const Form*> anchors;
  anchors.reserve(vpointeds.size());
  for (const auto& mark : vpointeds) {
    if (mark) anchors[FirstWord(*mark)] = mark.get();
  }

  for (const auto& pointer : vpointers) {
    if (!pointer) continue;
    Form& p = *pointer;
    const std::string& w = FirstWord(p);
    if (!w.empty() && w[0] == '^') {
      const std::string wanted = w.substr(1);
      auto target = p.GetFirstAncestor(wanted);
      if (verbose) {
        std::cout << "TYPE:: " << wanted << "\n";
        std::cout << "ANCESTOR:: " << (target ? target->type : std::string("<none>")) << "\n";
      }
      if (target) p.link = target;
    } else if (!w.empty() && w[0] == '%' && (w.size() < 2 || w[1] != '_')) {
      if (auto target = p.GetFirstAncestorByTag(w.substr(1))) p.link = target;
    } else if (!w.empty() && w[0] == '%') {
      const std::string name = w.substr(2);
      if (auto anchor = p.GetFirstAncestorByTag(name)) {
        if (auto target = anchor->GetSharedFormByType(name, false)) p.link = target;
      }
    } else if (w == "#here") {
      const float height = p.value.empty() ? 0.0f : p.value.front();
      const double steps = std::trunc(-static_cast<double>(height));
      if (!std::isfinite(steps) || steps < 0.0 ||
          steps > static_cast<double>(std::numeric_limits<int>::max())) {
        continue;
      }
      const auto line = p.GetAncestryLine();
      const auto index = static_cast<std::size_t>(steps);
      if (index < line.size()) p.link = line[index];
    } else {
      auto found = anchors.find(std::string_view(w));
      if (found != anchors.end()) p.link = found->second->parent;
    }
  }
}

void Form::RegenVpointed() {
  for (const auto& pointer : GetAllSharedFormsByType("vpointer", true, false, nullptr)) {
    const std::string old_anchor = FirstWord(*pointer);
    if (old_anchor == "#here" || (!old_anchor.empty() && old_anchor[0] == '^')) continue;
    std::shared_ptr<Form> target = pointer->link.lock();
    if (!target) continue;
    const std::string anchor = std::to_string(GenID());
    if (pointer->word.empty()) {
      pointer->word.push_back(anchor);
    } else {
      pointer->word.front() = anchor;
    }
    target->DeleteAllFormsByLambda(
        [&old_anchor](Form& form) {
          return form.type == "vpointed" && FirstWord(form) == old_anchor;
        },
        true);
    target->AddForm(Form("vpointed", anchor));
  }
}
