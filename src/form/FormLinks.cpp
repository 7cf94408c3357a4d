#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "form/FormFields.h"
#include "form/FormWalk.h"
#include "form/Global.h"

using vlt::FirstWord;

namespace {

// Parent chains are short; this bound only stops a walk around parent pointers that loop.
constexpr std::size_t kMaxAncestry = 1u << 20;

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

// The walk of the link forms does not descend below a form holding this.
constexpr const char* kStopType = "step";

void AddLinkForm(LinkForms& found, const std::shared_ptr<Form>& form) {
  if (form_walk::SameType(form->type, "vpointer")) {
    found.vpointers.push_back(form);
  } else if (form_walk::SameType(form->type, "vpointed")) {
    found.vpointeds.push_back(form);
  }
}

void AppendLinkForms(LinkForms& to, LinkForms&& from) {
  to.vpointers.insert(to.vpointers.end(), std::make_move_iterator(from.vpointers.begin()),
                      std::make_move_iterator(from.vpointers.end()));
  to.vpointeds.insert(to.vpointeds.end(), std::make_move_iterator(from.vpointeds.begin()),
                      std::make_move_iterator(from.vpointeds.end()));
}

template <typename Visit>
void WalkLinkForms(form_walk::Queue& queue, LinkForms& found, Visit&& visit) {
  form_walk::VisitOptions options;
  options.stop_type = kStopType;
  form_walk::VisitWalk(queue, options, [&](form_walk::Node& node) {
    AddLinkForm(found, *node.slot);
    visit(*node.form);
    return false;
  });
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

LinkForms CollectLinkForms(Form& scope) {
  LinkForms found;
  // An indexed tree names its link forms in the walk's order at the cost of
  // the links alone; a model's tree holds far more forms than links.
  form_walk::VisitOptions options;
  options.stop_type = kStopType;
  const TreeIndex::Start start = form_walk::IndexStart(form_walk::SearchStart{&scope});
  const TreeIndex::Rules rules = form_walk::VisitRules(options);
  std::vector<TreeIndex::Hit> pointers;
  std::vector<TreeIndex::Hit> pointeds;
  if (TreeIndex::Answer(start, form_walk::OfType("vpointer"), rules, pointers) &&
      TreeIndex::Answer(start, form_walk::OfType("vpointed"), rules, pointeds)) {
    found.vpointers.reserve(pointers.size());
    for (const TreeIndex::Hit& hit : pointers) found.vpointers.push_back(*hit.slot);
    found.vpointeds.reserve(pointeds.size());
    for (const TreeIndex::Hit& hit : pointeds) found.vpointeds.push_back(*hit.slot);
  } else {
    form_walk::Queue queue;
    queue.PushChildren(&scope);
    WalkLinkForms(queue, found, [](const Form&) {});
  }
  if (auto self = form_walk::SelfShared(scope)) AddLinkForm(found, self);
  return found;
}

namespace {

// The link forms of one level of the walk and below, level by level: the walk's
// own order within the part of a level it starts from.
struct LevelLinks {
  // Each link form with the level it lies on, the levels in order.
  std::vector<std::pair<std::size_t, std::shared_ptr<Form>>> found;
};

// One level of the walk: every form is tested, and the children of those
// that do not hold the stop type make the next level, in order.
void WalkLevel(const std::vector<const std::shared_ptr<Form>*>& level,
               std::vector<const std::shared_ptr<Form>*>& next, std::size_t depth,
               LevelLinks& links) {
  next.clear();
  // The forms lie all over the heap: those a few turns ahead are asked for now, and the child
  // lists of nearer ones, which by then have arrived (as the walks do).
  constexpr std::size_t kFarAhead = 16;
  constexpr std::size_t kNearAhead = 8;
  for (std::size_t i = 0; i < level.size(); ++i) {
    if (i + kFarAhead < level.size()) {
      const Form* far = level[i + kFarAhead]->get();
      form_walk::Prefetch(far);
      form_walk::Prefetch(&far->subforms.children);
    }
    if (i + kNearAhead < level.size()) {
      const auto& children = (*level[i + kNearAhead])->subforms.children;
      if (!children.empty()) form_walk::Prefetch(children.data());
    }
    const std::shared_ptr<Form>* slot = level[i];
    const Form& form = **slot;
    if (form_walk::SameType(form.type, "vpointer") || form_walk::SameType(form.type, "vpointed")) {
      links.found.emplace_back(depth, *slot);
    }
    if (form_walk::HoldsType(form, kStopType)) continue;
    for (const auto& child : form.subforms.children) {
      if (child) next.push_back(&child);
    }
  }
}

void WalkLevels(std::vector<const std::shared_ptr<Form>*> level, std::size_t depth,
                LevelLinks& links) {
  std::vector<const std::shared_ptr<Form>*> next;
  for (; !level.empty(); ++depth) {
    WalkLevel(level, next, depth, links);
    level.swap(next);
  }
}

}  // namespace

LinkForms CollectLinkForms(Form& scope, const ParallelRun& run) {
  // A level this wide is split into parts that are walked at once.
  constexpr std::size_t kWideLevel = 8192;
  constexpr std::size_t kPartForms = 256;
  if (!run) return CollectLinkForms(scope);
  LevelLinks first;
  std::vector<const std::shared_ptr<Form>*> level;
  for (const auto& child : scope.subforms.children) {
    if (child) level.push_back(&child);
  }
  std::vector<const std::shared_ptr<Form>*> next;
  std::size_t depth = 0;
  for (; !level.empty() && level.size() < kWideLevel; ++depth) {
    WalkLevel(level, next, depth, first);
    level.swap(next);
  }
  // The levels below, part by part; a level of the walk is the same level of
  // every part, one part after the other.
  const std::size_t parts = level.empty() ? 0 : (level.size() + kPartForms - 1) / kPartForms;
  std::vector<LevelLinks> below(parts);
  run(parts, [&](std::size_t part) {
    const std::size_t begin = part * kPartForms;
    const std::size_t end = std::min(level.size(), begin + kPartForms);
    WalkLevels({level.begin() + static_cast<std::ptrdiff_t>(begin),
                level.begin() + static_cast<std::ptrdiff_t>(end)},
               depth, below[part]);
  });
  LinkForms found;
  for (auto& [at, form] : first.found) AddLinkForm(found, form);
  std::vector<std::size_t> taken(parts, 0);
  for (bool left = parts > 0; left; ++depth) {
    left = false;
    for (std::size_t part = 0; part < parts; ++part) {
      auto& links = below[part].found;
      std::size_t& at = taken[part];
      for (; at < links.size() && links[at].first == depth; ++at)
        AddLinkForm(found, links[at].second);
      left = left || at < links.size();
    }
  }
  if (auto self = form_walk::SelfShared(scope)) AddLinkForm(found, self);
  return found;
}

LinkForms CollectLinkFormsFrom(const std::shared_ptr<Form>& start,
                               const std::function<void(const Form&)>& visit) {
  LinkForms found;
  if (!start) return found;
  std::shared_ptr<Form> held = start;
  form_walk::Queue queue;
  queue.Push(held.get(), &held);
  if (visit) {
    WalkLinkForms(queue, found, visit);
  } else {
    WalkLinkForms(queue, found, [](const Form&) {});
  }
  return found;
}

void Form::InitializeVpointers(bool verbose) {
  // A tree without pointers has nothing to link.
  if (TreeIndex::Lacks(*this, "vpointer")) return;
  const LinkForms found = CollectLinkForms(*this);
  InitializeVpointersImpl(found.vpointers, found.vpointeds, verbose);
}

void Form::InitializeVpointers(const std::vector<std::shared_ptr<Form>>& pointer_roots,
                               const std::vector<std::shared_ptr<Form>>& pointed_roots,
                               bool verbose, const ParallelRun& run) {
  LinkForms from_pointer_roots;
  LinkForms from_pointed_roots;
  // A root on both lists (a graph linked within itself) is collected once.
  std::vector<std::pair<const Form*, std::vector<std::shared_ptr<Form>>>> pointeds_of;
  for (const auto& root : pointer_roots) {
    if (!root) continue;
    LinkForms found = CollectLinkForms(*root, run);
    AppendLinkForms(from_pointer_roots, LinkForms{std::move(found.vpointers), {}});
    pointeds_of.emplace_back(root.get(), std::move(found.vpointeds));
  }
  for (const auto& root : pointed_roots) {
    if (!root) continue;
    auto known = std::find_if(pointeds_of.begin(), pointeds_of.end(),
                              [&root](const auto& entry) { return entry.first == root.get(); });
    if (known != pointeds_of.end()) {
      from_pointed_roots.vpointeds.insert(from_pointed_roots.vpointeds.end(), known->second.begin(),
                                          known->second.end());
    } else {
      AppendLinkForms(from_pointed_roots, CollectLinkForms(*root, run));
    }
  }
  InitializeVpointersImpl(from_pointer_roots.vpointers, from_pointed_roots.vpointeds, verbose, run);
}

void Form::InitializeVpointers(const std::vector<std::shared_ptr<Form>>& roots, bool verbose) {
  // One walk of each root gives both lists.
  LinkForms found;
  for (const auto& root : roots) {
    if (root) AppendLinkForms(found, CollectLinkForms(*root));
  }
  InitializeVpointersImpl(found.vpointers, found.vpointeds, verbose);
}

namespace {

using Anchors = std::unordered_map<std::string_view, const Form*>;

// Anchor word to the last mark carrying it: the last mark in list order wins.
Anchors AnchorsOf(const std::vector<std::shared_ptr<Form>>& vpointeds) {
  Anchors anchors;
  anchors.reserve(vpointeds.size());
  for (const auto& mark : vpointeds) {
    if (mark) anchors[FirstWord(*mark)] = mark.get();
  }
  return anchors;
}

// Sets the link of one "vpointer" by the rule its word names.
void ResolveLink(Form& p, const Anchors& anchors, bool verbose) {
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
    const float height = vlt::FirstValue(p);
    const double steps = std::trunc(-static_cast<double>(height));
    if (!std::isfinite(steps) || steps < 0.0 ||
        steps > static_cast<double>(std::numeric_limits<int>::max())) {
      return;
    }
    const auto line = p.GetAncestryLine();
    const auto index = static_cast<std::size_t>(steps);
    if (index < line.size()) p.link = line[index];
  } else {
    auto found = anchors.find(std::string_view(w));
    if (found != anchors.end()) p.link = found->second->parent;
  }
}

}  // namespace

void InitializeVpointersImpl(const std::vector<std::shared_ptr<Form>>& vpointers,
                             const std::vector<std::shared_ptr<Form>>& vpointeds, bool verbose) {
  const Anchors anchors = AnchorsOf(vpointeds);
  for (const auto& pointer : vpointers) {
    if (pointer) ResolveLink(*pointer, anchors, verbose);
  }
}

void InitializeVpointersImpl(const std::vector<std::shared_ptr<Form>>& vpointers,
                             const std::vector<std::shared_ptr<Form>>& vpointeds, bool verbose,
                             const ParallelRun& run) {
  // Each link is set from its own word and the forms above it alone, so links
  // are set in any order, unless one is listed twice or the rules print.
  constexpr std::size_t kPartLinks = 256;
  std::vector<const Form*> distinct;
  if (run && !verbose && vpointers.size() > kPartLinks) {
    distinct.reserve(vpointers.size());
    for (const auto& pointer : vpointers) distinct.push_back(pointer.get());
    std::sort(distinct.begin(), distinct.end());
  }
  if (distinct.empty() || std::adjacent_find(distinct.begin(), distinct.end()) != distinct.end()) {
    InitializeVpointersImpl(vpointers, vpointeds, verbose);
    return;
  }
  const Anchors anchors = AnchorsOf(vpointeds);
  run((vpointers.size() + kPartLinks - 1) / kPartLinks, [&](std::size_t part) {
    const std::size_t end = std::min(vpointers.size(), (part + 1) * kPartLinks);
    for (std::size_t i = part * kPartLinks; i < end; ++i) {
      if (vpointers[i]) ResolveLink(*vpointers[i], anchors, false);
    }
  });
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
