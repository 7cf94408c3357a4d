#include "form/FormIndex.h"

#include <algorithm>
#include <utility>

#include "form/Form.h"

namespace {

// Flags of the forms a scope knows.
constexpr uint8_t kReaches = 1;   // on a route from a start to a candidate
constexpr uint8_t kBranches = 2;  // some route goes on through its children
constexpr uint8_t kHolds = 4;     // holds a child of the type the scope asks about
constexpr uint8_t kAway = 8;      // no route from a start reaches it
constexpr uint8_t kParent = 16;   // the form whose children the search starts with

// Slot tables reused between searches on one thread; nested searches take their own.
std::vector<std::vector<std::pair<const Form*, uint8_t>>>& SlotPool() {
  thread_local std::vector<std::vector<std::pair<const Form*, uint8_t>>> pool;
  return pool;
}

std::size_t SlotOf(const Form* form, std::size_t mask) {
  return static_cast<std::size_t>((reinterpret_cast<uintptr_t>(form) >> 4) * 0x9E3779B97F4A7C15ULL >> 20) & mask;
}

// How many edits an index that stood aside waits before it is built afresh.
std::size_t EditsBeforeRebuild(std::size_t members) { return std::max<std::size_t>(64, members / 8); }

}  // namespace

// ---- Scope ----

TreeIndex::Scope::Scope() {
  auto& pool = SlotPool();
  if (!pool.empty()) {
    slots_ = std::move(pool.back());
    pool.pop_back();
  }
  slots_.assign(64, {nullptr, 0});
  mask_ = 63;
}

TreeIndex::Scope::~Scope() {
  if (slots_.capacity() <= (std::size_t{1} << 20)) SlotPool().push_back(std::move(slots_));
}

uint8_t TreeIndex::Scope::Get(const Form* form) const {
  for (std::size_t at = SlotOf(form, mask_);; at = (at + 1) & mask_) {
    const auto& slot = slots_[at];
    if (slot.first == form) return slot.second;
    if (slot.first == nullptr) return 0;
  }
}

void TreeIndex::Scope::Put(const Form* form, uint8_t flags) {
  if (2 * (size_ + 1) > slots_.size()) {
    std::vector<std::pair<const Form*, uint8_t>> old(2 * slots_.size(), {nullptr, 0});
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    size_ = 0;
    for (const auto& slot : old) {
      if (slot.first != nullptr) Put(slot.first, slot.second);
    }
  }
  for (std::size_t at = SlotOf(form, mask_);; at = (at + 1) & mask_) {
    auto& slot = slots_[at];
    if (slot.first == form) {
      slot.second |= flags;
      return;
    }
    if (slot.first == nullptr) {
      slot = {form, flags};
      ++size_;
      return;
    }
  }
}

bool TreeIndex::Scope::Reaches(const Form* form) const { return (Get(form) & kReaches) != 0; }

bool TreeIndex::Scope::Branches(const Form* form) const { return (Get(form) & kBranches) != 0; }

bool TreeIndex::Scope::Holds(const Form* form) const { return (Get(form) & kHolds) != 0; }

// ---- Membership ----

TreeIndex::TreeIndex(Form& root) : root_(&root) {}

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
    types_.clear();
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
  if (!roots_met.empty()) {
    std::lock_guard lock(index->mutex_);
    index->shared_ = true;
  }
}

std::vector<Form*>* TreeIndex::ListOf(std::string_view type) {
  auto found = types_.find(type);
  return found == types_.end() ? nullptr : &found->second;
}

void TreeIndex::List(Form& form) {
  std::vector<Form*>* list = ListOf(form.type);
  if (list == nullptr) list = &types_.emplace(std::string(form.type), std::vector<Form*>()).first->second;
  form.index_link.slot_ = static_cast<uint32_t>(list->size());
  list->push_back(&form);
}

void TreeIndex::Unlist(Form& form) { Unlist(form, form.type); }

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
  if (!ids_built_ || form.uuid.empty()) return;
  form.index_link.listed_id_ = form.uuid.front();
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

void TreeIndex::Join(Form& holder, Form& child, std::vector<TreeIndex*>& roots_met) {
  std::vector<std::pair<Form*, Form*>> pending{{&holder, &child}};
  while (!pending.empty()) {
    auto [by, form] = pending.back();
    pending.pop_back();
    FormIndexLink& link = form->index_link;
    if (link.tree_ == this) {
      // Held twice in this tree.
      shared_ = true;
      continue;
    }
    if (link.tree_ != nullptr) {
      TreeIndex* other = link.tree_;
      if (!other->retired_.load(std::memory_order_acquire)) {
        // The root of another indexed tree becomes part of this one, and the
        // forms of that tree with it: that index retires once the walk is
        // over. A form of another live tree stays there, and is shared.
        const bool absorbed = std::find(roots_met.begin(), roots_met.end(), other) != roots_met.end();
        if (!absorbed && other->root_ != form) {
          shared_ = true;
          continue;
        }
        if (!absorbed) roots_met.push_back(other);
      }
      Drop(other);
    }
    link.tree_ = this;
    link.holder_ = by;
    link.ids_out_ = false;
    Hold();
    ++members_;
    List(*form);
    ListId(*form);
    for (const auto& grandchild : form->subforms.children) {
      if (grandchild) pending.emplace_back(form, grandchild.get());
    }
  }
}

