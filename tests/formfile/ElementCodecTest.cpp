/*
 * Checks how a form's values, words and type become XML attributes and element names, and how they
 * are read back. Written turns a form into a tree and FromText turns XML text into a form, so a
 * test can look at one direction alone or join both. Number text is compared with what the
 * standard library and Boost produce, by bits when reading. Other tests cover the binary
 * encodings, sizes that cannot be believed, escaped names and row counts taken from the parent.
 */
#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "formfile/Base64.h"
#include "formfile/Base91.h"
#include "formfile/Compression.h"
#include "formfile/VltFormat.h"
#include "support/ConverterTestSupport.h"
#include "support/TestSupport.h"

using vlt::Converter;
using vlt::test::FromText;
using vlt::test::Written;
namespace pt = boost::property_tree;

namespace {

// The default is a marker that no case uses as a value, so a missing attribute can be told from an
// empty one.
std::string Attr(const pt::ptree& node, const std::string& name) {
  return node.get<std::string>("<xmlattr>." + name, "<absent>");
}

// Gives the floats' memory as it lies, 4 bytes each in the machine's own byte order, as input for
// the encoders.
std::string Bytes(const std::vector<float>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * 4);
}

TEST(ElementCodec, WritesAttributesOnlyWhereTheyCarrySomething) {
  auto root = std::make_shared<Form>("root");
  root->value = {0.0f, 0.0f, 0.0f};
  root->word = {"", ""};
  pt::ptree tree = Written(root);
  // Zero values and empty words write nothing, not even an attribute node, so the element has no
  // children at all.
  EXPECT_TRUE(tree.get_child("root").empty());

  auto parent = std::make_shared<Form>("p", 1.0f);
  auto child = parent->AddForm(Form("c"));
  child->value = {0.0f, 0.0f, 0.0f};
  // The zeros are dropped, but the child has three rows and its parent one. The count goes into
  // fused, as a reader could not recover it otherwise.
  EXPECT_EQ(Attr(Written(parent).get_child("p.c"), "fused"), "3");

  struct Case {
    std::vector<float> values;
    std::vector<std::string> words;
    std::string value_attr, word_attr;
  } cases[] = {
      {{0.5f}, {""}, "5.00000000e-01", "<absent>"},
      {{-0.0f}, {"w"}, "<absent>", "w"},
      {{std::numeric_limits<float>::quiet_NaN()}, {""}, "nan", "<absent>"},
      {{-std::numeric_limits<float>::infinity()}, {""}, "-inf", "<absent>"},
      {{0.0f, 0.0f, 0.0f}, {"a", "", "b"}, "<absent>", "a|;||;|b"},
  };
  // A single value is written as plain text without enc, and negative zero counts as zero. Empty
  // words between others are kept: a, nothing and b join to a|;||;|b, so their positions survive.
  for (const Case& c : cases) {
    auto form = std::make_shared<Form>("f");
    form->value = c.values;
    form->word = c.words;
    pt::ptree node = Written(form).get_child("f");
    EXPECT_EQ(Attr(node, "value"), c.value_attr);
    EXPECT_EQ(Attr(node, "word"), c.word_attr);
    EXPECT_EQ(Attr(node, "enc"), "<absent>");
  }

  auto pair = std::make_shared<Form>("f");
  pair->value = {1.0f, 2.0f};
  pt::ptree node = Written(pair).get_child("f");
  // More than one value switches to a binary encoding: 6 is zstd in base64, edt 1 means 32-bit
  // floats and fdc 2 is the number of values.
  EXPECT_EQ(Attr(node, "enc"), "6");
  EXPECT_EQ(Attr(node, "edt"), "1");
  EXPECT_EQ(Attr(node, "fdc"), "2");
  std::vector<std::string> order;
  for (const auto& [name, ignored] : node.get_child("<xmlattr>")) order.push_back(name);
  // The order of attributes is part of the output format, so it is compared as a list rather than
  // looked up by name.
  EXPECT_EQ(order, (std::vector<std::string>{"value", "enc", "edt", "fdc"}));
}

