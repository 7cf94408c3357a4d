/*
 * Builds a graph with graphviz's C library, lays it out and reads the geometry back by parsing
 * attribute text. Setters turn numbers into attribute strings; render runs the layout and puts its
 * results into the same attribute store, which the getters parse and convert with scale. The
 * constructors take a static mutex that the destructor gives back, so wrappers use the shared
 * layout context in turn. The working order is build or load, default attributes before per-node
 * ones, render, then read.
 */
#include "model/graphviz_cgraph.h"

#include <graphviz/cgraph.h>
#include <graphviz/gvc.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>

std::mutex Graphviz_CGraph::context_lock;
// Holds the pointer, not a copy, so a name stored here must stay alive for as long as render may
// load it.
std::atomic<const char*> Graphviz_CGraph::layout_engine{"dot"};

namespace {

// A float as a stream writes it by default: six significant digits, no trailing zeros.
std::string FloatText(float value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// Cgraph takes char* but stores its own copy of the string, so a temporary such as FloatText's
// result may be passed: it lives until the full call ends.
char* Text(const std::string& text) {
  return const_cast<char*>(text.c_str());
}

// One layout context for the process, made under the lock by the first
// wrapper and never freed: graphviz's text measuring keeps pointers into a
// context's font table after the layout, so a freed context would leave the
// next layout reading freed memory.
GVC_s* SharedContext() {
  static GVC_t* context = gvContext();
  return context;
}

// Null or unparsable text leaves zeros. At scale 72, "144,72" gives {2, 1}.
std::array<float, 2> ReadPair(const char* text, float scale) {
  float x = 0.0f;
  float y = 0.0f;
  if (text != nullptr) std::sscanf(text, "%f,%f", &x, &y);
  return {x / scale, y / scale};
}

}  // namespace

Graphviz_CGraph::Graphviz_CGraph(const std::string& name, float points_per_inch)
    : scale(points_per_inch) {
  ContextLock();
  graph = agopen(Text(name), Agdirected, nullptr);
  context = SharedContext();
  SetGraphAttribute("dpi", "72");
}

Graphviz_CGraph::Graphviz_CGraph() {
  ContextLock();
}

Graphviz_CGraph::~Graphviz_CGraph() {
  // Layout data hangs off the graph, so it is freed while the graph is still open. The unlock
  // comes last to keep other wrappers out of graphviz during this cleanup.
  if (context != nullptr && graph != nullptr) gvFreeLayout(context, graph);
  if (graph != nullptr) agclose(graph);
  ContextUnlock();
}

void Graphviz_CGraph::ContextLock() {
  context_lock.lock();
}

void Graphviz_CGraph::ContextUnlock() {
  context_lock.unlock();
}

// When the file cannot be opened, graph stays null and the destructor merely unlocks. Loading does
// not look up the attribute handles, so they stay null until the setters that declare them run.
bool Graphviz_CGraph::CreateFromFile(const std::string& path) {
  context = SharedContext();
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    std::cout << "Could not read graphviz graph from file\n";
    return false;
  }
  graph = agread(file, nullptr);
  std::fclose(file);
  return true;
}

void Graphviz_CGraph::SetGraphAttribute(const char* name, const std::string& value) {
  agattr(graph, AGRAPH, const_cast<char*>(name), Text(value));
}

void Graphviz_CGraph::setGraphOrdering(bool in, bool out) {
  // "in" wins when both flags are set; with neither, the attribute is left untouched.
  if (in || out) SetGraphAttribute("ordering", in ? "in" : "out");
}

void Graphviz_CGraph::setGraphOrientation(bool landscape) {
  SetGraphAttribute("orientation", landscape ? "landscape" : "portrait");
}

// Writes the same attribute as setGraphRankDirectionTB, so the later of the two calls wins.
void Graphviz_CGraph::setGraphRankDirectionLR(bool lr) {
  SetGraphAttribute("rankdir", lr ? "LR" : "RL");
}

void Graphviz_CGraph::setGraphRankDirectionTB(bool tb) {
  SetGraphAttribute("rankdir", tb ? "TB" : "BT");
}

void Graphviz_CGraph::setGraphRotate(float angle) {
  SetGraphAttribute("rotate", FloatText(angle));
}

void Graphviz_CGraph::setGraphPad(float a, float b) {
  SetGraphAttribute("pad", FloatText(a) + "," + FloatText(b));
}

void Graphviz_CGraph::setGraphMargin(float a, float b) {
  SetGraphAttribute("margin", FloatText(a) + "," + FloatText(b));
}

void Graphviz_CGraph::setDefaultNodeShape(const std::string& shape) {
  nodeShapeAttr = agattr(graph, AGNODE, const_cast<char*>("shape"), Text(shape));
}

// Graphviz takes node sizes in inches but reports positions in points, hence the separate
// conversion. At scale 100, a width of 1.44 becomes 1.44 * 100 / 72 = 2 inches.
void Graphviz_CGraph::setDefaultNodeSize(float width, float height) {
  nodeWidthAttr =
      agattr(graph, AGNODE, const_cast<char*>("width"), Text(FloatText(userInchesToInches(width))));
  nodeHeightAttr = agattr(graph, AGNODE, const_cast<char*>("height"),
                          Text(FloatText(userInchesToInches(height))));
}

