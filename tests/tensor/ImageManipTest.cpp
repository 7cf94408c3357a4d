/*
 * Tests the conversion of images to tensors, the row and column flips and the nearest-neighbour
 * resizing. Each image is built in memory from a function of channel and pixel, so expected values
 * can be worked out from the index. Parameters come from the embedded parameter files and are then
 * altered to switch single stages. Image and parameters travel together in a command form, and the
 * tests check the resulting forms as well as the log records.
 */
#include <gtest/gtest.h>

#include <functional>

#include "form/Form.h"
#include "formfile/Converter.h"
#include "formfile/CoreFiles.h"
#include "support/LogCapture.h"
#include "tensor/ImageManipHelper.h"
#include "tensor/LogHelper.h"

namespace {

// SetParent takes the owning shared_ptr, so it can run only once make_shared has returned.
std::shared_ptr<Form> Root(std::string type, std::string word = {}) {
  auto form = std::make_shared<Form>(std::move(type), std::move(word));
  form->subforms.SetParent(form);
  return form;
}

// An image as the image loader makes it: "width", "height" and one vertex
// row per pixel, row after row, with "position" and "color" r, g, b.
std::shared_ptr<Form> MakeImage(int width, int height,
                                const std::function<float(int channel, int pixel)>& value) {
  auto image = Root("image");
  image->AddFormMove(Form("width", static_cast<float>(width)));
  image->AddFormMove(Form("height", static_cast<float>(height)));
  std::shared_ptr<Form> vertex = image->AddFormMove(Form("vertex"));
  std::shared_ptr<Form> position = vertex->AddFormMove(Form("position"));
  std::shared_ptr<Form> color = vertex->AddFormMove(Form("color"));
  const int pixels = width * height;
  // The positions are all zero; they only have to supply one value per pixel, as a vertex row
  // needs.
  for (const char* axis : {"x", "y", "z"})
    position->AddFormMove(Form(axis, std::vector<float>(pixels), true, true, true));
  const char* channels[] = {"r", "g", "b"};
  for (int c = 0; c < 3; ++c) {
    std::vector<float> values(pixels);
    // Pixel p lies at row p / width and column p % width: in an image 2 wide, pixel 5 is row 2,
    // column 1.
    for (int p = 0; p < pixels; ++p) values[p] = value(c, p);
    color->AddFormMove(Form(channels[c], std::move(values), true, true, true));
  }
  return image;
}

// The embedded parameter file's parameter form (its copy, to change freely).
std::shared_ptr<Form> Parameters(const std::string& file, const std::string& type) {
  // Filled by the first test that needs it and kept for the rest of the process.
  if (!CoreFiles::Embedded) CoreFiles::Embedded = CoreFiles::Embed();
  vlt::Converter converter;
  std::shared_ptr<Form> panel =
      converter.LoadAndInit("forms/image_manipulation/" + file, "", nullptr);
  std::shared_ptr<Form> parameters = panel ? panel->GetSharedFormByType(type, false) : nullptr;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and so does not compile
  // here. After a failure the caller receives null.
  EXPECT_TRUE(parameters) << file;
  return parameters;
}

Form Command(const std::string& word, std::shared_ptr<Form> first, std::shared_ptr<Form> second) {
  Form command("plugin_call", word);
  std::shared_ptr<Form> wrapper = command.AddFormMove(Form("insite_wrapper"));
  // A null form is left out of the wrapper. The others are added by shared pointer, so a test can
  // change a parameter after building the command and the next call sees the change.
  for (const auto& form : {first, second}) {
    if (form) wrapper->AddForm(form);
  }
  return command;
}

std::vector<float> Floats(std::initializer_list<float> values) {
  return values;
}

class ImageManipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lowest threshold, so that info records reach the captures as well as warnings. It is set
    // after the log member is built, whose constructor resets the core's filter.
    LogHelper::Instance().SetLoggingLevel("trace");
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    // Ends the capture begun in SetUp and drops its text; Google Test allows only one stderr
    // capture at a time, so the next test could not start its own otherwise.
    testing::internal::GetCapturedStderr();
    LogHelper::Instance().SetLoggingLevel("warning");
  }
  static std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++count;
    return count;
  }
  // Collects over the whole test. A block that counts its own records makes a second LogCapture,
  // which starts empty while this one goes on collecting.
  vlt::test::LogCapture log;
};

