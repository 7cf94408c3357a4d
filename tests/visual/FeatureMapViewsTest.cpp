// Feature maps and convolution filters as forms: in the panel, beside a node
// (built apart, then swapped in with the old textures released), and the
// filter views that open and close under a map.
#include <GLFW/glfw3.h>
#include <epoxy/gl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <thread>

#include "VisualTestSupport.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/CoreFiles.h"
#include "render/RendererOpenGL3.h"
#include "render/Texture.h"
#include "support/Display.h"
#include "visual/FeatureMapViews.h"
#include "visual/FeatureMaps.h"
#include "visual/Visual.h"
#include "visual/VisualNodeViews.h"

namespace {

using vlt::FirstWord;
namespace visual = vlt::visual;

using vlt::test::Iota;

// Fixes the name to "t", as these tests tell tensors apart by shape and data alone.
std::shared_ptr<Form> MakeTensor(std::vector<float> shape, std::vector<float> data) {
  return vlt::test::MakeTensor("t", std::move(shape), std::move(data));
}

// A convolution node whose second input links to its weights, as model import builds it.
struct ConvNode {
  // The graph is the root that holds both the weights and the node. The node's link does not keep
  // the weights alive, so this tree and the weights member are what the link depends on.
  std::shared_ptr<Form> graph = Form::MakeRoot("graph");
  std::shared_ptr<Form> node, weights;
  // The operator can be changed while the inputs stay the same, which lets a test show that a
  // difference comes from op_type alone.
  explicit ConvNode(std::vector<float> weight_shape, std::vector<float> weight_data,
                    const std::string& op = "Conv") {
    weights = graph->AddForm(MakeTensor(std::move(weight_shape), std::move(weight_data)));
    node = graph->AddFormMove(Form("node", "conv1"));
    node->AddFormMove(Form("op_type", op));
    auto inputs = node->AddFormMove(Form("inputs"));
    // Order matters: "x" is input 0 and has no link, so the weights are found at input 1.
    inputs->AddFormMove(Form("input", "x"));
    auto weight_input = inputs->AddFormMove(Form("input", "w"));
    weight_input->AddFormMove(Form("vpointer"))->link = weights;
  }
};

using FeatureMapViewsTest = vlt::test::EmbeddedFilesTest;

// The shape holds two items of three 4 x 5 channels, 120 values, yet only the first item's three
// maps are shown. Refusing a tensor leaves a message in the view instead of maps.
TEST_F(FeatureMapViewsTest, PanelShowsOneMapPerChannelOfTheFirstItem) {
  auto root = Form::MakeRoot("core_ui");
  auto view = root->AddFormMove(Form("tensor_view"));
  view->AddFormMove(Form("view_type", "feature_maps"));
  view->AddFormMove(Form("camera"));
  Visual::VisualizeTensor(MakeTensor({2, 3, 4, 5}, Iota(120)), root, true);
  std::shared_ptr<Form> maps = view->GetSharedFormByType("visualize_tensor");
  ASSERT_TRUE(maps);
  EXPECT_EQ(FirstWord(*maps->GetSharedProperty("text")), "Feature Maps (H: 4 x W: 5): ");
  const std::vector<std::shared_ptr<Form>> quads = maps->GetAllSharedFormsByType("quad");
  // The next check reads index 15, which is three rows of five values: the start of the texture's
  // fourth and last row.
  ASSERT_EQ(quads.size(), 3u);
  // Row 0 of the tensor is the texture's last row.
  EXPECT_EQ(quads[0]->GetSharedFormByType("data")->value[15], 0.0f);
  // Filling the view must leave its existing camera in place and not add a second one.
  EXPECT_EQ(view->GetAllSharedFormsByType("camera").size(), 1u);

  // The same view is used again, so the message also has to appear after maps were shown there.
  // One dimension is too few for height and width.
  Visual::VisualizeTensor(MakeTensor({10}, Iota(10)), root, true);
  std::shared_ptr<Form> text = view->GetSharedProperty("content")->GetSharedProperty("text");
  ASSERT_TRUE(text);
  EXPECT_EQ(FirstWord(*text), "No feature maps for this node type");
}

TEST_F(FeatureMapViewsTest, ConvolutionMapsCarryFilterButtonsAndReopenActiveFilters) {
  ConvNode conv({3, 2, 3, 3}, Iota(54));
  // The status must be set before the maps are built, because the builder reads it to decide which
  // filter views to reopen. Map 2 then has its view and an "on" button that is not rendered, while
  // maps 0 and 1 have the button and no view.
  visual::SetFilterActiveStatus(conv.node, 2, true);
  const visual::FeatureMapSet set =
      visual::MakeFeatureMaps(std::vector<float>{1, 3, 2, 2}, Iota(12));
  std::shared_ptr<Form> maps = visual::BuildFeatureMapForms(set, true, 0.5f, conv.node);
  const std::vector<std::shared_ptr<Form>> quads =
      maps->GetAllSharedFormsByType("quad", false, false, "vertex");
  ASSERT_EQ(quads.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(quads[i]->GetSubformValue("index", -1), static_cast<float>(i));
    std::shared_ptr<Form> vertex = quads[i]->GetSharedProperty("vertex");
    std::shared_ptr<Form> on = vertex->GetSharedFormByTag("filter_button_on");
    ASSERT_TRUE(on) << i;
    EXPECT_EQ(on->HasProperty("renderable"), i != 2) << i;
    EXPECT_EQ(vertex->HasProperty("filter_visualization"), i == 2) << i;
  }
  // The weights are three filters over two input channels of 3 x 3, so the view of one filter
  // holds two kernels.
  std::shared_ptr<Form> filter = quads[2]->GetSharedFormByType("filter_visualization");
  EXPECT_EQ(filter->GetAllSharedFormsByType("quad_compact").size(),
            2u);  // one kernel per input channel
  // Nothing is written to the live node while the maps are built apart.
  EXPECT_EQ(conv.node->GetSharedProperty("visualization")
                ->GetSharedProperty("active_filter_indices")
                ->subforms.size(),
            1u);

  // Other operators get plain maps.
  ConvNode transposed({3, 2, 3, 3}, Iota(54), "ConvTranspose");
  // The maps and weights are the same as before, so the missing buttons can only come from the
  // operator.
  maps = visual::BuildFeatureMapForms(set, true, 0.5f, transposed.node);
  EXPECT_FALSE(maps->GetSharedFormByTag("filter_button_on"));
}

// The call is a toggle: the first opens the view and marks the filter active, the second removes
// both. Weights without four sizes change neither.
TEST_F(FeatureMapViewsTest, FilterViewOpensClosesAndRefusesWeightsWithoutFourSizes) {
  ConvNode conv({2, 3, 3, 3}, Iota(54));
  auto quad = std::make_shared<Form>("quad");
  // The quad's index selects the filter, here the second one, and is also the number under which
  // its active status is kept on the node.
  quad->AddFormMove(Form("index", 1.0f));
  std::shared_ptr<Form> vertex = quad->AddFormMove(Form("vertex"));
  visual::VisualizeConvFilter(conv.node, quad, 0.5);
  std::shared_ptr<Form> view = vertex->GetSharedProperty("filter_visualization");
  ASSERT_TRUE(view);
  const std::vector<std::shared_ptr<Form>> kernels = view->GetAllSharedFormsByType("quad_compact");
  ASSERT_EQ(kernels.size(), 3u);
  EXPECT_FLOAT_EQ(kernels[2]->GetSharedProperty("position")->GetSubformValue("z", 0), -0.5f);
  // Filter 1 holds 27 to 53, scaled to 0 to 1. The smallest value is first in the first kernel and
  // the largest last in the third, so kernel rows are not reversed as feature map rows are.
  EXPECT_EQ(kernels[0]->GetSharedFormByType("data")->value.front(), 0.0f);
  EXPECT_EQ(kernels[2]->GetSharedFormByType("data")->value.back(), 1.0f);
  EXPECT_TRUE(visual::IsFilterActiveStatus(conv.node, 1));
  visual::VisualizeConvFilter(conv.node, quad, 0.5);
  EXPECT_FALSE(vertex->HasProperty("filter_visualization"));
  EXPECT_FALSE(visual::IsFilterActiveStatus(conv.node, 1));

  // The quad was closed above, so a view found on it now could only come from this refused call.
  ConvNode one_dimensional({2, 3, 3}, Iota(18));
  visual::VisualizeConvFilter(one_dimensional.node, quad, 0.5);
  EXPECT_FALSE(vertex->HasProperty("filter_visualization"));
  EXPECT_FALSE(visual::IsFilterActiveStatus(one_dimensional.node, 1));
}

TEST_F(FeatureMapViewsTest, InputLookupsFollowLiveLinksOnly) {
  ConvNode conv({1, 1, 1, 1}, {1});
  EXPECT_EQ(visual::GetInitializerFromInput(1, conv.node), conv.weights);
  EXPECT_FALSE(visual::GetInitializerFromInput(2, conv.node));
  EXPECT_FALSE(visual::GetInitializerFromInput(0, conv.node));  // input 0 links nowhere
  // The weights have two owners, the graph and the test's own pointer. Both must let go before the
  // link is dead, after which the lookup gives null rather than a stale tensor.
  conv.graph->DeleteFormByUuid(conv.weights->uuid[0]);
  conv.weights.reset();
  EXPECT_FALSE(visual::GetInitializerFromInput(1, conv.node));
}

// Textures can be released only on the thread where the OpenGL context is current, so a swap from
// another thread has to be posted as a task. The test plays both parts: a worker that builds the
// maps and a main loop that runs the task.
TEST_F(FeatureMapViewsTest, SwappingMapsReleasesTheOldTexturesUnderOpenGL) {
  vlt::test::EnsureDisplay();
  ASSERT_EQ(glfwInit(), GLFW_TRUE);
  // Window hints affect only windows created after them, so they come before glfwCreateWindow. The
  // window stays hidden because only its context is needed.
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(32, 32, "maps", nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // The context becomes current on this thread alone; the worker started below has none.
  glfwMakeContextCurrent(window);

  // An operator other than Conv gives plain maps, so the only textures under the node are those of
  // its two channels.
  ConvNode conv({2, 1, 1, 1}, {1, 2}, "Relu");
  const visual::FeatureMapSet set =
      visual::MakeFeatureMaps(std::vector<float>{1, 2, 4, 4}, Iota(32));
  visual::SwapInFeatureMaps(conv.node, visual::BuildFeatureMapForms(set, true, 0.5f, conv.node));
  // Draw the first set: the renderer gives each map's texture GL storage.
  std::vector<unsigned> ids;
  // Only the numeric ids are kept, because the swap discards the forms and textures they came
  // from.
  for (Form* texture :
       conv.node->GetSharedFormByType("visualize_tensor")->GetAllFormPtrsByType("texture")) {
    Texture* gl_texture = RendererOpenGL3::getTexture(*texture);
    ASSERT_TRUE(gl_texture->isInitialized());
    ids.push_back(gl_texture->getID());
  }
  ASSERT_EQ(ids.size(), 2u);
  // OpenGL reports a name as a texture only once it has been bound, so this also proves that the
  // later GL_FALSE means a release.
  EXPECT_EQ(glIsTexture(ids[0]), GL_TRUE);

  // A model run's thread builds the next maps and posts the swap; the GL
  // layer refuses a release there, and the tree is unchanged until the task runs.
  std::vector<std::function<void()>> posted;
  // The views receive a way to post work; here the tasks are merely stored, so the test decides
  // when the swap happens.
  vlt::visual::VisualNodeViews views(
      [&posted](std::function<void()> task) { posted.push_back(std::move(task)); });
  std::thread run([&] {
    views.ImageTensor(MakeTensor({1, 2, 4, 4}, Iota(32)), conv.node, "in_world", 0.5f);
    // Swapping directly from the worker must throw and leave the old maps usable, which the checks
    // after the join confirm.
    EXPECT_THROW(visual::SwapInFeatureMaps(
                     conv.node, visual::BuildFeatureMapForms(set, true, 0.5f, conv.node)),
                 std::logic_error);
  });
  // Joining first makes it valid to read posted without a lock and keeps the captured references
  // alive for the worker.
  run.join();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(glIsTexture(ids[0]), GL_TRUE);
  // Run on the context's thread, the task replaces the old set instead of adding to it, and both
  // old texture ids become invalid.
  posted.front()();
  EXPECT_EQ(conv.node->GetAllSharedFormsByType("visualize_tensor").size(), 1u);
  for (unsigned id : ids) EXPECT_EQ(glIsTexture(id), GL_FALSE) << id;

  // The window goes last, since glIsTexture needs its context to be current.
  glfwDestroyWindow(window);
  glfwTerminate();
}

}  // namespace
