#include "form/FormIndex.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "form/Form.h"
#include "form/FormWalk.h"
#include "form/Prefetch.h"
#include "form/WriteMark.h"

namespace {

// What a search knows of a form (FormIndexLink::state_).
constexpr uint8_t kAway = 1;         // no route from a start reaches it
constexpr uint8_t kAnchor = 2;       // the form whose children the search starts with
constexpr uint8_t kStart = 4;        // a form the search starts with
constexpr uint8_t kReached = 8;      // visit walk: visited; expansion walk: tested
constexpr uint8_t kEntered = 16;     // its children are visited, or tested
constexpr uint8_t kEntryKnown = 32;  // whether it is entered has been worked out

// Searches mark the forms they meet with a number no other search uses.
std::atomic<uint64_t> search_stamps{0};
std::atomic<uint64_t> index_serials{0};

// Ids read without the writable access that would report back to the index.
bool HasId(const Form& form) {
  return !form.uuid.empty();
}
unsigned long long FirstId(const Form& form) {
  return form.uuid.front();
}

// How many edits an index that stood aside waits before it is built afresh.
std::size_t EditsBeforeRebuild(std::size_t members) {
  return std::max<std::size_t>(16, members / 8);
}

}  // namespace

// ---- Membership ----

TreeIndex::TreeIndex(Form& root)
    : serial_(index_serials.fetch_add(1, std::memory_order_relaxed) + 1), root_(&root) {}

TreeIndex* TreeIndex::LiveOf(const Form& form) {
  TreeIndex* index = form.index_link.tree_;
  if (index == nullptr || index->retired_.load(std::memory_order_acquire)) return nullptr;
  return index;
}

