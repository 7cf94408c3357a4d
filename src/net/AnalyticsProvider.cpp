#include "net/AnalyticsProvider.h"

#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <utility>

#include "form/Global.h"

// Declared with the rest of the process-wide state; defined here so that only the users of the
// analytics code depend on it.
namespace Global {
::Analytics::Provider Analytics;
}  // namespace Global

namespace Analytics {

Provider::Provider() : random(0) {}

Provider::~Provider() = default;

void Provider::SetSendingHook(SendingHook hook) { sending_hook = std::move(hook); }

void Provider::Track(const std::string& event_name, const nlohmann::json& properties, bool flag) {
  if (!enabled || !sending_hook) return;
  try {
    sending_hook(event_name, properties, flag);
  } catch (const std::exception& e) {
    std::cout << e.what() << std::endl;
  } catch (...) {
    // A hook may throw something that is not an exception class; it carries no message.
    std::cout << "analytics: the sending hook failed" << std::endl;
  }
}

}  // namespace Analytics
