// Transform scenarios from small form files in data/: each file holds a
// universe and forms whose transforms run against it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "form/Form.h"
#include "formfile/Converter.h"
#include "support/RecordingPluginCommands.h"
#include "support/TestSupport.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"

namespace {

// A missing form gives a value that no expected list contains, so the comparison fails with a
// readable message instead of a crash. It also stays distinct from a form whose value list is
// empty.
std::vector<float> Values(const std::shared_ptr<Form>& form) {
  return form ? std::vector<float>(form->value.begin(), form->value.end())
              : std::vector<float>{-12345};
}

std::vector<std::string> Words(const std::shared_ptr<Form>& form) {
  return form ? std::vector<std::string>(form->word.begin(), form->word.end())
              : std::vector<std::string>{"<none>"};
}

// Loads one form file into a tree of its own, so a run in one test cannot change another's forms.
// The steps depend on each other: the loaded forms must hang under the root before their parents
// are set and the universe is looked up, and the timeline needs a finished core before it can be
// bound to the tree.
struct Scenario {
  explicit Scenario(const std::string& file) : core(Form::MakeRoot("base")) {
    vlt::Converter converter;
    std::shared_ptr<Form> loaded = converter.LoadAndInit("data/" + file, "", nullptr);
    if (!loaded) throw std::runtime_error("cannot load data/" + file);
    scenario = core.root->AddForm(loaded);
    core.root->UpdateChildrenParents(core.root);
    core.universe_content = core.root->GetSharedFormByType("universe_content", false);
    core.timeline = std::make_shared<Timeline>(core);
    core.timeline->BindTree(core.root, nullptr);
  }

  std::shared_ptr<Form> Holder(const std::string& type) {
    return scenario->GetSharedFormByType(type, false);
  }
  // The result of Holder is used without a check, so the named type must exist in the loaded file.
  void Run(const std::string& holder) { Holder(holder)->ExecuteTransforms(core, nullptr); }
  // Paths start below the universe, so "$node1$color0" is the color of its second node. A path
  // that leads nowhere gives null, which Values and Words accept.
  std::shared_ptr<Form> At(const std::string& path) {
    return Form::MatchFormByExactLocation(core.universe_content, path);
  }

  CoreUI core;
  std::shared_ptr<Form> scenario;
};

TEST(TransformScenario, HoverTransformsChangeTheMatchedLiveForms) {
  Scenario s("hover.xml");
  s.Run("behaviour");
  // Transforms write into the tree itself, so the results are read back by path. All three nodes
  // are checked, because a pattern that matched too much would show in the other two.
  EXPECT_EQ(Values(s.At("$node0$color0")), std::vector<float>{0.5f});
  EXPECT_EQ(Values(s.At("$node1$color0")), std::vector<float>{0.25f});
  EXPECT_EQ(Values(s.At("$node2$color0")), std::vector<float>{0.25f});
}

TEST(TransformScenario, InjectorsAddOneCopyPerTupleUnderTheUniverse) {
  Scenario s("injectors.xml");
  s.Run("behaviour");
  const auto points = s.core.universe_content->GetAllSharedProperties("point");
  ASSERT_EQ(points.size(), 4u);
  // Copy i carries the tuple values 10 * i for px and ten less for depth: the third copy, i = 2,
  // has 20 and 10.
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(Values(points[i]->GetSharedProperty("px")),
              std::vector<float>{10.0f * static_cast<float>(i)});
    EXPECT_EQ(Values(points[i]->GetSharedProperty("depth")),
              std::vector<float>{10.0f * static_cast<float>(i) - 10});
    EXPECT_FALSE(points[i]->HasChildType("@pz"));
  }
  // The interpolator became plain tuples in the live transform.
  auto first = s.Holder("behaviour")->subforms.GetSharedPtrAt(0);
  EXPECT_FALSE(first->HasChildType("interpolator"));
  EXPECT_EQ(first->GetSharedFormByType("injector", false)->GetAllSharedProperties("tuple").size(),
            4u);

