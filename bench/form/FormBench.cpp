// Searches, copies, row operations, link resolution and id draws on synthetic trees of the
// sizes the renderer and the transform engine meet.
#include <benchmark/benchmark.h>

#include <random>

#include "../BenchSupport.h"
#include "form/Form.h"
#include "form/WriteMark.h"

namespace {

// 100 panels of 125 nodes make 12,500 nodes, and at 8 forms each these are the 100,000 forms that
// the miss benchmarks search. Changing either number changes what the 0.1 ms goal is measured
// against.
constexpr int kPanels = 100;
constexpr int kNodesPerPanel = 125;  // 8 forms per node: 100,000 forms below the panels

const char* const kOps[] = {"Conv", "Relu", "Add", "MatMul", "Pool"};

// Adds eight forms: the node, op, name, shape, position and its x, y, z. The index settles the
// searchable values: index 7 gives op "Add" (7 % 5 = 2), name "node_7" and shape 1 (7 % 3). Form
// totals written out elsewhere, such as the 10,001 in BM_DeepCopy10k, rely on the eight.
void AddNode(Form& parent, int index) {
  auto node = parent.AddForm(Form("node", 0.0f, "n" + std::to_string(index)));
  node->AddForm(Form("op", 0.0f, kOps[index % 5]));
  node->AddForm(Form("name", 0.0f, "node_" + std::to_string(index)));
  node->AddForm(Form("shape", static_cast<float>(index % 3)));
  auto position = node->AddForm(Form("position"));
  position->AddForm(Form("x", 1.0f));
  position->AddForm(Form("y", 2.0f));
  position->AddForm(Form("z", 3.0f));
}

// The universe: panels of model nodes, and one "target" form as deep and as late as it gets.
const std::shared_ptr<Form>& Universe() {
  // Built once, on first use, and then shared by the benchmarks that call Universe(), so building
  // it inside a timed loop would distort that run. A benchmark that edits the tree has to undo its
  // edit, or the ones after it measure a different tree.
  static const std::shared_ptr<Form> universe = [] {
    auto root = Form::MakeRoot("universe_content");
    for (int p = 0; p < kPanels; ++p) {
      auto panel = root->AddForm(Form("panel"));
      // The index runs on across panels, so node names stay unique: panel 2, node 5 becomes index
      // 255, "node_255".
      for (int n = 0; n < kNodesPerPanel; ++n) AddNode(*panel, p * kNodesPerPanel + n);
    }
    // The target hangs under z of the last node in the last panel, five levels below the root
    // (panel, node, position, z, target). A walk in tree order would pass nearly every other form
    // before it.
    auto last_panel = root->subforms.GetSharedPtrAt(root->subforms.size() - 1);
    auto last_node = last_panel->subforms.GetSharedPtrAt(last_panel->subforms.size() - 1);
    last_node->GetSharedProperty("position")->GetSharedProperty("z")->AddForm(Form("target"));
    return root;
  }();
  return universe;
}

// A search that finds nothing among 100,000 forms: at most 0.1 ms.
constexpr double kMissGoalMs = 0.1;

void BM_GetSharedFormByType_Miss(benchmark::State& state) {
  auto& universe = Universe();
  // The registration asks for manual time and this body sets none, so the iteration times come
  // from within AgainstBudget. The lambda holds only the search, and DoNotOptimize keeps its
  // unused result from being dropped.
  bench::AgainstBudget(state, kMissGoalMs, [&] {
    benchmark::DoNotOptimize(universe->GetSharedFormByType("missing", false));
  });
}
BENCHMARK(BM_GetSharedFormByType_Miss)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_GetAllSharedFormsByType_Miss(benchmark::State& state) {
  auto& universe = Universe();
  bench::AgainstBudget(state, kMissGoalMs, [&] {
    benchmark::DoNotOptimize(
        universe->GetAllSharedFormsByType("missing", false, false, "skip_matching", {}));
  });
}
BENCHMARK(BM_GetAllSharedFormsByType_Miss)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_GetSharedFormByUuid_Miss(benchmark::State& state) {
  auto& universe = Universe();
  // An id no form carries: ids are drawn with their lowest four bits clear.
  const unsigned long long missing = 0x1235;
  bench::AgainstBudget(state, kMissGoalMs,
                       [&] { benchmark::DoNotOptimize(universe->GetSharedFormByUuid(missing)); });
}
BENCHMARK(BM_GetSharedFormByUuid_Miss)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_GetSharedFormByType_DeepHit(benchmark::State& state) {
  auto& universe = Universe();
  for (auto _ : state) {
    auto hit = universe->GetSharedFormByType("target", false);
    // A miss would be timed as if it were a hit, so the result is checked in the loop.
    if (!hit) state.SkipWithError("target not found");
    benchmark::DoNotOptimize(hit);
  }
}
BENCHMARK(BM_GetSharedFormByType_DeepHit)->Unit(benchmark::kMillisecond);

void BM_GetSharedFormByUuid_DeepHit(benchmark::State& state) {
  auto& universe = Universe();
  // The id is looked up through the type search before the loop, so that the loop times the search
  // by id alone. Ids are drawn at run time, hence no constant here.
  const unsigned long long id = universe->GetSharedFormByType("target", false)->uuid[0];
  for (auto _ : state) {
    auto hit = universe->GetSharedFormByUuid(id);
    if (!hit) state.SkipWithError("target not found");
    benchmark::DoNotOptimize(hit);
  }
}
BENCHMARK(BM_GetSharedFormByUuid_DeepHit)->Unit(benchmark::kMillisecond);

// Proportional to the hits: the time per form found is the figure to watch.
void BM_GetAllSharedFormsByType(benchmark::State& state) {
  auto& universe = Universe();
  std::size_t found = 0;
  for (auto _ : state) {
    auto all = universe->GetAllSharedFormsByType("position", false, false, nullptr, {});
    // Every node has one position, so 12,500 hits are expected from the full tree.
    found = all.size();
    benchmark::DoNotOptimize(all);
  }
  state.counters["found"] = static_cast<double>(found);
  // The rate is hits per second, and kInvert turns it into seconds per hit: 12,500 hits in 2.5 ms
  // come out as 200 ns.
  state.counters["per_hit"] =
      benchmark::Counter(static_cast<double>(found) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GetAllSharedFormsByType)->Unit(benchmark::kMillisecond);

// The same with the tree edited before each search (untimed): an index that keeps the answers
// of recent searches while the tree keeps its shape works this one out afresh every time.
void BM_GetAllSharedFormsByType_AfterEdit(benchmark::State& state) {
  auto& universe = Universe();
  std::size_t found = 0;
  for (auto _ : state) {
    // Adding and deleting stay outside TimeMs, so only the search counts. Deleting the form again
    // also keeps the shared tree from gaining one form per iteration.
    universe->AddForm(Form("edit"));
    universe->DeletePropertyByType("edit");
    // SetIterationTime takes seconds while TimeMs gives milliseconds, hence the division by 1000
    // at the end.
    state.SetIterationTime(bench::TimeMs([&] {
                             auto all = universe->GetAllSharedFormsByType("position", false, false,
                                                                          nullptr, {});
                             found = all.size();
                             benchmark::DoNotOptimize(all);
                           }) /
                           1000.0);
  }
  state.counters["found"] = static_cast<double>(found);
  state.counters["per_hit"] =
      benchmark::Counter(static_cast<double>(found) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GetAllSharedFormsByType_AfterEdit)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_GetAllSharedFormsBySubset(benchmark::State& state) {
  auto& universe = Universe();
  // The pattern is a small tree of its own, built once outside the loop. Nodes with op "Conv" have
  // index % 5 == 0 and those with shape 1 have index % 3 == 1; both hold for 10, 25, 40 and so on,
  // 833 of the 12,500 nodes.
  auto pattern = std::make_shared<Form>("node", 0.0f, "");
  pattern->AddForm(Form("op", 0.0f, "Conv"));
  pattern->AddForm(Form("name", 0.0f, ""));
  pattern->AddForm(Form("shape", 1.0f));
  std::size_t found = 0;
  for (auto _ : state) {
    auto all = universe->GetAllSharedFormsBySubset(pattern, false, nullptr);
    found = all.size();
    benchmark::DoNotOptimize(all);
  }
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_GetAllSharedFormsBySubset)->Unit(benchmark::kMillisecond);

void BM_DeepCopy10k(benchmark::State& state) {
  auto root = Form::MakeRoot("panel");
  for (int n = 0; n < 1250; ++n) AddNode(*root, n);  // 10,000 forms below the root
  for (auto _ : state) benchmark::DoNotOptimize(root->DeepCopy());
  // 1,250 nodes of 8 forms plus the root give 10,001 forms per copy, so the reported rate is forms
  // copied per second.
  state.SetItemsProcessed(state.iterations() * 10001);
}
BENCHMARK(BM_DeepCopy10k)->Unit(benchmark::kMillisecond);

// A fused form of a million rows with a per-row child, 1% of the rows selected.
void BM_FusedReduce_Rows(benchmark::State& state) {
  constexpr int kRows = 1000 * 1000;
  auto points = Form::MakeRoot("points");
  points->FusedResize(kRows, true, false, false, false);
  auto color = points->AddForm(Form("color"));
  color->FusedResize(kRows, false, false, false, true);
  // One value for all the rows, beside color, which is sized per row: the reduction meets both
  // kinds of child.
  points->AddForm(Form("size", 2.0f));
  Form mask("is_selected", std::vector<float>(kRows, 0.0f), false, false, false);
  // The fixed seed selects the same rows in every run, which keeps runs comparable.
  std::mt19937 rng(7);
  // Rows are drawn with repetition, so the 10,000 draws mark slightly fewer distinct rows, about
  // 9,950.
  for (int i = 0; i < kRows / 100; ++i)
    mask.value[std::uniform_int_distribution<int>(0, kRows - 1)(rng)] = 1.0f;
  for (auto _ : state) benchmark::DoNotOptimize(points->FusedReduce(mask));
}
BENCHMARK(BM_FusedReduce_Rows)->Unit(benchmark::kMillisecond);

// An edge matrix of 1000 x 1000 cells between two vertex sets, 1% of the cells selected.
struct EdgeMatrix {
  // Holding the root beside the edge keeps the whole tree, with both vertex sets the edge links
  // to, alive after the builder returns.
  std::shared_ptr<Form> graph;
  std::shared_ptr<Form> edge;
  Form mask{"is_selected"};
};

const EdgeMatrix& Edge() {
  // Built once and shared by the two edge benchmarks. The const covers the pointers, not the forms
  // they point to, so code that writes through edge would change the other benchmark's input.
  static const EdgeMatrix matrix = [] {
    constexpr int kSide = 1000;
    EdgeMatrix m;
    m.graph = Form::MakeRoot("graph");
    auto rows = m.graph->AddForm(Form("vertex"));
    rows->FusedResize(kSide, true, false, false, false);
    auto columns = m.graph->AddForm(Form("vertex"));
    columns->FusedResize(kSide, true, false, false, false);
    m.edge = m.graph->AddForm(Form("edge"));
    // One row per cell: the edge's row count must equal the product of the two vertex counts, here
    // 1000 * 1000.
    m.edge->FusedResize(kSide * kSide, true, false, false, false);
    // The links are set directly, so no InitializeVpointers pass is needed. The row set comes
    // first and the column set second.
    m.edge->AddForm(Form("vpointer"))->link = rows;
    m.edge->AddForm(Form("vpointer"))->link = columns;
    auto selection = m.edge->AddForm(Form("is_selected"));
    selection->value.assign(kSide * kSide, 0.0f);
    auto renderable = m.edge->AddForm(Form("renderable"));
    renderable->value.assign(kSide * kSide, 0.0f);
    std::mt19937 rng(11);
    for (int i = 0; i < kSide * kSide / 100; ++i) {
      selection->value[std::uniform_int_distribution<int>(0, kSide * kSide - 1)(rng)] = 1.0f;
    }
    // The mask is a separate form with the same values as the edge's own is_selected child, so the
    // reduction can be handed a mask that is not part of the tree being reduced.
    m.mask.value = selection->value;
    return m;
  }();
  return matrix;
}

void BM_CopyEdge(benchmark::State& state) {
  const auto& matrix = Edge();
  for (auto _ : state) benchmark::DoNotOptimize(matrix.edge->CopyEdge());
}
BENCHMARK(BM_CopyEdge)->Unit(benchmark::kMillisecond);

void BM_FusedReduce_Edge(benchmark::State& state) {
  const auto& matrix = Edge();
  // Copied before the loop, which leaves the shared mask as it was and the copying untimed.
  Form mask = matrix.mask;
  for (auto _ : state) benchmark::DoNotOptimize(matrix.edge->FusedReduce(mask));
}
BENCHMARK(BM_FusedReduce_Edge)->Unit(benchmark::kMillisecond);

// 1,000 links by anchor word and 1,000 marks spread over a tree of panels.
void BM_InitializeVpointers(benchmark::State& state) {
  auto root = Form::MakeRoot("universe_content");
  std::vector<std::shared_ptr<Form>> holders;
  for (int p = 0; p < 50; ++p) {
    auto panel = root->AddForm(Form("panel"));
    for (int n = 0; n < 20; ++n) holders.push_back(panel->AddForm(Form("node")));
  }
  for (int i = 0; i < 1000; ++i) {
    const std::string anchor = "anchor_" + std::to_string(i);
    // Each anchor word is used by exactly one mark and one link. As 7 and 13 share no factor with
    // the 1,000 holders, each holder gets one of both, mostly far apart: for i = 200 the mark goes
    // to holder 400 and the link to holder 600.
    holders[(i * 7) % holders.size()]->AddForm(Form("vpointed", anchor));
    holders[(i * 13) % holders.size()]->AddForm(Form("vpointer", anchor));
  }
  // The same tree is resolved each time, so iterations after the first run on a tree that has
  // already been through this call.
  for (auto _ : state) root->InitializeVpointers(false);
}
BENCHMARK(BM_InitializeVpointers)->Unit(benchmark::kMillisecond);

void BM_GenID(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Form::GenID());
  state.SetItemsProcessed(state.iterations());
}
// One thread gives the plain cost of a draw, 32 show what drawing at the same time adds. Real time
// is used because CPU time would hide threads waiting for each other.
BENCHMARK(BM_GenID)->Threads(1)->Threads(32)->UseRealTime();

// The memory a tree of 10^6 forms of one value holds: 1,000 holders of 1,000
// forms each, against the size of a form.
void BM_TreeOfAMillionFormsMemory(benchmark::State& state) {
  double grown_mb = 0.0;
  for (auto _ : state) {
    const double before = bench::StatusMB("VmRSS");
    auto root = Form::MakeRoot("universe_content");
    for (int h = 0; h < 1000; ++h) {
      auto holder = root->AddForm(Form("node"));
      for (int f = 0; f < 1000; ++f) holder->AddForm(Form("x", static_cast<float>(f)));
    }
    // Read while root is still alive; after the iteration ends the tree is freed and the growth
    // could no longer be seen.
    grown_mb = bench::StatusMB("VmRSS") - before;
    benchmark::DoNotOptimize(root);
  }
  state.counters["grown_MB"] = grown_mb;
  // The divisor is the root, 1,000 holders and 1,000,000 leaves. A growth of 200 MB gives 200 *
  // 1048576 / 1001001, about 209.5 bytes per form, to be compared with sizeof_Form.
  state.counters["bytes_per_form"] = grown_mb * (1 << 20) / 1001001.0;
  state.counters["sizeof_Form"] = static_cast<double>(sizeof(Form));
}
// A single iteration, because a second tree could reuse heap memory freed by the first and show
// too little growth.
BENCHMARK(BM_TreeOfAMillionFormsMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// Rows of two forms written in turn, as a chart's x and y are, on a thread
// whose writes the drawing follows; the floor writes two plain arrays.
void BM_WriteRowsInTurn(benchmark::State& state) {
  constexpr std::size_t kRows = 1 << 20;
  Form x("x", 0.0f, kRows, false, false, false);
  Form y("y", 0.0f, kRows, false, false, false);
  std::vector<float> plain_x(kRows), plain_y(kRows);
  double floor_ms = 0.0;
  for (auto _ : state) {
    // Called in each iteration before the clock starts, so its own cost stays out of the figure.
    benchmark::DoNotOptimize(vlt::form::WriteMark());
    const double ms = bench::TimeMs([&] {
      // Both forms are written within each row, so consecutive writes keep switching between
      // forms. Two separate loops would not measure this pattern.
      for (std::size_t i = 0; i < kRows; ++i) {
        x.value[i] = static_cast<float>(i);
        y.value[i] = static_cast<float>(i) * 2.0f;
      }
    });
    floor_ms = bench::TimeMs([&] {
      for (std::size_t i = 0; i < kRows; ++i) {
        plain_x[i] = static_cast<float>(i);
        plain_y[i] = static_cast<float>(i) * 2.0f;
        // Forces both stores out in each row, so the compiler cannot merge or reorder the plain
        // writes across rows and make the floor unfairly low.
        benchmark::ClobberMemory();
      }
    });
    state.SetIterationTime(ms / 1e3);
  }
  // The floor of the last iteration only. It is kept out of the reported time, which covers just
  // the writes through the forms.
  state.counters["floor_ms"] = floor_ms;
}
BENCHMARK(BM_WriteRowsInTurn)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