void TreeIndex::Leave(Form& child) {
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
      if (grandchild && grandchild->index_link.tree_ == this && grandchild->index_link.holder_ == form) {
        pending.push_back(grandchild.get());
      }
    }
    Drop(this);
  }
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
  std::vector<Form*> members;
  members.reserve(members_);
  for (auto& [type, list] : types_) members.insert(members.end(), list.begin(), list.end());
  types_.clear();
  ids_.clear();
  ids_out_.clear();
  ids_built_ = false;
  for (Form* form : members) {
    form->index_link.Clear();
    Drop(this);
  }
  members_ = 0;
  shared_ = false;
  Join(*root_, *root_, roots_met);
  root_->index_link.holder_ = nullptr;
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

void TreeIndex::Went(Form& holder, Form& child) {
  TreeIndex* index = LiveOf(holder);
  if (index == nullptr || child.index_link.tree_ != index) return;
  std::vector<TreeIndex*> roots_met;
  {
    std::lock_guard lock(index->mutex_);
    if (child.index_link.holder_ == &holder) index->Leave(child);
    index->Edited(roots_met);
  }
  for (TreeIndex* met : roots_met) met->Retire();
}

bool TreeIndex::TypeWillChange(const Form& form) { return LiveOf(form) != nullptr; }

void TreeIndex::TypeChanged(Form& form, std::string_view old_type) {
  TreeIndex* index = LiveOf(form);
  if (index == nullptr) return;
  std::lock_guard lock(index->mutex_);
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

// ---- Lookups by id ----

void TreeIndex::BuildIds() {
  ids_.reserve(members_);
  for (auto& [type, list] : types_) {
    for (Form* form : list) {
      if (form->uuid.empty()) continue;
      form->index_link.listed_id_ = form->uuid.front();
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
    const bool listed_right = form->index_link.id_listed_ && !form->uuid.empty() &&
                              form->uuid.front() == form->index_link.listed_id_;
    if (listed_right || (!form->index_link.id_listed_ && form->uuid.empty())) continue;
    UnlistId(*form);
    ListId(*form);
  }
  ids_out_.clear();
}

// ---- Planning a search ----

void TreeIndex::Plan(const Start& start, const Wanted& wanted, bool follow_links, Scope& scope) {
  scope.found = false;
  // The index of the tree the search starts in: every start a member of it.
  TreeIndex* index = nullptr;
  const bool from_parent = start.parent != nullptr && LiveOf(*start.parent) != nullptr;
  std::vector<const Form*> children;
  const std::vector<const Form*>* seeds = start.seeds;
  if (from_parent) {
    index = LiveOf(*start.parent);
  } else {
    if (start.parent != nullptr) {
      for (const auto& child : start.parent->subforms.children) children.push_back(child.get());
      seeds = &children;
    }
    if (seeds == nullptr || seeds->empty()) return;
    index = LiveOf(*seeds->front());
    if (index == nullptr) return;
    for (const Form* seed : *seeds) {
      if (seed == nullptr || seed->index_link.tree_ != index) return;
    }
  }
  std::lock_guard lock(index->mutex_);
  if (index->shared_) return;
  // A search that follows links may leave the tree through one.
  if (follow_links) {
    const std::vector<Form*>* links = index->ListOf("vpointer");
    if (links != nullptr && !links->empty()) return;
  }

  // The starts: climbing from a candidate ends there.
  if (from_parent) {
    scope.Put(start.parent, kParent);
  } else {
    for (const Form* seed : *seeds) scope.Put(seed, kReaches);
    // A start below another start would be walked twice, once by a route the
    // climb does not take.
    for (const Form* seed : *seeds) {
      for (const Form* above = seed->index_link.holder_; above != nullptr; above = above->index_link.holder_) {
        if (scope.Get(above) & kReaches) return;
      }
    }
  }

  // Climbs from a candidate through the holders until the climb meets a form
  // known to be on a route, or known not to be, or a start.
  std::vector<const Form*> route;
  auto climb = [&](const Form* candidate) {
    route.clear();
    const Form* form = candidate;
    uint8_t reached = 0;
    while (form != nullptr) {
      const uint8_t flags = scope.Get(form);
      if (flags & (kReaches | kAway | kParent)) {
        reached = flags;
        break;
      }
      route.push_back(form);
      form = form->index_link.holder_;
    }
    if (reached & kAway || form == nullptr) {
      for (const Form* away : route) scope.Put(away, kAway);
      return;
    }
    // The form met branches to the route, unless it is the parent of the starts.
    if (!(reached & kParent)) scope.Put(form, kBranches);
    for (std::size_t i = 0; i < route.size(); ++i) scope.Put(route[i], i == 0 ? kReaches : kReaches | kBranches);
  };

  if (wanted.by_id) {
    index->SettleIds();
    auto [first, last] = index->ids_.equal_range(wanted.id);
    for (auto it = first; it != last; ++it) climb(it->second);
  }
  for (std::string_view type : wanted.types) {
    const std::vector<Form*>* list = index->ListOf(type);
    if (list == nullptr) continue;
    for (const Form* form : *list) climb(wanted.holders ? form->index_link.holder_ : form);
  }
  if (!wanted.held_type.empty()) {
    if (const std::vector<Form*>* list = index->ListOf(wanted.held_type)) {
      for (const Form* form : *list) {
        const Form* holder = form->index_link.holder_;
        if (holder != nullptr && (scope.Get(holder) & kReaches)) scope.Put(holder, kHolds);
      }
    }
  }
  scope.found = true;
}

// ---- What a form's type tells the index ----

FormType& FormType::Assign(std::string text) {
  if (owner_ == nullptr || !TreeIndex::TypeWillChange(*owner_)) {
    std::string::operator=(std::move(text));
    return *this;
  }
  const std::string old = std::exchange(static_cast<std::string&>(*this), std::move(text));
  TreeIndex::TypeChanged(*owner_, old);
  return *this;
}
