/*
 * Checks how ONNXHelper::GetTensorData turns a TensorProto into a "data" form: numbers become
 * floats in its value list, strings go to its word list, and problems are recorded as "error"
 * children instead of being thrown. A table of cases fills one tensor after another through small
 * lambdas, from typed fields and raw bytes to unsupported and damaged input, and one loop decodes
 * and compares them. The decoder can also print its complaints, so the standard output is captured
 * around that loop. The last test checks the tables between type names and codes.
 */
#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>

#include <cmath>
#include <iostream>

#include "form/Form.h"
#include "model/ONNXHelper.h"
#include "support/TestSupport.h"

namespace {

using onnx::TensorProto;

// Takes the first word of each "error" child in order, so every such child must have one. A form
// without errors gives an empty list, the default expectation of the cases.
std::vector<std::string> Errors(const Form& data) {
  std::vector<std::string> errors;
  for (const Form* error : data.GetAllPropertyPtrs("error")) errors.push_back(error->word[0]);
  return errors;
}

// Built from a byte range and not from a C string, so zero bytes are kept instead of ending the
// text.
std::string Raw(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Appends each element as it lies in memory. ONNX raw data is little-endian, so the result is
// valid raw data on little-endian machines.
template <typename T>
std::string RawOf(std::initializer_list<T> elements) {
  std::string bytes;
  for (T e : elements) bytes.append(reinterpret_cast<const char*>(&e), sizeof e);
  return bytes;
}

TEST(TensorData, DecodesTypedFieldsAndRawBytesOfEveryType) {
  struct Case {
    const char* what;
    TensorProto tensor;
    std::vector<float> values;
    std::vector<std::string> errors;
  };
  std::vector<Case> cases;
  // fill is generic because each lambda has its own type. It runs after the data type is set, so a
  // fill that does nothing leaves a typed tensor without data.
  auto add = [&](const char* what, int type, auto fill, std::vector<float> values,
                 std::vector<std::string> errors = {}) {
    TensorProto tensor;
    tensor.set_data_type(type);
    fill(tensor);
    cases.push_back({what, tensor, std::move(values), std::move(errors)});
  };
  add("float field", TensorProto::FLOAT,
      [](TensorProto& t) {
        for (float v : {1, 2, 3, 4, 5, 6}) t.add_float_data(v);
      },
      {1, 2, 3, 4, 5, 6});
  // Both sources are filled: the 9 must appear neither instead of the raw elements nor after them.
  add("raw wins over the field", TensorProto::FLOAT,
      [](TensorProto& t) {
        t.set_raw_data(RawOf<float>({1.5f, -2.0f}));
        t.add_float_data(9);
      },
      {1.5f, -2.0f});
  // Raw bool bytes are not reduced to 0 and 1; a 2 stays 2.
  add("raw bool", TensorProto::BOOL,
      [](TensorProto& t) {
        t.set_raw_data(Raw({0, 1, 2}));
      },
      {0, 1, 2});
  // The byte 0xFF is -1 when read as signed and 255 as unsigned, so this case and the next tell
  // the two readings apart.
  add("raw int8", TensorProto::INT8, [](TensorProto& t) { t.set_raw_data(Raw({0xFF})); }, {-1});
  add("raw uint8", TensorProto::UINT8, [](TensorProto& t) { t.set_raw_data(Raw({0xFF})); }, {255});
  add("raw int16", TensorProto::INT16,
      [](TensorProto& t) { t.set_raw_data(RawOf<int16_t>({-300})); }, {-300});
  add("raw uint16", TensorProto::UINT16,
      [](TensorProto& t) { t.set_raw_data(RawOf<uint16_t>({65535})); }, {65535});
  add("raw int32", TensorProto::INT32, [](TensorProto& t) { t.set_raw_data(RawOf<int32_t>({-7})); },
      {-7});
  add("raw int64", TensorProto::INT64, [](TensorProto& t) { t.set_raw_data(RawOf<int64_t>({-5})); },
      {-5});
  // The value is above the int32 maximum; read as signed it would come out as -294967296.
  add("raw uint32", TensorProto::UINT32,
      [](TensorProto& t) { t.set_raw_data(RawOf<uint32_t>({4000000000u})); }, {4.0e9f});
  // All bits set is 2^64 - 1, which a float cannot hold exactly, so it rounds up to 2^64.
  add("raw uint64", TensorProto::UINT64,
      [](TensorProto& t) { t.set_raw_data(RawOf<uint64_t>({~0ull})); }, {18446744073709551616.0f});
  add("raw double", TensorProto::DOUBLE,
      [](TensorProto& t) { t.set_raw_data(RawOf<double>({0.1})); }, {0.1f});
  // ONNX keeps its narrow integer types in int32_data, so an INT16 tensor is read from that field.
  add("int32 field", TensorProto::INT16, [](TensorProto& t) { t.add_int32_data(-4); }, {-4});
  add("int64 field", TensorProto::INT64, [](TensorProto& t) { t.add_int64_data(-5); }, {-5});
  add("uint64 field", TensorProto::UINT64, [](TensorProto& t) { t.add_uint64_data(~0ull); },
      {18446744073709551616.0f});
  add("double field", TensorProto::DOUBLE, [](TensorProto& t) { t.add_double_data(2.5); }, {2.5f});
  // Complex numbers stay flat: two of them become four floats, real and imaginary parts in turn.
  add("complex64 pairs", TensorProto::COMPLEX64,
      [](TensorProto& t) {
        for (float v : {1, 2, 3, 4}) t.add_float_data(v);
      },
      {1, 2, 3, 4});
  add("no data", TensorProto::FLOAT, [](TensorProto&) {}, {0}, {"Tensor has no data"});
  // Through the typed fields an unsupported type gives a single 0 and an error; through raw bytes,
  // as in the next case, it gives an empty list and no error. Type 17 below follows the same
  // pattern.
  add("float16 field", TensorProto::FLOAT16, [](TensorProto& t) { t.add_int32_data(15360); }, {0},
      {"Tensor data of type FLOAT16 is not supported"});
  add("bfloat16 raw", TensorProto::BFLOAT16,
      [](TensorProto& t) {
        t.set_raw_data(Raw({0, 0}));
      },
      {});
  add("type 17 field", 17, [](TensorProto&) {}, {0}, {"invalid Tensor type"});
  add("type 17 raw", 17, [](TensorProto& t) { t.set_raw_data("ab"); }, {});
  add("string raw", TensorProto::STRING, [](TensorProto& t) { t.set_raw_data("ab"); }, {});
  // Six bytes hold one whole int32: the first four give 1, and the last two are dropped with an
  // error that states the sizes.
  add("partial element", TensorProto::INT32,
      [](TensorProto& t) {
        t.set_raw_data(Raw({1, 0, 0, 0, 9, 9}));
      },
      {1},
      {"Tensor raw data of 6 bytes is not a whole number of 4-byte elements; the last 2 bytes are "
       "ignored"});
  // Both problems are reported, in this order, and neither stops the decoding: the inline 1 is
  // still returned.
  add("segmented and external", TensorProto::FLOAT,
      [](TensorProto& t) {
        t.mutable_segment()->set_begin(0);
        t.set_data_location(TensorProto::EXTERNAL);
        t.add_float_data(1);
      },
      {1},
      {"Tensor has segmented data which is not supported",
       "Tensor data is external which is not supported"});

  // The printed text is not compared here, only kept off the console.
  vlt::test::CaptureOutput captured_out(std::cout);
  for (const Case& c : cases) {
    std::shared_ptr<Form> data = ONNXHelper::GetTensorData(&c.tensor);
    EXPECT_EQ(data->type, "data");
    EXPECT_EQ(data->value, c.values) << c.what;
    EXPECT_EQ(Errors(*data), c.errors) << c.what;
  }
  captured_out.Finish();
}

TEST(TensorData, StringsBecomeWordsAndUntypedRawBytesAreKept) {
  TensorProto strings;
  strings.set_data_type(TensorProto::STRING);
  strings.add_string_data("a");
  strings.add_string_data("bc");
  std::shared_ptr<Form> words = ONNXHelper::GetTensorData(&strings);
  EXPECT_EQ(words->word, (std::vector<std::string>{"a", "bc"}));
  // A string tensor also has a single 0 in its value list, so a value being present does not mean
  // the tensor was numeric.
  EXPECT_EQ(words->value, (std::vector<float>{0}));

  TensorProto untyped;
  // The data type is never set and stays at 0, the code the type table calls UNDEFINED. The bytes
  // are then kept unread as one word.
  untyped.set_raw_data("abc");
  vlt::test::CaptureOutput captured_out(std::cout);
  std::shared_ptr<Form> raw = ONNXHelper::GetTensorData(&untyped);
  EXPECT_EQ(captured_out.Finish(), "Tensor has no specified data type\n");
  EXPECT_EQ(raw->word[0], "abc");
  EXPECT_EQ(raw->value, (std::vector<float>{0}));
  EXPECT_EQ(Errors(*raw), (std::vector<std::string>{"Tensor has no specified data type"}));
}

TEST(TensorData, TypeTablesAreExactInverses) {
  EXPECT_EQ(ONNXHelper::tensor_type_protos.at("DOUBLE"), 11);
  EXPECT_EQ(ONNXHelper::tensor_proto_types.at(11), "DOUBLE");
  EXPECT_EQ(ONNXHelper::tensor_type_protos.at("UNDEFINED"), 0);
  ASSERT_EQ(ONNXHelper::tensor_type_protos.size(), 17u);
  // Going from each name to its code and back must return the same name, so no two names can share
  // a code; a missing code makes at() throw and fails the test.
  for (const auto& [name, code] : ONNXHelper::tensor_type_protos) {
    EXPECT_EQ(ONNXHelper::tensor_proto_types.at(code), name);
  }
}

}  // namespace
