// A Form query sent through the socket while the frames draw a line chart of
// 10^6 points: the time from sending it to its reply, with frames run as the
// main loop runs them (the Timeline's drain and the network step, then the
// picture). Beside it, in the same rounds, the floor: the same query while
// the frames draw an empty panel. frame_ms is one frame of the chart once its
// points are on the GPU, upload_bytes/frame what such a frame uploads, and
// memory the bytes the chart holds in the tree after its frames over those of
// its points' floats.
//
//   build/bench/api/chart_query_bench
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "ProbeWalk.h"
#include "TreeBytes.h"
#include "render/RendererOpenGL3.h"
#include "support/ApiServer.h"
#include "support/Display.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

veltra::Vobj Request(std::uint64_t id, const char* type) {
  veltra::Vobj request;
  request.set_id(id);
  request.set_type(type);
  return request;
}

// A flat panel of the window, as a client makes one.
veltra::Vobj PanelRequest(std::uint64_t id) {
  veltra::Vobj request = Request(id, "Panel");
  request.mutable_panel()->set_name("view" + std::to_string(id));
  request.mutable_panel()->mutable_navigation()->set_value("2d");
  request.mutable_panel()->mutable_camera()->mutable_position()->set_z(40.0f);
  return request;
}

struct Rig {
  Rig() {
    vlt::test::EnsureDisplay();
    renderer = std::make_unique<RendererOpenGL3>(1280, 720, "V10", server.core);
    glfwSetWindowSize(renderer->getWindow(), 640, 360);
    renderer->onWindowResize();
    RendererOpenGL3::getWindowLifetime().start -= std::chrono::seconds(10);
    walker = std::make_unique<vlt::probe::ProbeWalker>(*renderer);
    client = std::make_unique<vlt::test::ApiClient>(server.url);
  }
  ~Rig() { renderer->shutDown(); }

  // Sends the request and runs frames of `panel` until its reply: the time it took.
  double Exchange(const veltra::Vobj& request, const Form* panel) {
    const auto start = Clock::now();
    client->Send(request);
    while (!client->TryReceive(server, 1)) {
      if (panel != nullptr) walker->DrawFrame(*panel);
    }
    return Ms(Clock::now() - start);
  }

  vlt::test::ApiServer server;
  std::unique_ptr<RendererOpenGL3> renderer;
  std::unique_ptr<vlt::probe::ProbeWalker> walker;
  std::unique_ptr<vlt::test::ApiClient> client;
};

void BM_FormQueryWhileAChartIsDrawn(benchmark::State& state) {
  Rig rig;
  DispatchUI& dispatch = rig.server.master->dispatcher;
  rig.Exchange(PanelRequest(1), nullptr);
  rig.Exchange(PanelRequest(2), nullptr);
  // A reply may leave before the job that places its object has run.
  for (int frame = 0; frame < 100 && !(dispatch.LookupId(1) && dispatch.LookupId(2)); ++frame)
    rig.server.Frame();
  const std::shared_ptr<Form> chart_panel = dispatch.LookupId(1);
  const std::shared_ptr<Form> empty_panel = dispatch.LookupId(2);
  if (!chart_panel || !empty_panel) return state.SkipWithError("no panels");

  constexpr int kPoints = 1'000'000;
  veltra::Vobj chart = Request(8, "Chart");
  chart.mutable_chart()->set_visual_type("Line");
  veltra::Metric_Proto& series = *chart.mutable_chart()->add_metrics();
  for (int i = 0; i < kPoints; ++i) series.add_points_y(std::sin(static_cast<float>(i) * 1e-4f));
  chart.mutable_panel_id()->set_value(1);
  rig.Exchange(chart, chart_panel.get());
  for (int frame = 0; frame < 100 && !dispatch.LookupId(8); ++frame) rig.server.Frame();
  if (!dispatch.LookupId(8)) return state.SkipWithError("no chart");
  rig.walker->DrawFrame(*chart_panel);

  veltra::Vobj query = Request(9, "Form");
  query.mutable_form()->set_type("line_chart");
  std::vector<double> ours, floor, frames;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    ours.push_back(rig.Exchange(query, chart_panel.get()));
    floor.push_back(rig.Exchange(query, empty_panel.get()));
    const std::uint64_t before = RendererOpenGL3::uploaded_bytes;
    const auto start = Clock::now();
    rig.walker->DrawFrame(*chart_panel);
    frames.push_back(Ms(Clock::now() - start));
    bytes += RendererOpenGL3::uploaded_bytes - before;
    state.SetIterationTime(ours.back() / 1e3);
  }
  state.counters["query_ms"] = Median(ours);
  state.counters["floor_ms"] = Median(floor);
  state.counters["ratio"] = Median(ours) / Median(floor);
  state.counters["frame_ms"] = Median(frames);
  state.counters["upload_bytes/frame"] =
      static_cast<double>(bytes) / static_cast<double>(state.iterations());
  state.counters["memory"] = static_cast<double>(bench::TreeBytes(*dispatch.LookupId(8))) /
                             static_cast<double>(kPoints * sizeof(float));
}
BENCHMARK(BM_FormQueryWhileAChartIsDrawn)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);

}  // namespace
