// Model input files read into tensor forms: images, serialised ONNX tensors
// and NumPy archives written by the tests' own Python or built here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>

#include <filesystem>
#include <fstream>

#include "form/Form.h"
#include "form/FormFields.h"
#include "model/InputLoader.h"
#include "support/Process.h"

namespace {

using ::testing::ElementsAre;

// Every test gets its own temporary folder, into which Python or Write puts the files to be read.
// The readers under test report failure by returning null, so the tests assert the pointer before
// looking inside a tensor.
class InputLoaderTest : public testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // The stream is a temporary that closes at the end of its statement, so the bytes are on disk
  // before the path is returned. Binary mode keeps line-break bytes, such as those in the PNG
  // signature, unchanged.
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return Path(name);
  }
  std::filesystem::path dir_ = vlt::test::MakeTempDir("input_loader");
};

// Returns a copy of the child's values, so the result does not depend on the tensor staying alive.
// The child must exist, since its pointer is not checked.
std::vector<float> Values(const std::shared_ptr<Form>& tensor, const char* child) {
  return tensor->GetSharedProperty(child)->value;
}

// Uses a picture of unequal width and height with a different value in every place, so swapped
// axes or channels cannot go unnoticed.
TEST_F(InputLoaderTest, ImagesBecomeChannelPlanarUint8Tensors) {
  vlt::test::RunPython(
      "import sys\nfrom PIL import Image\n"
      "rgb = Image.new('RGB', (3, 2))\n"
      "rgb.putdata([(1, 11, 21), (2, 12, 22), (3, 13, 23), (4, 14, 24), (5, 15, 25), (6, 16, "
      "26)])\n"
      "rgb.save(sys.argv[1] + '/rgb.png')\n"
      "Image.new('LA', (2, 2), (7, 9)).save(sys.argv[1] + '/grey_alpha.png')\n",
      {dir_.string()});
  std::shared_ptr<Form> rgb = InputLoader::ImageToTensor(Path("rgb.png"));
  ASSERT_TRUE(rgb);
  EXPECT_EQ(vlt::FirstWord(*rgb->GetSharedProperty("type")), "UINT8");
  EXPECT_THAT(Values(rgb, "shape"), ElementsAre(1, 3, 2, 3));
  // Pixels come in as (1, 11, 21), (2, 12, 22) and so on, and leave as planes: six reds, then six
  // greens, then six blues, each row by row.
  EXPECT_THAT(Values(rgb, "data"),
              ElementsAre(1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16, 21, 22, 23, 24, 25, 26));
  std::shared_ptr<Form> grey_alpha = InputLoader::ImageToTensor(Path("grey_alpha.png"));
  ASSERT_TRUE(grey_alpha);
  // Grey with alpha keeps its two channels, the first 2 after the batch; it is not widened to
  // three.
  EXPECT_THAT(Values(grey_alpha, "shape"), ElementsAre(1, 2, 2, 2));

  // The PNG signature is right but no image follows it, so recognising the format is not enough
  // for success.
  EXPECT_FALSE(InputLoader::ImageToTensor(Write("broken.png", "\x89PNG\r\n\x1a\nnot an image")));
  EXPECT_FALSE(InputLoader::ImageToTensor(Path("missing.png")));
}

TEST_F(InputLoaderTest, SerialisedTensorsAreReadFromTheirRawDataOrTheirTypedFields) {
  onnx::TensorProto int64s;
  int64s.set_data_type(onnx::TensorProto::INT64);
  int64s.add_dims(2);
  int64s.add_dims(2);
  const std::int64_t values[] = {1, -2, 3, 40};
  // The length is passed explicitly because the bytes contain zeros, at which a plain C string
  // would end. Four values of 8 bytes make 32 bytes.
  int64s.set_raw_data(std::string(reinterpret_cast<const char*>(values), sizeof values));
  std::shared_ptr<Form> tensor =
      InputLoader::ProtobufToTensor(Write("ints.pb", int64s.SerializeAsString()));
  ASSERT_TRUE(tensor);
  EXPECT_EQ(vlt::FirstWord(*tensor->GetSharedProperty("type")), "INT64");
  EXPECT_THAT(Values(tensor, "shape"), ElementsAre(2, 2));
  EXPECT_THAT(Values(tensor, "data"), ElementsAre(1, -2, 3, 40));

  onnx::TensorProto scalar;
  scalar.set_data_type(onnx::TensorProto::FLOAT);
  const float one = 1.5f;
  // No dims are added, so the element count is the empty product, 1, and the 4 bytes of one float
  // are exactly enough.
  scalar.set_raw_data(std::string(reinterpret_cast<const char*>(&one), sizeof one));
  tensor = InputLoader::ProtobufBytesToTensor(scalar.SerializeAsString());
  ASSERT_TRUE(tensor);
  EXPECT_THAT(Values(tensor, "shape"), ElementsAre()) << "a scalar has no axes";
  EXPECT_THAT(Values(tensor, "data"), ElementsAre(1.5f));

  onnx::TensorProto typed;
  typed.set_data_type(onnx::TensorProto::FLOAT);
  typed.add_dims(3);
  // Only the typed field is filled here and raw_data stays unset, so the reader has to take its
  // values from float_data.
  for (float v : {1.0f, 2.0f, 3.0f}) typed.add_float_data(v);
  tensor = InputLoader::ProtobufBytesToTensor(typed.SerializeAsString());
  ASSERT_TRUE(tensor);
  EXPECT_THAT(Values(tensor, "data"), ElementsAre(1, 2, 3));
}