TEST(ElementCodec, OneValueTextReadsBackUnchanged) {
  // Nine significant digits are enough to restore any float. The list includes the largest float,
  // the smallest normal one, and 16777217, which a float cannot hold and which is already 16777216
  // when stored.
  for (float v : {0.1f, 1.0f / 3.0f, 16777217.0f, 3.4028235e38f, 1.17549435e-38f, -2.5e-7f, 7.0f}) {
    auto form = std::make_shared<Form>("f", v);
    std::string text = Attr(Written(form).get_child("f"), "value");
    auto back = FromText("<f value=\"" + text + "\"/>");
    ASSERT_EQ(back->value.size(), 1u);
    EXPECT_EQ(std::memcmp(&back->value[0], &v, 4), 0) << text;
  }
}

// Value text is nine significant digits in scientific notation; values of few digits are written
// from their digits, every other one by the library: the same text either way.
TEST(ElementCodec, ValueTextIsTheLibrarysScientificNotation) {
  std::vector<float> values{0.0f,       -0.0f,       0.5f,        -0.5f,       1.0f,    1000.0f,
                            1234.5f,    16777215.f,  16777216.0f, 123456792.f, 1e9f,    3e9f,
                            1e-8f,      1.5e-8f,     0.1f,        1.0f / 3,    2.5e-5f, -7.25f,
                            99999999.f, 999999999.f, 1e-9f,       5e-9f};
  // A fixed seed repeats the same bit patterns on every run. Patterns that are infinite or not a
  // number are dropped, as this test compares finite numbers only.
  std::mt19937 engine(3);
  for (int i = 0; i < 2000; ++i) {
    values.push_back(static_cast<float>(i) * 0.5f - 300.0f);
    values.push_back(static_cast<float>(i % 256) / 255.0f);
    uint32_t bits = static_cast<uint32_t>(engine());
    float any;
    std::memcpy(&any, &bits, sizeof any);
    if (std::isfinite(any)) values.push_back(any);
  }
  Form form("f");
  form.value = values;
  std::string expected;
  for (float v : values) {
    char buffer[32];
    // Precision 8 means eight digits after the point, nine in all, so 0.5 becomes 5.00000000e-01.
    // A double holds every float exactly, so the cast does not change the digits.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(v),
                                   std::chars_format::scientific, 8);
    if (!expected.empty()) expected += ',';
    expected.append(buffer, end.ptr);
  }
  // All values go through one call, so the separators are checked too, not just each number.
  EXPECT_EQ(Converter::FormFusedValueToString(form, ","), expected);
}