TEST_F(ImageManipTest, DefaultParametersGiveTheColourPlanesUpsideDownIn0To255) {
  constexpr int kSide = 416;
  constexpr int kPixels = kSide * kSide;
  // Red varies by pixel, green by row, blue is constant.
  std::shared_ptr<Form> image = MakeImage(kSide, kSide, [](int channel, int pixel) {
    // 416 is not a multiple of 97, so red shifts from row to row: pixel 0 gives 0 and pixel 416,
    // just below it, gives 28 / 97. A wrong row therefore shows in red as well as in green.
    return channel == 0   ? static_cast<float>(pixel % 97) / 97.0f
           : channel == 1 ? static_cast<float>(pixel / kSide) / kSide
                          : 0.25f;
  });
  Form command =
      Command("manipulate_image_data", image,
              Parameters("image_manipulation_parameters.vlt", "image_manipulation_parameters"));
  std::shared_ptr<Form> result = ImageManipHelper::ManipulateImageData(command);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->type, "Manipulated_Image_Data");
  std::shared_ptr<Form> tensor = result->GetSharedProperty("tensor");
  ASSERT_TRUE(tensor);
  EXPECT_EQ(tensor->GetProperty("type").word[0], "FLOAT");
  EXPECT_EQ(tensor->GetProperty("shape").value, Floats({1, 3, 416, 416}));
  const std::vector<float>& data = tensor->GetPropertyReference("data").value;
  ASSERT_EQ(data.size(), 3u * kPixels);
  // The first two rows, a middle one and the last. For row 0, column 5 the source is 415 * 416 + 5
  // = 172645; its remainder by 97 is 82, so red must be 82 / 97 * 255, about 215.57.
  for (int row : {0, 1, 207, 415}) {
    for (int column : {0, 5, 415}) {
      const int source = (kSide - 1 - row) * kSide + column;  // rows flipped, columns not
      const int at = row * kSide + column;
      EXPECT_FLOAT_EQ(data[at], static_cast<float>(source % 97) / 97.0f * 255.0f)
          << row << "," << column;
      // The planes follow one another, so green starts at index 173056 and blue at twice that.
      EXPECT_FLOAT_EQ(data[kPixels + at], static_cast<float>(source / kSide) / kSide * 255.0f);
      EXPECT_FLOAT_EQ(data[2 * kPixels + at], 0.25f * 255.0f);
    }
  }
  // The image caches the same tensor, once.
  ASSERT_EQ(image->GetAllSharedProperties("Manipulated_Image_Data").size(), 1u);
  EXPECT_EQ(image->GetSharedProperty("Manipulated_Image_Data")->GetSharedProperty("tensor"),
            tensor);

  // A second run with the cache switch off replaces the cache.
  std::shared_ptr<Form> again = ImageManipHelper::ManipulateImageData(command);
  ASSERT_TRUE(again);
  // The first tensor is still held here, so a new one cannot reuse its address, and unequal
  // pointers prove a new computation.
  EXPECT_NE(again->GetSharedProperty("tensor"), tensor);
  EXPECT_EQ(image->GetAllSharedProperties("Manipulated_Image_Data").size(), 1u);
}

