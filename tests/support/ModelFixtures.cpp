/*
 * Finds fixture models under VELTRA_MODEL_FIXTURES_DIR and reads them as raw bytes; a missing
 * model throws with its full path, so it cannot pass for an empty file.
 */
#include "support/ModelFixtures.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vlt::test {

std::filesystem::path ModelFixture(const std::string& name) {
  std::filesystem::path path = std::filesystem::path(VELTRA_MODEL_FIXTURES_DIR) / name;
  if (!std::filesystem::exists(path)) throw std::runtime_error("no fixture model " + path.string());
  return path;
}

std::string ModelFixtureBytes(const std::string& name) {
  std::ifstream file(ModelFixture(name), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace vlt::test
