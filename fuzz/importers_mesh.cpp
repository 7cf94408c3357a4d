// Mesh and scene files through the whole mesh road: assimp in the import
// child, its scene record read back, the forms built. A file that crashes
// the library ends the child only, so the run goes on; the fuzzer finds
// faults of ours (the record reader, the form builders).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "FuzzSupport.h"
#include "importers/Assimp.h"
#include "importers/ImportLimits.h"

namespace {

// The formats the dialogs offer first, then others assimp reads.
constexpr const char* kExtensions[] = {"obj", "ply", "gltf", "glb",     "off", "stl",
                                       "nff", "fbx", "ase",  "md5mesh", "cob", "3ds",
                                       "dae", "x",   "lwo",  "ac",      "smd", "ms3d"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Within the fuzzer's own time-out and memory limit.
  static const bool limited = [] {
    vlt::importers::SetImportChildLimits({std::uint64_t{1} << 30, 3, 8});
    return true;
  }();
  (void)limited;
  fuzz::Input input(data, size);
  const std::uint8_t choice = input.Byte();
  const std::string extension = kExtensions[(choice >> 1) % std::size(kExtensions)];
  try {
    loadWithAssimp(fuzz::WriteScratchFile("mesh." + extension, input.Rest()), (choice & 1) != 0);
  } catch (const std::exception&) {
    // A child that stopped is reported as such; the load gives nothing.
  }
  return 0;
}
