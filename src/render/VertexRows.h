// The rows of a vertex form as its drawing reads them: positions and colours
// (taken from linked forms where the form lacks its own), the chart kind and
// the label forms, resolved once per draw; every per-row read is checked.
#pragma once

#include <cstddef>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <vector>

#include "form/Form.h"

namespace vlt::render {

struct VertexRows {
  explicit VertexRows(const Form& vertex);

  // Row `row` of "x", "y", "z"; 0 for a missing axis or row.
  glm::vec3 Position(std::size_t row) const;
  // Row `row` of "r", "g", "b": a channel shorter than the rows gives its
  // first value; a missing or empty one 0.
  glm::vec3 Color(std::size_t row) const;
  // Whether "r", "g" and "b" are all there.
  bool HasAllChannels() const { return r && g && b; }

  const Form& form;
  const Form* x = nullptr;
  const Form* y = nullptr;
  const Form* z = nullptr;
  const Form* r = nullptr;
  const Form* g = nullptr;
  const Form* b = nullptr;
  // The rows of "x" (the least of its values, words and ids); 1 without it.
  std::size_t count = 1;

  // Set by the vertex branch: the forms printed beside each point, and
  // whether number labels also show their word.
  const std::vector<const Form*>* labels = nullptr;
  bool binding_suffix = false;
};

// The glow of a vertex form: its "glow" word names the per-row values ("output"
// or "bias") that tint each point's second colour.
struct GlowSource {
  enum class Kind { kNone, kOutput, kBias };
  explicit GlowSource(const Form& vertex);

  // The second colour of row `row`: a positive output green, a negative one
  // red, a bias blue with `bias_gain` times its value in green; `fallback`
  // without a source.
  glm::vec4 At(std::size_t row, float bias_gain, const glm::vec4& fallback) const;

  Kind kind = Kind::kNone;
  const Form* values = nullptr;
};

}  // namespace vlt::render
