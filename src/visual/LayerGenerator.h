// Dense layers of neurons as forms. A layer is the layer template (an
// embedded form file) with its shape and index written in: its generator
// sequence, switched on here, lays the neurons out as the rows of one fused
// "vertex" once the layout walk has queued it and the Timeline has run it.
// Main thread; no state.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

class Form;

class LayerGenerator {
 public:
  // The handles of one layer while it is being made.
  struct Layer {
    std::shared_ptr<Form> template_root;
    std::shared_ptr<Form> vertex;
    std::shared_ptr<Form> layer;
    std::shared_ptr<Form> layer_data;
    std::shared_ptr<Form> layer_shape;
    std::shared_ptr<Form> columns;
    std::shared_ptr<Form> rows;
    std::shared_ptr<Form> depth;
    std::shared_ptr<Form> transform;
    int neuron_count = 0;
  };

  static constexpr const char* kTemplate =
      "forms/components/Tools/DNN_layer_generator_with_bias.vlt";

  // A freshly loaded template with the shape (columns, rows, depth) and the
  // index written in. Shapes whose product leaves the int range are refused
  // (std::invalid_argument).
  Layer SetupFusedLayer(int index, const std::array<int, 3>& shape) const;
  // The first form of the type below the parent (links not followed); a miss
  // is reported on the standard output and leaves `out` empty.
  void GetAndCheckSubform(std::shared_ptr<Form>& out, const std::shared_ptr<Form>& parent,
                          const std::string& type) const;
  // Applies the layer's trigger transform to its "layer_data": the generator
  // sequence is marked to run once.
  void GenerateFusedLayer(Layer* layer) const;

  // One layer, placed beside the anchor (half its width, plus the offset),
  // triggered, without the template's play button and "as_text", added to
  // `parent`. Returns the "layer_data" form (empty when the template failed).
  std::shared_ptr<Form> MakeLayerV2(std::shared_ptr<Form>& anchor, const std::array<int, 3>& shape,
                                    int index, std::shared_ptr<Form> parent, float x_offset) const;
  // The earlier variant: placed by the parent's width and "position" z, added
  // to the parent itself, button and "as_text" kept.
  std::shared_ptr<Form> MakeLayer(std::shared_ptr<Form>& parent, const std::array<int, 3>& shape,
                                  int index, float x_offset) const;
  // A new "Layers" form with one layer (1, sizes[i][0], 1) of index i + 1 per entry.
  std::shared_ptr<Form> MakeLayers(const std::vector<std::vector<int>>& sizes) const;

  // The first value of forms[i] := values[i], for the forms there are values for.
  void SetValues(std::vector<std::shared_ptr<Form>> forms, const std::vector<int>& values) const;
  // Weight vector j goes to the next edge whose row count it matches; a
  // vector that fits no edge at the cursor is skipped.
  void SetEdgeWeights(std::vector<std::shared_ptr<Form>>& edges,
                      std::vector<std::vector<float>> weights) const;
  // The "edge" forms below the root, by their "layer_a" value.
  std::vector<std::shared_ptr<Form>> GetEdges(const std::shared_ptr<Form>& root) const;
};
