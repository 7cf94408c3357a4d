// Model import and runs. Each figure has its floor in the same run:
// - the load of a generated 1,000-node chain, step by step (parse, mapping,
//   exposure of intermediate outputs, form tree, layouts, session), beside a
//   bare runtime session made from the same bytes;
// - a run of a small convolutional model asking for every intermediate
//   output, beside the same run asking only for its declared output (same
//   session options);
// - ComputeGraph's whole run of that model (input tensors converted, the run,
//   every output written back under its node, the node visualisation pass),
//   beside the bare session run asking for the same outputs;
// - conversions of a 1x3x224x224 float tensor form to a runtime value and
//   back, beside a plain memcpy of the same bytes.
// The model code narrates on the console: both streams go to /dev/null.

#include <benchmark/benchmark.h>
#include <onnx/onnx_pb.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>

#include "ModelBenchSupport.h"
#include "form/Form.h"
#include "formfile/CoreFiles.h"
#include "model/ComputeGraph.h"
#include "model/GraphLayout.h"
#include "model/ONNX2Form.h"
#include "model/ONNXContainer.h"
#include "model/ONNXHelper.h"
#include "model/ONNXIR.h"
#include "model/ONNXInput.h"
#include "model/ONNXLoader.h"
#include "model/ONNXMapper.h"
#include "model/ONNXRuntimeManager.h"
#include "tensor/TensorHelper.h"
#include "ui/CoreUI.h"

namespace {

const std::string& Chain() {
  static const std::string bytes = vlt::bench::ReadModel("chain_1000.onnx");
  return bytes;
}

CoreUI& Core() {
  static CoreUI core(std::make_shared<Form>("base"));
  return core;
}

onnx::ModelProto ChainProto() {
  return ONNXLoader::LoadProtoViaData(Chain().data(), Chain().size());
}

// A mapper of the chain, set up, with its forms built (no layout).
std::shared_ptr<ONNXMapper> BuiltChain() {
  auto mapper = std::make_shared<ONNXMapper>(ChainProto());
  mapper->Setup();
  ONNX2Form::FeatureMapChain chain;
  ONNX2Form::SetupModelForm(mapper->onnx_model, chain);
  return mapper;
}

void BM_Load_Floor_BareSession(benchmark::State& state) {
  vlt::ort::SessionOptions options;
  options.SetIntraOpNumThreads(1).SetGraphOptimizationLevel(ORT_ENABLE_EXTENDED);
  for (auto _ : state) {
    vlt::ort::Session session(*Core().OrtEnvironment(),
                              std::as_bytes(std::span<const char>(Chain())), options);
    benchmark::DoNotOptimize(session.get());
  }
}

void BM_Load_Whole(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(ONNXLoader::LoadONNXModelData(Chain().data(), Chain().size(), Core(),
                                                           true, glm::vec3(0.0f)));
  }
}

void BM_Load_Parse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ChainProto());
}

// The mapping steps of a set-up, without the exposure.
void BM_Load_Mapper(benchmark::State& state) {
  const onnx::ModelProto model = ChainProto();
  for (auto _ : state) {
    ONNXMapper mapper(model);
    auto graph = std::make_shared<ONNXMapper::ONNXGraph>();
    graph->graph_proto = &mapper.model->graph();
    mapper.onnx_model->graph = graph;
    mapper.SetupONNXNodes(graph);
    mapper.SetupONNXInputs(graph);
    mapper.SetupONNXOutputs(graph, 0);
    mapper.InferONNXPieces(graph);
    mapper.MapOutgoingEdgesToNodeInputs(graph);
    mapper.MapOutgoingEdgesToOutputs(graph);
    benchmark::DoNotOptimize(graph.get());
  }
}

// Shape inference, declaration of every intermediate output, validation.
void BM_Load_Exposure(benchmark::State& state) {
  auto mapper = std::make_shared<ONNXMapper>(ChainProto());
  mapper->Setup();
  const onnx::ModelProto original = ChainProto();
  for (auto _ : state) {
    state.PauseTiming();
    *mapper->model = original;
    state.ResumeTiming();
    ONNXIR ir;
    ir.ExposeIRnodes(1, mapper->onnx_model);
    ir.ValidateIRnodes(1, mapper->model->mutable_graph());
  }
}

void BM_Load_FormTree(benchmark::State& state) {
  auto mapper = std::make_shared<ONNXMapper>(ChainProto());
  mapper->Setup();
  for (auto _ : state) {
    ONNX2Form::FeatureMapChain chain;
    ONNX2Form::SetupModelForm(mapper->onnx_model, chain);
    for (const auto& input : ONNXHelper::GetExternalInputs(mapper->onnx_model->form)) {
      ONNXInput::BuildMockInputs(input, 0);
    }
    ONNX2Form::SetupNodeInputVpointers(mapper->onnx_model->graph);
    mapper->onnx_model->form->InitializeVpointers(false);
  }
}

