// Random trees, with links that include cycles, searched by the form model and by a plain
// reference written here level by level from the rules of the walks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <utility>

#include "FormTestUtil.h"
#include "form/FormFields.h"
#include "form/FormIndex.h"

using namespace form_test;

namespace {

const char* const kTypes[] = {"a",  "b", "c", "transform", "vpointer", "step", "skip_matching",
                              "sel"};

struct RandomTree {
  std::shared_ptr<Form> root;
  std::vector<std::shared_ptr<Form>> all;
  std::shared_ptr<Form> gone_target;  // released: links to it expire
};

RandomTree MakeTree(unsigned seed, int count) {
  std::mt19937 rng(seed);
  RandomTree tree;
  tree.root = MakeRoot("a");
  tree.all.push_back(tree.root);
  for (int i = 0; i < count; ++i) {
    auto& parent =
        tree.all[std::uniform_int_distribution<std::size_t>(0, tree.all.size() - 1)(rng)];
    const char* type = kTypes[std::uniform_int_distribution<int>(0, 7)(rng)];
    auto child = parent->AddForm(Form(type, static_cast<float>(i % 5)));
    child->uuid[0] = static_cast<unsigned long long>(i % 17) << 4;
    tree.all.push_back(child);
  }
  auto gone = std::make_shared<Form>("a");
  for (auto& form : tree.all) {
    if (form->type != "vpointer") continue;
    const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
    if (kind == 0) {
      form->link = gone;
    } else if (kind <= 3) {
      // A link to an ancestor: a cycle for any walk that follows links.
      auto line = form->GetAncestryLine();
      if (!line.empty())
        form->link = line[std::uniform_int_distribution<std::size_t>(0, line.size() - 1)(rng)];
    } else if (kind <= 8) {
      form->link =
          tree.all[std::uniform_int_distribution<std::size_t>(0, tree.all.size() - 1)(rng)];
    }
  }
  // Make sure every tree has a link straight back to its root.
  auto back = Add(tree.root, "vpointer");
  back->link = tree.root;
  Add(back, "c");
  tree.all.push_back(back);
  return tree;
}

struct RefItem {
  Form* form;
  // The forms whose turns led here, link targets in place of their "vpointer" forms.
  std::vector<const Form*> route;
};

bool HasChild(const Form& form, const std::string& type) {
  for (const auto& child : form.subforms.children) {
    if (child->type == type) return true;
  }
  return false;
}

// The link step: a live target that is not on the route that reached the form.
void RefFollow(RefItem& item, bool follow_links) {
  if (!follow_links || item.form->type != "vpointer") return;
  auto target = item.form->link.lock();
  if (!target) return;
  if (std::find(item.route.begin(), item.route.end(), target.get()) != item.route.end()) return;
  item.form = target.get();
}

RefItem ChildItem(const RefItem& item, Form* child) {
  RefItem next{child, item.route};
  next.route.push_back(item.form);
  return next;
}

struct RefOptions {
  bool include_transforms = false;
  bool follow_links = false;
  std::string stop;         // empty: none
  bool skip_whole = false;  // stop type and "skip_matching" skip a form whole
};

// Visit-test walk, one level at a time. `visit` returns how many times the form is listed.
template <typename Count>
std::vector<Form*> RefVisit(std::vector<RefItem> level, const RefOptions& o, Count&& count) {
  std::vector<Form*> listed;
  while (!level.empty()) {
    std::vector<RefItem> next;
    for (RefItem item : level) {
      if (!o.include_transforms && item.form->type == "transform") continue;
      RefFollow(item, o.follow_links);
      const bool holds_stop = !o.stop.empty() && HasChild(*item.form, o.stop);
      if (o.skip_whole && (holds_stop || HasChild(*item.form, "skip_matching"))) continue;
      for (int n = count(*item.form); n > 0; --n) listed.push_back(item.form);
      if (holds_stop) continue;
      for (const auto& child : item.form->subforms.children)
        next.push_back(ChildItem(item, child.get()));
    }
    level = std::move(next);
  }
  return listed;
}

// Expansion-test walk as the first-match searches use it.
Form* RefExpand(std::vector<RefItem> queue, bool follow_links, bool skip_marked,
                const std::function<bool(const Form&)>& test) {
  for (std::size_t head = 0; head < queue.size(); ++head) {
    RefItem item = queue[head];
    if (test(*item.form)) return item.form;
    RefFollow(item, follow_links);
    if (skip_marked && HasChild(*item.form, "skip_matching")) continue;
    for (const auto& child : item.form->subforms.children) {
      if (test(*child)) return child.get();
      if (!child->subforms.children.empty()) queue.push_back(ChildItem(item, child.get()));
    }
  }
  return nullptr;
}

std::vector<RefItem> ChildrenOf(const Form& form) {
  std::vector<RefItem> items;
  for (const auto& child : form.subforms.children) items.push_back({child.get(), {}});
  return items;
}

// Every search from `root` (a form of a tree, searched from wherever it lies) against the
// reference walks, for the types of the random trees and the given ids.
void ExpectSearchesAgree(Form& root, const std::vector<unsigned long long>& ids) {
  for (const char* type : {"a", "b", "c", "vpointer"}) {
    for (bool transforms : {false, true}) {
      for (bool links : {false, true}) {
        for (const char* stop : {static_cast<const char*>(nullptr), "step"}) {
          SCOPED_TRACE(::testing::Message() << "type " << type << " t " << transforms << " l "
                                            << links << " stop " << (stop ? stop : "-"));
          RefOptions o{transforms, links, stop ? stop : "", false};
          auto expected = RefVisit(ChildrenOf(root), o,
                                   [type](const Form& f) { return f.type == type ? 1 : 0; });
          if (root.type == type && root.subforms.owner.lock().get() == &root)
            expected.push_back(&root);
          EXPECT_EQ(Raw(root.GetAllSharedFormsByType(type, transforms, links, stop)),
                    Raw(expected));

          RefOptions tag_options{transforms, links, stop ? stop : "", true};
          auto tagged = RefVisit(ChildrenOf(root), tag_options, [type](const Form& f) {
            return static_cast<int>(
                std::count_if(f.subforms.children.begin(), f.subforms.children.end(),
                              [type](const std::shared_ptr<Form>& c) { return c->type == type; }));
          });
          EXPECT_EQ(Raw(root.GetAllSharedFormsByTag(type, transforms, links, stop)), Raw(tagged));
        }
        RefOptions o{transforms, links, "", false};
        auto from_root =
            RefVisit({{&root, {}}}, o, [type](const Form& f) { return f.type == type ? 1 : 0; });
        EXPECT_EQ(Raw(root.GetAllFormPtrsByType(type, transforms, links)), Raw(from_root));
      }
    }
    for (bool links : {false, true}) {
      auto test = [type](const Form& f) { return f.type == type; };
      Form* expected = RefExpand(ChildrenOf(root), links, true, test);
      auto found = root.GetSharedFormByType(type, links);
      EXPECT_EQ(found.get(), expected) << type << " " << links;
      Form* by_ref = RefExpand({{&root, {}}}, links, false, test);
      EXPECT_EQ(&root.GetFormRefByType(type, links),
                by_ref ? by_ref : &root.GetFormRefByType(type, links));
      if (!by_ref) {
        EXPECT_TRUE(root.GetFormRefByType(type, links).IsNil());
      }
    }
  }
  for (unsigned long long id : ids) {
    auto has_id = [id](const Form& f) { return !f.uuid.empty() && f.uuid[0] == id; };
    RefOptions o{false, true, "", false};
    auto expected = RefVisit(ChildrenOf(root), o, [&](const Form& f) { return has_id(f) ? 1 : 0; });
    EXPECT_EQ(Raw(root.GetAllSharedFormsByUuid(id, false, true, nullptr)), Raw(expected)) << id;
    if (id == 0) continue;
    EXPECT_EQ(root.GetSharedFormByUuid(id).get(), RefExpand(ChildrenOf(root), false, false, has_id))
        << id;
    EXPECT_EQ(root.GetFormPointerByUuid(id), RefExpand({{&root, {}}}, false, false, has_id)) << id;
  }
}

TEST(Differential, SearchesAgreeWithReferenceWalks) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    RandomTree tree = MakeTree(seed, 40 + static_cast<int>(seed) * 3);
    ExpectSearchesAgree(*tree.root, {0ULL, 16ULL, 48ULL, 160ULL});
  }
}

