// Matching of transform patterns against a small authored universe: each
// pattern kind, the options that limit and order matches, the combinations
// of several patterns, and outsites consumed one result at a time.
#include <gtest/gtest.h>

#include <stdexcept>

#include "form/Form.h"
#include "formfile/Converter.h"
#include "transform/TransformWrapper.h"
#include "ui/CoreUI.h"

namespace {

std::string FirstWord(const std::shared_ptr<Form>& form) {
  return form && !form->word.empty() ? form->word[0] : std::string("<none>");
}

struct Fixture {
  Fixture() : core(Form::MakeRoot("base")) {
    vlt::Converter converter;
    std::shared_ptr<Form> loaded = converter.LoadAndInit("data/matching.xml", "", nullptr);
    // A gtest fatal assertion cannot be used in a constructor, so a missing file ends the test by
    // an exception. The path is relative: the tests must start in the directory that holds data/.
    if (!loaded) throw std::runtime_error("cannot load data/matching.xml");
    scenario = core.root->AddForm(loaded);
    // Parent links are set again once the loaded forms hang under the root; a later test compares
    // a match's parent with its holder.
    core.root->UpdateChildrenParents(core.root);
    universe = core.root->GetSharedFormByType("universe_content", false);
    core.universe_content = universe;
    transform = std::make_shared<Form>("transform");
  }

  // Every call gets its own wrapper and its own copy of the pattern, so nothing carries over from
  // one case to the next.
  TransformWrapper::FormList Match(const Form& pattern, TransformWrapper::FormList scopes) {
    TransformWrapper wrapper(core, transform, nullptr);
    return wrapper.MatchForm(std::make_shared<Form>(pattern), std::move(scopes));
  }
  TransformWrapper::FormList Match(const Form& pattern) { return Match(pattern, {universe}); }

