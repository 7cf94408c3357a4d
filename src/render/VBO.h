// A vertex buffer; its users upload the data.
#pragma once

#include <string>

#include "render/GLObject.h"

class VBO : public GLObject {
 public:
  VBO() : GLObject(GL_ARRAY_BUFFER) {}

  using GLObject::initialize;
  // Creates and binds the buffer; on a live buffer, shrinks its store to a
  // 4-byte placeholder instead.
  void initialize(const std::string& new_label);
  void destroySpecifics() override;
};
