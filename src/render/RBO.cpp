/*
 * Creates and deletes a multisampled renderbuffer, keeping its size and format beside the GL name.
 */
#include "render/RBO.h"

#include <algorithm>

#include "render/GLDebug.h"

bool RBO::initialize(int new_width, int new_height, int samples, unsigned new_internal_format,
                     const std::string& new_label) {
  context_sanity_check("");
  glGenRenderbuffers(1, &id);
  if (id == 0) return false;
  width = new_width;
  height = new_height;
  internalFormat = new_internal_format;
  // A generated name becomes an object only when first bound, and labelling needs an object.
  glBindRenderbuffer(type, id);
  if (GLContext.hasKHRDebug()) setLabel(new_label, 0);

  GLint max_samples = 0;
  glGetInternalformativ(GL_RENDERBUFFER, internalFormat, GL_SAMPLES, 1, &max_samples);
  // Asking for 8 samples where the format allows 4 gives 4.
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, std::min(samples, max_samples), internalFormat,
                                   width, height);
  initialized = true;
  vlt::gl::CheckError("RBO::initialize");
  return true;
}

void RBO::destroySpecifics() {
  glDeleteRenderbuffers(1, &id);
}
