/*
 * Builds small trees and pins down which forms the searches return, in what order and how often.
 * Children are kept sorted by type, so expected orders follow from the type names as well as from
 * the order of adding. The shared-pointer, raw-pointer, reference and copy variants are compared
 * on the same tree, because they differ in whether the starting form counts and in how repeated
 * matches are listed. Later cases follow links, rename forms by caching and resolve two kinds of
 * textual path.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "FormTestUtil.h"

using namespace form_test;

namespace {

// Root with children A (children a1, a2) and B (child b1); all of `type` unless renamed.
struct Abab {
  // The numbers become the forms' values and only tell equal types apart; children of one type
  // stay in the order they are added here.
  explicit Abab(const std::string& type = "x") {
    root = MakeRoot(type);
    A = Add(root, type, 1);
    a1 = Add(A, type, 11);
    a2 = Add(A, type, 12);
    B = Add(root, type, 2);
    b1 = Add(B, type, 21);
  }
  std::shared_ptr<Form> root, A, a1, a2, B, b1;
};

TEST(SearchByType, FirstMatchOrders) {
  Abab t;
  // The root is of type x too, yet the shared search returns its child; the raw-pointer search
  // further down does return the root.
  EXPECT_EQ(t.root->GetSharedFormByType("x", false), t.A);
  t.A->type = "y";
  t.a1->type = "y";
  // Now a2 comes ahead of B, though B lies nearer to the root, so the first match is not the
  // shallowest one.
  EXPECT_EQ(t.root->GetSharedFormByType("x", false), t.a2);
  EXPECT_EQ(t.root->GetFormPointerByType("x"), t.root.get());
  // An empty type finds nothing: a null pointer from the shared search, a nil form from the one
  // that returns a reference.
  EXPECT_FALSE(t.root->GetSharedFormByType("", false));
  EXPECT_TRUE(t.root->GetFormRefByType("", false).IsNil());
  EXPECT_TRUE(static_cast<const Form&>(*t.root).GetFormRefByType("zz", true).IsNil());
  EXPECT_EQ(t.root->GetFormCopyByType("zz").uuid[0], 0u);
  EXPECT_EQ(t.root->GetSharedFormByTypeConst("y"), t.A);
}

TEST(SearchByType, AllMatchesBreadthFirstThenRoot) {
  Abab t;
  auto all = t.root->GetAllSharedFormsByType("x");
  EXPECT_EQ(all, (std::vector<std::shared_ptr<Form>>{t.A, t.B, t.a1, t.a2, t.b1, t.root}));
  // Without an owner reference the root is not listed.
  Form loose(*t.root);
  EXPECT_EQ(loose.GetAllSharedFormsByType("x").size(), 5u);
  // Starting the walk at B narrows it to B and b1, but the root on which the search was called is
  // still added last.
  auto from_b = t.root->GetAllSharedFormsByType("x", false, false, nullptr, t.B);
  EXPECT_EQ(from_b, (std::vector<std::shared_ptr<Form>>{t.B, t.b1, t.root}));
  // The raw-pointer variant puts the root first, not last, so the two lists can't be compared
  // position by position.
  EXPECT_EQ(Raw(t.root->GetAllFormPtrsByType("x")),
            (std::vector<const Form*>{t.root.get(), t.A.get(), t.B.get(), t.a1.get(), t.a2.get(),
                                      t.b1.get()}));
  EXPECT_EQ(t.root->GetAllFormsByType("x").size(), 6u);
  EXPECT_EQ(t.root->GetAllFormRefsByType("x").size(), 6u);
  EXPECT_EQ(t.root->GetAllFormCopiesByType("x").size(), 6u);
  t.a1->type = "q";
  // Naming q twice must not list a1 twice: five forms of type x and one of type q make six.
  EXPECT_EQ(t.root->GetAllFormRefsByTypes({"q", "x", "q"}).size(), 6u);
  EXPECT_EQ(t.root->GetAllFormPtrsByTypeNoParent("x", "q", false).size(), 5u);
  t.A->type = "q";
  // With A renamed, a2 drops out because its parent is now of the excluded type; root, B and b1
  // remain.
  EXPECT_EQ(t.root->GetAllFormPtrsByTypeNoParent("x", "q", false).size(), 3u);
}

TEST(SearchByType, TransformGate) {
  auto root = MakeRoot("r");
  auto t = Add(root, "transform");
  Add(t, "x");
  EXPECT_EQ(root->GetAllFormPtrsByType("x", true, false).size(), 1u);
  EXPECT_TRUE(root->GetAllFormPtrsByType("x", false, false).empty());
  // The gate also holds when the search starts at the transform itself. The first-match search on
  // the next line has no such gate and finds x.
  EXPECT_TRUE(t->GetAllFormPtrsByType("x", false, false).empty());
  EXPECT_TRUE(t->GetSharedFormByType("x", false));
}

TEST(SearchByType, SkipMatchingAndStopType) {
  auto root = MakeRoot("r");
  auto a = Add(root, "a");
  Add(a, "skip_matching");
  auto inner = Add(a, "inner");
  // The skip_matching child hides what lies below a from the first-match search, but not a itself;
  // the search for all matches still reaches inner.
  EXPECT_EQ(root->GetSharedFormByType("a", false), a);
  EXPECT_FALSE(root->GetSharedFormByType("inner", false));
  EXPECT_EQ(root->GetAllSharedFormsByType("inner").size(), 1u);

  auto s = MakeRoot("r");
  auto stepped = Add(s, "x");
  Add(stepped, "step");
  Add(stepped, "tagged_child");
  Add(stepped, "x");
  auto also_tagged = Add(s, "y");
  Add(also_tagged, "tagged_child");
  // By type, stepped itself still counts and only the x below it is cut off. By tag, the match
  // would rest on a child of stepped, so stepped is dropped as well.
  EXPECT_EQ(s->GetAllSharedFormsByType("x", false, false, "step").size(), 1u);
  EXPECT_EQ(s->GetAllSharedFormsByTag("tagged_child", false, false, "step"),
            (std::vector<std::shared_ptr<Form>>{also_tagged}));
  (void)inner;
}

TEST(SearchByType, LinksFollowedInPlaceAndAgainInTheirOwnPlace) {
  auto root = MakeRoot("r");
  auto holder = Add(root, "holder");
  auto pointer = Add(holder, "vpointer");
  auto target = Add(root, "x");
  Add(target, "x_child");
  pointer->link = target;
  // The target is met once through the pointer in holder and once as the root's own child, so
  // callers must expect the same form twice.
  auto all = root->GetAllSharedFormsByType("x", false, true);
  EXPECT_EQ(all, (std::vector<std::shared_ptr<Form>>{target, target}));
  // A childless pointer is expanded by the first-match search only as a seed.
  auto outside = MakeRoot("outside");
  auto outside_child = Add(outside, "outside_child");
  pointer->link = outside;
  // Seen from root, the childless pointer lies two levels down and is not opened. Seen from holder
  // it is a direct child, so it is among the seeds.
  EXPECT_FALSE(root->GetSharedFormByType("outside_child", true));
  EXPECT_EQ(holder->GetSharedFormByType("outside_child", true), outside_child);
  EXPECT_FALSE(holder->GetSharedFormByType("outside_child", false));
  EXPECT_EQ(&pointer->GetFormRefByType("outside_child", true), outside_child.get());

  // A link without a target is passed over, which leaves the one match in the target's own place.
  pointer->link.reset();
  EXPECT_EQ(root->GetAllSharedFormsByType("x", false, true).size(), 1u);
}

TEST(SearchByType, LinkToAncestorTerminates) {
  auto root = MakeRoot("r");
  auto a = Add(root, "a");
  auto pointer = Add(a, "vpointer");
  pointer->link = a;
  // With a child of its own the pointer is no longer childless, so the first-match search opens it
  // too and has to cope with the cycle.
  Add(pointer, "keeps_it_queued");
  auto self = Add(root, "vpointer");
  self->link = self;
  // A link into a form the walk is already inside is not followed.
  EXPECT_EQ(root->GetAllSharedFormsByType("a", false, true).size(), 1u);
  EXPECT_FALSE(root->GetSharedFormByType("none", true));
  EXPECT_TRUE(root->GetAllSharedFormsByTag("none", false, true).empty());
  // Both pointers are listed once each, although one links to its parent and the other to itself.
  EXPECT_EQ(root->GetAllFormPtrsByType("vpointer", false, true).size(), 2u);
  // Started below the target, the walk follows the link once and not again inside it.
  EXPECT_EQ(Types(pointer->GetAllSharedFormsByType("keeps_it_queued", false, true)),
            (std::vector<std::string>{"keeps_it_queued"}));
}

TEST(SearchByType, NestedLinksToAncestorsStayLinear) {
  // Forty nested panels, each with a link to itself: following every link again inside the
  // panel it leads to would visit the innermost panel 2^40 times.
  auto root = MakeRoot("r");
  std::shared_ptr<Form> panel = root;
  std::vector<std::shared_ptr<Form>> panels;
  for (int depth = 0; depth < 40; ++depth) {
    panel = Add(panel, "panel");
    auto pointer = Add(panel, "vpointer", 0.0f, "^panel");
    Add(pointer, "label");
    panels.push_back(panel);
  }
  // The targets were given as words, so they have to be resolved into links before the searches
  // have any cycle to meet.
  root->InitializeVpointers(false);
  EXPECT_EQ(root->GetAllSharedFormsByType("panel", false, true), panels);
  EXPECT_EQ(root->GetAllSharedFormsByTag("label", false, true).size(), 40u);
  EXPECT_EQ(root->GetAllFormPtrsByType("label", false, true).size(), 40u);
  // A type that occurs nowhere forces the search through the whole tree, where repeated visits
  // would cost the most.
  EXPECT_FALSE(root->GetSharedFormByType("missing", true));
}

TEST(SearchByTag, OnceAndPerChild) {
  auto root = MakeRoot("r");
  auto twice = Add(root, "f");
  Add(twice, "sel");
  Add(twice, "sel");
  // These two variants list the holder once per matching child, hence twice; the two after them
  // list it once however many children match.
  EXPECT_EQ(root->GetAllSharedFormsByTag("sel").size(), 2u);
  EXPECT_EQ(root->GetAllFormPtrsByTag("sel").size(), 2u);
  EXPECT_EQ(root->GetAllFormsByTag("sel").size(), 1u);
  EXPECT_EQ(root->GetAllFormRefsByTag("sel").size(), 1u);
  EXPECT_EQ(root->GetSharedFormByTag("sel"), twice);
  EXPECT_EQ(root->GetFormPointerByTag("sel"), twice.get());
  auto skipped = Add(root, "g");
  Add(skipped, "sel");
  Add(skipped, "skip_matching");
  // The holder with a skip_matching child is left out of the shared list but adds one to the
  // raw-pointer list, 2 + 1 = 3.
  EXPECT_EQ(root->GetAllSharedFormsByTag("sel").size(), 2u);
  EXPECT_EQ(root->GetAllFormPtrsByTag("sel").size(), 3u);
}

TEST(SearchByUuid, PlainAndFused) {
  auto root = MakeRoot("r");
  auto holder = Add(root, "holder");
  auto fused = Add(holder, "fused");
  fused->uuid = {16, 32, 48};
  Add(root, "zero")->uuid = {0};
  // The second part of the result is the row of the identifier: 48 is the third entry, so row 2.
  EXPECT_EQ(root->GetClassicOrFusedFormPtrByUuid(48), (std::pair<Form*, int>{fused.get(), 2}));
  // The plain lookup compares only the first identifier, so 48 misses the form that 16 finds.
  EXPECT_FALSE(root->GetSharedFormByUuid(48));
  EXPECT_EQ(root->GetSharedFormByUuid(16), fused);
  EXPECT_EQ(root->GetFormPointerByUuid(root->uuid[0]), root.get());
  // The shared lookups leave the starting form out, by plain and by fused identifier alike, while
  // the raw-pointer ones return it.
  EXPECT_FALSE(root->GetSharedFormByUuid(root->uuid[0]));
  auto [shared, row] = root->GetSharedFusedFormByUUID(32);
  EXPECT_EQ(shared, fused);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(root->GetClassicOrFusedFormPtrByUuid(root->uuid[0]).first, root.get());
  EXPECT_FALSE(root->GetSharedFusedFormByUUID(root->uuid[0]).first);
  // Zero stands for no identifier in the single lookups, even though a form holding it exists;
  // only the listing returns that form.
  EXPECT_FALSE(root->GetSharedFormByUuid(0));
  EXPECT_EQ(root->GetFormPointerByUuid(0), nullptr);
  EXPECT_EQ(root->GetAllSharedFormsByUuid(0).size(), 1u);
  // With no identifiers left there is no first entry to compare, so the lookup has to check for
  // rows before reading one.
  fused->uuid.clear();
  EXPECT_FALSE(root->GetSharedFormByUuid(16));
}

TEST(SearchByContent, CheckValueModes) {
  auto root = MakeRoot("r");
  auto t1 = Add(root, "tensor", 2.5f, "w");
  auto t2 = Add(root, "tensor", 0.0f, "v");
  auto t3 = Add(root, "tensor", -1.0f, "w");
  // A form without rows matches only where neither value nor word is tested; even "greater or
  // equal" to 0 leaves it out.
  auto empty = Add(root, "tensor");
  empty->value.clear();
  empty->word.clear();
  struct Case {
    float value;
    // Either one of the comparison phrases or a word that the form has to carry.
    std::string mode;
    std::vector<std::shared_ptr<Form>> expected;
  };
  // A value of 0 with an empty mode or a word leaves the value open, and -0.0f counts as 0. Thus 0
  // with "w" finds t1 and t3, while 1 with "w" finds none, as they hold 2.5 and -1. NaN compares
  // false with everything, so it finds nothing in either mode tried.
  const std::vector<Case> cases = {
      {0.0f, "", {t1, t2, t3, empty}},
      {-0.0f, "", {t1, t2, t3, empty}},
      {2.5f, "", {t1}},
      {0.0f, "match greater than", {t1}},
      {0.0f, "match lesser than", {t3}},
      {0.0f, "match greater or equal than", {t1, t2}},
      {0.0f, "match lesser or equal than", {t2, t3}},
      {0.0f, "w", {t1, t3}},
      {1.0f, "w", {}},
      {NAN, "", {}},
      {NAN, "match lesser than", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(root->GetAllSharedFormsByTypeCheckValue(c.value, c.mode, "tensor"), c.expected)
        << c.mode << " " << c.value;
  }
}

TEST(SearchByContent, TypeAndWordNameAndSequence) {
  auto root = MakeRoot("r");
  auto second_word = Add(root, "panel", 0, "other");
  second_word->word.push_back("main");
  auto main = Add(root, "panel", 0, "main");
  // Only the first word counts: second_word has "main" as its second word and comes earlier, yet
  // it is passed over.
  EXPECT_EQ(root->GetSharedFormByTypeAndWord("panel", "main"), main);
  EXPECT_EQ(root->GetFormPointerByName("TYPE: panel"), second_word.get());
  EXPECT_EQ(root->GetFormPointerByName("TYPE: r"), root.get());
  EXPECT_EQ(root->GetFormPointerByName("panel"), nullptr);

  // The unnamed sequence sorts ahead of the named one, so the lookup has to step past a sequence
  // without a name.
  Add(root, "sequence");
  auto named = Add(root, "sequence");
  Add(named, "name", 0, "start");
  auto deep = Add(main, "sequence");
  Add(deep, "name", 0, "deep");
  EXPECT_EQ(root->GetSequenceWithName("start"), named);
  // The sequence exists but lies inside a panel, and the lookup does not go down that far.
  EXPECT_FALSE(root->GetSequenceWithName("deep"));
}

TEST(FormCache, CacheAndUncache) {
  auto parent = MakeRoot("parent");
  auto panel = Add(parent, "panel");
  auto text = Add(panel, "text");
  auto data = Add(text, "data");
  panel->CacheForm("~", "");
  EXPECT_EQ(panel->type, "~panel");
  EXPECT_EQ(text->type, "~text");
  EXPECT_EQ(data->type, "~data");
  EXPECT_FALSE(parent->GetSharedFormByType("text", false));
  EXPECT_EQ(parent->GetAllSharedFormsByCache(),
            (std::vector<std::shared_ptr<Form>>{panel, text, data}));
  // Uncaching restores the forms below the panel but leaves the prefix on the panel itself.
  panel->UnCacheForm("~", "");
  EXPECT_EQ(panel->type, "~panel");
  EXPECT_EQ(text->type, "text");
  EXPECT_EQ(data->type, "data");
  // Prefixes pile up: two calls turn text into ~~text, and a single uncaching takes one off,
  // leaving ~text.
  panel->CacheForm("~", "");
  panel->CacheForm("~", "");
  panel->UnCacheForm("~", "");
  EXPECT_EQ(text->type, "~text");
}

TEST(FormCache, StopTypeAppliesToQueuedForms) {
  auto root = MakeRoot("root");
  auto step = Add(root, "step");
  auto inside = Add(step, "inside");
  auto other = Add(root, "other");
  auto leaf_step = Add(other, "step");
  root->CacheForm("~", "step");
  // The step directly below root keeps its type and shields its content, while the childless step
  // below other is renamed like its neighbours.
  EXPECT_EQ(step->type, "step");
  EXPECT_EQ(inside->type, "inside");
  EXPECT_EQ(leaf_step->type, "~step");
  EXPECT_EQ(other->type, "~other");
}

TEST(PathSearch, DottedPaths) {
  auto root = MakeRoot("universe");
  auto left = Add(root, "panel", 0, "left");
  auto left_image = Add(left, "image");
  auto right = Add(root, "panel", 0, "right");
  auto right_image = Add(right, "image");
  // The form the call is made on plays no part in the result; the search runs in the tree passed
  // as the second argument.
  Form any("any");
  EXPECT_EQ(any.SplitAndSearch("panel=right.image", root),
            (std::vector<std::shared_ptr<Form>>{right_image}));
  EXPECT_EQ(any.SplitAndSearch("panel.image", root),
            (std::vector<std::shared_ptr<Form>>{left_image, right_image}));
  EXPECT_TRUE(any.SplitAndSearch("panel=middle.image", root).empty());
  EXPECT_TRUE(any.SplitAndSearch("nothing.image", root).empty());
  EXPECT_TRUE(any.SplitAndSearch("", root).empty());
  EXPECT_TRUE(any.SplitAndSearch("image", nullptr).empty());
  // The trailing dot adds no further step, so both images are returned.
  EXPECT_EQ(any.SplitAndSearch("image.", root).size(), 2u);

  auto nested = MakeRoot("universe");
  auto outer = Add(nested, "panel");
  auto inner = Add(outer, "panel");
  // The first step finds outer and inner. Searching again from outer gives inner and then outer
  // itself, and from inner gives inner itself, so a form can appear more than once.
  EXPECT_EQ(any.SplitAndSearch("panel.panel", nested),
            (std::vector<std::shared_ptr<Form>>{inner, outer, inner}));
  // Only the first equals sign separates type from word.
  EXPECT_EQ(NodeSearch("a=b=c").word, "b=c");
}

TEST(PathSearch, LocationPaths) {
  auto root = MakeRoot("graph");
  auto v0 = Add(root, "vertex");
  auto v1 = Add(root, "vertex");
  auto data = Add(v0, "data");
  auto pointer = Add(root, "vpointer");
  auto target = MakeRoot("target");
  auto output = Add(target, "output");
  pointer->link = target;
  Add(root, "x2y")->AddForm(Form("deep"));
  auto tagged = Add(v1, "holder");
  Add(tagged, "_source1");
  struct Case {
    std::string path;
    std::shared_ptr<Form> expected;
  };
  // Each step is a type with an optional index that defaults to 0, and only the digits at its end
  // count, so x2y0 is the first x2y. An index too large to represent falls back to 0. A pointer is
  // followed when another step comes after it but returned itself when it is the last. After "*",
  // the result is the form that holds the named child, not the child.
  const std::vector<Case> cases = {
      {"$vertex1", v1},
      {"$vertex2", nullptr},
      {"$vertex", v0},
      {"$vertex0", v0},
      {"$vertex0$data0", data},
      {"$vpointer0$output0", output},
      {"$vpointer0", pointer},
      {"$*$_source1", tagged},
      {"$vertex0$", nullptr},
      {"$graph", root},
      {"$graph0$vertex1", v1},
      {"$vertex99999999999", v0},
      {"$x2y0$deep", root->GetSharedProperty("x2y")->GetSharedProperty("deep")},
      {"$", nullptr},
      {"", nullptr},
      {"$*$missing", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Form::MatchFormByExactLocation(root, c.path), c.expected) << c.path;
  }
  // The first step may name the starting form itself, so a path can begin at v0 as well as at its
  // parent.
  EXPECT_EQ(Form::MatchFormByExactLocation(v0, "$vertex0$data0"), data);
  EXPECT_EQ(Form::MatchFormByExactLocation(v0, "$vertex0"), v0);
  pointer->link.reset();
  EXPECT_FALSE(Form::MatchFormByExactLocation(root, "$vpointer0$output0"));
  EXPECT_FALSE(Form::MatchFormByExactLocation(nullptr, "$vertex0"));
}

}  // namespace
