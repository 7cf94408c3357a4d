// Scene objects from a client's request to the tree: an image of 1024 × 1024
// RGB from a ".npy" buffer, a line chart of 10^6 points, a table of 100,000
// rows of four columns, a lidar point cloud of 10^6 points, an array of
// 64 MB and a mesh of 10^6 vertices from a binary PLY file, each created anew
// in every round.
//
// Parts/* run the request's two halves apart, on this thread:
//   decode_ms: the socket thread's share, the request parsed and its template
//              built by the handler;
//   job_ms:    the main thread's share, the Timeline drain that runs the job
//              putting the object into the tree;
//   floor_ms:  the raw work underneath, in the same round: the ".npy" codec
//              into floats (image, array), a plain loop mapping the points
//              into three arrays (chart), the CSV reader turning every cell
//              into a float (table), the LAS reader filling plain arrays
//              (point cloud), the PLY file's vertices and faces read into
//              plain arrays and its triangles' corners gathered into plain
//              arrays of positions and normals (mesh);
//   ratio:     (decode + job) / floor;
//   memory:    the bytes the object holds in the tree over its payload's
//              bytes (the pixels, the points' floats, the file's records).
// Figures are medians of the rounds.
// Linearity/* alternate a round of a tenth of the rows with one of all of
// them: growth is the median ratio of their times (10 when linear), beside
// that of their floors.
// OverSocket/*: the request sent over IPC to the server in this process
// until the object is registered in the tree, with frames run as the main
// loop does; beside it (floor_ms) a bare nng exchange of the same bytes. There
// is no renderer here: the figure ends at the frame that would first draw it.
//
//   build/bench/api/scene_objects_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../BenchSupport.h"
#include "LasWriter.h"
#include "NngFloor.h"
#include "TreeBytes.h"
#include "form/Form.h"
#include "importers/CsvParser.h"
#include "importers/LasReader.h"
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

// ---- The requests and their floors, each of a number of rows ----

// A request of `rows` rows and the raw work underneath it.
struct Road {
  veltra::Vobj request;
  void (*floor)(const veltra::Vobj&);
  // The bytes the request carries (what the object's memory is held against).
  std::size_t payload = 0;
};

// A request of the type under the benchmark's id, with its floor.
Road NewRoad(const char* type, void (*floor)(const veltra::Vobj&)) {
  Road road;
  road.request.set_id(kId);
  road.request.set_type(type);
  road.floor = floor;
  return road;
}

