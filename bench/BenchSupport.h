// What the benchmarks share: timing a figure beside its floor in the same
// iterations, reporting the ratio beside its goal, and the process's memory.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>

namespace bench {

// Milliseconds one call of `work` takes.
template <typename Work>
double TimeMs(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Our figure and its floor, measured alternately in every iteration so that
// both see the same load on a shared machine. The benchmark's own time is
// ours; the counters carry both means, their ratio and the goal for it.
class SideBySide {
 public:
  explicit SideBySide(benchmark::State& state) : state_(state) {}

  // `after`, untimed, follows each run of ours: what it leaves behind is
  // released there, not in the next run.
  template <typename Ours, typename Floor, typename After = void (*)()>
  void Iterate(
      Ours&& ours, Floor&& floor, After&& after = [] {}) {
    for (auto _ : state_) {
      floor_ms_ += TimeMs(floor);
      const double ms = TimeMs(ours);
      ours_ms_ += ms;
      state_.SetIterationTime(ms / 1000.0);
      after();
    }
  }

  // Reports ours_ms, floor_ms, ratio = ours / floor and goal, the largest ratio allowed.
  void Report(double goal) {
    const double n = static_cast<double>(state_.iterations());
    if (n == 0) return;
    state_.counters["ours_ms"] = ours_ms_ / n;
    state_.counters["floor_ms"] = floor_ms_ / n;
    state_.counters["ratio"] = ours_ms_ / floor_ms_;
    state_.counters["goal"] = goal;
  }

 private:
  benchmark::State& state_;
  double ours_ms_ = 0.0;
  double floor_ms_ = 0.0;
};

// Reports an absolute goal: the mean time in milliseconds of the benchmark's
// own iterations (measured by `work`), the goal and their ratio.
template <typename Work>
void AgainstBudget(benchmark::State& state, double goal_ms, Work&& work) {
  double total = 0.0;
  for (auto _ : state) {
    const double ms = TimeMs(work);
    total += ms;
    state.SetIterationTime(ms / 1000.0);
  }
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;
  state.counters["ours_ms"] = total / n;
  state.counters["goal_ms"] = goal_ms;
  state.counters["ratio"] = total / n / goal_ms;
}

// A line of /proc/self/status in MiB ("VmRSS", "VmHWM").
inline double StatusMB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return 0.0;
}

// Makes the peak resident size start again from the current one.
inline void ResetPeakMemory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Writes a mesh file: a grid of side² vertices and two triangles per cell, as
// binary little-endian PLY.
inline void WriteGridPly(const std::string& path, int side) {
  std::ofstream out(path, std::ios::binary);
  const int cells = (side - 1) * (side - 1);
  out << "ply\nformat binary_little_endian 1.0\nelement vertex " << side * side
      << "\nproperty float x\nproperty float y\nproperty float z\nelement face " << cells * 2
      << "\nproperty list uchar int vertex_indices\nend_header\n";
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const float v[3] = {float(x), float(y), float((x * 7 + y * 13) % 17) * 0.1f};
      out.write(reinterpret_cast<const char*>(v), sizeof v);
    }
  }
  for (int y = 0; y + 1 < side; ++y) {
    for (int x = 0; x + 1 < side; ++x) {
      const std::int32_t a = y * side + x, b = a + 1, c = a + side, d = c + 1;
      const std::uint8_t three = 3;
      const std::int32_t first[3] = {a, b, d}, second[3] = {a, d, c};
      out.write(reinterpret_cast<const char*>(&three), 1);
      out.write(reinterpret_cast<const char*>(first), sizeof first);
      out.write(reinterpret_cast<const char*>(&three), 1);
      out.write(reinterpret_cast<const char*>(second), sizeof second);
    }
  }
}

}  // namespace bench
