#include "tensor/ColorMap.h"

#include <gtest/gtest.h>

namespace {

using vlt::ColorOf;
using vlt::node_color_scheme;
using vlt::node_colors;

TEST(ColorMap, OperatorsTakeTheirCategorysColour) {
  EXPECT_EQ(ColorOf(node_colors, "Relu"), ColorOf(node_color_scheme, "Activation_Function"));
  EXPECT_EQ(ColorOf(node_colors, "Conv2D"), ColorOf(node_color_scheme, "Conv"));
  EXPECT_EQ(ColorOf(node_colors, "RoiAlign"), ColorOf(node_colors, "MaxRoiPool"));
  EXPECT_EQ(ColorOf(node_colors, "CumSum").b, 521.0f);
  EXPECT_EQ(node_colors.size(), 165u);
  EXPECT_EQ(vlt::pie_colors.size(), 6u);
}

TEST(ColorMap, UnknownAndUncategorisedOperatorsAreBlackAndNothingIsInserted) {
  for (const char* op : {"And", "BitShift", "MyCustomOp", "relu"}) {
    EXPECT_EQ(ColorOf(node_colors, op), glm::vec3(0.0f)) << op;
  }
  EXPECT_FALSE(node_color_scheme.contains("Math_Operator"));
  EXPECT_EQ(node_color_scheme.size(), 19u);
  EXPECT_EQ(node_colors.size(), 165u);
}

}  // namespace
