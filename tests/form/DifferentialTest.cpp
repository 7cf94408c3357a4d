// Random trees, with links that include cycles, searched by the form model and by a plain
// reference written here level by level from the rules of the walks.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "FormTestUtil.h"

using namespace form_test;

namespace {

const char* const kTypes[] = {"a", "b", "c", "transform", "vpointer", "step", "skip_matching", "sel"};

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
    auto& parent = tree.all[std::uniform_int_distribution<std::size_t>(0, tree.all.size() - 1)(rng)];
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
      if (!line.empty()) form->link = line[std::uniform_int_distribution<std::size_t>(0, line.size() - 1)(rng)];
    } else if (kind <= 8) {
      form->link = tree.all[std::uniform_int_distribution<std::size_t>(0, tree.all.size() - 1)(rng)];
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
  std::string stop;          // empty: none
  bool skip_whole = false;   // stop type and "skip_matching" skip a form whole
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
      for (const auto& child : item.form->subforms.children) next.push_back(ChildItem(item, child.get()));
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

TEST(Differential, SearchesAgreeWithReferenceWalks) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    RandomTree tree = MakeTree(seed, 40 + static_cast<int>(seed) * 3);
    Form& root = *tree.root;
    for (const char* type : {"a", "b", "c", "vpointer"}) {
      for (bool transforms : {false, true}) {
        for (bool links : {false, true}) {
          for (const char* stop : {static_cast<const char*>(nullptr), "step"}) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " type " << type << " t "
                                              << transforms << " l " << links << " stop "
                                              << (stop ? stop : "-"));
            RefOptions o{transforms, links, stop ? stop : "", false};
            auto expected = RefVisit(ChildrenOf(root), o, [type](const Form& f) {
              return f.type == type ? 1 : 0;
            });
            if (root.type == type) expected.push_back(&root);
            EXPECT_EQ(Raw(root.GetAllSharedFormsByType(type, transforms, links, stop)), Raw(expected));

            RefOptions tag_options{transforms, links, stop ? stop : "", true};
            auto tagged = RefVisit(ChildrenOf(root), tag_options, [type](const Form& f) {
              return static_cast<int>(std::count_if(
                  f.subforms.children.begin(), f.subforms.children.end(),
                  [type](const std::shared_ptr<Form>& c) { return c->type == type; }));
            });
            EXPECT_EQ(Raw(root.GetAllSharedFormsByTag(type, transforms, links, stop)), Raw(tagged));
          }
          RefOptions o{transforms, links, "", false};
          auto from_root = RefVisit({{&root, {}}}, o, [type](const Form& f) {
            return f.type == type ? 1 : 0;
          });
          EXPECT_EQ(Raw(root.GetAllFormPtrsByType(type, transforms, links)), Raw(from_root));
        }
      }
      for (bool links : {false, true}) {
        auto test = [type](const Form& f) { return f.type == type; };
        Form* expected = RefExpand(ChildrenOf(root), links, true, test);
        auto found = root.GetSharedFormByType(type, links);
        EXPECT_EQ(found.get(), expected) << "seed " << seed << " " << type << " " << links;
        Form* by_ref = RefExpand({{&root, {}}}, links, false, test);
        EXPECT_EQ(&root.GetFormRefByType(type, links), by_ref ? by_ref : &root.GetFormRefByType(type, links));
        if (!by_ref) {
          EXPECT_TRUE(root.GetFormRefByType(type, links).IsNil());
        }
      }
    }
    for (unsigned long long id : {0ULL, 16ULL, 48ULL, 160ULL}) {
      RefOptions o{false, true, "", false};
      auto expected = RefVisit(ChildrenOf(root), o, [id](const Form& f) {
        return (!f.uuid.empty() && f.uuid[0] == id) ? 1 : 0;
      });
      EXPECT_EQ(Raw(root.GetAllSharedFormsByUuid(id, false, true, nullptr)), Raw(expected));
    }
  }
}

}  // namespace
