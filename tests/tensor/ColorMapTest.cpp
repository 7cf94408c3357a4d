/*
 * Checks the operator colour tables: their sizes, sample lookups by operator name and the black
 * that names without a family colour get.
 */
#include <gtest/gtest.h>

#include "tensor/ColorMap.h"

namespace {

TEST(ColorMap, OperatorsTakeTheColourOfTheirFamily) {
  EXPECT_EQ(vlt::node_color_scheme.size(), 19u);
  EXPECT_EQ(vlt::node_colors.size(), 165u);
  EXPECT_EQ(vlt::pie_colors.size(), 6u);
  EXPECT_EQ(vlt::NodeColor("Relu"), vlt::node_color_scheme.at("Activation_Function"));
  EXPECT_EQ(vlt::NodeColor("Conv2D"), vlt::node_color_scheme.at("Conv"));
  EXPECT_EQ(vlt::NodeColor("RoiAlign"), vlt::NodeColor("MaxRoiPool"));
  EXPECT_EQ(vlt::NodeColor("InputLayer"), glm::vec3(0.0f, 0.7f, 0.3f));
  EXPECT_EQ(vlt::NodeColor("CumSum").b, 521.0f);
  // No family colour: black, and the table does not grow.
  for (const char* op : {"And", "BitShift", "relu", "MyCustomOp", ""}) {
    // Lookup is case-sensitive: "Relu" above has its family's colour, while "relu" gives black.
    // The streamed name tells which operator failed.
    EXPECT_EQ(vlt::NodeColor(op), glm::vec3(0.0f)) << op;
  }
  EXPECT_EQ(vlt::node_colors.size(), 165u);
  // Asked with count, since at() would throw for a missing key.
  EXPECT_EQ(vlt::node_color_scheme.count("Math_Operator"), 0u);
  EXPECT_EQ(vlt::pie_colors[2], glm::vec3(0.521f, 0.0f, 0.78f));
}

}  // namespace
