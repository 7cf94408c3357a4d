// What the model-graph builders of CoreForms take from the layers above them:
// the attribute labels of a node (the tensor views) and the "dot" layout of a
// graph form (the model layout). Those layers install theirs at start-up.
// Until then a node gets no attribute labels, and graphs are laid out by a
// small graphviz call of this layer (`DotLayoutGraphForm`).
#pragma once

#include <functional>
#include <memory>

class Form;

namespace vlt {

struct GraphBuilderServices {
  // Writes the attribute lines of `node` under `target`: the first line at
  // index `first_line`, text of size `size`.
  using PrintAttributes =
      std::function<void(const std::shared_ptr<Form>& node, const std::shared_ptr<Form>& target,
                         int first_line, float size)>;
  // Places the children of the graph's "nodes" form by its "edges" form.
  using LayOutGraph = std::function<void(const std::shared_ptr<Form>& graph)>;

  PrintAttributes print_attributes;
  LayOutGraph lay_out_graph;
};

// Any thread. The services in use: the installed ones, each missing one
// replaced by its default.
GraphBuilderServices GetGraphBuilderServices();

// Any thread. Installs services (empty members restore the defaults) and
// returns the ones they replace.
GraphBuilderServices InstallGraphBuilderServices(GraphBuilderServices services);

// Lays a graph form out with graphviz "dot", ranks left to right: one node per
// child of the first "nodes" descendant, named by its "name" word, and one edge
// per child of the first "edges" descendant, from the node its "in" word names
// to the one its "out" word names. Each placed node's "position" gets x = 1.25
// and y = 1.6 times graphviz's position in inches; z is kept. When the layout
// fails, "Could not use hierarchical graph layout" goes to the standard output
// and nothing changes.
void DotLayoutGraphForm(const std::shared_ptr<Form>& graph);

}  // namespace vlt