// Value text is read as the library reads it, to the very bit: the text the writer makes, short
// decimals, numbers next to the halfway point between two floats, and texts the library reads
// another way (or not at all, where both raise the same error).
TEST(ElementCodec, ValueTextReadsAsTheLibraryReadsIt) {
  // Several entries sit at edges: 10 to the 22nd is the last power of ten a double holds exactly,
  // 1e39 is beyond the largest float and 1.40129846e-45 is the smallest positive one. Others are
  // malformed or use forms on which from_chars and lexical_cast differ.
  std::vector<std::string> texts{"0",
                                 "-0",
                                 "12",
                                 "-0.5",
                                 ".5",
                                 "5.",
                                 "-.25",
                                 "007",
                                 "1e5",
                                 "1.e5",
                                 "2E-3",
                                 "1e+22",
                                 "1e-22",
                                 "1e23",
                                 "1e-45",
                                 "1e39",
                                 "3.40282347e+38",
                                 "1.17549435e-38",
                                 "1.40129846e-45",
                                 "123456789012345",
                                 "1234567890123456",
                                 "0.1000000000000000055511151231257827",
                                 "+1",
                                 "1e",
                                 "e5",
                                 "--1",
                                 "1.2.3",
                                 " 1",
                                 "0x10",
                                 "nan",
                                 "inf",
                                 "1,5"};
  std::mt19937_64 engine(11);
  char buffer[48];
  for (int i = 0; i < 20000; ++i) {
    const auto bits = static_cast<uint32_t>(engine());
    float any;
    std::memcpy(&any, &bits, sizeof any);
    if (!std::isfinite(any)) continue;
    auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(any),
                             std::chars_format::scientific, 8);
    texts.emplace_back(buffer, end.ptr);
    // Halfway between this float and the next, to fifteen digits: often not halfway itself
    // but nearest a double that is, so that it must not be rounded twice.
    const float next = std::nextafter(any, std::numeric_limits<float>::infinity());
    if (std::isfinite(next)) {
      // Two neighbouring floats add up exactly in a double, so this is the true midpoint.
      // Precision 14 then writes fifteen digits.
      const double halfway = (static_cast<double>(any) + static_cast<double>(next)) / 2;
      end =
          std::to_chars(buffer, buffer + sizeof buffer, halfway, std::chars_format::scientific, 14);
      texts.emplace_back(buffer, end.ptr);
    }
    texts.push_back(std::to_string(engine() % 100000000) + "." + std::to_string(engine() % 1000));
  }
  for (const std::string& text : texts) {
    float expected = 0.0f;
    bool expected_fails = false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), expected);
    // from_chars also accepts words such as nan and inf. Asking for a digit or a point at the end
    // sends those to lexical_cast.
    const bool plain = !text.empty() && (std::isdigit(static_cast<unsigned char>(text.back())) ||
                                         text.back() == '.');
    // The expected result comes from from_chars only if it consumed the whole text. Otherwise
    // lexical_cast decides: "+1" is refused by from_chars because of its sign but read as 1 here,
    // while "1,5" is refused by both, as the separator in this test is a semicolon.
    if (error != std::errc() || end != text.data() + text.size() || !plain) {
      try {
        expected = boost::lexical_cast<float>(text);
      } catch (const boost::bad_lexical_cast&) {
        expected_fails = true;
      }
    }
    if (expected_fails) {
      EXPECT_THROW(Converter::StringToFusedValue(text, ";"), boost::bad_lexical_cast) << text;
      continue;
    }
    const std::vector<float> read = Converter::StringToFusedValue(text, ";");
    ASSERT_EQ(read.size(), 1u) << text;
    // Comparing bytes also tells -0 from 0 and lets a NaN match itself, neither of which == would
    // do.
    EXPECT_EQ(std::memcmp(&read[0], &expected, sizeof expected), 0)
        << text << ": " << read[0] << " against " << expected;
  }
}

