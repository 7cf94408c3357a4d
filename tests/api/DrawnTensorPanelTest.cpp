// The tensor panel of the shipped user interface after model runs through the
// API, drawn by the program's layout walk and renderer under Xvfb: the named
// output as a coloured point cloud that the pick buffer finds, its statistics
// and histogram beside it, and one cached cloud however often a run refreshes it.
#include <gtest/gtest.h>

#include <chrono>

#include "form/FormFields.h"
#include "host/LayoutManager.h"
#include "render/RendererOpenGL3.h"
#include "support/DispatchFixture.h"
#include "support/Display.h"
#include "support/ModelFixtures.h"
#include "support/Process.h"

namespace {

class DrawnTensorPanel : public vlt::test::DispatchFixture {
 protected:
  void SetUp() override {
    vlt::test::EnsureDisplay();
    layout = std::make_unique<LayoutManager>(server.core, 320, 180, "V10");
    RendererOpenGL3::getWindowLifetime().start -= std::chrono::seconds(10);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
  }
  void TearDown() override {
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    layout->renderer->shutDown();
  }
  // The relu_chain model run on the client's array; its refresh of the panel; two frames drawn.
  void Run(const std::vector<float>& x) {
    veltra::Vobj request = vlt::test::Request(3, "Onnx");
    request.mutable_onnx()->set_onnx_filepath(vlt::test::ModelFixture("relu_chain.onnx").string());
    request.mutable_onnx()->set_np_bytes(vlt::test::NpyBytes({1, 3}, x));
    Send(request);
    server.Frame();
    for (int frame = 0; frame < 2; ++frame) layout->draw(*server.core.root);
  }

  std::unique_ptr<LayoutManager> layout;
};

TEST_F(DrawnTensorPanel, ARunsOutputIsDrawnAsOnePickablePointCloudHoweverOftenItRefreshes) {
  // The panel opened on the output "scaled", as a click on its button does.
  std::shared_ptr<Form> panel = server.core.root->GetSharedFormByType("tensor_panel");
  std::shared_ptr<Form> metrics = server.core.root->GetSharedFormByType("tensor_metrics");
  ASSERT_TRUE(panel && metrics);
  vlt::SetFirstWord(*panel->GetSharedProperty("skip_form"), "false");
  vlt::SetFirstWord(*metrics->GetSharedProperty("tensor_name"), "scaled");

  for (float first : {-1.0f, 1.0f, 2.0f}) Run({first, 2.0f, 3.0f});
  std::shared_ptr<Form> view = server.core.root->GetSharedFormByType("tensor_view");
  const std::vector<std::shared_ptr<Form>> clouds = view->GetAllSharedFormsByType("pointcloud");
  ASSERT_EQ(clouds.size(), 1u);
  // The two replaced clouds left the renderer's cache through the garbage marks.
  RendererOpenGL3& renderer = *layout->renderer;
  EXPECT_EQ(renderer.pointclouds.size(), 1u);
  EXPECT_TRUE(renderer.pointclouds.contains(vlt::FirstUuid(*clouds[0])));
  const std::shared_ptr<Form> histogram = metrics->GetSharedFormByType("histogram");
  ASSERT_TRUE(histogram);
  EXPECT_EQ(histogram->GetSharedProperty("vertex")->GetSharedFormByType("y")->value.size(), 50u);

  // Somewhere in the panel's part of the window the pick buffer finds the cloud's points (a
  // point is a pixel or two, so every pixel is read).
  const std::uint64_t points = vlt::FirstUuid(*clouds[0]->GetSharedFormByType("vertex"));
  int picked = 0;
  for (int y = 0; y < 180; ++y) {
    for (int x = 320 * 68 / 100; x < 320; ++x) picked += renderer.getUUID(x, y) == points;
  }
  EXPECT_GT(picked, 0);
}

}  // namespace
