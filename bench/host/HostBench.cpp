// The program's own costs under Xvfb: start-up to the first presented frame,
// a frame of the default universe, the layout walk alone over a universe of
// 100,000 forms, and a hover. Each figure stands beside its floor, measured in the same
// run: a bare window with one presented frame, the frame of an empty scene,
// and a plain visit of the same tree.
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <memory>

#include "AllocationCounter.h"
#include "form/Form.h"
#include "formfile/CoreFiles.h"
#include "host/Host.h"
#include "host/LayoutManager.h"
#include "host/NullLayoutRenderer.h"
#include "render/RendererOpenGL3.h"
#include "support/Display.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

int CountForms(const Form& form) {
  int count = 1;
  for (const auto& child : form.subforms.children) count += CountForms(*child);
  return count;
}

void Prepare() {
  static const bool ready = [] {
    vlt::test::EnsureDisplay();
    return true;
  }();
  (void)ready;
}

// The floor of a start: the window system, a window with its context, one
// cleared frame presented.
void BareWindowFrame() {
  glfwInit();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  GLFWwindow* window = glfwCreateWindow(1280, 720, "floor", nullptr, nullptr);
  glfwMakeContextCurrent(window);
  glClearColor(0.0f, 0.1f, 0.15f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glFinish();
  glfwSwapBuffers(window);
  glfwDestroyWindow(window);
  glfwTerminate();
}

void BM_StartUpToFirstFrame(benchmark::State& state) {
  Prepare();
  double ours_ms = 0, floor_ms = 0;
  for (auto _ : state) {
    // As main does it: the table, the data, the window and its services,
    // then the first frame, presented.
    const auto t0 = Clock::now();
    CoreFiles::Embedded = CoreFiles::Embed();
    {
      CoreUI core;
      Host host(core);
      host.startUp(0, nullptr);
      host.draw(*core.root);
      const auto t1 = Clock::now();
      ours_ms += Ms(t1 - t0);
      host.shutDown();
    }
    const auto t2 = Clock::now();
    BareWindowFrame();
    floor_ms += Ms(Clock::now() - t2);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["startup_ms"] = ours_ms / n;
  state.counters["bare_window_ms"] = floor_ms / n;
  state.counters["startup/bare"] = ours_ms / floor_ms;
}
BENCHMARK(BM_StartUpToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_DefaultUniverseFrame(benchmark::State& state) {
  Prepare();
  CoreFiles::Embedded = CoreFiles::Embed();
  CoreUI core;
  Host host(core);
  host.startUp(0, nullptr);
  RendererOpenGL3& renderer = *host.GetRenderer();
  glfwSetWindowSize(renderer.getWindow(), 1280, 720);
  renderer.onWindowResize();
  RendererOpenGL3::getWindowLifetime().start -= std::chrono::seconds(10);
  auto empty = std::make_shared<Form>("base");
  for (int i = 0; i < 5; ++i) host.draw(*core.root);  // warm: pictures are uploaded once

  double frame_ms = 0, empty_ms = 0;
  long long allocations = 0;
  for (auto _ : state) {
    renderer.setDrawReadiness(true);
    const long long before = vlt::bench::Allocations();
    const auto t0 = Clock::now();
    host.draw(*core.root);
    const auto t1 = Clock::now();
    allocations += vlt::bench::Allocations() - before;
    host.draw(*empty);
    empty_ms += Ms(Clock::now() - t1);
    frame_ms += Ms(t1 - t0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["frame_ms"] = frame_ms / n;
  state.counters["empty_frame_ms"] = empty_ms / n;
  state.counters["frame/empty"] = frame_ms / empty_ms;
  state.counters["allocs/frame"] = static_cast<double>(allocations) / n;
  host.shutDown();
}
BENCHMARK(BM_DefaultUniverseFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// 100,000 forms: a universe panel whose content holds 12,499 compact quads of
// eight forms each, in groups of 50 with a position each.
std::shared_ptr<Form> LargeUniverse() {
  auto root = std::make_shared<Form>("base");
  root->subforms.SetParent(root);
  Form panel("panel_single");
  panel.AddFormMove(Form("panel"));
  panel.AddFormMove(Form("universe"));
  Form content("universe_content");
  Form group("group");
  int forms = 4;
  for (int i = 0; forms + 8 <= 100000; ++i) {
    Form quad("quad_compact", true);
    Form position("position");
    position.AddFormMove(Form("x", static_cast<float>(i % 100)));
    position.AddFormMove(Form("y", static_cast<float>(i / 100)));
    position.AddFormMove(Form("z", 0.0f));
    quad.AddFormMove(std::move(position));
    quad.AddFormMove(Form("width", 0.8f));
    quad.AddFormMove(Form("height", 0.8f));
    group.AddFormMove(std::move(quad));
    forms += 8;
    if (group.subforms.size() == 50) {
      content.AddFormMove(std::move(group));
      group = Form("group");
      ++forms;
    }
  }
  content.AddFormMove(std::move(group));
  panel.AddFormMove(std::move(content));
  root->AddFormMove(std::move(panel));
  return root;
}

void BM_LayoutWalk100k(benchmark::State& state) {
  const std::shared_ptr<Form> universe = LargeUniverse();
  CoreUI core(universe);
  // The walk's partner draws nothing: what is left is the walk itself.
  vlt::NullLayoutRenderer renderer;
  LayoutManager layout(core, renderer);
  layout.draw(*universe);  // warm: the walk's lists reach their size

  double walk_ms = 0, visit_ms = 0;
  long long allocations = 0;
  for (auto _ : state) {
    const long long before = vlt::bench::Allocations();
    const auto t0 = Clock::now();
    layout.draw(*universe);
    const auto t1 = Clock::now();
    allocations += vlt::bench::Allocations() - before;
    benchmark::DoNotOptimize(CountForms(*universe));
    visit_ms += Ms(Clock::now() - t1);
    walk_ms += Ms(t1 - t0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["forms"] = CountForms(*universe);
  state.counters["walk_ms"] = walk_ms / n;
  state.counters["plain_visit_ms"] = visit_ms / n;
  state.counters["walk/visit"] = walk_ms / visit_ms;
  state.counters["allocs/frame"] = static_cast<double>(allocations) / n;
}
BENCHMARK(BM_LayoutWalk100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// A hover: the pointer moves from one form to another and the listeners run
// the sequences it names, on the default universe and on one with 100,000
// forms more; beside its floor, the bare pick read-back, and with the share
// spent in the listener pass, whose cost is its form searches.
// 12,500 groups of a quad with its position and size: 100,000 forms.
void AddForms(Form& content) {
  for (int i = 0; i < 12500; ++i) {
    Form group("group");
    Form quad("quad_compact", true);
    Form position("position");
    position.AddFormMove(Form("x", static_cast<float>(i % 100)));
    position.AddFormMove(Form("y", static_cast<float>(i / 100)));
    position.AddFormMove(Form("z", -50.0f));
    quad.AddFormMove(std::move(position));
    quad.AddFormMove(Form("width", 0.8f));
    group.AddFormMove(std::move(quad));
    content.AddFormMove(std::move(group));
  }
}

void Hover(benchmark::State& state, bool large) {
  Prepare();
  CoreFiles::Embedded = CoreFiles::Embed();
  CoreUI core;
  Host host(core);
  host.startUp(0, nullptr);
  if (large) AddForms(*core.universe_content);
  RendererOpenGL3& renderer = *host.GetRenderer();
  glfwSetWindowSize(renderer.getWindow(), 1280, 720);
  renderer.onWindowResize();
  RendererOpenGL3::getWindowLifetime().start -= std::chrono::seconds(10);
  for (int i = 0; i < 5; ++i) {
    renderer.setDrawReadiness(true);
    host.draw(*core.root);
  }
  // The welcome card in the middle, the universe's background at the side.
  const double points[2][2] = {{640, 360}, {128, 576}};

  double hover_ms = 0, pick_ms = 0, listeners_ms = 0;
  int turn = 0;
  for (auto _ : state) {
    const double* at = points[turn++ % 2];
    const auto t0 = Clock::now();
    host.HoverAt(at[0], at[1]);
    const auto t1 = Clock::now();
    // The listener pass: its cost is the form searches for the place of the
    // event and its sequence.
    host.ProcessListeners();
    const auto t2 = Clock::now();
    core.timeline->ProcessTimeline();
    const auto t3 = Clock::now();
    benchmark::DoNotOptimize(renderer.getUUID(static_cast<int>(at[0]), static_cast<int>(at[1])));
    pick_ms += Ms(Clock::now() - t3);
    listeners_ms += Ms(t2 - t1);
    hover_ms += Ms(t3 - t0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["forms"] = CountForms(*core.root);
  state.counters["hover_ms"] = hover_ms / n;
  state.counters["bare_pick_ms"] = pick_ms / n;
  state.counters["hover/pick"] = hover_ms / pick_ms;
  state.counters["search_share"] = listeners_ms / hover_ms;
  host.shutDown();
}

void BM_HoverDefaultUniverse(benchmark::State& state) {
  Hover(state, false);
}
void BM_Hover100k(benchmark::State& state) {
  Hover(state, true);
}
BENCHMARK(BM_HoverDefaultUniverse)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Hover100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
