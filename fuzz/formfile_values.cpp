// The value codecs of form files: coded arrays ("enc" 0 to 9, "edt" element
// types, "fdc" counts) and comma-separated value and word lists, decoded from
// hostile text; and the round trip of values through every encoding the
// writer offers, which must give back the same floats.
//
// Input: a mode byte. Mode 0: encoding, element type and count, then the
// coded text. Mode 1: a separator, then a value or word list. Otherwise: the
// rest as 32-bit floats, coded and decoded by every encoding.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "form/Form.h"
#include "formfile/Converter.h"

namespace {

using vlt::Converter;

void Decode(fuzz::Input& input) {
  const auto encoding = static_cast<vlt::Encoding>(input.Byte() % 11);
  const auto type = static_cast<vlt::EncodedType>(input.Byte() % 7);
  const std::size_t count = input.Value<std::uint32_t>();
  const std::string_view text = input.Rest();
  try {
    Converter::StringToFormValue(text, count, encoding, type);
  } catch (const std::exception&) {
  }
}

void Lists(fuzz::Input& input) {
  const std::string separator(input.Bytes(input.Byte() % 3 + 1));
  const std::string_view text = input.Rest();
  try {
    Converter::StringToFusedValue(text, separator);
  } catch (const std::exception&) {
  }
  if (!separator.empty()) Converter::StringToFusedWord(text, separator);
}

bool SameFloat(float a, float b, bool as_text) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (as_text) return a == b && std::signbit(a) == std::signbit(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void RoundTrip(fuzz::Input& input) {
  const std::string_view raw = input.Rest();
  std::vector<float> values(raw.size() / sizeof(float));
  if (values.empty()) return;
  std::memcpy(values.data(), raw.data(), values.size() * sizeof(float));
  Form form("values", std::vector<float>(values), false, false, false);

  // Text, as single values and short lists are written.
  const std::vector<float> text_back =
      Converter::StringToFusedValue(Converter::FormFusedValueToString(form, ","), ",");
  if (text_back.size() != values.size()) fuzz::Fail("value text gave another count");
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!SameFloat(values[i], text_back[i], true))
      fuzz::Fail("value text changed value " + std::to_string(i));
  }

  for (int code = vlt::kBase64; code <= vlt::kZstdBase91; ++code) {
    auto encoding = static_cast<vlt::Encoding>(code);
    const std::string coded = Converter::FormValueToString(form, encoding);
    const std::vector<float> back =
        Converter::StringToFormValue(coded, values.size(), encoding, vlt::kFloat32);
    if (back.size() != values.size())
      fuzz::Fail("encoding " + std::to_string(code) + " gave another count");
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!SameFloat(values[i], back[i], false)) {
        fuzz::Fail("encoding " + std::to_string(code) + " changed value " + std::to_string(i));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::LimitFormFileDecodes();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  switch (input.Byte() % 3) {
    case 0:
      Decode(input);
      break;
    case 1:
      Lists(input);
      break;
    default:
      RoundTrip(input);
      break;
  }
  return 0;
}
