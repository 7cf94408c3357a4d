/*
 * Moves interleaved vertices to the GPU and wires a vertex array to them for one shader.
 * FillBuffer creates the GL buffers, so it has to run before PointAttributes binds them by id.
 * Attribute locations are looked up by name, so one table serves programs that use different
 * subsets of it.
 */
#include "render/VertexLayout.h"

#include <glm/vec2.hpp>

#include "render/RendererOpenGL3.h"

namespace vlt::render {

namespace {

using Vertex = RendererOpenGL3::Bin::DeferredVertex;
// The table below covers 15 floats (3 + 3 + 4 + 2 + 3), hence 60 bytes; a changed record size
// stops the build here.
static_assert(sizeof(Vertex) == 60);

constexpr VertexAttribute kPolygonAttributes[] = {
    {"in_position", 3, offsetof(Vertex, position)},
    {"in_color", 3, offsetof(Vertex, color)},
    {"in_color_2nd", 4, offsetof(Vertex, color_2nd)},
    {"in_texture_coords", 2, offsetof(Vertex, texture_coords)},
    {"in_normal", 3, offsetof(Vertex, normal)},
};

}  // namespace

std::span<const VertexAttribute> PolygonAttributes() {
  return kPolygonAttributes;
}

void FillBuffer(VBO& buffer, const std::string& label, const void* data, std::size_t bytes) {
  // Creates and binds, or binds and orphans a live buffer.
  buffer.initialize(label);
  glBindBuffer(GL_ARRAY_BUFFER, buffer.id);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), data, GL_DYNAMIC_DRAW);
  RendererOpenGL3::uploaded_bytes += bytes;
}

void PointAttributes(VAO& array, const VBO& vertices, const VBO& ids, ShaderProgram& program,
                     std::span<const VertexAttribute> attributes, std::size_t stride) {
  array.initialize("Veltra VAO");
  glBindVertexArray(array.id);
  // glVertexAttribPointer records the buffer bound at the time of the call, so this bind must
  // precede the loop.
  glBindBuffer(GL_ARRAY_BUFFER, vertices.id);
  for (const VertexAttribute& attribute : attributes) {
    const int location = program.attributeLocation(attribute.name);
    // An input the linked program does not use has location -1.
    if (location < 0) continue;
    glVertexAttribPointer(static_cast<GLuint>(location), attribute.components, GL_FLOAT, GL_FALSE,
                          static_cast<GLsizei>(stride), reinterpret_cast<void*>(attribute.offset));
    glEnableVertexAttribArray(static_cast<GLuint>(location));
  }
  if (const int location = program.attributeLocation("in_uuid"); location >= 0) {
    glBindBuffer(GL_ARRAY_BUFFER, ids.id);
    glVertexAttribIPointer(static_cast<GLuint>(location), 2, GL_UNSIGNED_INT, sizeof(glm::uvec2),
                           nullptr);
    glEnableVertexAttribArray(static_cast<GLuint>(location));
  }
}

}  // namespace vlt::render
