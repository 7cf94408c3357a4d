// The breadth-first column layout, used without graphviz.

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/breadth_first_search.hpp>
#include <boost/graph/visitors.hpp>

#include "form/FormFields.h"
#include "model/GraphLayout.h"
#include "model/ONNXMapper.h"
#include "ui/CoreForms.h"

namespace {

using Record = std::shared_ptr<ONNXMapper::ONNXData>;
using Digraph = boost::adjacency_list<boost::setS, boost::vecS, boost::directedS, Record>;

// Free space between two boxes stacked in one column.
constexpr double kStackGap = 0.1;

// Reads record->form unchecked, so callers test HasBox first.
std::shared_ptr<Form> AnchorVertex(const Record& record, std::string_view anchor) {
  std::shared_ptr<Form> quad = record->form->GetSharedProperty("quad_compact");
  std::shared_ptr<Form> holder = quad ? quad->GetSharedProperty(anchor) : nullptr;
  return holder ? holder->GetSharedProperty("vertex") : nullptr;
}

bool HasBox(const Record& record) {
  return record && record->form && record->form->HasProperty("quad_compact");
}

}  // namespace

// Works in passes over one boost graph: edges, then depth, then layer, then position, each needing
// the one before. With vecS storage a vertex descriptor is its index from 0 in order of entry,
// which is why plain vectors can hold the per-vertex results.
void GraphLayout::BasicLayout(std::shared_ptr<ONNXMapper> mapper) {
  const ONNXMapper::ONNXGraph& records = *mapper->onnx_model->graph;

  // Vertices: the records with a box, nodes first, then inputs and outputs.
  Digraph graph;
  // Finds a consumer's vertex from its form's uuid.
  std::unordered_map<unsigned long long, Digraph::vertex_descriptor> vertex_of;
  auto enter = [&](const Record& record) {
    if (!HasBox(record)) return;
    vertex_of[vlt::FirstUuid(*record->form)] = boost::add_vertex(record, graph);
  };
  for (const auto& node : records.node_list) enter(node);
  for (const auto& input : ONNXMapper::InputsInOrder(records)) enter(input);
  for (const auto& output : ONNXMapper::OutputsInOrder(records)) enter(output);
  const std::size_t count = boost::num_vertices(graph);

  // Edges, each with an edge form under its source; one edge form per consumer visited.
  for (std::size_t v = 0; v < count; ++v) {
    const Record source = graph[v];
    for (const Record& consumer : source->outgoing) {
      if (!HasBox(consumer)) continue;
      // at() throws std::out_of_range for a consumer that has a box but was never entered. The
      // setS edge list keeps one edge per pair, however often a consumer is listed. Adding the
      // edge before the anchor check lets it count for depth even when no edge form can be built.
      boost::add_edge(v, vertex_of.at(vlt::FirstUuid(*consumer->form)), graph);
      std::shared_ptr<Form> from = AnchorVertex(source, "quad_anchor_output");
      std::shared_ptr<Form> to = AnchorVertex(consumer, "quad_anchor_input");
      if (!from || !to) continue;
      std::shared_ptr<Form> edge = CoreForms::BuildEdgeFromVpointers(from, to);
      edge->DeleteAllChildsByType("weight", false, false);
      source->form->AddForm(edge);
    }
  }

  // Depth: the longest breadth-first distance from any external input.
  std::vector<int> depth(count, 0);
  std::vector<int> distance(count);
  for (const auto& input : ONNXMapper::InputsInOrder(records)) {
    if (!HasBox(input) || !input->form->HasProperty("external_input")) continue;
    // The search writes distances only for vertices it discovers, so the reset keeps values of the
    // previous input from leaking in. The start and all unreached vertices stay at 0.
    std::fill(distance.begin(), distance.end(), 0);
    boost::breadth_first_search(graph, vertex_of.at(vlt::FirstUuid(*input->form)),
                                boost::visitor(boost::make_bfs_visitor(boost::record_distances(
                                    distance.data(), boost::on_tree_edge()))));
    // Each search yields shortest distances and the maximum is taken across inputs. With A to C
    // directly and D to E to C, C is 1 from A and 2 from D, so its depth is 2.
    for (std::size_t v = 0; v < count; ++v) depth[v] = std::max(depth[v], distance[v]);
  }
  for (std::size_t v = 0; v < count; ++v) {
    graph[v]->form->AddFormMove(Form("max_depth", static_cast<float>(depth[v])));
  }

  // Layers: a record that feeds nothing sits one column further right.
  std::vector<int> layer(count);
  for (std::size_t v = 0; v < count; ++v) {
    // An end record at depth 3 goes to layer 4, while one at depth 3 that feeds another stays in
    // 3. An unreached record without consumers lands in layer 1.
    layer[v] = boost::out_degree(v, graph) > 0 ? depth[v] : depth[v] + 1;
    graph[v]->form->AddFormMove(Form("layer_number", static_cast<float>(layer[v])));
  }

  // Positions: one column per layer, records stacked upwards.
  std::unordered_map<int, float> used_height;
  for (std::size_t v = 0; v < count; ++v) {
    const Record& record = graph[v];
    if (!record->position) continue;
    // A layer seen for the first time starts at height 0. Records without a position were skipped
    // above and take no room in the column.
    float& used = used_height[layer[v]];
    Form& position = *record->position;
    // Layer 0 sits one unit right of origin.
    vlt::SetFirstValue(*position.GetOrAddProperty("x"),
                       origin.x + static_cast<float>(layer[v] + 1));
    vlt::SetFirstValue(*position.GetOrAddProperty("y"), origin.y + used);
    // The quad is read unchecked because each vertex passed HasBox on entry.
    const Form* height =
        record->form->GetSharedProperty("quad_compact")->GetPropertyPointer("height");
    // Heights 1.0 and 0.5 in one column put the boxes at 0 and 1.1 and the next one at 1.7 above
    // origin.y. A missing height counts as 0, leaving just the gap.
    used = static_cast<float>(static_cast<double>(used) +
                              static_cast<double>(height ? vlt::FirstValue(*height) : 0.0f) +
                              kStackGap);
    vlt::SetFirstValue(*position.GetOrAddProperty("z"), origin.z);
  }
}
