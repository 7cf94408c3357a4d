// Resends of one model under one id through the dispatcher's model job (the
// in-process API server, no socket): the process's resident memory after the
// first message, its floor, and after every later one.
// - "model": 50 messages carrying the 64x64 convolutional model and an input;
// - "input": the model once, then 50 messages carrying only an input.
// Counters: rss_first_mb (after the first message), rss_last_mb (after the
// 50th), growth_kb (per message, from the 10th to the 50th: flat is about 0),
// and heap_growth_kb, the same for the bytes the allocator has handed out and
// not had back (a leak shows here; the allocator keeping freed pages does not).
// The floor, "session": 50 bare runtime sessions of the same model made one
// after the other on the same environment, each replacing the last.
//
//   build/bench/model/model_resend_bench
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "ModelBenchSupport.h"
#include "model/ONNXRuntimeManager.h"
#include "support/ApiServer.h"
#include "veltra/proto/vobj.pb.h"

namespace {

double ResidentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
         (1024.0 * 1024.0);
}

double HeapInUseKilobytes() {
  return static_cast<double>(mallinfo2().uordblks) / 1024.0;
}

// A float32 ".npy" image [1, 3, 64, 64] of zeros.
std::string ImageNpy() {
  std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (1, 3, 64, 64), }";
  header.append(64 - (10 + header.size() + 1) % 64, ' ');
  header += '\n';
  std::string bytes = "\x93NUMPY\x01";
  bytes += '\x00';
  bytes += static_cast<char>(header.size());
  bytes += '\x00';
  return bytes + header + std::string(3 * 64 * 64 * sizeof(float), '\0');
}

constexpr int kMessages = 50;

void Growth(benchmark::State& state, const std::vector<double>& resident,
            const std::vector<double>& heap) {
  state.counters["rss_first_mb"] = resident[0];
  state.counters["rss_last_mb"] = resident.back();
  state.counters["growth_kb"] = (resident.back() - resident[10]) * 1024.0 / (kMessages - 10);
  state.counters["heap_growth_kb"] = (heap.back() - heap[10]) / (kMessages - 10);
}

void Resends(benchmark::State& state, bool with_model) {
  const std::string model = vlt::bench::ReadModel("conv_chain_64.onnx");
  for (auto _ : state) {
    vlt::test::ApiServer server(std::nullopt);
    veltra::Vobj request;
    request.set_id(1);
    request.set_type("Onnx");
    request.mutable_onnx()->set_onnx_bytes(model);
    request.mutable_onnx()->set_np_bytes(ImageNpy());
    std::vector<double> resident;
    std::vector<double> heap;
    for (int message = 0; message <= kMessages; ++message) {
      server.master->dispatcher.Route(request, nullptr, false);
      server.Frame();
      resident.push_back(ResidentMegabytes());
      heap.push_back(HeapInUseKilobytes());
      if (message == 0 && !with_model) request.mutable_onnx()->clear_onnx_bytes();
    }
    Growth(state, resident, heap);
    state.counters["containers"] = static_cast<double>(server.core.models.size());
  }
}

void BM_ResendFloor_BareSessions(benchmark::State& state) {
  const std::string model = vlt::bench::ReadModel("conv_chain_64.onnx");
  for (auto _ : state) {
    vlt::test::ApiServer server(std::nullopt);
    std::shared_ptr<ONNXRuntimeManager> session;
    std::vector<double> resident;
    std::vector<double> heap;
    for (int message = 0; message <= kMessages; ++message) {
      session.reset();
      session = std::make_shared<ONNXRuntimeManager>(server.core.OrtEnvironment(), model.data(),
                                                     model.size(), false);
      resident.push_back(ResidentMegabytes());
      heap.push_back(HeapInUseKilobytes());
    }
    Growth(state, resident, heap);
  }
}

void BM_ResendModel(benchmark::State& state) {
  Resends(state, true);
}
void BM_ResendInput(benchmark::State& state) {
  Resends(state, false);
}

BENCHMARK(BM_ResendFloor_BareSessions)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResendModel)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResendInput)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vlt::bench::RunQuietly(argc, argv);
}
