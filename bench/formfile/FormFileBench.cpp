// Saving and loading a large universe through the converter, beside the floor
// of plain zstd and XML parsing of the same text, and the lookup of every
// embedded file. Counters: file_MB (container size), peak_MB (peak resident
// memory during the run, reset before it).

#include <benchmark/benchmark.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "form/Form.h"
#include "formfile/Compression.h"
#include "formfile/Converter.h"
#include "formfile/CoreFiles.h"
#include "formfile/VltFormat.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"

namespace fs = std::filesystem;
namespace pt = boost::property_tree;

namespace {

constexpr std::size_t kTextureValues = 3686400;  // 1280 x 720 x 4
constexpr int kSmallForms = 10000;

// Peak resident memory since the last reset, in MiB.
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double PeakMemoryMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

std::shared_ptr<Form> MakeUniverse() {
  auto universe = Form::MakeRoot("universe_content");
  std::mt19937 engine(5);
  std::uniform_int_distribution<int> noise(0, 7);
  Form texture("texture");
  texture.value.resize(kTextureValues);
  // A photograph-like gradient with noise, as pixel bytes divided by 255.
  for (std::size_t i = 0; i < kTextureValues; ++i)
    texture.value[i] = static_cast<float>(((i / 4) % 1280 / 6 + noise(engine)) % 256) / 255.0f;
  auto quad = universe->AddForm(Form("quad_compact"));
  quad->AddForm(std::move(texture));
  for (int i = 0; i < kSmallForms; ++i) {
    Form form("node", static_cast<float>(i) * 0.5f, "node_" + std::to_string(i));
    form.AddForm(Form("position", static_cast<float>(i % 17)));
    universe->AddForm(std::move(form));
  }
  return universe;
}

const std::shared_ptr<Form>& Universe() {
  static std::shared_ptr<Form> universe = MakeUniverse();
  return universe;
}

fs::path BenchFile(const std::string& name) { return fs::temp_directory_path() / ("veltra-bench-" + name); }

void BM_SaveUniverse(benchmark::State& state) {
  const auto& universe = Universe();
  vlt::Converter converter;
  fs::path path = BenchFile("save.vlt");
  ResetPeakMemory();
  for (auto _ : state) {
    benchmark::DoNotOptimize(converter.FormToVlt(universe, path.string(), nullptr));
  }
  state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / (1 << 20);
  state.counters["peak_MB"] = PeakMemoryMB();
  fs::remove(path);
}
BENCHMARK(BM_SaveUniverse)->Unit(benchmark::kMillisecond);

void BM_LoadUniverse(benchmark::State& state) {
  vlt::Converter converter;
  fs::path path = BenchFile("load.vlt");
  converter.FormToVlt(Universe(), path.string(), nullptr);
  ResetPeakMemory();
  for (auto _ : state) {
    benchmark::DoNotOptimize(converter.LoadAndInit(path.string(), "", nullptr));
  }
  state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / (1 << 20);
  state.counters["peak_MB"] = PeakMemoryMB();
  fs::remove(path);
}
BENCHMARK(BM_LoadUniverse)->Unit(benchmark::kMillisecond);

// The same load for a user's file: every element posts its load-status count
// onto the Timeline, which the main loop drains afterwards.
void BM_LoadUniverseWithStatus(benchmark::State& state) {
  vlt::Converter converter;
  fs::path path = BenchFile("status.vlt");
  converter.FormToVlt(Universe(), path.string(), nullptr);
  auto base = Form::MakeRoot("base");
  auto status = base->AddForm(Form("panel_single"))->AddForm(Form("load_status_panel"));
  status->AddForm(Form("content"))->AddForm(Form("text"));
  auto counted = status->AddForm(Form("forms_counted"));
  CoreUI core(base);
  core.SetupTimeline();
  ResetPeakMemory();
  for (auto _ : state) {
    benchmark::DoNotOptimize(converter.LoadAndInit(path.string(), "", &core));
    core.timeline->ProcessTimeline();
  }
  state.counters["elements"] = counted->value[0] / static_cast<double>(state.iterations());
  state.counters["peak_MB"] = PeakMemoryMB();
  fs::remove(path);
}
BENCHMARK(BM_LoadUniverseWithStatus)->Unit(benchmark::kMillisecond);

// The floor: the same XML text, only zstd and the XML reader or writer.
std::string UniverseXml() {
  vlt::Converter converter;
  pt::ptree tree;
  converter.FormToTree(Universe(), tree, nullptr, {});
  return vltformat::PtreeToString(tree, {});
}

void BM_FloorZstdXmlWrite(benchmark::State& state) {
  vlt::Converter converter;
  pt::ptree tree;
  converter.FormToTree(Universe(), tree, nullptr, {});
  ResetPeakMemory();
  std::size_t size = 0;
  for (auto _ : state) {
    std::ostringstream out;
    pt::write_xml(out, tree);
    std::string text = out.str();
    auto packed = vlt::zstd::Compress(text.data(), text.size(), 3);
    size = packed.size;
  }
  state.counters["file_MB"] = static_cast<double>(size) / (1 << 20);
  state.counters["peak_MB"] = PeakMemoryMB();
}
BENCHMARK(BM_FloorZstdXmlWrite)->Unit(benchmark::kMillisecond);

void BM_FloorZstdXmlRead(benchmark::State& state) {
  std::string text = UniverseXml();
  auto packed = vlt::zstd::Compress(text.data(), text.size(), 3);
  ResetPeakMemory();
  for (auto _ : state) {
    auto raw = vlt::zstd::Uncompress(packed.data.data(), packed.size, text.size());
    std::istringstream in(raw.data);
    pt::ptree tree;
    pt::read_xml(in, tree, pt::xml_parser::trim_whitespace);
    benchmark::DoNotOptimize(tree);
  }
  state.counters["file_MB"] = static_cast<double>(packed.size) / (1 << 20);
  state.counters["peak_MB"] = PeakMemoryMB();
}
BENCHMARK(BM_FloorZstdXmlRead)->Unit(benchmark::kMillisecond);

void BM_EmbeddedLookupOfEveryFile(benchmark::State& state) {
  CoreFiles::Embedded = CoreFiles::Embed();
  std::vector<std::string> keys = CoreFiles::Embedded->Keys();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& key : keys) bytes += CoreFiles::GetEmbeddedFileAsString(key)->size();
  }
  state.counters["files"] = static_cast<double>(keys.size());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_EmbeddedLookupOfEveryFile)->Unit(benchmark::kMicrosecond);

}  // namespace
