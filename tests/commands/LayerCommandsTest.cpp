// The binding, selector and layer commands on forms shaped as their widgets
// and the user's selection: the command form holds the transform's matched
// forms (shared with the tree), or one "insite_wrapper" of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/CommandServices.h"
#include "commands/CommandTestSupport.h"
#include "formfile/CoreFiles.h"
#include "support/TestSupport.h"

namespace vlt::test {
namespace {

// Each test starts from a new core whose universe holds one hand-built binder with the parts the
// commands look for. The tests send a command, usually through Bind, and then read the origin,
// display and destination ends that it left under the binder's vbind.
class LayerCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The embedded files live in a static member, so the first test to get here fills it and later
    // tests in the same process reuse it.
    if (!CoreFiles::Embedded) CoreFiles::Embedded = CoreFiles::Embed();
    binder = fixture.core.universe_content->AddFormMove(Form("vbinder"));
    binder->AddFormMove(Form("vpointer"));
    // Two nested quads, because the tensor command is later checked for a highlight on the inner
    // one, not the outer.
    binder->AddFormMove(Form("quad_compact"))->AddFormMove(Form("quad_compact"));
    std::shared_ptr<Form> transform = binder->AddFormMove(Form("transform"));
    // The vbind sits one level down, inside the transform, so Binding has to search the tree below
    // the binder and not just its direct children.
    transform->AddFormMove(Form("vbind"));
    output_button = binder->AddFormMove(Form("quad_compact", "out"));
    output_button->AddFormMove(Form("vbind_output"));
  }

  // A selected form of `rows` rows (1: an ordinary form); `selected` lists the chosen rows.
  std::shared_ptr<Form> Selection(const char* type, int rows, std::vector<int> selected) {
    std::shared_ptr<Form> form = fixture.core.universe_content->AddFormMove(Form(type));
    Form mark("is_selected");
    // One float per row, 1 for a chosen row and 0 for the rest: 5 rows with {1, 3} give 0, 1, 0,
    // 1, 0. The row numbers index the vector directly, so they must stay below `rows`.
    mark.value.assign(static_cast<std::size_t>(rows), 0.0f);
    for (int row : selected) mark.value[static_cast<std::size_t>(row)] = 1.0f;
    form->AddFormMove(std::move(mark));
    return form;
  }

  // Puts the widget first in the wrapper and the selected forms after it in the given order. Order
  // matters to the callers: the selector test relies on the last selected form winning.
  void Bind(const char* word, const std::shared_ptr<Form>& widget,
            const std::vector<std::shared_ptr<Form>>& selected) {
    Form command("plugin_call", word);
    Form wrapper("insite_wrapper");
    wrapper.AddForm(widget);
    for (const auto& form : selected) wrapper.AddForm(form);
    command.AddFormMove(std::move(wrapper));
    fixture.CallForm(std::move(command));
  }

  // Gives the named end of the binding, or null while no command has made it. The vbind itself is
  // dereferenced unchecked, so the binder must still hold one.
  std::shared_ptr<Form> Binding(const char* end) {
    return binder->GetSharedFormByType("vbind")->GetSharedProperty(end);
  }
  // Returns a copy, so the rows read here do not change when a later command binds again.
  static std::vector<float> Indexes(const std::shared_ptr<Form>& end) {
    return end->GetPropertyReference("indexes").value;
  }
  // The link is weak: it gives null once the target is gone, so a target has to be owned
  // elsewhere, here by the universe.
  static std::shared_ptr<Form> Target(const std::shared_ptr<Form>& end) {
    return end->GetSharedProperty("vpointer")->link.lock();
  }

  std::size_t QueuedForms() {
    std::lock_guard lock(fixture.core.timeline->form_queue_mutex);
    return fixture.core.timeline->form_queue.size();
  }

  // Declared before the core, so it is built first and destroyed last, and also catches what the
  // core prints while it starts and stops.
  CaptureOutput quiet_out_{std::cout};
  CommandCore fixture;
  std::shared_ptr<Form> binder, output_button;
};