  CoreUI core;
  std::shared_ptr<Form> scenario;
  std::shared_ptr<Form> universe;
  std::shared_ptr<Form> transform;
};

Form Pattern(const std::string& type, const std::string& word = "") {
  Form pattern(type);
  // Without a word argument the pattern keeps what the constructor gave it, which the case of a
  // vertex without word or children depends on.
  if (!word.empty()) pattern.word[0] = word;
  return pattern;
}

// The pattern is taken by value, so a shared one such as nodes stays unchanged, and calls can be
// nested to add several options.
Form With(Form pattern, Form child) {
  pattern.AddForm(std::move(child));
  return pattern;
}

TEST(TransformMatching, PatternKindsAndOptions) {
  Fixture f;
  const Form nodes = Pattern("type", "node");
  struct Case {
    const char* what;
    Form pattern;
    std::size_t count;
  };
  // Counts of 4 and 5 differ by the one node that lies inside a transform. The limit 1e20 fits no
  // integer type, and converting such a float to one is undefined in C++, so the limit has to be
  // compared before it is converted.
  const Case cases[] = {
      {"a form under skip_matching is not entered, the holder is found; transforms are skipped",
       nodes, 4},
      {"search_transform enters transforms", With(nodes, Form("search_transform")), 5},
      {"limit 0 keeps nothing", With(nodes, Form("limit", 0.0f)), 0},
      {"limit 2 keeps the first two", With(nodes, Form("limit", 2.0f)), 2},
      {"a negative limit keeps everything", With(nodes, Form("limit", -1.0f)), 4},
      {"a limit beyond any count keeps everything", With(nodes, Form("limit", 1e20f)), 4},
      {"a pattern holding skip_matching matches nothing", With(nodes, Form("skip_matching")), 0},
      {"nil matches nothing", Pattern("nil"), 0},
      {"tag", Pattern("tag", "marker"), 1},
      {"value 0 without word or children: every vertex", Pattern("vertex"), 2},
      {"children compare their first values", With(Pattern("vertex"), Form("is_selected", 0.0f)),
       1},
  };
  for (const Case& c : cases) EXPECT_EQ(f.Match(c.pattern).size(), c.count) << c.what;

  // "_" patterns match themselves; "universe_content" is the universe
  // whatever the scopes hold.
  const auto shown = f.Match(Pattern("_show"), {});
  // The scopes were empty, so the match can only be the pattern itself and not something found in
  // the universe.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]->type, "_show");
  const auto graph = f.universe->GetSharedFormByType("graph", false);
  EXPECT_EQ(f.Match(Pattern("type", "universe_content"), {graph}),
            TransformWrapper::FormList{f.universe});

  // "order": ascending by the named property, 0 where a match has none.
  const auto ordered = f.Match(With(nodes, Form("order", "rank")));
  ASSERT_EQ(ordered.size(), 4u);
  // The first two places belong to "c" and "hidden", whose keys are equal; "b" has a lower rank
  // than "a" and so comes before it.
  EXPECT_EQ(FirstWord(ordered[2]), "b");
  EXPECT_EQ(FirstWord(ordered[3]), "a");
  // With a limit, the first of that order; equal keys keep the search's order.
  const auto first_three = f.Match(With(With(nodes, Form("order", "rank")), Form("limit", 3.0f)));
  // The limit has to cut the sorted list. Cutting to three before sorting could keep "a" and lose
  // a node of lower rank.
  ASSERT_EQ(first_three.size(), 3u);
  EXPECT_EQ(FirstWord(first_three[0]), "c");
  EXPECT_EQ(FirstWord(first_three[1]), "hidden");
  EXPECT_EQ(FirstWord(first_three[2]), "b");

  // "uuid": the word read as a decimal number; no number is an error.
  const auto vertex = f.universe->GetSharedFormByType("vertex", false);
  // Leading spaces are skipped and reading stops at the first character that is no digit, so the
  // number is still found.
  EXPECT_EQ(f.Match(Pattern("uuid", "  " + std::to_string(vertex->uuid[0]) + "x")),
            TransformWrapper::FormList{vertex});
  // A readable number that no form carries gives an empty result, not an error.
  EXPECT_TRUE(f.Match(Pattern("uuid", "12")).empty());
  EXPECT_THROW(f.Match(Pattern("uuid", "twelve")), std::invalid_argument);

  // "vpointer": the live target of the pattern's link.
  auto pointer = std::make_shared<Form>("vpointer");
  pointer->link = vertex;
  TransformWrapper wrapper(f.core, f.transform, nullptr);
  // No scope is passed, so the vertex is reached through the link alone.
  EXPECT_EQ(wrapper.MatchForm(pointer, {}), TransformWrapper::FormList{vertex});
}

// Two matches for "a" and three for "b" give 2 * 3 = 6 combinations. Number k takes match k / 3 of
// the first pattern and match k % 3 of the second: k = 4 gives the values 2 and 2.
TEST(TransformMatching, SeveralPatternsMakeTheProductDimensionZeroSlowest) {
  Fixture f;
  const auto pair = f.universe->GetSharedFormByType("pair", false);
  auto group = std::make_shared<Form>("insite");
  group->AddForm(Pattern("type", "a"));
  group->AddForm(Pattern("type", "b"));
  TransformWrapper wrapper(f.core, f.transform, nullptr);
  const auto combinations = wrapper.MatchMultiple({pair}, group);
  ASSERT_EQ(combinations.size(), 6u);
  const float expected[6][2] = {{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {2, 3}};
  for (std::size_t k = 0; k < 6; ++k) {
    const Form& c = *combinations[k];
    EXPECT_EQ(c.type, "insite_wrapper");
    // A combination holds one match for each pattern, in the order of the patterns.
    ASSERT_EQ(c.subforms.size(), 2);
    EXPECT_EQ(c.subforms[0].value[0], expected[k][0]) << k;
    EXPECT_EQ(c.subforms[1].value[0], expected[k][1]) << k;
  }
  // Joining a combination leaves a match where it is.
  EXPECT_EQ(pair->GetSharedFormByType("a", false)->parent.lock(), pair);

  // A first pattern without matches makes no combination.
  auto missing = std::make_shared<Form>("insite");
  missing->AddForm(Pattern("type", "missing"));
  missing->AddForm(Pattern("type", "b"));
  // "b" still has its three matches, but 0 * 3 leaves nothing to combine.
  EXPECT_TRUE(wrapper.MatchMultiple({pair}, missing).empty());
}

TEST(TransformMatching, EachResultConsumesOneOutsite) {
  Fixture f;
  f.scenario->GetSharedFormByType("three_results_two_outsites", false)
      ->ExecuteTransforms(f.core, nullptr);
  const auto dst = f.universe->GetAllSharedProperties("dst");
  // A destination that has taken a result is not offered again: the first gets 10, the second 20,
  // and the third result finds none left and is dropped.
  ASSERT_EQ(dst.size(), 2u);
  EXPECT_EQ(dst[0]->value[0], 10.0f);
  EXPECT_EQ(dst[1]->value[0], 20.0f);
  // The sources are read and not moved, so all three remain.
  EXPECT_EQ(f.universe->GetAllSharedProperties("src").size(), 3u);
}

TEST(TransformForms, AddTransformWrapsEachPartAndAppendsTimesAndOrder) {
  struct Case {
    int parts;
    std::vector<std::string> types;
  };
  // The types are listed alphabetically, not as the parts are passed. Three parts given as insite,
  // effect and outsite, plus times and order, read back as effect, insite, order, outsite, times.
  const Case cases[] = {
      {2, {"effect", "order", "outsite", "times"}},
      {3, {"effect", "insite", "order", "outsite", "times"}},
      {5, {"effect", "insite", "insite_scope", "order", "outsite", "outsite_scope", "times"}},
  };
  for (const Case& c : cases) {
    Form holder("sequence");
    if (c.parts == 2) holder.AddTransform(Form("e"), Form("o"), 3.0f, 4.0f);
    if (c.parts == 3) holder.AddTransform(Form("i"), Form("e"), Form("o"), 3.0f, 4.0f);
    if (c.parts == 5)
      holder.AddTransform(Form("i"), Form("is"), Form("e"), Form("o"), Form("os"), 3.0f, 4.0f);
    const Form& transform = holder.subforms[0];
    ASSERT_EQ(transform.type, "transform");
    std::vector<std::string> types;
    for (int k = 0; k < transform.subforms.size(); ++k) types.push_back(transform.subforms[k].type);
    EXPECT_EQ(types, c.types) << c.parts;
    // The last two arguments are times and then order, so 3 and 4 would trade places if the calls
    // mixed them up.
    EXPECT_EQ(transform.GetProperty("times").value[0], 3.0f);
    EXPECT_EQ(transform.GetProperty("order").value[0], 4.0f);
    // A part is not renamed: the form "e" becomes the child of a new form "effect".
    EXPECT_EQ(transform.GetProperty("effect").subforms[0].type, "e");
    EXPECT_EQ(transform.GetProperty("outsite").subforms[0].type, "o");
  }
}

}  // namespace
