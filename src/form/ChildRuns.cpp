#include "form/ChildRuns.h"

#include <string>

#include "form/Form.h"
#include "form/FormIndex.h"
#include "form/Prefetch.h"

namespace form_walk {

namespace {

// Shorter lists are worked out afresh every time: keeping them costs more than it saves.
constexpr std::size_t kWorthKeeping = 64;
// A frame's matches ask for a handful of runs: each child of a pattern, each ordering key.
constexpr std::size_t kKept = 8;

struct Kept {
  TreeIndex::Shape shape;
  std::string type;
  std::vector<const Form*> forms;
  std::shared_ptr<const ChildRuns> runs;
  uint64_t used = 0;
};

// Each thread keeps its own: only the thread that owns a tree searches it.
struct Cache {
  std::vector<Kept> kept;
  uint64_t clock = 0;
};

Cache& ThreadCache() {
  thread_local Cache cache;
  return cache;
}

ChildRun RunOf(const Form& form, std::string_view type) {
  const int at = form.subforms.FindFirst(type);
  if (at < 0) return {};
  const auto& children = form.subforms.children;
  const auto first = static_cast<std::size_t>(at);
  std::size_t end = first + 1;
  while (end < children.size() && children[end]->type == type) ++end;
  return {children[first].get(), static_cast<uint32_t>(end - first), &children[first]};
}

// A halving search reads the child list and then the children themselves: the lists of forms
// further ahead and the children of nearer ones are asked for while this one is searched, and
// the index's record of the form, which tells its tree.
void AskAhead(const std::vector<const Form*>& forms, std::size_t i) {
  constexpr std::size_t kFar = 12;
  constexpr std::size_t kNear = 6;
  constexpr std::size_t kNext = 3;
  constexpr std::size_t kChildren = 8;
  if (i + kFar < forms.size() && forms[i + kFar] != nullptr) {
    vlt::Prefetch(&forms[i + kFar]->subforms.children);
    vlt::Prefetch(&forms[i + kFar]->index_link);
  }
  if (i + kNear < forms.size() && forms[i + kNear] != nullptr) {
    const auto& children = forms[i + kNear]->subforms.children;
    if (!children.empty()) vlt::Prefetch(children.data());
  }
  if (i + kNext < forms.size() && forms[i + kNext] != nullptr) {
    const auto& children = forms[i + kNext]->subforms.children;
    const std::size_t count = std::min(children.size(), kChildren);
    for (std::size_t c = 0; c < count; ++c) vlt::Prefetch(children[c].get());
  }
}

}  // namespace

std::shared_ptr<const ChildRuns> RunsOfType(const std::vector<const Form*>& forms,
                                            std::string_view type) {
  TreeIndex::Shape shape;
  if (forms.size() >= kWorthKeeping) {
    for (const Form* form : forms) {
      if (form == nullptr) continue;
      shape = TreeIndex::ShapeOf(*form);
      break;
    }
  }
  Cache& cache = ThreadCache();
  if (shape.tree != 0) {
    for (Kept& kept : cache.kept) {
      if (kept.shape == shape && kept.type == type && kept.forms == forms) {
        kept.used = ++cache.clock;
        return kept.runs;
      }
    }
  }
  auto runs = std::make_shared<ChildRuns>(forms.size());
  // Kept only when every form belongs to the tree whose shape vouches for the runs.
  bool in_shape = shape.tree != 0;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    AskAhead(forms, i);
    const Form* form = forms[i];
    if (form == nullptr) continue;
    (*runs)[i] = RunOf(*form, type);
    if (in_shape && !TreeIndex::InShape(*form, shape)) in_shape = false;
  }
  if (!in_shape) return runs;
  // Runs kept for an earlier shape of this tree will never be given again.
  std::erase_if(cache.kept, [&shape](const Kept& kept) {
    return kept.shape.tree == shape.tree && kept.shape.changes != shape.changes;
  });
  Kept kept{shape, std::string(type), forms, runs, ++cache.clock};
  if (cache.kept.size() < kKept) {
    cache.kept.push_back(std::move(kept));
  } else {
    auto oldest = std::min_element(cache.kept.begin(), cache.kept.end(),
                                   [](const Kept& a, const Kept& b) { return a.used < b.used; });
    *oldest = std::move(kept);
  }
  return runs;
}

}  // namespace form_walk