std::string NpyBytes(const std::vector<std::size_t>& shape, std::size_t word, char kind) {
  cnpy::NpyArray array(shape, word, kind);
  unsigned char* bytes = array.data<unsigned char>();
  for (std::size_t i = 0; i < array.num_bytes(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  return cnpy::npy_bytes(array);
}

// The ".npy" codec into floats: what a tensor form's values need at least.
void NpyFloor(const std::string& bytes) {
  const cnpy::NpyArray array =
      cnpy::load_the_npy_file(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::vector<float> values(array.num_vals);
  if (array.word_size == 1) {
    const unsigned char* source = array.data<unsigned char>();
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(source[i]);
  } else {
    std::memcpy(values.data(), array.data<unsigned char>(), values.size() * sizeof(float));
  }
  benchmark::DoNotOptimize(values.data());
}

void ImageFloor(const veltra::Vobj& request) {
  NpyFloor(request.image().np_array(0));
}

void NumpyFloor(const veltra::Vobj& request) {
  NpyFloor(request.numpy().np_array(0));
}

// An RGB image of `rows` rows of 1024 pixels.
Road ImageRoad(std::size_t rows) {
  Road road = NewRoad("Image", ImageFloor);
  road.request.mutable_image()->add_np_array(NpyBytes({rows, 1024, 3}, 1, 'u'));
  road.payload = rows * 1024 * 3;
  return road;
}

// A float32 array of `rows` rows of 1024 values (64 MB at 16,384 rows).
Road NumpyRoad(std::size_t rows) {
  Road road = NewRoad("Numpy", NumpyFloor);
  road.request.mutable_numpy()->add_np_array(NpyBytes({rows, 1024}, 4, 'f'));
  road.payload = rows * 1024 * 4;
  return road;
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

// A line chart of one series of `rows` points.
Road ChartRoad(std::size_t rows) {
  Road road = NewRoad("Chart", ChartFloor);
  road.request.mutable_chart()->set_visual_type("Line");
  road.request.mutable_chart()->set_title("bench");
  veltra::Metric_Proto& series = *road.request.mutable_chart()->add_metrics();
  for (std::size_t i = 0; i < rows; ++i)
    series.add_points_y(std::sin(static_cast<float>(i) * 0.001f));
  road.payload = rows * sizeof(float);
  return road;
}

// Data files written once per run and size, removed at its end.
struct DataFiles {
  ~DataFiles() { fs::remove_all(folder); }
  const fs::path folder = vlt::test::MakeTempDir("veltra-scene-bench");
};

const fs::path& DataFolder() {
  static const DataFiles files;
  return files.folder;
}

std::string TablePath(std::size_t rows) {
  const std::string path = (DataFolder() / ("table-" + std::to_string(rows) + ".csv")).string();
  if (!fs::exists(path)) {
    std::ofstream out(path);
    out << "id,x,y,label\n";
    for (std::size_t i = 0; i < rows; ++i)
      out << i << "," << static_cast<double>(i) * 0.5 << "," << (i % 97) << ",row" << i << "\n";
  }
  return path;
}

void TableFloor(const veltra::Vobj& request) {
  const csv::Parser parser(request.filepath(0));
  std::vector<float> cells;
  cells.reserve(parser.rowCount() * parser.columnCount());
  for (std::size_t r = 0; r < parser.rowCount(); ++r) {
    const csv::Row row = parser.getRow(r);
    for (std::size_t c = 0; c < row.size(); ++c)
      cells.push_back(std::strtof(std::string(row[c]).c_str(), nullptr));
  }
  benchmark::DoNotOptimize(cells.data());
}

// A table of `rows` rows of four columns, by path.
Road TableRoad(std::size_t rows) {
  Road road = NewRoad("Table", TableFloor);
  road.request.add_filepath(TablePath(rows));
  road.request.mutable_table()->mutable_header()->set_value(0);
  road.payload = fs::file_size(road.request.filepath(0));
  return road;
}

std::string ScanPath(std::size_t points) {
  const std::string path = (DataFolder() / ("scan-" + std::to_string(points) + ".las")).string();
  if (!fs::exists(path)) {
    las::test::LasFile file;
    file.format = 3;
    file.records = las::test::MakeRecords(3, 0, points, 1);
    las::test::WriteFile(path, las::test::WriteLas(file));
  }
  return path;
}

// The file's points read into the plain arrays a cloud's forms hold.
void PointCloudFloor(const veltra::Vobj& request) {
  std::ifstream file(request.filepath(0), std::ios::binary);
  las::Reader reader(file);
  std::vector<float> x, y, z, intensity, r, g, b;
  const std::size_t n = reader.PointCapacity();
  for (auto* values : {&x, &y, &z, &intensity, &r, &g, &b}) values->reserve(n);
  while (reader.ReadNextPoint()) {
    const las::Point& point = reader.GetPoint();
    x.push_back(static_cast<float>(point.GetX()));
    y.push_back(static_cast<float>(point.GetZ()));
    z.push_back(static_cast<float>(point.GetY()));
    intensity.push_back(point.GetIntensity());
    r.push_back(point.GetColor().red);
    g.push_back(point.GetColor().green);
    b.push_back(point.GetColor().blue);
  }
  benchmark::DoNotOptimize(x.data());
}

// A lidar scan of `points` points of format 3, by path.
Road PointCloudRoad(std::size_t points) {
  Road road = NewRoad("PointCloud", PointCloudFloor);
  road.request.add_filepath(ScanPath(points));
  road.payload = points * las::test::BaseRecordLength(3);
  return road;
}

// A grid of `side`² vertices and two triangles per cell, binary little-endian.
std::string MeshPath(std::size_t vertices) {
  const int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(vertices))));
  const std::string path = (DataFolder() / ("grid-" + std::to_string(vertices) + ".ply")).string();
  if (fs::exists(path)) return path;
  bench::WriteGridPly(path, side);
  return path;
}

// The file's vertices and faces read into plain arrays, and every
// triangle's corners gathered into plain arrays of positions and of the
// triangle's normal, the arrays a mesh's vertex forms hold. The grid's layout
// is known: floats x, y, z, then a one-byte count and three 32-bit indices
// per face.
void MeshFloor(const veltra::Vobj& request) {
  std::ifstream file(request.filepath(0), std::ios::binary);
  std::string line;
  std::size_t vertices = 0, faces = 0;
  while (std::getline(file, line) && line != "end_header") {
    if (line.rfind("element vertex ", 0) == 0) vertices = std::stoul(line.substr(15));
    if (line.rfind("element face ", 0) == 0) faces = std::stoul(line.substr(13));
  }
  std::vector<float> points(vertices * 3);
  file.read(reinterpret_cast<char*>(points.data()),
            static_cast<std::streamsize>(points.size() * 4));
  std::vector<char> records(faces * 13);
  file.read(records.data(), static_cast<std::streamsize>(records.size()));
  std::vector<float> positions(faces * 9), normals(faces * 9);
  for (std::size_t f = 0; f < faces; ++f) {
    std::uint32_t corner[3];
    std::memcpy(corner, records.data() + f * 13 + 1, sizeof corner);
    const float* p[3];
    for (int k = 0; k < 3; ++k) {
      p[k] = &points[3 * std::min<std::size_t>(corner[k], vertices - 1)];
      std::memcpy(&positions[9 * f + 3 * k], p[k], 3 * sizeof(float));
    }
    const float u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const float v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                        u[0] * v[1] - u[1] * v[0]};
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int k = 0; k < 3; ++k) {
      for (int c = 0; c < 3; ++c) normals[9 * f + 3 * k + c] = length > 0 ? n[c] / length : 0;
    }
  }
  benchmark::DoNotOptimize(positions.data());
  benchmark::DoNotOptimize(normals.data());
}

