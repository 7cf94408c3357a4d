// Opening a model, from its bytes to a laid-out, run graph form in the tree,
// on the two roads that open one:
// - "file": the model file read, loaded with the graphviz layout, added under
//   the universe and run on its mock inputs, as the load command does;
// - "message": an "Onnx" request carrying the model's bytes routed by the
//   dispatcher (the in-process API server, no socket) and the frame that runs
//   its model job, until the model is registered under the request's id.
// Each beside its floor in the same iterations: a bare runtime session of the
// same bytes, plus graphviz's "dot" laying out the same graph (one box per
// node, graph input and declared output, one edge per tensor a box hands to
// another) and writing the layout back as text.
// Rounds alternate ours and the floor; the medians of five repetitions are
// the figures (ratio_median).
// Models: the 1,000-node chain and the 700-node model with an "If" whose two
// branches are chains of their own, both written at build time.
//
//   build/bench/model/model_open_bench
#include <benchmark/benchmark.h>
#include <onnx/onnx_pb.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "../BenchSupport.h"
#include "ModelBenchSupport.h"
#include "ModelFloor.h"
#include "api/DispatchUI.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "model/ComputeGraph.h"
#include "model/ONNXContainer.h"
#include "model/ONNXLoader.h"
#include "model/OnnxRuntime.h"
#include "support/ApiServer.h"
#include "veltra/proto/vobj.pb.h"

namespace {

constexpr double kGoal = 3.0;

const std::string& Bytes(const std::string& name) {
  static std::unordered_map<std::string, std::string> models;
  auto [found, added] = models.try_emplace(name);
  if (added) found->second = vlt::bench::ReadModel(name);
  return found->second;
}

vlt::test::ApiServer& Server() {
  static vlt::test::ApiServer server(std::nullopt);
  return server;
}

// ---- The floor ----

struct Floor {
  explicit Floor(const std::string& name) : bytes(Bytes(name)) { model.ParseFromString(bytes); }
  void operator()() const {
    vlt::bench::BareSession(*Server().core.OrtEnvironment(), bytes);
    vlt::bench::BareDot(model.graph());
  }
  const std::string& bytes;
  onnx::ModelProto model;
};

// ---- Ours ----

// Between rounds: the model opened last goes, so that the next round does not
// pay for tearing it down.
void Forget(std::shared_ptr<Form> model) {
  CoreUI& core = Server().core;
  if (!model) return;
  core.models.erase(vlt::FirstUuid(*model));
  if (std::shared_ptr<Form> parent = model->parent.lock()) parent->DeleteFormByUuid(model->uuid[0]);
}

void BM_OpenFile(benchmark::State& state, const std::string& name) {
  const Floor floor(name);
  CoreUI& core = Server().core;
  std::shared_ptr<Form> universe = Server().master->dispatcher.universe;
  const std::string path = std::string(MODEL_BENCH_DIR) + "/" + name;
  std::shared_ptr<Form> opened;
  bench::SideBySide pair(state);
  pair.Iterate(
      [&] {
        std::shared_ptr<ONNXContainer> model =
            ONNXLoader::LoadONNXModelPath(path, core, true, glm::vec3(0.0f));
        opened = universe->AddForm(model->model_form);
        core.models[vlt::FirstUuid(*opened)] = model;
        ComputeGraph("error").ExecuteComputeGraph(model);
      },
      floor, [&] { Forget(std::exchange(opened, nullptr)); });
  pair.Report(kGoal);
}

void BM_OpenMessage(benchmark::State& state, const std::string& name) {
  const Floor floor(name);
  vlt::test::ApiServer& server = Server();
  veltra::Vobj request;
  request.set_type("Onnx");
  request.mutable_onnx()->set_onnx_bytes(floor.bytes);
  request.mutable_onnx()->set_hierarchical_layout(true);
  std::uint64_t id = 1000;
  bench::SideBySide pair(state);
  pair.Iterate(
      [&] {
        request.set_id(++id);
        server.master->dispatcher.Route(request, nullptr, false);
        while (!server.master->dispatcher.LookupId(id)) server.Frame();
      },
      floor, [&] { Forget(server.master->dispatcher.LookupId(id)); });
  pair.Report(kGoal);
}

// Each figure is the median of five repetitions of three paired rounds.
void PairedRounds(benchmark::internal::Benchmark* bench) {
  bench->UseManualTime()->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(
      benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_OpenFile, chain_1000, std::string("chain_1000.onnx"))->Apply(PairedRounds);
BENCHMARK_CAPTURE(BM_OpenFile, if_700, std::string("if_700.onnx"))->Apply(PairedRounds);
BENCHMARK_CAPTURE(BM_OpenMessage, chain_1000, std::string("chain_1000.onnx"))->Apply(PairedRounds);
BENCHMARK_CAPTURE(BM_OpenMessage, if_700, std::string("if_700.onnx"))->Apply(PairedRounds);

}  // namespace

int main(int argc, char** argv) {
  return vlt::bench::RunQuietly(argc, argv);
}
