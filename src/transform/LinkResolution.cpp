#include "transform/LinkResolution.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "form/Form.h"
#include "form/FormFields.h"

namespace vlt {

namespace {

// Which link rule a "vpointer" word selects, and the name it carries.
enum class Rule { kAncestor, kTag, kBelowTag, kHeight, kAnchor };

Rule RuleOf(const std::string& w, std::string* name) {
  if (!w.empty() && w[0] == '^') return Rule::kAncestor;
  if (!w.empty() && w[0] == '%' && (w.size() < 2 || w[1] != '_')) {
    *name = w.substr(1);
    return Rule::kTag;
  }
  if (!w.empty() && w[0] == '%') {
    *name = w.substr(2);
    return Rule::kBelowTag;
  }
  if (w == "#here") return Rule::kHeight;
  return Rule::kAnchor;
}

// What one scope looks like to its links, kept up to date across the
// additions of one batch.
struct ScopeIndex {
  std::shared_ptr<Form> scope;
  int additions = 0;
  // The tree changed in ways the index does not follow since it was built.
  bool stale = false;
  // Anchor word to the mark that wins it: the last in collection order.
  std::unordered_map<std::string, std::weak_ptr<Form>> anchors;
  // Links resolved by an anchor word, by that word.
  std::unordered_map<std::string, std::vector<std::weak_ptr<Form>>> anchor_links;
  // Names used by "%" and "%_" links of the scope.
  std::unordered_set<std::string> tag_names;
  std::unordered_set<std::string> below_tag_names;
  // Types of the scope's direct children: its tags.
  std::unordered_set<std::string> scope_tags;
};

struct PendingScopes {
  bool open = false;
  std::vector<ScopeIndex> scopes;
};

PendingScopes& Pending() {
  thread_local PendingScopes pending;
  return pending;
}

// Whether a "%" or "%_" link finds its tagged ancestor below the scope. Only
// a link that climbs to the scope or past it can be moved by what an addition
// to the scope changes: a new tag of the scope, or new forms below it.
bool TaggedBelowScope(const Form& link, const std::string& tag, const Form& scope) {
  std::shared_ptr<Form> current = link.parent.lock();
  while (current && current.get() != &scope) {
    if (current->HasProperty(tag)) return true;
    current = current->parent.lock();
  }
  return !current;
}

void IndexLinks(ScopeIndex& index, const std::vector<std::shared_ptr<Form>>& links) {
  for (const auto& link : links) {
    if (!link) continue;
    std::string name;
    switch (RuleOf(FirstWord(*link), &name)) {
      case Rule::kAnchor:
        index.anchor_links[FirstWord(*link)].push_back(link);
        break;
      case Rule::kTag:
        if (!TaggedBelowScope(*link, name, *index.scope)) index.tag_names.insert(std::move(name));
        break;
      case Rule::kBelowTag:
        if (!TaggedBelowScope(*link, name, *index.scope))
          index.below_tag_names.insert(std::move(name));
        break;
      default:
        break;
    }
  }
}

// Resolves the whole scope, as an addition outside a batch does, and indexes it.
void ResolveWhole(ScopeIndex& index) {
  Form& scope = *index.scope;
  index.stale = false;
  const LinkForms found = CollectLinkForms(scope);
  InitializeVpointersImpl(found.vpointers, found.vpointeds, false);

  index.anchors.clear();
  index.anchor_links.clear();
  index.tag_names.clear();
  index.below_tag_names.clear();
  index.scope_tags.clear();
  for (const auto& mark : found.vpointeds) {
    if (mark) index.anchors[FirstWord(*mark)] = mark;
  }
  IndexLinks(index, found.vpointers);
  for (const auto& child : scope.subforms.children) {
    if (child) index.scope_tags.insert(child->type);
  }
}

// Position of `child` among its parent's children; -1 when it is not there
// (it was removed). Children are sorted by type, so the equal-type run is
// searched first; a rewritten child may sit outside its run.
long PositionIn(const Form& parent, const Form* child) {
  const SubformIterator begin = parent.subforms.begin();
  for (SubformIterator it = parent.subforms.LowerBound(child->type),
                       end = parent.subforms.UpperBound(child->type);
       it != end; ++it) {
    if (it.RawDeref() == child) return static_cast<long>(it - begin);
  }
  const auto& all = parent.subforms.children;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].get() == child) return static_cast<long>(i);
  }
  return -1;
}

