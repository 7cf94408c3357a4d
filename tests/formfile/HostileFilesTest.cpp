// Form files made to break the reader (tests/formfile/data): nesting hidden from a depth count,
// absurd row counts, arrays that declare far more than they hold, and types whose element
// names contain the escape character. Each loads with a clear error, or loads what it holds.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "formfile/Base64.h"
#include "formfile/Compression.h"
#include "formfile/VltFormat.h"
#include "support/ConverterTestSupport.h"
#include "support/TestSupport.h"

using vlt::Converter;
using vlt::test::ConverterFixture;
using vlt::test::FromText;
namespace pt = boost::property_tree;

namespace {

using HostileFiles = ConverterFixture;

// Restores a limit of the form-file reader when it goes.
struct LimitsGuard {
  std::size_t decode = vlt::DecodeSizeLimit();
  std::size_t rows = vlt::LoadRowLimit();
  ~LimitsGuard() {
    vlt::SetDecodeSizeLimit(decode);
    vlt::SetLoadRowLimit(rows);
  }
};

std::string Floats(const std::vector<float>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

TEST_F(HostileFiles, NestingHiddenInDocumentTypesIsRefusedByTheTreeBuilder) {
  // Each level hides a closing tag in a document type's internal subset: a count of the markup
  // alone saw no nesting, while the reader nests 2001 levels.
  Converter converter;
  for (auto read : {+[](Converter& c) { c.VLTToForm("data/hidden_closing_tags.vlt", "", nullptr); },
                    +[](Converter&) {
                      pt::ptree tree;
                      vltformat::FileToPtree("data/hidden_closing_tags.vlt", tree);
                    }}) {
    try {
      read(converter);
      ADD_FAILURE() << "the nesting was not refused";
    } catch (const pt::xml_parser_error& error) {
      EXPECT_NE(std::string(error.what()).find("nested deeper than 2000 levels"), std::string::npos)
          << error.what();
    }
  }
  // The same nesting one level shallower is read, the document types skipped.
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "<a><!DOCTYPE[<!x></a>]>";
  for (int i = 0; i < 2000; ++i) text += "</a>";
  auto root = FromText(text);
  int levels = 0;
  for (const Form* f = root.get(); f != nullptr;
       f = f->subforms.empty() ? nullptr : &f->subforms[0])
    ++levels;
  EXPECT_EQ(levels, 2000);
}

TEST_F(HostileFiles, AbsurdRowCountsAreRefusedWithTheFileAndTheCount) {
  LimitsGuard guard;
  Converter converter;
  vlt::test::CaptureOutput errors(std::cerr);
  auto root = converter.VLTToForm("data/absurd_rows.vlt", "", nullptr);
  std::string messages = errors.Finish();
  EXPECT_EQ(root->GetPropertyReference("b").value.size(), 1u);
  EXPECT_NE(messages.find("data/absurd_rows.vlt: row count 2000000000 exceeds the limit"),
            std::string::npos)
      << messages;

  // Rows one load may make are a setting: the load counts every row it makes.
  vlt::SetLoadRowLimit(1000);
  vlt::test::CaptureOutput more_errors(std::cerr);
  auto bounded = FromText("<a><b fused=\"600\"/><c fused=\"300\"/><d fused=\"200\"/></a>");
  messages = more_errors.Finish();
  EXPECT_EQ(bounded->GetPropertyReference("b").value.size(), 600u);
  EXPECT_EQ(bounded->GetPropertyReference("c").value.size(), 300u);
  EXPECT_EQ(bounded->GetPropertyReference("d").value.size(), 1u);
  EXPECT_NE(messages.find("<text>: row count 200 exceeds the limit of 1000 rows one load may make"),
            std::string::npos)
      << messages;
  // The count starts afresh with every load.
  EXPECT_EQ(FromText("<a><d fused=\"200\"/></a>")->GetPropertyReference("d").value.size(), 200u);
}

TEST_F(HostileFiles, ArraysDeclaringMoreThanTheyHoldGetWhatTheyHold) {
  // 200 arrays that each declare 268,435,456 values (a gigabyte) and hold two: nothing is
  // allocated beyond what the bytes inflate to.
  Converter converter;
  vlt::test::CaptureOutput errors(std::cerr);
  auto root = converter.VLTToForm("data/declared_sizes.vlt", "", nullptr);
  const std::string messages = errors.Finish();
  const auto arrays = root->GetAllPropertyPtrs("v");
  ASSERT_EQ(arrays.size(), 200u);
  for (const Form* array : arrays) EXPECT_EQ(array->value, (std::vector<float>{1.0f, 2.0f}));
  EXPECT_NE(messages.find("loaded value size mismatch (268435456 != 2)"), std::string::npos);

  // Every codec, and zstd frames whose recorded size their blocks cannot back.
  const std::string two = Floats({1.0f, 2.0f});
  std::string forged = vlt::zstd::Compress(two.data(), two.size(), 3).data;
  ASSERT_EQ(static_cast<unsigned char>(forged[4]) >> 6, 0);  // a one-byte size in a single segment
  forged[4] = static_cast<char>(forged[4] | 0x80);           // now a four-byte size...
  forged.insert(6, 3, '\0');
  forged[5] = '\0';
  forged[8] = '\x40';  // ...of a gigabyte
  struct Case {
    vlt::Encoding encoding;
    std::string text;
    std::vector<float> values;
  } cases[] = {
      {vlt::kZlibBase64,
       vlt::base64_encode(vlt::zlib::Compress(two.data(), two.size(), 9).data),
       {1.0f, 2.0f}},
      {vlt::kLz4Base64,
       vlt::base64_encode(vlt::lz4::Compress(two.data(), two.size(), 100).data),
       {1.0f, 2.0f}},
      {vlt::kSnappyBase64,
       vlt::base64_encode(vlt::Snappy::Compress(two.data(), two.size(), 0).data),
       {1.0f, 2.0f}},
      {vlt::kZstdBase64, vlt::base64_encode(forged), {}},
  };
  for (const Case& c : cases) {
    vlt::test::CaptureOutput errors(std::cerr);
    EXPECT_EQ(Converter::StringToFormValue(c.text, 268435456, c.encoding, vlt::kFloat32), c.values)
        << c.encoding;
  }
}

std::vector<std::string> EscapeNames() {
  std::ifstream file("data/escape_names.txt");
  std::vector<std::string> types;
  for (std::string line; std::getline(file, line);) types.push_back(line);
  return types;
}

TEST_F(HostileFiles, TypesHoldingTheEscapeCharacterComeBackAsThemselves) {
  const std::vector<std::string> types = EscapeNames();
  ASSERT_GE(types.size(), 10u);
  auto root = std::make_shared<Form>("root");
  root->subforms.SetParent(root);
  for (const std::string& type : types) {
    EXPECT_EQ(Converter::TypeFromElementName(Converter::ElementName(type)), type)
        << Converter::ElementName(type);
    root->AddForm(Form(type));
  }
  // Through a real file.
  Converter converter;
  const std::string path = (dir_ / "names.vlt").string();
  ASSERT_TRUE(converter.FormToVlt(root, path, nullptr));
  std::multiset<std::string> read;
  const std::shared_ptr<Form> loaded = converter.LoadAndInit(path, "", nullptr);
  for (const Form& child : loaded->subforms) read.insert(child.type);
  EXPECT_EQ(read, std::multiset<std::string>(types.begin(), types.end()));
  // Names written before the escape character was coded read as they always did.
  auto old = FromText("<r><_x5F_x41_/><a_x20_b/><_x_/><x_y/></r>");
  std::multiset<std::string> old_types;
  for (const Form& child : old->subforms) old_types.insert(child.type);
  EXPECT_EQ(old_types, (std::multiset<std::string>{"_x41_", "a b", "", "x_y"}));
}

}  // namespace
