// The tensor panel's views: a tensor form shown as a point cloud (with or
// without value labels), its histogram and statistics, or an error text, and
// the axis orders behind them. Every view is built as a detached form and
// then put in place of the panel's "content"; the live tree is changed on the
// main thread only.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Form;
namespace at {
class Tensor;
}

class Visual {
 public:
  // ---- Axis order ----
  // The order typed into the "Dimensions order" field below `root` for a
  // tensor of that many sizes; writes ") ok" or ") used default" after it.
  static std::vector<float> AutoSelectDims(std::vector<float> shape_values,
                                           std::shared_ptr<Form> root);
  // A new "tensor" ("shuffled_<name>_reordered") with the axes permuted as
  // NumPy does; the tensor itself when it cannot be transposed.
  static std::shared_ptr<Form> NumpyTransposed(std::shared_ptr<Form> tensor,
                                               std::vector<float> axes);
  // Channels-last images (N, H, W, 3 or 1), or any four-dimensional tensor
  // with `force_flip`, as a transposed copy (N, C, H, W); else the tensor.
  static std::shared_ptr<Form> FlipDimsForViz(std::shared_ptr<Form> tensor, bool force_flip);

  // ---- Point cloud ----
  // A new "pointcloud" form of the tensor's elements on the nested grid,
  // coloured by value between `min` and `max`; with `show_values` each point
  // also carries its value or word as a label. Throws std::invalid_argument
  // when the data does not hold the shape's element count or there are more
  // than visual::kMaxPoints elements.
  static std::shared_ptr<Form> BuildVisualTensor(std::shared_ptr<Form> tensor,
                                                 std::shared_ptr<Form> root, float min, float max,
                                                 bool show_values);
  static std::string To_StringWithPointCode(const std::string& utf8_text);

  // ---- Inspector ----
  // The metrics panel's new "content": shape, name, type, mean, deviation,
  // bounds and, when the values differ, 50 histogram bars.
  static std::shared_ptr<Form> BuildHistogramAndStats(std::shared_ptr<Form> tensor,
                                                      std::shared_ptr<Form> root,
                                                      std::optional<float> min,
                                                      std::optional<float> max);

  // ---- Panel ----
  // Shows the message in place of the view (logged with its code unless it
  // is an instruction starting with "Click").
  static void VisualizeTensorError(std::shared_ptr<Form> root, const std::string& message);
  // Shows the tensor in the view named by the panel's "view_type", with the
  // histogram beside it; a fresh camera for that view when asked.
  static void VisualizeTensor(std::shared_ptr<Form> tensor, std::shared_ptr<Form> root,
                              bool fresh_camera);
  // Shows again the tensor named by the panel's "tensor_type" and "tensor_name".
  static void RefreshVisualizedTensor(std::shared_ptr<Form> root, bool fresh_camera);

  // ---- Export ----
  // Writes the tensor the panel names ("tensor_type", "tensor_name") as a
  // ".npy" file of 32-bit floats to the path `ask_path` returns (the save
  // dialog; empty when cancelled). A tensor that is missing or whose data
  // does not fill its shape shows "Unable to save .npy" instead.
  static void ExportTensorToNpy(std::shared_ptr<Form> root,
                                const std::function<std::string()>& ask_path);

  // ---- Node labels ----
  // Adds to every node below the graph a "text_forms" with the node's
  // attribute lines; on forms no other thread sees yet.
  static void ShowOnnxInfoOnNodes(std::shared_ptr<Form> graph);
  // The "Attributes: " header and one line per attribute of the node, from
  // line `first_line` at text size `size`, added to `target`. Lines longer
  // than 40 bytes are cut at a character boundary and can be clicked to show
  // the attribute's values.
  static void PrintAttributes(std::shared_ptr<Form> node, std::shared_ptr<Form> target,
                              int first_line, float size);
  // The line of one attribute: two blanks, its name, its values in brackets.
  static std::string AttributeLine(const std::shared_ptr<Form>& attribute);
  // The "Inputs: " header and one line per weight input of the node (every input but the
  // first that names an initializer with a "shape"): its name and sizes, "w  [64 x 3]".
  // Returns the number of lines written, the header included.
  static int PrintInputs(std::shared_ptr<Form> node, std::shared_ptr<Form> target, float size);

  // ---- Neurons ----
  // One layer of neurons under each node's "visualization" (a "layer_data"
  // whose neurons appear once its generator sequence has run), sized from the
  // node's weights ("Gemm", "MatMul") or its output's second size. Nodes
  // without two sizes get none. Main thread.
  static void VisualizeGraph(std::shared_ptr<Form> graph);
  static void DisplayNeuronsFromOutput(std::shared_ptr<Form> node);
  static void DisplayNeuronsFromWeightMatrix(std::shared_ptr<Form> node);
  static void Gemm(std::shared_ptr<Form> node);
  static void MatMul(std::shared_ptr<Form> node);
  // The node's first tensor's values on its neurons' "output".
  static void UpdateNeuronOutputs(std::shared_ptr<Form> node);
  // The fused "edge" from the previous node's neurons to this node's, in
  // place of the node's earlier one; none past visual::kMaxEdgeRows rows.
  static void DisplayEdgeMatrix(std::shared_ptr<Form> node);
  // The weight initializer into the edge's "weight", the bias initializer
  // into the neurons' "bias".
  static void DisplayWeights(std::shared_ptr<Form> node);
  static void DisplayBiases(std::shared_ptr<Form> node);

  // ---- Point clouds of libtorch tensors (veltra_visual_torch) ----
  // Replaces the "visualize_tensor" below `target` with one holding the
  // tensor's points (TensorUpToND), reoriented first: axes reversed with
  // `single_slice` or `reverse_axes`, the last two axes turned a quarter
  // and flipped with `single_slice`, then the rows reversed. Throws
  // std::invalid_argument for a tensor without dimensions, one of fewer than
  // two with `single_slice`, or one of more than visual::kMaxPoints elements.
  static void Tensor(const at::Tensor& t, std::shared_ptr<Form> target, bool single_slice,
                     std::array<float, 3> offset, bool reverse_axes);
  // The tensor with the order of its dimensions reversed (a view).
  static at::Tensor FlipDimensions(const at::Tensor& t);
  // Adds a "vertex" of one grey point per element (per element of the last
  // two dimensions with `single_slice`) to `target`: dimensions three at a
  // time on x, y and z from the innermost, 0.1 apart, each group repeating
  // the block at a wider spacing; "data" holds every normalised element.
  static void TensorUpToND(const at::Tensor& t, std::shared_ptr<Form> target, bool single_slice,
                           std::array<float, 3> offset);
};

// Leaves a "garbage_pointcloud" marker with the point cloud's id in the first
// "garbage" form below `root`, so that the renderer drops its cached data at
// the end of the frame. Nothing when there is no such form (yet).
void MarkForGarbageCollection(std::shared_ptr<Form> pointcloud, std::shared_ptr<Form> root);
