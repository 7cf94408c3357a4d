// The tensor panel: point cloud, inspector and error views built from tensor
// forms and put in place of the panel's content.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <glm/geometric.hpp>
#include <glm/vec3.hpp>
#include <numeric>

#include "VisualTestSupport.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/Converter.h"
#include "formfile/CoreFiles.h"
#include "support/Process.h"
#include "support/TestSupport.h"
#include "visual/Visual.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vlt::FirstWord;

using vlt::test::Iota;

std::shared_ptr<Form> MakeTensor(const std::string& name, std::vector<float> shape,
                                 std::vector<float> data, const std::string& type = "FLOAT") {
  return vlt::test::MakeTensor(name, std::move(shape), std::move(data), type);
}

using TensorPanelTest = vlt::test::EmbeddedFilesTest;
using TensorAxesTest = TensorPanelTest;

// The user interface's tensor panel, as its form files lay it out, and a
// model output below the same root.
struct Panel {
  std::shared_ptr<Form> root = Form::MakeRoot("core_ui");
  // Handles into the tree under root, kept so that tests can inspect the places a refresh changes
  // without searching for them.
  std::shared_ptr<Form> view, metrics, garbage, output;

  explicit Panel(const std::string& view_type = "3D") {
    auto ui = root->AddFormMove(Form("ui"));
    garbage = ui->AddFormMove(Form("garbage"));
    auto panel = ui->AddFormMove(Form("tensor_panel"));
    view = panel->AddFormMove(Form("tensor_view"));
    view->AddFormMove(Form("view_type", view_type));
    view->AddFormMove(Form("camera"));
    metrics = panel->AddFormMove(Form("tensor_metrics"));
    // These two words select what a refresh shows. The name must match that of the output tensor
    // added below, or the refresh has nothing to find.
    metrics->AddFormMove(Form("tensor_type", "tensor"));
    metrics->AddFormMove(Form("tensor_name", "conv1_out"));
    auto parameters = panel->AddFormMove(Form("tensor_parameters"));
    auto dims = parameters->AddFormMove(Form("text", "0,1,2,3"));
    // An empty child serves as a tag: GetSharedFormByTag("dimensions_order") returns the text form
    // that holds it, not the tag itself. The postfix beside it receives the verdict on the typed
    // order, for example ") ok".
    dims->AddFormMove(Form("dimensions_order"));
    dims->AddFormMove(Form("postfix", ")"));
    auto axes = parameters->AddFormMove(Form("text", "x,-y,z,x"));
    axes->AddFormMove(Form("axes_order"));
    axes->AddFormMove(Form("postfix", ")"));
    auto universe = root->AddFormMove(Form("universe"));
    output = universe->AddForm(MakeTensor("conv1_out", {1, 2, 2, 3}, Iota(12)));
  }
  void SetViewType(const std::string& word) {
    vlt::SetFirstWord(*view->GetSharedProperty("view_type"), word);
  }
  std::size_t Count(const std::string& type) const {
    return view->GetAllSharedFormsByType(type).size();
  }
  // Gives an empty string both when there is no content and when the content has no text, so tests
  // compare against a message rather than for emptiness.
  std::string ErrorText() const {
    std::shared_ptr<Form> content = view->GetSharedProperty("content");
    std::shared_ptr<Form> text = content ? content->GetSharedProperty("text") : nullptr;
    return text ? FirstWord(*text) : "";
  }
};

