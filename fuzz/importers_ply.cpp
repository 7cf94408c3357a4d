// PLY files through our reader: the header, each body encoding and the
// triangles cut from the faces, with what the reader promises checked on
// every file it accepts; then, for small inputs, the whole import into forms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "form/Form.h"
#include "importers/PlyReader.h"

namespace {

// The forms hold rows per vertex and triangle: only small inputs take that road.
constexpr std::size_t kMaxImportBytes = 64 * 1024;

void Require(bool promise) {
  if (!promise) std::abort();
}

// Every column one row a vertex, every index naming a vertex, the face sizes
// adding up to the indices, three corners a triangle, each a vertex.
void CheckPromises(const vlt::importers::PlyGeometry& g) {
  const std::size_t n = g.vertex_count;
  Require(g.x.size() == n && g.y.size() == n && g.z.size() == n);
  Require(g.nx.empty() || (g.nx.size() == n && g.ny.size() == n && g.nz.size() == n));
  Require(g.red.empty() || (g.red.size() == n && g.green.size() == n && g.blue.size() == n));
  std::size_t indices = 0, triangles = 0;
  for (const std::uint32_t size : g.face_sizes) {
    indices += size;
    triangles += size >= 3 ? size - 2 : 0;
  }
  Require(indices == g.face_indices.size());
  for (const std::uint32_t index : g.face_indices) Require(index < n);
  const std::vector<std::uint32_t> corners = vlt::importers::PlyTriangles(g);
  Require(corners.size() == 3 * triangles);
  for (const std::uint32_t corner : corners) Require(corner < n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const bool as_point_cloud = (input.Byte() & 1) != 0;
  const std::string_view bytes = input.Rest();
  try {
    CheckPromises(vlt::importers::ParsePly(bytes));
  } catch (const std::runtime_error&) {
    // A file the reader refuses, with its reason.
  }
  if (bytes.size() <= kMaxImportBytes) {
    try {
      vlt::importers::PlyToForms(bytes, "fuzz.ply", as_point_cloud);
    } catch (const std::runtime_error&) {
    }
  }
  return 0;
}
