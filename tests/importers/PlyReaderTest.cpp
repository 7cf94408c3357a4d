// Our PLY reader against the assimp road it replaced: the same files, written
// here in each encoding, read both ways into form trees that must agree; then
// what only our reader does (every vertex of a cloud, colours kept, normals
// of each triangle's own, polygons with corners turned inwards) and the
// files it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ImportTestSupport.h"
#include "form/Form.h"
#include "importers/Assimp.h"
#include "importers/ImportChild.h"
#include "importers/PlyReader.h"
#include "support/FormExpect.h"

namespace {

using vlt::importers::ImportStopped;
using vlt::test::At;

// ---- Writing PLY files ----

struct Property {
  // The type's name as the header spells it. Encode writes it there and Put picks the width of the
  // value by it, so header and body cannot disagree.
  std::string type;
  std::string name;
};

// What a file says, apart from its encoding. Numbers are held as doubles and take their declared
// type only in Put. Every vertex needs a value for each entry of `vertex`, in the same order,
// because Encode walks both by one index.
struct PlyFile {
  std::vector<Property> vertex;
  std::vector<std::vector<double>> vertices;  // a value per property
  std::vector<std::vector<double>> faces;     // the vertex indices
  std::string count_type = "uchar";
  std::string index_type = "int";
  std::string list_name = "vertex_indices";
  // A scalar beside the index list of every face, a list of no use before it,
  // and an element of two records after the faces: all to be skipped.
  bool extras = false;
};

// Appends one value. In ASCII the type plays no part, and a space goes before the value unless it
// starts the text or a line, so the caller has to end the lines. In binary the values follow one
// another with nothing between, and a type name not listed here adds no bytes.
void Put(std::string& out, const std::string& type, double value, const std::string& format) {
  if (format == "ascii") {
    out += (out.empty() || out.back() == '\n' ? "" : " ");
    char text[64];
    // Nine significant digits are enough to give back any float exactly.
    std::snprintf(text, sizeof text, "%.9g", value);
    out += text;
    return;
  }
  char bytes[8];
  std::size_t size = 0;
  // Copies the bytes of the typed value and notes how many there are: a short leaves size at 2, a
  // double at 8.
  auto store = [&](auto typed) {
    size = sizeof typed;
    std::memcpy(bytes, &typed, size);
  };
  if (type == "char") store(static_cast<std::int8_t>(value));
  if (type == "uchar") store(static_cast<std::uint8_t>(value));
  if (type == "short") store(static_cast<std::int16_t>(value));
  if (type == "ushort") store(static_cast<std::uint16_t>(value));
  if (type == "int") store(static_cast<std::int32_t>(value));
  if (type == "uint") store(static_cast<std::uint32_t>(value));
  if (type == "float") store(static_cast<float>(value));
  if (type == "double") store(value);
  // True when the file's order is not the machine's. On a little-endian machine a big-endian file
  // compares true with true and is turned, while a little-endian one compares false with true and
  // is left.
  if ((format == "binary_big_endian") == (std::endian::native == std::endian::little)) {
    // Swaps the bytes from both ends towards the middle; for a one-byte type size / 2 is 0 and
    // nothing moves.
    for (std::size_t i = 0; i < size / 2; ++i) std::swap(bytes[i], bytes[size - 1 - i]);
  }
  out.append(bytes, size);
}

// Writes the header and then the body. Binary data has no marks between records, so the body must
// follow the declarations exactly: the unused list before the indices, the tag after them, and the
// edges after all faces.
std::string Encode(const PlyFile& file, const std::string& format) {
  std::string text = "ply\nformat " + format + " 1.0\ncomment made by the reader's test\n";
  text += "obj_info a line of no use\n";
  text += "element vertex " + std::to_string(file.vertices.size()) + "\n";
  for (const Property& p : file.vertex) text += "property " + p.type + " " + p.name + "\n";
  // A file without faces declares no face element at all, rather than one of count 0.
  if (!file.faces.empty()) {
    text += "element face " + std::to_string(file.faces.size()) + "\n";
    if (file.extras) text += "property list uchar float unused\n";
    text +=
        "property list " + file.count_type + " " + file.index_type + " " + file.list_name + "\n";
    if (file.extras) text += "property ushort tag\n";
  }
  if (file.extras) text += "element edge 2\nproperty int vertex1\nproperty double weight\n";
  text += "end_header\n";
  std::string body;
  // Only ASCII records end with a line break; in binary it would be a stray byte that shifts
  // everything after it.
  auto line = [&] {
    if (format == "ascii") body += "\n";
  };
  for (const std::vector<double>& vertex : file.vertices) {
    for (std::size_t p = 0; p < file.vertex.size(); ++p)
      Put(body, file.vertex[p].type, vertex[p], format);
    line();
  }
  for (const std::vector<double>& face : file.faces) {
    if (file.extras) {
      // The count of this list and its two floats take 1 + 2 * 4 = 9 bytes in binary, which a
      // reader must step over to find the face's own count.
      Put(body, "uchar", 2, format);
      Put(body, "float", 0.5, format);
      Put(body, "float", -7, format);
    }
    Put(body, file.count_type, static_cast<double>(face.size()), format);
    for (const double index : face) Put(body, file.index_type, index, format);
    if (file.extras) Put(body, "ushort", 65535, format);
    line();
  }
  if (file.extras) {
    for (int e = 0; e < 2; ++e) {
      Put(body, "int", e, format);
      Put(body, "double", 0.25 * e, format);
      line();
    }
  }
  return text + body;
}

const std::vector<Property> kXyz = {{"float", "x"}, {"float", "y"}, {"float", "z"}};

// Takes the first list by value and returns it with the others appended. The order is that of the
// columns in the file, so the values of each vertex have to be given in it.
std::vector<Property> With(std::vector<Property> properties, const std::vector<Property>& more) {
  properties.insert(properties.end(), more.begin(), more.end());
  return properties;
}

// ---- Comparing trees ----

// The first place where the two trees differ, or empty: types, row counts,
// words and values (to float precision) of every form, children in order.
// The words of material links are ids, which differ: they must only link.
std::string Difference(const Form& ours, const Form& theirs, const std::string& path) {
  const std::string here = path + "/" + ours.type;
  if (ours.type != theirs.type) return here + ": type, theirs " + theirs.type;
  if (ours.uuid.size() != theirs.uuid.size())
    return here + ": " + std::to_string(ours.uuid.size()) + " rows, theirs " +
           std::to_string(theirs.uuid.size());
  if (ours.type != "vpointer" && ours.type != "vpointed") {
    // Words are compared as far as both sides have them, so a tree with fewer words does not
    // differ for that alone.
    for (std::size_t i = 0; i < ours.word.size() && i < theirs.word.size(); ++i) {
      if (ours.word[i] != theirs.word[i])
        return here + ": word " + ours.word[i] + ", theirs " + theirs.word[i];
    }
  }
  if (ours.value.size() != theirs.value.size()) return here + ": value count";
  for (std::size_t i = 0; i < ours.value.size(); ++i) {
    const float a = ours.value[i], b = theirs.value[i];
    // The tolerance is absolute up to 1 and grows with the value beyond: near 100 a gap of 0.0001
    // still passes.
    if (std::abs(a - b) > 1e-6f * std::max(1.0f, std::abs(b)))
      return here + ": row " + std::to_string(i) + " is " + std::to_string(a) + ", theirs " +
             std::to_string(b);
  }
  if (ours.subforms.size() != theirs.subforms.size()) {
    std::string types;
    for (int i = 0; i < theirs.subforms.size(); ++i) types += " " + theirs.subforms[i].type;
    return here + ": " + std::to_string(ours.subforms.size()) + " children, theirs" + types;
  }
  // The counts are equal from here on, so one index serves both trees. The first difference found
  // ends the walk at every level.
  for (int i = 0; i < ours.subforms.size(); ++i) {
    std::string difference = Difference(ours.subforms[i], theirs.subforms[i], here);
    if (!difference.empty()) return difference;
  }
  return {};
}

// Collects the forms without children, depth first. Vertices of the same make give their leaves in
// the same order, so leaf l of one corner is the counterpart of leaf l of another.
void Leaves(Form& form, std::vector<Form*>& leaves) {
  if (form.subforms.size() == 0) leaves.push_back(&form);
  for (int i = 0; i < form.subforms.size(); ++i) Leaves(form.subforms[i], leaves);
}

// Every triangle of the tree turned to start at its least corner: where
// assimp cut polygons it may start a triangle of the file at another of its
// corners, the same triangle turning the same way.
void StartAtLeastCorners(Form& form) {
  for (int i = 0; i < form.subforms.size(); ++i) StartAtLeastCorners(form.subforms[i]);
  if (form.type != "triangle") return;
  std::vector<Form*> vertices;
  for (int i = 0; i < form.subforms.size(); ++i) {
    if (form.subforms[i].type == "vertex") vertices.push_back(&form.subforms[i]);
  }
  // The turning below needs exactly three corners; any other triangle form stays as it is.
  if (vertices.size() != 3) return;
  std::vector<Form*> leaves[3];
  for (int k = 0; k < 3; ++k) Leaves(*vertices[k], leaves[k]);
  // A row is one triangle: each vertex form stands for a corner and its leaves hold one number per
  // triangle. Every leaf therefore needs a value for each row.
  for (std::size_t row = 0; row < form.uuid.size(); ++row) {
    std::vector<float> corners[3];
    for (int k = 0; k < 3; ++k) {
      // The numbers are copied out first, because the loop below writes over the leaves it would
      // otherwise still have to read.
      for (Form* leaf : leaves[k]) corners[k].push_back(leaf->value[row]);
    }
    // Vectors compare number by number, so the least corner is decided by its first leaf and then
    // by the next ones on a tie.
    const int least = static_cast<int>(std::min_element(corners, corners + 3) - corners);
    for (int k = 0; k < 3; ++k) {
      // A rotation, not a sort, so the triangle keeps its sense of turning. With least = 2 the
      // places 0, 1 and 2 take the corners 2, 0 and 1; exchanging just two would turn it over.
      const std::vector<float>& from = corners[(k + least) % 3];
      for (std::size_t l = 0; l < leaves[k].size(); ++l) leaves[k][l]->value[row] = from[l];
    }
  }
}

class PlyFiles : public vlt::test::ImportFolder {
 protected:
  // Ours against assimp's for every encoding and both modes asked for.
  void ExpectBothRoadsAgree(const std::string& name, const PlyFile& file,
                            std::initializer_list<bool> modes) {
    for (const char* format : {"ascii", "binary_little_endian", "binary_big_endian"}) {
      const std::string path = Write(name + ".ply", Encode(file, format));
      for (const bool as_cloud : modes) {
        SCOPED_TRACE(name + " " + format + (as_cloud ? " as a cloud" : " as a mesh"));
        const std::shared_ptr<Form> ours = LoadMeshFile(path, as_cloud);
        const std::shared_ptr<Form> theirs = loadWithAssimp(path, as_cloud);
        // A failed assertion leaves only this helper, so the test goes on with its next file.
        ASSERT_TRUE(ours);
        ASSERT_TRUE(theirs);
        // Both trees are turned, so that a triangle begun at another corner is no difference.
        StartAtLeastCorners(*ours);
        StartAtLeastCorners(*theirs);
        EXPECT_EQ(Difference(*ours, *theirs, ""), "");
        // A mesh links to the file's material.
        for (const std::shared_ptr<Form>& mesh : ours->GetAllSharedFormsByType("mesh")) {
          const Form& link = At(*mesh, "material_ptr/vpointer");
          // Difference passes over the words of links, so their goal is checked here. The link
          // does not own its form: it must still be held by the tree.
          ASSERT_FALSE(link.link.expired());
          EXPECT_EQ(link.link.lock()->type, "_material");
        }
      }
    }
  }
};

// A planar grid of 3 × 2 vertices with colours, properties of no use between them.
PlyFile Grid() {
  PlyFile file;
  // Coordinates and colours have to be found by name, since a double stands before x and a short
  // between red and green. Each vertex below lists its nine values in this order.
  file.vertex = With({{"double", "confidence"}}, With(kXyz, {{"uchar", "red"},
                                                             {"short", "ignored"},
                                                             {"uchar", "green"},
                                                             {"uchar", "blue"},
                                                             {"uchar", "alpha"}}));
  // Vertex y * 3 + x lies at (1.5x, 2y), so 0 to 2 are the lower row and 3 to 5 the upper one.
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x)
      file.vertices.push_back({0.5, x * 1.5, y * 2.0, 0.0, 40.0 * x, -3, 100.0 + y, 255, 7});
  }
  // Two triangles cover the left cell and one quad the right one, so lists of different lengths
  // follow each other.
  file.faces = {{0, 1, 4}, {0, 4, 3}, {1, 2, 5, 4}};
  file.extras = true;
  return file;
}

