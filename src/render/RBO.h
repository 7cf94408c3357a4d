// A renderbuffer: storage of one framebuffer attachment.
#pragma once

#include <string>

#include "render/GLObject.h"

class RBO : public GLObject {
 public:
  RBO() : GLObject(GL_RENDERBUFFER) {}

  using GLObject::initialize;
  // Storage of the given size and format; the sample count is cut to what the
  // format supports.
  bool initialize(int new_width, int new_height, int samples, unsigned new_internal_format,
                  const std::string& new_label);
  void destroySpecifics() override;

  int width = 0;
  int height = 0;
  unsigned internalFormat = GL_RGBA;
};
