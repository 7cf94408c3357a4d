// The ONNX models written at build time by tests/model/data/make_models.py.
#pragma once

#include <filesystem>
#include <string>

namespace vlt::test {

// The path of a fixture model ("chain.onnx", "every_type.onnx", …).
std::filesystem::path ModelFixture(const std::string& name);
// The whole file.
std::string ModelFixtureBytes(const std::string& name);

}  // namespace vlt::test
