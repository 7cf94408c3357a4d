// vltool's import command: a mesh, scene, point-cloud or molecule file
// through the importers, printed as dump prints a form file.

#include <filesystem>
#include <iostream>

#include "VltoolCommands.h"
#include "form/Form.h"
#include "formfile/Converter.h"
#include "importers/Assimp.h"

namespace vltool {
namespace {

// Lidar files and molecules only load as point clouds; everything else goes
// to assimp unless --pointcloud asks for points.
bool PointCloudOnly(const std::string& path) {
  const std::string extension = std::filesystem::path(path).extension().string();
  return extension == ".las" || extension == ".laz" || extension == ".xml";
}

int Import(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2 || (args.size() == 2 && args[1] != "--pointcloud")) {
    throw UsageError("expected FILE and optionally --pointcloud");
  }
  const std::string& path = args[0];
  std::shared_ptr<Form> tree;
  if (args.size() == 2 || PointCloudOnly(path)) {
    vlt::Converter converter;
    tree = converter.LoadPointCloud(path);
  } else {
    tree = loadWithAssimp(path, false);
  }
  // The importer has said why on the error stream.
  if (!tree) return 1;
  WriteTree(*tree, std::cout);
  return 0;
}

}  // namespace

void AddImportCommands(CommandTable& table) {
  table.push_back({"import", "FILE [--pointcloud]", Import});
}

}  // namespace vltool