// Binds in three times on the same binder, so each later check also shows that the new origin
// replaced the one before. The single bind out at the end must leave that last origin alone.
TEST_F(LayerCommands, BindingInMarksTheSelectedRowsAndBindingOutKeepsTheOrigin) {
  std::shared_ptr<Form> plain = Selection("cube", 1, {0});
  Bind("vbind_in", binder, {plain});
  ASSERT_TRUE(Binding("origin"));
  EXPECT_EQ(Indexes(Binding("origin")), (std::vector<float>{0}));
  EXPECT_EQ(Target(Binding("origin")), plain);
  std::shared_ptr<Form> marker = output_button->GetSharedProperty("vertex");
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->GetFormPointerByType("y")->value, (std::vector<float>{-0.305f}));
  // The display end points into the marker just made on the output button, at its "input" form,
  // and not at the source.
  EXPECT_EQ(Target(Binding("display")), marker->GetSharedProperty("input"));

  // Rows 1 and 3 of a fused form of five: two marker rows, 0.06 apart.
  std::shared_ptr<Form> fused = Selection("vertex", 5, {1, 3});
  Bind("vbind_in", binder, {fused});
  EXPECT_EQ(Indexes(Binding("origin")), (std::vector<float>{1, 3}));
  marker = output_button->GetSharedProperty("vertex");
  // The marker is fetched again after the second bind. Two chosen rows give two y values that
  // start at 0 and step down by 0.06, unlike the single -0.305 of an ordinary form.
  EXPECT_EQ(marker->GetFormPointerByType("y")->value, (std::vector<float>{0.0f, -0.06f}));

  // A bind interface sends the binding on to the form it points at.
  std::shared_ptr<Form> inner = fixture.core.universe_content->AddFormMove(Form("table"));
  // The widget is the selected form, but its interface points at the table. The origin must
  // therefore resolve to the table, which was never selected.
  std::shared_ptr<Form> fronted = Selection("widget", 1, {0});
  fronted->AddFormMove(Form("bind_interface"))
      ->AddFormMove(Form("bind_data"))
      ->AddFormMove(Form("vpointer"))
      ->link = inner;
  Bind("vbind_in", binder, {fronted});
  EXPECT_EQ(Target(Binding("origin")), inner);

  // Kept to compare by pointer after binding out: the display end has to be the same form, not an
  // equal one built anew.
  std::shared_ptr<Form> display = Binding("display");
  std::shared_ptr<Form> destination = Selection("sphere", 1, {0});
  Bind("vbind_out", binder, {destination});
  EXPECT_EQ(Target(Binding("destination")), destination);
  EXPECT_EQ(Target(Binding("origin")), inner);
  EXPECT_EQ(Binding("display"), display);
  EXPECT_FALSE(output_button->GetSharedProperty("vertex")->HasProperty("layer"));
}

TEST_F(LayerCommands, TensorsAndSelectorsPointAtTheirWidgetAndSequencesRunThroughIt) {
  std::shared_ptr<Form> first = Selection("cube", 1, {0});
  Bind("vbind_tensor", binder, {first});
  // The tensor's pointer leads to the binder's own vpointer form and not to the binder, which the
  // link check below depends on.
  std::shared_ptr<Form> pointer = first->GetSharedProperty("tensor")->GetSharedProperty("vpointer");
  ASSERT_TRUE(pointer);
  EXPECT_EQ(pointer->link.lock(), binder->GetSharedProperty("vpointer"));
  Bind("vbind_tensor", binder, {first});  // reused, not added again
  EXPECT_EQ(first->GetAllSharedProperties("tensor").size(), 1u);
  EXPECT_EQ(first->GetSharedProperty("tensor")->GetSharedProperty("vpointer"), pointer);
  EXPECT_TRUE(binder->GetSharedProperty("quad_compact")
                  ->GetSharedProperty("quad_compact")
                  ->HasProperty("highlight"));

  std::shared_ptr<Form> selector =
      fixture.core.universe_content->AddFormMove(Form("vbind_to_selected"));
  std::shared_ptr<Form> second = Selection("sphere", 1, {0});
  Bind("vbind_to_selected", selector, {first, second});
  // With two forms selected the pointer ends on the last one. The selector had no vpointer of its
  // own before this call, so the command also has to add it.
  EXPECT_EQ(selector->GetSharedProperty("vpointer")->link.lock(), second);

  // The selected form holds no sequence: nothing is queued.
  Form run("plugin_call", "run_vpointed_sequence");
  // The command is later passed by copy, so it can be sent twice. The second call finds the
  // sequence because the selector's pointer leads to the same `second` form that gains it in
  // between.
  run.AddForm(selector);
  fixture.CallForm(run);
  EXPECT_EQ(QueuedForms(), 0u);
  Form sequence("sequence");
  sequence.AddFormMove(Form("name", "go"));
  second->AddFormMove(std::move(sequence));
  fixture.CallForm(run);
  EXPECT_EQ(QueuedForms(), 1u);
}

