// A CSV file of 100,000 rows into a table form, and the reader alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "formfile/CoreFiles.h"
#include "importers/CsvParser.h"
#include "importers/DataTableLoader.h"

namespace {

// Three benchmarks read one generated file: the parser by itself, the building of a table form,
// and the update of a table already built. CsvFile writes the file on its first call and hands
// each of them the same path, so their times compare over identical rows. Rates count data rows,
// without the header line.
constexpr int kRows = 100000;

// Eight columns of mixed numbers, written once per process.
const std::string& CsvFile() {
  static const std::string path = [] {
    const std::string file =
        (std::filesystem::temp_directory_path() / "veltra-bench-100k.csv").string();
    std::ofstream out(file);
    out << "id,x,y,z,value,score,label,weight\n";
    // The fixed seed repeats the same numbers in each run with the same standard library, which
    // keeps runs comparable.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> number(-1000.0, 1000.0);
    for (int i = 0; i < kRows; ++i) {
      // Row 12 gets the label "class 2", in quotes, so the reader meets a quoted field in each
      // row.
      out << i << ',' << number(random) << ',' << number(random) << ',' << number(random) << ','
          << number(random) << ',' << number(random) << ",\"class " << i % 10 << "\","
          << number(random) << '\n';
    }
    // The stream flushes and closes as the lambda returns, before a caller can open the path.
    return file;
  }();
  return path;
}

void BM_CsvParse(benchmark::State& state) {
  const std::string& path = CsvFile();
  for (auto _ : state) {
    csv::Parser parser(path);
    benchmark::DoNotOptimize(parser.rowCount());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_CsvParse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CsvToTable(benchmark::State& state) {
  const std::string& path = CsvFile();
  CoreFiles::Embedded = CoreFiles::Embed();
  DataTableLoader loader{vlt::Converter()};
  for (auto _ : state) {
    std::shared_ptr<Form> table = loader.CsvToForm(path);
    benchmark::DoNotOptimize(table);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_CsvToTable)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CsvRefresh(benchmark::State& state) {
  const std::string& path = CsvFile();
  CoreFiles::Embedded = CoreFiles::Embed();
  DataTableLoader loader{vlt::Converter()};
  std::shared_ptr<Form> table = loader.CsvToForm(path);
  // The first load stays outside the timing; each pass updates the same form from an unchanged
  // file.
  for (auto _ : state) loader.CsvUpdate(path, table, {});
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_CsvRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
