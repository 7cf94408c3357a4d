/*
 * Reads a lidar file point by point into one column of floats per vertex property, then hands the
 * columns over to a form tree ready for rendering. The reading loop also tracks the largest
 * intensity and colour, because the scale that brings them to 0..1 is known only after the last
 * point. The columns must stay equally long, since row i of each one describes point i. The header
 * supplies the bounds for elevation, centring and scale, while the number of rows comes from the
 * points really read.
 */
#include "importers/LidarDataLoad.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "form/Form.h"
#include "importers/LasReader.h"
#include "importers/WindowTitle.h"
#include "ui/CoreForms.h"

namespace Lidar {
namespace {

constexpr unsigned kTitleEvery = 2048;

// One factor for the whole file: values that never exceed 255 are 8-bit data.
double UnitFactor(float largest) {
  // The largest value itself decides: 255 gives 1/255 and maps to 1.0, while 256 gives 1/65535 and
  // maps to about 0.004.
  return largest < 256.0f ? 1.0 / 255.0 : 1.0 / 65535.0;
}

void ScaleAll(std::vector<float>& values, double factor) {
  for (float& v : values) v = static_cast<float>(v * factor);
}

void MoveInto(Form& parent, const char* type, std::vector<float>&& values) {
  parent.GetPropertyRefMutable(type).value = std::move(values);
}

}  // namespace

std::shared_ptr<Form> loadLidar(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  las::Reader reader(file);
  const las::Header& header = reader.GetHeader();
  const std::uint64_t declared = header.GetPointRecordsCount();
  const bool has_color = header.HasColor();
  const double min_z = header.GetMinZ();
  const double z_range = header.GetMaxZ() - min_z;

  std::vector<float> x, y, z, intensity, r, g, b, s, t;
  // The header's count is only a claim: reserve no more than the file can hold.
  const auto reserve =
      static_cast<std::size_t>(std::min<std::uint64_t>(reader.PointCapacity(), INT_MAX));
  for (auto* values : {&x, &y, &z, &intensity, &s, &t}) values->reserve(reserve);
  if (has_color) {
    for (auto* values : {&r, &g, &b}) values->reserve(reserve);
  }

  importers::ProgressTitle title("Parsing LIDAR File (");
  float max_intensity = 0.0f;
  float max_color = 0.0f;
  std::uint64_t read = 0;
  // The cap is tested first, so no point is fetched beyond it and the later cast of read to int
  // cannot overflow.
  while (read < INT_MAX && reader.ReadNextPoint()) {
    const las::Point& point = reader.GetPoint();
    x.push_back(static_cast<float>(point.GetX()));
    // Y and Z trade places here, and the centring offset below swaps them the same way; change
    // both or neither.
    y.push_back(static_cast<float>(point.GetZ()));
    z.push_back(static_cast<float>(point.GetY()));
    intensity.push_back(point.GetIntensity());
    max_intensity = std::max(max_intensity, intensity.back());
    if (has_color) {
      const las::Color& color = point.GetColor();
      r.push_back(color.red);
      g.push_back(color.green);
      b.push_back(color.blue);
      max_color = std::max({max_color, r.back(), g.back(), b.back()});
    }
    // s stays 0 and t carries the relative height: with bounds 100 to 300, a point at 150 gets
    // (150 - 100) / 200 = 0.25.
    s.push_back(0.0f);
    // A flat cloud (equal Z bounds) sits at the bottom of the elevation range.
    t.push_back(z_range != 0.0 ? static_cast<float>((point.GetZ() - min_z) / z_range) : 0.0f);
    if (++read % kTitleEvery == 0) title.Show(read, declared);
  }
  // A wrong count is only reported; the points that were read are still imported.
  if (read != declared) {
    std::cerr << "[!] " << std::filesystem::path(path).filename().string()
              << ": the header announces " << declared << " points, " << read << " were read"
              << std::endl;
  }

  if (has_color) {
    // One factor for all three channels keeps their proportions, so the hue survives the scaling.
    const double factor = UnitFactor(max_color);
    for (auto* values : {&r, &g, &b}) ScaleAll(*values, factor);
  }
  ScaleAll(intensity, UnitFactor(max_intensity));

  importers::setWindowTitle("Loading Pointcloud Properties...");
  auto vertex = std::make_shared<Form>("vertex");
  Form& position = *vertex->AddForm(CoreForms::BuildPosition(0, 0, 0));
  vertex->AddForm(Form("intensity"));
  Form* color =
      has_color ? vertex->AddForm(CoreForms::BuildColor(0, 0, 0, "color")).get() : nullptr;
  Form& texture_coord = *vertex->AddForm(CoreForms::BuildTextureCoords(0, 0));
  // The rows read go in first: the resize finds them full and only sizes the
  // other forms' rows, instead of filling arrays that are then replaced.
  MoveInto(position, "x", std::move(x));
  MoveInto(position, "y", std::move(y));
  MoveInto(position, "z", std::move(z));
  vertex->GetPropertyRefMutable("intensity").value = std::move(intensity);
  if (color != nullptr) {
    MoveInto(*color, "r", std::move(r));
    MoveInto(*color, "g", std::move(g));
    MoveInto(*color, "b", std::move(b));
  }
  MoveInto(texture_coord, "s", std::move(s));
  MoveInto(texture_coord, "t", std::move(t));
  vertex->FusedResize(static_cast<int>(read), true, false, true, false);

  importers::setWindowTitle("Importing Pointcloud into Universe...");
  auto cloud = std::make_shared<Form>("pointcloud", "lidar");
  cloud->AddForm(vertex);
  // Moves the middle of the bounds to the origin: X from 10 to 30 gives an offset of -20.
  cloud->AddForm(
      CoreForms::BuildPosition(static_cast<float>(-(header.GetMaxX() + header.GetMinX()) / 2),
                               static_cast<float>(-(header.GetMaxZ() + header.GetMinZ()) / 2),
                               static_cast<float>(-(header.GetMaxY() + header.GetMinY()) / 2)));
  cloud->AddForm(CoreForms::BuildRotation(0, 0, 0));
  cloud->AddForm(CoreForms::BuildScale(1, 1, 1));
  for (const char* tag : {"particle_texture", "elevation_texture", "renderable"})
    cloud->AddForm(Form(tag));
  cloud->AddForm(Form("point_size", 5.0f));
  cloud->AddForm(Form("point_is_circle", 0.0f));
  cloud->AddForm(Form("point_is_deep", 0.0f));
  cloud->AddForm(Form("skip_children"));

  auto root =
      std::make_shared<Form>("imported_data", std::filesystem::path(path).filename().string());
  // The 0.001 keeps a cloud without width from dividing by zero: width 0 gives 1000000, width 500
  // about 2. One factor on all axes keeps the proportions.
  const auto factor = static_cast<float>(1000.0 / ((header.GetMaxX() - header.GetMinX()) + 0.001));
  root->AddForm(CoreForms::BuildScale(factor, factor, factor));
  root->AddForm(cloud);
  return root;
}

}  // namespace Lidar
