/*
 * Turns the JSON settings file into a WebSettings record and hands its parts to their users.
 * ReadWebSettings starts from the defaults and lets ReadKey overwrite single fields;
 * ApplyWebSettings then passes one part to the version check and the other to Global::Analytics.
 */
#include "net/WebSettings.h"

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <type_traits>
#include <utility>

#include "form/Global.h"

namespace Network {
namespace {

using nlohmann::json;

// Reads one key into `target` when it has the right type; the value itself
// is never printed (it may be the token).
template <typename T>
void ReadKey(const json& document, const char* key, T& target, const std::filesystem::path& file) {
  const auto found = document.find(key);
  // A null counts as an absent key: the default stays, without a message.
  if (found == document.end() || found->is_null()) return;
  // Checked beforehand because get<T>() throws on a mismatch, and one bad key must not stop the
  // others from being read.
  const bool right_type = std::is_same_v<T, bool> ? found->is_boolean() : found->is_string();
  if (!right_type) {
    std::cerr << "[!] The setting \"" << key << "\" in " << file << " must be a "
              << (std::is_same_v<T, bool> ? "true or false" : "text") << "; it is ignored\n";
    return;
  }
  target = found->get<T>();
}

}  // namespace

WebSettings ReadWebSettings(const std::filesystem::path& file) {
  WebSettings settings;
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return settings;

  std::ostringstream text;
  std::ifstream in;
  // Only a regular file is read: a pipe or a device put there would block.
  if (std::filesystem::is_regular_file(file, error)) in.open(file, std::ios::binary);
  if (in) text << in.rdbuf();
  // With exceptions turned off, bad JSON gives a discarded value, which is not an object. A file
  // that was not opened leaves the text empty and ends the same way.
  const json document = json::parse(text.str(), nullptr, false);
  if (!in || !document.is_object()) {
    std::cerr << "[!] The settings file " << file
              << " is not a JSON object; the web services stay off\n";
    return settings;
  }
  ReadKey(document, "update_host", settings.updates.address, file);
  ReadKey(document, "analytics_host", settings.analytics.service_host, file);
  ReadKey(document, "analytics_token", settings.analytics.project_token, file);
  ReadKey(document, "report_usage", settings.analytics.report_usage, file);
  return settings;
}

void ApplyWebSettings(WebSettings settings, const std::string& queue_file) {
  Updates::SetUpdateService(std::move(settings.updates));
  // Must precede the move below, which hands the analytics settings over.
  settings.analytics.queue_file = queue_file;
  Global::Analytics.Configure(std::move(settings.analytics));
}

void LoadWebSettings(const std::filesystem::path& file, const std::string& queue_file) {
  ApplyWebSettings(ReadWebSettings(file), queue_file);
}

}  // namespace Network
