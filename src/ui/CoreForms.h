// Builders of the standard form kinds. Each returns a new tree; every form a
// builder constructs gets a fresh uuid, and a form handed in and copied into
// the tree keeps its own uuid and shares its children.
#pragma once

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "form/Form.h"
#include "ui/ImageFile.h"

class CoreForms {
 public:
  // ---- Geometry and colour ----
  static glm::vec3 PosFormToVec3(Form position);
  static glm::vec3 PosFormToVec3(std::shared_ptr<Form> position);

  static Form BuildPosition(float x, float y, float z);
  static Form BuildPosition(const glm::vec3& position);
  static Form BuildRotation(float x, float y, float z);
  static Form BuildRotation(const glm::vec3& euler);
  static Form BuildRotation(float x, float y, float z, float w);
  static Form BuildRotation(const glm::vec4& quaternion);
  static Form BuildScale(float x, float y, float z);
  static Form BuildScale(const glm::vec3& scale);
  static Form BuildNormal(float x, float y, float z);
  static Form BuildTangent(float x, float y, float z);
  static Form BuildBitangent(float x, float y, float z);
  static Form BuildTextureCoords(float s, float t);
  static Form BuildColor(float r, float g, float b, const std::string& type);
  static Form BuildColor(const glm::vec3& color, const std::string& type);
  static Form BuildHighlight(const glm::vec4& color, const std::string& type);
  static Form BuildFormWithSubforms(const std::string& type,
                                    const std::vector<std::tuple<std::string, float>>& children);

  static Form BuildPositionOnlyVertex(float x, float y, float z, bool renderable);
  static Form BuildVertex(float x, float y, float z, bool renderable);
  static Form BuildColoredVertex(float x, float y, float z, float r, float g, float b,
                                 bool renderable);
  static Form BuildColoredVertex(glm::vec3 position, glm::vec3 color, bool renderable);

  static Form BuildQuad(Form a, Form b, Form c, Form d);
  static Form BuildTriangle(Form a, Form b, Form c, bool renderable);
  static Form BuildCornerLabeledQuad(Form bottom_left, Form bottom_right, Form top_right,
                                     Form top_left, bool renderable);
  static Form BuildPixel(int column, int row, float cell_width, float cell_height, float r, float g,
                         float b, bool renderable);
  static Form BuildTriangleCompact(glm::vec3 position, float height, float width);
  static Form BuildDiamondCompact(glm::vec3 position, float height, float width);
  static Form BuildDemoQuad();
  static Form BuildDemoTriangle();
  static Form BuildDemoTriangle2();

  // ---- Text, labels and quads (compact builders take the height first) ----
  static Form BuildText(const std::string& text, glm::vec3 position, glm::vec3 color,
                        float font_size, const std::string& font);
  static Form BuildText(std::shared_ptr<Form> source, glm::vec3 position, glm::vec3 color,
                        float font_size, const std::string& font);
  static Form BuildLabel(const glm::vec3& position, const std::string& text);
  static Form BuildQuadCompact(const std::string& texture, glm::vec3 position, float height,
                               float width);
  static Form BuildLabeledQuadCompact(const std::string& texture, glm::vec3 position, float height,
                                      float width, const std::string& label, glm::vec3 label_color,
                                      float font_size, const std::string& font,
                                      unsigned shrink_to_fit_n_chars);
  static Form BuildLabeledTriangleCompact(glm::vec3 position, float height, float width,
                                          std::string label);
  static Form BuildLabeledDiamondCompact(glm::vec3 position, float height, float width,
                                         std::string label);
  static Form BuildQuadCompactWithTextBox(
      const std::string& texture, const glm::vec3& position, float height, float width,
      const glm::vec3& color, const std::vector<std::tuple<std::string, float, std::string>>& rows);
  static Form BuildTextBox(const std::vector<std::tuple<std::string, float, std::string>>& rows);
  static Form BuildTexturedQuad(const glm::vec3& corner, int width, int height,
                                const std::string& texture, float scale, bool unit);
  static Form BuildTexturedQuad(const glm::vec3& bottom_left, const glm::vec3& bottom_right,
                                const glm::vec3& top_right, const glm::vec3& top_left,
                                const std::string& texture);
  static Form BuildTexture(int width, int height, int channels, glm::vec3 corner,
                           std::shared_ptr<Form> data, float scale, std::string_view color_remap,
                           bool unit);
  static Form BuildOutlineQuad(glm::vec3 corner, float width, float height, glm::vec3 color,
                               float thickness);
  static Form BuildOutlineChart(glm::vec3 corner, float width, float height, glm::vec3 color,
                                float thickness);
  static Form BuildSelectionBox(const glm::vec3& p1, const glm::vec3& p2, const glm::vec3& p3,
                                const glm::vec3& p4, glm::vec3 color, bool selection);