TEST_F(PlyFiles, MeshesAndCloudsAgreeWithTheAssimpRoadInEveryEncoding) {
  ExpectBothRoadsAgree("grid", Grid(), {false, true});

  // Index lists of other types and names, a concave quad and a convex one.
  PlyFile quads;
  quads.vertex = kXyz;
  quads.vertices = {{0, 0, 0}, {2, 0, 0}, {0.5, 0.5, 0}, {0, 2, 0}, {3, 3, 0}};
  // In the first face vertex 2 is a dent, so the cut must run from it to vertex 0; the line
  // between 1 and 3 lies outside. The second face fills the space beyond that dent and may be cut
  // either way.
  quads.faces = {{0, 1, 2, 3}, {1, 4, 3, 2}};
  quads.count_type = "ushort";
  quads.index_type = "uint";
  quads.list_name = "vertex_index";
  ExpectBothRoadsAgree("quads", quads, {false, true});

  // A file of points only: a cloud in both modes, duplicates kept.
  PlyFile points;
  points.vertex = With(kXyz, {{"uchar", "red"}, {"uchar", "green"}, {"uchar", "blue"}});
  points.vertices = {{0, 0, 0, 255, 0, 0},
                     {1, 0, 0, 0, 255, 0},
                     {0, 0, 0, 255, 0, 0},
                     {3, -3, 3, 7, 8, 9},
                     {1, 2, 3, 100, 200, 50}};
  ExpectBothRoadsAgree("points", points, {false, true});

  // Faces of two indices: a line; of one index: a cloud of the vertices named.
  PlyFile segments;
  segments.vertex = kXyz;
  segments.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  segments.faces = {{0, 1}, {1, 2}};
  ExpectBothRoadsAgree("segments", segments, {false});
  PlyFile named = segments;
  // Only the mesh mode is compared: asked for a cloud, our reader would also give vertex 1, which
  // no face names.
  named.faces = {{0}, {2}};
  ExpectBothRoadsAgree("named", named, {false});

  // Every kind at once: a group of a cloud, a line and a mesh.
  PlyFile mixed;
  mixed.vertex = kXyz;
  mixed.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {6, 6, 6}};
  mixed.faces = {{0, 1, 2}, {3, 4}, {4}};
  ExpectBothRoadsAgree("mixed", mixed, {false});

  // Normals given by the file are kept, and colours of floats as they are.
  PlyFile lit;
  lit.vertex = With(kXyz, {{"float", "nx"},
                           {"float", "ny"},
                           {"float", "nz"},
                           {"float", "red"},
                           {"float", "green"},
                           {"float", "blue"}});
  // The triangle's own normal is (0, 0, 1), but the second and third corners say otherwise, so
  // computed normals would show. The colours are floats already and must not be divided by 255.
  lit.vertices = {{0, 0, 0, 0, 0, 1, 0.5, 0.25, 1},
                  {1, 0, 0, 0, 1, 0, 0, 0, 0},
                  {0, 1, 0, 1, 0, 0, 1, 1, 0.125}};
  lit.faces = {{0, 1, 2}};
  ExpectBothRoadsAgree("lit", lit, {false, true});
}

