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

}  // namespace
