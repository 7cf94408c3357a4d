// "Onnx" requests: the inputs decoded with them, the model job that places,
// replaces, binds and runs, and the explanation previews of its nodes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "api/DispatchHelper.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/Converter.h"
#include "model/ONNXContainer.h"
#include "model/ONNXHelper.h"
#include "support/AnalyticsRecorder.h"
#include "support/ApiServer.h"
#include "support/ModelFixtures.h"
#include "support/Process.h"
#include "veltra/proto/vobj.pb.h"

namespace {

using vlt::test::ModelFixture;

// A float32 ".npy" file image of the given shape and values.
std::string Npy(const std::vector<std::size_t>& shape, const std::vector<float>& values) {
  // Each dimension is followed by a comma and a space, so the shape {3} is written "(3, )" and {1,
  // 3} is written "(1, 3, )". The trailing comma is what makes the one-dimensional case a Python
  // tuple instead of a number in brackets.
  std::string dims;
  for (std::size_t d : shape) dims += std::to_string(d) + ", ";
  std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + dims + "), }";
  // Pads with spaces so that the 10 bytes before the header, the header and its newline together
  // fill a multiple of 64 bytes. For the shape {3} the text is 58 characters: 10 + 58 + 1 = 69, 69
  // % 64 = 5, so 59 spaces are added and the data starts at byte 128. A sum that is already a
  // multiple of 64 gets 64 more spaces, which still keeps the alignment.
  header.append(64 - (10 + header.size() + 1) % 64, ' ');
  header += '\n';
  std::string bytes = "\x93NUMPY";
  bytes += '\x01';
  // Appended as a char, because a string literal holding only a zero byte would count as empty and
  // add nothing. The two bytes are format version 1.0, which gives the header length in two bytes.
  bytes += '\x00';
  // The length goes low byte first and counts the padding and the newline, so it must be taken
  // after both are added.
  bytes += static_cast<char>(header.size() & 0xFF);
  bytes += static_cast<char>(header.size() >> 8);
  bytes += header;
  // The floats are copied as they lie in memory, which matches the "<f4" of the header on a
  // little-endian machine. Nothing here compares the number of values with the shape, so a caller
  // has to keep the two in step.
  bytes.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
  return bytes;
}

veltra::Vobj ModelRequest(std::uint64_t id) {
  veltra::Vobj request;
  request.set_id(id);
  request.set_type("Onnx");
  // Calling the mutable accessor marks the sub-message as present, so even a request with no model
  // and no inputs carries an empty "onnx" part. The last check of the ModelInputs test relies on
  // such a request.
  request.mutable_onnx();
  return request;
}

// Runs requests through the dispatcher in the test's own process, with stderr captured from
// construction to destruction so that a test can assert on the messages a job prints.
class ModelJob : public ::testing::Test {
 protected:
  ModelJob()
      : server(std::nullopt),
        dispatch(server.master->dispatcher),
        universe(server.core.universe_content) {
    // The server is already built when the capture begins, so what it prints while starting never
    // turns up in the first Console() call.
    testing::internal::CaptureStderr();
  }
  // Googletest allows one stderr capture at a time, so the one still open has to be ended here
  // before the next test can begin its own.
  ~ModelJob() override { testing::internal::GetCapturedStderr(); }

  // Routes the request as the socket thread does and runs the frame of its job.
  void Send(const veltra::Vobj& request) {
    dispatch.Route(request, nullptr, false);
    // One call runs one frame. Work that the job itself posts waits for a further Frame(), as the
    // cloud refresh in the first test does.
    server.Frame();
  }
  // What the console received since the last call.
  std::string Console() {
    // Reading the text ends the capture, so a new one is opened at once. This keeps later output
    // separate and leaves a capture open for the destructor to end.
    std::string text = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    return text;
  }
  // The output tensor values of the node producing `output` in the model form.
  static std::vector<float> OutputValues(const std::shared_ptr<Form>& model,
                                         const std::string& output) {
    std::shared_ptr<Form> form = ONNXHelper::GetNodeOutputByName(model, output);
    std::shared_ptr<Form> tensor = form ? form->GetSharedProperty("tensor") : nullptr;
    // A missing node or tensor gives an empty vector, so a comparison with expected values fails
    // with a readable message instead of dereferencing null.
    if (!tensor) return {};
    return tensor->GetPropertyReference("data").value;
  }