// Writes through the handle stored by setDefaultNodeShape, which must have run first.
void Graphviz_CGraph::setNodeShape(Node node, const std::string& shape) {
  agxset(node, nodeShapeAttr, Text(shape));
}

// Needs the two handles stored by setDefaultNodeSize, so call that first.
void Graphviz_CGraph::setNodeSize(Node node, float width, float height) {
  agxset(node, nodeWidthAttr, Text(FloatText(userInchesToInches(width))));
  agxset(node, nodeHeightAttr, Text(FloatText(userInchesToInches(height))));
}

void Graphviz_CGraph::setEdgeLabel(Edge edge, const std::string& label) {
  // The label attribute is declared on first use, with an empty default for edges that get no
  // label of their own.
  if (edgeLabelAttr == nullptr)
    edgeLabelAttr = agattr(graph, AGEDGE, const_cast<char*>("label"), Text(""));
  agxset(edge, edgeLabelAttr, Text(label));
}

Graphviz_CGraph::Node Graphviz_CGraph::addNode(const std::string& name) {
  // The flag 1 means create if absent: a name already in the graph returns its existing node.
  Node node = agnode(graph, Text(name), 1);
  agsafeset(node, const_cast<char*>("label"), Text(name), const_cast<char*>(""));
  return node;
}

Graphviz_CGraph::Node Graphviz_CGraph::getNode(const std::string& name) const {
  // With flag 0 nothing is created; an unknown name gives null.
  return agnode(graph, Text(name), 0);
}

Graphviz_CGraph::Edge Graphviz_CGraph::addEdge(Node tail, Node head, const std::string& name) {
  // The name is the edge's key: different names allow parallel edges between the same two nodes.
  return agedge(graph, tail, head, Text(name), 1);
}

Graphviz_CGraph::Edge Graphviz_CGraph::getEdge(Node tail, Node head,
                                               const std::string& name) const {
  return agedge(graph, tail, head, Text(name), 0);
}

bool Graphviz_CGraph::render() {
  if (gvLayout(context, graph, layout_engine.load()) != 0) {
    std::cerr << "GraphViz failed to render the graph\n";
    return false;
  }
  // Rendering as DOT text writes the layout back into the attributes.
  char* text = nullptr;
  unsigned int length = 0;
  const int rendered = gvRenderData(context, graph, "dot", &text, &length);
  // The text itself is not needed, so it is released before the result is checked, on success and
  // failure alike.
  gvFreeRenderData(text);
  if (rendered != 0) {
    std::cerr << "GraphViz failed to render the graph\n";
    return false;
  }
  return true;
}

std::array<float, 2> Graphviz_CGraph::getNodePos(Node node) const {
  return ReadPair(agget(node, const_cast<char*>("pos")), scale);
}

std::array<float, 2> Graphviz_CGraph::getNodeSize(Node node) const {
  const char* width = agget(node, const_cast<char*>("width"));
  const char* height = agget(node, const_cast<char*>("height"));
  // A missing attribute becomes an empty string, on which std::stof throws std::invalid_argument.
  return {inchesToUserInches(std::stof(width ? width : "")),
          inchesToUserInches(std::stof(height ? height : ""))};
}

std::array<float, 4> Graphviz_CGraph::getBBox() const {
  std::array<float, 4> box{};
  // The text holds the lower-left corner, then the upper-right; without it the box stays all
  // zeros.
  if (const char* text = agget(graph, const_cast<char*>("bb"))) {
    std::sscanf(text, "%f,%f,%f,%f", &box[0], &box[1], &box[2], &box[3]);
  }
  for (float& value : box) value /= scale;
  return box;
}

std::array<float, 2> Graphviz_CGraph::getEdgeLabelPosition(Edge edge) const {
  return ReadPair(agget(edge, const_cast<char*>("lp")), scale);
}

EdgeSpline Graphviz_CGraph::getEdgeSplines(Edge edge) const {
  EdgeSpline spline;
  const char* text = agget(edge, const_cast<char*>("pos"));
  std::vector<std::string> pieces;
  Util::splitString(text ? text : "", pieces, ' ');
  for (const std::string& piece : pieces) {
    // Markers look like "e,144,72", so skipping two characters leaves the pair: {2, 1} at scale
    // 72. Pieces without a marker are control points, kept in order.
    if (!piece.empty() && piece[0] == 'e') {
      spline.end = ReadPair(piece.size() > 2 ? piece.c_str() + 2 : "", scale);
    } else if (!piece.empty() && piece[0] == 's') {
      spline.start = ReadPair(piece.size() > 2 ? piece.c_str() + 2 : "", scale);
    } else {
      spline.points.push_back(ReadPair(piece.c_str(), scale));
    }
  }
  return spline;
}

void Graphviz_CGraph::writeDotToStdio() const {
  agwrite(graph, stdout);
}

bool Graphviz_CGraph::writeDotToFile(const std::string& path) const {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    std::cout << "Could not write dot to file\n";
    return false;
  }
  agwrite(graph, file);
  std::fclose(file);
  return true;
}

namespace Util {

// Adjacent delimiters yield an empty piece: "a,,b" split at ',' gives "a", "" and "b".
void splitString(const std::string& text, std::vector<std::string>& pieces, char delimiter) {
  std::istringstream stream(text);
  std::string piece;
  while (std::getline(stream, piece, delimiter)) pieces.push_back(piece);
}

}  // namespace Util