// A mesh of `vertices` vertices, by path.
Road MeshRoad(std::size_t vertices) {
  Road road = NewRoad("Mesh", MeshFloor);
  road.request.add_filepath(MeshPath(vertices));
  road.payload = fs::file_size(road.request.filepath(0));
  return road;
}

// ---- The measures ----

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

vlt::test::ApiServer& Server() {
  static vlt::test::ApiServer server;
  return server;
}

void ClearScene(vlt::test::ApiServer& server) {
  server.master->dispatcher.HandleClearUniverseSync();
  server.Frame();
}

// One request through both halves, on this thread, beside its floor.
struct Round {
  double decode = 0, job = 0, floor = 0;
  std::size_t bytes = 0;
  bool placed = false;
};

Round RunRound(const Road& road, const std::string& bytes) {
  vlt::test::ApiServer& server = Server();
  DispatchUI& dispatch = server.master->dispatcher;
  ClearScene(server);
  Round round;
  const auto start = Clock::now();
  veltra::Vobj parsed;
  parsed.ParseFromString(bytes);
  dispatch.Route(parsed, nullptr, false);
  const auto decoded = Clock::now();
  server.core.timeline->ProcessTimeline();
  const auto placed = Clock::now();
  road.floor(road.request);
  const auto floored = Clock::now();
  round.decode = Seconds(start, decoded);
  round.job = Seconds(decoded, placed);
  round.floor = Seconds(placed, floored);
  if (const std::shared_ptr<Form> object = dispatch.LookupId(kId)) {
    round.placed = true;
    round.bytes = bench::TreeBytes(*object);
  }
  return round;
}

// The request's two halves, medians of the rounds:
//   decode_ms, job_ms, floor_ms and ratio = (decode + job) / floor, per round;
//   memory = the object's own bytes in the tree / the request's payload bytes.
void Parts(benchmark::State& state, Road (*make)(std::size_t), std::size_t rows) {
  const Road road = make(rows);
  const std::string bytes = road.request.SerializeAsString();
  std::vector<double> decode, job, floor, ratio;
  double memory = 0;
  for (auto _ : state) {
    const Round round = RunRound(road, bytes);
    if (!round.placed) state.SkipWithError("the object did not reach the tree");
    decode.push_back(round.decode * 1e3);
    job.push_back(round.job * 1e3);
    floor.push_back(round.floor * 1e3);
    ratio.push_back((round.decode + round.job) / round.floor);
    memory = static_cast<double>(round.bytes) / static_cast<double>(road.payload);
    state.SetIterationTime(round.decode + round.job);
  }
  state.counters["decode_ms"] = Median(decode);
  state.counters["job_ms"] = Median(job);
  state.counters["floor_ms"] = Median(floor);
  state.counters["ratio"] = Median(ratio);
  state.counters["memory"] = memory;
  ClearScene(Server());
}

