// The graph of a real ONNX model, opened as the program opens one, on the
// renderer under Xvfb: on its first frame every node quad shows its own
// colour and picks as its own form, and every tensor button and anchor point
// picks as its form.
#include <gtest/gtest.h>

#include <algorithm>
#include <glm/common.hpp>
#include <map>
#include <vector>

#include "RenderFixture.h"
#include "form/FormFields.h"
#include "model/ONNXContainer.h"
#include "model/ONNXLoader.h"
#include "render/FormRows.h"
#include "render/ModelMatrix.h"
#include "support/ModelFixtures.h"

namespace {

using Vertex = RendererOpenGL3::Bin::DeferredVertex;

// The vertices and ids of one uploaded bin, read back from the GL.
struct Uploaded {
  std::vector<Vertex> vertices;
  std::vector<glm::uvec2> ids;
};

Uploaded ReadBack(const RendererOpenGL3::GpuBuffers& buffers) {
  Uploaded out;
  out.vertices.resize(buffers.uploaded_count);
  out.ids.resize(buffers.uploaded_count);
  glBindBuffer(GL_ARRAY_BUFFER, buffers.vertex_buffer.id);
  glGetBufferSubData(GL_ARRAY_BUFFER, 0,
                     static_cast<GLsizeiptr>(out.vertices.size() * sizeof(Vertex)),
                     out.vertices.data());
  glBindBuffer(GL_ARRAY_BUFFER, buffers.id_buffer.id);
  glGetBufferSubData(GL_ARRAY_BUFFER, 0,
                     static_cast<GLsizeiptr>(out.ids.size() * sizeof(glm::uvec2)), out.ids.data());
  return out;
}

std::uint64_t Joined(const glm::uvec2& id) {
  return id.x | (static_cast<std::uint64_t>(id.y) << 32);
}

// The world-space vertices each pick id was uploaded with.
std::map<std::uint64_t, std::vector<Vertex>> ById(const Uploaded& bin) {
  std::map<std::uint64_t, std::vector<Vertex>> out;
  for (std::size_t i = 0; i < bin.ids.size(); ++i) {
    out[Joined(bin.ids[i])].push_back(bin.vertices[i]);
  }
  return out;
}

glm::u8vec4 Opaque(const glm::vec3& color) {
  const glm::vec3 bytes = glm::round(glm::clamp(color, 0.0f, 1.0f) * 255.0f);
  return {static_cast<unsigned char>(bytes.r), static_cast<unsigned char>(bytes.g),
          static_cast<unsigned char>(bytes.b), 255};
}

bool Near(const glm::u8vec4& a, const glm::u8vec4& b) {
  for (int i = 0; i < 4; ++i) {
    if (std::abs(int(a[i]) - int(b[i])) > 2) return false;
  }
  return true;
}

class ModelGraphDrawn : public vlt::test::RendererTest {
 protected:
  // Opens the fixture model into an orthographic panel, as the program
  // opens a model file.
  void Open(const std::string& fixture) {
    form = Load(vlt::test::OrthoPanel("", "", "", 50.0f));
    testing::internal::CaptureStdout();
    container = ONNXLoader::LoadONNXModelPath(vlt::test::ModelFixture(fixture).string(), *core,
                                              true, glm::vec3(0.0f));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(container && container->model_form);
    form->AddForm(container->model_form);
    graph = root->GetSharedFormByType("graph");
    ASSERT_TRUE(graph);
    DrawFrames(1);
  }

  // Draws the graph's first frame (its cache cleared) with the eye over the
  // box of `vertices`, which then fills about half the window.
  void FirstFrameOver(const std::vector<Vertex>& vertices) {
    glm::vec3 low(1e30f), high(-1e30f);
    for (const Vertex& v : vertices) {
      low = glm::min(low, v.position);
      high = glm::max(high, v.position);
    }
    // The panel spans +-0.05 x eye in y and 16/9 of that in x.
    const glm::vec3 size = high - low;
    const float eye = std::max({size.x / (0.1f * 16.0f / 9.0f), size.y / 0.1f, 0.2f}) * 2.0f;
    Form& position = form->GetFormRefByType("cam_eye", false).GetPropertyRefMutable("position");
    const float xyz[3] = {(low.x + high.x) * 0.5f, (low.y + high.y) * 0.5f, eye};
    const char* axes[3] = {"x", "y", "z"};
    for (int i = 0; i < 3; ++i) position.GetPropertyRefMutable(axes[i]).value[0] = xyz[i];
    renderer->clearAllCaches();
    DrawFrames(1);
  }

  RendererOpenGL3::OnnxGraph& Entry() { return renderer->graphs.at(vlt::FirstUuid(*graph)); }

  // The window points on a 7 x 7 grid inside the box of `vertices`.
  std::vector<glm::ivec2> PointsIn(const std::vector<Vertex>& vertices) {
    glm::ivec2 low(1 << 30), high(-(1 << 30));
    for (const Vertex& v : vertices) {
      const glm::ivec2 p = ScreenOf(v.position);
      low = glm::min(low, p);
      high = glm::max(high, p);
    }
    std::vector<glm::ivec2> points;
    for (int i = 1; i <= 7; ++i) {
      for (int j = 1; j <= 7; ++j) {
        points.push_back({low.x + (high.x - low.x) * i / 8, low.y + (high.y - low.y) * j / 8});
      }
    }
    return points;
  }

