#pragma once

// The two breadth-first walks every search of the form model is built from. Private to
// src/form: the public members in Form.h are the interface.

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "form/Form.h"
#include "form/FormIndex.h"
#include "form/Prefetch.h"

namespace form_walk {

// Compared as views: the length is checked before any byte.
inline constexpr std::string_view kTransform = "transform";
inline constexpr std::string_view kVpointer = "vpointer";
inline constexpr std::string_view kSkipMatching = "skip_matching";

// Type equality as a walk asks it of every form: most types differ in length or first byte,
// and those are told apart without a call into the library.
inline bool SameType(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || (a.front() == b.front() && a == b));
}

using vlt::Prefetch;

// Queue index of a seed's origin: a seed was reached by no earlier turn of the walk.
inline constexpr std::size_t kNoRoute = static_cast<std::size_t>(-1);

struct Node {
  Form* form;
  // The shared slot holding `form` (a parent's child slot, a caller's pointer or a locked link
  // target); null for a start form that is not reachable as shared.
  const std::shared_ptr<Form>* slot;
  // Queue index of the node in whose turn this one was queued: following these indices back
  // gives the route by which the walk reached it.
  std::size_t from;
};

// Queue storage reused between calls on one thread, so a walk allocates only while its queue
// grows past anything seen before. Taken nodes stay in place until the walk ends: they record
// the routes.
class Queue {
 public:
  static constexpr std::size_t kFarAhead = 16;
  static constexpr std::size_t kNearAhead = 8;
  static constexpr std::size_t kChildAhead = 3;
  static constexpr std::size_t kChildrenAhead = 8;

  bool prefetch_child_types = false;
  // The walk also reads whether each of those children has children of its own.
  bool prefetch_child_lists = false;

  Queue();
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  std::vector<Node> nodes;
  std::size_t head = 0;

  bool Empty() const { return head >= nodes.size(); }
  Node Pop() {
    PrefetchAhead();
    return nodes[head++];
  }
  void Push(Form* form, const std::shared_ptr<Form>* slot, std::size_t from = kNoRoute) {
    nodes.push_back(Node{form, slot, from});
  }
  void PushChildren(const Form* form, std::size_t from = kNoRoute) {
    const auto& children = form->subforms.children;
    if (children.empty()) return;
    // One size check for all the children rather than one per child.
    const std::size_t at = nodes.size();
    nodes.resize(at + children.size());
    Node* out = nodes.data() + at;
    for (const auto& child : children) *out++ = Node{child.get(), &child, from};
  }
  // Forms lie scattered over the heap and a walk reads each one only in its turn, so without
  // help every turn waits on memory. The queue knows the next turns: the forms a few turns
  // ahead are requested now, the child lists of nearer ones, which by then have arrived, and,
  // for walks that read the types of a form's children in its turn, the first of those
  // children. Only the child lists of queued forms are read here, forms the tree holds for
  // the length of the walk; everything else is a hint.
  void PrefetchAhead() const {
    const std::size_t far = head + kFarAhead;
    if (far < nodes.size()) {
      const Form* form = nodes[far].form;
      Prefetch(form);
      Prefetch(&form->subforms.children);
    }
    const std::size_t near = head + kNearAhead;
    if (near < nodes.size()) {
      const auto& children = nodes[near].form->subforms.children;
      if (!children.empty()) Prefetch(children.data());
    }
    const std::size_t next = head + kChildAhead;
    if (prefetch_child_types && next < nodes.size()) {
      const auto& children = nodes[next].form->subforms.children;
      const std::size_t count = std::min(children.size(), kChildrenAhead);
      for (std::size_t i = 0; i < count; ++i) {
        const Form* child = children[i].get();
        if (child == nullptr) continue;
        Prefetch(child);
        if (prefetch_child_lists) Prefetch(&child->subforms.children);
      }
    }
  }
  // Whether `form` is one of the forms (link targets included) whose turns led to the node
  // queued in the turn of node `from`.
  bool OnRoute(std::size_t from, const Form* form) const {
    for (std::size_t at = from; at != kNoRoute; at = nodes[at].from) {
      if (nodes[at].form == form) return true;
    }
    return false;
  }
};

// Keeps locked link targets alive for the length of one walk.
class LinkStash {
 public:
  // Replaces the node taken from queue slot `index` by its live link target when the node is
  // a "vpointer" whose target is alive and not on the route that reached the node: a link into
  // a form the walk is already inside would lead around the same forms without end. Returns
  // true when it did.
  bool Follow(Node& node, Queue& queue, std::size_t index);

 private:
  // Filled only when a link is followed: walks without links allocate nothing here.
  std::vector<std::unique_ptr<std::shared_ptr<Form>>> followed;
};

// The shared pointer of a form that is held through its own container's owner reference.
inline std::shared_ptr<Form> SelfShared(const Form& form) {
  std::shared_ptr<Form> self = form.subforms.owner.lock();
  if (self.get() != &form) return {};
  return self;
}

