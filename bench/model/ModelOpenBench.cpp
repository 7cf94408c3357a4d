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
#include <graphviz/cgraph.h>
#include <graphviz/gvc.h>
#include <onnx/onnx_pb.h>

#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "../BenchSupport.h"
#include "ModelBenchSupport.h"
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

void BareSession(const std::string& bytes) {
  vlt::ort::SessionOptions options;
  options.SetIntraOpNumThreads(1).SetGraphOptimizationLevel(ORT_ENABLE_EXTENDED);
  vlt::ort::Session session(*Server().core.OrtEnvironment(),
                            std::as_bytes(std::span<const char>(bytes)), options);
  benchmark::DoNotOptimize(session.get());
}

char* Text(const char* text) {
  return const_cast<char*>(text);
}

// "dot" on the model's graph, as plain graphviz calls: the boxes of 1 by 1
// inch from left to right, in their order, and the layout written back.
void BareDot(const onnx::GraphProto& graph) {
  static GVC_t* context = gvContext();
  Agraph_t* g = agopen(Text("floor"), Agdirected, nullptr);
  agattr(g, AGRAPH, Text("dpi"), Text("72"));
  agattr(g, AGRAPH, Text("ordering"), Text("in"));
  agattr(g, AGNODE, Text("shape"), Text("box"));
  agattr(g, AGNODE, Text("width"), Text("1"));
  agattr(g, AGNODE, Text("height"), Text("1"));
  agattr(g, AGRAPH, Text("rankdir"), Text("LR"));
  std::unordered_map<std::string, Agnode_t*> producer;
  auto box = [g](const std::string& name) {
    Agnode_t* node = agnode(g, const_cast<char*>(name.c_str()), 1);
    agsafeset(node, Text("label"), const_cast<char*>(name.c_str()), Text(""));
    return node;
  };
  auto edge = [g](Agnode_t* tail, Agnode_t* head) {
    const std::string name = std::string(agnameof(tail)) + "_to_" + agnameof(head);
    agedge(g, tail, head, const_cast<char*>(name.c_str()), 1);
  };
  for (const auto& input : graph.input()) producer[input.name()] = box("in_" + input.name());
  for (int i = 0; i < graph.node_size(); ++i) {
    const onnx::NodeProto& node = graph.node(i);
    Agnode_t* self = box("node_" + std::to_string(i));
    for (const std::string& name : node.input()) {
      if (auto found = producer.find(name); found != producer.end()) edge(found->second, self);
    }
    for (const std::string& name : node.output()) producer[name] = self;
  }
  for (const auto& output : graph.output()) {
    Agnode_t* self = box("out_" + output.name());
    if (auto found = producer.find(output.name()); found != producer.end()) {
      edge(found->second, self);
    }
  }
  gvLayout(context, g, "dot");
  char* text = nullptr;
  unsigned int length = 0;
  gvRenderData(context, g, "dot", &text, &length);
  gvFreeRenderData(text);
  gvFreeLayout(context, g);
  agclose(g);
}

struct Floor {
  explicit Floor(const std::string& name) : bytes(Bytes(name)) { model.ParseFromString(bytes); }
  void operator()() const {
    BareSession(bytes);
    BareDot(model.graph());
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