TEST_F(TensorAxesTest, TransposedCopiesAreNamedAndChannelsLastImagesFlip) {
  auto tensor = MakeTensor("conv1", {1, 2, 2, 3}, Iota(12));
  std::shared_ptr<Form> result = Visual::NumpyTransposed(tensor, {0, 3, 1, 2});
  ASSERT_NE(result, tensor);
  EXPECT_EQ(FirstWord(*result), "shuffled_conv1_reordered");
  // Moving the channel axis forward gathers the values channel by channel: channel 0 of the four
  // pixels is 0, 3, 6, 9.
  EXPECT_THAT(result->GetSharedProperty("data")->value,
              ElementsAre(0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11));
  // The copy carries no element type, which later decides how the value labels look.
  EXPECT_FALSE(result->HasProperty("type"));
  // Even the identity order makes a renamed copy, so names nest with repeated calls.
  EXPECT_EQ(FirstWord(*Visual::NumpyTransposed(result, {0, 1, 2, 3})),
            "shuffled_shuffled_conv1_reordered_reordered");
  // Three axes cannot reorder four dimensions. The input form itself comes back, so callers can
  // tell by the pointer that nothing was done.
  EXPECT_EQ(Visual::NumpyTransposed(tensor, {0, 1, 2}), tensor);

  // A single trailing channel marks the tensor as a channels-last image, and the channel moves in
  // front of the height and width.
  EXPECT_THAT(Visual::FlipDimsForViz(MakeTensor("a", {1, 28, 28, 1}, Iota(784)), false)
                  ->GetSharedProperty("shape")
                  ->value,
              ElementsAre(1, 1, 28, 28));
  // Four trailing channels are not taken for an image unless the flip is forced, and the same form
  // is returned.
  auto four_channels = MakeTensor("b", {1, 2, 2, 4}, Iota(16));
  EXPECT_EQ(Visual::FlipDimsForViz(four_channels, false), four_channels);
  auto three_sizes = MakeTensor("c", {2, 2, 3}, Iota(12));
  // Forcing produces a new form although the resulting sizes read the same as before, so the
  // pointer and not the shape tells the two apart.
  std::shared_ptr<Form> forced = Visual::FlipDimsForViz(three_sizes, true);
  EXPECT_NE(forced, three_sizes);
  EXPECT_THAT(forced->GetSharedProperty("shape")->value, ElementsAre(2, 2, 3));
}

TEST_F(TensorPanelTest, PointCloudLaysOutTheTensorAndColoursByValue) {
  Panel panel;
  std::shared_ptr<Form> cloud =
      Visual::BuildVisualTensor(MakeTensor("m", {2, 3}, Iota(6)), panel.root, 0.0f, 5.0f, false);
  ASSERT_EQ(cloud->type, "pointcloud");
  EXPECT_EQ(FirstWord(*cloud->GetSharedProperty("show_points")), "true");
  EXPECT_FALSE(cloud->HasProperty("show_text"));
  const std::vector<std::shared_ptr<Form>> vertices = cloud->GetAllSharedFormsByType("vertex");
  ASSERT_EQ(vertices.size(), 1u);  // the template's placeholder is gone
  const std::shared_ptr<Form>& vertex = vertices[0];
  // Columns advance by 0.1 along x and rows by 0.1 down the negative y axis, so the second row
  // repeats the x values of the first.
  EXPECT_THAT(vertex->GetSharedFormByType("x")->value, ElementsAre(0, 0.1f, 0.2f, 0, 0.1f, 0.2f));
  EXPECT_THAT(vertex->GetSharedFormByType("y")->value, ElementsAre(0, 0, 0, -0.1f, -0.1f, -0.1f));
  // The range passed in is 0 to 5, so the coordinate is the value divided by 5: element 3 gets
  // 0.6.
  EXPECT_THAT(vertex->GetSharedFormByType("t")->value, ElementsAre(0, 0.2f, 0.4f, 0.6f, 0.8f, 1));
  // The start text of the axis field names four axes: the default layout for two.
  EXPECT_EQ(FirstWord(*panel.root->GetSharedFormByTag("axes_order")->GetSharedProperty("postfix")),
            ") used default");
  // The four typed indices are fine for two dimensions because the surplus ones are dropped,
  // whereas the number of axis names has to match exactly.
  EXPECT_EQ(
      FirstWord(*panel.root->GetSharedFormByTag("dimensions_order")->GetSharedProperty("postfix")),
      ") ok");
}

TEST_F(TensorPanelTest, ValueViewsLabelThePoints) {
  Panel panel("tensor_values_only");
  std::shared_ptr<Form> cloud =
      Visual::BuildVisualTensor(MakeTensor("m", {3}, {1, 2, 3}, "INTS"), panel.root, 1, 3, true);
  // In this view the labels stand in for the points, so the points are switched off while
  // show_text is present.
  EXPECT_EQ(FirstWord(*cloud->GetSharedProperty("show_points")), "false");
  ASSERT_TRUE(cloud->HasProperty("show_text"));
  // Reordered into a new form, the tensor has no "type": the float labels.
  EXPECT_EQ(cloud->GetSharedProperty("show_text")->GetSubformValue("font_size", 0), 0.02f);
  EXPECT_THAT(cloud->GetSharedFormByType("tensor_data")->value, ElementsAre(1, 2, 3));
  EXPECT_FLOAT_EQ(cloud->GetSharedProperty("highlight")->GetSubformValue("a", 0), 0.35f);

  // Words of a text tensor become printable ASCII, invalid bytes replaced.
  auto words = MakeTensor("w", {3}, {}, "STRINGS");
  // C3 A9 is the UTF-8 form of U+00E9, decimal 233, hence the reference &#233; below. The byte FF
  // cannot occur in UTF-8 and becomes the replacement character U+FFFD, decimal 65533.
  words->GetSharedProperty("data")->word = {"\xC3\xA9", "ok", "bad\xFF"};
  std::shared_ptr<Form> labelled = Visual::BuildVisualTensor(words, panel.root, 0, 0, true);
  EXPECT_THAT(labelled->GetSharedFormByType("tensor_data")->word,
              ElementsAre("&#233;", "ok", "bad&#65533;"));
  // The labels must be read from the words, since a text tensor has no numbers to print.
  EXPECT_EQ(FirstWord(*labelled->GetSharedProperty("show_text")->GetSharedProperty("from")),
            "word");
}