  // ---- Images and point clouds ----
  // An "image" form from encoded image bytes; when they do not decode the
  // form has width and height 0 and no quad (the message is on the console).
  static Form BuildImage(const std::string& bytes, const glm::vec3& position);
  // A "quad_compact" of 0.01 units per pixel holding the pixels (bytes / 255)
  // in its "texture" (what the converter's LoadImageFile returns); empty, with
  // a console message, when the image holds no pixels.
  static std::shared_ptr<Form> BuildImageQuad(const ImageFile<unsigned char>& image);
  static Form BuildImageVertex(glm::vec3 position, const ImageFile<unsigned char>& image,
                               bool depth);
  static Form BuildPointcloudVertex(int n, float x, float y, float z, float r, float g, float b,
                                    float s, float t, bool renderable);
  static Form BuildFusedColoredVertex(int n, float x, float y, float z, float r, float g, float b);
  static Form BuildTexturedQuadFromTexture(const glm::vec3& corner, ImageFile<unsigned char> image,
                                           bool vertical);
  static Form BuildTexturedQuad(const glm::vec3& corner, const std::string& path);
  static Form BuildImageStack(std::vector<std::string> paths, glm::vec3 position,
                              bool with_vertices);
  static Form BuildMnistImageStack(const std::string& folder, const std::string& prefix,
                                   unsigned first, unsigned last, const std::string& ending,
                                   glm::vec3 position);

  // ---- Model graphs ----
  // An "onnx_input" (input true) or "onnx_output" of the tensor; a dimension
  // of size 0 is not fixed and reads "N".
  static Form BuildInputOutput(bool input, const std::string& name,
                               const std::vector<unsigned>& dimensions,
                               const std::string& elem_type);
  // A node: its labelled quad in the operator's colour with the anchors of its
  // edges, its attribute lines, its input and output lists and one tensor
  // button per output and per input, plus the feature-map switch when asked.
  // The attributes form (may be empty) becomes a child of the node itself.
  static Form BuildNode(const std::string& name, const std::string& op_type,
                        const std::vector<std::string>& inputs,
                        const std::vector<std::string>& outputs, bool feature_maps,
                        std::shared_ptr<Form> attributes, bool channels_last);
  // Completes the graph form in place: every node input is linked to the
  // initializer, node output or graph input of its name (in that order of
  // precedence), the nodes are laid out, and the inputs, outputs and
  // initializers forms become its children. Returns a copy sharing its children.
  static Form BuildGraph(std::shared_ptr<Form> graph, std::shared_ptr<Form> inputs,
                         std::shared_ptr<Form> outputs, std::shared_ptr<Form> initializers);

  // ---- Edges ----
  // The fused edge between two neuron layers: one row per pair of a row of a
  // and a row of b, linked to a and to b. Throws std::invalid_argument when a
  // layer is missing or holds no values.
  static std::shared_ptr<Form> BuildEdgeFromVpointers(std::shared_ptr<Form> a,
                                                      std::shared_ptr<Form> b);
  static Form BuildEdge(Form a, Form b);

  // ---- Tables ----
  static std::shared_ptr<Form> BuildTable(std::shared_ptr<Form> content);
  static Form BuildTableBackground(glm::vec3 p1, glm::vec3 p2, glm::vec3 p3, glm::vec3 p4, float r,
                                   float g, float b);
  static Form BuildTableBackWithBorders(float a, float b, float c, float d, float e, float f,
                                        float g, float red, float green, float blue);
};