TEST_F(PlyFiles, ACloudOfAMeshFileHoldsEveryVertexOnceInFileOrder) {
  // Assimp kept only the vertices faces name, in the order they are named.
  PlyFile file;
  file.vertex = With(kXyz, {{"uchar", "red"}, {"uchar", "green"}, {"uchar", "blue"}});
  file.vertices = {{0, 0, 0, 0, 0, 0},
                   {1, 0, 0, 51, 0, 0},
                   {9, 9, 9, 102, 0, 0},
                   {0, 1, 0, 153, 0, 0},
                   {1, 1, 0, 255, 0, 0}};
  // Vertex 2 is in no face, and the faces name the others as 4, 3, 1, 0. A cloud built from the
  // faces would thus have four points in another order.
  file.faces = {{4, 3, 1}, {3, 0, 1}};
  const std::shared_ptr<Form> root =
      LoadMeshFile(Write("unnamed.ply", Encode(file, "binary_little_endian")), true);
  ASSERT_TRUE(root);
  const Form& vertex = At(*root, "pointcloud/vertex");
  EXPECT_EQ(vertex.uuid.size(), 5u);
  EXPECT_EQ(At(vertex, "position/x").value, (Form::Fused<float>{0, 1, 9, 0, 1}));
  // Bytes become parts of 255: 51 gives 0.2, 102 gives 0.4 and 153 gives 0.6.
  EXPECT_EQ(At(vertex, "color/r").value, (Form::Fused<float>{0, 0.2f, 0.4f, 0.6f, 1}));
  EXPECT_FALSE(root->HasProperty("_material"));
}

