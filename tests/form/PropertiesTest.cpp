/*
 * Pins down how a form's children serve as named properties: lookup, default values, writing,
 * replacing, moving and deleting. Children are kept ordered by type, with equal types in the order
 * they were added, and many expectations rest on that. The tests also separate results that are
 * the live form from those that are copies, since a write through one reaches the tree and through
 * the other does not.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "FormTestUtil.h"

using namespace form_test;

namespace {

// Members initialize in declaration order, so root must stay first. The second "b" is added after
// "c" on purpose: ordering by type makes the children a, b1, b2, c, which puts the two in one run.
struct Abbc {
  std::shared_ptr<Form> root = MakeRoot("panel");
  std::shared_ptr<Form> a = Add(root, "a");
  std::shared_ptr<Form> b1 = Add(root, "b", 1);
  std::shared_ptr<Form> c = Add(root, "c");
  std::shared_ptr<Form> b2 = Add(root, "b", 2);
};

TEST(Properties, FirstOfARunAndExactIndex) {
  Abbc t;
  EXPECT_EQ(&t.root->GetPropertyRefMutable("b"), t.b1.get());
  EXPECT_EQ(&t.root->GetExactProperty("b", 1), t.b2.get());
  // An index counts within the run of that type, so 2 is past both "b" forms; it must give the nil
  // form and not run on into "c".
  EXPECT_TRUE(t.root->GetExactProperty("b", 2).IsNil());
  EXPECT_TRUE(t.root->GetExactProperty("b", -1).IsNil());
  EXPECT_TRUE(t.root->GetExactProperty("a", 1).IsNil());
  EXPECT_EQ(t.root->GetSharedProperty("b"), t.b1);
  EXPECT_EQ(t.root->GetPropertyPointer("c"), t.c.get());
  EXPECT_EQ(t.root->GetPropertyPointerMUTABLE("zz"), nullptr);
  EXPECT_TRUE(t.root->GetPropertyReference("zz").IsNil());
  EXPECT_TRUE(t.root->HasProperty("a"));
  EXPECT_FALSE(t.root->HasProperty("ab"));
  EXPECT_EQ(t.root->GetAllSharedProperties("b"), (std::vector<std::shared_ptr<Form>>{t.b1, t.b2}));
  EXPECT_EQ(t.root->GetAllPropertyPtrs("b").size(), 2u);
  EXPECT_EQ(t.root->GetAllPropertyRefsByType("b").size(), 2u);
}

TEST(Properties, MissedLookupsStayPristineAfterWrites) {
  Abbc t;
  Form& miss = t.root->GetPropertyRefMutable("missing");
  // A missed lookup still returns a writable reference, so callers may write to it by mistake.
  // Later misses must nevertheless read value 0, an empty word and id 0.
  miss.value[0] = 42;
  miss.word[0] = "spoiled";
  Form copy = t.root->GetProperty("missing");
  EXPECT_TRUE(copy.IsNil());
  EXPECT_EQ(copy.value, (std::vector<float>{0}));
  EXPECT_EQ(copy.word, (std::vector<std::string>{""}));
  EXPECT_EQ(copy.uuid, (std::vector<unsigned long long>{0}));
  EXPECT_EQ(t.root->GetPropertyRefMutable("other").value[0], 0.0f);
}

TEST(Properties, GetOrAddAddsOnce) {
  Abbc t;
  auto made = t.root->GetOrAddProperty("d");
  EXPECT_EQ(made->parent.lock(), t.root);
  EXPECT_EQ(t.root->GetOrAddProp("d"), made);
  // Four children from the fixture plus one "d": the second call found the form the first had
  // made.
  EXPECT_EQ(t.root->subforms.size(), 5);
}

TEST(Properties, SubformValuesWithDefaultsAndBounds) {
  auto root = MakeRoot();
  auto dir = Add(root, "directory", 3, "./x");
  // The value list is emptied while the word list keeps its one entry, so the same row 0 yields a
  // stored word but a default value.
  dir->value.clear();
  EXPECT_EQ(root->GetSubformWord("directory", "./", 0), "./x");
  EXPECT_EQ(root->GetSubformWord("missing", "./", 0), "./");
  EXPECT_EQ(root->GetSubformWord("directory", "dflt", 4), "dflt");
  EXPECT_EQ(root->GetSubformWord("directory", "dflt", -1), "dflt");
  EXPECT_EQ(root->GetSubformValue("directory", 1.5f, 0), 1.5f);
  EXPECT_EQ(root->GetSubformValue("missing", 2.0f, 0), 2.0f);
  // The default is returned by value: a temporary default is safe to use afterwards.
  const std::string word = root->GetSubformWord("missing", std::string("temporary"), 0);
  EXPECT_EQ(word, "temporary");
  // Ids: the row's id, else the default read as an id within the id range.
  EXPECT_EQ(root->GetSubformUuid("directory", 0.0f, 0), dir->uuid[0]);
  // Row 3 is past the single id, so the float default is converted: negatives and NaN become 0,
  // and 1e30, beyond the 64-bit range, becomes the largest id. A plain cast of such values would
  // be undefined behaviour.
  for (const auto& [fallback, id] : std::vector<std::pair<float, unsigned long long>>{
           {32.0f, 32ULL}, {-4.0f, 0ULL}, {std::nanf(""), 0ULL}, {1e30f, ~0ULL}}) {
    EXPECT_EQ(root->GetSubformUuid("directory", fallback, 3), id) << fallback;
  }
}

TEST(Properties, SetSubformSearchesDeepAndAddsDirectChild) {
  auto root = MakeRoot();
  auto added = root->SetSubformValue("scale", 2.5f, 0);
  EXPECT_EQ(added->parent.lock(), root);
  EXPECT_EQ(root->GetSubformValue("scale", 0.0f, 0), 2.5f);

  auto other = MakeRoot();
  auto mid = Add(other, "mid");
  auto deep = Add(mid, "scale", 1.0f);
  // The match is a grandchild, and it is changed in place; a search of direct children alone would
  // have added a second "scale" under the root.
  EXPECT_EQ(other->SetSubformValue("scale", 4.0f, 0), deep);
  EXPECT_EQ(deep->value[0], 4.0f);
  EXPECT_EQ(other->subforms.size(), 1);
  // Out-of-range rows: one past the end appends, further out is dropped.
  other->SetSubformWord("scale", "w1", 1);
  other->SetSubformWord("scale", "w9", 9);
  EXPECT_EQ(deep->word, (std::vector<std::string>{"", "w1"}));
}

TEST(Properties, WithWordIsLiveWithValueIsACopy) {
  auto root = MakeRoot();
  auto n1 = Add(root, "node", 1, "conv");
  auto n2 = Add(root, "node", 2, "relu");
  auto grandchild = Add(n2, "g", 5);
  EXPECT_EQ(root->GetSubformWithWord("node", "relu"), n2);
  EXPECT_FALSE(root->GetSubformWithWord("node", "none"));

  auto copy = root->GetSubformWithValue("node", 2);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy, n2);
  copy->value[0] = 9;
  EXPECT_EQ(n2->value[0], 2.0f);
  // The copy is shallow: its own value is separate, but its child list holds the same child forms,
  // so this write reaches the tree.
  copy->subforms[0].value[0] = 6;
  EXPECT_EQ(grandchild->value[0], 6.0f);
  n1->value.clear();
  // An emptied value list matches nothing, not even 0.
  EXPECT_FALSE(root->GetSubformWithValue("node", 0));
}

TEST(Properties, ReplaceAndTransfer) {
  auto root = MakeRoot();
  auto x = Add(root, "x", 1);
  auto given = std::make_shared<Form>("x", 7.0f);
  // The existing form stays in place and takes over the given form's content, id included, so
  // pointers already held to x remain valid.
  EXPECT_EQ(root->AddOrReplaceUniqueProperty(given), x);
  EXPECT_EQ(root->subforms.size(), 1);
  EXPECT_EQ(x->uuid, given->uuid);
  EXPECT_FALSE(root->AddOrReplaceUniqueProperty(nullptr));

  auto target = MakeRoot("t");
  auto source = MakeRoot("s");
  auto sx = Add(source, "x");
  // The form itself moves, keeping its identity and getting a new parent; a type the source lacks
  // is skipped.
  target->TransferUniqueProperties(source, {"x", "absent"});
  EXPECT_EQ(target->GetSharedProperty("x"), sx);
  EXPECT_EQ(sx->parent.lock(), target);

  auto has_x = MakeRoot("h");
  Add(has_x, "x");
  auto before = ChildTypes(*has_x);
  has_x->TransferNonOverlappingProperties(source, {"x", "y"});
  EXPECT_EQ(ChildTypes(*has_x), before);
}

TEST(Properties, TagsParentsAndListings) {
  auto root = MakeRoot("panel");
  auto a = Add(root, "a");
  Add(a, "selected");
  auto a1 = Add(a, "a1");
  Add(root, "b");
  auto c = Add(root, "c");
  Add(c, "selected");
  EXPECT_EQ(root->GetAllSharedPropertiesByTag("selected"),
            (std::vector<std::shared_ptr<Form>>{a, c}));
  EXPECT_EQ(root->GetAllPropertyParents("selected"), (std::vector<Form*>{a.get(), c.get()}));
  EXPECT_EQ(root->GetPropertyParent("selected"), a.get());
  EXPECT_EQ(root->GetPropertyParent("nothing"), nullptr);
  // Depth first, each form before its children. "a1" precedes "selected" although it was added
  // later, because siblings are ordered by type.
  EXPECT_EQ(Types(root->GetAllSubForms(true)),
            (std::vector<std::string>{"a", "a1", "selected", "b", "c", "selected"}));
  EXPECT_EQ(root->GetAllSubForms(false).size(), 3u);
  EXPECT_TRUE(root->HasChildType("a1"));
  // The starting form's own type counts as a match too, not just those below it.
  EXPECT_TRUE(root->HasChildType("panel"));
  EXPECT_FALSE(root->HasChildType("zz"));
  (void)a1;
}

TEST(Properties, DeleteByType) {
  Abbc t;
  t.root->DeletePropertyByType("b");
  // Only the first of the run goes, leaving b2 to be found next.
  EXPECT_EQ(t.root->GetSharedProperty("b"), t.b2);
  Abbc u;
  u.root->DeleteAllPropertiesByType("b");
  EXPECT_EQ(ChildTypes(*u.root), (std::vector<std::string>{"a", "c"}));
}

}  // namespace
