// One graphviz graph and layout context: a directed graph of named nodes and
// edges, laid out by "dot", with positions read back in user inches. A
// process-wide lock makes graphviz use exclusive: while one wrapper exists,
// constructing another (on any thread) waits.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

struct Agraph_s;
struct Agnode_s;
struct Agedge_s;
struct Agsym_s;
struct GVC_s;

// The control points of an edge's spline, in user inches; `start` and `end`
// are (-1, -1) when the spline has no such marker.
struct EdgeSpline {
  std::array<float, 2> start{-1.0f, -1.0f};
  std::array<float, 2> end{-1.0f, -1.0f};
  std::vector<std::array<float, 2>> points;
};

class Graphviz_CGraph {
 public:
  using Node = Agnode_s*;
  using Edge = Agedge_s*;

  // Held from construction to destruction of a wrapper.
  static std::mutex context_lock;
  // The layout engine `render` runs; "dot" unless a test names an engine that
  // does not exist to make the layout fail.
  static std::atomic<const char*> layout_engine;

  // `scale`: points per user inch (72 makes a user inch an inch).
  Graphviz_CGraph(const std::string& name, float scale);
  // Takes the lock only; the graph comes from CreateFromFile.
  Graphviz_CGraph();
  ~Graphviz_CGraph();
  Graphviz_CGraph(const Graphviz_CGraph&) = delete;
  Graphviz_CGraph& operator=(const Graphviz_CGraph&) = delete;

  bool CreateFromFile(const std::string& path);
  void ContextLock();
  void ContextUnlock();

  // ---- Building ----
  void setGraphOrdering(bool in, bool out);
  void setGraphOrientation(bool landscape);
  void setGraphRankDirectionLR(bool lr);
  void setGraphRankDirectionTB(bool tb);
  void setGraphRotate(float angle);
  void setGraphPad(float a, float b);
  void setGraphMargin(float a, float b);
  void setDefaultNodeShape(const std::string& shape);
  void setDefaultNodeSize(float width, float height);
  void setNodeShape(Node node, const std::string& shape);
  void setNodeSize(Node node, float width, float height);
  void setEdgeLabel(Edge edge, const std::string& label);
  Node addNode(const std::string& name);
  Node getNode(const std::string& name) const;
  Edge addEdge(Node tail, Node head, const std::string& name);
  Edge getEdge(Node tail, Node head, const std::string& name) const;

  // ---- Layout: true on success; the readers below need a successful layout ----
  bool render();
  std::array<float, 2> getNodePos(Node node) const;
  std::array<float, 2> getNodeSize(Node node) const;
  std::array<float, 4> getBBox() const;
  std::array<float, 2> getEdgeLabelPosition(Edge edge) const;
  EdgeSpline getEdgeSplines(Edge edge) const;

  // ---- Units ----
  float pixelsToUserInches(float value) const { return value / scale; }
  std::array<float, 2> pixelsToUserInches(std::array<float, 2> value) const {
    return {value[0] / scale, value[1] / scale};
  }
  float inchesToUserInches(float value) const { return value * 72.0f / scale; }
  float userInchesToInches(float value) const { return value * scale / 72.0f; }
  static float assumedDPI() { return 72.0f; }

  void writeDotToStdio() const;
  bool writeDotToFile(const std::string& path) const;

  Agraph_s* graph = nullptr;
  // The process's one layout context, shared by every wrapper in turn.
  GVC_s* context = nullptr;
  Agsym_s* nodeShapeAttr = nullptr;
  Agsym_s* nodeWidthAttr = nullptr;
  Agsym_s* nodeHeightAttr = nullptr;
  Agsym_s* edgeLabelAttr = nullptr;
  float scale = 72.0f;

 private:
  void SetGraphAttribute(const char* name, const std::string& value);
};

namespace Util {
// Appends the pieces of `text` between delimiters to `pieces` (not cleared);
// no empty last piece for a trailing delimiter.
void splitString(const std::string& text, std::vector<std::string>& pieces, char delimiter);
}  // namespace Util
