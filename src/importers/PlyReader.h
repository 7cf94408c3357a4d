// Our reader of PLY files (ascii, binary little- and big-endian): the
// vertices' positions, normals and colours and the faces' vertex lists, every
// other property and element skipped by its declared layout. Every count the
// header declares is checked against the bytes that follow before anything
// is made of it, so the reader runs in the program itself, unlike the
// library that reads the other mesh formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class Form;

namespace vlt::importers {

// A file this reader refuses, with the reason.
struct PlyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What a PLY file holds, a column per vertex property read.
struct PlyGeometry {
  std::size_t vertex_count = 0;
  std::vector<float> x, y, z;
  // Empty when the vertices have none.
  std::vector<float> nx, ny, nz;
  // In [0, 1] for the integer types (the type's largest value is 1), as
  // written for the float types; empty when the vertices have none.
  std::vector<float> red, green, blue;
  // Faces one after the other: face f has face_sizes[f] indices, from the
  // sum of the sizes before it. Every index names a vertex of the file.
  std::vector<std::uint32_t> face_sizes;
  std::vector<std::uint32_t> face_indices;
};

// The geometry of the PLY file in `bytes`. Throws PlyError, or
// std::runtime_error for more rows than an import may create
// (ImportLimits.h).
PlyGeometry ParsePly(std::string_view bytes);

// The bytes of the file at `path`, opened without blocking: only a regular
// file, no larger than an import may use. Throws PlyError.
std::string ReadPlyFile(const std::string& path);

// The corners of the triangles the faces make, three indices a triangle:
// triangles as they are, a quad split at its one concave corner (if any),
// larger polygons as a fan. Faces of fewer than three indices make none.
std::vector<std::uint32_t> PlyTriangles(const PlyGeometry& geometry);

// The form tree of the file at `path`, as the mesh importer builds it: an
// "imported_data" root named after the file holding a "mesh" of triangles,
// a "line" when the faces are segments, or a "pointcloud" when there are no
// faces, every vertex once; with `as_point_cloud` always the "pointcloud".
// Throws as ParsePly and ReadPlyFile do.
std::shared_ptr<Form> LoadPly(const std::string& path, bool as_point_cloud);

// The same from the file's bytes; the root is named after the file name of `path`.
std::shared_ptr<Form> PlyToForms(std::string_view bytes, const std::string& path,
                                 bool as_point_cloud);

}  // namespace vlt::importers
