// Scene objects drawn by the real renderer in the dispatcher's own process,
// as the program runs them: requests change the tree, a frame draws it, and
// the pixels are read back. The dispatcher releases replaced textures through
// the renderer, the way the program wires it.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <glm/vec4.hpp>
#include <optional>

#include "ProbeWalk.h"
#include "render/GLDebug.h"
#include "render/RendererOpenGL3.h"
#include "support/DispatchFixture.h"
#include "support/Display.h"

namespace {

using vlt::test::NpyBytes;
using vlt::test::Request;

class DrawnSceneObjects : public vlt::test::DispatchFixture {
 protected:
  void SetUp() override {
    vlt::test::EnsureDisplay();
    renderer = std::make_unique<RendererOpenGL3>(1280, 720, "V10", server.core);
    glfwSetWindowSize(renderer->getWindow(), 320, 180);
    renderer->onWindowResize();
    walker = std::make_unique<vlt::probe::ProbeWalker>(*renderer);
    // Past the window's fade-in, so that panels show their own colours.
    RendererOpenGL3::getWindowLifetime().start -= std::chrono::seconds(10);
    DispatchUI::HostHooks hooks;
    hooks.release_texture = &RendererOpenGL3::releaseTexture;
    dispatch.SetHostHooks(std::move(hooks));
    errors_before = vlt::gl::DebugErrorCount();
  }
  void TearDown() override {
    EXPECT_EQ(vlt::gl::DebugErrorCount(), errors_before) << "the GL reported errors";
    renderer->shutDown();
  }

  // A full-window flat panel looking at x and y from -2 to 2.
  std::shared_ptr<Form> FlatPanel() {
    veltra::Vobj request = Request(1, "Panel");
    request.mutable_panel()->set_name("view");
    request.mutable_panel()->mutable_navigation()->set_value("2d");
    request.mutable_panel()->mutable_camera()->mutable_position()->set_z(40.0f);
    Send(request);
    return dispatch.LookupId(1);
  }
  glm::u8vec4 PixelAt(int x, int y) {
    const std::vector<unsigned char> rgba =
        renderer->readBeauty(x, renderer->fboHeight - 1 - y, 1, 1);
    return {rgba[0], rgba[1], rgba[2], rgba[3]};
  }