// The forms from just below `scope` down to `form`; nothing when the form is
// no longer below the scope.
std::optional<std::vector<const Form*>> ChainBelow(const Form& form, const Form& scope) {
  std::vector<const Form*> chain;
  for (const Form* current = &form; current != &scope;) {
    chain.push_back(current);
    const std::shared_ptr<Form> parent = current->parent.lock();
    if (!parent) return std::nullopt;
    current = parent.get();
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

// Whether a chain from ChainBelow is still in the tree: every step is still a
// child of the step above.
bool ChainInTree(const std::vector<const Form*>& chain, const Form& scope) {
  const Form* above = &scope;
  for (const Form* step : chain) {
    if (PositionIn(*above, step) < 0) return false;
    above = step;
  }
  return true;
}

// Whether `form` is still in the tree below `scope`.
bool StillBelow(const Form& form, const Form& scope) {
  const auto chain = ChainBelow(form, scope);
  return chain && ChainInTree(*chain, scope);
}

// Whether the walk of the scope meets `a` before `b`, both below the scope:
// breadth-first, so a shallower form comes first, and forms of one depth in
// the child order of the levels above them. Nothing when either is no longer
// in the tree.
std::optional<bool> MetBefore(const Form& a, const Form& b, const Form& scope) {
  const auto chain_a = ChainBelow(a, scope);
  const auto chain_b = ChainBelow(b, scope);
  if (!chain_a || !chain_b || !ChainInTree(*chain_a, scope) || !ChainInTree(*chain_b, scope))
    return std::nullopt;
  if (chain_a->size() != chain_b->size()) return chain_a->size() < chain_b->size();
  for (std::size_t k = 0; k < chain_a->size(); ++k) {
    if ((*chain_a)[k] == (*chain_b)[k]) continue;
    const Form& above = k == 0 ? scope : *(*chain_a)[k - 1];
    return PositionIn(above, (*chain_a)[k]) < PositionIn(above, (*chain_b)[k]);
  }
  return false;
}

// Resolves what one more addition changes; false when only a whole walk can
// tell (the index no longer matches the tree, or the addition can move links
// that the index does not follow).
bool ResolveAddition(ScopeIndex& index, const std::shared_ptr<Form>& added) {
  const Form& scope = *index.scope;
  if (index.stale) return false;

  // A new tag of the scope retargets "%" links that climb through it, and the
  // added forms can be what a "%_" link's search now meets first.
  const bool new_tag = index.scope_tags.insert(added->type).second;
  if (new_tag &&
      (index.tag_names.count(added->type) != 0 || index.below_tag_names.count(added->type) != 0)) {
    return false;
  }
  // The links and anchors of the added subtree in the order the walk of the
  // scope meets them, which within one subtree is its own breadth-first order.
  std::unordered_set<std::string> types;
  std::function<void(const Form&)> note_type;
  if (!index.below_tag_names.empty())
    note_type = [&types](const Form& form) { types.insert(form.type); };
  const LinkForms added_forms = CollectLinkFormsFrom(added, note_type);
  const auto& links = added_forms.vpointers;
  const auto& marks = added_forms.vpointeds;
  for (const auto& name : index.below_tag_names) {
    if (types.count(name) != 0) return false;
  }

  // The mark that wins word w so far: empty when no mark carries it; nothing
  // when the recorded winner was removed, moved or rewritten since, for then
  // a mark the index does not record may win and only a whole walk can tell.
  auto winner_of = [&](const std::string& w) -> std::optional<std::shared_ptr<Form>> {
    const auto found = index.anchors.find(w);
    if (found == index.anchors.end()) return std::shared_ptr<Form>();
    std::shared_ptr<Form> winner = found->second.lock();
    if (!winner || winner->type != "vpointed" || FirstWord(*winner) != w ||
        !StillBelow(*winner, scope)) {
      return std::nullopt;
    }
    return winner;
  };

  // Anchors of the added subtree against the winners so far.
  for (const auto& mark : marks) {
    const std::string& w = FirstWord(*mark);
    const auto winner = winner_of(w);
    if (!winner) return false;
    if (*winner) {
      const std::optional<bool> winner_first = MetBefore(**winner, *mark, scope);
      if (!winner_first) return false;
      if (!*winner_first) continue;
    }
    index.anchors[w] = mark;
    // Links elsewhere in the scope that name this anchor now point at its parent.
    for (const auto& weak_link : index.anchor_links[w]) {
      if (const auto link = weak_link.lock()) link->link = mark->parent;
    }
  }

  // The links of the added subtree, against the winning anchors.
  std::vector<std::shared_ptr<Form>> winners;
  for (const auto& link : links) {
    std::string name;
    if (RuleOf(FirstWord(*link), &name) != Rule::kAnchor) continue;
    const auto winner = winner_of(FirstWord(*link));
    if (!winner) return false;
    if (*winner) winners.push_back(*winner);
  }
  InitializeVpointersImpl(links, winners, false);
  IndexLinks(index, links);
  return true;
}

void ResolveWholeReported(ScopeIndex& index) {
  try {
    ResolveWhole(index);
  } catch (const std::exception& e) {
    std::cerr << "[!] resolving links failed: " << e.what() << "\n";
  }
}

}  // namespace

LinkResolution::Batch::Batch() {
  if (!Pending().open) {
    Pending().open = true;
    outermost_ = true;
  }
}

LinkResolution::Batch::~Batch() {
  if (!outermost_) return;
  PendingScopes& pending = Pending();
  std::vector<ScopeIndex> scopes;
  scopes.swap(pending.scopes);
  pending.open = false;
  // One more whole walk where several additions were resolved incrementally,
  // so links that only a whole walk refreshes end resolved too.
  for (auto& index : scopes) {
    if (index.additions > 1) ResolveWholeReported(index);
  }
}

void LinkResolution::TreeChanged() {
  for (auto& index : Pending().scopes) index.stale = true;
}

void LinkResolution::Resolve(const std::shared_ptr<Form>& scope,
                             const std::shared_ptr<Form>& added) {
  if (!scope) return;
  PendingScopes& pending = Pending();
  if (!pending.open) {
    scope->InitializeVpointers(false);
    return;
  }
  auto it = std::find_if(pending.scopes.begin(), pending.scopes.end(),
                         [&scope](const ScopeIndex& index) { return index.scope == scope; });
  if (it == pending.scopes.end()) {
    pending.scopes.push_back(ScopeIndex{});
    it = pending.scopes.end() - 1;
    it->scope = scope;
    it->additions = 1;
    ResolveWhole(*it);
    return;
  }
  ++it->additions;
  if (!added || !ResolveAddition(*it, added)) ResolveWhole(*it);
}

}  // namespace vlt