  // Must stay declared before the two members below: members are initialised in declaration order,
  // and both are taken from the server. It is also destroyed after them.
  vlt::test::ApiServer server;
  DispatchUI& dispatch;
  std::shared_ptr<Form> universe;
};

TEST_F(ModelJob, AModelFileIsPlacedUnderTheUniverseRegisteredAndRun) {
  // The tensor panel names the output "scaled": every run shows it again.
  std::shared_ptr<Form> metrics = server.core.root->GetSharedFormByType("tensor_metrics");
  ASSERT_TRUE(metrics);
  vlt::SetFirstWord(*metrics->GetSharedProperty("tensor_name"), "scaled");
  std::vector<std::pair<std::string, nlohmann::json>> events;
  // Held in an optional so that the recorder can be ended before the checks begin. Its events are
  // copied out first, since they go with it.
  auto analytics = std::make_optional<vlt::test::AnalyticsRecorder>("Dispatch");
  veltra::Vobj request = ModelRequest(3);
  request.mutable_onnx()->set_onnx_filepath(ModelFixture("relu_chain.onnx").string());
  request.mutable_onnx()->set_np_bytes(Npy({1, 3}, {-1.0f, 2.0f, 3.0f}));
  request.mutable_panel_id()->set_value(99);  // a model always goes under the universe
  (*request.mutable_transformation())["position"].set_x(4.0f);
  Send(request);
  events = analytics->events;
  analytics.reset();

  EXPECT_EQ(
      events,
      (std::vector<std::pair<std::string, nlohmann::json>>{
          {"Dispatch ONNX model", {{"filepath", ModelFixture("relu_chain.onnx").string()}}}}));
  std::shared_ptr<Form> model = dispatch.LookupId(3);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->type, "model");
  EXPECT_EQ(model->parent.lock(), universe);
  // The container map is keyed by the first uuid of the model's form, not by the API id 3 of the
  // request.
  ASSERT_EQ(server.core.models.count(vlt::FirstUuid(*model)), 1u);
  EXPECT_EQ(model->GetPropertyReference("position").GetSubformValue("x", 0.0f), 4.0f);
  EXPECT_EQ(vlt::FirstWord(model->GetPropertyReference("API_class_type")), "Onnx");

  // The run on the client's array: relu, then scaled by 2, -1, 0.5.
  EXPECT_EQ(OutputValues(model, "r1"), (std::vector<float>{0.0f, 2.0f, 3.0f}));
  // The values are compared exactly, which holds because the inputs, factors and products are all
  // represented exactly as floats.
  EXPECT_EQ(OutputValues(model, "scaled"), (std::vector<float>{0.0f, -2.0f, 1.5f}));
  const std::string console = Console();
  EXPECT_NE(console.find("INFO:[U002] Load model input from a numpy data buffer:"),
            std::string::npos);
  EXPECT_NE(
      console.find("[C001] Inference Results: [Actual #outputs] = 3 <> 3 = [Expected #outputs]"),
      std::string::npos);
  server.Frame();  // the refresh the run posted
  std::shared_ptr<Form> view = server.core.root->GetSharedFormByType("tensor_view");
  ASSERT_TRUE(view);
  const std::vector<std::shared_ptr<Form>> clouds = view->GetAllSharedFormsByType("pointcloud");
  ASSERT_EQ(clouds.size(), 1u);
  // The cloud has one point for each element of the output, and the shape {1, 3} holds three.
  EXPECT_EQ(clouds[0]->GetSharedFormByType("vertex")->GetSharedFormByType("x")->value.size(), 3u);
}

