// Scene objects from a client's request to the tree: an image of 1024 × 1024
// RGB from a ".npy" buffer, a line chart of 10^6 points and a table of
// 100,000 rows, each created anew in every iteration.
//
// BM_*Parts run the request's two halves apart, on this thread:
//   decode_ms: the socket thread's share, the request parsed and its template
//              built by the handler;
//   job_ms:    the main thread's share, the Timeline drain that runs the job
//              putting the object into the tree;
//   floor_ms:  the raw work underneath, in the same iteration: the ".npy"
//              codec into floats (image), a plain loop mapping the points
//              into three arrays (chart), the CSV reader turning every cell
//              into a float (table);
//   ratio = (decode + job) / floor.
// BM_*OverSocket: the request sent over IPC to the server in this process
// until the object is registered in the tree, with frames run as the main
// loop does; beside it (floor_ms) a bare nng exchange of the same bytes. There
// is no renderer here: the figure ends at the frame that would first draw it.
//
//   build/bench/api/scene_objects_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "NngFloor.h"
#include "form/Form.h"
#include "importers/CsvParser.h"
#include "importers/NpyReader.h"
#include "support/ApiServer.h"
#include "support/Process.h"
#include "transform/Timeline.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

constexpr std::uint64_t kId = 77;

// ---- The three requests and their floors ----

veltra::Vobj ImageRequest() {
  cnpy::NpyArray pixels({1024, 1024, 3}, 1, 'u');
  for (std::size_t i = 0; i < pixels.num_vals; ++i)
    pixels.data<unsigned char>()[i] = static_cast<unsigned char>(i * 7);
  veltra::Vobj request;
  request.set_id(kId);
  request.set_type("Image");
  request.mutable_image()->add_np_array(cnpy::npy_bytes(pixels));
  return request;
}

