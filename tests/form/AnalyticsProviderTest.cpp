/*
 * Checks that a provider starts disabled and then never reaches its sending hook, and that once
 * enabled it keeps a throwing hook from disturbing the caller.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "form/Form.h"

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
  provider.SetSendingHook([&seen](const std::string& name, const nlohmann::json& properties, bool) {
    // Recorded before the throw, so the check on seen proves that the hook ran with the name and
    // properties given to Track.
    seen = name + properties.dump();
    throw std::runtime_error("offline");
  });
  std::ostringstream captured;
  auto* old = std::cout.rdbuf(captured.rdbuf());
  EXPECT_NO_THROW(provider.Track("Shutdown", {{"a", 1}}, false));
  // Standard output gets its own buffer back before the checks, and before captured is destroyed,
  // which would leave it with a dangling buffer.
  std::cout.rdbuf(old);
  EXPECT_EQ(seen, "Shutdown{\"a\":1}");
  EXPECT_EQ(captured.str(), "offline\n");

  // An int does not derive from std::exception, so a handler for that type alone would let it
  // through.
  provider.SetSendingHook([](const std::string&, const nlohmann::json&, bool) { throw 7; });
  old = std::cout.rdbuf(captured.rdbuf());
  EXPECT_NO_THROW(provider.Track("Error", {}, false));
  std::cout.rdbuf(old);
}

}  // namespace
