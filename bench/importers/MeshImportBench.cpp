// What reading meshes in the import child costs: each file imported with
// assimp in this process (the floor) and through the child process, which
// adds the process start, the scene record and its reading back. Files: a
// binary PLY of 1,000,000 vertices and a glTF scene of 400 meshes in 400
// nodes, both written here, and a single triangle for the fixed cost of the
// child alone. Compare each pair's times: the child's over the
// floor's is the ratio the guard costs. The program reads PLY files with a
// reader of its own, in its own process (BM_Ply_OurReader, the same tree).
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <assimp/Importer.hpp>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../BenchSupport.h"
#include "form/Form.h"
#include "importers/Assimp.h"

namespace {

namespace fs = std::filesystem;

constexpr int kGridSide = 1000;  // vertices per side: 1,000,000 in all
constexpr int kSceneMeshes = 400;

fs::path Folder() {
  static const fs::path folder = [] {
    fs::path path = fs::temp_directory_path() / "veltra-mesh-bench";
    fs::create_directories(path);
    return path;
  }();
  return folder;
}

// A grid of kGridSide² vertices and two triangles per cell, binary little-endian.
const std::string& PlyFile() {
  static const std::string path = [] {
    const std::string file = (Folder() / "grid.ply").string();
    bench::WriteGridPly(file, kGridSide);
    return file;
  }();
  return path;
}

// kGridSide² points of three floats, binary little-endian, without faces.
const std::string& CloudFile() {
  static const std::string path = [] {
    const std::string file = (Folder() / "cloud.ply").string();
    std::ofstream out(file, std::ios::binary);
    const int points = kGridSide * kGridSide;
    out << "ply\nformat binary_little_endian 1.0\nelement vertex " << points
        << "\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
    for (int i = 0; i < points; ++i) {
      const float v[3] = {float(i % kGridSide), float(i / kGridSide), std::sin(i * 0.01f)};
      out.write(reinterpret_cast<const char*>(v), sizeof v);
    }
    return file;
  }();
  return path;
}

// kSceneMeshes boxes, each its own mesh and node with a material, sharing one buffer file.
const std::string& GltfFile() {
  static const std::string path = [] {
    const float positions[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                   {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const std::uint16_t indices[36] = {0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6, 0, 4, 5, 0, 5, 1,
                                       1, 5, 6, 1, 6, 2, 2, 6, 7, 2, 7, 3, 3, 7, 4, 3, 4, 0};
    {
      std::ofstream bin(Folder() / "boxes.bin", std::ios::binary);
      bin.write(reinterpret_cast<const char*>(positions), sizeof positions);
      bin.write(reinterpret_cast<const char*>(indices), sizeof indices);
    }
    std::string meshes, nodes, list;
    for (int i = 0; i < kSceneMeshes; ++i) {
      const std::string sep = i == 0 ? "" : ",";
      meshes += sep + R"({"primitives":[{"attributes":{"POSITION":0},"indices":1,"material":)" +
                std::to_string(i % 8) + "}]}";
      nodes += sep + R"({"mesh":)" + std::to_string(i) + R"(,"translation":[)" +
               std::to_string(i % 20 * 2) + "," + std::to_string(i / 20 * 2) + ",0]}";
      list += sep + std::to_string(i);
    }
    std::string materials;
    for (int m = 0; m < 8; ++m) {
      materials += std::string(m == 0 ? "" : ",") +
                   R"({"pbrMetallicRoughness":{"baseColorFactor":[0.5,0.2,0.1,1]},"name":"m)" +
                   std::to_string(m) + "\"}";
    }
    const std::string file = (Folder() / "boxes.gltf").string();
    std::ofstream out(file);
    out << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[)" << list
        << R"(]}],"nodes":[)" << nodes << R"(],"meshes":[)" << meshes << R"(],"materials":[)"
        << materials << R"(],"buffers":[{"uri":"boxes.bin","byteLength":168}],"bufferViews":[)"
        << R"({"buffer":0,"byteOffset":0,"byteLength":96},{"buffer":0,"byteOffset":96,"byteLength":72}],)"
        << R"("accessors":[{"bufferView":0,"componentType":5126,"count":8,"type":"VEC3",)"
        << R"("min":[0,0,0],"max":[1,1,1]},{"bufferView":1,"componentType":5123,"count":36,"type":"SCALAR"}]})";
    return file;
  }();
  return path;
}

void InProcess(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, kAssimpImportFlags);
    std::shared_ptr<Form> tree = formsOfScene(scene, path, false);
    if (!tree) state.SkipWithError("the file did not import");
    benchmark::DoNotOptimize(tree);
  }
}

void InChild(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    std::shared_ptr<Form> tree = loadWithAssimp(path, false);
    if (!tree) state.SkipWithError("the file did not import");
    benchmark::DoNotOptimize(tree);
  }
}

// One triangle: what starting the child costs on its own.
const std::string& TinyFile() {
  static const std::string path = [] {
    const std::string file = (Folder() / "triangle.obj").string();
    std::ofstream(file) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    return file;
  }();
  return path;
}

void BM_TinyFloor_InProcess(benchmark::State& state) {
  InProcess(state, TinyFile());
}
void BM_Tiny_InChild(benchmark::State& state) {
  InChild(state, TinyFile());
}
BENCHMARK(BM_TinyFloor_InProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tiny_InChild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlyFloor_InProcess(benchmark::State& state) {
  InProcess(state, PlyFile());
}
void BM_Ply_InChild(benchmark::State& state) {
  InChild(state, PlyFile());
}
void BM_GltfFloor_InProcess(benchmark::State& state) {
  InProcess(state, GltfFile());
}
void BM_Gltf_InChild(benchmark::State& state) {
  InChild(state, GltfFile());
}
void BM_Ply_OurReader(benchmark::State& state) {
  for (auto _ : state) {
    std::shared_ptr<Form> tree = LoadMeshFile(PlyFile(), false);
    if (!tree) state.SkipWithError("the file did not import");
    benchmark::DoNotOptimize(tree);
  }
}
// The cloud as the point-cloud road reads it, beside its points read into
// three plain arrays.
void BM_PlyCloud_OurReader(benchmark::State& state) {
  for (auto _ : state) {
    std::shared_ptr<Form> tree = LoadMeshFile(CloudFile(), true);
    if (!tree) state.SkipWithError("the file did not import");
    benchmark::DoNotOptimize(tree);
  }
}
void BM_PlyCloudFloor_PlainArrays(benchmark::State& state) {
  for (auto _ : state) {
    std::ifstream file(CloudFile(), std::ios::binary);
    std::string line;
    while (std::getline(file, line) && line != "end_header") {
    }
    const std::size_t points = std::size_t{kGridSide} * kGridSide;
    std::vector<float> records(points * 3);
    file.read(reinterpret_cast<char*>(records.data()),
              static_cast<std::streamsize>(records.size() * sizeof(float)));
    std::vector<float> columns[3];
    for (int c = 0; c < 3; ++c) {
      columns[c].resize(points);
      for (std::size_t i = 0; i < points; ++i) columns[c][i] = records[3 * i + c];
    }
    benchmark::DoNotOptimize(columns);
  }
}
BENCHMARK(BM_PlyCloudFloor_PlainArrays)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_PlyCloud_OurReader)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

BENCHMARK(BM_PlyFloor_InProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Ply_OurReader)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Ply_InChild)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_GltfFloor_InProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Gltf_InChild)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
