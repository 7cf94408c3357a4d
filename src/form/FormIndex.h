#pragma once

// The lookups of an indexed tree: its forms by type and by first id. Private to
// src/form: the searches of Form use it, the form model keeps it true.
//
// A tree is indexed from the moment its root becomes the owner of its own
// children (SubformContainer::SetParent). Every form that comes into the tree
// joins the index, with the form that holds it there (its holder); every form
// that goes leaves it. A search whose start lies in an indexed tree takes its
// candidates from the index, climbs from each one through the holders to see
// whether the search reaches it, and walks only the forms on those routes,
// with the walk's own rules and order.
//
// The index can answer only while every form of the tree is held once in it.
// A form held twice in one tree (a child shared by two of its forms), or by
// two indexed trees at once, makes the index stand aside: searches walk the
// whole tree as before, and the index is built afresh after some edits, once
// the sharing is gone.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "form/ParallelRun.h"

class Form;
class TreeIndex;

// A form's place in the index of the tree it belongs to.
class FormIndexLink {
 public:
  FormIndexLink() = default;
  // A copy of a form belongs to no tree.
  FormIndexLink(const FormIndexLink&) {}
  FormIndexLink& operator=(const FormIndexLink&) { return *this; }

 private:
  friend class TreeIndex;
  void Clear() {
    tree_ = nullptr;
    holder_ = nullptr;
    id_listed_ = false;
    ids_out_ = false;
  }
  TreeIndex* tree_ = nullptr;
  // The form whose children hold this one in that tree; none for its root.
  Form* holder_ = nullptr;
  // What the search in progress knows of it (valid while `stamp_` is the
  // search's): its state and its route, as a key into the search's keys.
  uint64_t stamp_ = 0;
  uint32_t key_at_ = 0;
  uint32_t key_length_ = 0;
  // Its place among its holder's children, when the holder's children are
  // numbered; its place in the list of its type.
  uint32_t position_ = 0;
  uint32_t slot_ = 0;
  // Its first id as the lookup by id lists it.
  unsigned long long listed_id_ = 0;
  uint8_t state_ = 0;
  bool id_listed_ = false;
  // A writable id went out since the lookup by id last looked.
  bool ids_out_ = false;
  // Whether this form's own children are numbered.
  bool children_numbered_ = false;
};

class TreeIndex {
 public:
  // ---- Keeping the index true (the form model calls these) ----
  // `root` becomes the owner of its own children: its tree gets an index.
  static void Adopt(Form& root);
  // `child` came into, or went from, the children of `holder`.
  static void Came(Form& holder, Form& child);
  // The same, a large tree joined in parts over the threads of `run`.
  static void Came(Form& holder, Form& child, const ParallelRun& run);
  static void Went(Form& holder, Form& child);
  // A form's type is about to change, or did; its first id may have changed;
  // a writable id went out.
  static bool TypeWillChange(const Form& form);
  static void TypeChanged(Form& form, std::string_view old_type);
  static void IdsChanged(Form& form);
  static void IdsHandedOut(Form& form);
  // A form is being destroyed.
  static void Destroyed(Form& form);
  // The children of a form were added, removed or reordered.
  static void ChildrenMoved(Form& holder);

  // ---- Answering searches ----
  // Where a search starts: the children of `parent`, or the one form `seed`
  // held in `seed_slot` (which may be null).
  struct Start {
    const Form* parent = nullptr;
    Form* seed = nullptr;
    const std::shared_ptr<Form>* seed_slot = nullptr;
  };
  // The rules of the walk the search takes (form_walk's two walks).
  struct Rules {
    bool expand = false;  // the expansion-test walk; otherwise the visit-test walk
    bool follow_links = false;
    // Expansion: a form holding "skip_matching" gives no hit and is not entered.
    bool skip_marked = false;
    // Visit: transforms are skipped whole; a form of `excluded_type` too, and
    // with `skip_marked_whole` one holding the stop type or "skip_matching";
    // a form holding the stop type is tested but not entered.
    bool gate_transforms = false;
    std::string_view stop_type;
    bool skip_marked_whole = false;
    const std::string* excluded_type = nullptr;
  };
  // What to look for: forms of these types, the holders of children of a
  // type (a tag), or forms whose first id is given.
  struct Wanted {
    std::vector<std::string_view> types;
    bool holders = false;
    bool by_id = false;
    unsigned long long id = 0;
  };
  struct Hit {
    Form* form;
    const std::shared_ptr<Form>* slot;
  };

  // The wanted forms the walk would test, in the order it would test them,
  // each where the walk would find it: the candidates of the index, each
  // checked on its route alone. False when the index cannot answer (no
  // index, a tree sharing forms, links the search would follow, starts that
  // lie one below another): the walk goes through everything then.
  static bool Answer(const Start& start, const Wanted& wanted, const Rules& rules,
                     std::vector<Hit>& hits);

  // Whether a form's indexed tree holds no form of a type; false when unknown.
  static bool Lacks(const Form& form, std::string_view type);

  // What marks the shape of a tree: which tree it is and how many structural changes it went
  // through. Equal marks mean the same members, held in the same places among their holders'
  // children, with the same types, so that what was worked out from those children still
  // holds; values, words and ids are no part of the shape. Tree 0 for a form of no live index,
  // or of one that cannot see every change below it (a form of another tree held in it).
  struct Shape {
    uint64_t tree = 0;
    uint64_t changes = 0;
    bool operator==(const Shape&) const = default;
  };
  static Shape ShapeOf(const Form& form);
  // Whether `form` is a member of the tree `shape` marks.
  static bool InShape(const Form& form, const Shape& shape);