// A layout of a freshly built chain; the last tree is freed outside the timed part.
void TimeLayout(benchmark::State& state, void (GraphLayout::*layout)(std::shared_ptr<ONNXMapper>)) {
  std::shared_ptr<ONNXMapper> mapper;
  for (auto _ : state) {
    state.PauseTiming();
    mapper = BuiltChain();
    state.ResumeTiming();
    GraphLayout layout_origin{glm::vec3(0.0f)};
    (layout_origin.*layout)(mapper);
  }
}

void BM_Load_DotLayout(benchmark::State& state) {
  TimeLayout(state, &GraphLayout::HierarchicalDotLayout);
}

void BM_Load_BasicLayout(benchmark::State& state) {
  TimeLayout(state, &GraphLayout::BasicLayout);
}

void BM_Load_Session(benchmark::State& state) {
  std::shared_ptr<ONNXMapper> mapper = BuiltChain();
  ONNXContainer container(mapper);
  for (auto _ : state) container.CreateOrtSession(Core().OrtEnvironment());
}

// ---- A run of a small convolutional model ----

struct ConvRun {
  ConvRun() {
    const std::string bytes = vlt::bench::ReadModel("conv_chain_64.onnx");
    container =
        ONNXLoader::LoadONNXModelData(bytes.data(), bytes.size(), Core(), false, glm::vec3(0.0f));
    input = ONNXHelper::GetExternalInputs(container->model_form)[0];
    declared = std::make_shared<ONNXRuntimeManager>(Core().OrtEnvironment(), bytes.data(),
                                                    bytes.size(), false);
  }
  std::vector<vlt::ort::Value> Inputs() const {
    std::vector<vlt::ort::Value> values;
    values.push_back(TensorHelper::FormToOrtTensor(input->GetSharedFormByType("tensor", false)));
    return values;
  }
  std::shared_ptr<ONNXContainer> container;
  std::shared_ptr<Form> input;
  std::shared_ptr<ONNXRuntimeManager> declared;
};

const ConvRun& Conv() {
  static const ConvRun run;
  return run;
}

void BM_Run_Floor_DeclaredOutputs(benchmark::State& state) {
  const std::vector<vlt::ort::Value> inputs = Conv().Inputs();
  for (auto _ : state)
    benchmark::DoNotOptimize(Conv().declared->InferencePass(inputs, {"image"}, {"scores"}));
}

void BM_Run_EveryIntermediateOutput(benchmark::State& state) {
  const std::vector<vlt::ort::Value> inputs = Conv().Inputs();
  const std::vector<std::string> names = Conv().container->RunnableOutputNames();
  state.counters["outputs"] = static_cast<double>(names.size());
  for (auto _ : state)
    benchmark::DoNotOptimize(Conv().container->runtime->InferencePass(inputs, {"image"}, names));
}

void BM_Run_ComputeGraph(benchmark::State& state) {
  ComputeGraph run("error");
  for (auto _ : state) run.ExecuteComputeGraph(Conv().container);
}

// ---- Tensor conversions ----

std::shared_ptr<Form> ImageTensor() {
  auto tensor = Form::MakeRoot("tensor");
  tensor->AddFormMove(Form("type", std::string("FLOAT")));
  tensor->AddFormMove(Form("shape", std::vector<float>{1, 3, 224, 224}, false, false, false));
  std::vector<float> data(3 * 224 * 224);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i % 255) / 255.0f;
  tensor->AddFormMove(Form("data", std::move(data), false, false, false));
  return tensor;
}

void BM_Tensor_Floor_Memcpy(benchmark::State& state) {
  const std::vector<float> source(3 * 224 * 224, 0.5f);
  std::vector<float> target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size() * sizeof(float));
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
}

void BM_Tensor_FormToRuntime(benchmark::State& state) {
  const std::shared_ptr<Form> tensor = ImageTensor();
  for (auto _ : state) benchmark::DoNotOptimize(TensorHelper::FormToOrtTensor(tensor));
}

void BM_Tensor_RuntimeToForm(benchmark::State& state) {
  const vlt::ort::Value value = TensorHelper::FormToOrtTensor(ImageTensor());
  for (auto _ : state) benchmark::DoNotOptimize(TensorHelper::OrtTensorToForm(value, "FLOAT"));
}

BENCHMARK(BM_Load_Floor_BareSession)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_Whole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_Mapper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_Exposure)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_FormTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_DotLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_BasicLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_Session)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Run_Floor_DeclaredOutputs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Run_EveryIntermediateOutput)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Run_ComputeGraph)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tensor_Floor_Memcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tensor_FormToRuntime)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tensor_RuntimeToForm)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  CoreFiles::Embedded = CoreFiles::Embed();
  return vlt::bench::RunQuietly(argc, argv);
}
