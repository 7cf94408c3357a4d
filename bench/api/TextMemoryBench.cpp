// What Text requests cost in memory, sent over the real API socket and drawn
// by the real renderer under Xvfb: the growth of the process's resident memory
// per character once the texts are in the tree (undrawn) and once they are
// drawn. The floor is the growth from keeping the same characters as plain
// strings, measured in the same run. A last case sends 10,000 texts of 1,000
// characters under the API's default budget and reports the peak (run it
// alone, --benchmark_filter=TenThousand, for a peak of its own).
//
//   build/bench/api/text_memory_bench
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DrawnScene.h"
#include "api/ApiBudget.h"
#include "api/DispatchUI.h"
#include "api/Master.h"
#include "form/Form.h"
#include "veltra/proto/vobj.pb.h"

namespace {

// Resident and peak resident bytes of this process.
struct Memory {
  double resident = 0;
  double peak = 0;
};

Memory ReadMemory() {
  Memory memory;
  std::ifstream status("/proc/self/status");
  std::string key;
  double kib = 0;
  while (status >> key) {
    if (key == "VmRSS:" && status >> kib) memory.resident = kib * 1024;
    if (key == "VmHWM:" && status >> kib) memory.peak = kib * 1024;
  }
  return memory;
}

struct Scene : vlt::bench::DrawnScene {
  Scene() : DrawnScene(std::string()) { client = ClientWithViewPanel(); }
  ~Scene() { client.reset(); }
  // Sends the texts; the number acknowledged.
  int SendTexts(int count, std::size_t characters) {
    int acknowledged = 0;
    for (int i = 0; i < count; ++i) {
      veltra::Vobj text = vlt::test::TextRequest(100 + i, std::string(characters, 'a' + i % 26));
      text.mutable_panel_id()->set_value(1);
      text.mutable_text()->mutable_chars_per_line()->set_value(100);
      text.mutable_text()->mutable_font_size()->set_value(0.001f);
      if (client->Request(text, server).id() == text.id()) ++acknowledged;
    }
    server.Frame();
    return acknowledged;
  }
  void Draw() {
    std::shared_ptr<Form> panel = server.master->dispatcher.LookupId(1);
    for (int i = 0; i < 3; ++i) walker->DrawFrame(*panel);
  }

  std::unique_ptr<vlt::test::ApiClient> client;
};

// Texts of range(1) characters, range(0) of them, with a budget that takes them all.
void BM_TextMemoryPerCharacter(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const auto characters = static_cast<std::size_t>(state.range(1));
  const double total = static_cast<double>(count) * static_cast<double>(characters);
  vlt::api::SetApiBudget(
      {std::size_t{1} << 31, std::size_t{1} << 40, std::size_t{1} << 40, std::size_t{1} << 40});
  double floor = 0, undrawn = 0, drawn = 0;
  for (auto _ : state) {
    // The heap in use, since freed memory of an earlier case stays resident;
    // kept while the scene grows, so that the scene cannot reuse it.
    const double start = static_cast<double>(mallinfo2().uordblks + mallinfo2().hblkhd);
    std::vector<std::string> plain;
    for (int i = 0; i < count; ++i) plain.emplace_back(characters, 'a' + i % 26);
    floor = (static_cast<double>(mallinfo2().uordblks + mallinfo2().hblkhd) - start) / total;
    Scene scene;
    // What an earlier case freed goes back to the system first, so that this
    // case's growth is its own.
    malloc_trim(0);
    const Memory empty = ReadMemory();
    if (scene.SendTexts(count, characters) != count) {
      state.SkipWithError("the budget refused texts");
      break;
    }
    undrawn = (ReadMemory().resident - empty.resident) / total;
    scene.Draw();
    drawn = (ReadMemory().resident - empty.resident) / total;
  }
  vlt::api::SetApiBudget(vlt::api::ApiBudget());
  state.counters["floor_B/char"] = floor;
  state.counters["undrawn_B/char"] = undrawn;
  state.counters["drawn_B/char"] = drawn;
  state.counters["drawn/floor"] = floor > 0 ? drawn / floor : 0;
}
BENCHMARK(BM_TextMemoryPerCharacter)
    ->Args({1, 1000000})
    ->Args({1000, 1000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// 10,000 texts of 1,000 characters under the default budget, drawn: the
// process's peak and how many texts the budget let in.
void BM_TenThousandTextsUnderTheDefaultBudget(benchmark::State& state) {
  double peak = 0, accepted = 0, empty = 0;
  for (auto _ : state) {
    Scene scene;
    empty = ReadMemory().resident;
    accepted = scene.SendTexts(10000, 1000);
    scene.Draw();
    peak = ReadMemory().peak;
  }
  state.counters["empty_MiB"] = empty / (1 << 20);
  state.counters["peak_MiB"] = peak / (1 << 20);
  state.counters["accepted"] = accepted;
}
BENCHMARK(BM_TenThousandTextsUnderTheDefaultBudget)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