TEST_F(ModelJob, ResendsReplaceTheModelOrRunItAgainAndKeepOneSetOfButtons) {
  veltra::Vobj first = ModelRequest(7);
  first.mutable_onnx()->set_onnx_filepath(ModelFixture("relu_chain.onnx").string());
  Send(first);
  // Weak pointers, so that the test itself does not keep the old model or its container alive.
  // They expire below only if the replacement dropped the last owner of each.
  std::weak_ptr<Form> old_model = dispatch.LookupId(7);
  std::weak_ptr<ONNXContainer> old_container = server.core.models.begin()->second;

  // New model bytes under the same id: the old model and its container go.
  veltra::Vobj replace = ModelRequest(7);
  replace.mutable_onnx()->set_onnx_bytes(vlt::test::ModelFixtureBytes("chain.onnx"));
  Send(replace);
  std::shared_ptr<Form> model = dispatch.LookupId(7);
  ASSERT_TRUE(model);
  EXPECT_TRUE(old_model.expired());
  EXPECT_TRUE(old_container.expired());
  EXPECT_EQ(server.core.models.size(), 1u);
  EXPECT_EQ(universe->GetAllSharedFormsByType("model", false, false).size(), 1u);

  // Only an array, of shape [3], again and again: the chain runs on it each time.
  for (int round = 0; round < 10; ++round) {
    veltra::Vobj input = ModelRequest(7);
    input.mutable_onnx()->set_np_bytes(Npy({3}, {1.0f, 2.0f, static_cast<float>(round)}));
    Send(input);
  }
  // The same form is still registered, so a request that carries only an array runs the placed
  // model and does not build a new one.
  EXPECT_EQ(dispatch.LookupId(7), model);
  // The last round shows here: its input is {1, 2, 9}, giving 1 + 0.5, 2 - 1 and 9 + 2.
  EXPECT_EQ(OutputValues(model, "sum"), (std::vector<float>{1.5f, 1.0f, 11.0f}));  // + 0.5, -1, 2
  std::shared_ptr<Form> node = model->GetSubformWithWord("node", "UserInput");
  const std::shared_ptr<Form> buttons = node->GetSharedProperty("buttons");
  // After ten runs a single output button remains. The label and the spline are counted below for
  // the same reason: a run that added its own without removing the earlier ones would leave
  // several.
  EXPECT_EQ(buttons->GetAllSharedPropertiesByTag("user_input_output_button").size(), 1u);
  EXPECT_EQ(buttons->subforms.size(), 2u);  // and the load button
  const Form& vertex = node->GetPropertyReference("quad_compact")
                           .GetPropertyReference("quad_anchor_output")
                           .GetPropertyReference("vertex");
  EXPECT_EQ(vertex.GetPropertyReference("labels").GetAllPropertyPtrs("label").size(), 1u);
  EXPECT_EQ(vertex.GetAllPropertyPtrs("spline").size(), 1u);
}

TEST_F(ModelJob, InputsThatDoNotFitAreReportedAndTheModelStays) {
  veltra::Vobj load = ModelRequest(9);
  load.mutable_onnx()->set_onnx_filepath(ModelFixture("two_inputs.onnx").string());
  Send(load);
  std::shared_ptr<Form> model = dispatch.LookupId(9);
  ASSERT_TRUE(model);
  // Drops what loading the model printed, so that the searches below see only the output of the
  // next request.
  Console();

  veltra::Vobj three = ModelRequest(9);
  for (const char* key : {"a", "b", "c"}) {
    // Keys and arrays are two parallel lists matched by position, so both must be added in the
    // same order. An entry of the array list is itself a message that holds the .npy bytes.
    three.mutable_onnx()->mutable_dict_inputs()->add_key(key);
    three.mutable_onnx()->mutable_dict_inputs()->add_np_array()->add_np_array(
        Npy({1, 3}, {1, 2, 3}));
  }
  Send(three);
  const std::string console = Console();
  EXPECT_NE(console.find("[U003] Load model input from dictionary: a, b, c, "), std::string::npos);
  // The dictionary is well formed, so it is decoded and announced first. Only its three entries
  // against the model's two inputs make the run refuse it.
  EXPECT_NE(console.find("ERROR: Number of inputs to the model: 3\n Does not match the number of "
                         "inputs expected by "
                         "the model: 2."),
            std::string::npos)
      << console;
  EXPECT_EQ(dispatch.LookupId(9), model);
  EXPECT_EQ(universe->GetAllSharedFormsByType("model", false, false).size(), 1u);

  // Without a model, an id that names something else is refused.
  Send(vlt::test::TextRequest(10, "not a model"));
  // Id 10 belongs to the text sent just before, and this request brings an array but no model to
  // place.
  veltra::Vobj stray = ModelRequest(10);
  stray.mutable_onnx()->set_np_bytes(Npy({1, 3}, {1, 2, 3}));
  Send(stray);
  EXPECT_NE(Console().find("ERROR: [!E-U003] The object registered under id 10 is not a model"),
            std::string::npos);
  // The refused request left the text form as it was, with no model graph attached to it.
  EXPECT_FALSE(dispatch.LookupId(10)->HasProperty("graph"));

  // A model file the client names must be a file.
  veltra::Vobj folder = ModelRequest(11);
  // The path exists but is a folder, so a test for mere existence would let it through. Id 11 must
  // stay unregistered afterwards.
  folder.mutable_onnx()->set_onnx_filepath(ModelFixture("chain.onnx").parent_path().string());
  Send(folder);
  EXPECT_NE(Console().find("ERROR: Could not open model file: "), std::string::npos);
  EXPECT_FALSE(dispatch.LookupId(11));
}