TEST(ElementCodec, ReadsEveryEncodingOfHandWrittenXml) {
  const std::vector<float> values{1.5f, -2.0f, 0.0f, 1e6f, 3.25f};
  const std::string raw = Bytes(values);
  // Each result holds the same 20 bytes, five floats, in another compressed form. The table below
  // wraps them in base64 or base91 and gives the enc number that names the pair.
  auto z = vlt::zlib::Compress(raw.data(), raw.size(), 9);
  auto l = vlt::lz4::Compress(raw.data(), raw.size(), 100);
  auto s = vlt::Snappy::Compress(raw.data(), raw.size(), 0);
  auto d = vlt::zstd::Compress(raw.data(), raw.size(), 3);
  // With edt 2 the bytes are 64-bit doubles. They were widened from floats, so narrowing them on
  // reading gives the original values exactly.
  std::vector<double> doubles(values.begin(), values.end());
  std::string double_bytes(reinterpret_cast<const char*>(doubles.data()), doubles.size() * 8);

  struct Case {
    int enc, edt;
    std::string text;
  } cases[] = {
      {1, 1, vlt::base64_encode(raw)},
      {2, 1, vlt::base64_encode(z.data)},
      {4, 1, vlt::base64_encode(l.data)},
      {5, 1, vlt::base64_encode(s.data)},
      {6, 1, vlt::base64_encode(d.data)},
      {7, 1, vlt::base91_encode(raw)},
      {8, 1, vlt::base91_encode(z.data)},
      {9, 1, vlt::base91_encode(d.data)},
      {1, 2, vlt::base64_encode(double_bytes)},
      {6, 2,
       vlt::base64_encode(vlt::zstd::Compress(double_bytes.data(), double_bytes.size(), 3).data)},
      {8, 2,
       vlt::base91_encode(vlt::zlib::Compress(double_bytes.data(), double_bytes.size(), 9).data)},
  };
  for (const Case& c : cases) {
    std::string xml = "<f value=\"" + c.text + "\" enc=\"" + std::to_string(c.enc) + "\" edt=\"" +
                      std::to_string(c.edt) + "\" fdc=\"5\"/>";
    auto form = FromText(xml);
    EXPECT_EQ(std::vector<float>(form->value.begin(), form->value.end()), values)
        << "enc " << c.enc;
    // The file gives no uuid, yet the form must end up with one for each of its five rows.
    EXPECT_EQ(form->uuid.size(), 5u);
  }
  auto text = FromText("<f value=\"1,2.5,3\"/>");
  EXPECT_EQ(std::vector<float>(text->value.begin(), text->value.end()),
            (std::vector<float>{1, 2.5f, 3}));
  // In plain text each field must be a complete number. An empty field and a blank after the comma
  // are both errors, not zeros.
  EXPECT_THROW(FromText("<f value=\"1,,2\"/>"), boost::bad_lexical_cast);
  EXPECT_THROW(FromText("<f value=\"1, 2\"/>"), boost::bad_lexical_cast);

  // Raw bytes (3) are never decoded; an unknown type gives nothing.
  vlt::test::CaptureOutput captured_err(std::cerr);
  EXPECT_TRUE(FromText("<f value=\"abc\" enc=\"3\" fdc=\"2\"/>")->value.empty());
  EXPECT_TRUE(FromText("<f value=\"" + cases[0].text + "\" enc=\"1\" edt=\"3\" fdc=\"5\"/>")
                  ->value.empty());
  std::string messages = captured_err.Finish();
  // fdc promised two values and none were read, so the mismatch is reported as 2 against 0, and
  // the form stays empty.
  EXPECT_NE(messages.find("loaded value size mismatch (2 != 0)"), std::string::npos);
  EXPECT_NE(messages.find("Form value data type is invalid"), std::string::npos);
}

TEST(ElementCodec, RefusesAbsurdSizesFromTheFile) {
  const std::vector<float> values{1.0f, 2.0f};
  std::string raw = Bytes(values);
  auto z = vlt::zlib::Compress(raw.data(), raw.size(), 9);
  vlt::test::CaptureOutput captured_err(std::cerr);
  // The data holds 8 bytes, while the count would ask for about 4 TB of floats. The read must end
  // with a message and an empty value.
  auto form = FromText("<f value=\"" + vlt::base64_encode(z.data) +
                       "\" enc=\"2\" edt=\"1\" fdc=\"999999999999\"/>");
  auto rows = FromText("<p value=\"1,2\"><c value=\"4\" fused=\"999999999999\"/></p>");
  // Without fdc no output size is known, so decompression finds no room and the value stays empty.
  auto zero = FromText("<f value=\"" + vlt::base64_encode(z.data) + "\" enc=\"2\" edt=\"1\"/>");
  // One capture spans all three reads, so the checks below show that each message appeared, not
  // which read printed it.
  std::string messages = captured_err.Finish();
  EXPECT_TRUE(form->value.empty());
  EXPECT_NE(messages.find("[!] Error: Form value decompression failed"), std::string::npos);
  // The refused fused count is not applied: the child keeps the one value it was written with.
  EXPECT_EQ(rows->subforms[0].value.size(), 1u);
  EXPECT_NE(messages.find("exceeds the limit"), std::string::npos);
  EXPECT_NE(messages.find("Not enough room in the output buffer. "), std::string::npos);
  EXPECT_TRUE(zero->value.empty());
}

