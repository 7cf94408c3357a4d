#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>

#include "FormTestUtil.h"

using namespace form_test;

namespace {

std::shared_ptr<Form> Pointer(const std::shared_ptr<Form>& parent, const std::string& word,
                              float value = 0.0f) {
  return parent->AddForm(Form("vpointer", value, word));
}

TEST(Links, CaretFindsNearestAncestorOfType) {
  auto root = MakeRoot("universe");
  auto outer = Add(root, "quad_compact");
  auto inner = Add(outer, "quad_compact");
  auto l1 = Add(inner, "l1");
  auto l2 = Add(l1, "l2");
  auto p = Pointer(l2, "^quad_compact");
  root->InitializeVpointers(false);
  EXPECT_EQ(p->link.lock(), inner);

  // The verbose trace names the wanted type and the ancestor found.
  vlt::test::CaptureOutput captured(std::cout);
  root->InitializeVpointers(true);
  EXPECT_EQ(captured.Finish(), "TYPE:: quad_compact\nANCESTOR:: quad_compact\n");
  EXPECT_EQ(p->link.lock(), inner);
}

TEST(Links, PercentFindsNearestAncestorWithTag) {
  auto root = MakeRoot("universe");
  auto shown = Add(root, "panel");
  Add(shown, "show_graph");
  auto mid = Add(shown, "mid");
  auto p = Pointer(mid, "%show_graph");
  auto lost = Pointer(root, "%nothing");
  root->InitializeVpointers();
  EXPECT_EQ(p->link.lock(), shown);
  EXPECT_TRUE(lost->link.expired());
}

TEST(Links, PercentUnderscoreFindsFormBelowTaggedAncestor) {
  auto root = MakeRoot("universe");
  auto panel = Add(root, "panel");
  auto bars = Add(panel, "graph_bars");
  auto chart = Add(panel, "chart");
  auto p = Pointer(chart, "%_graph_bars");
  root->InitializeVpointers();
  EXPECT_EQ(p->link.lock(), bars);
}

TEST(Links, HereClimbsByHeight) {
  struct Case {
    float value;
    int expected;  // index into the ancestry line, -1: unchanged
  };
  const Case cases[] = {{0, 0}, {-5, 5}, {-0.9f, 0}, {1, -1}, {-40, -1}, {NAN, -1}};
  for (const auto& c : cases) {
    auto root = MakeRoot("universe");
    std::shared_ptr<Form> at = root;
    for (int i = 0; i < 7; ++i) at = Add(at, "level" + std::to_string(i));
    auto p = Pointer(at, "#here", c.value);
    root->InitializeVpointers();
    if (c.expected < 0) {
      EXPECT_TRUE(p->link.expired()) << c.value;
    } else {
      EXPECT_EQ(p->link.lock(), p->GetAncestryLine().at(c.expected)) << c.value;
    }
  }
}

TEST(Links, AnchorsLastMarkWinsEmptyWordToo) {
  auto root = MakeRoot("universe");
  auto x = Add(root, "x");
  auto y = Add(root, "y");
  x->AddForm(Form("vpointed", "root"));
  y->AddForm(Form("vpointed", "root"));
  auto z = Add(root, "z");
  z->AddForm(Form("vpointed", ""));
  auto p = Pointer(root, "root");
  auto empty = Pointer(root, "");
  root->InitializeVpointers();
  EXPECT_EQ(p->link.lock(), y);
  EXPECT_EQ(empty->link.lock(), z);
}

// The anchors come in the walk's order (breadth first), not in the order they
// were added, whether the tree's index names them or, while a form is held
// twice and the index stands aside, a walk does.
TEST(Links, AnchorsInWalkOrderWithAndWithoutTheIndex) {
  auto root = MakeRoot("universe");
  auto deep = Add(Add(Add(root, "a"), "b"), "c");
  deep->AddForm(Form("vpointed", "mark"));
  auto shallow = Add(root, "d");
  shallow->AddForm(Form("vpointed", "mark"));
  auto pointer = Pointer(root, "mark");
  root->InitializeVpointers();
  EXPECT_EQ(pointer->link.lock(), deep);

  pointer->link.reset();
  auto shared = Add(root, "shared");
  shallow->AddForm(shared);  // held by the root and by "d"
  root->InitializeVpointers();
  EXPECT_EQ(pointer->link.lock(), deep);
}

// Pointers come from the first roots only, marks from the second ones in
// their order, a root on both lists giving both.
TEST(Links, PointerRootsAndMarkRoots) {
  auto root = MakeRoot("universe");
  auto graph = Add(root, "graph");
  auto radio = Add(root, "radio");
  auto own = Add(graph, "own");
  own->AddForm(Form("vpointed", "own"));
  Add(graph, "first")->AddForm(Form("vpointed", "shared"));
  auto second = Add(radio, "second");
  second->AddForm(Form("vpointed", "shared"));
  auto to_own = Pointer(graph, "own");
  auto to_shared = Pointer(graph, "shared");
  auto in_radio = Pointer(radio, "own");
  Form::InitializeVpointers({graph}, {graph, radio}, false);
  EXPECT_EQ(to_own->link.lock(), own);
  EXPECT_EQ(to_shared->link.lock(), second);
  EXPECT_TRUE(in_radio->link.expired());
}

TEST(Links, StepStopsCollectionBelowIt) {
  auto root = MakeRoot("universe");
  auto target = Add(root, "target");
  Add(target, "vpointed", 0, "a");
  auto stepped = Add(root, "stepped");
  Add(stepped, "step");
  auto hidden = Pointer(stepped, "a");
  root->InitializeVpointers();
  EXPECT_TRUE(hidden->link.expired());
}

TEST(Links, RootListsAndUnresolvedKeepsOldLink) {
  auto root = MakeRoot("universe");
  auto old_target = Add(root, "old");
  auto p = Pointer(root, "^missing");
  p->link = old_target;
  Form::InitializeVpointers(std::vector<std::shared_ptr<Form>>{root, nullptr}, false);
  EXPECT_EQ(p->link.lock(), old_target);
}

TEST(Links, RegenVpointedRewritesAnchorsAndSurvivesResolution) {
  auto root = MakeRoot("universe");
  auto node = Add(root, "node");
  auto panel = Add(node, "panel");
  Add(panel, "panel_tag");
  auto target = Add(root, "target");
  target->AddForm(Form("vpointed", "root"));
  auto caret = Pointer(panel, "^node");
  auto here = Pointer(panel, "#here");
  auto tag = Pointer(panel, "%panel_tag");
  auto anchor = Pointer(root, "root");
  root->InitializeVpointers();
  ASSERT_EQ(tag->link.lock(), panel);
  ASSERT_EQ(anchor->link.lock(), target);

  root->RegenVpointed();
  EXPECT_EQ(caret->word[0], "^node");
  EXPECT_EQ(here->word[0], "#here");
  EXPECT_NE(tag->word[0], "%panel_tag");
  EXPECT_NE(anchor->word[0], "root");
  EXPECT_NE(tag->word[0], anchor->word[0]);
  EXPECT_EQ(target->GetAllSharedProperties("vpointed").size(), 1u);
  EXPECT_EQ(target->GetPropertyReference("vpointed").word[0], anchor->word[0]);
  EXPECT_EQ(panel->GetPropertyReference("vpointed").word[0], tag->word[0]);

  tag->link.reset();
  anchor->link.reset();
  root->InitializeVpointers();
  EXPECT_EQ(tag->link.lock(), panel);
  EXPECT_EQ(anchor->link.lock(), target);
}

TEST(Links, AncestryQueries) {
  auto root = MakeRoot("universe");
  auto a = Add(root, "a");
  Add(a, "tagged");
  auto b = Add(a, "b");
  auto c = Add(b, "c");
  EXPECT_TRUE(root->GetAncestryLine().empty());
  EXPECT_EQ(a->GetAncestryLine(), (std::vector<std::shared_ptr<Form>>{root}));
  EXPECT_EQ(c->GetFirstAncestor("a"), a);
  EXPECT_FALSE(c->GetFirstAncestor("c"));
  EXPECT_EQ(c->GetFirstAncestorByTag("tagged"), a);
  EXPECT_EQ(c->GetParentPointer(root.get()), b.get());
  EXPECT_EQ(root->GetParentPointer(root.get()), nullptr);
  EXPECT_EQ(c->HasAncestor("a", root.get()), a.get());
  EXPECT_EQ(c->HasAncestor("zz", root.get()), nullptr);
  EXPECT_TRUE(c->GetFormPointerConst()->IsNil());
  c->link = b;
  EXPECT_EQ(c->GetFormPointerConst(), b.get());
}

TEST(Links, ToStreamFollowsLinksAndEndsOnCycles) {
  auto root = MakeRoot("universe");
  auto outside = MakeRoot("outside");
  Add(outside, "outside_child");
  auto p = Pointer(root, "x");
  p->link = outside;
  auto cycle = Pointer(root, "y");
  cycle->link = root;
  std::ostringstream stream;
  root->ToStream(stream, 0, true);
  const std::string text = stream.str();
  EXPECT_NE(text.find("| | |-TYPE: outside_child"), std::string::npos);
  EXPECT_EQ(text.find("TYPE: universe"), text.rfind("TYPE: universe"));
}

}  // namespace