void TreeIndex::Drop(TreeIndex* index) {
  if (index->references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete index;
}

void TreeIndex::Retire() {
  {
    std::lock_guard lock(mutex_);
    retired_.store(true, std::memory_order_release);
    ForgetTypes();
    ids_.clear();
    ids_out_.clear();
    root_ = nullptr;
  }
  // The root's reference: the members hold theirs until they go.
  Drop(this);
}

void TreeIndex::Adopt(Form& root) {
  // A form inside another indexed tree is not a root of its own.
  if (root.index_link.tree_ != nullptr && LiveOf(root) != nullptr) return;
  if (root.index_link.tree_ != nullptr) {
    Drop(root.index_link.tree_);
    root.index_link.tree_ = nullptr;
  }
  auto* index = new TreeIndex(root);
  index->Hold();  // the root's
  std::vector<TreeIndex*> roots_met;
  {
    std::lock_guard lock(index->mutex_);
    index->Join(root, root, roots_met);
    // The root holds itself in no container.
    root.index_link.holder_ = nullptr;
  }
  for (TreeIndex* met : roots_met) met->Retire();
}

std::vector<Form*>* TreeIndex::ListOf(std::string_view type) {
  for (const Recent& recent : recent_) {
    if (recent.list != nullptr && recent.type == type) return recent.list;
  }
  auto found = types_.find(type);
  if (found == types_.end()) return nullptr;
  recent_[next_recent_] = {found->first, &found->second};
  next_recent_ = (next_recent_ + 1) % recent_.size();
  return &found->second;
}

void TreeIndex::ForgetTypes() {
  types_.clear();
  recent_ = {};
  next_recent_ = 0;
}

void TreeIndex::List(Form& form) {
  std::vector<Form*>* list = ListOf(form.type);
  if (list == nullptr)
    list = &types_.emplace(std::string(form.type), std::vector<Form*>()).first->second;
  form.index_link.slot_ = static_cast<uint32_t>(list->size());
  list->push_back(&form);
}

void TreeIndex::Unlist(Form& form) {
  Unlist(form, form.type);
}

void TreeIndex::Unlist(Form& form, std::string_view type) {
  std::vector<Form*>* found = ListOf(type);
  if (found == nullptr) return;
  auto& list = *found;
  const uint32_t slot = form.index_link.slot_;
  if (slot >= list.size() || list[slot] != &form) return;
  list[slot] = list.back();
  list[slot]->index_link.slot_ = slot;
  list.pop_back();
}

void TreeIndex::ListId(Form& form) {
  if (!ids_built_ || !HasId(form)) return;
  form.index_link.listed_id_ = FirstId(form);
  form.index_link.id_listed_ = true;
  ids_.emplace(form.index_link.listed_id_, &form);
}

void TreeIndex::UnlistId(Form& form) {
  if (!form.index_link.id_listed_) return;
  auto [first, last] = ids_.equal_range(form.index_link.listed_id_);
  for (auto it = first; it != last; ++it) {
    if (it->second == &form) {
      ids_.erase(it);
      break;
    }
  }
  form.index_link.id_listed_ = false;
}

namespace {
constexpr std::size_t kJoinAhead = 4;

// The forms of a level lie all over the heap: those a few turns ahead are
// asked for now, and the child lists of nearer ones, which by then have arrived.
void AskForJoinAhead(const std::vector<std::pair<Form*, Form*>>& level, std::size_t at) {
  constexpr std::size_t kFarAhead = 16;
  constexpr std::size_t kNearAhead = 8;
  if (at + kFarAhead < level.size()) {
    const Form* far = level[at + kFarAhead].second;
    vlt::Prefetch(&far->index_link);
    vlt::Prefetch(&far->subforms.children);
  }
  if (at + kNearAhead < level.size()) {
    const auto& children = level[at + kNearAhead].second->subforms.children;
    if (!children.empty()) vlt::Prefetch(children.data());
  }
}
}  // namespace

bool TreeIndex::JoinOne(Form& by, Form& form, std::vector<TreeIndex*>& roots_met) {
  FormIndexLink& link = form.index_link;
  if (link.tree_ == this) {
    // Held twice in this tree.
    MarkShared();
    return false;
  }
  if (link.tree_ != nullptr) {
    TreeIndex* other = link.tree_;
    if (!other->retired_.load(std::memory_order_acquire)) {
      // The root of another indexed tree becomes part of this one, and the
      // forms of that tree with it: that index retires once the walk is
      // over. A form of another live tree stays there, and is shared.
      const bool absorbed = std::find(roots_met.begin(), roots_met.end(), other) != roots_met.end();
      if (!absorbed && other->root_ != &form) {
        MarkShared();
        // Edits below that form count in the other tree, not here.
        outsiders_.store(true, std::memory_order_relaxed);
        return false;
      }
      if (!absorbed) roots_met.push_back(other);
    }
    Drop(other);
  }
  link.tree_ = this;
  link.holder_ = &by;
  link.ids_out_ = false;
  ++members_;
  List(form);
  ListId(form);
  return true;
}

int TreeIndex::JoinPending(std::vector<TreeIndex*>& roots_met) {
  std::vector<std::pair<Form*, Form*>>& pending = joining_;
  int joined = 0;
  while (!pending.empty()) {
    auto [by, form] = pending.back();
    pending.pop_back();
    if (!JoinOne(*by, *form, roots_met)) continue;
    ++joined;
    // Taken last first: the forms of a type are listed in the order of the
    // tree, which is the order searches give them back in.
    const auto& children = form->subforms.children;
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      if (*it) pending.emplace_back(form, it->get());
    }
    // A tree that joins whole (a model, a loaded file) lies all over the heap:
    // the forms a few turns ahead are asked for while this one is listed.
    if (pending.size() > kJoinAhead) {
      const Form* ahead = pending[pending.size() - 1 - kJoinAhead].second;
      vlt::Prefetch(&ahead->index_link);
      vlt::Prefetch(&ahead->subforms);
    }
  }
  return joined;
}

void TreeIndex::Join(Form& holder, Form& child, std::vector<TreeIndex*>& roots_met) {
  changes_.fetch_add(1, std::memory_order_relaxed);
  joining_.assign(1, {&holder, &child});
  // Each member holds a reference to the index, taken in one step for them all.
  references_.fetch_add(JoinPending(roots_met), std::memory_order_relaxed);
}

namespace {

using Pairs = std::vector<std::pair<Form*, Form*>>;

// What one part of a large tree joining gathers: its forms by type, in its
// walk's order, and the forms it leaves to the one-by-one join (a form some
// index holds already, or one held twice).
struct JoinedPart {
  std::unordered_map<std::string_view, std::vector<Form*>> types;
  Pairs left;
  int joined = 0;
};

}  // namespace

