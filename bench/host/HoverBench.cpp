// A hover: the pointer moves from one form to another and the listeners run
// the sequences it names. Measured on the default universe and on one with
// 100,000 forms more, beside its floor, the bare pick read-back, and with the
// share spent in the two form searches by id that a hover change costs.
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "form/Form.h"
#include "formfile/CoreFiles.h"
#include "host/Host.h"
#include "render/RendererOpenGL3.h"
#include "support/Display.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int CountForms(const Form& form) {
  int count = 1;
  for (const auto& child : form.subforms.children) count += CountForms(*child);
  return count;
}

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
  vlt::test::EnsureDisplay();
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
  const std::uint64_t card = Form::GetSanitizedUuid(renderer.getUUID(640, 360));

  double hover_ms = 0, pick_ms = 0, search_ms = 0;
  int turn = 0;
  for (auto _ : state) {
    const double* at = points[turn++ % 2];
    const auto t0 = Clock::now();
    host.HoverAt(at[0], at[1]);
    host.ProcessListeners();
    core.timeline->ProcessTimeline();
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(renderer.getUUID(static_cast<int>(at[0]), static_cast<int>(at[1])));
    const auto t2 = Clock::now();
    // A change looks up the form left and the form entered.
    benchmark::DoNotOptimize(core.root->GetSharedFormByUuid(card));
    benchmark::DoNotOptimize(core.root->GetSharedFormByUuid(card + 16));
    search_ms += Ms(Clock::now() - t2);
    pick_ms += Ms(t2 - t1);
    hover_ms += Ms(t1 - t0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["forms"] = CountForms(*core.root);
  state.counters["hover_ms"] = hover_ms / n;
  state.counters["bare_pick_ms"] = pick_ms / n;
  state.counters["hover/pick"] = hover_ms / pick_ms;
  state.counters["search_share"] = search_ms / hover_ms;
  host.shutDown();
}

void BM_HoverDefaultUniverse(benchmark::State& state) { Hover(state, false); }
void BM_Hover100k(benchmark::State& state) { Hover(state, true); }
BENCHMARK(BM_HoverDefaultUniverse)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Hover100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