TEST_F(PlyFiles, EveryTriangleCornerCarriesItsOwnTrianglesNormal) {
  // Two triangles folded along a shared edge: assimp gave a shared corner
  // the normal of the last triangle it was in.
  PlyFile file;
  file.vertex = kXyz;
  file.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0.5}, {2, 2, 2}};
  // The first two triangles share the corners 0 and 2. The third names one vertex three times and
  // has no area, so its normal must come out as zero, not as a division by its length.
  file.faces = {{0, 1, 2}, {0, 2, 3}, {4, 4, 4}};
  const std::shared_ptr<Form> root =
      LoadMeshFile(Write("folded.ply", Encode(file, "binary_big_endian")), false);
  ASSERT_TRUE(root);
  const std::vector<const Form*> corners =
      At(*root, "mesh/faces/triangle").GetAllPropertyPtrs("vertex");
  ASSERT_EQ(corners.size(), 3u);
  // The first triangle is flat and gives (0, 0, 1). The second has the sides (1, 1, 0) and (0, 1,
  // 0.5), whose cross product (0.5, -0.5, 1) has length sqrt(1.5), which makes it (s, -s, 2s).
  const float s = 1.0f / std::sqrt(6.0f);
  // The rows are the axes and the columns the triangles, to match the tree, where each axis is a
  // form with one value per triangle.
  const float expected[3][3] = {{0, s, 0}, {0, -s, 0}, {1, 2 * s, 0}};
  for (const Form* corner : corners) {
    for (int axis = 0; axis < 3; ++axis) {
      const Form& normal = At(*corner, std::string("normal/") + "xyz"[axis]);
      ASSERT_EQ(normal.value.size(), 3u);
      for (int t = 0; t < 3; ++t) EXPECT_NEAR(normal.value[t], expected[axis][t], 1e-6f);
    }
  }
}