TEST_F(TensorPanelTest, ConstantTensorGetsColourZeroNotNaN) {
  Panel panel;
  // The range is 2 to 2, so dividing by its width would give NaN and leave the points without a
  // usable colour.
  std::shared_ptr<Form> cloud =
      Visual::BuildVisualTensor(MakeTensor("k", {4}, {2, 2, 2, 2}), panel.root, 2, 2, false);
  EXPECT_THAT(cloud->GetSharedFormByType("t")->value, ElementsAre(0, 0, 0, 0));
}

TEST_F(TensorPanelTest, RefusesDataThatDoesNotFitTheShape) {
  Panel panel;
  EXPECT_THROW(Visual::BuildVisualTensor(MakeTensor("s", {2, 3}, Iota(5)), panel.root, 0, 4, false),
               std::invalid_argument);
  // The shape asks for 2^48 elements, which would wrap to 0 in 32 bits. The mismatch has to be
  // found before buffers of that size are requested, or an allocation failure would surface
  // instead of std::invalid_argument.
  EXPECT_THROW(Visual::BuildVisualTensor(MakeTensor("s", {65536, 65536, 65536}, Iota(5)),
                                         panel.root, 0, 4, false),
               std::invalid_argument);
  // Through the panel: the error text in place of the view.
  Visual::VisualizeTensor(MakeTensor("s", {2, 3}, Iota(5)), panel.root, true);
  EXPECT_THAT(panel.ErrorText(), HasSubstr("Tensor cannot be shown"));
  EXPECT_EQ(panel.Count("camera"), 1u);
}

TEST_F(TensorPanelTest, InspectorHoldsStatisticsAndFiftyBars) {
  Panel panel;
  auto tensor = MakeTensor("h", {1, 4}, {1, 2, 3, 4}, "INT64");
  std::shared_ptr<Form> content = Visual::BuildHistogramAndStats(tensor, panel.root, 1.0f, 4.0f);
  EXPECT_EQ(FirstWord(*content->GetSharedFormByTag("tensor_shape")), "(1,4)");
  // The name comes from the panel's metrics, not from the tensor form, which is called "h".
  EXPECT_EQ(FirstWord(*content->GetSharedFormByTag("tensor_name")), "conv1_out");
  EXPECT_EQ(FirstWord(*content->GetSharedFormByTag("tensor_type")), "INT64");
  EXPECT_FLOAT_EQ(content->GetSharedFormByTag("tensor_mean")->value[0], 2.5f);
  // This is the population deviation: the squared distances from 2.5 add up to 5, and sqrt(5 / 4)
  // = 1.118. Dividing by 3 would give 1.291.
  EXPECT_NEAR(content->GetSharedFormByTag("tensor_stdev")->value[0], 1.118034f, 1e-6f);
  std::shared_ptr<Form> histogram = content->GetSharedProperty("histogram");
  ASSERT_TRUE(histogram);
  std::shared_ptr<Form> bars = histogram->GetSharedProperty("vertex");
  EXPECT_EQ(bars->GetSharedFormByType("y")->value.size(), 50u);
  EXPECT_EQ(bars->GetSharedFormByType("r")->value.size(), 50u);
  // Bar 1 covers 1.06 to 1.12, where no value lies, so its red is 0.
  EXPECT_EQ(bars->GetSharedFormByType("r")->value[1], 0.0f);
  // The range 1 to 4 in fifty bars makes each 0.06 wide. The value 2 falls into bar 16, since (2 -
  // 1) / 0.06 = 16.67, and its count of one ties for the highest.
  EXPECT_FLOAT_EQ(bars->GetSharedFormByType("y")->value[16], 1.45f);

  // Equal values passed without a range leave nothing to spread over bars, so the content comes
  // without a histogram form.
  content = Visual::BuildHistogramAndStats(MakeTensor("k", {2}, {3, 3}), panel.root, std::nullopt,
                                           std::nullopt);
  EXPECT_FALSE(content->HasProperty("histogram"));
  EXPECT_FALSE(content->HasProperty("unselectable"));
}