void TreeIndex::JoinInParts(Form& holder, Form& child, const ParallelRun& run,
                            std::vector<TreeIndex*>& roots_met) {
  // A level this wide is split into parts joined at once.
  constexpr std::size_t kWideLevel = 8192;
  constexpr std::size_t kPartForms = 256;
  changes_.fetch_add(1, std::memory_order_relaxed);
  int joined = 0;
  // The levels above it, breadth first, one form after the other.
  Pairs level{{&holder, &child}};
  Pairs next;
  while (!level.empty() && level.size() < kWideLevel) {
    next.clear();
    for (auto [by, form] : level) {
      if (!JoinOne(*by, *form, roots_met)) continue;
      ++joined;
      for (const auto& grandchild : form->subforms.children) {
        if (grandchild) next.emplace_back(form, grandchild.get());
      }
    }
    level.swap(next);
  }
  // The parts: only forms of no index join there. A form is claimed by the
  // part that sets its tree first; any other is left to the one-by-one join,
  // which sees it as held twice, as the depth-first join would.
  const std::size_t parts = (level.size() + kPartForms - 1) / kPartForms;
  std::vector<JoinedPart> gathered(parts);
  run(parts, [&](std::size_t part) {
    JoinedPart& out = gathered[part];
    const std::size_t begin = part * kPartForms;
    Pairs forms(
        level.begin() + static_cast<std::ptrdiff_t>(begin),
        level.begin() + static_cast<std::ptrdiff_t>(std::min(level.size(), begin + kPartForms)));
    Pairs below;
    while (!forms.empty()) {
      below.clear();
      for (std::size_t i = 0; i < forms.size(); ++i) {
        AskForJoinAhead(forms, i);
        auto [by, form] = forms[i];
        FormIndexLink& link = form->index_link;
        TreeIndex* none = nullptr;
        if (!std::atomic_ref<TreeIndex*>(link.tree_)
                 .compare_exchange_strong(none, this, std::memory_order_relaxed)) {
          out.left.emplace_back(by, form);
          continue;
        }
        link.holder_ = by;
        link.ids_out_ = false;
        ++out.joined;
        out.types[std::string_view(form->type)].push_back(form);
        for (const auto& grandchild : form->subforms.children) {
          if (grandchild) below.emplace_back(form, grandchild.get());
        }
      }
      forms.swap(below);
    }
  });
  // Each list grows once per part; the parts fill and number their own places.
  struct Place {
    std::vector<Form*>* list;
    std::size_t at;
    const std::vector<Form*>* forms;
  };
  std::vector<std::vector<Place>> places(parts);
  for (std::size_t part = 0; part < parts; ++part) {
    for (const auto& [type, forms] : gathered[part].types) {
      std::vector<Form*>* list = ListOf(type);
      if (list == nullptr)
        list = &types_.emplace(std::string(type), std::vector<Form*>()).first->second;
      places[part].push_back({list, list->size(), &forms});
      list->resize(list->size() + forms.size());
    }
    joined += gathered[part].joined;
    members_ += static_cast<std::size_t>(gathered[part].joined);
  }
  run(parts, [&](std::size_t part) {
    for (const Place& place : places[part]) {
      for (std::size_t i = 0; i < place.forms->size(); ++i) {
        Form* form = (*place.forms)[i];
        (*place.list)[place.at + i] = form;
        form->index_link.slot_ = static_cast<uint32_t>(place.at + i);
      }
    }
  });
  if (ids_built_) {
    for (const auto& part : places) {
      for (const Place& place : part) {
        for (Form* form : *place.forms) ListId(*form);
      }
    }
  }
  // What the parts left, one by one.
  joining_.clear();
  for (auto part = gathered.rbegin(); part != gathered.rend(); ++part) {
    joining_.insert(joining_.end(), part->left.rbegin(), part->left.rend());
  }
  joined += JoinPending(roots_met);
  references_.fetch_add(joined, std::memory_order_relaxed);
}

void TreeIndex::Leave(Form& child) {
  changes_.fetch_add(1, std::memory_order_relaxed);
  std::vector<Form*> pending{&child};
  while (!pending.empty()) {
    Form* form = pending.back();
    pending.pop_back();
    FormIndexLink& link = form->index_link;
    Unlist(*form);
    UnlistId(*form);
    if (link.ids_out_) ids_out_.erase(std::find(ids_out_.begin(), ids_out_.end(), form));
    link.ids_out_ = false;
    link.tree_ = nullptr;
    link.holder_ = nullptr;
    --members_;
    // Children held through this form leave with it; one held here only
    // as a second holder stays (the index stands aside already).
    for (const auto& grandchild : form->subforms.children) {
      if (grandchild && grandchild->index_link.tree_ == this &&
          grandchild->index_link.holder_ == form) {
        pending.push_back(grandchild.get());
      }
    }
    Drop(this);
  }
}

void TreeIndex::MarkShared() {
  changes_.fetch_add(1, std::memory_order_relaxed);
  if (!shared_) edits_before_rebuild_ = EditsBeforeRebuild(members_);
  shared_ = true;
}

void TreeIndex::Edited(std::vector<TreeIndex*>& roots_met) {
  if (!shared_) return;
  if (edits_before_rebuild_ > 0) {
    --edits_before_rebuild_;
    return;
  }
  Rebuild(roots_met);
}