// Twice the area of the polygon of the given corners of a PLY in the z = 0 plane.
double PolygonArea(const std::vector<std::vector<double>>& points) {
  // The sum is signed: positive when the corners run counterclockwise, negative when clockwise.
  // The corners (0, 0), (1, 0), (0, 1) give 1, twice their area of a half.
  double twice = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& a = points[i];
    // The last corner pairs with the first again, which closes the outline.
    const auto& b = points[(i + 1) % points.size()];
    twice += a[0] * b[1] - b[0] * a[1];
  }
  return twice;
}

TEST_F(PlyFiles, PolygonsOfManyCornersAreCoveredByTrianglesThatDoNotOverlap) {
  struct Case {
    const char* name;
    std::vector<std::vector<double>> corners;
  } cases[] = {
      {"hexagon",
       {{1, 0, 0}, {0.5, 0.87, 0}, {-0.5, 0.87, 0}, {-1, 0, 0}, {-0.5, -0.87, 0}, {0.5, -0.87, 0}}},
      {"ell", {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}}},
      {"star",
       {{0, 3, 0},
        {0.7, 1, 0},
        {2.9, 0.9, 0},
        {1.1, -0.4, 0},
        {1.8, -2.4, 0},
        {0, -1.2, 0},
        {-1.8, -2.4, 0},
        {-1.1, -0.4, 0},
        {-2.9, 0.9, 0},
        {-0.7, 1, 0}}},
      {"clockwise", {{0, 0, 0}, {0, 2, 0}, {1, 1, 0}, {2, 2, 0}, {2, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlyFile file;
    file.vertex = kXyz;
    file.vertices = c.corners;
    std::vector<double> face;
    // The one face names the corners in their given order, so a vertex number in the result is
    // also an index into the case's corners.
    for (std::size_t i = 0; i < c.corners.size(); ++i) face.push_back(static_cast<double>(i));
    file.faces = {face};
    const vlt::importers::PlyGeometry geometry =
        vlt::importers::ParsePly(Encode(file, "binary_little_endian"));
    const std::vector<std::uint32_t> triangles = vlt::importers::PlyTriangles(geometry);
    // Cutting a polygon of n corners without new ones takes n - 2 triangles, so the star's ten
    // corners give eight. This is asserted because the loop below reads three numbers at a time.
    ASSERT_EQ(triangles.size(), 3 * (c.corners.size() - 2));
    // Each triangle turns as the polygon does and their areas add up to its
    // own: none lies outside it or over another.
    const double whole = PolygonArea(c.corners);
    double sum = 0;
    for (std::size_t t = 0; t < triangles.size(); t += 3) {
      const double area = PolygonArea(
          {c.corners[triangles[t]], c.corners[triangles[t + 1]], c.corners[triangles[t + 2]]});
      // The product is positive only when both turn the same way, which also serves the clockwise
      // case, whose whole is -6. A triangle without area fails here too.
      EXPECT_GT(area * whole, 0) << "triangle " << t / 3;
      sum += area;
    }
    // Areas come from the case's doubles, not from the floats in the file, so a very small
    // tolerance is enough.
    EXPECT_NEAR(sum, whole, 1e-9);
  }
}

TEST_F(PlyFiles, FilesTheReaderCannotTrustAreRefusedWithTheReason) {
  // The header is left open, so a case can add the face element before it writes "end_header".
  const std::string header =
      "ply\nformat binary_little_endian 1.0\nelement vertex 2\n"
      "property float x\nproperty float y\nproperty float z\n";
  const std::string faces = "element face 1\nproperty list uchar int vertex_indices\n";
  // Two vertices of three floats take 2 * 3 * 4 = 24 bytes. The case short.ply drops one of them
  // and so holds 23.
  const std::string two_vertices(24, '\0');
  // The count is given apart from the indices, so a face can promise three and bring two, as in
  // cut.ply.
  auto face = [](std::uint8_t n, std::vector<std::int32_t> indices) {
    std::string bytes(1, static_cast<char>(n));
    bytes.append(reinterpret_cast<const char*>(indices.data()), indices.size() * 4);
    return bytes;
  };
  // Each case breaks one rule and names the words its message must contain. In huge.ply the
  // vertices would take 4.8 * 10^19 bytes, more than 64 bits can count. In outside.ply the two
  // vertices have the numbers 0 and 1, so index 2 is the first one too large.
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"not.ply", "solid cube\n", "does not start with \"ply\""},
      {"endless.ply", "ply\nformat ascii 1.0\nelement vertex 1\n", "no \"end_header\""},
      {"version.ply", "ply\nformat ascii 2.0\nend_header\n", "no format of version 1.0"},
      {"type.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty half x\nend_header\n",
       "unknown type \"half\""},
      {"count.ply",
       "ply\nformat ascii 1.0\nelement vertex 1\nproperty list float int x\nend_header\n",
       "counts a list in a type that is no integer"},
      {"noz.ply",
       "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nend_header\n"
       "1 2\n",
       "no x, y and z"},
      {"short.ply", header + "end_header\n" + two_vertices.substr(0, 23),
       "declares 2 \"vertex\" elements, more than the file's 23 bytes"},
      {"huge.ply",
       "ply\nformat binary_big_endian 1.0\nelement vertex 4000000000000000000\nproperty float "
       "x\nproperty float y\nproperty float z\nend_header\n" +
           two_vertices,
       "4000000000000000000"},
      {"words.ply",
       "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty "
       "float z\nend_header\n1 2 zed\n",
       "the value \"zed\" is no number"},
      {"cut.ply", header + faces + "end_header\n" + two_vertices + face(3, {0, 1}),
       "ends inside a list"},
      {"outside.ply", header + faces + "end_header\n" + two_vertices + face(3, {0, 1, 2}),
       "face 0 names vertex 2, but the file has 2 vertices"},
      {"negative.ply", header + faces + "end_header\n" + two_vertices + face(3, {0, -2, 1}),
       "face 0 names an index that is no vertex number"},
      {"empty.ply", "ply\nformat ascii 1.0\ncomment nothing else\nend_header\n",
       "the file has no vertices"},
  };
  for (const Case& c : cases) {
    const std::string path = Write(c.name, c.bytes);
    // A cloud takes only vertices, yet bad faces are refused in this mode as well.
    for (const bool as_cloud : {false, true}) {
      try {
        LoadMeshFile(path, as_cloud);
        ADD_FAILURE() << c.name << " loaded";
      } catch (const ImportStopped& refused) {
        const std::string text = refused.what();
        // The message names the file without its folder and has to begin this way; the reason may
        // stand anywhere after it.
        EXPECT_EQ(text.rfind("The import of \"" + std::string(c.name) + "\" stopped: ", 0), 0u)
            << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
      }
    }
  }
}

TEST_F(PlyFiles, OnlyRegularFilesAreOpenedAndNoneWaitsForAWriter) {
  const std::string fifo = (dir_ / "pipe.ply").string();
  // Opening a pipe for reading normally waits until someone opens it for writing, and nobody does
  // here. A reader that opened it that way would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The folder has the right ending, so its name alone does not give it away.
  std::filesystem::create_directories(dir_ / "folder.ply");
  for (const std::string& path : {fifo, (dir_ / "folder.ply").string()}) {
    try {
      LoadMeshFile(path, false);
      ADD_FAILURE() << path << " loaded";
    } catch (const ImportStopped& refused) {
      EXPECT_NE(std::string(refused.what()).find("not a regular file"), std::string::npos)
          << refused.what();
    }
  }
}

}  // namespace
