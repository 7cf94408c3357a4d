// Fitting user tensors to a model input's declared shape: the general road
// with its coded refusals, and the image road with its bicubic resizing.
#include <gtest/gtest.h>

#include <numeric>

#include "form/Form.h"
#include "model/ONNXInput.h"

namespace {

std::shared_ptr<Form> UserTensor(std::vector<float> shape, std::vector<float> data) {
  auto tensor = std::make_shared<Form>("tensor", std::string("user"));
  tensor->subforms.SetParent(tensor);
  tensor->AddFormMove(Form("type", "FLOAT"));
  tensor->AddFormMove(Form("shape", std::move(shape), true, true, true));
  tensor->AddFormMove(Form("data", std::move(data), true, true, true));
  return tensor;
}

std::shared_ptr<Form> UserTensor(std::vector<float> shape) {
  const auto count = static_cast<std::size_t>(
      std::accumulate(shape.begin(), shape.end(), 1.0, [](double a, float b) { return a * b; }));
  std::vector<float> data(count);
  std::iota(data.begin(), data.end(), 0.0f);
  return UserTensor(std::move(shape), std::move(data));
}

// The input's dimension forms; 0 marks a free dimension.
std::vector<std::shared_ptr<Form>> Dims(std::vector<float> sizes) {
  std::vector<std::shared_ptr<Form>> dims;
  for (float size : sizes) dims.push_back(std::make_shared<Form>("dimension", size));
  return dims;
}

const std::vector<float>& ShapeOf(const std::shared_ptr<Form>& tensor) {
  return tensor->GetPropertyReference("shape").value;
}
const std::vector<float>& DataOf(const std::shared_ptr<Form>& tensor) {
  return tensor->GetPropertyReference("data").value;
}

class ShapeFitTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::internal::CaptureStderr(); }
  void TearDown() override { testing::internal::GetCapturedStderr(); }
};

TEST_F(ShapeFitTest, FreeDimensionsAreResolvedFromTheUsersSizes) {
  struct Case {
    std::vector<float> model, user, fitted;
  } cases[] = {
      {{0, 3, 224, 224}, {3, 224, 224}, {1, 3, 224, 224}},  // the batch axis added
      {{1, 10}, {10}, {1, 10}},
      {{0, 0}, {2, 5}, {2, 5}},
      {{0, 3, 0, 0}, {3, 100, 200}, {1, 3, 100, 200}},
      {{2, 0}, {4, 3}, {2, 6}},
  };
  for (const Case& c : cases) {
    std::shared_ptr<Form> tensor = UserTensor(c.user);
    const std::vector<float> data = DataOf(tensor);
    EXPECT_TRUE(ONNXInput::RefineUserInputShape(tensor, Dims(c.model)));
    EXPECT_EQ(ShapeOf(tensor), c.fitted);
    EXPECT_EQ(tensor->GetPropertyReference("shape").uuid.size(), c.fitted.size());
    EXPECT_EQ(DataOf(tensor), data);  // the general road never touches the elements
  }
}

TEST_F(ShapeFitTest, TensorsThatCannotFitAreRefusedUnchanged) {
  struct Case {
    std::vector<float> model, user;
    std::size_t elements;  // 0: as many as the user shape describes
    const char* code;
  } cases[] = {
      {{1, 10}, {1, 12}, 0, "[!E-M003] "},        // not a multiple
      {{1, 3}, {1, 1, 3}, 0, "[!E-M003] "},       // rank shrinks
      {{1, 3}, {3}, 0, nullptr},                  // (fits: the control case)
      {{1, 1, 1, 3}, {3}, 0, "[!E-M003] "},       // rank grows by two
      {{4, 4}, {2, 2}, 0, "[!E-M003] "},          // fewer elements than fixed sizes need
      {{0, 6, 0}, {2, 3, 4}, 0, "[!E-M003-A] "},  // 4 / 2 = 2, then 2 / 4
      // The free sizes divide the spare count but leave elements over: the
      // shape [2, 3, 4] would describe 24 of the 48.
      {{0, 0, 4}, {2, 3, 8}, 0, "[!E-M003-A] "},
      // Elements that do not fill the user's own shape.
      {{0, 3}, {2, 3}, 5, "[!E-M003-A] "},
  };
  for (const Case& c : cases) {
    std::shared_ptr<Form> tensor = UserTensor(c.user);
    if (c.elements) tensor->GetPropertyRefMutable("data").value.resize(c.elements);
    if (c.code == nullptr) {
      EXPECT_NO_THROW(ONNXInput::RefineUserInputShape(tensor, Dims(c.model)));
      continue;
    }
    try {
      ONNXInput::RefineUserInputShape(tensor, Dims(c.model));
      ADD_FAILURE() << c.code << " expected";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()).rfind(c.code, 0), 0u) << error.what();
    }
    EXPECT_EQ(ShapeOf(tensor), c.user);
  }

  // The refusal names both shapes.
  std::shared_ptr<Form> tensor = UserTensor({1, 12});
  try {
    ONNXInput::RefineUserInputShape(tensor, Dims({1, 10}));
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()),
              "[!E-M003] User-input incompatible with the model! \nExpected: Model-input shape = "
              "[1, 10, ] \n"
              "but received: \nUser-input shape = [1, 12, ] \n");
  }
}