// Linearity: a round of `rows` and one of a tenth of them, alternating;
// growth = the median of (time of all rows / time of a tenth), 10 when linear.
void Linearity(benchmark::State& state, Road (*make)(std::size_t), std::size_t rows) {
  const Road large = make(rows), small = make(rows / 10);
  const std::string large_bytes = large.request.SerializeAsString();
  const std::string small_bytes = small.request.SerializeAsString();
  std::vector<double> growth, floor_growth;
  for (auto _ : state) {
    const Round a = RunRound(small, small_bytes);
    const Round b = RunRound(large, large_bytes);
    if (!a.placed || !b.placed) state.SkipWithError("the object did not reach the tree");
    growth.push_back((b.decode + b.job) / (a.decode + a.job));
    floor_growth.push_back(b.floor / a.floor);
    state.SetIterationTime(b.decode + b.job);
  }
  state.counters["growth"] = Median(growth);
  state.counters["floor_growth"] = Median(floor_growth);
  ClearScene(Server());
}

void OverSocket(benchmark::State& state, Road (*make)(std::size_t), std::size_t rows) {
  const veltra::Vobj request = make(rows).request;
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

constexpr std::size_t kImageRows = 1024;
constexpr std::size_t kChartPoints = 1'000'000;
constexpr std::size_t kTableRows = 100'000;
constexpr std::size_t kCloudPoints = 1'000'000;
constexpr std::size_t kNumpyRows = 16'384;
constexpr std::size_t kMeshVertices = 1'000'000;

// Each road as Parts/<road>, Linearity/<road> and OverSocket/<road>.
#define VELTRA_ROAD(measure, road, rounds, ...) \
  BENCHMARK_CAPTURE(measure, road, __VA_ARGS__) \
      ->UseManualTime()                         \
      ->Unit(benchmark::kMillisecond)           \
      ->Iterations(rounds)
VELTRA_ROAD(Parts, Image, 10, ImageRoad, kImageRows);
VELTRA_ROAD(Parts, LineChart, 10, ChartRoad, kChartPoints);
VELTRA_ROAD(Parts, Table, 5, TableRoad, kTableRows);
VELTRA_ROAD(Parts, PointCloud, 5, PointCloudRoad, kCloudPoints);
VELTRA_ROAD(Parts, Numpy, 5, NumpyRoad, kNumpyRows);
VELTRA_ROAD(Parts, Mesh, 5, MeshRoad, kMeshVertices);
VELTRA_ROAD(Parts, Mesh100k, 5, MeshRoad, kMeshVertices / 10);
VELTRA_ROAD(Linearity, Image, 7, ImageRoad, 1000);
VELTRA_ROAD(Linearity, LineChart, 7, ChartRoad, kChartPoints);
VELTRA_ROAD(Linearity, Table, 5, TableRoad, kTableRows);
VELTRA_ROAD(Linearity, PointCloud, 5, PointCloudRoad, kCloudPoints);
VELTRA_ROAD(Linearity, Numpy, 5, NumpyRoad, kNumpyRows);
VELTRA_ROAD(Linearity, Mesh, 5, MeshRoad, kMeshVertices);
VELTRA_ROAD(OverSocket, Image, 10, ImageRoad, kImageRows);
VELTRA_ROAD(OverSocket, LineChart, 10, ChartRoad, kChartPoints);
VELTRA_ROAD(OverSocket, Table, 5, TableRoad, kTableRows);
VELTRA_ROAD(OverSocket, PointCloud, 5, PointCloudRoad, kCloudPoints);
VELTRA_ROAD(OverSocket, Numpy, 5, NumpyRoad, kNumpyRows);
VELTRA_ROAD(OverSocket, Mesh, 5, MeshRoad, kMeshVertices);

}  // namespace
