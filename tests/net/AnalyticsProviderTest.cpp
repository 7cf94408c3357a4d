/*
 * Checks the on/off switch and the error handling of Analytics::Provider: while disabled, Track
 * does not reach the sending hook, and once enabled, whatever the hook throws stays inside Track.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "form/Form.h"
#include "form/Global.h"
#include "net/AnalyticsProvider.h"
#include "support/TestSupport.h"

namespace {

TEST(AnalyticsProvider, DisabledTrackDoesNothing) {
  Analytics::Provider provider;
  EXPECT_FALSE(provider.IsEnabled());
  int calls = 0;
  provider.SetSendingHook([&calls](const std::string&, const nlohmann::json&, bool) { ++calls; });
  provider.Track("Running Veltra Engine", nlohmann::json::object(), false);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(Global::Analytics.IsEnabled());
  Global::Analytics.Track("Error", {{"text", "x"}}, true);
}

TEST(AnalyticsProvider, EnabledHookFailuresArePrintedNotThrown) {
  Analytics::Provider provider;
  provider.SetEnabled(true);
  std::string seen;
  // seen is filled before the throw, which tells a hook that ran and failed from one that was
  // never called.
  provider.SetSendingHook([&seen](const std::string& name, const nlohmann::json& properties, bool) {
    seen = name + properties.dump();
    throw std::runtime_error("offline");
  });
  vlt::test::CaptureOutput captured(std::cout);
  EXPECT_NO_THROW(provider.Track("Shutdown", {{"a", 1}}, false));
  EXPECT_EQ(captured.Finish(), "offline\n");
  EXPECT_EQ(seen, "Shutdown{\"a\":1}");

  // An int is not a std::exception and has no what() to print, yet it must not escape either.
  provider.SetSendingHook([](const std::string&, const nlohmann::json&, bool) { throw 7; });
  vlt::test::CaptureOutput quiet(std::cout);
  EXPECT_NO_THROW(provider.Track("Error", {}, false));
}

}  // namespace