TEST_F(TensorPanelTest, RefreshesReplaceTheViewAndMarkTheOldPointCloud) {
  Panel panel;
  Visual::RefreshVisualizedTensor(panel.root, true);
  std::shared_ptr<Form> first = panel.view->GetSharedFormByType("pointcloud");
  ASSERT_TRUE(first);
  EXPECT_EQ(
      FirstWord(*panel.view->GetSharedProperty("camera")->GetSharedProperty("this_view_type")),
      "3D");
  // The first refresh had no earlier point cloud to replace, so nothing is marked yet.
  EXPECT_TRUE(panel.garbage->subforms.empty());
  // Two more refreshes replace one cloud each. That leaves one cloud on show and two markers,
  // while the camera is neither lost nor doubled.
  Visual::RefreshVisualizedTensor(panel.root, false);
  Visual::RefreshVisualizedTensor(panel.root, false);
  EXPECT_EQ(panel.Count("pointcloud"), 1u);
  EXPECT_EQ(panel.Count("camera"), 1u);
  const std::vector<std::shared_ptr<Form>> markers =
      panel.garbage->GetAllSharedFormsByType("garbage_pointcloud");
  ASSERT_EQ(markers.size(), 2u);
  // A marker carries the uuid of the cloud it stands for. The renderer keeps its point clouds by
  // uuid, so a marker with a fresh one would match nothing there.
  EXPECT_EQ(markers[0]->uuid[0], first->uuid[0]);
  EXPECT_TRUE(panel.metrics->GetSharedFormByType("histogram"));

  // Values view: labels on the points, camera kept among the flat views.
  panel.SetViewType("tensor_values");
  Visual::RefreshVisualizedTensor(panel.root, true);
  EXPECT_TRUE(panel.view->GetSharedFormByType("show_text"));
}

TEST_F(TensorPanelTest, GarbageFormAddedLaterIsStillFound) {
  auto root = Form::MakeRoot("core_ui");
  auto cloud = std::make_shared<Form>("pointcloud");
  MarkForGarbageCollection(cloud, root);  // no garbage form yet: dropped, not remembered
  auto garbage = root->AddFormMove(Form("ui"))->AddFormMove(Form("garbage"));
  MarkForGarbageCollection(cloud, root);
  // One marker, not two: the first call left nothing behind, and its failed search must not be
  // cached, or the second call would miss the garbage form as well.
  ASSERT_EQ(garbage->subforms.size(), 1u);
  EXPECT_EQ(garbage->GetSharedProperty("garbage_pointcloud")->uuid[0], cloud->uuid[0]);
}

TEST_F(TensorPanelTest, ErrorViewReplacesContentAndCameraAndLogsWithItsCode) {
  Panel panel;
  Visual::RefreshVisualizedTensor(panel.root, true);
  // Plants a selected attribute, which the error view has to clear. Otherwise the panel would
  // still count it as the current choice.
  panel.root->AddFormMove(Form("attribute"))->AddFormMove(Form("last_clicked_attribute"));
  {
    // The inner block ends this capture before the next one takes over the same stream.
    vlt::test::CaptureOutput errors(std::cerr);
    Visual::VisualizeTensorError(panel.root, "Tensor data not available.");
    EXPECT_THAT(errors.Finish(), HasSubstr("ERROR:[!E-V000] Tensor data not available."));
  }
  EXPECT_EQ(panel.ErrorText(), "Tensor data not available.");
  EXPECT_EQ(panel.Count("camera"), 1u);
  EXPECT_EQ(panel.Count("content"), 1u);
  EXPECT_EQ(panel.Count("pointcloud"), 0u);
  EXPECT_FALSE(panel.root->GetSharedFormByTag("last_clicked_attribute"));
  // The cloud shown before the error was marked when the error view displaced it.
  EXPECT_EQ(panel.garbage->subforms.size(), 1u);

  vlt::test::CaptureOutput errors(std::cerr);
  // This text is a hint for an idle panel and not a failure, so it is shown without being logged.
  Visual::VisualizeTensorError(panel.root, "Click a node tensor to view it.");
  EXPECT_EQ(errors.Finish(), "");
  EXPECT_EQ(panel.garbage->subforms.size(), 1u);  // an error view holds no point cloud
}

