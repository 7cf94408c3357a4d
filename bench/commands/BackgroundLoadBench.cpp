// Loading a 50,000-line form file through the background loader while the
// main thread runs frames (draining the Timeline, as the frame loop does),
// beside the floor: the plain converter load of the same file on one thread.
// Counters: longest_frame_ms (the longest frame during the load), frames.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "commands/PluginManager.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/Converter.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"

namespace fs = std::filesystem;

namespace {

constexpr int kLines = 50000;

// A plain-text form file of nodes with positions, seven lines each.
const std::string& LargeFile() {
  static const std::string path = [] {
    std::string file = (fs::temp_directory_path() / "veltra-commands-bench.vlt").string();
    std::ofstream out(file);
    out << "<?vlt version=\"0.1\" encoding=\"utf-8\"?>\n<vmodule>\n";
    for (int i = 0, lines = 3; lines + 7 <= kLines; ++i, lines += 7) {
      out << "\t<node>\n\t\t<position>\n\t\t\t<x value=\"" << i << "\"/>\n\t\t\t<y value=\""
          << i % 13 << "\"/>\n\t\t\t<z value=\"0\"/>\n\t\t</position>\n\t</node>\n";
    }
    out << "</vmodule>\n";
    return file;
  }();
  return path;
}

std::shared_ptr<Form> StatusRoot() {
  auto root = Form::MakeRoot("base");
  root->AddForm(Form("universe_content"));
  Form status("load_status_panel");
  for (const char* counter : {"file_size_map", "lines_counted", "forms_counted"})
    status.AddForm(Form(counter, 0.0f));
  status.AddForm(Form("skip_form", "true"));
  Form content("content");
  content.AddForm(Form("text", ""));
  status.AddForm(std::move(content));
  root->AddForm(Form("panel_single"))->AddForm(std::move(status));
  return root;
}

void BackgroundLoad(benchmark::State& state) {
  const std::string& path = LargeFile();
  double longest = 0.0;
  long frames = 0;
  for (auto _ : state) {
    CoreUI core(StatusRoot());
    core.SetupTimeline();
    core.universe_content = core.root->GetSharedProperty("universe_content");
    std::thread worker([&core, &path] { PluginManager(core).LoadFileWorker(path); });
    // Frames until the loaded forms are in the universe.
    while (core.universe_content->subforms.size() == 0) {
      const auto start = std::chrono::steady_clock::now();
      core.timeline->ProcessTimeline();
      longest = std::max(longest, std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - start)
                                      .count());
      ++frames;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
  }
  state.counters["longest_frame_ms"] = longest;
  state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}
BENCHMARK(BackgroundLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void PlainConverterLoad(benchmark::State& state) {
  const std::string& path = LargeFile();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        vlt::Converter().LoadAndInit(path, fs::path(path).parent_path().string() + "/", nullptr));
  }
}
BENCHMARK(PlainConverterLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