  // The number of forms in a form's indexed tree, or 0; whether that index
  // answers searches now (it stands aside while forms are shared). For checks.
  static std::size_t MembersOf(const Form& form);
  static bool Answers(const Form& form);
  // How often a form's index was built afresh while it stood aside. For checks.
  static std::size_t RebuildsOf(const Form& form);

 private:
  explicit TreeIndex(Form& root);
  ~TreeIndex() = default;

  // A live index the form belongs to, or null.
  static TreeIndex* LiveOf(const Form& form);
  void Hold() { references_.fetch_add(1, std::memory_order_relaxed); }
  static void Drop(TreeIndex* index);
  void Retire();

  // Under the lock: joins `child` (held by `holder`) and what it holds; leaves likewise.
  void Join(Form& holder, Form& child, std::vector<TreeIndex*>& roots_met);
  // The forms of `joining_` and what they hold, depth first.
  int JoinPending(std::vector<TreeIndex*>& roots_met);
  // One form: false when it does not join (and what it holds is not looked at).
  bool JoinOne(Form& by, Form& form, std::vector<TreeIndex*>& roots_met);
  // The levels of a large tree from one wide enough on, in parts at once.
  void JoinInParts(Form& holder, Form& child, const ParallelRun& run,
                   std::vector<TreeIndex*>& roots_met);
  std::vector<Form*>* ListOf(std::string_view type);
  void ForgetTypes();
  void Leave(Form& child);
  void List(Form& form);
  void Unlist(Form& form);
  void Unlist(Form& form, std::string_view type);
  void ListId(Form& form);
  void UnlistId(Form& form);
  void BuildIds();
  void SettleIds();
  // Under the lock, for the search in progress: numbers a form's children;
  // works out what the walk does with a form and its route there.
  void Number(const Form& holder);
  void Resolve(Form& form, const Rules& rules, uint64_t stamp);
  void Settle(Form& form, Form& holder, const Rules& rules, uint64_t stamp);
  bool Enters(const Form& form, const Rules& rules) const;
  // Whether the walk enters a form it reached, worked out once per search.
  bool Entered(Form& form, const Rules& rules) const;
  bool Tested(const Form& form, const Rules& rules) const;
  bool AnswerLocked(const Start& start, const Form* anchor, const Wanted& wanted,
                    const Rules& rules, std::vector<Hit>& hits);
  bool Search(const Start& start, const Form* anchor, const Wanted& wanted, const Rules& rules,
              std::vector<Hit>& hits);
  // A form is held twice: the index stands aside for a while.
  void MarkShared();
  // An edit of a tree whose index stands aside; every so often the index is
  // built afresh. Roots of other trees the rebuild absorbs are added to the list.
  void Edited(std::vector<TreeIndex*>& roots_met);
  void Rebuild(std::vector<TreeIndex*>& roots_met);

  std::mutex mutex_;
  // No two indexes of the process share a serial, whatever their addresses.
  const uint64_t serial_;
  Form* root_;
  std::atomic<int> references_{0};
  std::atomic<bool> retired_{false};
  struct TypeHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view type) const {
      return std::hash<std::string_view>{}(type);
    }
  };
  std::unordered_map<std::string, std::vector<Form*>, TypeHash, std::equal_to<>> types_;
  // The lists last found, under their types (keys of `types_`): forms come and
  // go in runs of a few types (a form and its properties), tried before the map.
  struct Recent {
    std::string_view type;
    std::vector<Form*>* list = nullptr;
  };
  std::array<Recent, 4> recent_{};
  std::size_t next_recent_ = 0;
  // The forms a join has still to go through.
  std::vector<std::pair<Form*, Form*>> joining_;
  std::unordered_multimap<unsigned long long, Form*> ids_;
  bool ids_built_ = false;
  std::vector<Form*> ids_out_;
  std::size_t members_ = 0;
  // The search in progress: the routes it found, the forms it climbed
  // through, the holders of "skip_matching" and the candidates it kept.
  std::vector<uint32_t> keys_;
  std::vector<Form*> climb_;
  std::vector<const Form*> skip_holders_;
  struct Found {
    Form* form;
    uint32_t turn;
    uint32_t key_at;
    uint32_t key_length;
  };
  std::vector<Found> found_;
  // Answers of recent searches, kept while the tree's shape stays as it was:
  // a frame's searches are much those of the one before. Every change of the
  // children of a member, or of a member's type, counts in `changes_`.
  // Searches from the children of a form apart from the tree (a transform's
  // scopes, gathered afresh for every match) are known by those children;
  // their hits among them are held there, so they are kept by place.
  struct Answered {
    uint64_t changes;
    const Form* anchor;
    const Form* seed;
    const std::shared_ptr<Form>* seed_slot;
    std::vector<const Form*> seeds;
    std::vector<std::pair<std::size_t, std::size_t>> hits_at_seeds;  // (hit, place)
    std::vector<std::string> types;
    bool holders;
    bool expand, follow_links, skip_marked, gate_transforms, skip_marked_whole;
    std::string stop_type;
    std::optional<std::string> excluded_type;
    std::vector<Hit> hits;
  };
  static bool SameSearch(const Answered& answered, const Form* anchor, const Start& start,
                         const Wanted& wanted, const Rules& rules);
  std::atomic<uint64_t> changes_{0};
  std::vector<Answered> answered_;
  std::size_t next_answered_ = 0;
  // Set while some form is held twice or shared with another tree: the index
  // stands aside until a rebuild, after this many edits, finds it whole again.
  bool shared_ = false;
  // Set while some form held in the tree may lie outside the index (it belongs to another
  // tree, or its first holder let it go while a second holds it): edits below it are not
  // counted in `changes_`, so the tree's shape is not known.
  std::atomic<bool> outsiders_{false};
  std::size_t edits_before_rebuild_ = 0;
  std::size_t rebuilds_ = 0;
};
