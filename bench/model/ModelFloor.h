// The floor of opening a model: a bare runtime session of the model's bytes,
// plus graphviz's "dot" laying out the same graph (one box per node, graph
// input and declared output, one edge per tensor a box hands to another) and
// writing the layout back as text.
#pragma once

#include <graphviz/cgraph.h>
#include <graphviz/gvc.h>
#include <onnx/onnx_pb.h>

#include <span>
#include <string>
#include <unordered_map>

#include "model/OnnxRuntime.h"

namespace vlt::bench {

inline void BareSession(const vlt::ort::Env& environment, const std::string& bytes) {
  vlt::ort::SessionOptions options;
  options.SetIntraOpNumThreads(1).SetGraphOptimizationLevel(ORT_ENABLE_EXTENDED);
  vlt::ort::Session session(environment, std::as_bytes(std::span<const char>(bytes)), options);
  static_cast<void>(session.get());
}

inline char* GraphvizText(const char* text) {
  return const_cast<char*>(text);
}

// "dot" on the model's graph, as plain graphviz calls: the boxes of 1 by 1
// inch from left to right, in their order, and the layout written back.
inline void BareDot(const onnx::GraphProto& graph) {
  static GVC_t* context = gvContext();
  Agraph_t* g = agopen(GraphvizText("floor"), Agdirected, nullptr);
  agattr(g, AGRAPH, GraphvizText("dpi"), GraphvizText("72"));
  agattr(g, AGRAPH, GraphvizText("ordering"), GraphvizText("in"));
  agattr(g, AGNODE, GraphvizText("shape"), GraphvizText("box"));
  agattr(g, AGNODE, GraphvizText("width"), GraphvizText("1"));
  agattr(g, AGNODE, GraphvizText("height"), GraphvizText("1"));
  agattr(g, AGRAPH, GraphvizText("rankdir"), GraphvizText("LR"));
  std::unordered_map<std::string, Agnode_t*> producer;
  auto box = [g](const std::string& name) {
    Agnode_t* node = agnode(g, const_cast<char*>(name.c_str()), 1);
    agsafeset(node, GraphvizText("label"), const_cast<char*>(name.c_str()), GraphvizText(""));
    return node;
  };
  auto edge = [g](Agnode_t* tail, Agnode_t* head) {
    const std::string name = std::string(agnameof(tail)) + "_to_" + agnameof(head);
    agedge(g, tail, head, const_cast<char*>(name.c_str()), 1);
  };
  for (const auto& input : graph.input()) producer[input.name()] = box("in_" + input.name());
  for (int i = 0; i < graph.node_size(); ++i) {
    const onnx::NodeProto& node = graph.node(i);
    Agnode_t* self = box("node_" + std::to_string(i));
    for (const std::string& name : node.input()) {
      if (auto found = producer.find(name); found != producer.end()) edge(found->second, self);
    }
    for (const std::string& name : node.output()) producer[name] = self;
  }
  for (const auto& output : graph.output()) {
    Agnode_t* self = box("out_" + output.name());
    if (auto found = producer.find(output.name()); found != producer.end()) {
      edge(found->second, self);
    }
  }
  gvLayout(context, g, "dot");
  char* text = nullptr;
  unsigned int length = 0;
  gvRenderData(context, g, "dot", &text, &length);
  gvFreeRenderData(text);
  gvFreeLayout(context, g);
  agclose(g);
}

}  // namespace vlt::bench
