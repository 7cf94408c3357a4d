// LAS and LAZ lidar files into one "pointcloud" form: a fused "vertex" of a
// row per point, centred on the file's bounds and scaled to about 1000 scene
// units along X. The file's Z is the scene's up axis (y).
#pragma once

#include <memory>
#include <string>

class Form;

namespace Lidar {

// The "imported_data" tree of the file; never empty. A file that cannot be
// opened or read throws las::Error.
std::shared_ptr<Form> loadLidar(const std::string& path);

}  // namespace Lidar
