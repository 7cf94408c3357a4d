// LAS and LAZ lidar files: the reader's header, variable-length records and
// point records (with the LAZ chunk table and arithmetic decoder behind
// them), then, for small inputs, the whole import into a "pointcloud" form.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "importers/LasReader.h"
#include "importers/LidarDataLoad.h"

namespace {

// Enough points to reach every chunk of an input this size.
constexpr std::uint64_t kMaxPoints = 1 << 16;
// The import builds forms per point: only small inputs take that road.
constexpr std::size_t kMaxImportBytes = 16 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    std::istringstream stream(bytes);
    las::Reader reader(stream);
    for (std::uint64_t n = 0; n < kMaxPoints && reader.ReadNextPoint(); ++n) {
    }
  } catch (const las::Error&) {
    // A file the reader refuses, with its message.
  }
  if (size <= kMaxImportBytes) {
    try {
      Lidar::loadLidar(fuzz::WriteScratchFile("scan.las", bytes));
    } catch (const las::Error&) {
    }
  }
  return 0;
}
