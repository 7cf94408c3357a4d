// Per-pixel vertex forms of decoded images: one fused vertex of width x height
// rows per image.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

#include "ui/CoreForms.h"
#include "ui/ImageFile.h"

namespace {

// A decoded RGB picture of noise, read back through the real decoder.
ImageFile<unsigned char> NoiseImage(int side) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(side) * side * 3);
  // The fixed seed gives the same pixels for a given side on every run.
  std::mt19937 random(42);
  for (unsigned char& byte : pixels) byte = static_cast<unsigned char>(random());
  const std::string path =
      (std::filesystem::temp_directory_path() / ("veltra-bench-" + std::to_string(side) + ".bmp"))
          .string();
  stbi_write_bmp(path.c_str(), side, side, 3, pixels.data());
  ImageFile<unsigned char> image;
  image.load(path, true);
  std::remove(path.c_str());
  return image;
}

void BM_BuildImageVertex(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  // Decoding stays outside the timed loop, so its cost is not measured.
  const ImageFile<unsigned char> image = NoiseImage(side);
  if (!image.is_loaded) {
    state.SkipWithError("the noise picture did not decode");
    return;
  }
  for (auto _ : state) {
    // The vertex is destroyed at the end of each pass, so the time includes freeing it as well as
    // building it.
    Form vertex = CoreForms::BuildImageVertex(glm::vec3(0.0f), image, false);
    benchmark::DoNotOptimize(vertex);
  }
  // The 64-bit iteration count comes first, which keeps the whole product in 64 bits.
  state.SetItemsProcessed(state.iterations() * side * side);
  // One row per pixel: side 512 reports 262,144.
  state.counters["rows"] = static_cast<double>(side) * side;
}
// Rates and iteration counts follow wall-clock time rather than the main thread's CPU time.
BENCHMARK(BM_BuildImageVertex)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
