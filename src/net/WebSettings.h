// The outside services the program may talk to, as the user's settings file
// names them. Every address, and the analytics project token, is empty unless
// the user sets it, and an empty one keeps its feature off; usage reports
// also need the user's "report_usage": true.
//
// The settings file is one JSON object, every key optional:
//   {"update_host": "updates.example.org",
//    "analytics_host": "collector.example.org", "analytics_token": "…",
//    "report_usage": true}
#pragma once

#include <filesystem>
#include <string>

#include "net/AnalyticsProvider.h"
#include "net/Updates.h"

namespace Network {

struct WebSettings {
  Updates::UpdateService updates;
  Analytics::Settings analytics;
};

// A missing file gives the defaults. A file that cannot be read or parsed
// gives the defaults too, and a key of the wrong type keeps its default; each
// with a message on the standard error that names the file or the key, never
// a value.
WebSettings ReadWebSettings(const std::filesystem::path& file);

// Hands the settings to the version check and to Global::Analytics;
// `queue_file` is where undelivered usage events wait for the next start.
void ApplyWebSettings(WebSettings settings, const std::string& queue_file);

// Both, for the program's start-up, before the universe is loaded.
void LoadWebSettings(const std::filesystem::path& file, const std::string& queue_file);

}  // namespace Network
