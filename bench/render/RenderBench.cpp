// The renderer under Xvfb on a reference scene: four panels holding 2,000
// compact quads, a 128 x 128 per-pixel "image" form and a 1024 x 1024
// procedural texture. Each figure stands beside its floor, measured in the
// same run: the frame of an empty scene, a plain visit of the same tree, and
// a bare one-pixel read of the same framebuffer.
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "AllocationCounter.h"
#include "ProbeWalk.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/Converter.h"
#include "formfile/CoreFiles.h"
#include "model/ONNXContainer.h"
#include "model/ONNXLoader.h"
#include "render/RendererOpenGL3.h"
#include "support/Display.h"
#include "ui/CoreUI.h"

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
  auto root = Form::MakeRoot("scene");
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

// The figures of frames of one scene beside the frame of an empty scene,
// drawn alternately; `extra_floor` runs after each pair (timed alone).
struct FrameFigures {
  double walk_ms = 0, gpu_ms = 0, empty_ms = 0, floor_ms = 0;
  long long allocations = 0;
  std::uint64_t bytes = 0;
};

template <typename Floor>
FrameFigures MeasureFrames(benchmark::State& state, const Form& scene, Floor&& extra_floor) {
  Rig& rig = TheRig();
  const auto empty = std::make_shared<Form>("scene");
  for (int i = 0; i < 2; ++i) rig.walker->DrawFrame(scene);  // warm: textures, bin capacities

  FrameFigures figures;
  for (auto _ : state) {
    // Our frame: the walk with its binning and draw calls, then the end of
    // the frame, which waits for the GL.
    const long long allocations_before = vlt::bench::Allocations();
    const std::uint64_t bytes_before = RendererOpenGL3::uploaded_bytes;
    const auto t0 = Clock::now();
    rig.walker->Walk(scene);
    const auto t1 = Clock::now();
    rig.renderer->finalizeFrameDraw();
    const auto t2 = Clock::now();
    figures.allocations += vlt::bench::Allocations() - allocations_before;
    figures.bytes += RendererOpenGL3::uploaded_bytes - bytes_before;

    // The floors: a frame of nothing, and whatever the caller adds.
    const auto t3 = Clock::now();
    rig.walker->DrawFrame(*empty);
    const auto t4 = Clock::now();
    extra_floor();
    const auto t5 = Clock::now();
    figures.walk_ms += Ms(t1 - t0);
    figures.gpu_ms += Ms(t2 - t1);
    figures.empty_ms += Ms(t4 - t3);
    figures.floor_ms += Ms(t5 - t4);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["walk_ms"] = figures.walk_ms / n;
  state.counters["gpu_ms"] = figures.gpu_ms / n;
  state.counters["frame_ms"] = (figures.walk_ms + figures.gpu_ms) / n;
  state.counters["empty_frame_ms"] = figures.empty_ms / n;
  state.counters["frame/empty"] = (figures.walk_ms + figures.gpu_ms) / figures.empty_ms;
  state.counters["upload_bytes/frame"] = static_cast<double>(figures.bytes) / n;
  state.counters["allocs/frame"] = static_cast<double>(figures.allocations) / n;
  return figures;
}

void BM_ReferenceFrame(benchmark::State& state) {
  const std::shared_ptr<Form> scene = ReferenceScene();
  const FrameFigures figures =
      MeasureFrames(state, *scene, [&scene] { benchmark::DoNotOptimize(CountForms(*scene)); });
  const double n = static_cast<double>(state.iterations());
  state.counters["plain_visit_ms"] = figures.floor_ms / n;
  state.counters["walk/visit"] = figures.walk_ms / figures.floor_ms;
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

// ---- Text, charts and edges ----

// Words of 2 to 12 letters, a newline about every 80 characters and a tab
// about every 200, the same on every run.
std::string Prose(std::size_t length) {
  std::string text;
  text.reserve(length);
  std::uint32_t seed = 12345;
  auto next = [&seed]() { return (seed = seed * 1664525u + 1013904223u) >> 16; };
  while (text.size() < length) {
    const std::uint32_t word = 2 + next() % 11;
    for (std::uint32_t i = 0; i < word && text.size() < length; ++i) {
      text += static_cast<char>('a' + next() % 26);
    }
    const std::uint32_t gap = next() % 200;
    text += gap < 2 ? '\n' : (gap < 3 ? '\t' : ' ');
  }
  text.resize(length);
  return text;
}

Form TextForm(std::string text, float x, float y, float size, float chars_per_line) {
  Form form("text", true);
  form.AddFormMove(Form("content", std::move(text)));
  form.AddFormMove(Xyz("position", x, y, 0.0f));
  form.AddFormMove(Form("font_size", size));
  form.AddFormMove(Form("chars_per_line", chars_per_line));
  return form;
}

// The layout and binning of one reflowed text, in characters per ms, beside
// the floor of appending as many glyphs without any layout.
void BM_TextLayout(benchmark::State& state) {
  Rig& rig = TheRig();
  const auto length = static_cast<std::size_t>(state.range(0));
  const Form text = TextForm(Prose(length), -0.2f, 0.2f, 0.002f, 60.0f);
  const RendererOpenGL3::Defaults defaults;
  RendererOpenGL3::FontBin glyphs, floor_bin;
  RendererOpenGL3::Bin plate(3);
  double layout_ms = 0, floor_ms = 0;
  for (auto _ : state) {
    glyphs.clear();
    const auto t0 = Clock::now();
    rig.renderer->textExtraction(text, defaults, glyphs, &plate);
    const auto t1 = Clock::now();
    floor_bin.clear();
    floor_bin.startRun({});
    for (std::size_t i = 0; i < glyphs.glyphs.size(); ++i) {
      floor_bin.push(glm::vec3(static_cast<float>(i)), glm::vec3(0.8f), 33, false);
    }
    benchmark::DoNotOptimize(floor_bin.glyphs.data());
    const auto t2 = Clock::now();
    layout_ms += Ms(t1 - t0);
    floor_ms += Ms(t2 - t1);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["chars_per_ms"] = static_cast<double>(length) / (layout_ms / n);
  state.counters["floor_chars_per_ms"] = static_cast<double>(length) / (floor_ms / n);
  state.counters["layout/floor"] = layout_ms / floor_ms;
  state.counters["glyph_vertices"] = static_cast<double>(glyphs.size());
}
BENCHMARK(BM_TextLayout)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A panel in the window's bottom left corner, `size` of its width and
// height, under an orthographic camera at height `eye`.
Form ChartPanel(float eye, float size = 1.0f) {
  Form panel("panel_single");
  panel.AddFormMove(Form("panel"));
  for (const char* side : {"botLeftX", "botLeftY"}) panel.AddFormMove(Form(side, 0.0f));
  for (const char* extent : {"width", "height"}) panel.AddFormMove(Form(extent, size));
  Form camera("camera");
  camera.AddFormMove(Form("simple_ortho_cam"));
  Form eye_form("cam_eye");
  eye_form.AddFormMove(Xyz("position", 0.0f, 0.0f, eye));
  camera.AddFormMove(std::move(eye_form));
  panel.AddFormMove(std::move(camera));
  return panel;
}

std::shared_ptr<Form> SceneOf(Form panel) {
  auto root = std::make_shared<Form>("scene");
  root->subforms.SetParent(root);
  root->AddFormMove(std::move(panel));
  return root;
}

// 200 text forms of 100 characters each.
void BM_TextFrame(benchmark::State& state) {
  Form panel = ChartPanel(5.0f);
  const std::string prose = Prose(200 * 100);
  for (int i = 0; i < 200; ++i) {
    panel.AddFormMove(TextForm(prose.substr(static_cast<std::size_t>(i) * 100, 100),
                               -0.24f + 0.12f * static_cast<float>(i % 4),
                               0.24f - 0.0096f * static_cast<float>(i / 4), 0.002f, 50.0f));
  }
  MeasureFrames(state, *SceneOf(std::move(panel)), [] {});
}
BENCHMARK(BM_TextFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// A vertex form of side x side samples drawn as a surface.
void BM_SurfaceFrame(benchmark::State& state) {
  const auto side = static_cast<int>(state.range(0));
  const std::size_t count = static_cast<std::size_t>(side) * side;
  std::vector<float> x(count), y(count), z(count);
  for (std::size_t k = 0; k < count; ++k) {
    x[k] = static_cast<float>(k % side) * 0.1f - 3.2f;
    z[k] = static_cast<float>(k / side) * 0.1f - 3.2f;
    y[k] = std::sin(x[k]) * std::cos(z[k]);
  }
  auto rows = [](const char* type, std::vector<float> values) {
    return Form(type, std::move(values), true, true, true);
  };
  Form position("position");
  position.AddFormMove(rows("x", x));
  position.AddFormMove(rows("y", y));
  position.AddFormMove(rows("z", z));
  Form vertex = rows("vertex", std::vector<float>(count, 0.0f));
  vertex.AddFormMove(std::move(position));
  Form renderable("renderable");
  renderable.AddFormMove(Form("as_surface"));
  vertex.AddFormMove(std::move(renderable));
  Form panel = ChartPanel(100.0f);
  panel.AddFormMove(std::move(vertex));
  MeasureFrames(state, *SceneOf(std::move(panel)), [] {});
}
BENCHMARK(BM_SurfaceFrame)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// An edge between two groups of 1,000 neurons: every pair a line (argument
// 0) or one matrix image (argument 1), in a panel of a quarter of the
// window's width and height (the million lines would otherwise keep the
// software rasteriser busy for half a minute a frame). The CPU part (the
// edge's geometry alone) stands beside the floor of appending as many
// vertices.
void BM_EdgeFrame(benchmark::State& state) {
  const std::size_t neurons = 1000;
  const bool matrix = state.range(0) == 1;
  auto group = [&](float x) {
    std::vector<float> xs(neurons, x), ys(neurons), zs(neurons, 0.0f);
    for (std::size_t k = 0; k < neurons; ++k) ys[k] = static_cast<float>(k) * 0.004f - 2.0f;
    Form position("position");
    position.AddFormMove(Form("x", xs, true, true, true));
    position.AddFormMove(Form("y", ys, true, true, true));
    position.AddFormMove(Form("z", zs, true, true, true));
    Form vertex("vertex", std::vector<float>(neurons, 0.0f), true, true, true);
    vertex.AddFormMove(std::move(position));
    return vertex;
  };
  const std::size_t connections = neurons * neurons;
  std::vector<float> weights(connections);
  for (std::size_t k = 0; k < connections; ++k) weights[k] = std::sin(static_cast<float>(k)) * 0.5f;
  Form edge("edge", std::vector<float>(connections, 0.0f), true, true, false);
  edge.AddFormMove(group(-2.0f));
  edge.AddFormMove(group(2.0f));
  edge.AddFormMove(Form("weight", weights, false, false, false));
  edge.AddFormMove(Form("edge_color_mode", "weight"));
  Form renderable("renderable");
  if (matrix) renderable.AddFormMove(Form("as_matrix"));
  edge.AddFormMove(std::move(renderable));
  Form panel = ChartPanel(60.0f, 0.25f);
  panel.AddFormMove(std::move(edge));
  const std::shared_ptr<Form> scene = SceneOf(std::move(panel));

  Rig& rig = TheRig();
  rig.renderer->show_text = false;
  const Form& drawn = scene->GetPropertyReference("panel_single").GetPropertyReference("edge");
  RendererOpenGL3::Bin geometry(2), floor_bin(2);
  double geometry_ms = 0, floor_ms = 0;
  MeasureFrames(state, *scene, [&] {
    if (matrix) return;
    geometry.clear();
    const auto t0 = Clock::now();
    rig.renderer->edgeExtraction(drawn, RendererOpenGL3::Defaults{}, geometry);
    const auto t1 = Clock::now();
    floor_bin.clear();
    for (std::size_t i = 0; i < geometry.size(); ++i) {
      floor_bin.push({glm::vec3(static_cast<float>(i)), glm::vec3(0.3f), glm::vec4(0.0f),
                      glm::vec2(0.0f), glm::vec3(0.0f)},
                     glm::uvec2(1, 0), false);
    }
    benchmark::DoNotOptimize(floor_bin.vertices.data());
    const auto t2 = Clock::now();
    geometry_ms += Ms(t1 - t0);
    floor_ms += Ms(t2 - t1);
  });
  rig.renderer->show_text = true;
  if (!matrix) {
    const double n = static_cast<double>(state.iterations());
    state.counters["geometry_ms"] = geometry_ms / n;
    state.counters["push_floor_ms"] = floor_ms / n;
    state.counters["geometry/floor"] = geometry_ms / floor_ms;
  }
}
BENCHMARK(BM_EdgeFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// ---- Meshes and point clouds ----

Form Rows(const char* type, std::vector<float> values) {
  return Form(type, std::move(values), true, true, true);
}

// A fused vertex form of n points spread over a square, coloured by place.
Form CloudVertices(std::size_t n) {
  std::vector<float> x(n), y(n), z(n, 0.0f), r(n), g(n), b(n, 0.5f);
  for (std::size_t k = 0; k < n; ++k) {
    const float u = static_cast<float>(k % 1000) / 1000.0f;
    const float v = static_cast<float>(k / 1000 % 1000) / 1000.0f;
    x[k] = 0.4f * u - 0.2f;
    y[k] = 0.4f * v - 0.2f;
    r[k] = u;
    g[k] = v;
  }
  Form position("position");
  position.AddFormMove(Rows("x", std::move(x)));
  position.AddFormMove(Rows("y", std::move(y)));
  position.AddFormMove(Rows("z", std::move(z)));
  Form color("color");
  color.AddFormMove(Rows("r", std::move(r)));
  color.AddFormMove(Rows("g", std::move(g)));
  color.AddFormMove(Rows("b", std::move(b)));
  Form vertex = Rows("vertex", std::vector<float>(n, 0.0f));
  vertex.AddFormMove(std::move(position));
  vertex.AddFormMove(std::move(color));
  return vertex;
}

Form PointCloudForm(std::size_t n) {
  Form cloud("pointcloud", true);
  cloud.AddFormMove(Form("point_size", 0.05f));
  cloud.AddFormMove(CloudVertices(n));
  return cloud;
}

// A mesh of one fused triangle of n rows: a strip of thin triangles.
Form MeshForm(std::size_t n) {
  Form triangle = Rows("triangle", std::vector<float>(n, 0.0f));
  for (int c = 0; c < 3; ++c) {
    std::vector<float> x(n), y(n), z(n, 0.0f);
    for (std::size_t k = 0; k < n; ++k) {
      const float u = static_cast<float>(k) / static_cast<float>(n);
      x[k] = 0.4f * u - 0.2f + (c == 1 ? 0.001f : 0.0f);
      y[k] = c == 2 ? 0.1f : -0.1f;
    }
    Form position("position");
    position.AddFormMove(Rows("x", std::move(x)));
    position.AddFormMove(Rows("y", std::move(y)));
    position.AddFormMove(Rows("z", std::move(z)));
    Form vertex("vertex");
    vertex.AddFormMove(std::move(position));
    triangle.AddFormMove(std::move(vertex));
  }
  Form faces("faces");
  faces.AddFormMove(std::move(triangle));
  Form mesh("mesh", true);
  mesh.AddFormMove(std::move(faces));
  return mesh;
}

// The floor of a build: n records of `Record` written by a plain loop and
// handed to the GL.
template <typename Record>
double UploadFloorMs(std::size_t n) {
  const auto t0 = Clock::now();
  std::vector<Record> records(n);
  for (std::size_t k = 0; k < n; ++k) records[k].position.x = static_cast<float>(k);
  std::vector<glm::uvec2> ids(n, glm::uvec2(1u));
  GLuint buffers[2];
  glGenBuffers(2, buffers);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(n * sizeof(Record)), records.data(),
               GL_DYNAMIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(n * sizeof(glm::uvec2)), ids.data(),
               GL_DYNAMIC_DRAW);
  glFinish();
  const auto t1 = Clock::now();
  glDeleteBuffers(2, buffers);
  return Ms(t1 - t0);
}

// Build and upload of a cloud of n points (the entry forgotten before each
// draw), beside the floor of writing and uploading as many records.
void BM_PointCloudBuild(benchmark::State& state) {
  Rig& rig = TheRig();
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::shared_ptr<Form> scene = SceneOf(ChartPanel(5.0f));
  scene->GetFormRefByType("panel_single", false).AddFormMove(PointCloudForm(n));
  const Form& cloud = scene->GetFormRefByType("pointcloud", false);
  const std::uint64_t key = vlt::FirstUuid(cloud);
  double build_ms = 0, floor_ms = 0;
  for (auto _ : state) {
    RendererOpenGL3::forgetFromCache_impl(key, rig.renderer->pointclouds);
    const auto t0 = Clock::now();
    rig.renderer->getPointCloud(cloud);
    glFinish();
    build_ms += Ms(Clock::now() - t0);
    floor_ms += UploadFloorMs<RendererOpenGL3::Bin::DeferredVertex>(n);
  }
  const double iterations = static_cast<double>(state.iterations());
  const double millions = static_cast<double>(n) / 1e6;
  state.counters["build_ms_per_1M"] = build_ms / iterations / millions;
  state.counters["floor_ms_per_1M"] = floor_ms / iterations / millions;
  state.counters["build/floor"] = build_ms / floor_ms;
}
BENCHMARK(BM_PointCloudBuild)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Frames of a cached cloud of n points: the CPU part (walk and draw calls)
// and the GPU part (the end of the frame, which waits for the GL) per point.
void BM_PointCloudFrame(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Form panel = ChartPanel(5.0f);
  panel.AddFormMove(PointCloudForm(n));
  const FrameFigures figures = MeasureFrames(state, *SceneOf(std::move(panel)), [] {});
  const double per_point = static_cast<double>(state.iterations()) * static_cast<double>(n);
  state.counters["cpu_ns_per_point"] = figures.walk_ms * 1e6 / per_point;
  state.counters["gpu_ns_per_point"] = figures.gpu_ms * 1e6 / per_point;
}
BENCHMARK(BM_PointCloudFrame)
    ->Arg(1000000)
    ->Arg(5000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// A line chart's series of n points, as the chart message builds it: a
// curve through "x", "y", "z" in one colour repeated on every row.
Form LineChartForm(std::size_t n) {
  Form vertex = CloudVertices(n);
  Form& color = vertex.GetFormRefByType("color", false);
  for (const char* channel : {"r", "g", "b"}) {
    std::vector<float>& values = color.GetFormRefByType(channel, false).value;
    std::fill(values.begin(), values.end(), 0.5f);
  }
  vertex.AddFormMove(Form("renderable"))->AddFormMove(Form("as_curve"));
  return vertex;
}

// Frames of a line chart of n points: the first frame after its form
// arrives (which every frame cost while charts were binned anew each frame),
// and the frames after it (frame_cpu_ms: the walk and its draw calls, without
// the wait for the GL), each beside the frame of an empty scene.
void BM_LineChartFrame(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Form panel = ChartPanel(5.0f);
  panel.AddFormMove(LineChartForm(n));
  const std::shared_ptr<Form> scene = SceneOf(std::move(panel));
  Rig& rig = TheRig();
  const auto empty = std::make_shared<Form>("scene");
  std::vector<double> first, after, after_walk, floor;
  std::uint64_t after_bytes = 0;
  for (auto _ : state) {
    rig.renderer->clearAllCaches();
    const auto t0 = Clock::now();
    rig.walker->DrawFrame(*scene);
    const auto t1 = Clock::now();
    const std::uint64_t bytes_before = RendererOpenGL3::uploaded_bytes;
    rig.walker->Walk(*scene);
    const auto walked = Clock::now();
    rig.renderer->finalizeFrameDraw();
    const auto t2 = Clock::now();
    after_bytes += RendererOpenGL3::uploaded_bytes - bytes_before;
    rig.walker->DrawFrame(*empty);
    const auto t3 = Clock::now();
    first.push_back(Ms(t1 - t0));
    after.push_back(Ms(t2 - t1));
    after_walk.push_back(Ms(walked - t1));
    floor.push_back(Ms(t3 - t2));
    state.SetIterationTime((t2 - t1).count() * 1e-9);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["first_frame_ms"] = median(first);
  state.counters["frame_ms"] = median(after);
  state.counters["frame_cpu_ms"] = median(after_walk);
  state.counters["empty_frame_ms"] = median(floor);
  state.counters["first/empty"] = median(first) / median(floor);
  state.counters["frame/empty"] = median(after) / median(floor);
  state.counters["upload_bytes/frame"] =
      static_cast<double>(after_bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LineChartFrame)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(7);

// Build and upload of a mesh of n triangles, beside the floor of writing and
// uploading 3n mesh vertices.
void BM_MeshBuild(benchmark::State& state) {
  Rig& rig = TheRig();
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::shared_ptr<Form> scene = SceneOf(ChartPanel(5.0f));
  scene->GetFormRefByType("panel_single", false).AddFormMove(MeshForm(n));
  const Form& mesh = scene->GetFormRefByType("mesh", false);
  double build_ms = 0, floor_ms = 0;
  for (auto _ : state) {
    rig.renderer->clearAllCaches();
    const auto t0 = Clock::now();
    rig.renderer->getMesh(mesh);
    glFinish();
    build_ms += Ms(Clock::now() - t0);
    floor_ms += UploadFloorMs<RendererOpenGL3::MeshBin::DeferredVertex>(3 * n);
  }
  const double iterations = static_cast<double>(state.iterations());
  const double millions = static_cast<double>(n) / 1e6;
  state.counters["build_ms_per_1M_triangles"] = build_ms / iterations / millions;
  state.counters["floor_ms_per_1M_triangles"] = floor_ms / iterations / millions;
  state.counters["build/floor"] = build_ms / floor_ms;
}
BENCHMARK(BM_MeshBuild)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A graph of n nodes in a grid, each with a coloured labelled quad, its
// anchors, a spline to the right and a tensor button, as form text.
std::shared_ptr<Form> GraphScene(int n, bool dynamic) {
  std::ostringstream text;
  text << "<graph><renderable/><hierarchical_layout value=\"1\"/>" << (dynamic ? "<dynamic/>" : "")
       << "<nodes>";
  for (int i = 0; i < n; ++i) {
    const float x = -0.2f + 0.012f * static_cast<float>(i % 32);
    const float y = -0.2f + 0.012f * static_cast<float>(i / 32 % 32);
    auto xyz = [&text](float px, float py) {
      text << "<position><x value=\"" << px << "\"/><y value=\"" << py
           << "\"/><z value=\"0\"/></position>";
    };
    text << "<node><quad_compact><renderable/>";
    xyz(x, y);
    text << "<width value=\"0.008\"/><height value=\"0.008\"/><color_override><r value=\"0.5\"/>"
            "<g value=\"0.2\"/><b value=\"0.7\"/></color_override>"
            "<text word=\"Conv\"><renderable/><font_size value=\"0.002\"/></text>"
            "<quad_anchor_input><vertex>";
    xyz(x, y + 0.004f);
    text << "</vertex></quad_anchor_input><quad_anchor_output><vertex>";
    xyz(x + 0.008f, y + 0.004f);
    text << "<spline><vertex value=\"0,0,0\"><position><x value=\"" << x + 0.008f << ","
         << x + 0.01f << "," << x + 0.012f << "\"/><y value=\"" << y << "," << y << "," << y
         << "\"/><z value=\"0,0,0\"/></position></vertex></spline>"
            "</vertex></quad_anchor_output></quad_compact><buttons><tensor_button>"
            "<quad_compact><renderable/>";
    xyz(x, y - 0.003f);
    text << "<width value=\"0.002\"/><height value=\"0.002\"/>"
            "<texture word=\"images/ui/default_texture.png\"/></quad_compact>"
            "</tensor_button></buttons></node>";
  }
  text << "</nodes></graph>";
  vlt::Converter converter;
  std::shared_ptr<Form> graph = converter.VltStringToForm(text.str(), "", nullptr);
  Form panel = ChartPanel(5.0f, 0.25f);
  panel.AddForm(graph);
  return SceneOf(std::move(panel));
}

// Build and upload of a graph of n nodes, beside the floor of writing and
// uploading as many polygon vertices.
void BM_GraphBuild(benchmark::State& state) {
  Rig& rig = TheRig();
  const auto n = static_cast<int>(state.range(0));
  const std::shared_ptr<Form> scene = GraphScene(n, false);
  const Form& graph = scene->GetFormRefByType("graph", false);
  double build_ms = 0, floor_ms = 0;
  std::size_t vertices = 0;
  for (auto _ : state) {
    rig.renderer->clearAllCaches();
    const auto t0 = Clock::now();
    const RendererOpenGL3::OnnxGraph& entry = rig.renderer->getOnnxGraph(graph);
    glFinish();
    build_ms += Ms(Clock::now() - t0);
    vertices = entry.quads.uploaded_count + entry.anchor_points.uploaded_count +
               entry.font_bin.uploaded_count + entry.curves.size() * 3;
    floor_ms += UploadFloorMs<RendererOpenGL3::Bin::DeferredVertex>(vertices);
  }
  const double iterations = static_cast<double>(state.iterations());
  const double thousands = static_cast<double>(n) / 1000.0;
  state.counters["build_ms_per_1k_nodes"] = build_ms / iterations / thousands;
  state.counters["floor_ms"] = floor_ms / iterations / thousands;
  state.counters["build/floor"] = build_ms / floor_ms;
  state.counters["vertices"] = static_cast<double>(vertices);
}
BENCHMARK(BM_GraphBuild)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs `work` with both standard streams on /dev/null: the model code narrates.
template <typename Work>
void Quietly(Work&& work) {
  std::fflush(stdout);
  std::fflush(stderr);
  const int out = dup(STDOUT_FILENO), err = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  work();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  for (int fd : {out, err, null}) close(fd);
}

// A model written at build time, loaded with the graphviz layout into a panel
// of its own.
std::shared_ptr<Form> ModelScene(const std::string& name) {
  Rig& rig = TheRig();
  std::shared_ptr<Form> model;
  Quietly([&] {
    const std::shared_ptr<ONNXContainer> container = ONNXLoader::LoadONNXModelPath(
        std::string(MODEL_BENCH_DIR) + "/" + name, *rig.core, true, glm::vec3(0.0f));
    model = container->model_form;
  });
  Form panel = ChartPanel(60.0f);
  panel.AddForm(model);
  return SceneOf(std::move(panel));
}

// The first frame of a loaded model's graph: its cache built and uploaded
// (the GL finished), then the rest of the frame that draws it; beside the
// floor of writing and uploading as many polygon vertices as the cache holds.
// "ratio" is the graph's road to the GPU (build and upload) over the floor,
// "frame_ratio" the whole first frame over it; "drawn_ms" is the part of the
// frame every later frame costs as well.
void BM_ModelGraphFirstFrame(benchmark::State& state, const std::string& name) {
  Rig& rig = TheRig();
  const std::shared_ptr<Form> scene = ModelScene(name);
  const Form& graph = scene->GetFormRefByType("graph", false);
  rig.walker->DrawFrame(*scene);  // warm: textures, programs, bin capacities
  double build_ms = 0, drawn_ms = 0, floor_ms = 0;
  std::size_t vertices = 0;
  for (auto _ : state) {
    // A graph never drawn before; the fonts and textures that other forms
    // drew stay, as they do when a model is opened.
    RendererOpenGL3::forgetFromCache_impl(vlt::FirstUuid(graph), rig.renderer->graphs);
    const auto t0 = Clock::now();
    const RendererOpenGL3::OnnxGraph& entry = rig.renderer->getOnnxGraph(graph);
    glFinish();
    const auto t1 = Clock::now();
    rig.walker->DrawFrame(*scene);
    glFinish();
    const auto t2 = Clock::now();
    build_ms += Ms(t1 - t0);
    drawn_ms += Ms(t2 - t1);
    state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    vertices = entry.quads.uploaded_count + entry.anchor_points.uploaded_count +
               entry.edges.uploaded_count + entry.font_bin.uploaded_count +
               entry.execute_button.uploaded_count;
    for (const auto& curve : entry.curves) vertices += curve.uploaded_count;
    for (const auto& [texture, button] : entry.buttons.stable) vertices += button.uploaded_count;
    floor_ms += UploadFloorMs<RendererOpenGL3::Bin::DeferredVertex>(vertices);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["build_ms"] = build_ms / n;
  state.counters["drawn_ms"] = drawn_ms / n;
  state.counters["floor_ms"] = floor_ms / n;
  state.counters["ratio"] = build_ms / floor_ms;
  state.counters["frame_ratio"] = (build_ms + drawn_ms) / floor_ms;
  state.counters["goal"] = 5.0;
  state.counters["vertices"] = static_cast<double>(vertices);
}
// The median of five first frames of each model.
void FirstFrames(benchmark::internal::Benchmark* bench) {
  bench->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
}
BENCHMARK_CAPTURE(BM_ModelGraphFirstFrame, chain_1000, std::string("chain_1000.onnx"))
    ->Apply(FirstFrames);
BENCHMARK_CAPTURE(BM_ModelGraphFirstFrame, if_700, std::string("if_700.onnx"))->Apply(FirstFrames);

// Live GL objects of one kind among the names given out so far.
template <typename IsLive>
long LiveObjects(IsLive is_live, GLuint highest) {
  long live = 0;
  for (GLuint name = 1; name <= highest; ++name) live += is_live(name) ? 1 : 0;
  return live;
}

// 1,000 frames of a dynamic labelled cloud, a dynamic mesh and a dynamic
// graph of 50 nodes: the live
// buffers, vertex arrays and textures before and after.
void BM_DynamicSoak(benchmark::State& state) {
  Rig& rig = TheRig();
  Form cloud = PointCloudForm(1000);
  cloud.AddFormMove(Form("dynamic"));
  Form style("show_text");
  style.AddFormMove(
      Form("source", std::vector<std::string>{"vertex", "position", "x"}, true, true, false));
  cloud.AddFormMove(std::move(style));
  Form mesh = MeshForm(1000);
  mesh.AddFormMove(Form("dynamic"));
  // A small panel: the soak counts objects, not pixels.
  Form panel = ChartPanel(5.0f, 0.25f);
  panel.AddFormMove(std::move(cloud));
  panel.AddFormMove(std::move(mesh));
  const std::shared_ptr<Form> scene = SceneOf(std::move(panel));
  const std::shared_ptr<Form> graph_scene = GraphScene(50, true);
  scene->AddForm(graph_scene->GetSharedFormByType("panel_single"));

  auto census = [] {
    GLuint probe[3];
    glGenBuffers(1, &probe[0]);
    glGenVertexArrays(1, &probe[1]);
    glGenTextures(1, &probe[2]);
    const long buffers = LiveObjects([](GLuint n) { return glIsBuffer(n); }, probe[0] - 1);
    const long arrays = LiveObjects([](GLuint n) { return glIsVertexArray(n); }, probe[1] - 1);
    const long textures = LiveObjects([](GLuint n) { return glIsTexture(n); }, probe[2] - 1);
    glDeleteBuffers(1, &probe[0]);
    glDeleteVertexArrays(1, &probe[1]);
    glDeleteTextures(1, &probe[2]);
    return std::array<long, 3>{buffers, arrays, textures};
  };
  for (int i = 0; i < 2; ++i) rig.walker->DrawFrame(*scene);
  const std::array<long, 3> before = census();
  double frames_ms = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int frame = 0; frame < 1000; ++frame) rig.walker->DrawFrame(*scene);
    frames_ms += Ms(Clock::now() - t0);
  }
  const std::array<long, 3> after = census();
  state.counters["frame_ms"] = frames_ms / 1000.0 / static_cast<double>(state.iterations());
  state.counters["buffers_before"] = static_cast<double>(before[0]);
  state.counters["buffers_after"] = static_cast<double>(after[0]);
  state.counters["arrays_before"] = static_cast<double>(before[1]);
  state.counters["arrays_after"] = static_cast<double>(after[1]);
  state.counters["textures_before"] = static_cast<double>(before[2]);
  state.counters["textures_after"] = static_cast<double>(after[2]);
}
BENCHMARK(BM_DynamicSoak)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