TEST_F(ShapeFitTest, PicturesAreResizedToTheModelsHeightAndWidth) {
  // Channels first, 100 x 150 to 224 x 224.
  std::shared_ptr<Form> picture = UserTensor({1, 3, 100, 150});
  ONNXInput::RefineUserInputShape(picture, Dims({1, 3, 224, 224}));
  EXPECT_EQ(ShapeOf(picture), (std::vector<float>{1, 3, 224, 224}));
  EXPECT_EQ(DataOf(picture).size(), 3u * 224 * 224);
  EXPECT_EQ(picture->GetPropertyReference("data").uuid.size(), 3u * 224 * 224);
  EXPECT_NE(
      std::string(testing::internal::GetCapturedStderr()).find("<> shape[2]:  100.00 --> 224"),
      std::string::npos);
  testing::internal::CaptureStderr();

  // A free height or width keeps the user's size on that axis.
  std::shared_ptr<Form> free = UserTensor({1, 3, 10, 12});
  ONNXInput::RefineUserInputShape(free, Dims({1, 3, 0, 8}));
  EXPECT_EQ(ShapeOf(free), (std::vector<float>{1, 3, 10, 8}));
}

// A picture of one colour per channel, in either layout.
std::shared_ptr<Form> Colours(bool channels_last, float height, float width) {
  const auto pixels = static_cast<std::size_t>(height * width);
  std::vector<float> data(3 * pixels);
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t p = 0; p < pixels; ++p)
      data[channels_last ? p * 3 + c : c * pixels + p] = 10.0f * (c + 1);
  }
  return UserTensor(channels_last ? std::vector<float>{1, height, width, 3}
                                  : std::vector<float>{1, 3, height, width},
                    std::move(data));
}

TEST_F(ShapeFitTest, PicturesTakeTheModelsChannelOrder) {
  struct Case {
    bool user_last, model_last;
  } cases[] = {{true, true}, {false, false}, {true, false}, {false, true}};
  for (const Case& c : cases) {
    std::shared_ptr<Form> picture = Colours(c.user_last, 5, 4);
    ONNXInput::RefineUserInputShape(picture, Dims(c.model_last ? std::vector<float>{1, 8, 6, 3}
                                                               : std::vector<float>{1, 3, 8, 6}));
    EXPECT_EQ(ShapeOf(picture),
              c.model_last ? (std::vector<float>{1, 8, 6, 3}) : (std::vector<float>{1, 3, 8, 6}));
    // Each channel holds its own colour wherever the model expects it.
    const std::vector<float>& data = DataOf(picture);
    ASSERT_EQ(data.size(), 3u * 48);
    for (std::size_t i = 0; i < data.size(); ++i) {
      const std::size_t channel = c.model_last ? i % 3 : i / 48;
      ASSERT_NEAR(data[i], 10.0f * (channel + 1), 1e-4f)
          << c.user_last << c.model_last << " at " << i;
    }
  }

  // A picture whose elements do not fill its shape is refused unchanged.
  std::shared_ptr<Form> broken = Colours(false, 5, 4);
  broken->GetPropertyRefMutable("data").value.pop_back();
  EXPECT_THROW(ONNXInput::RefineUserInputShape(broken, Dims({1, 3, 8, 6})), std::invalid_argument);
  EXPECT_EQ(ShapeOf(broken), (std::vector<float>{1, 3, 5, 4}));
}

}  // namespace