// Every form of a tree, parents first.
std::vector<std::shared_ptr<Form>> FormsOf(const std::shared_ptr<Form>& root) {
  std::vector<std::shared_ptr<Form>> all{root};
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (const auto& child : all[i]->subforms.children) all.push_back(child);
  }
  return all;
}

// The form whose children hold `form` (the first met), or null: found by the children, since a
// form overwritten by a copy takes the copy's parent pointer.
std::shared_ptr<Form> HolderOf(const std::shared_ptr<Form>& root, const Form* form) {
  for (const auto& candidate : FormsOf(root)) {
    for (const auto& child : candidate->subforms.children) {
      if (child.get() == form) return candidate;
    }
  }
  return nullptr;
}

bool Below(const std::shared_ptr<Form>& form, const Form* ancestor) {
  for (const auto& inside : FormsOf(form)) {
    if (inside.get() == ancestor) return true;
  }
  return false;
}

// Random edits of a rooted tree, the lookups of its index kept through each: after every
// edit, the searches from the root, from a form inside and from a loose copy agree with the
// reference walks. The edits are the ones the index must hear of: forms added with and without
// children, deleted, moved, retyped in place, resized into many rows, given new ids in place,
// overwritten by copies, shared by two holders and unshared again.
TEST(Differential, SearchesAgreeWithReferenceWalksAfterEveryEdit) {
  const char* const kEditTypes[] = {"a", "b", "c", "transform", "step", "skip_matching", "sel"};
  for (unsigned seed = 1; seed <= 24; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&rng](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    auto type = [&] { return std::string(kEditTypes[pick(std::size(kEditTypes))]); };
    std::shared_ptr<Form> root = MakeRoot("a");
    for (int i = 0; i < 30; ++i) {
      auto all = FormsOf(root);
      all[pick(all.size())]->AddForm(Form(type(), static_cast<float>(i % 3)));
    }
    std::shared_ptr<Form> shared;  // a form held twice while it lasts
    std::vector<std::shared_ptr<Form>> scopes;
    for (int step = 0; step < 40; ++step) {
      auto all = FormsOf(root);
      const std::shared_ptr<Form> target = all[pick(all.size())];
      const std::shared_ptr<Form> other = all[pick(all.size())];
      const int edit = static_cast<int>(pick(10));
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " step " << step << " edit " << edit);
      switch (edit) {
        case 0: {  // a small subtree built apart, then added
          Form made(type());
          made.AddForm(Form(type()));
          made.AddForm(Form(type()))->AddForm(Form(type()));
          target->AddForm(made);
          break;
        }
        case 1:  // a deletion
          if (target != root) HolderOf(root, target.get())->DeleteFormByUuid(target->uuid[0]);
          break;
        case 2:  // a type written in place
          target->type = type();
          break;
        case 3:  // a move to another holder outside its own subtree
          if (target != root && other != target && !Below(target, other.get())) {
            HolderOf(root, target.get())->DeleteFormByUuid(target->uuid[0]);
            other->AddForm(target);
          }
          break;
        case 4:  // many rows, each with a new id
          target->FusedResize(3 + static_cast<int>(pick(4)), true, false, false, false);
          break;
        case 5:  // an id written in place, sometimes one another form has
          target->uuid[0] =
              pick(2) == 0 ? other->uuid[0] : static_cast<unsigned long long>(pick(8)) << 4;
          break;
        case 6: {  // overwritten by a copy of a form made apart, children included
          Form replacement(type());
          replacement.AddForm(Form(type()));
          if (target != root) *target = replacement;
          break;
        }
        case 7:  // a form held twice (the index stands aside), or let go again
          if (shared) {
            other->DeleteAllFormsByLambda([&shared](Form& f) { return &f == shared.get(); }, true);
            shared.reset();
          } else if (target != root && other != target && !Below(target, other.get())) {
            shared = target;
            other->subforms.AddFormSort(target);
          }
          break;
        case 8:  // children of a type removed
          target->DeleteAllPropertiesByType(type());
          break;
        case 9:  // the last child dropped through the list itself
          if (!target->subforms.children.empty()) target->subforms.children.pop_back();
          break;
      }
      // Types written in place leave children out of order until they are sorted; the searches
      // by tag find a tag by halving search, the reference walks by looking at every child.
      if (edit == 2 || edit == 6) {
        for (const auto& holder : FormsOf(root)) holder->subforms.Sort();
      }
      // While the index answers, it holds every form of the tree once.
      if (TreeIndex::Answers(*root)) {
        EXPECT_EQ(TreeIndex::MembersOf(*root), FormsOf(root).size());
      }
      std::vector<unsigned long long> ids{0ULL, 16ULL};
      for (const auto& form : FormsOf(root))
        ids.push_back(std::as_const(*form).uuid.empty() ? 0ULL : std::as_const(*form).uuid[0]);
      ids.resize(std::min<std::size_t>(ids.size(), 12));
      {
        SCOPED_TRACE("from the root");
        ExpectSearchesAgree(*root, ids);
      }
      auto now = FormsOf(root);
      {
        SCOPED_TRACE("from a form inside");
        ExpectSearchesAgree(*now[pick(now.size())], ids);
      }
      {
        // Forms of the tree gathered in a form apart from it, afresh for every search, as a
        // transform gathers its scopes: the second round is answered from what the index kept,
        // and so are later steps whose edits left the tree's shape as it was.
        if (scopes.empty() || pick(4) == 0) scopes = {now[pick(now.size())], now[pick(now.size())]};
        const std::vector<std::shared_ptr<Form>> other_scopes{now[pick(now.size())]};
        SCOPED_TRACE("from forms gathered apart");
        auto gather = [](const std::vector<std::shared_ptr<Form>>& forms) {
          Form gathered("scopes");
          for (const auto& form : forms) gathered.subforms.AddFormSort(form);
          return gathered;
        };
        Form gathered_once = gather(scopes);
        ExpectSearchesAgree(gathered_once, ids);
        // One search at a time from two sets of forms in turn: a set never gets the other's.
        for (const char* type : {"a", "b", "c"}) {
          for (int round = 0; round < 4; ++round) {
            Form gathered = gather(round % 2 == 0 ? scopes : other_scopes);
            auto expected = RefVisit(ChildrenOf(gathered), RefOptions{},
                                     [type](const Form& f) { return f.type == type ? 1 : 0; });
            EXPECT_EQ(Raw(gathered.GetAllSharedFormsByType(type, false, false, nullptr)),
                      Raw(expected))
                << type << " round " << round;
          }
        }
      }
      Form loose(*now[pick(now.size())]);
      SCOPED_TRACE("from a loose copy");
      ExpectSearchesAgree(loose, ids);
    }
  }
}