TEST_F(LayerCommands, TheInsertedValueAndWordBinderCopiesFromWhatItWasGivenToWhereItWasSent) {
  std::shared_ptr<Form> widget = fixture.Call("insert_vbind_value_and_word");
  ASSERT_TRUE(widget);
  EXPECT_EQ(widget->type, "vbinder");
  for (const char* part : {"vbind_in_edge", "vbind_out_edge", "vpointer"})
    EXPECT_TRUE(widget->HasProperty(part)) << part;
  // Its buttons find the binder by its own id.
  EXPECT_TRUE(widget->GetAllSharedFormsByType("uuid_binder", true).empty());
  // Two uuid patterns are expected in the widget. Their words must be the binder's id as decimal
  // text, or a second binder in the same universe could be matched by mistake.
  const std::vector<std::shared_ptr<Form>> patterns = widget->GetAllSharedFormsByType("uuid", true);
  ASSERT_EQ(patterns.size(), 2u);
  for (const auto& pattern : patterns)
    EXPECT_EQ(FirstWord(*pattern), std::to_string(FirstUuid(*widget)));

  // The user's road: select the source, press "in"; select the destination, press "out". The
  // buttons' transforms reach the commands as the program's do.
  const std::shared_ptr<commands::CommandServices> recording =
      commands::InstalledCommandServices().Get();
  // Installing the commands also replaces the installed services, so the recording ones saved
  // above are put back straight after. The commands stay connected to the core while dialogs
  // remain recorded.
  commands::InstallCommands(fixture.core);
  commands::InstalledCommandServices().Install(recording);
  // Takes away the binder from SetUp, so that it cannot be matched in place of the inserted one.
  binder->parent.lock()->DeleteFormByUuid(FirstUuid(*binder));
  fixture.core.universe_content->AddForm(widget);
  auto press = [&](const char* button) {
    std::shared_ptr<Form> quad = widget->GetSubformWithWord("quad_compact", button);
    ASSERT_TRUE(quad) << button;
    // Queues a copy, which leaves the button's own sequence in place for another press. A failed
    // ASSERT in this lambda leaves just the lambda, and the test then goes on to the binding
    // checks.
    fixture.core.timeline->Add(Form(*quad->GetSharedProperty("sequence")));
    fixture.Drain(1);
  };
  std::shared_ptr<Form> source = Selection("cube", 1, {0});
  source->value = {2.5f};
  source->word = {"hello"};
  press("in");
  // The source must lose its selection before "out" is pressed, or it would still count as
  // selected beside the destination.
  source->DeleteFormByType("is_selected", true);
  std::shared_ptr<Form> destination = Selection("sphere", 1, {0});
  press("out");
  std::shared_ptr<Form> binding = widget->GetSharedFormByType("vbind");
  ASSERT_TRUE(binding);
  ASSERT_TRUE(binding->HasProperty("origin"));
  ASSERT_TRUE(binding->HasProperty("destination"));
  EXPECT_EQ(binding->GetSharedProperty("origin")->GetSharedProperty("vpointer")->link.lock(),
            source);
  EXPECT_EQ(binding->GetSharedProperty("destination")->GetSharedProperty("vpointer")->link.lock(),
            destination);

  // The binder's running sequence copies the value and the word, and keeps doing so.
  auto run_binding = [&] {
    // The widget can hold several sequences, so the wanted one is picked by its "name" subform. If
    // two carried that name, the later would be used.
    std::shared_ptr<Form> sequence;
    for (const auto& candidate : widget->GetAllSharedProperties("sequence")) {
      if (candidate->GetSubformWord("name", "") == "bind_value_and_word") sequence = candidate;
    }
    ASSERT_TRUE(sequence);
    fixture.core.timeline->Add(Form(*sequence));
    fixture.Drain(1);
  };
  run_binding();
  EXPECT_EQ(destination->value, (Form::Fused<float>{2.5f}));
  EXPECT_EQ(destination->word, (Form::Fused<std::string>{"hello"}));
  // Changing the source between two runs shows that the sequence reads it afresh and does not
  // replay the values from the first run.
  source->value = {-1.0f};
  source->word = {"again"};
  run_binding();
  EXPECT_EQ(destination->value, (Form::Fused<float>{-1.0f}));
  EXPECT_EQ(destination->word, (Form::Fused<std::string>{"again"}));
}

