/*
 * Checks how command words are routed to the two entries of the plugin manager, CallPlugin and
 * CallPluginForm, and then what a few commands do with good, bad and missing input. The routing
 * tests set a probe that records the word in place of a real effect. The others use the fixture's
 * recorded dialog answer, and drain the core before they read its status text. The last test swaps
 * the installed services for the program's own and has to put the recording ones back, because
 * they are shared beyond the fixture.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/CommandServices.h"
#include "commands/CommandTestSupport.h"
#include "formfile/Converter.h"
#include "formfile/CoreFiles.h"
#include "host/ProcessHelpers.h"
#include "support/TestSupport.h"

namespace vlt::test {
namespace {

// The words of the CallPlugin entry. The list is compared as a whole with the manager's, so a word
// added, dropped or moved there must change here too.
const std::vector<std::string_view> kPluginWords = {"load_transform_from_file",
                                                    "load_form_from_file",
                                                    "clear_and_load_form_from_file",
                                                    "load_snapshot_from_file",
                                                    "load_vlt_from_string",
                                                    "load_mlp_from_file",
                                                    "load_csv_from_file",
                                                    "load_numpy_from_file",
                                                    "load_image_from_file",
                                                    "load_mesh_from_file",
                                                    "load_pointcloud_from_file",
                                                    "run_current_onnx_model",
                                                    "compute_onnx_graph",
                                                    "create_tensor",
                                                    "import_tensor",
                                                    "save_loc",
                                                    "save_universe",
                                                    "auto_numbering_of_layers",
                                                    "auto_numbering_of_layers_reverse",
                                                    "insert_layer_yz_indexes",
                                                    "insert_vbind_value_and_word",
                                                    "previous_slide",
                                                    "next_slide",
                                                    "add_to_slide",
                                                    "open_presentation",
                                                    "load_forgetful_graph"};

// The words of the CallPluginForm entry, compared in order as well. "save_universe" stands in both
// lists, which is why the routing test treats it apart.
const std::vector<std::string_view> kPluginFormWords = {"save_universe",
                                                        "load_onnx_from_name",
                                                        "compile_layers",
                                                        "delete_layer",
                                                        "manipulate_image_data",
                                                        "resize_image_stack",
                                                        "vbind_in",
                                                        "vbind_out",
                                                        "vbind_tensor",
                                                        "vbind_to_selected",
                                                        "run_vpointed_sequence",
                                                        "neuron_visualization",
                                                        "neuron_connection",
                                                        "neuron_disconnection",
                                                        "scale_feature_maps_up",
                                                        "scale_feature_maps_down",
                                                        "load_and_run_user_input",
                                                        "visualize_tensor_refresh",
                                                        "visualize_tensor_refresh_center",
                                                        "visualize_feature_maps",
                                                        "tensor_export_npy",
                                                        "visualize_tensor_values",
                                                        "visualize_attribute_tensor",
                                                        "visualize_output_tensor",
                                                        "visualize_input_tensor",
                                                        "add_visualize_tensor_tag",
                                                        "remove_visualize_tensor_tag",
                                                        "visualize_tensor_warning",
                                                        "radio_button_clicked",
                                                        "toggle_filter_visualization",
                                                        "toggle_subgraph_view",
                                                        "close_panel",
                                                        "show_tooltip",
                                                        "hide_tooltip",
                                                        "open_docs",
                                                        "www_help",
                                                        "www_slack",
                                                        "www_tutorial",
                                                        "www_gallery",
                                                        "update",
                                                        "set_mouse_cursor_default",
                                                        "set_mouse_cursor_hand",
                                                        "set_mouse_cursor_arrow",
                                                        "set_mouse_cursor_ibeam",
                                                        "set_mouse_cursor_crosshair",
                                                        "set_mouse_cursor_hresize",
                                                        "set_mouse_cursor_vresize",
                                                        "clear_universe",
                                                        "reset_camera",
                                                        "refresh_camera",
                                                        "open_settings",
                                                        "zoom_on_scroll",
                                                        "close_modal",
                                                        "tutorial_next",
                                                        "tutorial_previous",
                                                        "tutorial_open"};

using Hits = std::vector<std::pair<std::string, std::string>>;

// Hands one word to both entries with the recording seam set; what reached a command.
Hits Dispatch(CommandCore& fixture, const std::string& word) {
  // Declared before the manager, whose probe refers to it, so it outlives the manager when the
  // function ends.
  Hits hits;
  PluginManager manager(fixture.core);
  manager.dispatch_probe = [&hits](std::string_view entry, std::string_view reached) {
    // The views are copied into strings, because the hits are returned and must not depend on text
    // that may be gone by then.
    hits.emplace_back(std::string(entry), std::string(reached));
  };
  // With the probe set both entries give null, even for a word such as "load_mlp_from_file" that
  // otherwise returns a form. This lets the test go through all the words without opening dialogs
  // or loading files.
  EXPECT_EQ(manager.CallPlugin(Form("plugin_call", word)), nullptr);
  EXPECT_EQ(manager.CallPluginForm(Form("plugin_call", word), fixture.core.root), nullptr);
  return hits;
}

TEST(PluginManager, EveryWordReachesItsOwnCommandOnItsOwnEntry) {
  CommandCore fixture;
  EXPECT_EQ(PluginManager::PluginWords(), kPluginWords);
  EXPECT_EQ(PluginManager::PluginFormWords(), kPluginFormWords);
  for (std::string_view word : kPluginWords) {
    // One hit is the rule. "save_universe" gives two, CallPlugin first, because Dispatch tries the
    // entries in that order.
    Hits expected{{"CallPlugin", std::string(word)}};
    if (word == "save_universe") expected.emplace_back("CallPluginForm", "save_universe");
    EXPECT_EQ(Dispatch(fixture, std::string(word)), expected) << word;
  }
  for (std::string_view word : kPluginFormWords) {
    // Already checked in the first loop, and its two hits would not match the single one expected
    // here.
    if (word == "save_universe") continue;
    EXPECT_EQ(Dispatch(fixture, std::string(word)), (Hits{{"CallPluginForm", std::string(word)}}))
        << word;
  }
}

TEST(PluginManager, NearMissesAndUnknownWordsReachNothingAndSayNothing) {
  CommandCore fixture;
  // Matching is exact: a different case, a space before or after, a missing letter, a trailing
  // line break, the empty word and the command form's own type must all miss.
  for (const char* word : {"Save_universe", "save_universe ", " save_universe", "save_univers", "",
                           "CLOSE_PANEL", "close_panel\n", "plugin_call"}) {
    EXPECT_TRUE(Dispatch(fixture, word).empty()) << '"' << word << '"';
    // Without the seam too: no form, no message.
    EXPECT_EQ(fixture.Call(word), nullptr);
    EXPECT_EQ(fixture.CallForm(Form("plugin_call", word)), nullptr);
  }
  // Messages reach the status through the drain, so an empty text proves silence only after it has
  // run.
  fixture.Drain();
  EXPECT_EQ(fixture.StatusText(), "");
}

TEST(PluginManager, CommandsWhosePieceIsMissingReportAndChangeNothing) {
  CommandCore fixture;
  // No host behind this core: the host's commands report instead of ending the program.
  for (const char* word :
       {"clear_universe", "reset_camera", "refresh_camera", "load_and_run_user_input"}) {
    // Each command is followed by its own drain, so that its report has arrived before the status
    // is read.
    fixture.CallForm(Form("plugin_call", word));
    fixture.Drain();
    EXPECT_NE(fixture.StatusText().find("ERROR"), std::string::npos) << word;
    // The universe starts empty and has to stay so: a command that cannot work may not leave half
    // of its result behind.
    EXPECT_EQ(fixture.core.universe_content->subforms.size(), 0u);
  }
}

TEST(PluginManager, AMeshFileTheImporterCannotReadGivesTheLoadsMessageAndItsReason) {
  CommandCore fixture;
  const auto dir = MakeTempDir("veltra-crashing-mesh");
  // The face names vertices the file does not have: assimp crashed in its
  // child on it, our reader refuses it; either way the load says why.
  const std::string path = (dir / "segv.ply").string();
  // The header promises one vertex while the face uses 0, 1 and 2, so 1 and 2 are out of range.
  // The stream is a temporary and closes at the end of the statement, which puts the whole file on
  // disk before the load.
  std::ofstream(path) << "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n"
                         "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
                         "0\n3 0 1 2\n";
  fixture.answer = path;
  // The same broken file goes through both loading words, which share the reason but start with a
  // message of their own.
  for (const auto& [word, message] :
       {std::pair{"load_mesh_from_file", "Failed to load mesh!"},
        std::pair{"load_pointcloud_from_file", "Failed to load pointcloud!"}}) {
    EXPECT_EQ(fixture.Call(word), nullptr) << word;
    fixture.Drain();
    // The text names the file without its folder. The reason after the colon is left open, so the
    // reader's wording may change without breaking this check.
    EXPECT_NE(
        fixture.StatusText().find(std::string(message) + " The import of \"segv.ply\" stopped: "),
        std::string::npos)
        << fixture.StatusText();
  }
  std::filesystem::remove_all(dir);
}

TEST(PluginManager, SaveUniverseNeverOverwritesAnEarlierSave) {
  CommandCore fixture;
  const auto dir = MakeTempDir("veltra-save");
  // The dialog gives this same path for all three saves, so the free names must come from the
  // command itself: x.vlt, then x__0.vlt, then x__1.vlt.
  fixture.answer = (dir / "x.vlt").string();
  Form command("plugin_call", "save_universe");
  Form content("universe_content");
  content.AddForm(Form("cube", 1.0f));
  command.AddForm(content);
  // Passed by copy, so the same command can be sent a second time with its content intact.
  fixture.CallForm(command);
  fixture.CallForm(command);
  EXPECT_TRUE(std::filesystem::exists(dir / "x.vlt"));
  EXPECT_TRUE(std::filesystem::exists(dir / "x__0.vlt"));
  // Holds just at this point, after two saves. The third save further down creates this file.
  EXPECT_FALSE(std::filesystem::exists(dir / "x__1.vlt"));
  fixture.Drain();
  // The message gives the name really used, with the added number, and not the one chosen in the
  // dialog.
  EXPECT_EQ(fixture.StatusText(), "INFO: Universe saved as " + (dir / "x__0.vlt").string());
  // A button whose transform matched no universe saves the core's.
  fixture.core.universe_content->AddForm(Form("sphere", 2.0f));
  fixture.Call("save_universe");
  // Reads the third file back to see what was saved. The sphere was only ever in the core's
  // universe, so finding it shows which universe was written.
  std::shared_ptr<Form> third =
      vlt::Converter().LoadAndInit((dir / "x__1.vlt").string(), "", nullptr);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->GetSharedFormByType("sphere"));
  EXPECT_EQ(fixture.recorded.dialogs.front(), "save forms vlt");
  std::filesystem::remove_all(dir);
}

TEST(PluginManager, TheMlpIsThreeLayersThatLayOutTheirNeuronsOnTheirFirstFrame) {
  if (!CoreFiles::Embedded) CoreFiles::Embedded = CoreFiles::Embed();
  CommandCore fixture;
  // The call returns the network without the test having to find it in the universe. The test adds
  // it there itself further down.
  std::shared_ptr<Form> mlp = fixture.Call("load_mlp_from_file");
  ASSERT_TRUE(mlp);
  fixture.Drain(1);
  EXPECT_EQ(fixture.StatusText().find("Failed"), std::string::npos) << fixture.StatusText();
  const std::vector<std::shared_ptr<Form>> layers = mlp->GetAllSharedProperties("layer_data");
  ASSERT_EQ(layers.size(), 3u);
  fixture.core.universe_content->AddForm(mlp);
  const std::vector<std::pair<std::string, std::size_t>> expected{
      {"input", 4}, {"hidden", 6}, {"output", 2}};
  // Starts far below any position in use, so the first layer passes the comparison too.
  float previous_x = -1e9f;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const Form& layer = *layers[i];
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(vlt::FirstWord(layer), expected[i].first);
    const float x =
        vlt::FirstValue(layer.GetPropertyReference("position").GetPropertyReference("x"));
    EXPECT_GT(x, previous_x);  // left to right
    previous_x = x;
    // The generator runs once, as the first frame that shows the layer queues it.
    std::shared_ptr<Form> holder = layers[i]->GetSharedProperty("zzzzzzzzzzzzzzzzzz");
    // The holder is tested for null first, so a layer without it ends in the failed assertion
    // below and not in a crash.
    std::shared_ptr<Form> generator =
        holder ? holder->GetSharedProperty("layer_generator")->GetSharedProperty("sequence")
               : nullptr;
    ASSERT_TRUE(generator);
    EXPECT_EQ(vlt::FirstWord(generator->GetPropertyReference("active")), "once");
    // A copy is queued and run here in place of the first frame, and the layer's own sequence
    // stays as it is. The vertex form read next comes from this run.
    fixture.core.timeline->Add(Form(*generator));
    fixture.Drain(1);
    const Form& y = layer.GetPropertyReference("vertex")
                        .GetPropertyReference("position")
                        .GetPropertyReference("y");
    ASSERT_EQ(y.value.size(), expected[i].second);
    // Neurons start at 0 and lie 0.08 apart, so the last one is at 0.08 * (n - 1): 0.24 for 4
    // neurons, 0.40 for 6 and 0.08 for 2.
    EXPECT_NEAR(y.value.back(), 0.08f * static_cast<float>(expected[i].second - 1), 1e-5f);
    // The vertices carry their layer's number, counted from 0 in the same left-to-right order.
    EXPECT_EQ(vlt::FirstValue(layer.GetPropertyReference("vertex").GetPropertyReference("layer")),
              static_cast<float>(i));
  }
}

TEST(PluginManager, CreateTensorPrefersTheValueAndNeedsBothBoundsForRandom) {
  CommandCore fixture;
  // Builds a command that always has a shape and a random part with a minimum. The arguments
  // decide whether a fill value is present, which word switches random on, and whether the maximum
  // is there.
  auto tensor = [&](bool value, const char* random_word, bool with_max) {
    Form command("plugin_call", "create_tensor");
    command.AddForm(Form("shape", "2,3"));
    // The number is the fill and the word "true" is its switch, both held in one form.
    if (value) command.AddForm(Form("fill_value", 4.0f, "true"));
    Form random("fill_random", random_word);
    random.AddForm(Form("min", -1.0f));
    if (with_max) random.AddForm(Form("max", 1.0f));
    command.AddForm(std::move(random));
    return PluginManager(fixture.core).CallPlugin(std::move(command));
  };
  // Both ways of filling are offered at once, and the command still has to come back with a single
  // tensor.
  auto filled = tensor(true, "true", true);
  ASSERT_NE(filled, nullptr);
  EXPECT_EQ(filled->type, "tensor");
  EXPECT_NE(tensor(false, "true", true), nullptr);
  // Without a maximum there is no range to draw from and no fill value to use instead, so no
  // tensor is made.
  EXPECT_EQ(tensor(false, "true", false), nullptr);
  // The switch word is compared exactly: "True" with a capital does not count as "true".
  EXPECT_EQ(tensor(false, "True", true), nullptr);
}

}  // namespace
}  // namespace vlt::test

namespace vlt::test {
namespace {

TEST(InstallCommands, TheProgramsCommandsReachTheDesktopDialogProgram) {
  namespace fs = std::filesystem;
  CommandCore fixture;
  const fs::path folder = vlt::test::MakeTempDir("veltra-install");
  const fs::path script = folder / "dialog";
  // Takes the place of the desktop's dialog program and prints a fixed path, whatever it is asked.
  // The echo adds a line break, which the returned path must not contain.
  std::ofstream(script) << "#!/bin/sh\necho /data/chosen.vlt\n";
  // The script has to be executable, since it is started as a program.
  fs::permissions(script, fs::perms::owner_all);
  // The variable names the dialog program to start. It has to be set before open_file is called
  // below.
  vlt::SetEnvVar("VELTRA_DIALOG_CMD", script.string());

  // Saved first, because the next call replaces the installed services and the recording ones
  // could not be put back otherwise.
  const std::shared_ptr<commands::CommandServices> recording =
      commands::InstalledCommandServices().Get();
  commands::InstallCommands(fixture.core);
  const std::shared_ptr<commands::CommandServices> installed =
      commands::InstalledCommandServices().Get();
  // A different pointer shows that the services were really replaced. The functions are then
  // checked for being set, since calling an empty std::function would throw.
  ASSERT_TRUE(installed && installed != recording);
  ASSERT_TRUE(installed->open_file && installed->save_file && installed->spawn &&
              installed->set_cursor);
  // The path lies outside the folder passed in, so it can only have come from the script's output.
  EXPECT_EQ(installed->open_file(folder.string(), "vlt"), "/data/chosen.vlt");
  // Without a window the cursor has nowhere to go, and nothing fails.
  installed->set_cursor(0x36001);

  // The services and the environment variable belong to the whole process, so both are put back
  // for the tests that run after this one.
  commands::InstalledCommandServices().Install(recording);
  unsetenv("VELTRA_DIALOG_CMD");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace vlt::test
