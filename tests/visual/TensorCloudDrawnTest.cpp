// The tensor panel's point cloud on the real renderer under Xvfb: every
// element is a coloured point on the screen, and picking one finds the cloud.
#include <gtest/gtest.h>

#include "RenderFixture.h"
#include "form/FormFields.h"
#include "visual/Visual.h"
#include "visual/VisualTestSupport.h"

namespace {

using TensorCloudDrawn = vlt::test::RendererTest;

TEST_F(TensorCloudDrawn, EveryElementIsADrawnPointThatPicksTheCloud) {
  // A (1, 2, 2, 3) tensor with values 0 ... 11 in a flat panel wide enough for its grid.
  form = Load(vlt::test::OrthoPanel("", "", "", 60.0f));
  std::shared_ptr<Form> tensor = vlt::test::MakeTensor("t", {1, 2, 2, 3}, vlt::test::Iota(12));
  std::shared_ptr<Form> cloud = Visual::BuildVisualTensor(tensor, root, 0.0f, 11.0f, false);
  ASSERT_TRUE(cloud);
  form->AddForm(cloud);
  DrawFrames(2);
  EXPECT_EQ(renderer->pointclouds.at(vlt::FirstUuid(*cloud)).points.uploaded_count, 12u);

  const Form& vertex = cloud->GetPropertyReference("vertex");
  const Form& position = vertex.GetPropertyReference("position");
  const std::vector<float>& x = position.GetPropertyReference("x").value;
  const std::vector<float>& y = position.GetPropertyReference("y").value;
  const std::vector<float>& z = position.GetPropertyReference("z").value;
  ASSERT_EQ(x.size(), 12u);
  const glm::u8vec4 background = PixelAt(1, 1);
  for (std::size_t i = 0; i < 12; ++i) {
    const glm::ivec2 at = ScreenOf({x[i], y[i], z[i]});
    SCOPED_TRACE(i);
    EXPECT_NE(PixelAt(at.x, at.y), background);
    EXPECT_EQ(FormAt(at.x, at.y), vlt::FirstUuid(vertex));
  }
  // Colours follow the values: the first and the last element differ.
  const glm::ivec2 first = ScreenOf({x[0], y[0], z[0]});
  const glm::ivec2 last = ScreenOf({x[11], y[11], z[11]});
  EXPECT_NE(PixelAt(first.x, first.y), PixelAt(last.x, last.y));
}

}  // namespace
