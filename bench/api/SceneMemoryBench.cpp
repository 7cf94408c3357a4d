// What a chart and a point cloud of 10^6 points hold in the program's memory,
// sent over the real API socket and drawn by the program's own walk under
// Xvfb (with Mesa's software driver the GPU's buffers are process memory too):
// the growth of the process's resident memory once the object is in the tree
// and once it has been drawn, against its payload (the chart's points_y
// floats; the cloud's LAS records). The floor is the growth from keeping the
// payload as one plain array, measured in the same run.
//
//   build/bench/api/scene_memory_bench
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DrawnScene.h"
#include "LasWriter.h"
#include "api/DispatchUI.h"
#include "api/Master.h"
#include "form/Form.h"
#include "host/LayoutManager.h"
#include "support/ApiServer.h"
#include "support/Process.h"
#include "veltra/proto/vobj.pb.h"

namespace {

namespace fs = std::filesystem;

double ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  double kib = 0;
  while (status >> key) {
    if (key == "VmRSS:" && status >> kib) return kib * 1024;
  }
  return 0;
}

constexpr std::size_t kPoints = 1'000'000;
constexpr std::uint64_t kObject = 3;

struct Scene : vlt::bench::DrawnScene {
  Scene() : DrawnScene(std::string()) {
    layout = std::make_unique<LayoutManager>(server.core, 1280, 720, "V10");
    glfwSetWindowSize(layout->renderer->getWindow(), 640, 360);
    layout->renderer->onWindowResize();
    client = ClientWithViewPanel();
  }
  ~Scene() {
    client.reset();
    layout.reset();
  }
  // Sends the request and runs frames of the API's core until the object is in the tree.
  bool Place(const veltra::Vobj& request) {
    client->Request(request, server);
    for (int frames = 0; frames < 2000 && !server.master->dispatcher.LookupId(kObject); ++frames)
      server.Frame();
    return server.master->dispatcher.LookupId(kObject) != nullptr;
  }
  void Draw() {
    std::shared_ptr<Form> panel = server.master->dispatcher.LookupId(1);
    for (int i = 0; i < 3; ++i) layout->draw(*panel);
  }

  std::unique_ptr<vlt::test::ApiClient> client;
  std::unique_ptr<LayoutManager> layout;
};

veltra::Vobj ChartRequest(std::size_t& payload) {
  veltra::Vobj request;
  request.set_id(kObject);
  request.set_type("Chart");
  request.mutable_panel_id()->set_value(1);
  request.mutable_chart()->set_visual_type("Line");
  request.mutable_chart()->set_title("bench");
  veltra::Metric_Proto& series = *request.mutable_chart()->add_metrics();
  for (std::size_t i = 0; i < kPoints; ++i)
    series.add_points_y(std::sin(static_cast<float>(i) * 0.001f));
  payload = kPoints * sizeof(float);
  return request;
}

veltra::Vobj CloudRequest(std::size_t& payload) {
  static const fs::path folder = vlt::test::MakeTempDir("veltra-memory-bench");
  const fs::path path = folder / "scan.las";
  if (!fs::exists(path)) {
    las::test::LasFile file;
    file.format = 3;
    file.records = las::test::MakeRecords(3, 0, kPoints, 1);
    las::test::WriteFile(path, las::test::WriteLas(file));
  }
  veltra::Vobj request;
  request.set_id(kObject);
  request.set_type("PointCloud");
  request.mutable_panel_id()->set_value(1);
  request.add_filepath(path.string());
  payload = kPoints * las::test::BaseRecordLength(3);
  return request;
}

// range(0): 0 the chart, 1 the cloud.
void BM_DrawnObjectMemory(benchmark::State& state) {
  std::size_t payload = 0;
  const veltra::Vobj request = state.range(0) == 0 ? ChartRequest(payload) : CloudRequest(payload);
  double floor = 0, tree = 0, drawn = 0;
  for (auto _ : state) {
    malloc_trim(0);
    const double start = ResidentBytes();
    std::vector<char> plain(payload, 1);
    benchmark::DoNotOptimize(plain.data());
    floor = (ResidentBytes() - start) / static_cast<double>(payload);
    std::vector<char>().swap(plain);

    Scene scene;
    scene.Draw();
    // What building the scene freed goes back first, so that the growth is the object's.
    malloc_trim(0);
    const double empty = ResidentBytes();
    if (!scene.Place(request)) {
      state.SkipWithError("the object did not reach the tree");
      break;
    }
    tree = (ResidentBytes() - empty) / static_cast<double>(payload);
    scene.Draw();
    drawn = (ResidentBytes() - empty) / static_cast<double>(payload);
  }
  state.counters["payload_MiB"] = static_cast<double>(payload) / (1 << 20);
  state.counters["floor"] = floor;
  state.counters["tree/payload"] = tree;
  state.counters["drawn/payload"] = drawn;
}
BENCHMARK(BM_DrawnObjectMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