  std::unique_ptr<RendererOpenGL3> renderer;
  std::unique_ptr<vlt::probe::ProbeWalker> walker;
  int errors_before = 0;
};

veltra::Vobj OneColourImage(float r, float g, float b) {
  // 10 × 10 pixels: one unit square at the origin.
  std::vector<float> pixels;
  for (int i = 0; i < 100; ++i) pixels.insert(pixels.end(), {r, g, b});
  veltra::Vobj request = Request(5, "Image");
  request.mutable_image()->add_np_array(NpyBytes({10, 10, 3}, pixels));
  request.mutable_panel_id()->set_value(1);
  return request;
}

TEST_F(DrawnSceneObjects, AnImageResentUnderItsIdTurnsFromRedToBlue) {
  std::shared_ptr<Form> panel = FlatPanel();
  ASSERT_TRUE(panel);
  Send(OneColourImage(1, 0, 0));
  walker->DrawFrame(*panel);
  // The square spans 0 to 1 in x and y: right of and above the centre.
  EXPECT_EQ(PixelAt(200, 67), glm::u8vec4(255, 0, 0, 255));
  std::shared_ptr<Form> texture = dispatch.LookupId(5)->GetSharedFormByType("texture", false);
  const std::uint64_t red = texture->uuid[0];
  ASSERT_TRUE(RendererOpenGL3::procedural_textures.contains(red));

  // Updated in place (no panel named), so the same form takes the new pixels.
  veltra::Vobj blue = OneColourImage(0, 0, 1);
  blue.clear_panel_id();
  Send(blue);
  walker->DrawFrame(*panel);
  EXPECT_EQ(PixelAt(200, 67), glm::u8vec4(0, 0, 255, 255));
  // The red pixels left the GPU.
  EXPECT_FALSE(RendererOpenGL3::procedural_textures.contains(red));
}

TEST_F(DrawnSceneObjects, AnImageFileRewrittenAndResentIsReadAgain) {
  std::shared_ptr<Form> panel = FlatPanel();
  const std::string path = (dir / "picture.png").string();
  auto paint = [&path](const char* colour) {
    vlt::test::RunPython(
        "import sys\nfrom PIL import Image\nImage.new('RGB', (50, 50), "
        "sys.argv[2]).save(sys.argv[1])\n",
        {path, colour});
  };
  veltra::Vobj request = Request(6, "Image");
  request.add_filepath(path);
  request.mutable_panel_id()->set_value(1);

  paint("red");
  Send(request);
  walker->DrawFrame(*panel);
  // A file image is 0.01 units a pixel: a half-unit square at the origin.
  EXPECT_EQ(PixelAt(170, 80), glm::u8vec4(255, 0, 0, 255));

  paint("blue");
  request.clear_panel_id();
  Send(request);
  walker->DrawFrame(*panel);
  EXPECT_EQ(PixelAt(170, 80), glm::u8vec4(0, 0, 255, 255));
}

TEST_F(DrawnSceneObjects, APanelWhoseFormsHoldNoFiniteSizesDrawsNothingAndNoGlError) {
  std::shared_ptr<Form> panel = FlatPanel();
  ASSERT_TRUE(panel);
  walker->DrawFrame(*panel);
  const glm::u8vec4 empty = PixelAt(160, 90);
  // A form file or a script can give the panel's own forms any number.
  for (const float bad : {NAN, INFINITY, -INFINITY, 1e30f}) {
    for (const char* type : {"botLeftX", "botLeftY", "width", "height"})
      vlt::SetFirstValue(*panel->GetOrAddProperty(type), bad);
    walker->DrawFrame(*panel);
    walker->DrawFrame(*panel);
  }
  for (const char* type : {"botLeftX", "botLeftY"})
    vlt::SetFirstValue(*panel->GetOrAddProperty(type), 0.0f);
  for (const char* type : {"width", "height"})
    vlt::SetFirstValue(*panel->GetOrAddProperty(type), 1.0f);
  walker->DrawFrame(*panel);
  EXPECT_EQ(PixelAt(160, 90), empty);
}

TEST_F(DrawnSceneObjects, ADialLightsItsArcUpToTheValueOfEachRequest) {
  std::shared_ptr<Form> panel = FlatPanel();
  auto dial = [](float reading, bool first) {
    veltra::Vobj request = Request(3, "Chart");
    request.mutable_chart()->set_visual_type("Dial");
    request.mutable_chart()->mutable_range()->set_max(10.0f);
    veltra::Metric_Proto& metric = *request.mutable_chart()->add_metrics();
    metric.add_points_y(0.0f);
    metric.add_points_y(reading);
    if (first) request.mutable_panel_id()->set_value(1);
    return request;
  };
  // The arc spans the top of the window: lit steps follow the blue-to-pink ramp, the rest are
  // grey.
  auto step = [this](int x, int y) -> std::string {
    const glm::u8vec4 pixel = PixelAt(x, y);
    if (pixel == glm::u8vec4(89, 89, 89, 255)) return "grey";
    return pixel.b == 255 && pixel.g == 107 ? "lit" : "neither";
  };
  struct Case {
    float reading;
    const char *left, *right;
  };
  const Case cases[] = {{5.0f, "lit", "grey"}, {9.5f, "lit", "lit"}, {-1.0f, "grey", "grey"}};
  for (const Case& c : cases) {
    // Sent again under its id without a panel, the dial is updated in place.
    Send(dial(c.reading, &c == cases));
    walker->DrawFrame(*panel);
    EXPECT_EQ(step(110, 48), c.left) << c.reading;
    EXPECT_EQ(step(210, 48), c.right) << c.reading;
  }
  EXPECT_EQ(universe->GetAllSharedFormsByType("dial", false, false).size(), 1u);
}

// A chart of many points arrives through the socket and is drawn; the frames
// after it upload none of its points, so that a query sent meanwhile is
// answered between frames that hold the main thread only briefly.
TEST_F(DrawnSceneObjects, ALargeChartIsDrawnFromTheGpuWhileTheSocketIsQueried) {
  std::shared_ptr<Form> panel = FlatPanel();
  server.url = vlt::test::FreshIpcUrl();
  server.master->Start(server.url);
  vlt::test::ApiClient client(server.url);
  // Frames as the main loop runs them, until the reply to the last request.
  auto answer = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::optional<std::string> bytes = client.TryReceive(server, 1)) {
        veltra::Vobj reply;
        EXPECT_TRUE(reply.ParseFromString(*bytes));
        return reply;
      }
      walker->DrawFrame(*panel);
    }
    ADD_FAILURE() << "no reply";
    return veltra::Vobj();
  };

  veltra::Vobj chart = Request(8, "Chart");
  chart.mutable_chart()->set_visual_type("Line");
  veltra::Metric_Proto& series = *chart.mutable_chart()->add_metrics();
  for (int i = 0; i < 200'000; ++i) series.add_points_y(std::sin(static_cast<float>(i) * 1e-3f));
  chart.mutable_panel_id()->set_value(1);
  client.Send(chart);
  answer();
  // The reply may leave before the job that places the chart has run.
  for (int frame = 0; frame < 100 && !dispatch.LookupId(8); ++frame) server.Frame();
  ASSERT_TRUE(dispatch.LookupId(8));
  walker->DrawFrame(*panel);
  ASSERT_EQ(renderer->kept_curves.size(), 1u);
  EXPECT_EQ(renderer->kept_curves.begin()->second.buffers.uploaded_count, 200'000u);

  const std::uint64_t uploaded = RendererOpenGL3::uploaded_bytes;
  veltra::Vobj query = Request(9, "Form");
  query.mutable_form()->set_type("line_chart");
  client.Send(query);
  const veltra::Vobj reply = answer();
  EXPECT_EQ(reply.opcode(), veltra::RETURN);
  EXPECT_EQ(reply.form().type(), "line_chart");
  walker->DrawFrame(*panel);
  // The chart's frame and labels are small and binned anew each frame; its points are not.
  const std::size_t points_bytes = 200'000 * sizeof(RendererOpenGL3::Bin::DeferredVertex);
  EXPECT_LT(RendererOpenGL3::uploaded_bytes - uploaded, points_bytes / 20);
  EXPECT_EQ(renderer->kept_curves.size(), 1u);
}

}  // namespace