TEST_F(TensorPanelTest, AttributeValuesShowAsAOneRowTensor) {
  Panel panel("2D");
  auto attribute = panel.root->AddFormMove(Form("attribute"));
  attribute->AddFormMove(Form("last_clicked_attribute"));
  attribute->AddFormMove(Form("type", "FLOATS"));
  // The values sit in a form named after the attribute's type in lower case, "floats" for FLOATS.
  Form values("floats");
  values.value = {1, 2, 3, 4, 5};
  attribute->AddFormMove(std::move(values));
  // Switches the refresh from looking up an output by name to the attribute that carries the
  // last_clicked_attribute tag.
  vlt::SetFirstWord(*panel.metrics->GetSharedProperty("tensor_type"), "attribute");
  Visual::RefreshVisualizedTensor(panel.root, true);
  // Five values with no shape of their own are laid out as one row, which gives (1,5).
  EXPECT_EQ(FirstWord(*panel.metrics->GetSharedFormByTag("tensor_shape")), "(1,5)");
  EXPECT_EQ(FirstWord(*panel.metrics->GetSharedFormByTag("tensor_type")), "FLOATS");
  // The camera stays on this road whatever the caller asks.
  EXPECT_FALSE(panel.view->GetSharedProperty("camera")->HasProperty("this_view_type"));
}

}  // namespace