TEST(ElementCodec, RequestForRawBytesIsCodedAsBase64) {
  Form form("f");
  form.value = {1.0f, 2.0f};
  vlt::Encoding encoding = vlt::kRaw;
  // The encoding is passed by reference and may be changed. The caller must write the value it
  // holds after the call, because enc 3 is not decoded on reading.
  std::string text = Converter::FormValueToString(form, encoding);
  EXPECT_EQ(encoding, vlt::kBase64);
  EXPECT_EQ(vlt::base64_decode(text), Bytes({1.0f, 2.0f}));
  for (vlt::Encoding e : {vlt::kZlibBase64, vlt::kLz4Base64, vlt::kSnappyBase64, vlt::kZstdBase91,
                          vlt::kZlibBase91}) {
    vlt::Encoding used = e;
    std::string coded = Converter::FormValueToString(form, used);
    EXPECT_EQ(used, e);
    // The reader is given the number of values, 2, along with the encoding actually used.
    auto back = Converter::StringToFormValue(coded, 2, used, vlt::kFloat32);
    EXPECT_EQ(back, (std::vector<float>{1.0f, 2.0f})) << e;
  }
}

TEST(ElementCodec, TypesThatAreNotXmlNamesRoundTrip) {
  auto root = std::make_shared<Form>("json_object");
  // Characters not allowed in an element name are written as _x, their hex code and _. The list
  // also holds types that already look like such an escape, "_x41_" and "_x_", and an empty one:
  // all must return as they were, not decoded.
  const std::vector<std::string> types{"a b",    "x<y", "3d_panel", "",       "_x41_",
                                       "q\"&'>", "-",   "_x_",      "ok_name"};
  for (const std::string& type : types) root->AddForm(Form(type, std::string("w")));
  auto dotted = root->AddForm(Form("mutation.size", 2.0f));

  std::string xml = vltformat::PtreeToString(Written(root), {});
  auto back = FromText(xml);
  std::vector<std::string> read;
  for (const Form& child : back->subforms) read.push_back(child.type);
  std::vector<std::string> expected = types;
  // This change is not undone on reading: a type starting with "mutation." comes back with an
  // underscore, so mutation.size returns as mutation_size.
  expected.push_back("mutation_size");
  // Both lists are sorted, so the test compares which types came back and not their order.
  std::sort(expected.begin(), expected.end());
  std::sort(read.begin(), read.end());
  EXPECT_EQ(read, expected);
  // A single dot between names is kept, but in "a..b" both dots are escaped. Only "mutation"
  // followed by a dot or a hyphen gets the underscore; "mutations" and the bare word stay
  // unchanged.
  EXPECT_EQ(Converter::ElementName("a.b"), "a.b");
  EXPECT_EQ(Converter::ElementName("mutation.value"), "mutation_value");
  EXPECT_EQ(Converter::ElementName("mutation-word"), "mutation_word");
  EXPECT_EQ(Converter::ElementName("mutations"), "mutations");
  EXPECT_EQ(Converter::ElementName("mutation"), "mutation");
  EXPECT_EQ(Converter::ElementName("a..b"), "a_x2E__x2E_b");
  EXPECT_EQ(Converter::TypeFromElementName("a_x20_b"), "a b");
  (void)dotted;
}

TEST(ElementCodec, RestoresRowsFromTheParent) {
  // The parent has five rows. A child without fused takes that count and repeats its single value,
  // so c becomes five times 3. An explicit count wins: d keeps one row, and e gets two even with
  // blanks around the number.
  auto form = FromText(
      "<p value=\"1,2,3,4,5\"><c value=\"3\"/><d value=\"3\" fused=\"1\"/><e value=\"3\" fused=\" "
      "2 \"/></p>");
  const Form& c = form->subforms[0];
  EXPECT_EQ(c.value.size(), 5u);
  EXPECT_EQ(c.uuid.size(), 5u);
  EXPECT_EQ(c.value[4], 3.0f);
  EXPECT_EQ(form->subforms[1].value.size(), 1u);
  EXPECT_EQ(form->subforms[2].value.size(), 2u);
}

}  // namespace