  const auto cells = s.core.universe_content->GetAllSharedProperties("cell");
  // Two values of gx combine with three of gy to give 6 cells, gx changing slowest: cell 4 has gx
  // = 4 / 3 = 1 and gy = 4 % 3 = 1. The division is done on integers before the cast, which the
  // whole numbers rely on.
  ASSERT_EQ(cells.size(), 6u);
  for (std::size_t k = 0; k < cells.size(); ++k) {
    EXPECT_EQ(Values(cells[k]->GetSharedProperty("gx")),
              std::vector<float>{static_cast<float>(k / 3)});
    EXPECT_EQ(Values(cells[k]->GetSharedProperty("gy")),
              std::vector<float>{static_cast<float>(k % 3)});
    EXPECT_EQ(Words(cells[k]->GetSharedProperty("gy")), std::vector<std::string>{"cell"});
    // Links of the added forms are resolved once the injector has run.
    EXPECT_EQ(cells[k]->GetSharedProperty("vpointer")->link.lock(), s.core.universe_content);
  }
}

TEST(TransformScenario, LaterInjectedCopiesReadThroughLinksOfEarlierCopies) {
  // Each copy adds an item linked by the anchor "hub", a probe that reads the
  // weight behind the first item's link, and a relay that carries a newer
  // "hub" anchor. Links resolve after every addition, the last anchor in walk
  // order winning, so each probe sees the relay of the copy before it.
  Scenario s("injected_links.xml");
  vlt::test::CaptureOutput captured_out(std::cout);
  s.Run("behaviour");
  captured_out.Finish();
  const auto probes = s.core.universe_content->GetAllSharedProperties("probe");
  ASSERT_EQ(probes.size(), 3u);
  // The first copy has no earlier relay to read through and gets 0. The second reads 10 from the
  // relay of the first, and the third reads 11 from the relay of the second.
  const std::vector<float> expected[] = {{0}, {10}, {11}};
  for (std::size_t k = 0; k < probes.size(); ++k) {
    EXPECT_EQ(Values(probes[k]->GetSharedProperty("slot")),
              std::vector<float>{static_cast<float>(k)});
    EXPECT_EQ(Values(probes[k]), expected[k]) << "probe of copy " << k;
  }
  const auto relays = s.core.universe_content->GetAllSharedProperties("relay");
  ASSERT_EQ(relays.size(), 3u);
  // Once the last copy is in, the links of earlier items have moved along too, so even the first
  // item points at the last relay.
  for (const auto& item : s.core.universe_content->GetAllSharedProperties("item")) {
    EXPECT_EQ(item->GetSharedProperty("vpointer")->link.lock(), relays.back());
  }
}

