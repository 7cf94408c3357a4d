// Mesh and scene files are read by assimp in a child process of our own
// (veltra_import, built beside the program): a file that crashes the
// library, exhausts its memory or makes it wait ends that child, never the
// program. The child sends the scene back as a scene record (SceneRecord.h).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "importers/SceneRecord.h"

namespace vlt::importers {

// The import did not finish: the child crashed, passed a limit of
// GetImportChildLimits(), could not be started or sent back a broken record.
// The text says which, for a message after the load's own.
class ImportStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The helper program: beside the running program, else in the program folder
// of the build that made this library (for the tests, benchmarks and fuzz
// targets of that build).
std::filesystem::path ImportHelperPath();

// The record of `path` read by assimp in the helper: a scene, or the reason
// assimp refused the file. Throws ImportStopped.
SceneRecord ImportInChild(const std::string& path);

}  // namespace vlt::importers
