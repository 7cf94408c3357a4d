// The Host with the shipped universe and a real window under Xvfb.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "formfile/CoreFiles.h"
#include "host/Host.h"
#include "support/Display.h"
#include "ui/CoreUI.h"

namespace vlt::test {

class HostFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureDisplay();
    CoreFiles::Embedded = CoreFiles::Embed();
  }
  void SetUp() override {
    core = std::make_unique<CoreUI>();
    host = std::make_unique<Host>(*core);
    host->startUp(0, nullptr);
  }
  void TearDown() override {
    host->shutDown();
    host.reset();
    core.reset();
  }

  std::unique_ptr<CoreUI> core;
  std::unique_ptr<Host> host;
};

}  // namespace vlt::test
