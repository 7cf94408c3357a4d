// The renderer under Xvfb on a reference scene: four panels holding 2,000
// compact quads, a 128 x 128 per-pixel "image" form and a 1024 x 1024
// procedural texture. Each figure stands beside its floor, measured in the
// same run: the frame of an empty scene, a plain visit of the same tree, and
// a bare one-pixel read of the same framebuffer.
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>

#include "ProbeWalk.h"
#include "form/Form.h"
#include "formfile/CoreFiles.h"
#include "render/RendererOpenGL3.h"
#include "support/Display.h"
#include "ui/CoreUI.h"

// Counts every allocation, so that per-frame allocations show.
namespace {
std::atomic<long long> g_allocations{0};
}  // namespace

// Our own pair: memory from malloc goes back to free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
#pragma GCC diagnostic pop

namespace {

using Clock = std::chrono::steady_clock;

// A property of three named values ("position" with "x", "y", "z").
Form Triple(const char* type, const char* names, float a, float b, float c) {
  Form holder(type);
  holder.AddFormMove(Form(std::string(1, names[0]), a));
  holder.AddFormMove(Form(std::string(1, names[1]), b));
  holder.AddFormMove(Form(std::string(1, names[2]), c));
  return holder;
}

Form Xyz(const char* type, float x, float y, float z) {
  return Triple(type, "xyz", x, y, z);
}
Form Rgb(const char* type, float r, float g, float b) {
  return Triple(type, "rgb", r, g, b);
}

Form Panel(float x, float y) {
  Form panel("panel_single");
  panel.AddFormMove(Form("panel"));
  panel.AddFormMove(Form("botLeftX", x));
  panel.AddFormMove(Form("botLeftY", y));
  panel.AddFormMove(Form("width", 0.5f));
  panel.AddFormMove(Form("height", 0.5f));
  Form camera("camera");
  camera.AddFormMove(Form("simple_ortho_cam"));
  panel.AddFormMove(std::move(camera));
  Form background("background");
  background.AddFormMove(Rgb("solid", 0.1f, 0.12f, 0.16f));
  panel.AddFormMove(std::move(background));
  Form border("border");
  border.AddFormMove(Rgb("solid", 0.3f, 0.4f, 0.5f));
  panel.AddFormMove(std::move(border));
  return panel;
}

Form CompactQuad(float x, float y, float size) {
  Form quad("quad_compact", true);
  quad.AddFormMove(Xyz("position", x, y, 0.0f));
  quad.AddFormMove(Form("width", size));
  quad.AddFormMove(Form("height", size));
  quad.AddFormMove(Rgb("color_override", x + 0.5f, y + 0.5f, 0.6f));
  return quad;
}

// An image of side x side pixels, each a fused row of a "pixel" quad.
Form Image(int side) {
  const int n = side * side;
  const float cell = 0.4f / side;
  std::vector<float> x0(n), x1(n), y0(n), y1(n), zero(n, 0.0f), r(n), g(n), b(n);
  for (int i = 0; i < n; ++i) {
    const int column = i % side, row = i / side;
    x0[i] = column * cell;
    x1[i] = x0[i] + cell;
    y0[i] = row * cell;
    y1[i] = y0[i] + cell;
    r[i] = static_cast<float>(column) / side;
    g[i] = static_cast<float>(row) / side;
    b[i] = 0.5f;
  }
  auto rows = [](const char* type, const std::vector<float>& values) {
    return Form(type, values, true, true, true);
  };
  auto corner = [&](const char* name, const std::vector<float>& x, const std::vector<float>& y) {
    Form position("position");
    position.AddFormMove(rows("x", x));
    position.AddFormMove(rows("y", y));
    position.AddFormMove(rows("z", zero));
    Form vertex("vertex");
    vertex.AddFormMove(std::move(position));
    Form holder(name);
    holder.AddFormMove(std::move(vertex));
    return holder;
  };
  Form quad("quad");
  Form color("color_override");
  color.AddFormMove(rows("r", r));
  color.AddFormMove(rows("g", g));
  color.AddFormMove(rows("b", b));
  quad.AddFormMove(std::move(color));
  quad.AddFormMove(corner("bot_left", x0, y0));
  quad.AddFormMove(corner("bot_right", x1, y0));
  quad.AddFormMove(corner("top_right", x1, y1));
  quad.AddFormMove(corner("top_left", x0, y1));
  Form pixel = rows("pixel", zero);
  pixel.AddFormMove(std::move(quad));
  Form image("image", true);
  image.AddFormMove(Xyz("position", -0.2f, -0.2f, 0.0f));
  image.AddFormMove(std::move(pixel));
  return image;
}

Form ProceduralQuad(int side) {
  Form texture("texture");
  texture.AddFormMove(Form("width", static_cast<float>(side)));
  texture.AddFormMove(Form("height", static_cast<float>(side)));
  texture.AddFormMove(Form("num_channels", 4.0f));
  std::vector<float> pixels(static_cast<std::size_t>(side) * side * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<float>(i % 251) / 251.0f;
  Form data("data");
  data.value = std::move(pixels);
  texture.AddFormMove(std::move(data));
  Form quad = CompactQuad(-0.24f, -0.24f, 0.3f);
  quad.AddFormMove(std::move(texture));
  return quad;
}

// The reference scene: panel 0 holds the image, panel 1 the procedural
// texture, and the 2,000 compact quads are spread over all four.
std::shared_ptr<Form> ReferenceScene() {
  auto root = std::make_shared<Form>("scene");
  root->subforms.SetParent(root);
  Form panels[4] = {Panel(0, 0), Panel(0.5f, 0), Panel(0, 0.5f), Panel(0.5f, 0.5f)};
  for (int i = 0; i < 2000; ++i) {
    const float x = -0.25f + 0.0125f * (i % 40), y = -0.25f + 0.01f * ((i / 40) % 50);
    panels[i % 4].AddFormMove(CompactQuad(x, y, 0.008f));
  }
  panels[0].AddFormMove(Image(128));
  panels[1].AddFormMove(ProceduralQuad(1024));
  for (Form& panel : panels) root->AddFormMove(std::move(panel));
  return root;
}

int CountForms(const Form& form) {
  int count = 1;
  for (const auto& child : form.subforms.children) count += CountForms(*child);
  return count;
}

// One renderer for the whole run.
struct Rig {
  Rig() {
    vlt::test::EnsureDisplay();
    CoreFiles::Embedded = CoreFiles::Embed();
    core = std::make_unique<CoreUI>(std::make_shared<Form>("none"));
    renderer = std::make_unique<RendererOpenGL3>(1280, 720, "V10", *core);
    glfwSetWindowSize(renderer->getWindow(), 1280, 720);
    renderer->onWindowResize();
    RendererOpenGL3::getWindowLifetime().start -= std::chrono::seconds(10);
    walker = std::make_unique<vlt::probe::ProbeWalker>(*renderer);
  }
  std::unique_ptr<CoreUI> core;
  std::unique_ptr<RendererOpenGL3> renderer;
  std::unique_ptr<vlt::probe::ProbeWalker> walker;
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void BM_ReferenceFrame(benchmark::State& state) {
  Rig& rig = TheRig();
  const std::shared_ptr<Form> scene = ReferenceScene();
  const auto empty = std::make_shared<Form>("scene");
  for (int i = 0; i < 5; ++i) rig.walker->DrawFrame(*scene);  // warm: the texture is uploaded once

  double walk_ms = 0, gpu_ms = 0, empty_ms = 0, visit_ms = 0;
  long long allocations = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    // Our frame: the walk with its binning and draw calls, then the end of
    // the frame, which waits for the GL.
    const long long allocations_before = g_allocations.load();
    const std::uint64_t bytes_before = RendererOpenGL3::uploaded_bytes;
    const auto t0 = Clock::now();
    rig.walker->Walk(*scene);
    const auto t1 = Clock::now();
    rig.renderer->finalizeFrameDraw();
    const auto t2 = Clock::now();
    allocations += g_allocations.load() - allocations_before;
    bytes += RendererOpenGL3::uploaded_bytes - bytes_before;

    // The floors: a frame of nothing, and a plain visit of the same tree.
    const auto t3 = Clock::now();
    rig.walker->DrawFrame(*empty);
    const auto t4 = Clock::now();
    benchmark::DoNotOptimize(CountForms(*scene));
    const auto t5 = Clock::now();
    walk_ms += Ms(t1 - t0);
    gpu_ms += Ms(t2 - t1);
    empty_ms += Ms(t4 - t3);
    visit_ms += Ms(t5 - t4);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["walk_ms"] = walk_ms / n;
  state.counters["gpu_ms"] = gpu_ms / n;
  state.counters["frame_ms"] = (walk_ms + gpu_ms) / n;
  state.counters["empty_frame_ms"] = empty_ms / n;
  state.counters["plain_visit_ms"] = visit_ms / n;
  state.counters["frame/empty"] = (walk_ms + gpu_ms) / empty_ms;
  state.counters["walk/visit"] = walk_ms / visit_ms;
  state.counters["upload_bytes/frame"] = static_cast<double>(bytes) / n;
  state.counters["allocs/frame"] = static_cast<double>(allocations) / n;
}
BENCHMARK(BM_ReferenceFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_GetUUID(benchmark::State& state) {
  Rig& rig = TheRig();
  const std::shared_ptr<Form> scene = ReferenceScene();
  rig.walker->DrawFrame(*scene);
  double pick_us = 0, floor_us = 0;
  FBO& main = rig.renderer->fbos.at("main");
  int x = 0;
  for (auto _ : state) {
    x = (x + 37) % 1280;
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(rig.renderer->getUUID(x, 300));
    const auto t1 = Clock::now();
    // The floor: a bare one-pixel read of the same attachment.
    GLuint words[2];
    glBindFramebuffer(GL_READ_FRAMEBUFFER, main.id);
    glReadBuffer(GL_COLOR_ATTACHMENT1);
    glReadPixels(x, 300, 1, 1, GL_RG_INTEGER, GL_UNSIGNED_INT, words);
    benchmark::DoNotOptimize(words);
    const auto t2 = Clock::now();
    pick_us += std::chrono::duration<double, std::micro>(t1 - t0).count();
    floor_us += std::chrono::duration<double, std::micro>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["getUUID_us"] = pick_us / n;
  state.counters["raw_read_us"] = floor_us / n;
  state.counters["ratio"] = pick_us / floor_us;
}
BENCHMARK(BM_GetUUID)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // A fixed rasteriser width, so that runs on a shared machine compare.
  setenv("LP_NUM_THREADS", "4", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (auto& rig = TheRig(); rig.renderer) rig.renderer->shutDown();
  return 0;
}
