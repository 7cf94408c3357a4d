// The hierarchical layout through graphviz's "dot".

#include "model/GraphLayout.h"

#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "form/FormFields.h"
#include "model/ONNXMapper.h"

namespace {

// Spacing factors from graphviz coordinates to scene coordinates. Place applies them to the boxes
// and DrawEdgeSplines receives the same pair, so curves and boxes must keep using one set or the
// curves no longer span the gaps between boxes.
constexpr float kHorizontal = 1.25f;
constexpr float kVertical = 1.6f;

// Graphviz node names in the order they were entered; a later object under a
// name already entered takes its place.
template <typename Object>
class NameTable {
 public:
  // The index is a position in entries_, so it stays right when the vector grows. Entering A, B
  // and then A again leaves two entries, the second A in slot 0 and B in slot 1.
  void Enter(const std::string& name, Object object) {
    auto [found, added] = index_.emplace(name, entries_.size());
    if (added) {
      entries_.emplace_back(name, std::move(object));
    } else {
      entries_[found->second].second = std::move(object);
    }
  }
  const std::vector<std::pair<std::string, Object>>& entries() const { return entries_; }
  // The pointer goes into entries_ and lasts only until the next Enter, which may move the vector.
  // The form layout therefore looks names up only after all nodes are entered.
  const Object* Find(const std::string& name) const {
    auto found = index_.find(name);
    return found == index_.end() ? nullptr : &entries_[found->second].second;
  }

 private:
  std::vector<std::pair<std::string, Object>> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The graph every layout starts from.
void Configure(Graphviz_CGraph& graph) {
  graph.setGraphOrdering(true, false);
  graph.setDefaultNodeShape("box");
  // Every box gets the same size here; the real width and height of a "quad_compact" are not
  // handed to graphviz.
  graph.setDefaultNodeSize(1.0f, 1.0f);
  graph.setGraphRankDirectionLR(true);
}

// Runs "dot" on its own thread and waits for it; its exception comes back here.
bool RenderOnTask(Graphviz_CGraph& graph) {
  // The task holds the graph by reference, which works because get() returns only after the task
  // has ended.
  return std::async(std::launch::async, [&graph] { return graph.render(); }).get();
}

// Built from the form's uuid, so two nodes with the same visible name stay apart. Entering a node
// and looking up an edge's end both go through here and must agree.
std::string GraphvizName(const Form& form) {
  return "Node_" + std::to_string(vlt::FirstUuid(form));
}

// The "vertex" of the anchor of a form's box; empty when any step is missing.
std::shared_ptr<Form> AnchorVertex(const std::shared_ptr<Form>& form, std::string_view anchor) {
  std::shared_ptr<Form> quad = form ? form->GetSharedProperty("quad_compact") : nullptr;
  std::shared_ptr<Form> holder = quad ? quad->GetSharedProperty(anchor) : nullptr;
  return holder ? holder->GetSharedProperty("vertex") : nullptr;
}

// Applied to records and to their consumers alike: one without a form or without "quad_compact"
// gets neither a node nor an edge.
bool HasBox(const std::shared_ptr<ONNXMapper::ONNXData>& record) {
  return record && record->form && record->form->HasProperty("quad_compact");
}

// Scales first and offsets second, so origin is in scene units: at {2, 3} with origin (10, 0, 0)
// gives x 12.5 and y 4.8. With origin.z at 0 no z is written and whatever the position already
// holds stays.
void Place(Form& position, std::array<float, 2> at, glm::vec3 origin) {
  vlt::SetFirstValue(*position.GetOrAddProperty("x"), at[0] * kHorizontal + origin.x);
  vlt::SetFirstValue(*position.GetOrAddProperty("y"), at[1] * kVertical + origin.y);
  if (origin.z != 0.0f || std::isnan(origin.z)) {
    vlt::SetFirstValue(*position.GetOrAddProperty("z"), origin.z);
  }
}

}  // namespace

// Every record with a box is a graphviz node; the lock is held while it lives.
class GraphLayout::DotRun {
 public:
  using Record = std::shared_ptr<ONNXMapper::ONNXData>;
  DotRun() : graph("ONNX_Model", 72.0f) { Configure(graph); }

