/*
 * Creates a GL buffer once and leaves it bound; initializing again keeps the name but replaces the
 * storage with four unfilled bytes.
 */
#include "render/VBO.h"

void VBO::initialize(const std::string& new_label) {
  if (initialized) {
    glBindBuffer(type, id);
    glBufferData(type, 4, nullptr, GL_DYNAMIC_DRAW);
    return;
  }
  glGenBuffers(1, &id);
  if (id == 0) return;
  initialized = true;
  glBindBuffer(type, id);
  setLabel(new_label, labelIdentifier(GL_BUFFER_OBJECT_EXT, GL_BUFFER));
}

void VBO::destroySpecifics() {
  glDeleteBuffers(1, &id);
}