// The first child of `type` of a form, found by looking at every child.
const Form* FirstOfType(const Form& form, const std::string& type) {
  for (const auto& child : form.subforms.children) {
    if (child->type == type) return child.get();
  }
  return nullptr;
}

// Matches over many forms (enough that where they hold their children is kept with the tree's
// shape), against the same tests made form by form: after values and words written in place,
// which leave the shape as it was, and after edits of the shape, searched from the tree's root
// and from the root gathered apart as a transform gathers its scopes.
TEST(Differential, MatchesOverManyFormsAgreeAfterEveryEdit) {
  const char* const kChildTypes[] = {"depth", "hovered", "label", "size"};
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&rng](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    auto child_type = [&] { return std::string(kChildTypes[pick(std::size(kChildTypes))]); };
    auto value = [&] { return static_cast<float>(pick(3)); };
    auto word = [&] { return std::string(pick(2) == 0 ? "x" : "y"); };
    std::shared_ptr<Form> root = MakeRoot("base");
    std::vector<std::shared_ptr<Form>> holders{Add(root, "universe")};
    holders.push_back(Add(holders[0], "group"));
    auto add_node = [&](int i) {
      auto node = Add(holders[pick(2)], "node", 0.0f, "n" + std::to_string(i));
      for (const char* type : kChildTypes) Add(node, type, value(), word());
      return node;
    };
    for (int i = 0; i < 90; ++i) add_node(i);

    Form hovered("node");
    hovered.AddForm(Form("hovered", 1.0f));
    Form labelled("node");
    labelled.AddForm(Form("hovered", 1.0f));
    labelled.AddForm(Form("label", 0.0f, "x"));
    labelled.AddForm(Form("_note"));
    const Form named("node", "n7");
    const Form* const patterns[] = {&hovered, &labelled, &named};
    std::shared_ptr<Form> shared;  // a child held by two nodes while it lasts

    for (int step = 0; step < 60; ++step) {
      auto nodes = root->GetAllSharedFormsByType("node");
      const auto node = nodes[pick(nodes.size())];
      const auto other = nodes[pick(nodes.size())];
      const auto& children = node->subforms.children;
      const auto child = children.empty() ? nullptr : children[pick(children.size())];
      const int edit = static_cast<int>(pick(11));
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " step " << step << " edit " << edit);
      switch (edit) {
        case 0:  // a value written in place, now and then one no key orders below
          if (child) child->value[0] = pick(8) == 0 ? std::nanf("") : value();
          break;
        case 1:  // a word written in place
          if (child) child->word[0] = word();
          if (pick(4) == 0) node->word[0] = "n7";
          break;
        case 2:  // one more child of a type: two in a row
          node->AddForm(Form(child_type(), value(), word()));
          break;
        case 3:  // the children of a type removed
          node->DeleteAllPropertiesByType(child_type());
          break;
        case 4:  // a type written in place, the children sorted again
          if (child) child->type = child_type();
          node->subforms.Sort();
          break;
        case 5:  // a node deleted, or moved to the other holder
          if (pick(2) == 0) {
            node->parent.lock()->DeleteFormByUuid(node->uuid[0]);
          } else {
            auto from = node->parent.lock();
            auto to = holders[from == holders[0] ? 1 : 0];
            from->DeleteFormByUuid(node->uuid[0]);
            to->AddForm(node);
          }
          break;
        case 6:  // a child overwritten by a copy of a form made apart
          if (child) *child = Form(child_type(), value(), word());
          node->subforms.Sort();
          break;
        case 7:  // a value that grows into many rows, its memory moved
          if (child) child->value.assign(40, child->value.empty() ? 1.0f : child->value[0]);
          break;
        case 8:  // a node added
          add_node(100 + step);
          break;
        case 9:  // a child held by two nodes (the index stands aside), or let go again
          if (shared) {
            for (const auto& n : root->GetAllSharedFormsByType("node"))
              n->DeleteAllFormsByLambda([&shared](Form& f) { return &f == shared.get(); }, true);
            shared.reset();
          } else if (child && other != node) {
            shared = child;
            other->subforms.AddFormSort(child);
          }
          break;
        case 10:  // room made in the child lists: the same children, elsewhere in memory
          for (const auto& each : nodes)
            each->subforms.reserve(static_cast<int>(each->subforms.size()) + 256);
          break;
      }
      // Each search twice: the second is answered from what the first kept.
      for (int round = 0; round < 2; ++round) {
        Form gathered("scopes");
        gathered.subforms.AddFormSort(root);
        for (Form* start : {root.get(), &gathered}) {
          const auto all = start->GetAllSharedFormsByType("node");
          for (const Form* pattern : patterns) {
            std::vector<std::shared_ptr<Form>> expected;
            for (const auto& candidate : all) {
              const bool named_right =
                  pattern->word[0].empty() || candidate->word[0] == pattern->word[0];
              if (named_right && Form(*pattern).IsASubsetOf(*candidate))
                expected.push_back(candidate);
            }
            EXPECT_EQ(Raw(start->GetAllSharedFormsBySubset(std::make_shared<Form>(*pattern), false,
                                                           nullptr)),
                      Raw(expected))
                << pattern->subforms.size() << " " << pattern->word[0];
          }
          auto key = [](const Form& form) {
            const Form* depth = FirstOfType(form, "depth");
            return depth && !depth->value.empty() ? depth->value[0] : 0.0f;
          };
          auto sorted = all;
          std::stable_sort(sorted.begin(), sorted.end(), [&key](const auto& a, const auto& b) {
            return vlt::KeyLess(key(*a), key(*b));
          });
          for (std::size_t limit : {std::size_t{1}, std::size_t{5}, sorted.size() + 1}) {
            auto expected = sorted;
            expected.resize(std::min(limit, sorted.size()));
            EXPECT_EQ(Raw(start->GetSharedFormsByTypeOrdered("node", false, false, nullptr, "depth",
                                                             limit)),
                      Raw(expected))
                << limit;
          }
          std::vector<const Form*> sizes;
          for (const auto& form : all) sizes.push_back(FirstOfType(*form, "size"));
          EXPECT_EQ(Form::GetPropertyPointers(all, "size"), sizes);
        }
      }
    }
  }
}

