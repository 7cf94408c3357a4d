// The scene records the import child sends back, read as the program reads
// them and built into forms: a child that a hostile file took over may send
// anything.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "FuzzSupport.h"
#include "importers/Assimp.h"
#include "importers/SceneRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const bool as_point_cloud = (input.Byte() & 1) != 0;
  try {
    const vlt::importers::SceneRecord record = vlt::importers::ReadSceneRecord(input.Rest());
    if (record.scene) formsOfScene(record.scene.get(), "/nonexistent/scene.obj", as_point_cloud);
  } catch (const std::exception&) {
    // A malformed record is refused with its reason.
  }
  return 0;
}