namespace {

// The collectors give the lists the searches by type give, from one walk.
TEST(Links, CollectorsGiveTheFormsTheSearchesByTypeGive) {
  auto root = MakeRoot("universe");
  auto a = Add(root, "a");
  Pointer(a, "x");
  Add(a, "vpointed", 0.0f, "x");
  auto step = Add(a, "step_holder");
  Add(step, "step");
  Pointer(step, "below_step");
  Add(Add(step, "inner"), "vpointed", 0.0f, "hidden");
  auto deep = Add(Add(root, "b"), "c");
  Pointer(deep, "y");
  Add(deep, "vpointed", 0.0f, "y");

  const LinkForms found = CollectLinkForms(*root);
  EXPECT_EQ(Raw(found.vpointers),
            Raw(root->GetAllSharedFormsByType("vpointer", true, false, "step")));
  EXPECT_EQ(Raw(found.vpointeds),
            Raw(root->GetAllSharedFormsByType("vpointed", true, false, "step")));
  // Nothing below the form holding "step".
  EXPECT_EQ(found.vpointers.size(), 2u);
  EXPECT_EQ(found.vpointeds.size(), 2u);

  // From a start form on, the start comes first and the visitor sees every form walked.
  std::vector<std::string> seen;
  const LinkForms from_a =
      CollectLinkFormsFrom(a, [&seen](const Form& form) { seen.push_back(form.type); });
  EXPECT_EQ(Raw(from_a.vpointers),
            Raw(a->GetAllSharedFormsByType("vpointer", true, false, "step")));
  EXPECT_EQ(Raw(from_a.vpointeds),
            Raw(a->GetAllSharedFormsByType("vpointed", true, false, "step")));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "step_holder", "vpointed", "vpointer"}));
  EXPECT_TRUE(CollectLinkFormsFrom(nullptr).vpointers.empty());
}

