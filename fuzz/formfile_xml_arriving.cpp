// The XML reader on text that arrives in pieces, against the same reader on
// the whole text: both must give the same tree or the same error, and the
// arriving parse must not read beyond what has come (the memory past it
// holds markup that would change the tree).
//
// Input: a byte whose low bits pick what the reader keeps and whose value
// seeds the lengths of the pieces, then the text.
#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "formfile/XmlText.h"

namespace {

namespace pt = boost::property_tree;
using vltformat::XmlDom;

constexpr std::size_t kDepth = 16;

struct Outcome {
  pt::ptree tree;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

Outcome Whole(std::string text, XmlDom::Keep keep) {
  Outcome outcome;
  try {
    XmlDom dom;
    dom.Parse(text, keep, kDepth);
    dom.ToPtree(outcome.tree);
  } catch (const pt::xml_parser_error& error) {
    outcome.error = error.what();
  }
  return outcome;
}

Outcome Arriving(std::string_view text, XmlDom::Keep keep, std::uint32_t seed) {
  Outcome outcome;
  std::string memory(text.size(), '\0');
  for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = "<\"'>/= a&"[i % 10];
  try {
    XmlDom dom;
    dom.Begin(memory.data(), keep, kDepth);
    std::size_t arrived = 0;
    while (arrived < text.size()) {
      seed = seed * 1103515245u + 12345u;
      const std::size_t piece = std::min<std::size_t>((seed >> 16) % 48, text.size() - arrived);
      std::copy_n(text.data() + arrived, piece, memory.data() + arrived);
      arrived += piece;
      if (dom.Continue(arrived, false) > arrived) __builtin_trap();
    }
    dom.Continue(text.size(), true);
    dom.ToPtree(outcome.tree);
  } catch (const pt::xml_parser_error& error) {
    outcome.error = error.what();
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::uint8_t mode = input.Byte();
  const auto keep = static_cast<XmlDom::Keep>(mode % 3);
  const std::string_view text = input.Rest();
  if (!(Arriving(text, keep, mode) == Whole(std::string(text), keep))) __builtin_trap();
  return 0;
}