// Asked of every form a walk visits, mostly of forms without children: those answer without
// a call.
inline bool HoldsType(const Form& form, std::string_view type) {
  return !form.subforms.children.empty() && form.subforms.FindFirst(type) >= 0;
}

struct VisitOptions {
  bool gate_transforms = false;  // true when include_transforms is false
  bool follow_links = false;
  const char* stop_type = nullptr;
  // GetAllSharedFormsByTag: a form holding the stop type or "skip_matching" is skipped whole.
  bool skip_marked_whole = false;
  // GetAllFormPtrsByTypeNoParent: a form of this type is skipped whole.
  const std::string* excluded_type = nullptr;
  // The test looks among each form's children (a tag test).
  bool tests_children = false;
};

inline VisitOptions Gated(bool include_transforms, bool follow_links,
                          const char* stop_type = nullptr) {
  VisitOptions options;
  options.gate_transforms = !include_transforms;
  options.follow_links = follow_links;
  options.stop_type = stop_type;
  return options;
}

// The test of a search by type.
inline auto TypeIs(std::string_view wanted) {
  return [wanted](const Form& form) { return SameType(form.type, wanted); };
}

// Visit-test walk. `test(Node&)` returns true to end the walk.
template <typename Test>
void VisitWalk(Queue& queue, const VisitOptions& options, Test&& test) {
  LinkStash stash;
  queue.prefetch_child_types =
      options.stop_type != nullptr || options.skip_marked_whole || options.tests_children;
  // Measured once rather than at every form.
  const bool has_stop = options.stop_type != nullptr;
  const std::string_view stop = has_stop ? std::string_view(options.stop_type) : std::string_view();
  while (!queue.Empty()) {
    const std::size_t index = queue.head;
    Node node = queue.Pop();
    if (options.gate_transforms && SameType(node.form->type, kTransform)) continue;
    if (options.follow_links) stash.Follow(node, queue, index);
    if (options.excluded_type && SameType(node.form->type, *options.excluded_type)) continue;
    if (options.skip_marked_whole &&
        ((has_stop && HoldsType(*node.form, stop)) || HoldsType(*node.form, kSkipMatching))) {
      continue;
    }
    if (test(node)) return;
    if (has_stop && HoldsType(*node.form, stop)) continue;
    queue.PushChildren(node.form, index);
  }
}

// Expansion-test walk: a form's children are tested in its turn, and only forms with children
// are queued. `test(const Form&)` says whether a form is a hit; the hit node is returned, or a
// node with a null form on a miss.
template <typename Test>
Node ExpandWalk(Queue& queue, bool follow_links, bool skip_marked, Test&& test) {
  LinkStash stash;
  // Only the seeds are tested when taken from the queue: every later form was tested in its
  // parent's turn already.
  const std::size_t seeds = queue.nodes.size();
  queue.prefetch_child_types = true;
  queue.prefetch_child_lists = true;
  while (!queue.Empty()) {
    const bool is_seed = queue.head < seeds;
    const std::size_t index = queue.head;
    Node node = queue.Pop();
    if (is_seed && test(*node.form)) return node;
    if (follow_links) stash.Follow(node, queue, index);
    const auto& children = node.form->subforms.children;
    // One pass finds the first hit and a "skip_matching" child together, so each child is
    // read once; a form holding "skip_matching" gives no hit and is not descended into.
    std::size_t hit = children.size();
    bool skip = false;
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (i + Queue::kChildrenAhead < children.size()) {
        if (const Form* ahead = children[i + Queue::kChildrenAhead].get()) {
          Prefetch(ahead);
          Prefetch(&ahead->subforms.children);
        }
      }
      const Form& child = *children[i];
      if (skip_marked && SameType(child.type, kSkipMatching)) {
        skip = true;
        break;
      }
      if (hit == children.size() && test(child)) {
        hit = i;
        if (!skip_marked) break;
      }
    }
    if (skip) continue;
    if (hit < children.size()) return Node{children[hit].get(), &children[hit], index};
    for (const auto& child : children) {
      if (!child->subforms.children.empty()) queue.Push(child.get(), &child, index);
    }
  }
  return Node{nullptr, nullptr, kNoRoute};
}

// Where a search starts: the children of `parent`, or the one form `seed`
// held in `slot` (which may be null).
struct SearchStart {
  Form* parent = nullptr;
  Form* seed = nullptr;
  const std::shared_ptr<Form>* slot = nullptr;
};

inline TreeIndex::Start IndexStart(const SearchStart& start) {
  return TreeIndex::Start{start.parent, start.seed, start.slot};
}

inline void Seed(Queue& queue, const SearchStart& start) {
  if (start.parent != nullptr) {
    queue.PushChildren(start.parent);
  } else {
    queue.Push(start.seed, start.slot);
  }
}

// The rules of the visit-test walk, as the index takes them.
inline TreeIndex::Rules VisitRules(const VisitOptions& options) {
  TreeIndex::Rules rules;
  rules.follow_links = options.follow_links;
  rules.gate_transforms = options.gate_transforms;
  if (options.stop_type != nullptr) rules.stop_type = options.stop_type;
  rules.skip_marked_whole = options.skip_marked_whole;
  rules.excluded_type = options.excluded_type;
  return rules;
}

