// Saving and loading a large universe through the converter, each beside its
// floor measured in the same iterations, and the lookup of every embedded file.
//
// The universe: one 1280 x 720 x 4 texture (3,686,400 values) and 10,000 small
// forms. Floors, on the very text our own save wrote in the same run:
//   load: zstd decompression of the container body + an in-place XML parse;
//   save: writing that XML document as text + zstd compression (level 3).
// Our save includes the atomic replace of the file and its fsync.
// Goals: load and save each at most 1.5 times their floor; the peak memory of
// a load at most twice the data it decodes: the XML text inflated from the
// container plus the value arrays decoded from that text, 4 bytes a value.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <random>
#include <sstream>
#include <string>

#include "../BenchSupport.h"
#include "form/Form.h"
#include "formfile/Converter.h"
#include "formfile/CoreFiles.h"
#include "formfile/VltFormat.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTextureValues = 3686400;  // 1280 x 720 x 4
constexpr int kSmallForms = 10000;
constexpr double kLoadGoal = 1.5;
constexpr double kSaveGoal = 1.5;
constexpr double kPeakGoal = 2.0;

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

fs::path BenchFile(const std::string& name) {
  return fs::temp_directory_path() / ("veltra-bench-" + name);
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream out;
  out << file.rdbuf();
  return out.str();
}

// The body of a container file as the load decompresses it (unscrambled), and
// the XML text it holds.
struct ContainerParts {
  std::string body;
  std::string text;
};

ContainerParts ReadContainer(const fs::path& path) {
  const std::string bytes = ReadBytes(path);
  const vltformat::Header header = *vltformat::GetHeaderFromString(bytes);
  const std::size_t start =
      static_cast<std::size_t>(vltformat::GetHeaderSize(header.version) + header.prefix_size);
  ContainerParts parts;
  parts.body =
      vltformat::deobfuscate_vlt(bytes.substr(start, bytes.size() - start - header.suffix_size));
  parts.text.resize(header.raw_size);
  const std::size_t size =
      ZSTD_decompress(parts.text.data(), parts.text.size(), parts.body.data(), parts.body.size());
  if (ZSTD_isError(size) || size != parts.text.size())
    throw std::runtime_error("bench: container body did not inflate");
  return parts;
}

// The parse the floor allows itself: elements and attributes, entities
// decoded, nothing else converted.
constexpr unsigned kFloorParse = pugi::parse_minimal | pugi::parse_escapes;

struct StringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, std::size_t size) override {
    text.append(static_cast<const char*>(data), size);
  }
};

// Writes the bytes to a new file and makes them durable: what the atomic
// replace of a save adds to the floor.
void WriteDurably(const fs::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
}

// Values held by a tree, every row counted.
std::size_t ValueCount(const Form& form) {
  std::size_t count = form.value.size();
  for (const Form& child : form.subforms) count += ValueCount(child);
  return count;
}

