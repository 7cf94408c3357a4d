// A dispatcher without a socket for tests of its handlers and jobs: requests
// go through the router as the socket threads hand them over, and a frame then
// runs the jobs they posted on the live tree.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "form/Form.h"
#include "form/FormFields.h"
#include "support/ApiServer.h"
#include "support/Process.h"

namespace vlt::test {

// A request of the type under the id, without payload.
inline veltra::Vobj Request(std::uint64_t id, const char* type) {
  veltra::Vobj request;
  request.set_id(id);
  request.set_type(type);
  return request;
}

class DispatchFixture : public ::testing::Test {
 protected:
  DispatchFixture()
      : server(std::nullopt),
        dispatch(server.master->dispatcher),
        universe(server.core.universe_content) {}
  ~DispatchFixture() override { std::filesystem::remove_all(dir); }

  // Routes the request and runs the frame that applies it.
  void Send(const veltra::Vobj& request) {
    dispatch.Route(request, nullptr, false);
    server.Frame();
  }
  // The one form of the type below the universe; fails the test when there
  // is none or more than one.
  std::shared_ptr<Form> Only(const std::string& type) {
    const auto found = universe->GetAllSharedFormsByType(type, false, false);
    EXPECT_EQ(found.size(), 1u) << type;
    return found.empty() ? std::make_shared<Form>("nil") : found[0];
  }
  // The first value of the first form at the path below `form` (NaN for none).
  static float Value(const std::shared_ptr<Form>& form, const std::string& path) {
    const auto found = form->SplitAndSearch(path, form);
    return found.empty() ? NAN : vlt::FirstValue(*found[0]);
  }
  static std::vector<std::string> ChildTypes(const std::shared_ptr<Form>& form) {
    std::vector<std::string> types;
    for (const auto& child : form->subforms.children) types.push_back(child->type);
    return types;
  }
  // Writes the text to a file below the test's folder; its path.
  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::filesystem::path path = dir / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  ApiServer server;
  DispatchUI& dispatch;
  std::shared_ptr<Form> universe;
  std::filesystem::path dir = MakeTempDir("veltra-dispatch");
};

}  // namespace vlt::test
