// The forms of a PLY file, as the mesh importer builds them for the other
// formats: the same tree, with every vertex of a point cloud once, in file
// order, and every triangle's corners carrying that triangle's own normal
// unless the file gives the vertices normals.
#include <assimp/material.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "form/Form.h"
#include "formfile/ParallelFor.h"
#include "importers/Assimp.h"
#include "importers/FreshRows.h"
#include "importers/ImportLimits.h"
#include "importers/PlyReader.h"
#include "importers/WindowTitle.h"
#include "ui/CoreForms.h"

namespace vlt::importers {

namespace {

// Columns made on the shared workers, one task a column.
using ColumnTasks = std::vector<std::function<void()>>;

void Run(const ColumnTasks& tasks) {
  ParallelFor(tasks.size(), [&tasks](std::size_t i) { tasks[i](); });
}

bool HasColours(const PlyGeometry& geometry) {
  return !geometry.red.empty();
}
bool HasNormals(const PlyGeometry& geometry) {
  return !geometry.nx.empty();
}

// The attribute children of a vertex form, one row each, for the fused
// resize to widen: the position, then the colour and the normal when kept.
void AddAttributes(Form& vertex, bool colours, bool normals) {
  vertex.AddForm(CoreForms::BuildPosition(0, 0, 0));
  if (colours) vertex.AddForm(CoreForms::BuildColor(0, 0, 0, "color"));
  if (normals) vertex.AddForm(CoreForms::BuildNormal(0, 0, 0));
}

Form* Component(Form& vertex, const char* attribute, const char* component) {
  Form* holder = vertex.GetPropertyPointerMUTABLE(attribute);
  return holder != nullptr ? holder->GetPropertyPointerMUTABLE(component) : nullptr;
}

struct Source {
  const char* attribute;
  const char* component;
  const std::vector<float>* column;
};

// The file's columns that vertex forms hold.
std::vector<Source> Sources(const PlyGeometry& g, bool normals) {
  std::vector<Source> sources = {
      {"position", "x", &g.x}, {"position", "y", &g.y}, {"position", "z", &g.z}};
  if (HasColours(g)) {
    sources.insert(sources.end(),
                   {{"color", "r", &g.red}, {"color", "g", &g.green}, {"color", "b", &g.blue}});
  }
  if (normals) {
    sources.insert(sources.end(),
                   {{"normal", "x", &g.nx}, {"normal", "y", &g.ny}, {"normal", "z", &g.nz}});
  }
  return sources;
}

// Row i of `vertex` is the file's vertex corners[i * stride]: a task per column.
void AddGathers(ColumnTasks& tasks, Form& vertex, const std::vector<Source>& sources,
                const std::uint32_t* corners, std::size_t stride, std::size_t rows) {
  for (const Source& source : sources) {
    Form* target = Component(vertex, source.attribute, source.component);
    if (target == nullptr) continue;
    const float* column = source.column->data();
    tasks.emplace_back([target, column, corners, stride, rows] {
      target->value = FloatsMadeBy(
          rows, [column, corners, stride](std::size_t i) { return column[corners[i * stride]]; },
          false);
    });
  }
}

// The normal of the triangle of the three corners, of unit length (zero for
// a triangle without area), turning as its corners do.
std::array<float, 3> FaceNormal(const PlyGeometry& g, const std::uint32_t* corner) {
  const std::uint32_t a = corner[0], b = corner[1], c = corner[2];
  const float ux = g.x[b] - g.x[a], uy = g.y[b] - g.y[a], uz = g.z[b] - g.z[a];
  const float vx = g.x[c] - g.x[a], vy = g.y[c] - g.y[a], vz = g.z[c] - g.z[a];
  std::array<float, 3> n = {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
  const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (length > 0.0f) {
    const float inverse = 1.0f / length;
    for (float& component : n) component *= inverse;
  }
  return n;
}

void AddFaceNormals(ColumnTasks& tasks, Form& vertex, const PlyGeometry& geometry,
                    const std::uint32_t* triangles, std::size_t rows) {
  static constexpr const char* kAxes[] = {"x", "y", "z"};
  for (int axis = 0; axis < 3; ++axis) {
    Form* target = Component(vertex, "normal", kAxes[axis]);
    if (target == nullptr) continue;
    const PlyGeometry* g = &geometry;
    tasks.emplace_back([target, g, triangles, rows, axis] {
      target->value = FloatsMadeBy(
          rows,
          [g, triangles, axis](std::size_t i) { return FaceNormal(*g, triangles + 3 * i)[axis]; },
          false);
    });
  }
}

// A fused form of `corners` vertex forms (or itself the vertex form when
// `corners` is 0), `rows` rows, each vertex form starting with `extra`.
// The values are made first, so the resize that gives every form its rows
// fills none of them.
std::vector<Form*> AddVertexForms(Form& fused, int corners, const std::vector<Form>& extra,
                                  bool colours, bool normals) {
  std::vector<Form*> vertices;
  for (int k = 0; k < std::max(corners, 1); ++k) {
    Form* vertex = corners == 0 ? &fused : fused.AddForm(Form("vertex")).get();
    for (const Form& child : extra) vertex->AddForm(child);
    AddAttributes(*vertex, colours, normals);
    vertices.push_back(vertex);
  }
  return vertices;
}

void GiveRows(Form& fused, std::size_t rows) {
  // Rows grow on the cores; a tree too large for memory keeps what it got (reported).
  fused.FusedResize(static_cast<int>(rows), true, false, true, false);
}

// A point cloud of every vertex of the file, its columns moved in.
std::shared_ptr<Form> CloudOfAll(PlyGeometry& geometry) {
  auto vertex = std::make_shared<Form>("vertex");
  AddVertexForms(*vertex, 0, {Form("intensity", 0.0f)}, HasColours(geometry), false);
  std::pair<Form*, std::vector<float>*> moves[] = {
      {Component(*vertex, "position", "x"), &geometry.x},
      {Component(*vertex, "position", "y"), &geometry.y},
      {Component(*vertex, "position", "z"), &geometry.z},
      {Component(*vertex, "color", "r"), &geometry.red},
      {Component(*vertex, "color", "g"), &geometry.green},
      {Component(*vertex, "color", "b"), &geometry.blue}};
  for (auto& [target, column] : moves) {
    if (target != nullptr) target->value = std::move(*column);
  }
  GiveRows(*vertex, geometry.vertex_count);
  return PointCloudOf(vertex);
}

// A point cloud of the vertices named by faces of one index, each once, in
// the order first named.
std::shared_ptr<Form> CloudOfNamed(const PlyGeometry& geometry) {
  std::vector<bool> seen(geometry.vertex_count, false);
  std::vector<std::uint32_t> named;
  const std::uint32_t* face = geometry.face_indices.data();
  for (const std::uint32_t n : geometry.face_sizes) {
    if (n == 1 && !seen[*face]) {
      seen[*face] = true;
      named.push_back(*face);
    }
    face += n;
  }
  auto vertex = std::make_shared<Form>("vertex");
  AddVertexForms(*vertex, 0, {Form("intensity", 0.0f)}, HasColours(geometry), false);
  ColumnTasks tasks;
  AddGathers(tasks, *vertex, Sources(geometry, false), named.data(), 1, named.size());
  Run(tasks);
  GiveRows(*vertex, named.size());
  return PointCloudOf(vertex);
}

// A "line" of a row per face of two indices.
std::shared_ptr<Form> LineOfSegments(const PlyGeometry& geometry) {
  std::vector<std::uint32_t> ends;
  const std::uint32_t* face = geometry.face_indices.data();
  for (const std::uint32_t n : geometry.face_sizes) {
    if (n == 2) ends.insert(ends.end(), face, face + 2);
    face += n;
  }
  const std::size_t rows = ends.size() / 2;
  auto line = std::make_shared<Form>("line", true);
  const std::vector<Form*> vertices = AddVertexForms(*line, 2, {}, HasColours(geometry), false);
  ColumnTasks tasks;
  const std::vector<Source> sources = Sources(geometry, false);
  for (std::size_t k = 0; k < vertices.size(); ++k)
    AddGathers(tasks, *vertices[k], sources, ends.data() + k, 2, rows);
  Run(tasks);
  GiveRows(*line, rows);
  line->AddForm(Form("skip_children"));
  return line;
}

// The "faces" of the triangles the polygons make.
std::shared_ptr<Form> FacesOfPolygons(const PlyGeometry& geometry) {
  const std::vector<std::uint32_t> triangles = PlyTriangles(geometry);
  const std::size_t rows = triangles.size() / 3;
  CheckImportRows(rows, "The PLY file's triangles");
  auto triangle = std::make_shared<Form>("triangle");
  const std::vector<Form*> vertices =
      AddVertexForms(*triangle, 3, {Form("_skip_region_select")}, HasColours(geometry), true);
  ColumnTasks tasks;
  const std::vector<Source> sources = Sources(geometry, HasNormals(geometry));
  for (std::size_t k = 0; k < vertices.size(); ++k) {
    AddGathers(tasks, *vertices[k], sources, triangles.data() + k, 3, rows);
    if (!HasNormals(geometry))
      AddFaceNormals(tasks, *vertices[k], geometry, triangles.data(), rows);
  }
  Run(tasks);
  GiveRows(*triangle, rows);
  return FacesOf(triangle);
}

// The material the mesh importer gives a PLY file, which names none: white light.
std::shared_ptr<Form> PlyMaterial(const std::string& path) {
  aiMaterial material;
  const aiColor4D white(1.0f, 1.0f, 1.0f, 1.0f);
  material.AddProperty(&white, 1, AI_MATKEY_COLOR_DIFFUSE);
  material.AddProperty(&white, 1, AI_MATKEY_COLOR_SPECULAR);
  material.AddProperty(&white, 1, AI_MATKEY_COLOR_AMBIENT);
  return materialLoader(&material, {}, path);
}

}  // namespace

std::shared_ptr<Form> PlyToForms(std::string_view bytes, const std::string& path,
                                 bool as_point_cloud) {
  PlyGeometry geometry = ParsePly(bytes);
  std::shared_ptr<Form> root = ImportedRoot(path);

  // Faces of one index are points, of two segments, of more polygons; each
  // kind present is a form of its own, in a group when there are several.
  std::size_t kinds[3] = {0, 0, 0};
  for (const std::uint32_t n : geometry.face_sizes) {
    if (n > 0) ++kinds[std::min<std::uint32_t>(n, 3) - 1];
  }
  const bool any_face = kinds[0] + kinds[1] + kinds[2] > 0;
  std::vector<std::shared_ptr<Form>> forms;
  if (as_point_cloud || !any_face) {
    forms.push_back(CloudOfAll(geometry));
  } else {
    std::shared_ptr<Form> material = PlyMaterial(path);
    root->AddForm(material);
    if (kinds[0] > 0) forms.push_back(CloudOfNamed(geometry));
    if (kinds[1] > 0) forms.push_back(LineOfSegments(geometry));
    if (kinds[2] > 0) forms.push_back(MeshOfFaces(FacesOfPolygons(geometry), material.get()));
  }
  std::shared_ptr<Form> placed = forms.front();
  if (forms.size() > 1) {
    placed = std::make_shared<Form>("group");
    for (const std::shared_ptr<Form>& form : forms) {
      AddPlacement(*form);
      placed->AddForm(form);
    }
  }
  AddPlacement(*placed);
  root->AddForm(placed);
  root->InitializeVpointers(false);
  return root;
}

std::shared_ptr<Form> LoadPly(const std::string& path, bool as_point_cloud) {
  ::importers::setWindowTitle("Preprocessing...");
  std::shared_ptr<Form> root = PlyToForms(ReadPlyFile(path), path, as_point_cloud);
  ::importers::setWindowTitle("PostProcessing...");
  return root;
}

}  // namespace vlt::importers