// A tree wide enough to be walked in parts: 10,000 forms on its third level,
// links on every level below, some under forms holding "step", anchor words
// used twice (the last in walk order wins), rules of every kind.
std::shared_ptr<Form> WideLinkedTree(bool indexed) {
  auto root = indexed ? MakeRoot("model") : std::make_shared<Form>("model");
  // A tree being built: its forms know their parents, it has no index.
  if (!indexed) root->subforms.owner = root;
  for (int n = 0; n < 20; ++n) {
    auto node = Add(root, "node", 0.0f, "n" + std::to_string(n));
    node->AddForm(Form("vpointed", "node" + std::to_string(n % 3)));
    for (int b = 0; b < 50; ++b) {
      auto button = Add(node, "quad_compact");
      if (b % 7 == 0) Add(button, "tagged");
      for (int k = 0; k < 10; ++k) {
        auto part = Add(button, "part");
        const int i = (n * 50 + b) * 10 + k;
        if (i % 97 == 0) Add(part, "step");
        std::shared_ptr<Form> at = part;
        for (int d = 0; d < i % 5; ++d) at = Add(at, "level");
        const std::string words[] = {"^quad_compact", "^node", "%tagged", "%_part", "#here",
                                     "node1",         "node2", "nowhere", ""};
        Pointer(at, words[i % 9], -static_cast<float>(i % 4));
        if (i % 13 == 0) at->AddForm(Form("vpointed", "mark" + std::to_string(i % 5)));
      }
    }
  }
  return root;
}

