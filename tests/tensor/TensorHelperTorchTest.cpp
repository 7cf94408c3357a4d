/*
 * Exercises the parts of TensorHelper that work with torch: wrapping a form's data as a tensor,
 * copying a tensor's elements into a form, and filling, normalizing and resizing.
 * CreateFilledValueTensor and CreateFilledRandomTensor supply most of the input forms from a shape
 * word, returning null when the word is malformed. A tensor made by FormToTorchTensor shares the
 * form's storage, so a write to one is seen in the other.
 */
#include <gtest/gtest.h>
#include <torch/torch.h>

#include "form/Form.h"
#include "tensor/TensorHelper.h"

namespace {

std::shared_ptr<Form> Word(const std::string& word) {
  return std::make_shared<Form>("shape", word);
}

TEST(TensorHelperTorch, FormTensorsAliasTheFormsData) {
  std::shared_ptr<Form> form = TensorHelper::CreateFilledValueTensor(Word("2,2"), 0.5f);
  ASSERT_TRUE(form);
  const Form& data = form->GetPropertyReference("data");
  EXPECT_EQ(data.value, (std::vector<float>(4, 0.5f)));
  EXPECT_EQ(data.uuid.size(), 4u);
  EXPECT_EQ(form->GetProperty("type").word[0], "FLOAT");

  at::Tensor alias = TensorHelper::FormToTorchTensor(form, false);
  EXPECT_EQ(alias.sizes(), (std::vector<int64_t>{2, 2}));
  alias[1][1] = 7.0f;
  // Rows are stored one after the other, so element [1][1] of a 2 by 2 tensor is value 1 * 2 + 1 =
  // 3.
  EXPECT_EQ(form->GetPropertyReference("data").value[3], 7.0f);

  // Five values no longer fill a 2 by 2 shape. Growing the vector may also move its storage, so
  // alias must not be used after this.
  form->GetPropertyRefMutable("data").value.push_back(1.0f);
  EXPECT_THROW(TensorHelper::FormToTorchTensor(form, false), std::invalid_argument);
}

TEST(TensorHelperTorch, TorchTensorsBecomeFormsInMemoryOrder) {
  // t() swaps the strides and leaves the memory as 0 to 5. The form has to follow the 3 by 2 view
  // row by row, giving 0, 3, 1, 4, 2, 5, so copying the raw storage would fail here.
  at::Tensor strided = torch::arange(6, torch::kFloat32).reshape({2, 3}).t();
  std::shared_ptr<Form> form = TensorHelper::TorchTensorToForm(strided, "FLOAT");
  EXPECT_EQ(form->GetProperty("shape").value, (std::vector<float>{3, 2}));
  EXPECT_EQ(form->GetProperty("data").value, (std::vector<float>{0, 3, 1, 4, 2, 5}));
}

TEST(TensorHelperTorch, FilledTensorsNeedAValidShapeWord) {
  EXPECT_EQ(TensorHelper::CreateFilledValueTensor(Word("2,,2"), 1.0f), nullptr);
  EXPECT_EQ(TensorHelper::CreateFilledRandomTensor(Word(""), 0.0f, 1.0f), nullptr);
  std::shared_ptr<Form> random = TensorHelper::CreateFilledRandomTensor(Word("100"), -2.0f, 3.0f);
  ASSERT_TRUE(random);
  // The lower bound may occur, the upper one may not.
  for (float v : random->GetProperty("data").value) {
    EXPECT_GE(v, -2.0f);
    EXPECT_LT(v, 3.0f);
  }
}

TEST(TensorHelperTorch, NormalizesToTheUnitRange) {
  // The smallest element maps to 0 and the largest to 1: 4 becomes (4 - 2) / (6 - 2) = 0.5. Equal
  // elements leave a range of zero, and 0 / 0 gives NaN.
  at::Tensor normal = TensorHelper::NormalizeTensor(torch::tensor({2.0f, 4.0f, 6.0f}));
  EXPECT_TRUE(torch::allclose(normal, torch::tensor({0.0f, 0.5f, 1.0f})));
  EXPECT_TRUE(
      torch::isnan(TensorHelper::NormalizeTensor(torch::full({3}, 5.0f))).all().item<bool>());
}

TEST(TensorHelperTorch, ResizesTheLastTwoAxesBicubically) {
  // A constant picture stays constant, a picture of its own size unchanged.
  std::shared_ptr<Form> constant = TensorHelper::CreateFilledValueTensor(Word("1,3,5,7"), 0.75f);
  // The new height comes before the new width: 5 by 7 becomes 10 by 3, so one axis grows while the
  // other shrinks.
  std::shared_ptr<Form> resized = TensorHelper::InterpolateBicubic(constant, 10, 3);
  EXPECT_EQ(resized->GetProperty("shape").value, (std::vector<float>{1, 3, 10, 3}));
  // The result's type word is lower-case "float", unlike the "FLOAT" of the filled input.
  EXPECT_EQ(resized->GetProperty("type").word[0], "float");
  for (float v : resized->GetProperty("data").value) EXPECT_NEAR(v, 0.75f, 1e-6f);

  std::shared_ptr<Form> random =
      TensorHelper::CreateFilledRandomTensor(Word("2,3,4,4"), 0.0f, 1.0f);
  std::shared_ptr<Form> same = TensorHelper::InterpolateBicubic(random, 4, 4);
  const std::vector<float>& before = random->GetPropertyReference("data").value;
  const std::vector<float>& after = same->GetPropertyReference("data").value;
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_NEAR(after[i], before[i], 1e-5f);

  // A picture without the leading batch axis is refused; the shapes accepted above have four axes.
  EXPECT_THROW(TensorHelper::InterpolateBicubic(
                   TensorHelper::CreateFilledValueTensor(Word("3,4,4"), 1.0f), 8, 8),
               std::invalid_argument);
}

}  // namespace
