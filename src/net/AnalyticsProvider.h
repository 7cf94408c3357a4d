// Usage analytics: the one process-wide provider (Global::Analytics) takes
// usage events and a profile of the machine from any part of the program and
// sends them to the analytics service, events ten to a request. A batch that
// cannot be delivered waits in the queue file and is sent at the next start.
//
// Reporting is off unless the user turns it on in the settings and names the
// service and its project token; until then every call returns at once and
// nothing is recorded, written or sent. Reporting never changes what the
// program does: a failure is written to the standard output and ignored.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace Analytics {

struct Settings {
  // The user's consent.
  bool report_usage = false;
  // The analytics service's address, "name" or "name:port".
  std::string service_host;
  // The project token, sent with every event and profile; never logged or shown.
  std::string project_token;
  // Undelivered batches wait here; empty keeps none.
  std::string queue_file;
  // Each exchange blocks its caller for at most about these two together.
  std::chrono::milliseconds connect_limit{3000};
  std::chrono::milliseconds transfer_limit{5000};
};

// The events of a queue file's text ("," and an event's JSON text, once per
// event, up to the first line break) as one JSON array text. Throws
// std::runtime_error for a text that could never be accepted.
std::string QueuedEvents(std::string_view file_text);

class Provider {
 public:
  // Builds the machine's identity; sends nothing.
  Provider();
  ~Provider();

  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  // Any thread. Turning reporting off drops the events not yet sent.
  void Configure(Settings settings);
  bool IsReporting() const;

  // Any thread; none of them throws. Each runs its hook on the caller's
  // thread under the provider's lock, so one call's requests and queue-file
  // writes never interleave with another's.
  // The event joins the pending batch, which is sent when it holds ten events
  // or when `flush` is true. `properties` is an object or null.
  void Track(std::string event, nlohmann::json properties, bool flush);
  // Sends the machine's profile at once.
  void Identify(nlohmann::json properties);
  // Sends the queue file of earlier runs, and deletes it once it is accepted.
  void Recall();
  // The start of a run: the queue file, "Running Veltra Engine", the profile.
  void ReportStart();

  // The senders the hooks call (under the lock).
  void MixpanelTrack(std::string event, nlohmann::json properties, bool flush);
  void MixpanelIdentify(nlohmann::json properties);
  void MixpanelRecall();

  const std::string& DistinctId() const { return distinct_id; }
  const std::string& HostName() const { return host_name; }

  // Bound to the senders by the constructor.
  std::function<void()> recall_hook;
  std::function<void(std::string, nlohmann::json, bool)> track_hook;
  std::function<void(nlohmann::json)> identify_hook;

 private:
  bool Reporting() const;
  // Runs a hook under the lock when reporting is on; its failure is
  // printed, never thrown.
  template <typename Call>
  void RunHook(const Call& call);

  // False while the constructor runs: calls made then do nothing.
  bool enabled = false;
  std::vector<nlohmann::json> pending;
  std::string distinct_id;
  std::string host_name;
  std::string version;
  std::string os;
  bool is_dev = false;
  Settings settings;
  mutable std::mutex mutex;
};

}  // namespace Analytics