TEST(TransformScenario, InjectorOffsetMarksMoveTheInjectedValueOnce) {
  // Slot i holds an injected place with the marks of row i; the first mark found wins and goes.
  const struct {
    std::vector<std::string> marks;
    // What the injected 5 becomes: "self-1" gives 5 - 1 = 4 and "self+2" gives 5 + 2 = 7. In the
    // last row "self+1" is applied and gives 6, while "self-2" stays as a child; applying both
    // would give 4.
    float value;
    std::vector<std::string> marks_left;
  } kRows[] = {{{}, 5.0f, {}},         {{"self-1"}, 4.0f, {}},
               {{"self+1"}, 6.0f, {}}, {{"self+2"}, 7.0f, {}},
               {{"self-2"}, 3.0f, {}}, {{"self+1", "self-2"}, 6.0f, {"self-2"}}};
  auto holder = Form::MakeRoot("holder");
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    Form place("px");
    for (const auto& mark : kRows[i].marks) place.AddForm(Form(mark));
    // The row number is part of the slot's type, so a slot is found again by name, whatever its
    // position in the copy.
    Form slot("slot" + std::to_string(i));
    slot.AddForm(place);
    holder->AddForm(slot);
  }
  // The variable's word names the type of the forms to fill, here "px", and its data child holds
  // the value to put there.
  Form variable("variable", "px");
  variable.AddForm(Form("data", 5.0f));
  Form tuple("tuple");
  tuple.AddForm(variable);
  Form injector("injector");
  injector.AddForm(tuple);
  holder->AddForm(injector);

  const auto copies = holder->BuildTransformsFromInjector();
  // The number of copies follows the number of tuples, and there is one.
  ASSERT_EQ(copies.size(), 1u);
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const auto slot = copies[0]->GetSharedFormByType("slot" + std::to_string(i), false);
    ASSERT_TRUE(slot) << i;
    const auto place = slot->GetSharedFormByType("px", false);
    EXPECT_EQ(Values(place), std::vector<float>{kRows[i].value}) << i;
    // Collects the marks that are still children of the place, since a mark that was applied must
    // be gone.
    std::vector<std::string> left;
    for (const auto& child : place->subforms.children) left.push_back(child->type);
    EXPECT_EQ(left, kRows[i].marks_left) << i;
  }
}

TEST(TransformScenario, InjectorCountsMustBeFiniteAndBounded) {
  // Each value breaks a simple check in its own way. Infinity and NaN cannot become a count, and
  // NaN compares false with every number, so a test such as steps > limit alone would let it pass.
  // The last one is finite and positive but too large.
  const float bad_steps[] = {std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN(), -1.0f, 5e6f};
  for (float steps : bad_steps) {
    Scenario s("injectors.xml");
    // The steps are changed in the live tree before the run, because the interpolator is expanded
    // while the transform executes.
    s.Holder("behaviour")->GetFormPointerByType("steps")->value[0] = steps;
    vlt::test::CaptureOutput captured_err(std::cerr);
    s.Run("behaviour");
    EXPECT_NE(captured_err.Finish().find("interpolator steps"), std::string::npos) << steps;
    EXPECT_TRUE(s.core.universe_content->GetAllSharedProperties("point").empty()) << steps;
    EXPECT_EQ(s.core.universe_content->GetAllSharedProperties("cell").size(), 6u)
        << "the next transform still runs";
  }
  Scenario s("injectors.xml");
  // The limit applies to the product of the ranges: two bounds of 5000 ask for about 25 million
  // tuples, far more than the 1000000 allowed.
  s.Holder("behaviour")->GetFormPointerByType("upper_bound1")->value[0] = 5000;
  s.Holder("behaviour")->GetFormPointerByType("upper_bound2")->value[0] = 5000;
  vlt::test::CaptureOutput captured_err2(std::cerr);
  s.Run("behaviour");
  EXPECT_NE(captured_err2.Finish().find("more than 1000000 tuples"), std::string::npos);
  // The refusal comes before the first copy is added, so the universe is not left half filled.
  EXPECT_TRUE(s.core.universe_content->GetAllSharedProperties("cell").empty());
}

TEST(TransformScenario, BindingsCopyRowsAndRefuseIndexesOutsideTheRows) {
  Scenario s("vbind.xml");
  vlt::test::CaptureOutput captured_err(std::cerr);
  s.Run("behaviour");
  const std::string errors = captured_err.Finish();
  // The third binding wrote row 0, then met index 7 and stopped there.
  EXPECT_EQ(Values(s.At("$shown0")), (std::vector<float>{10, 10}));
  // Values and words of a row travel together: where 10 arrives, "a" arrives with it.
  EXPECT_EQ(Words(s.At("$shown0")), (std::vector<std::string>{"a", "a"}));
  // Places 1 and 5 take the rows 10 and 30. The places no binding writes to keep their 0 here and
  // their "-" in the words below.
  EXPECT_EQ(Values(s.At("$dest0")), (std::vector<float>{0, 10, 0, 0, 0, 30}));
  EXPECT_EQ(Words(s.At("$dest0")), (std::vector<std::string>{"-", "a", "-", "-", "-", "c"}));
  EXPECT_EQ(Values(s.At("$copy0")), (std::vector<float>{10, 20, 30}));
  // The message names the refused index, so an author can find the wrong row in the form file.
  EXPECT_NE(errors.find("index 7"), std::string::npos) << errors;
}