// Calls the input decoder directly, without a server or the fixture, so the test opens and closes
// its own captures.
TEST(ModelInputs, TheFirstInputKindGivenIsTakenAndMalformedDictionariesRefused) {
  testing::internal::CaptureStderr();
  veltra::Vobj both = ModelRequest(1);
  const std::filesystem::path dir = vlt::test::MakeTempDir("veltra-inputs");
  const std::string path = (dir / "x.npy").string();
  { std::ofstream(path, std::ios::binary) << Npy({2}, {5, 6}); }
  both.mutable_onnx()->set_numpy_filepath(path);
  // The file holds {5, 6} and the buffer {1}, so the decoded values tell which of the two was
  // taken.
  both.mutable_onnx()->set_np_bytes(Npy({1}, {1}));
  std::shared_ptr<Form> from_file = DispatchHelper::HandleONNXInputs(both);
  ASSERT_TRUE(from_file);
  EXPECT_EQ(from_file->GetProperty("data").value, (std::vector<float>{5, 6}));
  std::string console = testing::internal::GetCapturedStderr();
  EXPECT_NE(console.find("INFO:[U001] Load numpy model input from file:" + path + "\n"),
            std::string::npos);
  EXPECT_EQ(console.find("[U002]"), std::string::npos);

  struct Case {
    std::vector<std::string> keys;
    std::vector<std::string> arrays;  // "" : an entry without bytes
    const char* refusal;              // nullptr: accepted
  } cases[] = {
      {{"x", "y"}, {Npy({1}, {1}), Npy({1}, {2})}, nullptr},
      {{"x", "y"}, {Npy({1}, {1})}, "ERROR:[!E-U003] Invalid Dictionary size! \n"},
      {{"x", "y"},
       {Npy({1}, {1}), ""},
       "ERROR:[!E-U003] Dictionary entry \"y\" holds no array bytes."},
      {{"x"}, {"not npy"}, "ERROR:[!E-U003] Dictionary entry \"x\" is not .npy data."},
  };
  for (const Case& c : cases) {
    veltra::Vobj request = ModelRequest(1);
    veltra::Dictionary* dictionary = request.mutable_onnx()->mutable_dict_inputs();
    for (const std::string& key : c.keys) dictionary->add_key(key);
    // Filled apart from the keys so that the counts can differ: the second case has two keys and
    // one array.
    for (const std::string& array : c.arrays) {
      veltra::Numpy* entry = dictionary->add_np_array();
      // For "" the entry is added without bytes, so the counts still agree and the refusal has to
      // come from the check of the entry itself.
      if (!array.empty()) entry->add_np_array(array);
    }
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    std::shared_ptr<Form> inputs = DispatchHelper::HandleONNXInputs(request);
    testing::internal::GetCapturedStdout();
    console = testing::internal::GetCapturedStderr();
    if (c.refusal == nullptr) {
      ASSERT_TRUE(inputs);
      ASSERT_EQ(inputs->subforms.size(), 2u);
      // The second child carries the second key, so the decoded inputs keep the order of the
      // request.
      EXPECT_EQ(vlt::FirstWord(inputs->subforms.children[1]->GetPropertyReference("key")), "y");
      EXPECT_NE(console.find("[U003] Load model input from dictionary: x, y, \n"),
                std::string::npos);
    } else {
      EXPECT_EQ(inputs, nullptr);
      EXPECT_NE(console.find(c.refusal), std::string::npos) << console;
    }
  }
  // Null is returned for a request without inputs as well as for a refused one, which is why the
  // cases above also look at the console text.
  EXPECT_EQ(DispatchHelper::HandleONNXInputs(ModelRequest(1)), nullptr);
  std::filesystem::remove_all(dir);
}

