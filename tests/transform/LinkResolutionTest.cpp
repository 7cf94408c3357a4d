// Links resolved incrementally within a batch must match, after every
// addition, what a walk of the whole scope after that addition gives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "form/Form.h"
#include "transform/LinkResolution.h"

namespace {

const char* const kTypes[] = {"item", "marker", "leaf", "box"};
const char* const kWords[] = {"hub", "alt", "%marker", "%box", "%_leaf", "^box", "#here", ""};
const char* const kAnchors[] = {"hub", "alt", ""};

// A random subtree of a few levels holding links and anchors.
Form RandomSubtree(std::mt19937& random, int depth, unsigned types = 4) {
  Form form(kTypes[random() % types]);
  const int children = depth > 0 ? static_cast<int>(random() % 4) : 0;
  for (int i = 0; i < children; ++i) form.AddForm(RandomSubtree(random, depth - 1));
  if (random() % 3 == 0) form.AddForm(Form("vpointer", kWords[random() % 8]));
  if (random() % 4 == 0) form.AddForm(Form("vpointed", kAnchors[random() % 3]));
  if (random() % 9 == 0) form.AddForm(Form("step"));
  return form;
}

// The root holding the universe; the universe is its "universe_content".
std::shared_ptr<Form> MakeRoot(std::mt19937 random) {
  auto root = Form::MakeRoot("base");
  Form universe("universe_content");
  // The universe starts without "leaf" and "box" children: additions give
  // it new tags, which "%" and "%_" links climbing to it may name.
  for (int i = 0; i < 6; ++i) universe.AddForm(RandomSubtree(random, 3, 2));
  root->AddForm(universe);
  root->GetSharedFormByType("universe_content", false)->InitializeVpointers(false);
  return root;
}

// Each link's target as its position in a walk of the tree (-1: none).
std::vector<long> LinkTargets(const std::shared_ptr<Form>& scope) {
  const auto root = scope->parent.lock();
  std::unordered_map<const Form*, long> position;
  Form::TreeRecurse(
      root.get(), [&](Form* form) { position.emplace(form, static_cast<long>(position.size())); });
  std::vector<long> targets;
  for (const auto& link : scope->GetAllSharedFormsByType("vpointer", true, false)) {
    const auto target = link->link.lock();
    targets.push_back(target && position.count(target.get()) ? position[target.get()] : -1);
  }
  return targets;
}

TEST(LinkResolution, IncrementalAdditionsMatchAWholeWalkAfterEachAddition) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937 tree_random(seed);
    const auto batched_root = MakeRoot(tree_random);
    const auto walked_root = MakeRoot(tree_random);
    const auto batched = batched_root->GetSharedFormByType("universe_content", false);
    const auto walked = walked_root->GetSharedFormByType("universe_content", false);
    ASSERT_GT(LinkTargets(walked).size(), 3u);
    ASSERT_EQ(LinkTargets(batched), LinkTargets(walked));

    std::mt19937 add_random(seed * 7919);
    vlt::LinkResolution::Batch batch;
    for (int k = 0; k < 25; ++k) {
      // Now and then a deletion between additions, reported as a change.
      if (k % 4 == 3 && batched->subforms.size() > 1) {
        const int doomed =
            static_cast<int>(add_random() % static_cast<unsigned>(batched->subforms.size()));
        batched->DeleteFormByUuid(batched->subforms[doomed].uuid[0]);
        walked->DeleteFormByUuid(walked->subforms[doomed].uuid[0]);
        vlt::LinkResolution::TreeChanged();
      }
      const Form subtree = RandomSubtree(add_random, 3);
      vlt::LinkResolution::Resolve(batched, batched->AddForm(subtree.DeepCopyForm(false)));
      walked->AddForm(subtree.DeepCopyForm(false));
      walked->InitializeVpointers(false);
      ASSERT_EQ(LinkTargets(batched), LinkTargets(walked)) << "seed " << seed << ", addition " << k;
    }
  }
}

}  // namespace