  // Declared first and so destroyed last of the members; the render task refers to it until
  // `rendered` has been waited for.
  Graphviz_CGraph graph;
  NameTable<Record> names;
  // Keyed by the graphviz edge handle.
  std::unordered_map<void*, EdgeNodes> edges;
  // Last, so that it is waited for before the graph goes.
  std::future<bool> rendered;
};

// The order of steps matters: all nodes are entered before any edge, because an edge looks up both
// ends by name, and rendering starts last, because from then on the other thread works on the
// graph. The mapper, its model and its graph must not be null.
std::shared_ptr<GraphLayout::DotRun> GraphLayout::StartHierarchicalDotLayout(
    const std::shared_ptr<ONNXMapper>& mapper) {
  auto run = std::make_shared<DotRun>();
  Graphviz_CGraph& graph = run->graph;
  using Record = DotRun::Record;
  const ONNXMapper::ONNXGraph& records = *mapper->onnx_model->graph;
  auto enter = [&](const Record& record) {
    if (!HasBox(record)) return;
    const std::string name = GraphvizName(*record->form);
    run->names.Enter(name, record);
    graph.addNode(name);
  };
  // This sequence becomes the order of names.entries(), and through it the order in which edges
  // are made and curves attached. A form met again keeps its first slot.
  for (const auto& node : records.node_list) enter(node);
  for (const auto& input : ONNXMapper::InputsInOrder(records)) enter(input);
  for (const auto& output : ONNXMapper::OutputsInOrder(records)) enter(output);

  for (const auto& [name, record] : run->names.entries()) {
    Graphviz_CGraph::Node tail = graph.getNode(name);
    for (const Record& consumer : record->outgoing) {
      if (!HasBox(consumer)) continue;
      const std::string target = GraphvizName(*consumer->form);
      Graphviz_CGraph::Node head = graph.getNode(target);
      Graphviz_CGraph::Edge edge = graph.addEdge(tail, head, name + "_to_" + target);
      // The right side is evaluated before the map inserts the new key, so size() counts the edges
      // stored so far: the first edge gets order 0, the next 1. A missing anchor leaves an empty
      // vertex here, yet the edge still takes part in the layout.
      run->edges[edge] =
          EdgeNodes{tail, head, AnchorVertex(record->form, "quad_anchor_output"),
                    AnchorVertex(consumer->form, "quad_anchor_input"), run->edges.size()};
    }
  }
  // The graph lives inside the heap-allocated run, so the reference outlasts this function.
  // Dropping the last owner of the run without finishing it blocks until "dot" is done.
  run->rendered = std::async(std::launch::async, [&graph] { return graph.render(); });
  return run;
}

void GraphLayout::FinishHierarchicalDotLayout(std::shared_ptr<DotRun> run,
                                              const std::shared_ptr<ONNXMapper>& mapper) {
  // get() may be called once per run. Only a false result leads to the basic layout; an exception
  // thrown while rendering passes on to the caller.
  if (!run->rendered.get()) {
    // Gives up this reference first, so that, if it was the last, the graphviz lock is released
    // before the basic layout starts.
    run.reset();
    std::cout << "Could not use hierarchical graph layout,"
              << " resorting to basic layout" << std::endl;
    BasicLayout(mapper);
    return;
  }
  Graphviz_CGraph& graph = run->graph;
  for (const auto& [name, record] : run->names.entries()) {
    // A record without a position is left unplaced, though its node still took up room in the
    // layout.
    if (record->position) Place(*record->position, graph.getNodePos(graph.getNode(name)), origin);
  }
  // The graph must still be alive here, since the node positions are read from it again for each
  // curve.
  DrawEdgeSplines(&graph, std::move(run->edges), kHorizontal, kVertical);
}

void GraphLayout::HierarchicalDotLayout(std::shared_ptr<ONNXMapper> mapper) {
  FinishHierarchicalDotLayout(StartHierarchicalDotLayout(mapper), mapper);
}

void GraphLayout::HierarchicalDotLayout(std::shared_ptr<Form> graph_form) {
  Graphviz_CGraph graph("ONNX_Model", 72.0f);
  Configure(graph);

  NameTable<std::shared_ptr<Form>> names;
  if (std::shared_ptr<Form> nodes = graph_form->GetSharedFormByType("nodes", false)) {
    for (const std::shared_ptr<Form>& node : nodes->GetAllSubForms(false)) {
      const Form* name_form = node->GetPropertyPointer("name");
      // Nodes are keyed by their own name because the edge forms refer to them by it. Nodes
      // sharing a name fold into one entry, and only the last of them is placed.
      const std::string name = name_form ? vlt::FirstWord(*name_form) : std::string();
      names.Enter(name, node);
      graph.addNode(name);
    }
  }

  std::unordered_map<void*, EdgeNodes> edges;
  if (std::shared_ptr<Form> edge_forms = graph_form->GetSharedFormByType("edges", false)) {
    auto end_name = [](const std::shared_ptr<Form>& edge, const std::string& type) {
      std::shared_ptr<Form> end = edge->GetSharedFormByType(type, false);
      return end ? vlt::FirstWord(*end) : std::string();
    };
    for (const std::shared_ptr<Form>& edge_form : edge_forms->GetAllSubForms(false)) {
      const std::string in = end_name(edge_form, "in");
      const std::string out = end_name(edge_form, "out");
      const std::shared_ptr<Form>* from = names.Find(in);
      const std::shared_ptr<Form>* to = names.Find(out);
      if (from == nullptr || to == nullptr) continue;  // an end that names no node
      Graphviz_CGraph::Node tail = graph.getNode(in);
      Graphviz_CGraph::Node head = graph.getNode(out);
      Graphviz_CGraph::Edge edge = graph.addEdge(tail, head, in + "_to_" + out);
      // As in the record layout, size() is read before the insertion, giving orders 0, 1, 2 and so
      // on.
      edges[edge] = EdgeNodes{tail, head, AnchorVertex(*from, "quad_anchor_output"),
                              AnchorVertex(*to, "quad_anchor_input"), edges.size()};
    }
  }

  // Leaves before any position or curve is written. There is no column layout to fall back on, as
  // that one needs a mapper's records.
  if (!RenderOnTask(graph)) {
    std::cout << "Could not use hierarchical graph layout" << std::endl;
    return;
  }
  for (const auto& [name, node] : names.entries()) {
    // Unlike the record layout, this adds a "position" to a node that lacks one.
    Place(*node->GetOrAddProperty("position"), graph.getNodePos(graph.getNode(name)), origin);
  }
  DrawEdgeSplines(&graph, edges, kHorizontal, kVertical);
}