TEST(TransformScenario, EffectMutationsAndFailuresThatEndOnlyTheirTransform) {
  Scenario s("mutations.xml");
  // The link must be alive before the run; otherwise finding it expired afterwards would prove
  // nothing.
  ASSERT_FALSE(s.At("$layer0$pointer0$vpointer0")->link.expired());
  vlt::test::CaptureOutput captured_err(std::cerr);
  vlt::test::CaptureOutput captured_out(std::cout);
  s.Run("behaviour");
  captured_out.Finish();
  const std::string errors = captured_err.Finish();
  EXPECT_EQ(Values(s.At("$layer0$weight0")), (std::vector<float>{0, 1, 2}));
  EXPECT_EQ(Values(s.At("$layer0$count0")), (std::vector<float>{5, 7}));
  EXPECT_EQ(Values(s.At("$layer0$hist0")), (std::vector<float>{1, 9}));
  EXPECT_EQ(Words(s.At("$layer0$label0")), std::vector<std::string>{"last"});
  // The stamp is the id of the image form written as decimal text, so it is compared with the live
  // form and not with a fixed string.
  EXPECT_EQ(Words(s.At("$layer0$stamp0")),
            std::vector<std::string>{std::to_string(s.At("$layer0$image0")->uuid[0])});
  // The numbers are random, so only their range and their spread can be checked. Four equal values
  // would mean that one draw was used for the whole list.
  const auto noise = Values(s.At("$layer0$noise0"));
  ASSERT_EQ(noise.size(), 4u);
  for (float v : noise) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
  EXPECT_FALSE(noise[0] == noise[1] && noise[1] == noise[2] && noise[2] == noise[3])
      << "drawn one by one";
  EXPECT_EQ(Values(s.At("$layer0$rows0")), (std::vector<float>{3, 3, 3}));
  EXPECT_TRUE(s.At("$layer0$pointer0$vpointer0")->link.expired());
  // Three failures of different kinds are reported in one run, which shows that an error ends the
  // transform it occurs in and the ones after it still execute.
  EXPECT_NE(errors.find("index mutation"), std::string::npos) << errors;
  EXPECT_NE(errors.find("equal dimensions"), std::string::npos) << errors;
  EXPECT_NE(errors.find("uuid pattern word is not a number"), std::string::npos) << errors;
}

TEST(TransformScenario, OrderBreakAndSpan) {
  Scenario s("control.xml");
  // The transform with order 3 gets a NaN order: it runs after every number.
  for (const auto& t : s.Holder("behaviour")->GetAllSharedProperties("transform")) {
    if (t->HasProperty("order") && t->GetSharedProperty("order")->value[0] == 3.0f) {
      // GetSharedProperty hands out the form in the tree, so this assignment changes what the run
      // will sort by. NaN compares false with every number, which breaks the ordering that
      // std::sort requires, so it needs a fixed place of its own.
      t->GetSharedProperty("order")->value[0] = std::numeric_limits<float>::quiet_NaN();
    }
  }
  s.Run("behaviour");
  // The log grows in the order of execution, so its sequence shows both the sorting and which
  // transforms were left out: no 2 is ever appended.
  EXPECT_EQ(Values(s.At("$log0")), (std::vector<float>{0, 1, 3, 4}));

  s.Run("spanned");
  s.Run("spanned");
  EXPECT_EQ(Values(s.At("$log0")).size(), 4u) << "the first two executions are skipped";
  // The counter lives in the tree and so lasts from one run to the next: after two skipped runs it
  // stands at 0, and the third run appends its 5.
  EXPECT_EQ(Values(s.Holder("spanned")->GetSharedFormByType("begin", false)),
            std::vector<float>{0});
  s.Run("spanned");
  EXPECT_EQ(Values(s.At("$log0")), (std::vector<float>{0, 1, 3, 4, 5}));
}