// Each record is wrong in one respect, and every one must give null instead of a partly filled
// tensor or an exception.
TEST_F(InputLoaderTest, TensorsThatCannotBeReadGiveNothing) {
  onnx::TensorProto typed;  // three values in the typed field for four elements
  typed.set_data_type(onnx::TensorProto::FLOAT);
  typed.add_dims(4);
  for (float v : {1.0f, 2.0f, 3.0f}) typed.add_float_data(v);
  EXPECT_FALSE(InputLoader::ProtobufBytesToTensor(typed.SerializeAsString()));

  onnx::TensorProto half;  // an element and no data
  // Without dims the record still stands for one element, so the absence of data is an error and
  // not an empty tensor.
  half.set_data_type(onnx::TensorProto::FLOAT16);
  EXPECT_FALSE(InputLoader::ProtobufBytesToTensor(half.SerializeAsString()));

  // Element types no input file may hold, each with a well-formed element.
  onnx::TensorProto flags;
  flags.set_data_type(onnx::TensorProto::BOOL);
  flags.add_dims(2);
  // The explicit length 2 keeps the zero byte, which would otherwise end the string after one
  // element.
  flags.set_raw_data(std::string("\x01\x00", 2));
  onnx::TensorProto text;
  text.set_data_type(onnx::TensorProto::STRING);
  text.add_dims(1);
  text.add_string_data("a");
  onnx::TensorProto complex;
  complex.set_data_type(onnx::TensorProto::COMPLEX64);
  complex.add_dims(1);
  // A complex element is stored as two floats, real part then imaginary part, so two values are
  // right for one element and only the type can be the reason for refusal.
  for (float v : {1.0f, 2.0f}) complex.add_float_data(v);
  for (const onnx::TensorProto* refused : {&flags, &text, &complex}) {
    EXPECT_FALSE(InputLoader::ProtobufBytesToTensor(refused->SerializeAsString()))
        << refused->data_type();
  }

  onnx::TensorProto odd_raw;  // raw data that is no whole number of elements
  odd_raw.set_data_type(onnx::TensorProto::FLOAT);
  odd_raw.add_dims(1);
  // Five bytes are one 4-byte float and one byte left over.
  odd_raw.set_raw_data(std::string(5, '\0'));
  EXPECT_FALSE(InputLoader::ProtobufBytesToTensor(odd_raw.SerializeAsString()));

  onnx::TensorProto short_raw;
  short_raw.set_data_type(onnx::TensorProto::FLOAT);
  // The shape claims 10^18 floats while only 8 bytes follow. The claim has to be compared with the
  // data, as memory for such a shape could not be provided.
  short_raw.add_dims(1000000000);
  short_raw.add_dims(1000000000);
  short_raw.set_raw_data(std::string(8, '\0'));
  EXPECT_FALSE(InputLoader::ProtobufBytesToTensor(short_raw.SerializeAsString()));

  EXPECT_FALSE(InputLoader::ProtobufBytesToTensor("\xff\xff\xff garbage"));
  EXPECT_FALSE(InputLoader::ProtobufToTensor(Path("missing.pb")));
}

// The archive is written with b before a, so a reader that kept the order of writing would fail.
TEST_F(InputLoaderTest, ArchivesListTheirArraysInNameOrder) {
  vlt::test::RunPython(
      "import sys, numpy\n"
      "numpy.savez(sys.argv[1], b=numpy.zeros((2,), numpy.float32), a=numpy.arange(6, "
      "dtype=numpy.int32).reshape(2, 3))\n"
      "numpy.save(sys.argv[2], numpy.ones((1, 2), numpy.float64))\n",
      {Path("inputs.npz"), Path("one.npy")});
  std::shared_ptr<Form> tensors = InputLoader::NpzToTensor(Path("inputs.npz"));
  ASSERT_TRUE(tensors);
  EXPECT_EQ(tensors->type, "tensors");
  const std::vector<std::shared_ptr<Form>> list = tensors->GetAllSharedFormsByType("tensor");
  ASSERT_EQ(list.size(), 2u);
  // The shape identifies the array: a is 2 by 3, while b has the single axis 2.
  EXPECT_THAT(Values(list[0], "shape"), ElementsAre(2, 3));
  // A single-array file gives the tensor itself, without the "tensors" form that an archive gets.
  std::shared_ptr<Form> one = InputLoader::NpyToTensor(Path("one.npy"));
  ASSERT_TRUE(one);
  // 64-bit floats keep their own type name and are not reported as FLOAT.
  EXPECT_EQ(vlt::FirstWord(*one->GetSharedProperty("type")), "DOUBLE");
}

}  // namespace