void TreeIndex::Rebuild(std::vector<TreeIndex*>& roots_met) {
  ++rebuilds_;
  std::vector<Form*> members;
  members.reserve(members_);
  for (auto& [type, list] : types_) members.insert(members.end(), list.begin(), list.end());
  ForgetTypes();
  ids_.clear();
  ids_out_.clear();
  ids_built_ = false;
  for (Form* form : members) {
    form->index_link.Clear();
    Drop(this);
  }
  members_ = 0;
  shared_ = false;
  outsiders_.store(false, std::memory_order_relaxed);
  Join(*root_, *root_, roots_met);
  root_->index_link.holder_ = nullptr;
  // A tree still sharing a form waits as many edits as its whole size asks
  // before the next rebuild: the join counted only the members it had met
  // when it found the sharing, and a rebuild every few edits of a large tree
  // would make each edit cost the whole tree.
  if (shared_) edits_before_rebuild_ = EditsBeforeRebuild(members_);
}

void TreeIndex::Came(Form& holder, Form& child) {
  TreeIndex* index = LiveOf(holder);
  if (index == nullptr) return;
  std::vector<TreeIndex*> roots_met;
  {
    std::lock_guard lock(index->mutex_);
    index->Join(holder, child, roots_met);
    index->Edited(roots_met);
  }
  for (TreeIndex* met : roots_met) met->Retire();
}

void TreeIndex::Came(Form& holder, Form& child, const ParallelRun& run) {
  if (!run) {
    Came(holder, child);
    return;
  }
  TreeIndex* index = LiveOf(holder);
  if (index == nullptr) return;
  std::vector<TreeIndex*> roots_met;
  {
    std::lock_guard lock(index->mutex_);
    index->JoinInParts(holder, child, run, roots_met);
    index->Edited(roots_met);
  }
  for (TreeIndex* met : roots_met) met->Retire();
}

void TreeIndex::Went(Form& holder, Form& child) {
  TreeIndex* index = LiveOf(holder);
  if (index == nullptr) return;
  // The holder's children changed, whoever the child belongs to.
  index->changes_.fetch_add(1, std::memory_order_relaxed);
  if (child.index_link.tree_ != index) return;
  std::vector<TreeIndex*> roots_met;
  {
    std::lock_guard lock(index->mutex_);
    if (child.index_link.holder_ == &holder) {
      // A form held twice leaves with its first holder while the second
      // still holds it: edits below it are no longer seen here.
      if (index->shared_) index->outsiders_.store(true, std::memory_order_relaxed);
      index->Leave(child);
    }
    index->Edited(roots_met);
  }
  for (TreeIndex* met : roots_met) met->Retire();
}

bool TreeIndex::TypeWillChange(const Form& form) {
  return LiveOf(form) != nullptr;
}

void TreeIndex::TypeChanged(Form& form, std::string_view old_type) {
  TreeIndex* index = LiveOf(form);
  if (index == nullptr) return;
  std::lock_guard lock(index->mutex_);
  index->changes_.fetch_add(1, std::memory_order_relaxed);
  index->Unlist(form, old_type);
  index->List(form);
}

void TreeIndex::IdsChanged(Form& form) {
  TreeIndex* index = LiveOf(form);
  if (index == nullptr) return;
  std::lock_guard lock(index->mutex_);
  if (!index->ids_built_) return;
  index->UnlistId(form);
  index->ListId(form);
}

void TreeIndex::IdsHandedOut(Form& form) {
  if (form.index_link.ids_out_) return;
  TreeIndex* index = LiveOf(form);
  if (index == nullptr) return;
  std::lock_guard lock(index->mutex_);
  if (!index->ids_built_ || form.index_link.ids_out_) return;
  form.index_link.ids_out_ = true;
  index->ids_out_.push_back(&form);
}

void TreeIndex::Destroyed(Form& form) {
  TreeIndex* index = form.index_link.tree_;
  if (index == nullptr) return;
  if (!index->retired_.load(std::memory_order_acquire)) {
    if (index->root_ == &form) {
      index->Retire();
    } else {
      // A form that dies in its tree takes what it holds out with it.
      std::lock_guard lock(index->mutex_);
      index->Leave(form);
      return;
    }
  }
  form.index_link.tree_ = nullptr;
  Drop(index);
}

std::size_t TreeIndex::MembersOf(const Form& form) {
  TreeIndex* index = LiveOf(form);
  if (index == nullptr) return 0;
  std::lock_guard lock(index->mutex_);
  return index->members_;
}

TreeIndex::Shape TreeIndex::ShapeOf(const Form& form) {
  // Asked for every form a frame visits: read without the lock, from what
  // the edits of the tree's own thread wrote.
  const TreeIndex* index = LiveOf(form);
  if (index == nullptr) return {};
  // A form held twice in the tree leaves the shape marked (every change of
  // the children of a member counts); one of another tree, or one no longer
  // a member, does not.
  if (index->outsiders_.load(std::memory_order_relaxed)) return {};
  return {index->serial_, index->changes_.load(std::memory_order_relaxed)};
}