// What a match keeps of where its candidates' children stand must go when a child list moves in
// memory without a change of shape (room made in it): the old lists' memory is soon used again.
TEST(Differential, MatchesAgreeAfterTheChildListsMoveInMemory) {
  std::shared_ptr<Form> root = MakeRoot("a");
  for (int i = 0; i < 80; ++i) {
    auto node = Add(root, "node");
    Add(node, "hovered", 0.0f);
    Add(node, "hovered", 1.0f);
  }
  auto pattern = std::make_shared<Form>("node");
  pattern->AddForm(Form("hovered", 1.0f));
  ASSERT_EQ(root->GetAllSharedFormsBySubset(pattern, false, nullptr).size(), 80u);

  const auto decoy = std::make_shared<Form>("hovered", 0.0f);
  std::vector<std::vector<std::shared_ptr<Form>>> reuse;
  for (const auto& node : root->GetAllSharedFormsByType("node")) {
    node->subforms.reserve(64);
    reuse.emplace_back(2, decoy);  // lists of the old size, likely in the old lists' places
  }
  EXPECT_EQ(root->GetAllSharedFormsBySubset(pattern, false, nullptr).size(), 80u);
}

// A tree being built (its forms know their parents, it has no index), wide enough to join an
// index in parts: 10,800 forms on its fourth level, random forms below, random types and ids.
std::shared_ptr<Form> WideTreeApart(unsigned seed) {
  std::mt19937 rng(seed);
  auto root = std::make_shared<Form>("a");
  root->subforms.owner = root;
  std::vector<std::shared_ptr<Form>> level{root};
  for (const int fan : {30, 30, 12}) {
    std::vector<std::shared_ptr<Form>> next;
    for (const auto& form : level) {
      for (int i = 0; i < fan; ++i) next.push_back(Add(form, kTypes[rng() % 8]));
    }
    level = std::move(next);
  }
  // Two forms of a type of their own, far apart.
  Add(level[level.size() / 3], "pair");
  Add(level[level.size() - 2], "pair");
  for (std::size_t i = 0; i < level.size(); i += 3) {
    std::shared_ptr<Form> at = level[i];
    for (int depth = static_cast<int>(rng() % 4); depth > 0; --depth) {
      at = Add(at, kTypes[rng() % 8]);
      at->uuid[0] = static_cast<unsigned long long>(rng() % 17) << 4;
    }
  }
  return root;
}

