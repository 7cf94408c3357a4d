// Values of fused forms kept lazily, through the form files: saved as the
// same rows stored, and a declared row count held without its rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "form/Form.h"
#include "formfile/Converter.h"
#include "support/ConverterTestSupport.h"
#include "support/TestSupport.h"

namespace {

// A form of three rows below a root, with children one row each.
std::shared_ptr<Form> ChartLikeTree() {
  auto root = vlt::test::MakeRoot("vertex");
  auto position = root->AddForm(Form("position"));
  position->AddForm(Form("x", 1.0f));
  position->AddForm(Form("y", 2.0f));
  position->AddForm(Form("z", 0.0f));
  root->AddForm(Form("color", 0.5f))->AddForm(Form("r", 0.25f));
  return root;
}

using LazyValuesFiles = vlt::test::ConverterFixture;

TEST_F(LazyValuesFiles, ALazyTreeIsSavedAsTheSameTreeStoredAndReadsBackEqual) {
  auto lazy = ChartLikeTree();
  // Rows enough for several coded frames: stored ones, one across the last
  // stored row and ones past it.
  lazy->FusedResize(3'000'000, true, false, true, true);
  lazy->GetPropertyRefMutable("position").GetPropertyRefMutable("y").value[10] = 4.5f;
  // The same rows, every one stored.
  std::shared_ptr<Form> stored = lazy->DeepCopyNoGenID();
  Form::TreeRecurse(stored.get(), [](Form* form) { form->value.data(); });
  ASSERT_EQ(stored->value.stored(), 3'000'000u);

  vlt::Converter converter;
  const std::string lazy_text = converter.FormToText(lazy, nullptr, {});
  EXPECT_EQ(lazy_text, converter.FormToText(stored, nullptr, {}));
  const std::shared_ptr<Form> back = vlt::test::FromText(lazy_text);
  ASSERT_NE(back, nullptr);
  const Form* vertex = back->type == "vertex" ? back.get() : back->GetFormPointerByType("vertex");
  ASSERT_NE(vertex, nullptr);
  const Form& read = *vertex;
  const Form& read_y = read.GetPropertyReference("position").GetPropertyReference("y");
  EXPECT_EQ(read_y.value, stored->GetPropertyReference("position").GetPropertyReference("y").value);
  EXPECT_EQ(read.GetPropertyReference("color").GetPropertyReference("r").value,
            stored->GetPropertyReference("color").GetPropertyReference("r").value);
}

TEST_F(LazyValuesFiles, AFusedDeclarationHoldsMemoryForWhatTheFileHolds) {
  const std::shared_ptr<Form> root =
      vlt::test::FromText(R"(<a><b value="1" fused="50000000"/></a>)");
  ASSERT_NE(root, nullptr);
  const Form* b = root->GetFormPointerByType("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->value.size(), 50'000'000u);
  EXPECT_EQ(b->value[49'999'999], 1.0f);
  EXPECT_LE(b->value.capacity(), 1u);
  EXPECT_EQ(b->uuid.size(), 50'000'000u);
  EXPECT_NE(b->uuid[0], b->uuid[49'999'999]);

  // Saved as the rows it holds, without storing them.
  vlt::Converter converter;
  const std::string text = converter.FormToText(root, nullptr, {});
  EXPECT_LE(b->value.capacity(), 1u);
  EXPECT_LT(text.size(), std::size_t{1} << 20);
  const std::shared_ptr<Form> back = vlt::test::FromText(text);
  ASSERT_NE(back, nullptr);
  const Form* read = back->GetFormPointerByType("b");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->value, b->value);
}

}  // namespace
