#include "ui/GraphBuilderServices.h"

#include <array>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "form/Form.h"
#include "form/FormFields.h"
#include "model/graphviz_cgraph.h"

namespace vlt {
namespace {

struct ServiceSlot {
  std::mutex mutex;
  GraphBuilderServices services;
};

ServiceSlot& Slot() {
  static ServiceSlot slot;
  return slot;
}

// The first word of the first form of that type below the form.
std::string FirstWordBelow(Form& form, const std::string& type) {
  std::shared_ptr<Form> found = form.GetSharedFormByType(type, false);
  return found ? FirstWord(*found) : std::string();
}

}  // namespace

GraphBuilderServices GetGraphBuilderServices() {
  GraphBuilderServices services;
  {
    std::lock_guard lock(Slot().mutex);
    services = Slot().services;
  }
  if (!services.print_attributes)
    services.print_attributes = [](const auto&, const auto&, int, float) {};
  if (!services.lay_out_graph) services.lay_out_graph = DotLayoutGraphForm;
  return services;
}

GraphBuilderServices InstallGraphBuilderServices(GraphBuilderServices services) {
  std::lock_guard lock(Slot().mutex);
  std::swap(Slot().services, services);
  return services;
}

void DotLayoutGraphForm(const std::shared_ptr<Form>& graph_form) {
  if (!graph_form) return;
  // The wrapper holds the process-wide graphviz lock while it lives.
  Graphviz_CGraph graph("ONNX_Model", 72.0f);
  graph.setGraphOrdering(true, false);
  graph.setDefaultNodeShape("box");
  graph.setDefaultNodeSize(1.0f, 1.0f);
  graph.setGraphRankDirectionLR(true);

  // Nodes by name; a later node of the same name takes the place.
  std::map<std::string, std::shared_ptr<Form>> named;
  if (std::shared_ptr<Form> nodes = graph_form->GetSharedFormByType("nodes", false)) {
    for (const std::shared_ptr<Form>& node : nodes->subforms.children) {
      const std::string name = FirstWordBelow(*node, "name");
      named[name] = node;
      graph.addNode(name);
    }
  }
  // Edges between named nodes; an edge naming an unknown node is left out.
  if (std::shared_ptr<Form> edges = graph_form->GetSharedFormByType("edges", false)) {
    for (const std::shared_ptr<Form>& edge : edges->subforms.children) {
      const std::string in = FirstWordBelow(*edge, "in");
      const std::string out = FirstWordBelow(*edge, "out");
      Graphviz_CGraph::Node tail = graph.getNode(in);
      Graphviz_CGraph::Node head = graph.getNode(out);
      if (tail && head) graph.addEdge(tail, head, in + "_to_" + out);
    }
  }

  if (!graph.render()) {
    std::cout << "Could not use hierarchical graph layout" << std::endl;
    return;
  }
  for (const auto& [name, node] : named) {
    // Node centres in inches, y up.
    const std::array<float, 2> at = graph.getNodePos(graph.getNode(name));
    Form& position = *node->GetOrAddProperty("position");
    SetFirstValue(*position.GetOrAddProperty("x"), at[0] * 1.25f);
    SetFirstValue(*position.GetOrAddProperty("y"), at[1] * 1.6f);
  }
}

}  // namespace vlt