bool TreeIndex::InShape(const Form& form, const Shape& shape) {
  const TreeIndex* index = LiveOf(form);
  return index != nullptr && shape.tree != 0 && index->serial_ == shape.tree;
}

std::size_t TreeIndex::RebuildsOf(const Form& form) {
  TreeIndex* index = LiveOf(form);
  if (index == nullptr) return 0;
  std::lock_guard lock(index->mutex_);
  return index->rebuilds_;
}

bool TreeIndex::Answers(const Form& form) {
  TreeIndex* index = LiveOf(form);
  if (index == nullptr) return false;
  std::lock_guard lock(index->mutex_);
  return !index->shared_;
}

// ---- Lookups by id ----

void TreeIndex::BuildIds() {
  ids_.reserve(members_);
  for (auto& [type, list] : types_) {
    for (Form* form : list) {
      if (!HasId(*form)) continue;
      form->index_link.listed_id_ = FirstId(*form);
      form->index_link.id_listed_ = true;
      ids_.emplace(form->index_link.listed_id_, form);
    }
  }
  ids_built_ = true;
}

void TreeIndex::SettleIds() {
  if (!ids_built_) {
    BuildIds();
    return;
  }
  for (Form* form : ids_out_) {
    form->index_link.ids_out_ = false;
    const bool listed_right = form->index_link.id_listed_ && HasId(*form) &&
                              FirstId(*form) == form->index_link.listed_id_;
    if (listed_right || (!form->index_link.id_listed_ && !HasId(*form))) continue;
    UnlistId(*form);
    ListId(*form);
  }
  ids_out_.clear();
}

// ---- Answering searches ----

void TreeIndex::ChildrenMoved(Form& holder) {
  vlt::form::NoteWrite(&holder);
  holder.index_link.children_numbered_ = false;
  if (TreeIndex* index = LiveOf(holder)) index->changes_.fetch_add(1, std::memory_order_relaxed);
}

void TreeIndex::Number(const Form& holder) {
  if (holder.index_link.children_numbered_) return;
  const auto& children = holder.subforms.children;
  for (std::size_t i = 0; i < children.size(); ++i) {
    FormIndexLink& link = children[i]->index_link;
    if (link.tree_ == this && link.holder_ == &holder) link.position_ = static_cast<uint32_t>(i);
  }
  const_cast<Form&>(holder).index_link.children_numbered_ = true;
}

bool TreeIndex::Lacks(const Form& form, std::string_view type) {
  TreeIndex* index = LiveOf(form);
  if (index == nullptr) return false;
  std::lock_guard lock(index->mutex_);
  if (index->shared_) return false;
  const std::vector<Form*>* list = index->ListOf(type);
  return list == nullptr || list->empty();
}

bool TreeIndex::Enters(const Form& form, const Rules& rules) const {
  if (rules.expand)
    return !(rules.skip_marked &&
             std::binary_search(skip_holders_.begin(), skip_holders_.end(), &form));
  if (rules.gate_transforms && form_walk::SameType(form.type, form_walk::kTransform)) return false;
  if (rules.excluded_type != nullptr && form_walk::SameType(form.type, *rules.excluded_type))
    return false;
  const bool holds_stop = !rules.stop_type.empty() && form_walk::HoldsType(form, rules.stop_type);
  if (rules.skip_marked_whole &&
      (holds_stop || form_walk::HoldsType(form, form_walk::kSkipMatching)))
    return false;
  return !holds_stop;
}

bool TreeIndex::Tested(const Form& form, const Rules& rules) const {
  if (!(form.index_link.state_ & kReached)) return false;
  if (rules.expand) return true;
  // The visit walk tests what it takes from the queue unless the form is skipped whole.
  if (rules.gate_transforms && form_walk::SameType(form.type, form_walk::kTransform)) return false;
  if (rules.excluded_type != nullptr && form_walk::SameType(form.type, *rules.excluded_type))
    return false;
  if (rules.skip_marked_whole) {
    const bool holds_stop = !rules.stop_type.empty() && form_walk::HoldsType(form, rules.stop_type);
    if (holds_stop || form_walk::HoldsType(form, form_walk::kSkipMatching)) return false;
  }
  return true;
}