TEST_F(ImageManipTest, TheStagesSwitchTheWorkOnAndOff) {
  // Images and parameters are made anew for each block, so a stage removed in one is present again
  // in the next.
  auto image = [] {
    return MakeImage(2, 3, [](int, int pixel) { return static_cast<float>(pixel); });
  };
  auto parameters = [] {
    return Parameters("image_manipulation_parameters.vlt", "image_manipulation_parameters");
  };

  {  // Off: nothing, not even a record.
    std::shared_ptr<Form> p = parameters();
    p->GetSharedProperty("_1_Enable_Manipulation")->word[0] = "false";
    Form command = Command("manipulate_image_data", image(), p);
    EXPECT_EQ(ImageManipHelper::ManipulateImageData(command), nullptr);
    // The fixture's log spans the whole test, so this check works only while no earlier block has
    // logged. It also requires that loading the parameters logs nothing.
    EXPECT_EQ(log.Text(), "");
  }
  {  // No master switch: a warning naming it.
    std::shared_ptr<Form> p = parameters();
    p->DeleteAllChildsByType("_1_Enable_Manipulation", false);
    Form command = Command("manipulate_image_data", image(), p);
    EXPECT_EQ(ImageManipHelper::ManipulateImageData(command), nullptr);
    EXPECT_NE(log.Text().find(
                  "Image manipulation parameter of type: _1_Enable_Manipulation cannot be found"),
              std::string::npos);
  }
  {  // No channels: nothing computed, no cache.
    std::shared_ptr<Form> p = parameters();
    p->DeleteAllChildsByType("_5_Concat_Channels", false);
    std::shared_ptr<Form> picture = image();
    Form command = Command("manipulate_image_data", picture, p);
    EXPECT_EQ(ImageManipHelper::ManipulateImageData(command), nullptr);
    EXPECT_FALSE(picture->HasProperty("Manipulated_Image_Data"));
  }
  {  // No reordering stage: one warning per channel found; the planes stay as they are.
    vlt::test::LogCapture capture;
    std::shared_ptr<Form> p = parameters();
    p->DeleteAllChildsByType("_3_Reorder_Data", false);
    Form command = Command("manipulate_image_data", image(), p);
    std::shared_ptr<Form> result = ImageManipHelper::ManipulateImageData(command);
    ASSERT_TRUE(result);
    // One warning each for r, g and b.
    EXPECT_EQ(Count(capture.Text(), "_3_Reorder_Data cannot be found"), 3u);
    const std::vector<float>& data =
        result->GetSharedProperty("tensor")->GetPropertyReference("data").value;
    // The first six values are the red plane, pixels 0 to 5 times 255 in stored order. With the
    // default reordering the rows would be flipped, and the plane would start with 1020, 1275.
    EXPECT_EQ(std::vector<float>(data.begin(), data.begin() + 6),
              Floats({0, 255, 510, 765, 1020, 1275}));
  }
  {  // The cache switch returns the image's own cache, unchanged.
    std::shared_ptr<Form> p = parameters();
    std::shared_ptr<Form> picture = image();
    Form first = Command("manipulate_image_data", picture, p);
    ASSERT_TRUE(ImageManipHelper::ManipulateImageData(first));
    std::shared_ptr<Form> cache = picture->GetSharedProperty("Manipulated_Image_Data");
    p->GetSharedProperty("_2_Use_Cached_Data")->word[0] = "true";
    // With a new multiplier the parameters no longer match the cached data, yet the same pointer
    // must come back: the switch alone decides, not a comparison of parameters.
    p->GetSharedProperty("_4_Scale")->GetSharedProperty("multiply")->value[0] = 2.0f;
    EXPECT_EQ(ImageManipHelper::ManipulateImageData(first), cache);
  }
}

