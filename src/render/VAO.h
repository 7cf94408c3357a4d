// A vertex array: the attribute layout of the buffers a draw reads.
#pragma once

#include <cstddef>
#include <string>

#include "render/GLObject.h"

class VAO : public GLObject {
 public:
  VAO() : GLObject(GL_VERTEX_ARRAY) {}

  using GLObject::initialize;
  // Creates the array once and leaves it bound for the attribute set-up.
  void initialize(const std::string& new_label);
  // Draws `count` vertices from the first; nothing when count <= 0. The
  // polygon mode is set on every call and stays set.
  void draw(int count, unsigned mode, unsigned polygonMode) const;
  void drawInstanced(int instances, int count, unsigned mode, unsigned polygonMode) const;
  // Draws `n` runs of vertices, each from its first for its count, as one
  // call: as many separate draws would, each run its own primitives.
  void drawRuns(const int* firsts, const int* counts, int n, unsigned mode,
                unsigned polygonMode) const;
  // Draws `count` vertices named by the bound element buffer's 32-bit
  // indices, from its `first` index on.
  void drawElements(std::size_t first, int count, unsigned mode, unsigned polygonMode) const;
  void destroySpecifics() override;
};
