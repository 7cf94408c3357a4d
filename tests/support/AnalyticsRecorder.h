// Records the usage events the process-wide provider takes while it lives:
// reporting is turned on towards an address nothing answers, and the sender
// is replaced by the recording, so nothing leaves the process. Reporting is
// off again and the sender back when it goes.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "form/Global.h"
#include "net/AnalyticsProvider.h"

namespace vlt::test {

class AnalyticsRecorder {
 public:
  // Events whose name starts with `prefix` are kept (all with an empty one).
  explicit AnalyticsRecorder(std::string prefix = {}) : prefix_(std::move(prefix)) {
    // The hook is swapped while reporting is off: no call reads it then.
    previous_ = std::exchange(Global::Analytics.track_hook,
                              [this](std::string name, nlohmann::json properties, bool) {
                                if (name.rfind(prefix_, 0) == 0)
                                  events.emplace_back(std::move(name), std::move(properties));
                              });
    Analytics::Settings settings;
    settings.report_usage = true;
    settings.service_host = "127.0.0.1:1";
    settings.project_token = "test";
    Global::Analytics.Configure(std::move(settings));
  }
  ~AnalyticsRecorder() {
    Global::Analytics.Configure(Analytics::Settings{});
    Global::Analytics.track_hook = std::move(previous_);
  }
  AnalyticsRecorder(const AnalyticsRecorder&) = delete;
  AnalyticsRecorder& operator=(const AnalyticsRecorder&) = delete;

  // Name and properties, in the order taken.
  std::vector<std::pair<std::string, nlohmann::json>> events;

 private:
  std::string prefix_;
  std::function<void(std::string, nlohmann::json, bool)> previous_;
};

}  // namespace vlt::test
