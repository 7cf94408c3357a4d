/*
 * Checks the shared button forms that ButtonHelper hands out, both as loaded and when their
 * sequences run. The static checks read type, first word, icon and commands straight from the
 * templates. The behaviour checks go through the fixture: Attach puts a deep copy under a fresh
 * node, Run queues one of the copy's sequences and drains the timeline, and the recorder shows
 * which commands were called with which forms. RecordCommands therefore has to come before the
 * first Run whose calls are to be seen. As the templates are shared between tests, changes are
 * made to copies.
 */
#include <gtest/gtest.h>

#include <set>

#include "support/FormExpect.h"
#include "ui/ButtonHelper.h"
#include "ui/DialogTestSupport.h"
#include "ui/ImageFile.h"

namespace {

using vlt::test::SequenceNamed;
using vlt::test::ValueAt;
using vlt::test::WordAt;

// Gathers the ids of the form and of its subforms into one set. The form's own ids are added
// separately, and an id that occurs twice is stored once, so the set serves for overlap checks and
// not for counting forms.
std::set<unsigned long long> AllUuids(Form& form) {
  std::set<unsigned long long> ids(form.uuid.begin(), form.uuid.end());
  for (const auto& child : form.GetAllSubForms(true))
    ids.insert(child->uuid.begin(), child->uuid.end());
  return ids;
}

// The words of every command the form's transforms would run.
std::vector<std::string> CommandWords(Form& form) {
  // The words keep the order in which the calls are found, so comparing the result with a one-word
  // list also proves that there is exactly one call.
  std::vector<std::string> words;
  for (const auto& call : form.GetAllSharedFormsByType("plugin_call", true))
    words.push_back(vlt::FirstWord(*call));
  return words;
}

// Gives each test a core with a running timeline, plus the helpers that bring a template into a
// model-like tree and run its sequences.
class ButtonTemplatesTest : public vlt::test::WithEmbeddedTable {
 protected:
  // A model node (under the parent, or the root) holding a copy of the
  // template under "buttons", with the copy's links resolved as a model's are.
  std::shared_ptr<Form> Attach(const Form& button_template,
                               std::shared_ptr<Form> parent = nullptr) {
    // The node is kept in the member so that tests can compare it with what a command received. A
    // second Attach overwrites it, so checks against the first node must come before that.
    node = (parent ? parent : host.core.root)->AddFormMove(Form("node", "Conv"));
    node->AddFormMove(Form("visualization"));
    std::shared_ptr<Form> buttons = node->AddFormMove(Form("buttons"));
    // The copy keeps the shared template out of reach of whatever the sequences change.
    std::shared_ptr<Form> button = buttons->AddForm(button_template.DeepCopy());
    // Comes last because the links are resolved against the finished tree; commands reach the
    // enclosing node through them.
    node->InitializeVpointers(false);
    return button;
  }

  void Run(const std::shared_ptr<Form>& sequence) {
    // A failed ASSERT leaves only this helper and not the calling test. It still keeps a null
    // sequence off the timeline.
    ASSERT_TRUE(sequence);
    host.core.timeline->Add(sequence);
    // The drain happens here, so callers can check forms and recorded calls as soon as Run
    // returns.
    host.Drain(1);
  }