void ImageFloor(const veltra::Vobj& request) {
  const std::string& bytes = request.image().np_array(0);
  const cnpy::NpyArray array =
      cnpy::load_the_npy_file(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::vector<float> values(array.num_vals);
  const unsigned char* source = array.data<unsigned char>();
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(source[i]);
  benchmark::DoNotOptimize(values.data());
}

constexpr int kChartPoints = 1'000'000;

veltra::Vobj ChartRequest() {
  veltra::Vobj request;
  request.set_id(kId);
  request.set_type("Chart");
  request.mutable_chart()->set_visual_type("Line");
  request.mutable_chart()->set_title("bench");
  veltra::Metric_Proto& series = *request.mutable_chart()->add_metrics();
  for (int i = 0; i < kChartPoints; ++i)
    series.add_points_y(std::sin(static_cast<float>(i) * 0.001f));
  return request;
}

void ChartFloor(const veltra::Vobj& request) {
  const auto& points = request.chart().metrics(0).points_y();
  float lo = points[0], hi = points[0];
  for (float v : points) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  const int n = points.size();
  std::vector<float> x(static_cast<std::size_t>(n)), y(x.size()), z(x.size());
  for (int i = 0; i < n; ++i) {
    x[static_cast<std::size_t>(i)] = static_cast<float>(i) * (20.0f / static_cast<float>(n));
    y[static_cast<std::size_t>(i)] = (points[i] - lo) / (hi - lo) * 10.0f;
  }
  benchmark::DoNotOptimize(x.data());
  benchmark::DoNotOptimize(y.data());
  benchmark::DoNotOptimize(z.data());
}

constexpr int kTableRows = 100'000;

// The table's CSV file, written once per run and removed at its end.
struct TableFile {
  TableFile() {
    std::ofstream out(path);
    out << "id,x,y,label\n";
    for (int i = 0; i < kTableRows; ++i)
      out << i << "," << i * 0.5 << "," << (i % 97) << ",row" << i << "\n";
  }
  ~TableFile() { fs::remove_all(folder); }

  const fs::path folder = vlt::test::MakeTempDir("veltra-scene-bench");
  const std::string path = (folder / "table.csv").string();
};

const std::string& TablePath() {
  static const TableFile file;
  return file.path;
}

veltra::Vobj TableRequest() {
  veltra::Vobj request;
  request.set_id(kId);
  request.set_type("Table");
  request.add_filepath(TablePath());
  request.mutable_table()->mutable_header()->set_value(0);
  return request;
}

void TableFloor(const veltra::Vobj&) {
  const csv::Parser parser(TablePath());
  std::vector<float> cells;
  cells.reserve(parser.rowCount() * parser.columnCount());
  for (std::size_t r = 0; r < parser.rowCount(); ++r) {
    const csv::Row row = parser.getRow(r);
    for (std::size_t c = 0; c < row.size(); ++c)
      cells.push_back(std::strtof(std::string(row[c]).c_str(), nullptr));
  }
  benchmark::DoNotOptimize(cells.data());
}

// ---- The two measures ----

vlt::test::ApiServer& Server() {
  static vlt::test::ApiServer server;
  return server;
}

void ClearScene(vlt::test::ApiServer& server) {
  server.master->dispatcher.HandleClearUniverseSync();
  server.Frame();
}

void Parts(benchmark::State& state, const veltra::Vobj& request,
           void (*floor)(const veltra::Vobj&)) {
  vlt::test::ApiServer& server = Server();
  DispatchUI& dispatch = server.master->dispatcher;
  const std::string bytes = request.SerializeAsString();
  double decode = 0, job = 0, floor_total = 0;
  for (auto _ : state) {
    ClearScene(server);
    const auto start = Clock::now();
    veltra::Vobj parsed;
    parsed.ParseFromString(bytes);
    dispatch.Route(parsed, nullptr, false);
    const auto decoded = Clock::now();
    server.core.timeline->ProcessTimeline();
    const auto placed = Clock::now();
    if (!dispatch.LookupId(kId)) state.SkipWithError("the object did not reach the tree");
    floor(request);
    const auto floored = Clock::now();
    decode += Seconds(start, decoded);
    job += Seconds(decoded, placed);
    floor_total += Seconds(placed, floored);
    state.SetIterationTime(Seconds(start, placed));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["decode_ms"] = decode / n * 1e3;
  state.counters["job_ms"] = job / n * 1e3;
  state.counters["floor_ms"] = floor_total / n * 1e3;
  state.counters["ratio"] = (decode + job) / floor_total;
  ClearScene(server);
}

void OverSocket(benchmark::State& state, const veltra::Vobj& request) {
  vlt::test::ApiServer& server = Server();
  DispatchUI& dispatch = server.master->dispatcher;
  static vlt::bench::BareServer bare(vlt::test::FreshIpcUrl());
  vlt::test::ApiClient client(server.url);
  vlt::bench::Requester floor_client(bare.url());
  const std::string bytes = request.SerializeAsString();
  floor_client.Exchange(bytes);
  double floor_total = 0;
  for (auto _ : state) {
    ClearScene(server);
    const auto start = Clock::now();
    client.SendBytes(bytes);
    while (!dispatch.LookupId(kId)) server.Frame();
    const auto shown = Clock::now();
    client.ReceiveBytes(server);
    const auto floor_start = Clock::now();
    floor_client.Exchange(bytes);
    floor_total += Seconds(floor_start, Clock::now());
    state.SetIterationTime(Seconds(start, shown));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["floor_ms"] = floor_total / n * 1e3;
  ClearScene(server);
}

void BM_ImageParts(benchmark::State& state) {
  Parts(state, ImageRequest(), ImageFloor);
}
void BM_LineChartParts(benchmark::State& state) {
  Parts(state, ChartRequest(), ChartFloor);
}
void BM_TableParts(benchmark::State& state) {
  Parts(state, TableRequest(), TableFloor);
}
void BM_ImageOverSocket(benchmark::State& state) {
  OverSocket(state, ImageRequest());
}
void BM_LineChartOverSocket(benchmark::State& state) {
  OverSocket(state, ChartRequest());
}
void BM_TableOverSocket(benchmark::State& state) {
  OverSocket(state, TableRequest());
}

BENCHMARK(BM_ImageParts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LineChartParts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_TableParts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ImageOverSocket)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LineChartOverSocket)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_TableOverSocket)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