TEST(TransformScenario, ApplicationsGroupsAndCommands) {
  Scenario s("commands.xml");
  {
    // Each block has its own recorder, so the calls are counted from zero again.
    auto commands = std::make_shared<RecordingPluginCommands>();
    vlt::ScopedService installed(s.core.plugin_commands, commands);
    s.Run("one_of_five");
    s.Run("all_at_once");
    s.Run("nothing_found");
    const auto calls = commands->Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].command, "pick");
    // The same five items are handed over in two ways: "pick" gets a single one, while "gather"
    // gets all five in one call and not in five calls.
    EXPECT_EQ(calls[0].form.GetAllPropertyPtrs("item").size(), 1u);
    EXPECT_EQ(calls[1].command, "gather");
    EXPECT_EQ(calls[1].form.GetAllPropertyPtrs("item").size(), 5u);
    // This command runs because its pattern found nothing, and it still receives the root as its
    // target.
    EXPECT_EQ(calls[2].command, "fallback");
    EXPECT_TRUE(calls[2].with_target);
    EXPECT_EQ(calls[2].target, s.core.root);
  }

  // A command as an insite pattern: its product is the match, wrapped.
  {
    auto commands = std::make_shared<RecordingPluginCommands>();
    commands->SetResponder([](const RecordingPluginCommands::Call& call) -> std::shared_ptr<Form> {
      // Only "make" yields a form. A null answer to the other command means that it has no
      // product.
      return call.command == "make" ? std::make_shared<Form>("made", 3.0f) : nullptr;
    });
    vlt::ScopedService installed(s.core.plugin_commands, commands);
    s.Run("from_command");
    ASSERT_EQ(commands->Calls().size(), 2u);
    EXPECT_EQ(commands->Calls()[0].command, "make");
    // As a pattern the command runs before there is a match to act on, so it is called first and
    // without a target.
    EXPECT_FALSE(commands->Calls()[0].with_target);
    EXPECT_EQ(commands->Calls()[1].command, "shown");
    // The "made" form does not arrive bare: the second command receives it inside a wrapper, its
    // only subform.
    ASSERT_EQ(commands->Calls()[1].form.subforms.size(), 1);
    EXPECT_EQ(commands->Calls()[1].form.subforms[0].type, "matcher_wrapper");
  }

  // Each run removes one edge that matches the pattern, and only such edges.
  auto count_edges = [&] { return s.core.universe_content->GetAllSharedProperties("edge").size(); };
  s.Run("remove_edge");
  EXPECT_EQ(count_edges(), 2u);
  s.Run("remove_edge");
  EXPECT_EQ(count_edges(), 1u);
  // No edge fits the pattern any more, so this run has to leave the count at 1. The survivor is
  // recognized by its layer_a value.
  s.Run("remove_edge");
  ASSERT_EQ(count_edges(), 1u);
  EXPECT_EQ(Values(s.At("$edge0$layer_a0")), std::vector<float>{1});
}

}  // namespace

