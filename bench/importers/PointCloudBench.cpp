// Lidar and mesh imports against their floors: LAS and LAZ read rates in
// points per second beside reading the raw file, our LAZ decoder beside
// laz-perf under node on the same file, the whole lidar import into forms,
// and mesh building per million triangles beside copying the same numbers.
#include <assimp/mesh.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LasWriter.h"
#include "form/Form.h"
#include "importers/Assimp.h"
#include "importers/LasReader.h"
#include "importers/LidarDataLoad.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPoints = 1000000;
constexpr std::size_t kImportPoints = 250000;

// A scan of format 3 written once per process, plain and compressed.
const std::string& ScanFile(bool compressed, std::size_t points) {
  static std::map<std::pair<bool, std::size_t>, std::string> files;
  std::string& path = files[{compressed, points}];
  if (path.empty()) {
    las::test::LasFile file;
    file.format = 3;
    file.records = las::test::MakeRecords(3, 0, points, 1);
    file.compressed = compressed;
    path = (fs::temp_directory_path() /
            ("veltra-bench-" + std::to_string(points) + (compressed ? ".laz" : ".las")))
               .string();
    las::test::WriteFile(path, las::test::WriteLas(file));
  }
  return path;
}

void ReportRate(benchmark::State& state, std::size_t points, const std::string& path) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * points));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(path)));
}

// The floor: the file's bytes into memory.
void BM_RawFileRead(benchmark::State& state) {
  const std::string& path = ScanFile(state.range(0) != 0, kPoints);
  std::vector<char> bytes(fs::file_size(path));
  for (auto _ : state) {
    std::ifstream file(path, std::ios::binary);
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    benchmark::DoNotOptimize(bytes.data());
  }
  ReportRate(state, kPoints, path);
}
BENCHMARK(BM_RawFileRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LasReader(benchmark::State& state) {
  const std::string& path = ScanFile(state.range(0) != 0, kPoints);
  for (auto _ : state) {
    std::ifstream file(path, std::ios::binary);
    las::Reader reader(file);
    double sum = 0;
    while (reader.ReadNextPoint()) sum += reader.GetPoint().GetX();
    benchmark::DoNotOptimize(sum);
  }
  ReportRate(state, kPoints, path);
}
BENCHMARK(BM_LasReader)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// laz-perf decoding the same LAZ file under node, timed by node itself.
void BM_LazPerfUnderNode(benchmark::State& state) {
  const std::string& path = ScanFile(true, kPoints);
  const std::string command =
      "node " BENCH_DIR "/lazperf_time.js " LAZPERF_DIR " " + path + " 3 2>/dev/null";
  double rate = 0;
  for (auto _ : state) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char line[64] = {};
    if (!pipe || std::fgets(line, sizeof line, pipe.get()) == nullptr) {
      state.SkipWithError("node or laz-perf missing");
      return;
    }
    rate = std::atof(line);
  }
  state.counters["lazperf_points_per_s"] = rate;
}
BENCHMARK(BM_LazPerfUnderNode)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole import: points into a fused form tree.
void BM_LoadLidar(benchmark::State& state) {
  const std::string& path = ScanFile(state.range(0) != 0, kImportPoints);
  for (auto _ : state) benchmark::DoNotOptimize(Lidar::loadLidar(path));
  ReportRate(state, kImportPoints, path);
}
BENCHMARK(BM_LoadLidar)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A mesh of a million triangles over a grid of vertices with normals and UVs.
std::unique_ptr<aiMesh> GridMesh(unsigned triangles) {
  auto mesh = std::make_unique<aiMesh>();
  const unsigned side = 1024;
  mesh->mNumVertices = side * side;
  mesh->mVertices = new aiVector3D[mesh->mNumVertices];
  mesh->mNormals = new aiVector3D[mesh->mNumVertices];
  mesh->mTextureCoords[0] = new aiVector3D[mesh->mNumVertices];
  mesh->mNumUVComponents[0] = 2;
  for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
    mesh->mVertices[v] = aiVector3D(static_cast<float>(v % side), static_cast<float>(v / side), 0);
    mesh->mNormals[v] = aiVector3D(0, 0, 1);
    mesh->mTextureCoords[0][v] =
        aiVector3D(static_cast<float>(v % side) / side, static_cast<float>(v / side) / side, 0);
  }
  mesh->mNumFaces = triangles;
  mesh->mFaces = new aiFace[triangles];
  for (unsigned f = 0; f < triangles; ++f) {
    const unsigned cell = (f / 2) % ((side - 1) * (side - 1));
    const unsigned base = cell / (side - 1) * side + cell % (side - 1);
    aiFace& face = mesh->mFaces[f];
    face.mNumIndices = 3;
    face.mIndices = new unsigned[3]{base, base + 1 + (f % 2) * side, base + side};
  }
  return mesh;
}

constexpr unsigned kTriangles = 1000000;

void BM_MeshBuild(benchmark::State& state) {
  static const std::unique_ptr<aiMesh> mesh = GridMesh(kTriangles);
  for (auto _ : state) benchmark::DoNotOptimize(faceLoader(mesh.get()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTriangles));
}
BENCHMARK(BM_MeshBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of a mesh build: the same attribute numbers gathered into plain arrays.
void BM_MeshGatherFloor(benchmark::State& state) {
  static const std::unique_ptr<aiMesh> mesh = GridMesh(kTriangles);
  for (auto _ : state) {
    std::vector<std::vector<float>> arrays(3 * 8);
    for (auto& array : arrays) array.reserve(kTriangles);
    for (unsigned f = 0; f < kTriangles; ++f) {
      for (unsigned k = 0; k < 3; ++k) {
        const unsigned v = mesh->mFaces[f].mIndices[k];
        const float values[8] = {mesh->mVertices[v].x,         mesh->mVertices[v].y,
                                 mesh->mVertices[v].z,         mesh->mNormals[v].x,
                                 mesh->mNormals[v].y,          mesh->mNormals[v].z,
                                 mesh->mTextureCoords[0][v].x, mesh->mTextureCoords[0][v].y};
        for (int a = 0; a < 8; ++a) arrays[k * 8 + a].push_back(values[a]);
      }
    }
    benchmark::DoNotOptimize(arrays.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTriangles));
}
BENCHMARK(BM_MeshGatherFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