// A large tree apart joins an index in parts as it joins one form after the other: the same
// members, the index answering or standing aside alike, and the searches agreeing with the
// reference walks. Also when the tree holds a form twice (parts race for it), holds the root
// of another indexed tree, or a form of another live one.
TEST(Differential, ALargeTreeJoinsInPartsAsItJoinsFormByForm) {
  enum class Inside { kNothing, kAFormTwice, kAnotherIndexedRoot, kAFormOfAnotherTree };
  for (const Inside inside : {Inside::kNothing, Inside::kAFormTwice, Inside::kAnotherIndexedRoot,
                              Inside::kAFormOfAnotherTree}) {
    SCOPED_TRACE(static_cast<int>(inside));
    std::shared_ptr<Form> other = MakeRoot("b");
    Add(Add(other, "c"), "sel");
    auto build = [&](std::shared_ptr<Form> tree) {
      const auto& deep = FormsOf(tree);
      switch (inside) {
        case Inside::kNothing:
          break;
        case Inside::kAFormTwice:
          deep[deep.size() - 3]->subforms.AddFormSort(deep[deep.size() / 2]);
          break;
        case Inside::kAnotherIndexedRoot: {
          auto indexed = MakeRoot("sel");
          Add(Add(indexed, "a"), "b");
          deep[deep.size() - 5]->AddForm(indexed);
          break;
        }
        case Inside::kAFormOfAnotherTree:
          deep[deep.size() - 7]->subforms.AddFormSort(other->subforms.children.front());
          break;
      }
      return tree;
    };
    std::shared_ptr<Form> one_by_one = MakeRoot("a");
    one_by_one->AddForm(build(WideTreeApart(7)));
    std::shared_ptr<Form> in_parts = MakeRoot("a");
    in_parts->AddForm(build(WideTreeApart(7)), RunOnThreads);
    EXPECT_EQ(TreeIndex::Answers(*in_parts), TreeIndex::Answers(*one_by_one));
    EXPECT_EQ(TreeIndex::MembersOf(*in_parts), TreeIndex::MembersOf(*one_by_one));
    if (inside == Inside::kNothing) {
      EXPECT_TRUE(TreeIndex::Answers(*in_parts));
      EXPECT_EQ(TreeIndex::MembersOf(*in_parts), FormsOf(in_parts).size());
    }
    ExpectSearchesAgree(*in_parts, {0ULL, 16ULL, 48ULL, 160ULL});
    // Edits after the join keep the index true: forms of every level retyped, some deleted.
    const auto forms = FormsOf(in_parts);
    for (std::size_t i = 1; i < forms.size(); i += 97) forms[i]->type = kTypes[i % 8];
    for (std::size_t i = 31; i < 931; i += 150) forms[i]->DeleteChildren();
    Add(forms[forms.size() / 4], "sel");
    ExpectSearchesAgree(*in_parts, {0ULL, 16ULL, 48ULL, 160ULL});
    // The two forms of their type leave the lists as they go (known while the index answers).
    ASSERT_FALSE(TreeIndex::Lacks(*in_parts, "pair"));
    const bool answers = TreeIndex::Answers(*in_parts);
    const auto pairs = in_parts->GetAllSharedFormsByType("pair", true, false, nullptr);
    ASSERT_EQ(pairs.size(), 2u);
    for (auto pair = pairs.rbegin(); pair != pairs.rend(); ++pair) {
      (*pair)->parent.lock()->DeleteAllPropertiesByType("pair");
    }
    EXPECT_EQ(TreeIndex::Lacks(*in_parts, "pair"), answers);
    ExpectSearchesAgree(*in_parts, {0ULL, 16ULL, 48ULL, 160ULL});
  }
}

