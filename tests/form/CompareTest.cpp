/*
 * Checks how forms are compared, merged and searched for by pattern. The comparisons come in two
 * overloads: a non-const left side gets the lenient pattern comparison, a const one the strict
 * comparison, and the four helpers pin down which is used. The later tests build small trees and
 * check that subset searches return the right forms, by identity and in order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "FormTestUtil.h"

using namespace form_test;

namespace {

// The bodies of these helpers look alike, but the constness of p selects the overload. Dropping or
// adding a const here would silently change what the tests check.
bool PatternEqual(Form& p, Form& x) {
  return p.IsEqualTo(x);
}
bool StrictEqual(const Form& p, const Form& x) {
  return p.IsEqualTo(x);
}
bool PatternSubset(Form& p, Form& x) {
  return p.IsASubsetOf(x);
}
bool StrictSubset(const Form& p, const Form& x) {
  return p.IsASubsetOf(x);
}

TEST(Compare, EmptyWordAgreesOnlyInPatternComparison) {
  Form pattern("node", 0.0f, "");
  Form candidate("node", 0.0f, "conv");
  EXPECT_TRUE(pattern.ValuesAreEqual(candidate));
  // The cast to const selects the strict overload, for which an empty word is a word like any
  // other and differs from "conv".
  EXPECT_FALSE(static_cast<const Form&>(pattern).ValuesAreEqual(candidate));
  // Negative and positive zero compare equal, as IEEE floats do, while NaN below differs even from
  // NaN. Dereferencing the unique_ptr yields a non-const lvalue, which a plain temporary would not
  // be.
  EXPECT_TRUE(Form("a", -0.0f).ValuesAreEqual(*std::make_unique<Form>("a", 0.0f)));
  Form nan_a("a", NAN);
  Form nan_b("a", NAN);
  EXPECT_FALSE(nan_a.ValuesAreEqual(nan_b));
  Form no_value("node");
  // An empty value list is not the same as the value 0, and it fails on either side. Likewise a
  // form with no word at all does not match the pattern's empty word.
  no_value.value.clear();
  EXPECT_FALSE(pattern.ValuesAreEqual(no_value));
  EXPECT_FALSE(no_value.ValuesAreEqual(candidate));
  Form no_word("node");
  no_word.word.clear();
  EXPECT_FALSE(pattern.ValuesAreEqual(no_word));
}

TEST(Compare, ChildValuesMustAgree) {
  Form pattern("n");
  // Zero is no wildcard: a child value of 0 in the pattern does not accept 1, unlike an empty
  // word.
  pattern.AddForm(Form("selected", 0.0f));
  Form candidate("n");
  candidate.AddForm(Form("selected", 1.0f));
  EXPECT_FALSE(PatternEqual(pattern, candidate));
  EXPECT_FALSE(PatternSubset(pattern, candidate));
}

TEST(Compare, UnderscoreChildrenAndSecondChildren) {
  Form pattern("n");
  // The candidate has no _show child. The pattern comparison passes over it together with its
  // contents, while the strict one counts it as missing.
  auto show = pattern.AddForm(Form("_show"));
  show->AddForm(Form("anything"));
  pattern.AddForm(Form("edge", 1.0f));
  Form candidate("n");
  candidate.AddForm(Form("edge", 1.0f));
  EXPECT_TRUE(PatternSubset(pattern, candidate));
  EXPECT_FALSE(StrictSubset(pattern, candidate));

  Form p2("n");
  // The matching edge is the candidate's second child. The pattern comparison gets past the first
  // edge with value 1 to find it; the strict one fails.
  p2.AddForm(Form("edge", 2.0f));
  Form two("n");
  two.AddForm(Form("edge", 1.0f));
  two.AddForm(Form("edge", 2.0f));
  EXPECT_TRUE(PatternSubset(p2, two));
  EXPECT_FALSE(StrictSubset(p2, two));
}

TEST(Compare, PositionSkippedOnlyBelowTheTop) {
  Form vertex("vertex");
  auto position = vertex.AddForm(Form("position", 1.0f));
  // The two positions agree in their own value and differ just in x, 5 against 6. Compared
  // directly the vertices therefore differ; one level down, inside the graphs, the same pair
  // passes because position is skipped there.
  position->AddForm(Form("x", 5.0f));
  Form candidate("vertex");
  auto cp = candidate.AddForm(Form("position", 1.0f));
  cp->AddForm(Form("x", 6.0f));
  EXPECT_FALSE(PatternSubset(vertex, candidate));
  EXPECT_FALSE(StrictSubset(vertex, candidate));

  Form graph("graph");
  graph.AddForm(vertex);
  Form candidate_graph("graph");
  candidate_graph.AddForm(candidate);
  EXPECT_TRUE(PatternSubset(graph, candidate_graph));
  EXPECT_TRUE(StrictSubset(graph, candidate_graph));
}

TEST(Compare, NilChildrenNeverAgreeAndEmptyPatternsAlwaysDo) {
  Form pattern("n");
  pattern.AddForm(Form("nil"));
  Form candidate("n");
  candidate.AddForm(Form("nil"));
  // The two forms are built identically, yet the nil child makes even equality fail. A pattern
  // without children asks for nothing, so it is a subset of the same candidate.
  EXPECT_FALSE(PatternEqual(pattern, candidate));
  EXPECT_FALSE(StrictEqual(pattern, candidate));
  EXPECT_FALSE(StrictSubset(pattern, candidate));
  Form empty("n");
  EXPECT_TRUE(PatternSubset(empty, candidate));
  EXPECT_TRUE(StrictSubset(empty, candidate));
}

TEST(Compare, UnionReplacesFirstOfTypeAndLeavesSourceAlone) {
  Form first("f");
  first.AddForm(Form("a", 1.0f));
  first.AddForm(Form("b"));
  Form second("s");
  second.AddForm(Form("a", 2.0f));
  second.AddForm(Form("c"));
  Form merged = first.Union(second);
  // The "a" of the second form takes the place of the first's, so the order stays a, b, and the
  // unmatched "c" goes to the end. The first form keeps its value 1 and its two children.
  EXPECT_EQ(ChildTypes(merged), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(merged.GetPropertyReference("a").value[0], 2.0f);
  EXPECT_EQ(first.GetPropertyReference("a").value[0], 1.0f);
  EXPECT_EQ(first.subforms.size(), 2);
}

TEST(Compare, SubsetSearches) {
  auto root = MakeRoot("r");
  auto conv = Add(root, "node", 0, "conv");
  Add(conv, "op", 0, "Conv");
  auto relu = Add(root, "node", 0, "relu");
  Add(relu, "op", 0, "Relu");
  auto t = Add(root, "transform");
  // This node matches the conv pattern in word and op, but it lies under a transform, and the
  // searches below must not return it.
  auto hidden = Add(t, "node", 0, "conv");
  Add(hidden, "op", 0, "Conv");

  auto pattern = std::make_shared<Form>("node", 0.0f, "");
  pattern->AddForm(Form("op", 0.0f, "Conv"));
  EXPECT_EQ(root->GetAllSharedFormsBySubset(pattern), (std::vector<std::shared_ptr<Form>>{conv}));
  auto by_word = std::make_shared<Form>("node", 0.0f, "relu");
  EXPECT_EQ(root->GetAllSharedFormsBySubset(by_word), (std::vector<std::shared_ptr<Form>>{relu}));
  // With an empty word and no children the pattern accepts every node the search reaches: conv and
  // relu, not the one under the transform.
  auto childless = std::make_shared<Form>("node", 0.0f, "");
  EXPECT_EQ(root->GetAllSharedFormsBySubset(childless).size(), 2u);

  // No node has the word "anything", yet relu is found: the searches taking a raw pointer ignore
  // the pattern's own word and go by its children.
  Form strict("node", 0.0f, "anything");
  strict.AddForm(Form("op", 0.0f, "Relu"));
  EXPECT_EQ(root->GetSharedFormBySubset(&strict), relu);
  EXPECT_EQ(root->GetFormPtrBySubset(&strict), relu.get());
  EXPECT_EQ(root->GetAllFormPtrsBySubset(&strict), (std::vector<Form*>{relu.get()}));
  EXPECT_EQ(root->GetAllFormsBySubset(&strict).size(), 1u);
  Form empty_word_child("node");
  empty_word_child.AddForm(Form("op"));
  // An op child given no word finds neither "Conv" nor "Relu", so in this search a blank child is
  // not a wildcard.
  EXPECT_FALSE(root->GetSharedFormBySubset(&empty_word_child));
}

// More candidates than a subset search looks ahead over, on two levels: the kept forms come in
// walk order, level by level, each one exactly once.
TEST(Compare, SubsetSearchOverManyCandidatesKeepsWalkOrder) {
  auto root = MakeRoot("r");
  std::vector<std::shared_ptr<Form>> level_two;
  std::vector<std::shared_ptr<Form>> level_three;
  for (int p = 0; p < 10; ++p) {
    auto panel = Add(root, "panel");
    for (int n = 0; n < 5; ++n) {
      const int k = p * 5 + n;
      auto node = Add(panel, "node", 0, "n" + std::to_string(k));
      Add(node, "op", 0, k % 3 == 0 ? "Conv" : "Relu");
      if (k % 3 == 0) level_two.push_back(node);
      // For k = 0, 21 and 42 the node matches itself and also holds a matching inner node, so a
      // hit must not stop the search from descending.
      if (k % 7 == 0) {
        auto inner = Add(node, "node", 0, "inner");
        Add(inner, "op", 0, "Conv");
        level_three.push_back(inner);
      }
    }
  }
  // Of the 50 nodes 17 match, k = 0 to 48 in steps of 3, followed by 8 inner ones. The inner node
  // of n0 thus comes after n48, which a depth-first walk would get wrong.
  auto expected = level_two;
  expected.insert(expected.end(), level_three.begin(), level_three.end());

  auto pattern = std::make_shared<Form>("node", 0.0f, "");
  pattern->AddForm(Form("op", 0.0f, "Conv"));
  EXPECT_EQ(root->GetAllSharedFormsBySubset(pattern), expected);
}

}  // namespace
