// What the model benchmarks share: the generated models, and a main that runs
// the benchmarks with the model code's narration silenced.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <boost/log/core.hpp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace vlt::bench {

// The bytes of a model written at build time into MODEL_BENCH_DIR.
inline std::string ReadModel(const std::string& name) {
  std::ifstream file(std::string(MODEL_BENCH_DIR) + "/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The model code narrates on both streams and to the log; the report goes to
// the benchmark's own output.
inline int RunQuietly(int argc, char** argv) {
  const int report_fd = dup(STDOUT_FILENO);
  std::ofstream report("/dev/fd/" + std::to_string(report_fd));
  if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) return 1;
  boost::log::core::get()->set_logging_enabled(false);

  benchmark::Initialize(&argc, argv);
  benchmark::ConsoleReporter reporter;
  reporter.SetOutputStream(&report);
  reporter.SetErrorStream(&report);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace vlt::bench
