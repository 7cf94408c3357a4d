// A Chart request of many metrics drawn by the real renderer under Xvfb, as
// the program draws it: the first frame (which sets up what the drawing
// keeps on the forms) and the frames after it. The floor is the frame of the
// same panel without the chart, measured in the same run; a frame's budget
// at 60 Hz is 16.7 ms. "after" is the mean of the ten frames after the
// first, "steady" of the last five of them. The second argument picks the walk: 0 the probe's,
// 1 the program's own (LayoutManager, with a renderer of its own).
//
//   build/bench/api/chart_draw_bench
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <string>

#include "DrawnScene.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "host/LayoutManager.h"
#include "transform/Timeline.h"

namespace {

using Clock = std::chrono::steady_clock;

veltra::Vobj Request(std::uint64_t id, const char* type) {
  veltra::Vobj request;
  request.set_id(id);
  request.set_type(type);
  return request;
}

struct Scene : vlt::bench::DrawnScene {
  Scene() : DrawnScene(std::nullopt) {}

  void Send(const veltra::Vobj& request) {
    server.master->dispatcher.Route(request, nullptr, false);
    server.Frame();
  }
  std::shared_ptr<Form> Panel() {
    veltra::Vobj request = Request(1, "Panel");
    request.mutable_panel()->set_name("view");
    request.mutable_panel()->mutable_navigation()->set_value("2d");
    request.mutable_panel()->mutable_camera()->mutable_position()->set_z(40.0f);
    Send(request);
    return server.master->dispatcher.LookupId(1);
  }
  // The frame's time; `cpu_ms` gets the drawing thread's own processor time
  // in it, which a busy machine disturbs less.
  double FrameMs(Form& panel, double* cpu_ms = nullptr) {
    const auto start = Clock::now();
    const double cpu_start = ThreadCpuMs();
    if (layout) {
      layout->draw(panel);
    } else {
      walker->DrawFrame(panel);
    }
    if (cpu_ms != nullptr) *cpu_ms += ThreadCpuMs() - cpu_start;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  static double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
  }
  // The program's walk, drawing with a renderer of its own of the same size.
  void UseProgramWalk() {
    layout = std::make_unique<LayoutManager>(server.core, 1280, 720, "V10");
    glfwSetWindowSize(layout->renderer->getWindow(), 640, 360);
    layout->renderer->onWindowResize();
  }
  std::unique_ptr<LayoutManager> layout;
};

// What is written before each later frame.
enum class Touch {
  kNothing,
  // A property of the chart's panel: the chart is walked again.
  kPanel,
  // The pointer's forms, as a moving mouse writes them: they lie outside the
  // chart and its panel.
  kPointer,
};

// The pointer's forms moved to `x`, as the host writes them for a move.
void MovePointer(Form& mouse, float x) {
  vlt::SetFirstValue(*mouse.GetOrAddProperty("xpos_diff"), 1.0f);
  vlt::SetFirstValue(*mouse.GetOrAddProperty("ypos_diff"), 0.0f);
  vlt::SetFirstValue(*mouse.GetOrAddProperty("xpos_previous"), x);
  vlt::SetFirstValue(*mouse.GetOrAddProperty("ypos_previous"), 100.0f);
  vlt::SetFirstWord(*mouse.GetOrAddProperty("hover_uuid"), std::to_string(static_cast<int>(x)));
}

void ChartFrames(benchmark::State& state, Touch touch) {
  const int metrics = static_cast<int>(state.range(0));
  double first = 0, after = 0, floor = 0, after_cpu = 0, floor_cpu = 0;
  // The last five of the ten frames after the first: what a chart that
  // stays as it is costs from frame to frame once the drawing has settled.
  double steady = 0, steady_cpu = 0;
  for (auto _ : state) {
    Scene scene;
    if (state.range(1) == 1) scene.UseProgramWalk();
    std::shared_ptr<Form> panel = scene.Panel();
    std::shared_ptr<Form> mouse = scene.server.core.root->GetSharedFormByType("mouse", false);
    if (!mouse) {
      state.SkipWithError("the scene has no pointer forms");
      return;
    }
    for (int i = 0; i < 3; ++i) {
      floor_cpu = 0;
      floor = scene.FrameMs(*panel, &floor_cpu);
    }
    veltra::Vobj chart = Request(3, "Chart");
    chart.mutable_chart()->set_visual_type("Line");
    for (int m = 0; m < metrics; ++m) {
      veltra::Metric_Proto& metric = *chart.mutable_chart()->add_metrics();
      metric.add_points_y(static_cast<float>(m % 7));
      metric.add_points_y(static_cast<float>(m % 5));
    }
    chart.mutable_panel_id()->set_value(1);
    scene.Send(chart);
    first = scene.FrameMs(*panel);
    after = 0;
    after_cpu = 0;
    steady = 0;
    steady_cpu = 0;
    for (int i = 0; i < 10; ++i) {
      if (touch == Touch::kPanel) {
        vlt::SetFirstValue(*panel->GetOrAddProperty("touched"), static_cast<float>(i));
      } else if (touch == Touch::kPointer) {
        MovePointer(*mouse, static_cast<float>(i));
      }
      double cpu = 0;
      const double ms = scene.FrameMs(*panel, &cpu);
      after += ms / 10;
      after_cpu += cpu / 10;
      if (i >= 5) {
        steady += ms / 5;
        steady_cpu += cpu / 5;
      }
    }
  }
  state.counters["first_ms"] = first;
  state.counters["after_ms"] = after;
  state.counters["floor_ms"] = floor;
  state.counters["after/floor"] = after / floor;
  state.counters["after_cpu_ms"] = after_cpu;
  state.counters["floor_cpu_ms"] = floor_cpu;
  state.counters["steady_ms"] = steady;
  state.counters["steady_cpu_ms"] = steady_cpu;
  state.counters["steady/floor"] = steady / floor;
}
void BM_ChartOfManyMetrics(benchmark::State& state) {
  ChartFrames(state, Touch::kNothing);
}
BENCHMARK(BM_ChartOfManyMetrics)
    ->ArgsProduct({{1000, 3000, 10000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A panel that changes between all its frames, drawn by the program's walk.
void BM_ChartOfManyMetricsInAChangingScene(benchmark::State& state) {
  ChartFrames(state, Touch::kPanel);
}
BENCHMARK(BM_ChartOfManyMetricsInAChangingScene)
    ->ArgsProduct({{1000, 3000, 10000}, {1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The pointer moving over the window between all frames.
void BM_ChartOfManyMetricsWhileThePointerMoves(benchmark::State& state) {
  ChartFrames(state, Touch::kPointer);
}
BENCHMARK(BM_ChartOfManyMetricsWhileThePointerMoves)
    ->ArgsProduct({{1000, 10000}, {1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