// The visit-test walk from `start`. When the index answers, `test` sees the
// wanted forms the walk would test, in the walk's order, and nothing else.
template <typename Test>
void VisitSearch(const SearchStart& start, const VisitOptions& options,
                 const TreeIndex::Wanted& wanted, Test&& test) {
  std::vector<TreeIndex::Hit> hits;
  if (TreeIndex::Answer(IndexStart(start), wanted, VisitRules(options), hits)) {
    for (const TreeIndex::Hit& hit : hits) {
      Node node{hit.form, hit.slot, kNoRoute};
      if (test(node)) return;
    }
    return;
  }
  Queue queue;
  Seed(queue, start);
  VisitWalk(queue, options, test);
}

// The expansion-test walk from `start`, answered by the index when it can.
template <typename Test>
Node ExpandSearch(const SearchStart& start, bool follow_links, bool skip_marked,
                  const TreeIndex::Wanted& wanted, Test&& test) {
  TreeIndex::Rules rules;
  rules.expand = true;
  rules.follow_links = follow_links;
  rules.skip_marked = skip_marked;
  std::vector<TreeIndex::Hit> hits;
  if (TreeIndex::Answer(IndexStart(start), wanted, rules, hits)) {
    for (const TreeIndex::Hit& hit : hits) {
      if (test(*hit.form)) return Node{hit.form, hit.slot, kNoRoute};
    }
    return Node{nullptr, nullptr, kNoRoute};
  }
  Queue queue;
  Seed(queue, start);
  return ExpandWalk(queue, follow_links, skip_marked, test);
}

// What a search by type wants of the index.
inline TreeIndex::Wanted OfType(std::string_view type) {
  TreeIndex::Wanted wanted;
  wanted.types.push_back(type);
  return wanted;
}

// What a search by tag wants: the forms holding a child of that type.
inline TreeIndex::Wanted HoldingTag(std::string_view tag) {
  TreeIndex::Wanted wanted = OfType(tag);
  wanted.holders = true;
  return wanted;
}

// What a search by first id wants.
inline TreeIndex::Wanted WithId(unsigned long long id) {
  TreeIndex::Wanted wanted;
  wanted.by_id = true;
  wanted.id = id;
  return wanted;
}

// The forms of `type` the visit-test walk from `start` tests, in its order, each where the
// walk finds it: the index's answer as it stands, without a look at any of them, or the walk's.
std::vector<TreeIndex::Hit> FormsOfType(const SearchStart& start, const VisitOptions& options,
                                        std::string_view type);

// Asks for the fields of a form a comparison reads (its type, first value and first word),
// and, once those have arrived, for the rows they point to.
inline void AskForFields(const Form& form) {
  Prefetch(&form.type);
  Prefetch(&form.value);
  Prefetch(&form.word);
  Prefetch(reinterpret_cast<const char*>(&form.word + 1) - 1);
}
inline void AskForRows(const Form& form) {
  if (form.value.stored() > 0) Prefetch(form.value.StoredData());
  if (form.word.stored() > 0) Prefetch(&std::as_const(form.word)[0]);
}
// While entry `i` of a list of `size` is compared, asks for the fields of the form of an entry
// further ahead and for the rows of a nearer one. `form_at(j)` is the form of entry j, or null.
template <typename FormAt>
void AskForComparedAhead(std::size_t i, std::size_t size, FormAt&& form_at) {
  constexpr std::size_t kFar = 16;
  constexpr std::size_t kNear = 8;
  if (i + kFar < size) {
    if (const Form* form = form_at(i + kFar)) AskForFields(*form);
  }
  if (i + kNear < size) {
    if (const Form* form = form_at(i + kNear)) AskForRows(*form);
  }
}

// Writes entry `index` of a row array: an index one past the end appends a row, a write further
// out or below 0 is dropped rather than reaching memory the array does not own.
template <typename Array, typename Value>
void SetOrAppend(Array& array, int index, Value&& entry) {
  if (index < 0) return;
  const auto at = static_cast<std::size_t>(index);
  if (at < array.size()) {
    array[at] = std::forward<Value>(entry);
  } else if (at == array.size()) {
    array.push_back(std::forward<Value>(entry));
  }
}

// Room for `rows` rows in every form of `target` whose counterpart in `source` has rows of its
// own, so that copying rows one by one does not regrow the arrays.
void ReserveRows(const Form& source, Form& target, std::size_t rows);

// The forms of `type` a search by type and first value from `start` finds, in
// its order (Form::GetAllSharedFormsByTypeCheckValue), each with its slot: the
// shared forms are copied out only for the slots a caller keeps.
std::vector<TreeIndex::Hit> SlotsByTypeCheckValue(Form& start, float given, const std::string& mode,
                                                  const std::string& wanted_type,
                                                  bool include_transforms, bool follow_links,
                                                  const char* stop_type);

}  // namespace form_walk