namespace {

TEST_F(TensorPanelTest, ExportWritesTheTensorOnShowOrShowsWhyNot) {
  Panel panel;
  const std::filesystem::path dir = vlt::test::MakeTempDir("npy_export_panel");
  const std::string chosen = (dir / "out").string();
  // The file dialog is passed in as a callback, so the test can supply a path without a window.
  // The chosen path has no extension, and the export appends ".npy".
  Visual::ExportTensorToNpy(panel.root, [&] { return chosen; });
  // Reading the file back with numpy itself checks the header and the element type independently
  // of the code that wrote them.
  EXPECT_EQ(vlt::test::RunPython(
                "import sys, numpy\na = numpy.load(sys.argv[1])\nprint(a.shape, a.dtype)\n",
                {chosen + ".npy"}),
            "(1, 2, 2, 3) float32\n");

  // A cancelled dialog writes nothing; data short of its shape is refused.
  Visual::ExportTensorToNpy(panel.root, [] { return std::string(); });
  // Five values remain for a shape that needs twelve. The check has to come before the file is
  // created, since no partial file may stay behind.
  panel.output->GetSharedProperty("data")->value.resize(5);
  vlt::test::CaptureOutput errors(std::cerr);
  Visual::ExportTensorToNpy(panel.root, [&] { return (dir / "short").string(); });
  EXPECT_THAT(errors.Finish(), HasSubstr("Unable to save .npy"));
  EXPECT_FALSE(std::filesystem::exists(dir / "short.npy"));

  // No tensor has this name, so the export fails at the lookup and reports it in the panel.
  vlt::SetFirstWord(*panel.metrics->GetSharedProperty("tensor_name"), "nothing");
  Visual::ExportTensorToNpy(panel.root, [&] { return chosen; });
  EXPECT_EQ(panel.ErrorText(), "Unable to save .npy");
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// The tensor panel as the user interface's own form files bring it.
TEST_F(TensorPanelTest, AuthoredPanelsShowAModelOutput) {
  vlt::Converter converter;
  std::shared_ptr<Form> root = converter.LoadAndInit("forms/UI_user_v1.1.vlt", "", nullptr);
  std::shared_ptr<Form> view = root->GetSharedFormByType("tensor_view");
  std::shared_ptr<Form> metrics = root->GetSharedFormByType("tensor_metrics");
  ASSERT_TRUE(view && metrics && root->GetSharedFormByType("garbage"));
  // These start texts are the ones Panel writes by hand. If the form files change, this test fails
  // and shows that the hand-built tree no longer matches them.
  EXPECT_EQ(FirstWord(*view->GetSharedProperty("view_type")), "3D");
  EXPECT_EQ(FirstWord(*root->GetSharedFormByTag("dimensions_order")), "0,1,2,3");
  EXPECT_EQ(FirstWord(*root->GetSharedFormByTag("axes_order")), "x,-y,z,x");

  // Here the tensor hangs below a named output form, and the type word "output" selects it, unlike
  // in Panel, where the word is "tensor".
  auto output =
      root->GetSharedFormByType("universe_content")->AddFormMove(Form("output", "conv1_out"));
  output->AddForm(MakeTensor("conv1_out", {1, 2, 2, 3}, Iota(12)));
  vlt::SetFirstWord(*metrics->GetSharedProperty("tensor_type"), "output");
  vlt::SetFirstWord(*metrics->GetSharedProperty("tensor_name"), "conv1_out");
  // Three refreshes with a new camera requested just for the first: the later two each displace a
  // cloud, which accounts for the two markers below.
  for (int i = 0; i < 3; ++i) Visual::RefreshVisualizedTensor(root, i == 0);
  EXPECT_EQ(view->GetAllSharedFormsByType("pointcloud").size(), 1u);
  EXPECT_EQ(root->GetSharedFormByType("garbage")->subforms.size(), 2u);
  std::shared_ptr<Form> histogram = metrics->GetSharedFormByType("histogram");
  ASSERT_TRUE(histogram);
  EXPECT_EQ(histogram->GetSharedProperty("vertex")->GetSharedFormByType("y")->value.size(), 50u);
  EXPECT_EQ(FirstWord(*metrics->GetSharedFormByTag("tensor_shape")), "(1,2,2,3)");
  // The panel's toolbar and parameters survive every refresh.
  EXPECT_TRUE(root->GetSharedFormByType("tensor_view_toolbar")->GetSharedFormByType("camera"));
  // These parts hold cameras of their own, so a refresh that removed cameras by searching the
  // whole panel would break them.
  EXPECT_TRUE(root->GetSharedFormByType("tensor_parameters")->GetSharedFormByType("camera"));
}

TEST_F(TensorPanelTest, AFreshThreeDimensionalViewHasEveryPointInItsPanel) {
  vlt::Converter converter;
  std::shared_ptr<Form> root = converter.LoadAndInit("forms/UI_user_v1.1.vlt", "", nullptr);
  std::shared_ptr<Form> view = root->GetSharedFormByType("tensor_view");
  ASSERT_TRUE(view);
  // A picture-sized tensor spreads far past the panel's fixed first view.
  Visual::VisualizeTensor(MakeTensor("picture", {1, 3, 64, 64}, Iota(3 * 64 * 64)), root, true);
  const Form& camera = view->GetPropertyReference("camera");
  // Reads the first x, y and z of a form's position, which is how the camera stores both its eye
  // and its aim.
  auto point = [](const Form& holder) {
    const Form& position = holder.GetPropertyReference("position");
    return glm::vec3(vlt::FirstValue(position.GetPropertyReference("x")),
                     vlt::FirstValue(position.GetPropertyReference("y")),
                     vlt::FirstValue(position.GetPropertyReference("z")));
  };
  const glm::vec3 eye = point(camera.GetPropertyReference("cam_eye"));
  // The viewing direction has unit length, so its dot product with another unit vector is the
  // cosine of the angle between them.
  const glm::vec3 ahead = glm::normalize(point(camera.GetPropertyReference("cam_aim")) - eye);
  std::shared_ptr<Form> cloud = view->GetSharedFormByType("pointcloud");
  ASSERT_TRUE(cloud);
  const Form& position = cloud->GetSharedFormByType("vertex")->GetPropertyReference("position");
  const auto& xs = position.GetPropertyReference("x").value;
  const auto& ys = position.GetPropertyReference("y").value;
  const auto& zs = position.GetPropertyReference("z").value;
  // 3 planes of 64 x 64 make 12288 points. The count is checked first so that the loop cannot pass
  // on an empty cloud.
  ASSERT_EQ(xs.size(), 3u * 64 * 64);
  // Every point within the 22.5 degrees around the view's axis that the
  // panel's height shows (the cloud carries no placement of its own here).
  float widest = 0.0f;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const glm::vec3 to = glm::normalize(glm::vec3(xs[i], ys[i], zs[i]) - eye);
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos returns
    // NaN, so it is clamped first.
    widest = std::max(widest, std::acos(std::clamp(glm::dot(to, ahead), -1.0f, 1.0f)));
  }
  // 0.3927 radians is 22.5 degrees. The lower limit of 0.2, about 11.5 degrees, catches a camera
  // placed so far back that the cloud would technically fit but be too small to read.
  EXPECT_LT(widest, 0.3927f);
  EXPECT_GT(widest, 0.2f) << "and not a speck in its middle";
}

}  // namespace
