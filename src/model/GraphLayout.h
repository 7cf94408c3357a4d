// Placement of a model graph's boxes: graphviz's hierarchical "dot" layout
// from left to right with smooth edge curves, or a breadth-first column
// layout without graphviz. Every position written is offset by `origin`.
#pragma once

#include <cstddef>
#include <glm/vec3.hpp>
#include <memory>
#include <unordered_map>

#include "form/Form.h"
#include "model/graphviz_cgraph.h"

class ONNXMapper;

class GraphLayout {
 public:
  // One laid-out edge: its graphviz ends and the anchor vertices it joins.
  struct EdgeNodes {
    Graphviz_CGraph::Node tail = nullptr;
    Graphviz_CGraph::Node head = nullptr;
    std::shared_ptr<Form> outputVertex;  // where the curve is attached
    std::shared_ptr<Form> inputVertex;
    std::size_t order = 0;  // creation order: curves are attached in it
  };

  // Lays out the mapped model's records; falls back to BasicLayout when "dot" fails.
  void HierarchicalDotLayout(std::shared_ptr<ONNXMapper> mapper);
  // The same in two halves, so that the caller can go on building while "dot"
  // runs on its own thread: the first enters the records' boxes and edges and
  // starts it; the second waits for it and places them. In between, the
  // records, their boxes and their anchors must stay as they are, and no other
  // graphviz graph may be made on this thread (the first half holds the lock).
  class DotRun;
  std::shared_ptr<DotRun> StartHierarchicalDotLayout(const std::shared_ptr<ONNXMapper>& mapper);
  void FinishHierarchicalDotLayout(std::shared_ptr<DotRun> run,
                                   const std::shared_ptr<ONNXMapper>& mapper);
  // Lays out a graph form holding "nodes" (named by their "name") and "edges"
  // ("in" and "out" names); changes nothing when "dot" fails.
  void HierarchicalDotLayout(std::shared_ptr<Form> graph);
  // Columns by breadth-first depth from the external inputs, with edge forms.
  void BasicLayout(std::shared_ptr<ONNXMapper> mapper);

  // Attaches one curve per laid-out edge under its output vertex.
  static void DrawEdgeSplines(Graphviz_CGraph* graph, std::unordered_map<void*, EdgeNodes> edges,
                              float horizontal, float vertical);
  // A curve form from `from` to `to`, relative to `from`.
  static Form BuildSplines(glm::vec3 from, glm::vec3 to, float horizontal, float vertical);

  glm::vec3 origin{0.0f};
};