// A form held by two forms of one tree makes its index stand aside, the searches walking the
// tree; some edits after the second holder lets go, the index answers again.
TEST(Differential, IndexStandsAsideWhileAFormIsSharedAndAnswersAgainAfter) {
  std::shared_ptr<Form> root = MakeRoot("a");
  auto left = Add(root, "b");
  auto right = Add(root, "c");
  auto shared = Add(left, "sel");
  Add(shared, "b");
  EXPECT_TRUE(TreeIndex::Answers(*root));
  right->subforms.AddFormSort(shared);
  EXPECT_FALSE(TreeIndex::Answers(*root));
  ExpectSearchesAgree(*root, {0ULL, shared->uuid[0]});
  right->DeleteAllPropertiesByType("sel");
  for (int i = 0; i < 64 && !TreeIndex::Answers(*root); ++i) Add(left, "c");
  EXPECT_TRUE(TreeIndex::Answers(*root));
  EXPECT_EQ(TreeIndex::MembersOf(*root), FormsOf(root).size());
  ExpectSearchesAgree(*root, {0ULL, shared->uuid[0]});
}

}  // namespace

namespace {

// While a form stays shared, the rebuilds that look for the sharing's end come only after as
// many edits as a share of the whole tree: properties added one by one to a large tree (a
// drawing's record on each of thousands of forms) cost each a little, not the whole tree.
TEST(Differential, AnIndexStandingAsideRebuildsOnlyAfterEditsInProportionToTheTree) {
  std::shared_ptr<Form> root = MakeRoot("a");
  std::vector<std::shared_ptr<Form>> holders;
  for (int i = 0; i < 4000; ++i) holders.push_back(Add(root, "metric"));
  auto shared = Add(holders[0], "sel");
  holders[1]->subforms.AddFormSort(shared);
  ASSERT_FALSE(TreeIndex::Answers(*root));
  const std::size_t before = TreeIndex::RebuildsOf(*root);
  for (const auto& holder : holders) holder->GetOrAddProperty("world_position");
  // 4,000 edits of a tree of 8,000 forms and more: a rebuild every thousand edits or so.
  EXPECT_LE(TreeIndex::RebuildsOf(*root) - before, 5u);
  EXPECT_FALSE(TreeIndex::Answers(*root));
  ExpectSearchesAgree(*root, {0ULL, shared->uuid[0]});
}

}  // namespace

