/*
 * Loads NumPy arrays from files, archive members and bytes in memory and checks the form trees
 * they become. One Python script fills a temporary folder for the suite; tests name its files with
 * Path and take a child's numbers with Values. A tensor form has the children data, shape and
 * type, while LoadNpz works on a target form, giving it data and putting the extents under shape
 * as dim_0 and dim_1. Reports go to std::cout, so tests capture that stream around a call and
 * compare its text after Finish. The row limit is a global setting; the test that lowers it puts
 * it back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "form/Global.h"
#include "formfile/Converter.h"
#include "importers/ImportLimits.h"
#include "importers/NumpyImport.h"
#include "support/Process.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using vlt::importers::LoadNpyToTensor;
using vlt::importers::LoadNpz;
using vlt::importers::LoadNpzToTensor;
using vlt::importers::LoadNumpy;

class NumpyImportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = vlt::test::MakeTempDir("veltra-numpy");
    vlt::test::RunPython(R"(
import sys, numpy as np
d = sys.argv[1]
np.save(d + '/f4.npy', np.arange(6, dtype='<f4').reshape(2, 3) * 1.5)
np.save(d + '/a.npz.npy', np.array([1], dtype='<f4'))
np.save(d + '/scalar.npy', np.array(7, dtype='<i4'))
np.save(d + '/zero.npy', np.zeros((3, 0), dtype='<f4'))
np.save(d + '/f2.npy', np.zeros(2, dtype='<f2'))
np.save(d + '/b1.npy', np.zeros(2, dtype='?'))
np.save(d + '/i8.npy', np.array([2**53 + 1, -5], dtype='<i8'))
np.save(d + '/text.npy', np.array(['ab', 'h\u00e9llo'], dtype='<U5'))
np.save(d + '/be_f8.npy', np.array([[1.5, -2], [1e30, 7]], dtype='>f8'))
np.save(d + '/be_i2.npy', np.array([-300, 5, 7], dtype='>i2'))
np.save(d + '/be_u1.npy', np.array([255, 0, 9], dtype='>u1'))
np.save(d + '/be_text.npy', np.array(['z\u00e9'], dtype='>U3'))
for t in ['i1', 'i2', 'i4', 'i8', 'u1', 'u2', 'u4', 'u8', 'f4', 'f8']:
    np.save(d + '/t_' + t + '.npy', np.array([3, 100], dtype='<' + t))
np.savez(d + '/mixed.npz', zeta=np.array([1.5, 2.5], dtype='<f4'), alpha=np.array([True]),
         beta=np.array([[1, 2], [3, 4]], dtype='>i2'))
np.savez_compressed(d + '/four.npz', w=np.array([1.0, 256.5, -2.0, 3.25], dtype='<f4'),
                    s=np.array(['xy'], dtype='<U2'), h=np.zeros(1, dtype='<f2'))
)",
                         {dir_.string()});
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static std::string Path(const std::string& name) { return (dir_ / name).string(); }

  static std::vector<float> Values(const Form& tensor, const char* child) {
    // Copies the child's values into a plain vector, which the tests can compare with a list of
    // numbers.
    return tensor.GetPropertyReference(child).value;
  }

  static inline fs::path dir_;
};

TEST_F(NumpyImportTest, TensorHoldsDataShapeAndTypeWord) {
  // The second argument is the type the caller asks for; empty text asks for none.
  const auto tensor = LoadNpyToTensor(Path("f4.npy"), "");
  ASSERT_TRUE(tensor);
  EXPECT_EQ(tensor->type, "tensor");
  EXPECT_EQ(Values(*tensor, "data"), (std::vector<float>{0, 1.5f, 3, 4.5f, 6, 7.5f}));
  // The row ids and words are as many as the values even though a numeric array has no words, so
  // each element is one full row.
  EXPECT_EQ(tensor->GetPropertyReference("data").uuid.size(), 6u);
  EXPECT_EQ(tensor->GetPropertyReference("data").word.size(), 6u);
  EXPECT_EQ(Values(*tensor, "shape"), (std::vector<float>{2, 3}));
  EXPECT_EQ(tensor->GetPropertyReference("shape").uuid.size(), 2u);
  EXPECT_EQ(tensor->GetPropertyReference("type").word[0], "FLOAT");

  const auto scalar = LoadNpyToTensor(Path("scalar.npy"), "");
  // A scalar has no extents and so no shape rows, but it still has its one data row.
  EXPECT_TRUE(Values(*scalar, "shape").empty());
  EXPECT_TRUE(scalar->GetPropertyReference("shape").uuid.empty());
  EXPECT_EQ(Values(*scalar, "data"), (std::vector<float>{7}));

  const auto zero = LoadNpyToTensor(Path("zero.npy"), "");
  EXPECT_TRUE(Values(*zero, "data").empty());
  // An extent of zero leaves no data, yet both extents are kept, so a 3 by 0 array can be told
  // from other empty ones.
  EXPECT_EQ(Values(*zero, "shape"), (std::vector<float>{3, 0}));
}

TEST_F(NumpyImportTest, EveryNumericTypeConvertsByItsWord) {
  const std::pair<const char*, const char*> cases[] = {
      {"i1", "INT8"},   {"i2", "INT16"},  {"i4", "INT32"},  {"i8", "INT64"}, {"u1", "UINT8"},
      {"u2", "UINT16"}, {"u4", "UINT32"}, {"u8", "UINT64"}, {"f4", "FLOAT"}, {"f8", "DOUBLE"},
  };
  for (const auto& [suffix, word] : cases) {
    const auto tensor = LoadNpyToTensor(Path(std::string("t_") + suffix + ".npy"), "");
    ASSERT_TRUE(tensor) << suffix;
    EXPECT_EQ(tensor->GetPropertyReference("type").word[0], word);
    EXPECT_EQ(Values(*tensor, "data"), (std::vector<float>{3, 100})) << suffix;
  }
  const auto big = LoadNpyToTensor(Path("i8.npy"), "");
  // A float has 24 significant bits, so 2^53 + 1 comes out as 2^53. The expected value goes
  // through the same rounding by its cast.
  EXPECT_EQ(Values(*big, "data")[0], static_cast<float>(9007199254740993LL));
  EXPECT_EQ(Values(*big, "data")[1], -5.0f);
}

TEST_F(NumpyImportTest, TextArraysBecomeWordsWithTheirPadding) {
  const auto tensor = LoadNpyToTensor(Path("text.npy"), "");
  ASSERT_TRUE(tensor);
  EXPECT_EQ(tensor->GetPropertyReference("type").word[0], "STRING");
  const Form& data = tensor->GetPropertyReference("data");
  // '<U5' pads "ab" with three zero characters and the word keeps them. The length 5 is passed
  // because the constructor would otherwise stop at the first of them.
  EXPECT_EQ(data.word[0], std::string("ab\0\0\0", 5));
  // Five characters fill the element, so there is no padding; the second one takes two bytes in
  // UTF-8, which makes the word six bytes long.
  EXPECT_EQ(data.word[1], "h\xC3\xA9llo");
  // Text rows carry a 0 as their value, so values and words stay equal in number.
  EXPECT_EQ(data.value, (std::vector<float>{0, 0}));
}

TEST_F(NumpyImportTest, RowsOneImportMayCreateAreASetting) {
  // The setting outlives the test, so it is kept here and put back at the end; otherwise the tests
  // that follow would run with a limit of 3.
  const std::size_t before = vlt::importers::ImportRowLimit();
  const struct {
    std::string what;
    // Held as a function so that the load runs inside the loop, after the limit is lowered and
    // while output is captured.
    std::function<std::shared_ptr<Form>()> load;
    std::string source;
  } cases[] = {
      {"npy file", [] { return LoadNpyToTensor(Path("f4.npy"), ""); },
       Path("f4.npy") + " asks for 6 rows"},
      {"npz member", [] { return LoadNpzToTensor(Path("four.npz"), "w", "", false); },
       "(w) asks for 4"},
      {"whole npz", [] { return LoadNpzToTensor(Path("four.npz"), "", "", false); },
       "four.npz asks for 6 rows"},
  };
  // Three is below every case: f4.npy has 2 * 3 = 6 elements, member w has 4, and the whole
  // archive adds up to 4 + 1 + 1 = 6 over w, s and h. The sum counts h as well, although its type
  // could not be imported.
  vlt::importers::SetImportRowLimit(3);
  for (const auto& c : cases) {
    vlt::test::CaptureOutput captured_out(std::cout);
    EXPECT_FALSE(c.load()) << c.what;
    const std::string message = captured_out.Finish();
    EXPECT_NE(message.find(c.source), std::string::npos) << c.what << ": " << message;
    EXPECT_NE(message.find("at most 3"), std::string::npos) << c.what << ": " << message;
  }
  Form target("target");
  target.AddFormMove(Form("shape"));
  vlt::test::CaptureOutput captured_out2(std::cout);
  // With a target there is no null result to return, so the refusal is an exception. The target
  // must keep just the "shape" it came with and get no half-made data.
  EXPECT_THROW(LoadNpz(target, Path("four.npz"), "w"), std::runtime_error);
  captured_out2.Finish();
  EXPECT_EQ(target.subforms.size(), 1u);
  vlt::importers::SetImportRowLimit(before);
  // The same file loads again once the limit is back, so the limit alone had stopped it.
  EXPECT_TRUE(LoadNpyToTensor(Path("f4.npy"), ""));
}

TEST_F(NumpyImportTest, UnsupportedTypesAndMismatchedRequestsAreReported) {
  struct Case {
    std::string path;
    std::string requested;
    bool result;
    std::string message;
  };
  // An unsupported type gives no tensor. A request that does not fit only prints a note: the
  // tensor still comes, in the array's own type, because a request does not convert anything.
  const Case cases[] = {
      {"f2.npy", "", false, "Error: Cannot import numpy of type f2\n"},
      {"b1.npy", "", false, "Error: Cannot import numpy of type b1\n"},
      {"f4.npy", "INT32", true,
       "Requested type INT32 does not match with data type FLOAT retrieved from array \n"},
      {"f4.npy", "FLOAT", true, ""},
  };
  for (const Case& c : cases) {
    vlt::test::CaptureOutput captured_out(std::cout);
    const auto tensor = LoadNpyToTensor(Path(c.path), c.requested);
    // The whole output is compared, so a request that fits must print nothing.
    EXPECT_EQ(captured_out.Finish(), c.message) << c.path;
    EXPECT_EQ(static_cast<bool>(tensor), c.result) << c.path;
    if (tensor) {
      EXPECT_EQ(tensor->GetPropertyReference("type").word[0], "FLOAT");
    }
  }
}

TEST_F(NumpyImportTest, ArchivesGiveTensorsInNameOrderWithoutNames) {
  vlt::test::CaptureOutput captured_out(std::cout);
  const auto tensors = LoadNpzToTensor(Path("mixed.npz"), "", "");
  captured_out.Finish();
  ASSERT_TRUE(tensors);
  EXPECT_EQ(tensors->type, "tensors");
  // The archive has three members, but the boolean alpha cannot be imported and is left out. What
  // remains is beta and then zeta, though the script saved zeta first.
  ASSERT_EQ(tensors->subforms.size(), 2);
  EXPECT_EQ(tensors->subforms[0].GetPropertyReference("type").word[0], "INT16");
  EXPECT_EQ(Values(tensors->subforms[0], "data"), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(Values(tensors->subforms[1], "data"), (std::vector<float>{1.5f, 2.5f}));

  // Naming a member gives its tensor itself, with no "tensors" form around it.
  const auto one = LoadNpzToTensor(Path("mixed.npz"), "zeta", "");
  EXPECT_EQ(Values(*one, "shape"), (std::vector<float>{2}));

  vlt::test::CaptureOutput captured_out2(std::cout);
  EXPECT_FALSE(LoadNpzToTensor(Path("mixed.npz"), "nothing", ""));
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // output begins with the prefix.
  EXPECT_EQ(captured_out2.Finish().rfind("npz error: ", 0), 0u);
}

TEST_F(NumpyImportTest, LoadNumpyChoosesByTheExactEnding) {
  vlt::test::CaptureOutput captured_out(std::cout);
  // There is no such file, and still nothing is printed, unlike for missing.npy below: the ending
  // is turned down before any file is opened.
  EXPECT_FALSE(LoadNumpy(Path("input.NPY")));
  EXPECT_EQ(captured_out.Finish(), "");
  // The name contains ".npz" as well, but only its end counts, so this is read as a single array.
  const auto npy = LoadNumpy(Path("a.npz.npy"));
  ASSERT_TRUE(npy);
  EXPECT_EQ(npy->type, "tensor");
  vlt::test::CaptureOutput captured_out2(std::cout);
  const auto npz = LoadNumpy(Path("mixed.npz"));
  captured_out2.Finish();
  ASSERT_TRUE(npz);
  EXPECT_EQ(npz->type, "tensors");
  vlt::test::CaptureOutput captured_out3(std::cout);
  EXPECT_FALSE(LoadNumpy(Path("missing.npy")));
  EXPECT_EQ(captured_out3.Finish().rfind("npy error: ", 0), 0u);
}

TEST_F(NumpyImportTest, BytesOfAFileImageParseWithinTheirLength) {
  std::ifstream stream(Path("f4.npy"), std::ios::binary);
  std::ostringstream buffer;
  buffer << stream.rdbuf();
  const std::string bytes = buffer.str();
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto tensor = vlt::importers::LoadNumpyBytes(data, bytes.size());
  ASSERT_TRUE(tensor);
  EXPECT_EQ(Values(*tensor, "data").size(), 6u);
  vlt::test::CaptureOutput captured_out(std::cout);
  // One byte less leaves the last float incomplete, which must be noticed from the length alone.
  EXPECT_FALSE(vlt::importers::LoadNumpyBytes(data, bytes.size() - 1));
  EXPECT_EQ(captured_out.Finish().rfind("npy error: ", 0), 0u);

  // A text element beyond the Unicode range ends the conversion with a message.
  cnpy::NpyArray text({1}, 8, 'U');
  text.data<std::uint32_t>()[0] = 'a';
  text.data<std::uint32_t>()[1] = 0x110000;
  const std::string text_bytes = cnpy::npy_bytes(text);
  vlt::test::CaptureOutput captured_out2(std::cout);
  EXPECT_FALSE(vlt::importers::LoadNumpyBytes(
      reinterpret_cast<const unsigned char*>(text_bytes.data()), text_bytes.size()));
  EXPECT_EQ(captured_out2.Finish(), "npy error: Invalid code point\n");
}

// Bytes held in memory give the tensor the file gives, whether their elements are read where
// they lie (the machine's byte order, one-byte elements) or turned first (the other order).
TEST_F(NumpyImportTest, BytesInMemoryGiveTheFilesTensorInEitherByteOrder) {
  for (const char* name : {"f4.npy", "t_u1.npy", "t_i8.npy", "t_f8.npy", "text.npy", "scalar.npy",
                           "zero.npy", "be_f8.npy", "be_i2.npy", "be_u1.npy", "be_text.npy"}) {
    std::ifstream stream(Path(name), std::ios::binary);
    std::ostringstream buffer;
    buffer << stream.rdbuf();
    const std::string bytes = buffer.str();
    const auto from_bytes = vlt::importers::LoadNumpyBytes(
        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    const auto from_file = LoadNpyToTensor(Path(name), "");
    ASSERT_TRUE(from_bytes && from_file) << name;
    for (const char* child : {"data", "shape", "type"}) {
      const Form& a = from_bytes->GetPropertyReference(child);
      const Form& b = from_file->GetPropertyReference(child);
      EXPECT_EQ(a.value, b.value) << name << " " << child;
      EXPECT_EQ(a.word, b.word) << name << " " << child;
      // Of the row ids only the number is compared, not the ids themselves.
      EXPECT_EQ(a.uuid.size(), b.uuid.size()) << name << " " << child;
    }
  }
  // Two loads that agree could share a mistake, so the big-endian files are also held against the
  // numbers the script saved.
  const auto big = LoadNpyToTensor(Path("be_f8.npy"), "");
  EXPECT_EQ(Values(*big, "data"), (std::vector<float>{1.5f, -2, 1e30f, 7}));
  EXPECT_EQ(Values(*LoadNpyToTensor(Path("be_i2.npy"), ""), "data"),
            (std::vector<float>{-300, 5, 7}));
  EXPECT_EQ(Values(*LoadNpyToTensor(Path("be_u1.npy"), ""), "data"),
            (std::vector<float>{255, 0, 9}));
  // One of the three characters is padding, and the accented one takes two bytes, hence four bytes
  // in all.
  EXPECT_EQ(LoadNpyToTensor(Path("be_text.npy"), "")->GetPropertyReference("data").word[0],
            std::string("z\xC3\xA9\0", 4));
}

// The form-file layout decodes every element by the array's type, not one
// byte per element.
TEST_F(NumpyImportTest, FormFileLayoutDecodesByTheArraysType) {
  Form target("layer");
  target.AddFormMove(Form("shape"));
  vlt::test::CaptureOutput captured_out(std::cout);
  LoadNpz(target, Path("four.npz"), "w");
  EXPECT_EQ(captured_out.Finish(), "Loading " + Path("four.npz") + "...\nloading key: w\n");
  // The numbers do not fit a byte, and the member holds 16 bytes for 4 elements, so reading byte
  // by byte could not give these values.
  EXPECT_EQ(target.GetPropertyReference("data").value,
            (std::vector<float>{1.0f, 256.5f, -2.0f, 3.25f}));
  EXPECT_EQ(target.GetPropertyReference("data").uuid.size(), 4u);
  EXPECT_FLOAT_EQ(target.GetPropertyReference("shape").GetPropertyReference("dim_0").value[0],
                  4.0f);

  Form big_endian("layer");
  big_endian.AddFormMove(Form("shape"));
  vlt::test::CaptureOutput captured_out2(std::cout);
  LoadNpz(big_endian, Path("mixed.npz"), "beta");
  captured_out2.Finish();
  EXPECT_EQ(big_endian.GetPropertyReference("data").value, (std::vector<float>{1, 2, 3, 4}));
  // The array is 2 by 2, so it needs a second extent; its elements come row by row.
  EXPECT_TRUE(big_endian.GetPropertyReference("shape").HasProperty("dim_1"));

  // Without a "shape" the target gets one of its own; nothing shared is touched.
  Form bare("layer");
  vlt::test::CaptureOutput captured_out3(std::cout);
  LoadNpz(bare, Path("four.npz"), "s");
  // A member that is not there does not throw, and the target keeps the data of the load before:
  // there is still one "data" child, with the word "xy".
  LoadNpz(bare, Path("four.npz"), "missing");
  captured_out3.Finish();
  EXPECT_TRUE(bare.GetPropertyReference("shape").HasProperty("dim_0"));
  EXPECT_EQ(bare.GetPropertyReference("data").word[0], "xy");
  EXPECT_EQ(bare.subforms.TypeRange("data").size(), 1u);
  EXPECT_FALSE(Global::NullForm.HasProperty("dim_0"));

  Form untouched("layer");
  vlt::test::CaptureOutput captured_out4(std::cout);
  // Unlike a missing member, a type that cannot be imported and a file that cannot be opened both
  // throw, and before anything is added to the target.
  EXPECT_THROW(LoadNpz(untouched, Path("four.npz"), "h"), std::runtime_error);
  EXPECT_THROW(LoadNpz(untouched, Path("gone.npz"), "w"), std::runtime_error);
  captured_out4.Finish();
  EXPECT_EQ(untouched.subforms.size(), 0);
}

}  // namespace

namespace {

// The converter's own members reach the same importers as the free functions.
TEST_F(NumpyImportTest, ConverterMembersGiveTheImportersTrees) {
  // Each member is given an input whose result the tests above already know, so a wrong forwarding
  // shows in the type word or the values.
  vlt::Converter converter;
  const auto npy = converter.LoadNumpy(Path("f4.npy"), false);
  ASSERT_TRUE(npy);
  EXPECT_EQ(npy->GetPropertyReference("type").word[0], "FLOAT");
  const auto npz = converter.LoadNpzToTensor(Path("mixed.npz"), "zeta", "", false);
  ASSERT_TRUE(npz);
  EXPECT_EQ(Values(*npz, "data"), (std::vector<float>{1.5f, 2.5f}));
  const auto tensor = converter.NpyArrayToForm(cnpy::npy_load(Path("i8.npy")), "", false);
  ASSERT_TRUE(tensor);
  EXPECT_EQ(tensor->GetPropertyReference("type").word[0], "INT64");
  EXPECT_TRUE(converter.LoadNpyToTensor(Path("scalar.npy"), "", false));
  // The image of the file comes from the npy writer here, not from the disk, so writer and
  // importer must agree on the layout.
  const std::string bytes = cnpy::npy_bytes(cnpy::npy_load(Path("f4.npy")));
  EXPECT_TRUE(converter.LoadNumpyBytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                                       bytes.size(), false));
  // An empty list of images gives no form.
  EXPECT_FALSE(converter.LoadImageFiles({}, false, false));
}

}  // namespace