bool TreeIndex::Entered(Form& form, const Rules& rules) const {
  FormIndexLink& link = form.index_link;
  if (!(link.state_ & kEntryKnown)) {
    // The expansion walk queues only forms with children; starts are queued whatever they hold.
    const bool queued = !rules.expand || (link.state_ & kStart) || !form.subforms.children.empty();
    if ((link.state_ & kReached) && queued && Enters(form, rules)) link.state_ |= kEntered;
    link.state_ |= kEntryKnown;
  }
  return (link.state_ & kEntered) != 0;
}

void TreeIndex::Settle(Form& form, Form& holder, const Rules& rules, uint64_t stamp) {
  FormIndexLink& link = form.index_link;
  const FormIndexLink& above = holder.index_link;
  link.stamp_ = stamp;
  if ((above.state_ & kAway) || !Entered(holder, rules)) {
    // Not reached through its holder; the climb still knows the route is out.
    link.state_ = (above.state_ & kAway) ? kAway : 0;
    link.key_length_ = 0;
    return;
  }
  // The route: the holder's, then this form's place among its children.
  Number(holder);
  const bool start = (above.state_ & kAnchor) != 0;
  link.key_at_ = static_cast<uint32_t>(keys_.size());
  if (!start)
    keys_.insert(keys_.end(), keys_.begin() + above.key_at_,
                 keys_.begin() + above.key_at_ + above.key_length_);
  keys_.push_back(link.position_ + 1);
  link.key_length_ = static_cast<uint32_t>(keys_.size()) - link.key_at_;
  link.state_ = kReached | (start ? kStart : 0);
}

void TreeIndex::Resolve(Form& form, const Rules& rules, uint64_t stamp) {
  // Up through the holders to a form the search knows, then down again.
  climb_.clear();
  Form* at = &form;
  while (at != nullptr && at->index_link.stamp_ != stamp) {
    climb_.push_back(at);
    at = at->index_link.holder_;
  }
  for (auto it = climb_.rbegin(); it != climb_.rend(); ++it) {
    Form* next = *it;
    if (at == nullptr) {
      // The climb passed the root without meeting a start.
      next->index_link.stamp_ = stamp;
      next->index_link.state_ = kAway;
    } else {
      Settle(*next, *at, rules, stamp);
    }
    at = next;
  }
}

bool TreeIndex::Answer(const Start& start, const Wanted& wanted, const Rules& rules,
                       std::vector<Hit>& hits) {
  hits.clear();
  // The tree: that of a start in it, or that of every child of a form apart from it.
  const Form* anchor = nullptr;
  TreeIndex* index = nullptr;
  if (start.parent != nullptr) {
    index = LiveOf(*start.parent);
    if (index != nullptr) {
      anchor = start.parent;
    } else {
      const auto& children = start.parent->subforms.children;
      if (children.empty()) return true;
      if (children.front() != nullptr) index = LiveOf(*children.front());
    }
  } else if (start.seed != nullptr) {
    index = LiveOf(*start.seed);
  }
  if (index == nullptr) return false;
  std::lock_guard lock(index->mutex_);
  return index->AnswerLocked(start, anchor, wanted, rules, hits);
}

bool TreeIndex::SameSearch(const Answered& answered, const Form* anchor, const Start& start,
                           const Wanted& wanted, const Rules& rules) {
  const bool same_types = std::equal(
      answered.types.begin(), answered.types.end(), wanted.types.begin(), wanted.types.end(),
      [](const std::string& a, std::string_view b) { return a == b; });
  const bool same_excluded =
      rules.excluded_type == nullptr
          ? !answered.excluded_type.has_value()
          : answered.excluded_type.has_value() && *answered.excluded_type == *rules.excluded_type;
  return answered.anchor == anchor && answered.seed == start.seed &&
         answered.seed_slot == start.seed_slot && same_types &&
         answered.holders == wanted.holders && answered.expand == rules.expand &&
         answered.follow_links == rules.follow_links && answered.skip_marked == rules.skip_marked &&
         answered.gate_transforms == rules.gate_transforms &&
         answered.skip_marked_whole == rules.skip_marked_whole &&
         answered.stop_type == rules.stop_type && same_excluded;
}