TEST_F(LayerCommands, CompilingNumbersLayersByXAndDeletingLeavesTheVerticesUngrouped) {
  // A vertex of `rows` neurons (0: a vertex without rows).
  auto vertex = [&](float x, float y, bool layered, int rows) {
    // Selection gives a one-row mark, and the value is then resized to the neuron count, which the
    // edge sizes are computed from later.
    std::shared_ptr<Form> v = Selection("vertex", 1, {0});
    v->value.assign(static_cast<std::size_t>(rows), 0.0f);
    Form world("world_position");
    world.AddFormMove(Form("x", x));
    world.AddFormMove(Form("y", y));
    world.AddFormMove(Form("z", 0.25f));
    v->AddFormMove(std::move(world));
    // The starting number 9 is none of the expected results, so a layered vertex that was skipped
    // by the numbering would show up.
    if (layered) v->AddFormMove(Form("layer", 9.0f));
    return v;
  };
  // The layered vertices have x values 0.5, 1.0 and 2.0, which become layers 0, 1 and 2. The
  // unlayered vertex at x 0 must not count, or 0.5 would become layer 1.
  const std::vector<std::shared_ptr<Form>> vertices = {
      vertex(0.5f, 1.0f, true, 3),  vertex(0.5f, 2.0f, true, 2), vertex(1.0f, 3.0f, true, 4),
      vertex(0.0f, 0.0f, false, 5), vertex(1.0f, 4.0f, true, 0), vertex(2.0f, 5.0f, true, 1)};
  std::shared_ptr<Form> cube = Selection("cube", 1, {0});
  Form command("plugin_call", "compile_layers");
  for (const auto& v : vertices) command.AddForm(v);
  command.AddForm(cube);
  std::shared_ptr<Form> controls = fixture.CallForm(std::move(command));
  ASSERT_TRUE(controls);
  ASSERT_TRUE(controls->HasProperty("ann_training_controls"));

  auto layer = [](const std::shared_ptr<Form>& v) {
    return FirstValue(v->GetPropertyReference("layer"));
  };
  EXPECT_EQ(layer(vertices[0]), 0.0f);
  EXPECT_EQ(layer(vertices[1]), 0.0f);
  EXPECT_EQ(layer(vertices[2]), 1.0f);
  EXPECT_EQ(layer(vertices[4]), 1.0f);
  EXPECT_EQ(layer(vertices[5]), 2.0f);
  // Beside the last layer-0 vertex.
  const Form& position = controls->GetPropertyReference("position");
  // The last layer-0 vertex is vertices[1] at (0.5, 2.0, 0.25). The controls stand 0.6 to its left
  // and 0.3 above it, at the same depth.
  EXPECT_FLOAT_EQ(FirstValue(position.GetPropertyReference("x")), 0.5f - 0.6f);
  EXPECT_FLOAT_EQ(FirstValue(position.GetPropertyReference("y")), 2.3f);
  EXPECT_FLOAT_EQ(FirstValue(position.GetPropertyReference("z")), 0.25f);

  // Every vertex carries the group, other forms do not; the delete button names it.
  std::string group;
  // The group's name is generated, so the test learns it from the type of a direct child of the
  // controls and uses it in all later checks.
  for (const auto& child : controls->GetAllSubForms(false)) {
    if (child->type.starts_with("nn_group_")) group = child->type;
  }
  ASSERT_FALSE(group.empty());
  for (const auto& v : vertices) EXPECT_TRUE(v->HasProperty(group));
  EXPECT_FALSE(cube->HasProperty(group));
  std::shared_ptr<Form> remover = controls->GetSharedFormByTag("delete_layer", true);
  EXPECT_EQ(FirstWord(*remover->GetSharedFormByType("nn_group_to_delete", true)), group);
  // The button's transform matches the forms of this set alone.
  const std::shared_ptr<Form> insite = remover->GetSharedProperty("insite");
  ASSERT_TRUE(insite);
  // One criterion, a tag with the group's name. A looser one would let the button delete another
  // set's forms.
  ASSERT_EQ(insite->subforms.size(), 1);
  EXPECT_EQ(insite->subforms.GetSharedPtrAt(0)->type, "tag");
  EXPECT_EQ(FirstWord(*insite->subforms.GetSharedPtrAt(0)), group);

  // Edges join each layer to the next only, one row per pair of neurons, and
  // carry the group; a vertex without rows and an unlayered one are not joined.
  struct Built {
    // The defaulted comparison matches the two ends by pointer identity and the row count by
    // value.
    std::shared_ptr<Form> from, to;
    std::size_t rows;
    bool operator==(const Built&) const = default;
  };
  std::vector<Built> built;
  std::vector<std::shared_ptr<Form>> edges;
  for (const auto& child : fixture.core.universe_content->GetAllSubForms(false)) {
    if (child->type != "edge") continue;
    edges.push_back(child);
    // The order of the two pointers carries the direction: the first is the vertex the edge
    // leaves, the second the one it enters.
    const auto ends = child->GetAllSharedFormsByType("vpointer", false);
    ASSERT_EQ(ends.size(), 2u);
    built.push_back({ends[0]->link.lock(), ends[1]->link.lock(), child->value.size()});
    EXPECT_TRUE(child->HasProperty(group));
    EXPECT_FALSE(child->uuid.empty());
  }
  // Rows are the product of the neuron counts: 3 * 4 = 12, 2 * 4 = 8 and 4 * 1 = 4. vertices[4]
  // has layer 1 but no neurons and gets no edge. The vectors are compared in order, so the edges
  // must also be made in this sequence.
  const std::vector<Built> expected = {
      {vertices[0], vertices[2], 12}, {vertices[1], vertices[2], 8}, {vertices[2], vertices[5], 4}};
  EXPECT_EQ(built, expected);

  // The delete button's transform matches the group's forms.
  fixture.core.universe_content->AddForm(controls);
  Form remove("plugin_call", "delete_layer");
  remove.AddFormMove(Form("nn_group_to_delete", group));
  remove.AddForm(controls);
  for (const auto& v : vertices) remove.AddForm(v);
  for (const auto& edge : edges) remove.AddForm(edge);
  fixture.CallForm(std::move(remove));
  EXPECT_FALSE(fixture.core.universe_content->HasProperty("edge"));
  // Another form of the same type may stay in the universe, so the check is whether the one found
  // is these very controls.
  EXPECT_FALSE(fixture.core.universe_content->HasProperty(controls->type) &&
               fixture.core.universe_content->GetSharedProperty(controls->type) == controls);
  // Deleting a layer set removes its edges and controls, but the vertices lose just the group form
  // and stay children of the universe.
  for (const auto& v : vertices) {
    EXPECT_FALSE(v->HasProperty(group));
    EXPECT_EQ(v->parent.lock(), fixture.core.universe_content);
  }

  // A delete that names no layer group removes nothing.
  Form stray("plugin_call", "delete_layer");
  // "is_selected" is a property the cube really has but not a generated group name. A delete that
  // took any type it was given would strip the selection from the cube.
  stray.AddFormMove(Form("nn_group_to_delete", "is_selected"));
  stray.AddForm(cube);
  fixture.CallForm(std::move(stray));
  EXPECT_TRUE(cube->HasProperty("is_selected"));
}

}  // namespace
}  // namespace vlt::test