// Run first, in a fresh process state: the memory a load holds at its peak
// beyond what was resident before, against the data it decodes.
void BM_LoadPeakMemory(benchmark::State& state) {
  vlt::Converter converter;
  const fs::path path = BenchFile("peak.vlt");
  converter.FormToVlt(Universe(), path.string(), nullptr);
  const double text_mb = static_cast<double>(ReadContainer(path).text.size()) / (1 << 20);
  double peak = 0.0;
  double values_mb = 0.0;
  for (auto _ : state) {
    const double before = bench::StatusMB("VmRSS");
    bench::ResetPeakMemory();
    auto loaded = converter.LoadAndInit(path.string(), "", nullptr);
    peak = bench::StatusMB("VmHWM") - before;
    values_mb = static_cast<double>(ValueCount(*loaded) * sizeof(float)) / (1 << 20);
    benchmark::DoNotOptimize(loaded);
  }
  state.counters["peak_MB"] = peak;
  state.counters["decoded_MB"] = text_mb + values_mb;
  state.counters["ratio"] = peak / (text_mb + values_mb);
  state.counters["goal"] = kPeakGoal;
  fs::remove(path);
}
BENCHMARK(BM_LoadPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// A file of a few bytes that declares millions of rows of one value: the
// memory its load and its save hold at their peak beyond what was resident
// before, against the memory its rows would take stored (the floor a plain
// array of them sets); the goal is a gigabyte at most.
void BM_FusedDeclarationPeakMemory(benchmark::State& state) {
  constexpr std::size_t kRows = 50'000'000;
  const fs::path path = BenchFile("declared.vlt");
  const fs::path saved = BenchFile("declared-saved.vlt");
  std::ofstream(path) << "<a><b value=\"1\" fused=\"" << kRows << "\"/></a>";
  vlt::Converter converter;
  double peak = 0.0;
  std::size_t rows = 0;
  for (auto _ : state) {
    const double before = bench::StatusMB("VmRSS");
    bench::ResetPeakMemory();
    auto loaded = converter.LoadAndInit(path.string(), "", nullptr);
    converter.FormToVlt(loaded, saved.string(), nullptr);
    peak = bench::StatusMB("VmHWM") - before;
    rows = loaded ? ValueCount(*loaded) : 0;
  }
  if (rows < kRows) state.SkipWithError("the declared rows were not loaded");
  state.counters["saved_bytes"] = static_cast<double>(fs::file_size(saved));
  const double rows_mb = static_cast<double>(kRows * sizeof(float)) / (1 << 20);
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(path));
  state.counters["peak_MB"] = peak;
  state.counters["rows_stored_MB"] = rows_mb;
  state.counters["ratio"] = peak / rows_mb;
  state.counters["goal_MB"] = 1024;
  fs::remove(path);
  fs::remove(saved);
}
BENCHMARK(BM_FusedDeclarationPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SaveUniverse(benchmark::State& state) {
  const auto& universe = Universe();
  vlt::Converter converter;
  const fs::path path = BenchFile("save.vlt");
  converter.FormToVlt(universe, path.string(), nullptr);
  const ContainerParts parts = ReadContainer(path);
  pugi::xml_document document;
  document.load_buffer(parts.text.data(), parts.text.size(), kFloorParse);

  bench::SideBySide timing(state);
  timing.Iterate(
      [&] { benchmark::DoNotOptimize(converter.FormToVlt(universe, path.string(), nullptr)); },
      [&] {
        StringWriter writer;
        document.save(writer, "\t", pugi::format_default, pugi::encoding_utf8);
        std::string packed(ZSTD_compressBound(writer.text.size()), '\0');
        benchmark::DoNotOptimize(
            ZSTD_compress(packed.data(), packed.size(), writer.text.data(), writer.text.size(), 3));
      });
  timing.Report(kSaveGoal);
  // The atomic replace's share, for the record: the same bytes written and synced.
  const fs::path synced = BenchFile("synced.vlt");
  const std::string bytes = ReadBytes(path);
  state.counters["write_fsync_ms"] = bench::TimeMs([&] { WriteDurably(synced, bytes); });
  state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / (1 << 20);
  fs::remove(path);
  fs::remove(synced);
}
BENCHMARK(BM_SaveUniverse)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_LoadUniverse(benchmark::State& state) {
  vlt::Converter converter;
  const fs::path path = BenchFile("load.vlt");
  converter.FormToVlt(Universe(), path.string(), nullptr);
  const ContainerParts parts = ReadContainer(path);

  bench::SideBySide timing(state);
  std::shared_ptr<Form> loaded;
  timing.Iterate([&] { loaded = converter.LoadAndInit(path.string(), "", nullptr); },
                 [&] {
                   std::string text(parts.text.size(), '\0');
                   ZSTD_decompress(text.data(), text.size(), parts.body.data(), parts.body.size());
                   pugi::xml_document document;
                   benchmark::DoNotOptimize(
                       document.load_buffer_inplace(text.data(), text.size(), kFloorParse));
                 },
                 [&] { loaded.reset(); });
  timing.Report(kLoadGoal);
  state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / (1 << 20);
  state.counters["text_MB"] = static_cast<double>(parts.text.size()) / (1 << 20);
  fs::remove(path);
}
BENCHMARK(BM_LoadUniverse)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same load for a user's file: every element posts its load-status count
// onto the Timeline, which the main loop drains afterwards.
void BM_LoadUniverseWithStatus(benchmark::State& state) {
  vlt::Converter converter;
  const fs::path path = BenchFile("status.vlt");
  converter.FormToVlt(Universe(), path.string(), nullptr);
  auto base = Form::MakeRoot("base");
  auto status = base->AddForm(Form("panel_single"))->AddForm(Form("load_status_panel"));
  status->AddForm(Form("content"))->AddForm(Form("text"));
  auto counted = status->AddForm(Form("forms_counted"));
  CoreUI core(base);
  core.SetupTimeline();
  for (auto _ : state) {
    benchmark::DoNotOptimize(converter.LoadAndInit(path.string(), "", &core));
    core.timeline->ProcessTimeline();
  }
  state.counters["elements"] = counted->value[0] / static_cast<double>(state.iterations());
  fs::remove(path);
}
BENCHMARK(BM_LoadUniverseWithStatus)->Unit(benchmark::kMillisecond);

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
