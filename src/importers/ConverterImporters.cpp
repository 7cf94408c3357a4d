// The converter's NumPy, image-stack and point-cloud members: the importers do the work
// and keep no converter state, so callers holding a converter and callers
// without one get the same trees.
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "formfile/Converter.h"
#include "importers/Assimp.h"
#include "importers/ImageImport.h"
#include "importers/LidarDataLoad.h"
#include "importers/NumpyImport.h"
#include "importers/PdbmlDataLoad.h"

namespace vlt {

// The importer's result is returned exactly as it comes: no member here tests the pointer or
// catches an exception, so a null form and a failure both reach the caller unchanged.
std::shared_ptr<Form> Converter::NpyArrayToForm(const cnpy::NpyArray& array,
                                                const std::string& requested_type, bool flag) {
  return importers::NpyArrayToForm(array, requested_type, flag);
}

std::shared_ptr<Form> Converter::LoadNumpyBytes(const unsigned char* bytes, std::size_t length,
                                                bool flag) {
  return importers::LoadNumpyBytes(bytes, length, flag);
}

std::shared_ptr<Form> Converter::LoadNpyToTensor(const std::string& path,
                                                 const std::string& requested_type, bool flag) {
  return importers::LoadNpyToTensor(path, requested_type, flag);
}

// Takes a `key` besides the path, since an .npz archive can hold several named arrays.
std::shared_ptr<Form> Converter::LoadNpzToTensor(const std::string& path, const std::string& key,
                                                 const std::string& requested_type, bool flag) {
  return importers::LoadNpzToTensor(path, key, requested_type, flag);
}

std::shared_ptr<Form> Converter::LoadNumpy(const std::string& path, bool flag) {
  return importers::LoadNumpy(path, flag);
}

std::shared_ptr<Form> Converter::LoadImageFiles(const std::vector<std::string>& paths,
                                                bool with_components, bool with_vertices) {
  return importers::LoadImageFiles(paths, with_components, with_vertices);
}

// The format is chosen from the file name alone; the content is not looked at here. The comparison
// is case-sensitive and sees just the last suffix with its dot: "scan.las" goes to the lidar
// reader, while "scan.LAS" and "scan.las.gz" (suffix ".gz") end in the error message and a null
// result.
std::shared_ptr<Form> Converter::LoadPointCloud(const std::string& path) {
  const std::string extension = std::filesystem::path(path).extension().string();
  if (extension == ".las" || extension == ".laz") return Lidar::loadLidar(path);
  if (extension == ".xml") return Pdbml::displayMolecule(path);
  if (extension == ".obj" || extension == ".gltf" || extension == ".glb" || extension == ".ply") {
    return LoadMeshFile(path, true);
  }
  // A name without a suffix arrives here too; std::quoted then prints it as a visible pair of
  // quotes.
  std::cerr << "[!] Invalid pointcloud file type: " << std::quoted(extension) << std::endl;
  return nullptr;
}

}  // namespace vlt