namespace {

TEST(FormTransformBuilders, ReplaceValuesAndTimelineEffect) {
  // Builds a vertex whose coordinates lie one level down, in "position", so the value copy has to
  // reach nested forms.
  auto vertex_of = [](float x, float y, float z) {
    Form vertex("vertex");
    Form position("position");
    position.AddForm(Form("x", x));
    position.AddForm(Form("y", y));
    position.AddForm(Form("z", z));
    vertex.AddForm(position);
    return vertex;
  };
  Form destination = vertex_of(0, 0, 0);
  Form::ReplaceValues(vertex_of(1, 2, 3), &destination);
  EXPECT_EQ(destination.GetFormPointerByType("y")->value[0], 2.0f);
  Form node("node");
  node.AddForm(Form("x", 5.0f));
  // The source is the same vertex as before, but the destination is a node, so its x keeps 5 and
  // does not become 1.
  Form::ReplaceValues(vertex_of(1, 2, 3), &node);
  EXPECT_EQ(node.GetFormPointerByType("x")->value[0], 5.0f) << "only a vertex takes values";

  Form effects("effects");
  effects.AddForm(Form("a"));
  effects.AddForm(Form("b"));
  Form holder("holder");
  holder.AddForm(Form("panel_single"));
  Form::CreateTimelineEffect(effects, &holder);
  // The two effects "a" and "b" no longer stand side by side: one panel, taken from the holder's
  // panel_single, replaces them and carries both in its timeline.
  ASSERT_EQ(effects.subforms.size(), 1);
  const Form& panel = effects.subforms[0];
  EXPECT_EQ(panel.type, "panel_single");
  // The panel's left edge moves 0.2 to the left of 1 for each effect: two effects give 1 - 0.4 =
  // 0.6. The fallback of -1 makes a missing botLeftX fail the check.
  EXPECT_NEAR(panel.GetSubformValue("botLeftX", -1.0f), 1.0f - 0.2f * 2.0f, 1e-6f);
  EXPECT_TRUE(panel.HasProperty("timestamp"));
  EXPECT_EQ(panel.GetPropertyReference("timeline").subforms.size(), 2);
}

}  // namespace

namespace {

TEST(TransformScenario, BoundEffectsTakeValuesWordsIdsAndLinksFromTheMatch) {
  Scenario s("bound.xml");
  vlt::test::CaptureOutput captured_out(std::cout);
  s.Run("behaviour");
  const std::string printed = captured_out.Finish();
  // Every effect writes to a slot of its own, so slot("named") reads "$target_slot0$named0". A
  // missing slot gives null.
  auto slot = [&](const std::string& type) { return s.At("$target_slot0$" + type + "0"); };
  const auto vertex = s.At("$vertex0");
  EXPECT_NEAR(Values(slot("result"))[0], 1.2f, 1e-6f);
  EXPECT_EQ(Values(slot("named")), std::vector<float>{8});
  EXPECT_EQ(Values(slot("plain")), std::vector<float>{4});
  EXPECT_EQ(Values(slot("missing")), std::vector<float>{9}) << "no source: the value stays";
  EXPECT_EQ(Words(slot("worded")), std::vector<std::string>{"v1"});
  // The id itself is copied, so the slot and the vertex carry the same one afterwards.
  EXPECT_EQ(slot("ided")->uuid[0], vertex->uuid[0]);
  ASSERT_TRUE(slot("pointing")->GetSharedProperty("vpointer"));
  // The slot receives a link to the matched form and not a copy of its value, so the check
  // compares the targets.
  EXPECT_EQ(slot("pointing")->GetSharedProperty("vpointer")->link.lock(),
            s.At("$vertex0$local_x0"));
  EXPECT_EQ(Values(slot("broken")), std::vector<float>{0})
      << "a rule that does not compile gives 0";
  // The expression ends in an operator and cannot be compiled. The report goes to standard output,
  // which is why that stream is captured and kept here.
  EXPECT_NE(printed.find("Error for expression: weight + Occured at:"), std::string::npos)
      << printed;
  // The forms that describe the binding are consumed when it is applied, so the slot holds a plain
  // value and no rule that could be evaluated again.
  EXPECT_FALSE(slot("result")->HasChildType("bound_value"));
  EXPECT_FALSE(slot("result")->HasChildType("effect_rule"));
}

}  // namespace
