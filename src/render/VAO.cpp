/*
 * Wraps a GL vertex array whose draw methods bind it, set the polygon mode, issue one GL call and
 * check for errors. `initialize` has to succeed before any draw, as the draws do not test for it.
 * A count that is not positive returns early and leaves the binding and polygon mode untouched.
 */
#include "render/VAO.h"

#include <cstdint>

#include "render/GLDebug.h"

void VAO::initialize(const std::string& new_label) {
  if (initialized) return;
  glGenVertexArrays(1, &id);
  if (id == 0) return;
  initialized = true;
  // Bound before it is labelled, since a generated name becomes a vertex array object only when
  // first bound.
  glBindVertexArray(id);
  setLabel(new_label, labelIdentifier(GL_VERTEX_ARRAY_OBJECT_EXT, GL_VERTEX_ARRAY));
}

void VAO::draw(int count, unsigned mode, unsigned polygonMode) const {
  if (count <= 0) return;
  glBindVertexArray(id);
  glPolygonMode(GL_FRONT_AND_BACK, polygonMode);
  glDrawArrays(mode, 0, count);
  vlt::gl::CheckError("VAO::draw");
}

void VAO::drawInstanced(int instances, int count, unsigned mode, unsigned polygonMode) const {
  if (count <= 0) return;
  glBindVertexArray(id);
  glPolygonMode(GL_FRONT_AND_BACK, polygonMode);
  glDrawArraysInstanced(mode, 0, count, instances);
  vlt::gl::CheckError("VAO::drawInstanced");
}

void VAO::drawRuns(const int* firsts, const int* counts, int n, unsigned mode,
                   unsigned polygonMode) const {
  if (n <= 0) return;
  glBindVertexArray(id);
  glPolygonMode(GL_FRONT_AND_BACK, polygonMode);
  // `firsts` and `counts` must each hold at least `n` entries.
  glMultiDrawArrays(mode, firsts, counts, n);
  vlt::gl::CheckError("VAO::drawRuns");
}

void VAO::drawElements(std::size_t first, int count, unsigned mode, unsigned polygonMode) const {
  if (count <= 0) return;
  glBindVertexArray(id);
  glPolygonMode(GL_FRONT_AND_BACK, polygonMode);
  // The GL takes a byte offset into the element buffer, passed as a pointer: `first` = 6 gives 24.
  glDrawElements(mode, count, GL_UNSIGNED_INT,
                 reinterpret_cast<const void*>(first * sizeof(std::uint32_t)));
  vlt::gl::CheckError("VAO::drawElements");
}

void VAO::destroySpecifics() {
  glDeleteVertexArrays(1, &id);
}
