// Vertex buffers kept on the GPU by their owners (meshes, point clouds and
// their labels): filling a buffer and pointing a vertex array's attributes
// at interleaved vertices and their pick ids.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "render/ShaderProgram.h"
#include "render/VAO.h"
#include "render/VBO.h"

namespace vlt::render {

// One float attribute of an interleaved vertex record.
struct VertexAttribute {
  const char* name;
  int components;
  std::size_t offset;
};

// The layout of the 60-byte polygon vertex: position, colour, second colour,
// texture coordinates and normal.
std::span<const VertexAttribute> PolygonAttributes();

// Replaces the store of `buffer` (created with `label` when it does not exist
// yet) with `bytes` bytes of `data`. The old store is orphaned first, so the
// GL never waits for draws that still read it.
void FillBuffer(VBO& buffer, const std::string& label, const void* data, std::size_t bytes);

// Points the attributes that `program` uses at `vertices` (`stride` bytes a
// record) and its "in_uuid" at `ids`, in `array` (created when needed).
void PointAttributes(VAO& array, const VBO& vertices, const VBO& ids, ShaderProgram& program,
                     std::span<const VertexAttribute> attributes, std::size_t stride);

}  // namespace vlt::render
