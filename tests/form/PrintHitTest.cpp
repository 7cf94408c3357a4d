/*
 * Checks two unrelated uses of a form tree: printing it as indented text, and finding the
 * innermost panel under a point. Panel rectangles are fractions of their parent's, so each level
 * down rescales the point before the next one is tested.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "FormTestUtil.h"

using namespace form_test;

namespace {

TEST(Print, ToStringLinesAndIndent) {
  auto panel = MakeRoot("panel");
  Add(panel, "width");
  const std::string text = panel->toString(0, true);
  // Addresses differ between runs, so only the fixed start is compared: rfind from position 0
  // succeeds just for a prefix.
  EXPECT_EQ(text.rfind("TYPE: panel\nADDRESS: ", 0), 0u);
  EXPECT_NE(text.find(" | PARENT: "), std::string::npos);
  EXPECT_NE(text.find("|-TYPE: width\n|-ADDRESS: "), std::string::npos);
  EXPECT_EQ(Form("x").toString(2, true).rfind("| |-TYPE: x\n", 0), 0u);
  EXPECT_EQ(panel->toWords(0), "panel: |-width: ");
  EXPECT_EQ(panel->GetName(), "TYPE: panel");
  EXPECT_EQ(panel->GetShortName(), "TYPE: panel");
  std::ostringstream address;
  address << "ADDRESS: " << static_cast<const void*>(panel.get());
  EXPECT_EQ(panel->PrintMemLoc(), address.str());
}

TEST(Print, ExpiredLinkPrintsOnlyThePointer) {
  auto root = MakeRoot("r");
  auto p = Add(root, "vpointer");
  {
    auto gone = std::make_shared<Form>("gone");
    // The link is weak, so the target dies at the end of this block and printing must cope with an
    // expired link.
    p->link = gone;
  }
  std::ostringstream stream;
  root->ToStream(stream, 0, true);
  EXPECT_EQ(stream.str().find("gone"), std::string::npos);
}

std::shared_ptr<Form> Panel(const std::shared_ptr<Form>& parent, float x, float y, float w,
                            float h) {
  auto panel = Add(parent, "panel");
  Add(panel, "botLeftX", x);
  Add(panel, "botLeftY", y);
  Add(panel, "width", w);
  Add(panel, "height", h);
  return panel;
}

TEST(Hit, ClickedDescendsIntoNestedPanels) {
  auto root = MakeRoot("root");
  auto left = Panel(root, 0, 0, 0.5f, 1);
  auto right = Panel(root, 0.5f, 0, 0.5f, 1);
  auto inner = Panel(right, 0.5f, 0.5f, 0.5f, 0.5f);
  // The right panel spans x 100 to 200; its inner panel starts at 100 + 0.5 * 100 = 150 and at y
  // 50. The point (180, 80) is therefore (30, 30) within a 50 by 50 rectangle.
  auto hit = root->Clicked(180, 80, 200, 100);
  EXPECT_EQ(hit.form, inner.get());
  EXPECT_FLOAT_EQ(hit.width, 50);
  EXPECT_FLOAT_EQ(hit.height, 50);
  EXPECT_FLOAT_EQ(hit.x, 30);
  EXPECT_FLOAT_EQ(hit.y, 30);
  // The shared edge goes to the sibling that comes first.
  EXPECT_EQ(root->Clicked(100, 50, 200, 100).form, left.get());
  auto [form, w, h, x, y] = root->Clicked(120, 20, 200, 100);
  EXPECT_EQ(form, right.get());
  (void)w;
  (void)h;
  (void)x;
  (void)y;
}

TEST(Hit, IncompleteRectanglesAreNotEntered) {
  auto root = MakeRoot("root");
  auto panel = Add(root, "panel");
  Add(panel, "botLeftX", 0);
  Add(panel, "width", 1);
  Add(panel, "height", 1);
  // Without botLeftY the panel has no full rectangle, so the hit stays on the root, which needs
  // none itself.
  EXPECT_EQ(root->Clicked(10, 10, 100, 100).form, root.get());
  auto empty_value = Add(panel, "botLeftY");
  empty_value->value.clear();
  EXPECT_FALSE(panel->Contains(10, 10, 100, 0, 100, 0));
  Form lone("lone");
  EXPECT_EQ(lone.Clicked(1, 1, 2, 2).form, &lone);
}

TEST(Hit, LocalXY) {
  Form f("f");
  EXPECT_EQ(f.LocalXY(0, 0, 200, 100), glm::vec2(-1, -1));
  // Each axis maps 0..size to -1..1, so 100 of 200 gives 0.
  EXPECT_EQ(f.LocalXY(200, 100, 200, 100), glm::vec2(1, 1));
  EXPECT_EQ(f.LocalXY(100, 50, 200, 100), glm::vec2(0, 0));
}

}  // namespace
