// Point clouds of libtorch tensors: the nested layout, the reorientations and
// the grey levels.
#include <gtest/gtest.h>
#include <torch/torch.h>

#include <cmath>
#include <vector>

#include "form/Form.h"
#include "visual/Visual.h"

namespace {

struct Cloud {
  std::vector<float> x, y, z, grey, data;
};

Cloud Read(const std::shared_ptr<Form>& holder) {
  std::shared_ptr<Form> vertex = holder->GetSharedFormByType("vertex");
  EXPECT_TRUE(vertex);
  if (!vertex) return {};
  auto values = [&](const char* parent, const char* child) {
    return vertex->GetPropertyReference(parent).GetPropertyReference(child).value;
  };
  return {values("position", "x"), values("position", "y"), values("position", "z"),
          values("color", "r"), vertex->GetPropertyReference("data").value};
}

TEST(TensorPointCloud, DimensionsGoThreeAtATimeOnXYAndZ) {
  const at::Tensor t = torch::arange(24, torch::kFloat32).reshape({2, 3, 4});
  auto target = Form::MakeRoot("base");
  Visual::TensorUpToND(t, target, false, {1.0f, 2.0f, 3.0f});
  const Cloud cloud = Read(target);
  ASSERT_EQ(cloud.x.size(), 24u);
  // Element (1, 2, 3) is number 23: x from the last dimension, y the middle, z the first.
  EXPECT_NEAR(cloud.x[23], 1.3f, 1e-5f);
  EXPECT_NEAR(cloud.y[23], 2.2f, 1e-5f);
  EXPECT_NEAR(cloud.z[23], 3.1f, 1e-5f);
  EXPECT_FLOAT_EQ(cloud.grey[23], 1.0f);
  EXPECT_FLOAT_EQ(cloud.grey[0], 0.0f);
  EXPECT_EQ(cloud.data.size(), 24u);
  EXPECT_TRUE(target->GetSharedFormByType("as_squares"));

  // A fourth dimension repeats the block along x at 0.1 x (4 + 1).
  auto wider = Form::MakeRoot("base");
  Visual::TensorUpToND(torch::zeros({2, 2, 3, 4}), wider, false, {0, 0, 0});
  const Cloud four = Read(wider);
  EXPECT_NEAR(four.x[24], 0.5f, 1e-5f);
  EXPECT_NEAR(four.y[24], 0.0f, 1e-5f);
  // Every element is the same: grey 0, not the NaN of an empty range.
  for (float g : four.grey) EXPECT_EQ(g, 0.0f);
}

TEST(TensorPointCloud, ASingleSliceOfAMatrixIsTheMatrixWithItsRowsReversed) {
  const at::Tensor t = torch::arange(6, torch::kFloat32).reshape({2, 3});
  auto plain = Form::MakeRoot("base");
  auto slice = Form::MakeRoot("base");
  Visual::Tensor(t, plain, false, {0, 0, 0}, false);
  Visual::Tensor(t, slice, true, {0, 0, 0}, false);
  const Cloud a = Read(plain);
  const Cloud b = Read(slice);
  EXPECT_EQ(a.data, b.data);
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  // Rows reversed: the first point holds element (1, 0) = 3 of 0 ... 5.
  EXPECT_FLOAT_EQ(a.data[0], 3.0f / 5.0f);

  // A second call replaces the view.
  Visual::Tensor(t, plain, false, {0, 0, 0}, true);
  EXPECT_EQ(plain->GetAllSharedFormsByType("visualize_tensor").size(), 1u);
}

TEST(TensorPointCloud, ASliceOfAThreeDimensionalTensorPlacesOnlyItsLastTwoDimensions) {
  auto target = Form::MakeRoot("base");
  Visual::Tensor(torch::rand({4, 2, 3}), target, true, {0, 0, 0}, false);
  const Cloud cloud = Read(target);
  // Reoriented to (3, 2, 4) and turned: the last two sizes hold 8 points.
  EXPECT_EQ(cloud.x.size(), 8u);
  EXPECT_EQ(cloud.grey.size(), 8u);
  EXPECT_EQ(cloud.data.size(), 24u);
}

TEST(TensorPointCloud, TensorsWithoutEnoughDimensionsAreRefused) {
  auto target = Form::MakeRoot("base");
  EXPECT_THROW(Visual::Tensor(torch::tensor(1.0f), target, false, {0, 0, 0}, false),
               std::invalid_argument);
  EXPECT_THROW(Visual::Tensor(torch::ones({3}), target, true, {0, 0, 0}, false),
               std::invalid_argument);
  EXPECT_FALSE(target->HasProperty("visualize_tensor"));
  Visual::Tensor(torch::ones({3}), target, false, {0, 0, 0}, false);
  EXPECT_EQ(Read(target->GetSharedProperty("visualize_tensor")).x.size(), 3u);
}

}  // namespace