  vlt::test::DialogCore host;
  // The node made by the latest Attach, null until then.
  std::shared_ptr<Form> node;
};

TEST_F(ButtonTemplatesTest, AllThirteenTemplatesLoad) {
  const ButtonHelper& buttons = ButtonHelper::Instance();
  // One row per template. The form is a reference to the helper's own pointer, so the checks see
  // the shared template and not a copy. An empty word means that the first word is empty.
  struct Case {
    const std::shared_ptr<Form>& form;
    const char* type;
    const char* word;
    const char* texture;  // of the button's quad, where it has one
  };
  const Case cases[] = {
      {buttons.input_toggle_button, "button", "toggle_external_input",
       "images/ui_icons/toggle_input_icon.png"},
      {buttons.toggle_ort_outputs_on, "toggle_ort_data_button", "",
       "images/ui_icons/on_toggle_button.png"},
      {buttons.toggle_ort_outputs_off, "toggle_ort_data_button", "",
       "images/ui_icons/off_toggle_button.png"},
      {buttons.filter_buttons, "filter_button", "", nullptr},
      {buttons.execute_compute_graph_button, "execute_graph_button", "",
       "images/ui_icons/icons/07/play.png"},
      {buttons.toggle_neurons, "quad_compact", "", "images/ui_icons/hidden_layer.png"},
      {buttons.toggle_weight_matrix, "quad_compact", "", "images/ui_icons/connect_all.png"},
      {buttons.toggle_weight_matrix_mode, "quad_compact", "", "images/beta_ui/edge_view.png"},
      {buttons.button_feature_map, "button", " feature_maps",
       "images/ui_icons/feature_maps_on.png"},
      {buttons.subgraph_toggle_button, "button", "toggle_subgraph_view",
       "images/ui_icons/toggle_subgraph_icon.png"},
      {buttons.button_call_output_dash, "tensor_button", "",
       "images/ui_icons/tensor_button_gray.png"},
      {buttons.button_call_input_dash, "tensor_button", "",
       "images/ui_icons/tensor_button_gray.png"},
      {buttons.button_load_and_play, "tensor_button", "",
       "images/ui_icons/button_load_and_play.png"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.form);
    // Names the template's type in failure messages, since the loop runs the same checks for all
    // rows.
    SCOPED_TRACE(c.form->type);
    EXPECT_EQ(c.form->type, c.type);
    EXPECT_EQ(vlt::FirstWord(*c.form), c.word);
    // A null texture skips both the texture check and the icon load; only the filter switch has
    // one.
    if (!c.texture) continue;
    // The toggles are quads themselves, while the other buttons hold their quad as a subform.
    Form& quad = c.form->type == "quad_compact"
                     ? *c.form
                     : *c.form->GetSharedFormByType("quad_compact", false);
    EXPECT_EQ(WordAt(quad, "texture"), c.texture);
    // Every icon a button names is in the resources and decodes.
    ImageFile<unsigned char> icon;
    // Loading the file goes further than comparing its name: a path that is spelled as expected
    // but cannot be decoded fails here.
    icon.load(c.texture, true);
    EXPECT_TRUE(icon.is_loaded && icon.width > 0);
  }

  // The filter switch brings its two buttons from its own folder.
  std::shared_ptr<Form> filters = buttons.filter_buttons->GetSharedProperty("text");
  // The lines below dereference this form, so the test stops here if the switch has no text.
  ASSERT_TRUE(filters);
  EXPECT_EQ(vlt::FirstWord(*filters), "Filters");
  EXPECT_EQ(filters->GetAllSharedProperties("quad_compact").size(), 2u);
  EXPECT_TRUE(buttons.filter_buttons->GetSharedFormByTag("filter_button_on"));
  EXPECT_TRUE(buttons.filter_buttons->GetSharedFormByTag("filter_button_off"));
  EXPECT_FLOAT_EQ(ValueAt(*buttons.filter_buttons, "position/x"), -0.15f);
  // The feature-map switch is four boxes from four transform files: on, off, larger, smaller.
  const auto boxes = buttons.button_feature_map->GetAllSharedProperties("quad_compact");
  // Must stop the test on a wrong count, because the loop below indexes four boxes.
  ASSERT_EQ(boxes.size(), 4u);
  const char* words[] = {"add_visualize_tensor_tag", "remove_visualize_tensor_tag",
                         "scale_feature_maps_up", "scale_feature_maps_down"};
  for (std::size_t i = 0; i < 4; ++i) {
    // Comparing the whole list, not just its first entry, also fails if a box's click would run a
    // second command.
    EXPECT_EQ(CommandWords(*SequenceNamed(*boxes[i], "mouse")), std::vector<std::string>{words[i]});
  }
}

TEST_F(ButtonTemplatesTest, CopiesHaveTheirOwnIdsAndLeaveTheTemplateAlone) {
  // A reference to the template itself, so the checks at the end look at the shared form and not
  // at a snapshot.
  Form& output = *ButtonHelper::Instance().button_call_output_dash;
  std::shared_ptr<Form> first = output.DeepCopy();
  std::shared_ptr<Form> second = output.DeepCopy();
  std::set<unsigned long long> template_ids = AllUuids(output);
  std::set<unsigned long long> first_ids = AllUuids(*first);
  std::set<unsigned long long> second_ids = AllUuids(*second);
  // Two comparisons are needed: this loop keeps the copies apart from the template, the next one
  // keeps them apart from each other. Two copies with the same new ids would pass the first alone.
  for (const auto& ids : {first_ids, second_ids}) {
    for (unsigned long long id : ids) EXPECT_EQ(template_ids.count(id), 0u);
  }
  for (unsigned long long id : first_ids) EXPECT_EQ(second_ids.count(id), 0u);

  // Changing an attached copy changes neither the template nor a later copy.
  vlt::SetFirstWord(*first->GetSharedFormByType("texture", false), "images/ui_icons/clear.png");
  // The first copy's texture was just changed to another icon. The template and a copy made
  // afterwards must still name the grey one, which fails if a deep copy shared its texture form
  // with the template.
  EXPECT_EQ(WordAt(*output.GetSharedFormByType("quad_compact", false), "texture"),
            "images/ui_icons/tensor_button_gray.png");
  EXPECT_EQ(WordAt(*output.DeepCopy()->GetSharedFormByType("quad_compact", false), "texture"),
            "images/ui_icons/tensor_button_gray.png");
}

TEST_F(ButtonTemplatesTest, ATwoStateToggleFlipsOncePerClickAndRunsItsCommands) {
  auto commands = host.RecordCommands();
  std::shared_ptr<Form> toggle = Attach(*ButtonHelper::Instance().toggle_neurons);
  // Two layers are added so that the check at the end of the test, that none is left, shows a real
  // removal of more than one.
  node->GetSharedProperty("visualization")->AddFormMove(Form("layer_data"));
  node->GetSharedProperty("visualization")->AddFormMove(Form("layer_data"));
  // Looks the word up again on each call, so it gives the state after the latest click.
  auto active = [&](const char* name) { return WordAt(*SequenceNamed(*toggle, name), "active"); };

  Run(SequenceNamed(*toggle, "mouse"));
  EXPECT_EQ(WordAt(*toggle, "button_state"), "on");
  EXPECT_EQ(WordAt(*toggle, "texture"), "images/ui_icons/clear.png");
  EXPECT_EQ(WordAt(*toggle, "processed"), "false");
  // The click only arms a sequence by setting its active word. Going from off to on arms the
  // when_off sequence and leaves when_on at false, so the names refer to the state before the
  // click.
  EXPECT_EQ(active("target_sequence_when_off"), "once");
  EXPECT_EQ(active("target_sequence_when_on"), "false");

  // The frame walk runs a "once" sequence: here, the neuron display of the node.
  Run(SequenceNamed(*toggle, "target_sequence_when_off"));
  // A single call in total also shows that the click itself recorded no command.
  ASSERT_EQ(commands->Calls().size(), 1u);
  EXPECT_EQ(commands->Calls()[0].command, "neuron_visualization");
  // Compares pointers: the command receives the very node the button sits under, not a copy of it.
  EXPECT_EQ(commands->Calls()[0].form.GetSharedFormByType("node", false), node);

  Run(SequenceNamed(*toggle, "mouse"));
  EXPECT_EQ(WordAt(*toggle, "button_state"), "off");
  EXPECT_EQ(WordAt(*toggle, "texture"), "images/ui_icons/hidden_layer.png");
  // The second click goes from on to off, so this time the when_on sequence is the armed one.
  EXPECT_EQ(active("target_sequence_when_on"), "once");
  // Switching off removes the node's neurons.
  Run(SequenceNamed(*toggle, "target_sequence_when_on"));
  EXPECT_TRUE(node->GetAllSharedFormsByType("layer_data", false).empty());
}

TEST_F(ButtonTemplatesTest, HoveringAButtonShowsItsTooltip) {
  auto commands = host.RecordCommands();
  std::shared_ptr<Form> button = Attach(*ButtonHelper::Instance().button_load_and_play);
  Run(SequenceNamed(*button, "hover_entered"));
  Run(SequenceNamed(*button, "hover_exited"));
  const auto calls = commands->Calls();
  // Entering and leaving record two calls each. The exact count guards the indexing below and
  // rules out extra calls.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].command, "set_mouse_cursor_hand");
  EXPECT_EQ(calls[1].command, "show_tooltip");
  EXPECT_EQ(WordAt(calls[1].form, "text"), "Load and Run Model Input (.npy, .pb, image)");
  // The tooltip command reads the text from the hovered quad's sequence.
  std::shared_ptr<Form> quad = button->GetSharedProperty("quad_compact");
  // Reads the same text by the other path, through the quad's own sequence, so the two places
  // cannot drift apart unnoticed.
  EXPECT_EQ(
      vlt::FirstWord(*SequenceNamed(*quad, "hover_entered")->GetSharedFormByType("data", false)),
      "Load and Run Model Input (.npy, .pb, image)");
  EXPECT_EQ(calls[2].command, "hide_tooltip");
  EXPECT_EQ(calls[3].command, "set_mouse_cursor_default");
}

TEST_F(ButtonTemplatesTest, ClicksHandTheirCommandsWhatTheyActOn) {
  auto commands = host.RecordCommands();
  const ButtonHelper& buttons = ButtonHelper::Instance();

  std::shared_ptr<Form> model = host.core.root->AddFormMove(Form("model"));
  // The model is passed as parent, so the button's node lies inside it and the command can be
  // given both.
  std::shared_ptr<Form> play = Attach(*buttons.button_load_and_play, model);
  Run(SequenceNamed(*play, "mouse"));
  ASSERT_EQ(commands->Calls().size(), 1u);
  EXPECT_EQ(commands->Calls()[0].command, "load_and_run_user_input");
  // Both checks compare pointers, so the command acts on the live model and node.
  EXPECT_EQ(commands->Calls()[0].form.GetSharedFormByType("model", false), model);
  EXPECT_EQ(commands->Calls()[0].form.GetSharedFormByType("node", false), node);

  // The run button makes its model's "compute_graph" sequence run once.
  std::shared_ptr<Form> run = Attach(*buttons.execute_compute_graph_button);
  Run(SequenceNamed(*run, "mouse"));
  // The click only marks the sequence to run once; it is not run in this test.
  EXPECT_EQ(WordAt(*SequenceNamed(*run, "compute_graph"), "active"), "once");
}

}  // namespace
