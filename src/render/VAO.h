// A vertex array: the attribute layout of the buffers a draw reads.
#pragma once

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
  void destroySpecifics() override;
};