bool TreeIndex::AnswerLocked(const Start& start, const Form* anchor, const Wanted& wanted,
                             const Rules& rules, std::vector<Hit>& hits) {
  if (shared_) return false;
  // The same search from the same starts, the tree's shape unchanged: the same
  // answer. Starts apart from the tree are the same when the same members
  // stand in the same places among its children.
  const bool keep = !wanted.by_id;
  const bool apart = anchor == nullptr && start.parent != nullptr;
  const auto* apart_children = apart ? &start.parent->subforms.children : nullptr;
  const auto same_seeds = [apart_children](const Answered& answered) {
    if (apart_children == nullptr) return answered.seeds.empty();
    return std::equal(
        answered.seeds.begin(), answered.seeds.end(), apart_children->begin(),
        apart_children->end(),
        [](const Form* seed, const std::shared_ptr<Form>& child) { return seed == child.get(); });
  };
  const uint64_t changes = changes_.load(std::memory_order_relaxed);
  if (keep) {
    for (const Answered& answered : answered_) {
      if (answered.changes == changes && SameSearch(answered, anchor, start, wanted, rules) &&
          same_seeds(answered)) {
        hits = answered.hits;
        for (const auto& [hit, place] : answered.hits_at_seeds)
          hits[hit].slot = &(*apart_children)[place];
        return true;
      }
    }
  }
  if (!Search(start, anchor, wanted, rules, hits)) return false;
  if (keep) {
    // A frame runs a handful of searches; all of them are kept.
    constexpr std::size_t kKept = 8;
    Answered answered{changes,
                      anchor,
                      start.seed,
                      start.seed_slot,
                      {},
                      {},
                      std::vector<std::string>(wanted.types.begin(), wanted.types.end()),
                      wanted.holders,
                      rules.expand,
                      rules.follow_links,
                      rules.skip_marked,
                      rules.gate_transforms,
                      rules.skip_marked_whole,
                      std::string(rules.stop_type),
                      rules.excluded_type != nullptr
                          ? std::optional<std::string>(*rules.excluded_type)
                          : std::nullopt,
                      hits};
    if (apart) {
      for (const auto& child : *apart_children) answered.seeds.push_back(child.get());
      const std::shared_ptr<Form>* first = apart_children->data();
      for (std::size_t i = 0; i < answered.hits.size(); ++i) {
        const std::shared_ptr<Form>* slot = answered.hits[i].slot;
        const std::less<const std::shared_ptr<Form>*> before;
        if (!before(slot, first) && before(slot, first + apart_children->size())) {
          answered.hits_at_seeds.emplace_back(i, static_cast<std::size_t>(slot - first));
          answered.hits[i].slot = nullptr;
        }
      }
    }
    if (answered_.size() < kKept) {
      answered_.push_back(std::move(answered));
    } else {
      answered_[next_answered_++ % kKept] = std::move(answered);
    }
  }
  return true;
}

namespace {

// Whether the forms from a search's start on number at most `limit`.
bool AtMost(const TreeIndex::Start& start, const Form* anchor, std::size_t limit) {
  std::vector<const Form*> pending;
  const Form* parent = anchor != nullptr ? anchor : start.parent;
  if (parent != nullptr) {
    for (const auto& child : parent->subforms.children) pending.push_back(child.get());
  } else {
    pending.push_back(start.seed);
  }
  for (std::size_t count = 0; !pending.empty();) {
    const Form* form = pending.back();
    pending.pop_back();
    if (form == nullptr) continue;
    if (++count > limit) return false;
    for (const auto& child : form->subforms.children) pending.push_back(child.get());
  }
  return true;
}

}  // namespace