TEST_F(ModelJob, PreviewsHangWhereTheNodesLinksFindThem) {
  // The explanation radio group of the universe, as the program's universe holds it.
  vlt::Converter converter;
  // Added before the model is sent, so that the graph's method pointer has a radio group to link
  // to when the job runs.
  std::shared_ptr<Form> radio = universe->AddForm(
      converter.LoadAndInit("forms/components/UI_elements/xai_radio_buttons.vlt", "", nullptr));
  ASSERT_EQ(radio->type, "RadioButtons");

  veltra::Vobj request = ModelRequest(12);
  request.mutable_onnx()->set_onnx_filepath(ModelFixture("relu_chain.onnx").string());
  std::vector<float> picture(224 * 224 * 3, 0.5f);
  // Two types on one node must give two slots under one entry, while the repeated "gradcam" must
  // not give a second image.
  for (const char* type : {"gradcam", "gradcam", "scorecam"}) {
    veltra::Xai_dict* preview = request.mutable_onnx()->add_xai_dict();
    preview->set_node_name("relu1");
    preview->set_type(type);
    preview->set_preview_data(Npy({224, 224, 3}, picture));
  }
  veltra::Xai_dict* grey = request.mutable_onnx()->add_xai_dict();
  grey->set_node_name("scale");
  grey->set_type("guided_backprop");
  // A two-dimensional array is rows by columns with no channel axis. The sides differ so that
  // swapped axes would show: {4, 6} must become width 6, height 4 and one channel.
  grey->set_preview_data(Npy({4, 6}, std::vector<float>(24, 1.0f)));
  veltra::Xai_dict* short_data = request.mutable_onnx()->add_xai_dict();
  short_data->set_node_name("squash");
  short_data->set_type("gradcam");
  // Four floats are 16 bytes of data. Removing the last 4 bytes leaves three values under a header
  // that still promises 2 × 2.
  short_data->set_preview_data(Npy({2, 2}, {1, 2, 3, 4}));
  short_data->mutable_preview_data()->replace(short_data->preview_data().size() - 4, 4,
                                              "");  // cut an element off
  Send(request);

  std::shared_ptr<Form> model = dispatch.LookupId(12);
  ASSERT_TRUE(model);
  std::shared_ptr<Form> graph = model->GetSharedProperty("graph");
  std::shared_ptr<Form> map = graph->GetSharedProperty("xai_preview_map");
  ASSERT_TRUE(map);
  // Entries are named after the node, and the slots within them after the preview's type, so both
  // names must match what the request sent.
  std::shared_ptr<Form> entry = map->GetSharedProperty("relu1_xai_previews");
  ASSERT_TRUE(entry);
  EXPECT_EQ(vlt::FirstWord(entry->GetPropertyReference("vpointed")), "relu1_xai_map_pointer");
  std::shared_ptr<Form> slot = entry->GetSharedProperty("xai_gradcam_preview");
  ASSERT_EQ(slot->subforms.size(), 1u);  // sent twice, one image
  const Form& texture =
      slot->GetPropertyReference("image").GetPropertyReference("quad").GetPropertyReference(
          "texture");
  EXPECT_EQ(texture.GetSubformValue("width", 0.0f), 224.0f);
  EXPECT_EQ(texture.GetSubformValue("height", 0.0f), 224.0f);
  EXPECT_EQ(texture.GetSubformValue("num_channels", 0.0f), 3.0f);
  EXPECT_EQ(vlt::FirstWord(texture.GetPropertyReference("unfiltered")), "true");
  EXPECT_TRUE(entry->HasProperty("xai_scorecam_preview"));

  const Form& flat = map->GetPropertyReference("scale_xai_previews")
                         .GetPropertyReference("xai_guided_backprop_preview")
                         .GetPropertyReference("image")
                         .GetPropertyReference("quad")
                         .GetPropertyReference("texture");
  EXPECT_EQ(flat.GetSubformValue("width", 0.0f), 6.0f);
  EXPECT_EQ(flat.GetSubformValue("height", 0.0f), 4.0f);
  EXPECT_EQ(flat.GetSubformValue("num_channels", 0.0f), 1.0f);
  // An array that does not fill its shape gives an empty slot.
  EXPECT_EQ(map->GetPropertyReference("squash_xai_previews")
                .GetPropertyReference("xai_gradcam_preview")
                .subforms.size(),
            0u);

  // The node's preview control and the graph's method choice are linked.
  std::shared_ptr<Form> relu1 = ONNXHelper::GetNodesByName(model, "relu1").front();
  const Form& pointer = relu1->GetPropertyReference("xai")
                            .GetPropertyReference("map_pointer")
                            .GetPropertyReference("vpointer");
  // The link is a weak reference, so it is locked and compared by address: the control must point
  // at this very entry, not at a copy of it.
  EXPECT_EQ(pointer.link.lock(), entry);
  EXPECT_EQ(
      graph->GetPropertyReference("xai_radio_pointer").GetPropertyReference("vpointer").link.lock(),
      radio);
}

}  // namespace
