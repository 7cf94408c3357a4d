/*
 * Checks two ways in which CoreUI makes forms: equations, parsed from infix text or built by hand,
 * and effects, which add forms to the scene or rules to a vertex. Equation trees are compared as
 * text: Tree prints a form with its children, and Expression first takes off the "effect_rule" and
 * "equation" wrappers. The effect tests run on a small root > scene > universe tree, because
 * effects land beside the universe. Where several effects are loaded in a row, the scene is either
 * reset in between or the test allows for what has piled up.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "form/Form.h"
#include "form/FormFields.h"
#include "support/FormExpect.h"
#include "ui/CoreForms.h"
#include "ui/CoreUI.h"

namespace {

using vlt::test::ValueAt;

// A tree as text: constants by their value, other forms by their type with
// their children in container order.
std::string Tree(const Form& form) {
  if (form.type == "constant") {
    char number[32];
    // The short format hides float rounding: 0.2f is not exactly 0.2, yet it prints as "0.2", and
    // 12 prints without decimals.
    std::snprintf(number, sizeof(number), "%g", static_cast<double>(form.value[0]));
    return number;
  }
  std::string text = form.type;
  // A form without children gets no brackets, which tells "empty" from "empty(x)".
  if (form.subforms.size() == 0) return text;
  text += "(";
  for (int i = 0; i < form.subforms.size(); ++i) text += (i ? " " : "") + Tree(form.subforms[i]);
  return text + ")";
}

// The expression root of an "effect_rule" > "equation" tree.
std::string Expression(const Form& rule) {
  // These are EXPECT checks because the ASSERT macros cannot be used in a function that returns a
  // value.
  EXPECT_EQ(rule.type, "effect_rule");
  EXPECT_EQ(rule.subforms.size(), 1);
  const Form& equation = rule.subforms[0];
  EXPECT_EQ(equation.type, "equation");
  EXPECT_EQ(equation.subforms.size(), 1);
  return Tree(equation.subforms[0]);
}

TEST(InfixEquations, TextsBecomeTrees) {
  // Multiplication binds tighter than addition, so "x+y*z" gives +(x *(y z)). A blank does not
  // split a number, so "1 2" reads as 12, and a word falls apart into single letters. Children are
  // printed in container order and not as written, which is why "sin(x)*cos(z)" lists cos first.
  const std::pair<const char*, const char*> cases[] = {
      {"", "empty"},
      {"x", "empty(x)"},
      {"sin(x)*cos(z)", "empty(*(cos(empty(z)) sin(empty(x))))"},
      {"cos(0.2)*x+sin(0.2)*z", "empty(+(*(cos(empty(0.2)) x) *(sin(empty(0.2)) z)))"},
      {"(-sin(0.2)*x)+cos(0.2)*z", "empty(+(-(*(sin(empty(0.2)) x)) *(cos(empty(0.2)) z)))"},
      {"-sin(0.2)*x+cos(0.2)*z", "-(+(*(sin(empty(0.2)) x) *(cos(empty(0.2)) z)))"},
      {"x+y*z", "+(x *(y z))"},
      {"-x+y", "+(-(x) y)"},
      {"sin(x)*y", "empty(*(sin(empty(x)) y))"},
      {"12*x", "*(12 x)"},
      {"x+y*12", "+(x *(12 y))"},
      {"1 2", "empty(12)"},
      {"foo", "empty(f o o)"},
      {"x^2", "^(2 x)"},
      {"2^x", "^(2 x)"},
      // Numbers that begin with a point, and closing brackets without an
      // opening one, read without failing.
      {".5+x", "+(0.5 x)"},
      {".", "empty(0)"},
      {")x)", "empty(x)"},
      {"-*x", "-(x)"},
  };
  for (const auto& [text, tree] : cases) {
    // All cases share this line, so the message carries the text to show which one failed.
    EXPECT_EQ(Expression(CoreUI::InfixEquationToForm(text)), tree) << "text \"" << text << "\"";
  }
}

TEST(InfixEquations, TheTestEquationsAreBuiltByHand) {
  const std::vector<Form> equations = CoreUI::BuildTestEquations();
  ASSERT_EQ(equations.size(), 3u);
  // These forms start at "equation" with no "effect_rule" around them, so Tree is used directly
  // and not Expression.
  EXPECT_EQ(Tree(equations[0]), "equation(+(-0.05 random(1) y))");
  EXPECT_EQ(Tree(equations[1]), "equation(+(^(0.02 1.5) 0.02 random(1.5) z))");
  EXPECT_EQ(Tree(equations[2]), "equation(+(0.03 random(1) sin(0.1) x))");
}

class EffectsTest : public ::testing::Test {
 protected:
  // The core is constructed from the finished tree before this body runs, so the scene can already
  // be found.
  EffectsTest() : core(MakeRoot()) { target = core.root->GetSharedFormByType("scene", false); }

  static std::shared_ptr<Form> MakeRoot() {
    auto root = Form::MakeRoot("base");
    // AddFormMove returns the form it added, so the universe goes under the scene and not under
    // the root.
    root->AddFormMove(Form("scene"))->AddFormMove(Form("universe"));
    return root;
  }

  std::vector<std::shared_ptr<Form>> Added(const std::string& type) {
    return target->GetAllSharedProperties(type);
  }

  // Only the universe stays beside the universe.
  void Reset() {
    target->subforms.clear();
    // The universe has to come back after the clearing, since LoadEffect throws when there is
    // none.
    target->AddFormMove(Form("universe"));
  }

  CoreUI core;
  std::shared_ptr<Form> target;
};

TEST_F(EffectsTest, EffectsInjectTheirFormsBesideTheUniverse) {
  core.LoadEffect("chartCPU", 10);
  auto points = Added("vertex");
  // A request for 10 points gives a full 4 by 4 grid, 16 vertices spaced 0.1 apart. z runs
  // fastest: the second point is (0, 0, 0.1) and the last is (0.3, 0, 0.3).
  ASSERT_EQ(points.size(), 16u);
  EXPECT_EQ(CoreForms::PosFormToVec3(points.front()->GetSharedProperty("position")),
            glm::vec3(0, 0, 0));
  EXPECT_EQ(CoreForms::PosFormToVec3(points[1]->GetSharedProperty("position")),
            glm::vec3(0, 0, 0.1f));
  EXPECT_EQ(CoreForms::PosFormToVec3(points.back()->GetSharedProperty("position")),
            glm::vec3(0.3f, 0, 0.3f));
  EXPECT_TRUE(points.back()->HasProperty("renderable"));

  Reset();
  core.LoadEffect("chartGPU", 10);
  points = Added("vertex");
  ASSERT_EQ(points.size(), 1u);
  // The GPU variant packs its points into one vertex form with a uuid for each, so the indexes
  // passed to ValueAt below run from 0 to 16.
  EXPECT_EQ(points[0]->uuid.size(), 17u);
  EXPECT_EQ(ValueAt(*points[0], "position/x", 0), -0.3f);
  EXPECT_EQ(ValueAt(*points[0], "position/z", 16), 0.3f);

  Reset();
  core.LoadEffect("music", 0);
  const auto chords = Added("chord");
  ASSERT_EQ(chords.size(), 2u);
  // Of the two chords only the second sets a pitch; the first has a sound file and no pitch form
  // at all.
  EXPECT_EQ(ValueAt(*chords[1], "sound/pitch"), 1.1f);
  EXPECT_EQ(vlt::FirstWord(vlt::test::At(*chords[0], "sound/file")),
            "WAV/synth-cut-153_A_major.wav");
  EXPECT_FALSE(vlt::test::At(*chords[0], "sound").HasProperty("pitch"));

  Reset();
  core.LoadEffect("neural_net", 0);
  // The universe that Reset put back is part of the list, between the forms the effect added.
  EXPECT_EQ(vlt::test::ChildTypes(*target),
            (std::vector<std::string>{"neural_net", "universe", "vertex", "vertex"}));
}

TEST_F(EffectsTest, ParticlesAreRandomWithinTheUnitCube) {
  for (const char* name : {"tornadoGPU", "tornadoCPU", "tornado"}) {
    core.LoadEffect(name, 0);
    // The one form left is the universe itself.
    EXPECT_EQ(target->subforms.size(), 1) << name << " with no particles adds nothing";
  }
  core.LoadEffect("tornado", 5);
  // The plain name adds nothing even when particles are asked for; the CPU and GPU names below do.
  EXPECT_EQ(target->subforms.size(), 1);

  core.LoadEffect("tornadoCPU", 50);
  const auto particles = Added("vertex");
  ASSERT_EQ(particles.size(), 50u);
  for (const auto& particle : particles) {
    const glm::vec3 p = CoreForms::PosFormToVec3(particle->GetSharedProperty("position"));
    for (float c : {p.x, p.y, p.z}) {
      // The positions are random, so the test checks bounds and not places. The range is
      // half-open: 0 may occur, 1 may not.
      EXPECT_GE(c, 0.0f);
      EXPECT_LT(c, 1.0f);
    }
    EXPECT_EQ(ValueAt(*particle, "color/g"), 1.0f);
  }
  core.LoadEffect("tornadoGPU", 4);
  // The fifty CPU particles are still there, so the newest vertex is taken from the back. It is a
  // single form with 5 uuids for a count of 4.
  EXPECT_EQ(Added("vertex").back()->uuid.size(), 5u);

  CoreUI bare(std::make_shared<Form>("base"));
  // A plain try block is used because the message is compared as well as the type; the failure
  // line is reached only if nothing was thrown.
  try {
    bare.LoadEffect("music", 0);
    ADD_FAILURE() << "no error without a universe";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "must have a universe!");
  }
}

TEST_F(EffectsTest, ParticleRulesDeclareTheirVariables) {
  Form particles = CoreForms::BuildVertex(0, 0, 0, true);
  // The rules are applied twice on purpose, to show what piles up: variables, "bound_uuid" and
  // rule trees are added again by the second call.
  core.LoadParticleTransformEffect("tornadoGPU", particles);
  core.LoadParticleTransformEffect("tornadoGPU", particles);
  Form& x = *particles.GetSharedFormByType("x", false);
  EXPECT_EQ(x.GetAllSharedProperties("bound_value").size(), 4u);
  EXPECT_EQ(particles.GetAllSharedProperties("bound_uuid").size(), 2u);
  const auto trees =
      particles.GetSharedFormByType("z", false)->GetAllSharedProperties("effect_rule");
  ASSERT_EQ(trees.size(), 2u);
  // This is the tree that the bracketed text "(-sin(0.2)*x)+cos(0.2)*z" gives in the table above,
  // with the minus on the sine term alone.
  EXPECT_EQ(Expression(*trees[0]), "empty(+(-(*(sin(empty(0.2)) x)) *(cos(empty(0.2)) z)))");
  EXPECT_EQ(
      Expression(*particles.GetSharedFormByType("g", false)->GetSharedProperty("effect_rule")),
      "empty(g)");

  Form text_rules = CoreForms::BuildVertex(0, 0, 0, true);
  core.LoadParticleTransformEffect("tornadoCPU", text_rules);
  core.LoadParticleTransformEffect("tornadoCPU", text_rules);
  const auto rules =
      text_rules.GetSharedFormByType("z", false)->GetAllSharedProperties("effect_rule");
  // The text rule stays single after two calls, unlike the GPU trees, while the variables still
  // double up: y ends with six of them beside one rule.
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(vlt::FirstWord(*rules[0]), "-sin(0.2)*x+cos(0.2)*z");
  EXPECT_EQ(vlt::test::ChildTypes(*text_rules.GetSharedFormByType("y", false)),
            (std::vector<std::string>{"bound_value", "bound_value", "bound_value", "bound_value",
                                      "bound_value", "bound_value", "effect_rule"}));

  Form unknown = CoreForms::BuildVertex(0, 0, 0, true);
  core.LoadParticleTransformEffect("spin", unknown);
  // A name without rules of its own still declares the colour's variable but attaches no rule to
  // the position.
  EXPECT_EQ(unknown.GetSharedFormByType("r", false)->GetAllSharedProperties("bound_value").size(),
            1u);
  EXPECT_FALSE(unknown.GetSharedFormByType("x", false)->HasProperty("effect_rule"));
}

TEST_F(EffectsTest, TranslationEquationsAreReadFromTheResourcesFolder) {
  // The equation files are looked up from the working directory, which the whole process shares,
  // so it is saved here and restored right after the load.
  const std::filesystem::path start = std::filesystem::current_path();
  Form particles = CoreForms::BuildVertex(0, 0, 0, true);
  // Outside the resources folder the files are not found, and none is attached.
  EXPECT_ANY_THROW(core.LoadParticleTransformEffect("translateGPU", particles));
  EXPECT_FALSE(particles.GetSharedFormByType("x", false)->HasProperty("effect_rule"));
  // The failed call is not rolled back: "bound_uuid" was attached before the error and stays on
  // the form.
  EXPECT_TRUE(particles.HasProperty("bound_uuid"));

  // VELTRA_SOURCE_DIR must be set in the environment, because getenv returns null otherwise and no
  // path can be built from null.
  std::filesystem::current_path(std::filesystem::path(std::getenv("VELTRA_SOURCE_DIR")) /
                                "resources");
  core.LoadParticleTransformEffect("translateGPU", particles);
  std::filesystem::current_path(start);
  // A read form file holds its top element under a form of the same type.
  const auto rule = particles.GetSharedFormByType("y", false)->GetSharedProperty("effect_rule");
  ASSERT_TRUE(rule);
  EXPECT_EQ(Tree(*rule), "effect_rule(effect_rule(equation(-(0.01 y))))");
}

}  // namespace
