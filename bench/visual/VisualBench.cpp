// The tensor views' arithmetic on the sizes a convolution network produces, each beside its
// floor: the plain loop that touches the same memory once. Compare the ratios, not the times.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "form/Form.h"
#include "formfile/CoreFiles.h"
#include "visual/FeatureMaps.h"
#include "visual/TensorMath.h"
#include "visual/TensorStatistics.h"
#include "visual/Visual.h"

namespace {

const std::vector<float> kActivationShape{1, 64, 112, 112};
constexpr std::size_t kActivations = 64 * 112 * 112;

const std::vector<float>& Values(std::size_t n) {
  static std::vector<float> values = [] {
    std::vector<float> v(4'000'000);
    std::mt19937 random(23);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (float& x : v) x = normal(random);
    return v;
  }();
  return n <= values.size() ? values : throw std::length_error("not enough values");
}

// The point cloud: positions on the grid and the colour coordinate; with value labels the
// elements are copied beside the points as well.
void BM_PointCloud(benchmark::State& state) {
  const bool labels = state.range(0) != 0;
  const std::span<const float> data(Values(kActivations).data(), kActivations);
  const std::vector<std::string> names = vlt::visual::DefaultAxisNames(4);
  std::vector<float> x(kActivations), y(kActivations), z(kActivations), t(kActivations),
      label_values;
  for (auto _ : state) {
    std::fill(x.begin(), x.end(), 0.0f);
    std::fill(y.begin(), y.end(), 0.0f);
    std::fill(z.begin(), z.end(), 0.0f);
    vlt::visual::LayOutPoints(kActivationShape, names, x, y, z);
    vlt::visual::ColourCoordinates(data, vlt::visual::FindRange(data), t);
    if (labels) label_values.assign(data.begin(), data.end());
    benchmark::DoNotOptimize(x.data());
    benchmark::DoNotOptimize(label_values.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kActivations));
}
BENCHMARK(BM_PointCloud)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Floor: write the four arrays once each from the data.
void BM_PointCloudFloor(benchmark::State& state) {
  const std::span<const float> data(Values(kActivations).data(), kActivations);
  std::vector<float> x(kActivations), y(kActivations), z(kActivations), t(kActivations);
  for (auto _ : state) {
    for (std::size_t i = 0; i < kActivations; ++i) {
      x[i] = static_cast<float>(i % 112) * 0.1f;
      y[i] = static_cast<float>(i / 112 % 112) * -0.1f;
      z[i] = static_cast<float>(i / 12544);
      t[i] = data[i];
    }
    benchmark::DoNotOptimize(x.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kActivations));
}
BENCHMARK(BM_PointCloudFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole view as the panel builds it: template, point forms and, with value labels, the
// labels' copy of the elements.
void BM_BuildVisualTensor(benchmark::State& state) {
  if (!CoreFiles::Embedded) CoreFiles::Embedded = CoreFiles::Embed();
  auto tensor = Form::MakeRoot("tensor", "activations");
  tensor->AddFormMove(Form("data"))
      ->value.assign(Values(kActivations).begin(), Values(kActivations).begin() + kActivations);
  tensor->AddFormMove(Form("shape"))->value = kActivationShape;
  auto root = Form::MakeRoot("core_ui");
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        Visual::BuildVisualTensor(tensor, root, -5.0f, 5.0f, state.range(0) != 0));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kActivations));
}
BENCHMARK(BM_BuildVisualTensor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Histogram(benchmark::State& state) {
  const std::span<const float> data(Values(1'000'000).data(), 1'000'000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vlt::visual::ComputeStatistics(data, std::nullopt, std::nullopt));
  }
  state.SetItemsProcessed(state.iterations() * 1'000'000);
}
BENCHMARK(BM_Histogram)->Unit(benchmark::kMillisecond)->UseRealTime();

// Floor: one pass summing the values (the statistics need four).
void BM_HistogramFloor(benchmark::State& state) {
  const std::span<const float> data(Values(1'000'000).data(), 1'000'000);
  for (auto _ : state) {
    double sum = 0.0;
    for (float v : data) sum += v;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 1'000'000);
}
BENCHMARK(BM_HistogramFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FeatureMaps(benchmark::State& state) {
  const std::span<const float> data(Values(kActivations).data(), kActivations);
  for (auto _ : state)
    benchmark::DoNotOptimize(vlt::visual::MakeFeatureMaps(kActivationShape, data));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kActivations));
}
BENCHMARK(BM_FeatureMaps)->Unit(benchmark::kMillisecond)->UseRealTime();

// Floor: copying the activations into a new array.
void BM_FeatureMapsFloor(benchmark::State& state) {
  const std::span<const float> data(Values(kActivations).data(), kActivations);
  for (auto _ : state) {
    std::vector<float> copy(data.begin(), data.end());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kActivations));
}
BENCHMARK(BM_FeatureMapsFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