TEST_F(ImageManipTest, RowsFlipAndMirrorWithinTheList) {
  // The width and row count may disagree with the list's length. With 5 values in rows of 2, the
  // expected flip exchanges the first two with the last two and leaves the 3, while the mirror
  // swaps within pairs and leaves the lone 5. A width of 0 changes nothing.
  struct Case {
    std::vector<float> values;
    int64_t width, rows;
    std::vector<float> flipped, mirrored;
  } cases[] = {
      {{1, 2, 3, 4, 5, 6}, 2, 3, {5, 6, 3, 4, 1, 2}, {2, 1, 4, 3, 6, 5}},
      // Lists that rows do not fill are read and written within themselves.
      {{1, 2, 3, 4, 5}, 2, 3, {4, 5, 3, 1, 2}, {2, 1, 4, 3, 5}},
      {{1, 2, 3}, 2, 9, {2, 3, 1}, {2, 1, 3}},
      {{1, 2, 3}, 0, 3, {1, 2, 3}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    std::vector<float> flipped = c.values;
    ImageManipHelper::FlipRows(flipped, c.width, c.rows);
    EXPECT_EQ(flipped, c.flipped);
    std::vector<float> mirrored = c.values;
    ImageManipHelper::FlipColumns(mirrored, c.width, c.rows);
    EXPECT_EQ(mirrored, c.mirrored);
  }
}

TEST_F(ImageManipTest, NearestNeighbourResizingStaysInsideTheImage) {
  std::shared_ptr<Form> parameters =
      Parameters("image_resize_parameters.vlt", "image_resize_parameters");
  std::shared_ptr<Form> stage = parameters->GetSharedProperty("Resize_Images");
  // Checks the embedded default before the next lines replace it with a size small enough to write
  // out by hand.
  EXPECT_EQ(stage->GetSubformValue("height", 0.0f), 416.0f);
  stage->GetSharedProperty("height")->value[0] = 4.0f;
  stage->GetSharedProperty("width")->value[0] = 4.0f;

  // Enlarging 2 x 2 to 4 x 4 rounds sources 0, 1, 1, 2: the 2 reads the last row and column.
  std::shared_ptr<Form> stack = Root("image_stack");
  stack->AddForm(MakeImage(2, 2, [](int, int pixel) { return static_cast<float>(pixel + 1); }));
  Form command = Command("resize_image_stack", stack, parameters);
  // The same stack comes back, since the images are resized in place.
  EXPECT_EQ(ImageManipHelper::ResizeImageStack(command), stack);
  std::shared_ptr<Form> image = stack->GetSharedProperty("image");
  EXPECT_EQ(image->GetSubformValue("width", 0.0f), 4.0f);
  EXPECT_EQ(image->GetSubformValue("height", 0.0f), 4.0f);
  const Form& vertex = image->GetPropertyReference("vertex");
  // Position times 2 / 4 gives 0, 0.5, 1 and 1.5, rounded to 0, 1, 1 and 2, and the 2 is held at
  // 1. Columns thus read 0, 1, 1, 1, which makes the first row 1, 2, 2, 2; rows follow the same
  // pattern, so the other three are all 3, 4, 4, 4.
  EXPECT_EQ(vertex.GetPropertyReference("color").GetPropertyReference("r").value,
            Floats({1, 2, 2, 2, 3, 4, 4, 4, 3, 4, 4, 4, 3, 4, 4, 4}));
  // Every row of the vertex, positions included, was resized with new ids.
  const Form& x = vertex.GetPropertyReference("position").GetPropertyReference("x");
  EXPECT_EQ(x.value.size(), 16u);
  EXPECT_EQ(x.uuid.size(), 16u);

  // Shrinking 4 x 4 to 2 x 2 keeps rows and columns 0 and 2.
  stage->GetSharedProperty("height")->value[0] = 2.0f;
  stage->GetSharedProperty("width")->value[0] = 2.0f;
  std::shared_ptr<Form> shrunk =
      MakeImage(4, 4, [](int, int pixel) { return static_cast<float>(pixel); });
  ImageManipHelper::ResizeImage(parameters, shrunk);
  // Values equal pixel indices, row * 4 + column, so rows and columns 0 and 2 give 0, 2, 8 and 10.
  EXPECT_EQ(shrunk->GetPropertyReference("vertex")
                .GetPropertyReference("color")
                .GetPropertyReference("g")
                .value,
            Floats({0, 2, 8, 10}));
}

TEST_F(ImageManipTest, ResizingSkipsWhatItCannotResizeWithARecord) {
  std::shared_ptr<Form> parameters =
      Parameters("image_resize_parameters.vlt", "image_resize_parameters");
  std::shared_ptr<Form> stage = parameters->GetSharedProperty("Resize_Images");
  stage->GetSharedProperty("height")->value[0] = 3.0f;
  stage->GetSharedProperty("width")->value[0] = 3.0f;

  {  // A channel of the wrong length: one warning; the vertex rows are still resized.
    std::shared_ptr<Form> image =
        MakeImage(2, 2, [](int, int pixel) { return static_cast<float>(pixel); });
    // Blue now has five values, against the 2 * 2 = 4 that the warning names.
    image->GetSharedFormByType("b", false)->value.push_back(9.0f);
    ImageManipHelper::ResizeImage(parameters, image);
    EXPECT_EQ(Count(log.Text(), "Not resizing b Because it does not have the required size of 4"),
              1u);
    EXPECT_EQ(image->GetSharedFormByType("r", false)->value.size(), 9u);
    EXPECT_EQ(image->GetSharedFormByType("b", false)->value.size(), 9u);
    EXPECT_EQ(image->GetSubformValue("width", 0.0f), 3.0f);
  }
  // Each case spoils one condition on fresh parameters and a fresh image, so its record can come
  // only from that condition.
  struct Case {
    const char* what;
    std::function<void(Form& stage, Form& image)> change;
    const char* record;  // empty: no record
  } cases[] = {
      {"switched off", [](Form& s, Form&) { s.word[0] = "false"; }, ""},
      {"no image height", [](Form&, Form& i) { i.GetPropertyRefMutable("height").value[0] = 0; },
       "Could not find a valid non-zero Image height"},
      {"no new width", [](Form& s, Form&) { s.GetPropertyRefMutable("width").value[0] = 0; },
       "Could not find a valid non-zero Resize parameter width"},
      {"no mode chosen",
       [](Form& s, Form&) {
         s.GetPropertyRefMutable("mode").GetPropertyRefMutable("Nearest_Neighbour").word[0] =
             "false";
       },
       "Resize selected with no specified scaling mode, Please select one"},
      {"more pixels than an image may have",
       [](Form& s, Form&) {
         // Together 1e12 pixels, more than a 32-bit int can count and about 4 TB of floats per
         // channel, so the refusal has to come before any list is enlarged.
         s.GetPropertyRefMutable("width").value[0] = 1.0e6f;
         s.GetPropertyRefMutable("height").value[0] = 1.0e6f;
       },
       "are more than an image may have"},
  };
  for (const Case& c : cases) {
    vlt::test::LogCapture capture;
    std::shared_ptr<Form> p = Parameters("image_resize_parameters.vlt", "image_resize_parameters");
    std::shared_ptr<Form> image =
        MakeImage(2, 2, [](int, int pixel) { return static_cast<float>(pixel); });
    c.change(*p->GetSharedProperty("Resize_Images"), *image);
    ImageManipHelper::ResizeImage(p, image);
    // Four values mean the image was left alone. The parameters were loaded anew and ask for 416 x
    // 416 again, so in the switched-off case a resize would leave 173056.
    EXPECT_EQ(image->GetSharedFormByType("r", false)->value.size(), 4u) << c.what;
    // An empty text is found in any string, so a case without a record needs its own check that
    // nothing was logged.
    if (*c.record == '\0') {
      EXPECT_EQ(capture.Text(), "") << c.what;
    } else {
      EXPECT_NE(capture.Text().find(c.record), std::string::npos)
          << c.what << ": " << capture.Text();
    }
  }

  {  // A stack whose parameters lack the stage warns once per image.
    vlt::test::LogCapture capture;
    std::shared_ptr<Form> stack = Root("image_stack");
    for (int i = 0; i < 2; ++i) stack->AddForm(MakeImage(2, 2, [](int, int) { return 0.0f; }));
    // These parameters have the right type but no children, so the stage is missing while the
    // parameter form itself is found.
    Form command = Command("resize_image_stack", stack, Root("image_resize_parameters"));
    ImageManipHelper::ResizeImageStack(command);
    EXPECT_EQ(Count(capture.Text(), "Resize_Images cannot be found"), 2u);
  }
  {  // At the level "error", the stack's info record is dropped.
    vlt::test::LogCapture capture;
    // Set after the capture is built, because the capture's constructor resets the core's filter
    // and would lift one set before it.
    LogHelper::Instance().SetLoggingLevel("error");
    Form command = Command("resize_image_stack", Root("image_stack"), parameters);
    ImageManipHelper::ResizeImageStack(command);
    EXPECT_EQ(capture.Text().find("Resizing all images"), std::string::npos);
  }
}

}  // namespace