// A form's places among its holders' children, from it up to `root`: the same
// form of two equal trees has the same route.
std::vector<std::size_t> Route(const Form& form, const Form& root) {
  std::vector<std::size_t> places;
  for (const Form* at = &form; at != &root;) {
    const Form* up = at->parent.lock().get();
    const auto& siblings = up->subforms.children;
    for (std::size_t i = 0; i < siblings.size(); ++i) {
      if (siblings[i].get() == at) places.push_back(i);
    }
    at = up;
  }
  return places;
}

// The links of two equal trees, listed alike, reach the same forms.
void ExpectSameLinks(const LinkForms& plain, const Form& plain_root, const LinkForms& parted,
                     const Form& parted_root) {
  ASSERT_EQ(plain.vpointers.size(), parted.vpointers.size());
  std::size_t linked = 0;
  for (std::size_t i = 0; i < plain.vpointers.size(); ++i) {
    const auto plain_target = plain.vpointers[i]->link.lock();
    const auto parted_target = parted.vpointers[i]->link.lock();
    ASSERT_EQ(plain_target == nullptr, parted_target == nullptr) << i;
    if (!plain_target) continue;
    ++linked;
    EXPECT_EQ(Route(*plain_target, plain_root), Route(*parted_target, parted_root)) << i;
  }
  EXPECT_GT(linked, plain.vpointers.size() / 2);
}

// Split over threads, the walk gives the plain walk's lists in its order, and
// the links come out as the plain rules set them, in a tree apart and in an
// indexed one.
TEST(Links, WideTreesWalkedAndLinkedInPartsMatchThePlainWalk) {
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "apart");
    auto plain = WideLinkedTree(indexed);
    auto parted = WideLinkedTree(indexed);
    const LinkForms plain_found = CollectLinkForms(*plain);
    const LinkForms parted_found = CollectLinkForms(*parted, RunOnThreads);
    ASSERT_GT(plain_found.vpointers.size(), 9000u);
    ASSERT_EQ(plain_found.vpointers.size(), parted_found.vpointers.size());
    ASSERT_EQ(plain_found.vpointeds.size(), parted_found.vpointeds.size());
    for (std::size_t i = 0; i < plain_found.vpointers.size(); ++i) {
      ASSERT_EQ(Route(*plain_found.vpointers[i], *plain),
                Route(*parted_found.vpointers[i], *parted))
          << i;
    }
    for (std::size_t i = 0; i < plain_found.vpointeds.size(); ++i) {
      ASSERT_EQ(Route(*plain_found.vpointeds[i], *plain),
                Route(*parted_found.vpointeds[i], *parted))
          << i;
    }
    InitializeVpointersImpl(plain_found.vpointers, plain_found.vpointeds, false);
    InitializeVpointersImpl(parted_found.vpointers, parted_found.vpointeds, false, RunOnThreads);
    ExpectSameLinks(plain_found, *plain, parted_found, *parted);
  }
}

// A link listed twice is set as the plain rules set it, without a race.
TEST(Links, ALinkListedTwiceIsSetAsThePlainRulesSetIt) {
  auto plain = WideLinkedTree(false);
  auto parted = WideLinkedTree(false);
  LinkForms plain_found = CollectLinkForms(*plain);
  LinkForms parted_found = CollectLinkForms(*parted);
  plain_found.vpointers.push_back(plain_found.vpointers.front());
  parted_found.vpointers.push_back(parted_found.vpointers.front());
  InitializeVpointersImpl(plain_found.vpointers, plain_found.vpointeds, false);
  InitializeVpointersImpl(parted_found.vpointers, parted_found.vpointeds, false, RunOnThreads);
  ExpectSameLinks(plain_found, *plain, parted_found, *parted);
}

}  // namespace
