#include "ui/GraphBuilderServices.h"

#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <graphviz/gvc.h>

#include "form/Form.h"
#include "transform/FormFields.h"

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

// graphviz keeps global state: one layout at a time.
std::mutex& GraphvizLock() {
  static std::mutex lock;
  return lock;
}

// The first word of the first form of that type below the form.
std::string FirstWordBelow(Form& form, const std::string& type) {
  std::shared_ptr<Form> found = form.GetSharedFormByType(type, false);
  return found ? FirstWord(*found) : std::string();
}

void SetAttribute(Agraph_t* graph, int kind, const char* name, const char* value) {
  agattr(graph, kind, const_cast<char*>(name), const_cast<char*>(value));
}

}  // namespace

GraphBuilderServices GetGraphBuilderServices() {
  GraphBuilderServices services;
  {
    std::lock_guard lock(Slot().mutex);
    services = Slot().services;
  }
  if (!services.print_attributes) services.print_attributes = [](const auto&, const auto&, int, float) {};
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
  std::lock_guard lock(GraphvizLock());
  GVC_t* context = gvContext();
  Agraph_t* graph = agopen(const_cast<char*>("ONNX_Model"), Agdirected, nullptr);
  SetAttribute(graph, AGRAPH, "dpi", "72");
  SetAttribute(graph, AGRAPH, "ordering", "in");
  SetAttribute(graph, AGNODE, "shape", "box");
  SetAttribute(graph, AGNODE, "width", "1");
  SetAttribute(graph, AGNODE, "height", "1");
  SetAttribute(graph, AGRAPH, "rankdir", "LR");

  // Nodes by name; a later node of the same name takes the place.
  std::map<std::string, std::shared_ptr<Form>> named;
  if (std::shared_ptr<Form> nodes = graph_form->GetSharedFormByType("nodes", false)) {
    for (const std::shared_ptr<Form>& node : nodes->subforms.children) {
      const std::string name = FirstWordBelow(*node, "name");
      named[name] = node;
      Agnode_t* handle = agnode(graph, const_cast<char*>(name.c_str()), 1);
      agsafeset(handle, const_cast<char*>("label"), const_cast<char*>(name.c_str()), const_cast<char*>(""));
    }
  }
  // Edges between named nodes; an edge naming an unknown node is left out.
  if (std::shared_ptr<Form> edges = graph_form->GetSharedFormByType("edges", false)) {
    for (const std::shared_ptr<Form>& edge : edges->subforms.children) {
      const std::string in = FirstWordBelow(*edge, "in");
      const std::string out = FirstWordBelow(*edge, "out");
      Agnode_t* tail = agnode(graph, const_cast<char*>(in.c_str()), 0);
      Agnode_t* head = agnode(graph, const_cast<char*>(out.c_str()), 0);
      if (tail && head) agedge(graph, tail, head, const_cast<char*>((in + "_to_" + out).c_str()), 1);
    }
  }

  if (gvLayout(context, graph, "dot") == 0) {
    for (const auto& [name, node] : named) {
      Agnode_t* handle = agnode(graph, const_cast<char*>(name.c_str()), 0);
      if (handle == nullptr) continue;
      // Node centres in points, 72 to the inch, y up.
      const float x = static_cast<float>(ND_coord(handle).x) / 72.0f;
      const float y = static_cast<float>(ND_coord(handle).y) / 72.0f;
      Form& position = *node->GetOrAddProperty("position");
      SetFirstValue(*position.GetOrAddProperty("x"), x * 1.25f);
      SetFirstValue(*position.GetOrAddProperty("y"), y * 1.6f);
    }
    gvFreeLayout(context, graph);
  } else {
    std::cout << "Could not use hierarchical graph layout" << std::endl;
  }
  agclose(graph);
  gvFreeContext(context);
}

}  // namespace vlt
