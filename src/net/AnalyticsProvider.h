#pragma once

#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "form/RandomEngine.h"

namespace Analytics {

// The usage-analytics provider. This build sends nothing: the provider starts disabled and
// Track returns at once. A sending hook can be installed for a provider that is enabled.
class Provider {
 public:
  using SendingHook = std::function<void(const std::string&, const nlohmann::json&, bool)>;

  Provider();
  ~Provider();

  void Track(const std::string& event_name, const nlohmann::json& properties, bool flag);

  bool IsEnabled() const { return enabled; }
  void SetEnabled(bool on) { enabled = on; }
  void SetSendingHook(SendingHook hook);

 private:
  bool enabled = false;
  SendingHook sending_hook;
  // Identity draws of the provider never touch the engine behind form ids.
  RandomEngine random;
};

}  // namespace Analytics