bool TreeIndex::Search(const Start& start, const Form* anchor, const Wanted& wanted,
                       const Rules& rules, std::vector<Hit>& hits) {
  // A search that follows links may leave the tree through one.
  if (rules.follow_links) {
    const std::vector<Form*>* links = ListOf(form_walk::kVpointer);
    if (links != nullptr && !links->empty()) return false;
  }
  // A search from a small part of a large tree (the buttons of one node of a model) would climb
  // from every candidate of the tree: the walk of that part costs less. Counting it costs at
  // most a quarter of what the candidates would.
  if (!wanted.by_id) {
    constexpr std::size_t kFewCandidates = 256;
    std::size_t candidates = 0;
    for (std::string_view type : wanted.types) {
      if (const std::vector<Form*>* list = ListOf(type)) candidates += list->size();
    }
    if (candidates > kFewCandidates && AtMost(start, anchor, candidates / 4)) return false;
  }
  // The expansion walk asks of every form it enters whether it holds "skip_matching".
  skip_holders_.clear();
  if (rules.expand && rules.skip_marked) {
    if (const std::vector<Form*>* marks = ListOf(form_walk::kSkipMatching)) {
      for (const Form* mark : *marks) skip_holders_.push_back(mark->index_link.holder_);
      std::sort(skip_holders_.begin(), skip_holders_.end());
    }
  }

  // Mark the starts.
  const uint64_t stamp = search_stamps.fetch_add(1, std::memory_order_relaxed) + 1;
  keys_.clear();
  auto mark_start = [&](Form& seed, uint32_t place) {
    FormIndexLink& link = seed.index_link;
    link.stamp_ = stamp;
    link.state_ = kStart | kReached;
    link.key_at_ = static_cast<uint32_t>(keys_.size());
    link.key_length_ = 1;
    keys_.push_back(place + 1);
  };
  std::vector<Form*> seeds;
  if (anchor != nullptr) {
    FormIndexLink& link = const_cast<Form*>(anchor)->index_link;
    link.stamp_ = stamp;
    link.state_ = kAnchor | kEntered | kEntryKnown;
    link.key_length_ = 0;
  } else if (start.parent != nullptr) {
    // Children of a form apart from the tree: each a member, none twice,
    // none below another (a route the climb would not take).
    const auto& children = start.parent->subforms.children;
    for (std::size_t i = 0; i < children.size(); ++i) {
      Form* seed = children[i].get();
      if (seed == nullptr || seed->index_link.tree_ != this || seed->index_link.stamp_ == stamp)
        return false;
      mark_start(*seed, static_cast<uint32_t>(i));
      seeds.push_back(seed);
    }
    for (const Form* seed : seeds) {
      for (const Form* above = seed->index_link.holder_; above != nullptr;
           above = above->index_link.holder_) {
        if (above->index_link.stamp_ == stamp) return false;
      }
    }
  } else {
    mark_start(*start.seed, 0);
    seeds.push_back(start.seed);
  }

  // The candidates, each checked on its route.
  std::vector<Found>& found = found_;
  found.clear();
  auto consider = [&](Form* form) {
    if (form == nullptr) return;
    Resolve(*form, rules, stamp);
    const FormIndexLink& link = form->index_link;
    if (!Tested(*form, rules)) return;
    // The visit walk meets forms level by level; the expansion walk tests a
    // form in its holder's turn, a start before the children of the start.
    uint32_t turn = link.key_length_ - 1;
    if (rules.expand && !(link.state_ & kStart)) turn -= 1;
    found.push_back({form, turn, link.key_at_, link.key_length_});
  };
  if (wanted.by_id) {
    SettleIds();
    auto [first, last] = ids_.equal_range(wanted.id);
    for (auto it = first; it != last; ++it) consider(it->second);
  }
  for (std::string_view type : wanted.types) {
    const std::vector<Form*>* list = ListOf(type);
    if (list == nullptr) continue;
    // The candidates lie all over the heap: the ones a few places ahead are
    // asked for while this one is worked out.
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < list->size(); ++i) {
      if (i + kAhead < list->size()) {
        const Form* ahead = (*list)[i + kAhead];
        form_walk::Prefetch(&ahead->index_link);
        form_walk::Prefetch(&ahead->type);
      }
      Form* form = (*list)[i];
      consider(wanted.holders ? form->index_link.holder_ : form);
    }
  }

  // In the walk's order: by turn, then by route (starts before their
  // children in the expansion walk); a form listed twice (the holder of two
  // tags) counts once.
  const std::vector<uint32_t>& keys = keys_;
  auto before = [&keys, &rules](const Found& a, const Found& b) {
    if (a.turn != b.turn) return a.turn < b.turn;
    const uint32_t* ka = keys.data() + a.key_at;
    const uint32_t* kb = keys.data() + b.key_at;
    const uint32_t shared = std::min(a.key_length, b.key_length);
    for (uint32_t i = 0; i < shared; ++i) {
      if (ka[i] != kb[i]) return ka[i] < kb[i];
    }
    // In the expansion walk a start (the shorter route) comes before the children it holds.
    (void)rules;
    return a.key_length < b.key_length;
  };
  if (!std::is_sorted(found.begin(), found.end(), before))
    std::stable_sort(found.begin(), found.end(), before);
  hits.reserve(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    Form* form = found[i].form;
    if (i > 0 && found[i - 1].form == form) continue;
    const FormIndexLink& link = form->index_link;
    const std::shared_ptr<Form>* slot = nullptr;
    if (link.state_ & kStart) {
      slot = anchor != nullptr         ? &anchor->subforms.children[link.position_]
             : start.parent != nullptr ? &start.parent->subforms.children[keys_[link.key_at_] - 1]
                                       : start.seed_slot;
    } else {
      slot = &link.holder_->subforms.children[link.position_];
    }
    hits.push_back({form, slot});
  }
  return true;
}

// ---- What a form's type tells the index ----

FormType& FormType::Assign(std::string text) {
  vlt::form::NoteWrite(owner_);
  if (owner_ == nullptr || !TreeIndex::TypeWillChange(*owner_)) {
    std::string::operator=(std::move(text));
    return *this;
  }
  const std::string old = std::exchange(static_cast<std::string&>(*this), std::move(text));
  TreeIndex::TypeChanged(*owner_, old);
  return *this;
}