namespace {

// The shape mark vouches for what was worked out from children: every change of the children
// of a form of the tree moves it, also while a form is held twice in the tree; a form of
// another tree held in it, whose edits count there, leaves the shape unknown.
TEST(Differential, TheShapeMarkMovesWithEveryChangeOfChildrenAlsoOfAFormHeldTwice) {
  std::shared_ptr<Form> root = MakeRoot("a");
  auto left = Add(root, "b");
  auto right = Add(root, "c");
  auto shared = Add(left, "sel");
  right->subforms.AddFormSort(shared);
  ASSERT_FALSE(TreeIndex::Answers(*root));

  TreeIndex::Shape shape = TreeIndex::ShapeOf(*root);
  ASSERT_NE(shape.tree, 0u);
  EXPECT_EQ(TreeIndex::ShapeOf(*shared), shape);
  shared->value.assign(1, 5.0f);  // values are no part of the shape
  EXPECT_EQ(TreeIndex::ShapeOf(*root), shape);

  const std::vector<std::function<void()>> edits = {
      [&] { Add(shared, "d"); },                         // below the form held twice
      [&] { right->DeleteAllPropertiesByType("sel"); },  // its second holder lets go
      [&] { Add(left, "e"); },                           // anywhere else
      [&] { left->DeleteAllPropertiesByType("sel"); },   // its last holder lets go
  };
  for (std::size_t i = 0; i < edits.size(); ++i) {
    edits[i]();
    const TreeIndex::Shape now = TreeIndex::ShapeOf(*root);
    EXPECT_NE(now, shape) << "edit " << i;
    shape = now;
  }

  std::shared_ptr<Form> other = MakeRoot("x");
  auto foreign = Add(other, "y");
  left->subforms.AddFormSort(foreign);
  EXPECT_EQ(TreeIndex::ShapeOf(*root).tree, 0u);
}

}  // namespace