  // The nodes of "nodes" and of "inputs" that have a quad.
  std::vector<std::shared_ptr<Form>> NodesWithQuads() {
    std::vector<std::shared_ptr<Form>> out;
    for (const char* list : {"nodes", "inputs"}) {
      std::shared_ptr<Form> holder = graph->GetSharedProperty(list);
      if (!holder) continue;
      for (const auto& node : holder->GetAllSharedProperties("node")) {
        if (node->HasProperty("quad_compact")) out.push_back(node);
      }
    }
    return out;
  }

  std::shared_ptr<ONNXContainer> container;
  std::shared_ptr<Form> graph;
};

TEST_F(ModelGraphDrawn, EveryNodeButtonAndAnchorOfAModelShowsAndPicksOnTheFirstFrame) {
  for (const char* fixture : {"mlp.onnx", "if_subgraphs.onnx"}) {
    SCOPED_TRACE(fixture);
    Open(fixture);
    if (HasFatalFailure()) return;
    // Where the build put each form: the vertices uploaded with its id.
    const auto quads = ById(ReadBack(Entry().quads));
    const auto anchors = ById(ReadBack(Entry().anchor_points));
    std::map<std::uint64_t, std::vector<Vertex>> buttons;
    for (const auto& [texture, bin] : Entry().buttons.stable) buttons.merge(ById(ReadBack(bin)));

    const std::vector<std::shared_ptr<Form>> nodes = NodesWithQuads();
    ASSERT_GE(nodes.size(), 2u);
    std::size_t tensor_buttons = 0;
    for (const auto& node : nodes) {
      const std::string name = node->word.empty() ? "" : node->word[0];
      const Form& quad = node->GetPropertyReference("quad_compact");
      const std::uint64_t id = renderer->getUuuidToRender(quad, 0);
      ASSERT_TRUE(quads.count(id)) << name;
      // At the corner its forms place it: the graph's frame, then the node's,
      // then the quad's own position (a compact quad's corner).
      glm::mat4 axis(1.0f);
      for (const Form* placed :
           {static_cast<const Form*>(graph.get()), static_cast<const Form*>(node.get())}) {
        if (const auto placement = vlt::render::ReadPlacement(*placed)) {
          axis = vlt::render::ComposeAxis(axis, placement->position, placement->rotation,
                                          placement->scale);
        }
      }
      const glm::vec3 corner(
          axis * glm::vec4(vlt::render::ChildXYZ(quad, "position", glm::vec3(0.0f)), 1.0f));
      glm::vec3 uploaded(1e30f);
      for (const Vertex& v : quads.at(id)) uploaded = glm::min(uploaded, v.position);
      EXPECT_NEAR(uploaded.x, corner.x, 1e-3f) << name;
      EXPECT_NEAR(uploaded.y, corner.y, 1e-3f) << name;
      // Its colour and its id where its label and anchors leave it bare.
      FirstFrameOver(quads.at(id));
      const glm::u8vec4 colour = Opaque(quads.at(id).front().color);
      bool shown = false;
      for (const glm::ivec2& p : PointsIn(quads.at(id))) {
        shown = shown || (FormAt(p.x, p.y) == id && Near(PixelAt(p.x, p.y), colour));
      }
      EXPECT_TRUE(shown) << "node " << name;

      for (const char* anchor : {"quad_anchor_input", "quad_anchor_output"}) {
        const Form* holder = quad.GetPropertyPointer(anchor);
        if (holder == nullptr || !holder->HasProperty("vertex")) continue;
        const std::uint64_t anchor_id = vlt::FirstUuid(holder->GetPropertyReference("vertex"));
        ASSERT_TRUE(anchors.count(anchor_id)) << name << " " << anchor;
        const glm::ivec2 p = ScreenOf(anchors.at(anchor_id).front().position);
        EXPECT_EQ(FormAt(p.x, p.y), anchor_id) << name << " " << anchor;
      }

      const Form* list = node->GetPropertyPointer("buttons");
      if (list == nullptr) continue;
      for (const auto& button : list->subforms.children) {
        if (button->type != "tensor_button" || !button->HasProperty("quad_compact")) continue;
        ++tensor_buttons;
        const std::uint64_t button_id =
            renderer->getUuuidToRender(button->GetPropertyReference("quad_compact"), 0);
        ASSERT_TRUE(buttons.count(button_id)) << name;
        FirstFrameOver(buttons.at(button_id));
        bool picked = false;
        for (const glm::ivec2& p : PointsIn(buttons.at(button_id))) {
          picked = picked || FormAt(p.x, p.y) == button_id;
        }
        EXPECT_TRUE(picked) << "a tensor button of " << name;
      }
    }
    EXPECT_GT(tensor_buttons, 0u);
  }
}

}  // namespace
