// The version check: asks the update service for the latest published version
// and, when it is newer than ours, reveals the update buttons of the interface
// with the new version in their hover text.
//
// The exchange never runs on the main thread: `VersionCheck` runs it on a
// worker, within the time limits of the service's settings, and hands the
// button changes to the main thread as one task. An empty update host (the
// default) turns the check off: nothing connects anywhere.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/Http.h"

class Form;

namespace Network::Updates {

// The program's own version.
inline constexpr char kOwnVersion[] = "1.5.0";
// How long the main loop waits between two checks.
inline constexpr std::chrono::milliseconds kCheckPeriod{300000};

// Major, minor and patch, compared in that order.
struct VersionNumber {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const VersionNumber&) const = default;
};

// "major.minor.patch": each part an unsigned decimal number after optional
// blanks, read up to its first other character. A part that is missing, does
// not begin with a digit or does not fit in 64 bits counts as 0.
VersionNumber ParseVersionString(const std::string& text);
bool VersionGreaterThan(const std::string& a, const std::string& b);

// The update service, a setting: its address (the update host, "name" or
// "name:port"); empty turns the check off.
struct UpdateService {
  std::string address;
  HttpLimits limits{std::chrono::milliseconds(3000), std::chrono::milliseconds(4000), 64 * 1024};
};

// The process-wide setting, read by every check; any thread.
void SetUpdateService(UpdateService service);
UpdateService GetUpdateService();

// The "version" text of a version document; throws the JSON library's
// exception for a text that is not JSON or has no "version" text.
std::string ReadVersionDocument(const std::string& body);

// The latest published version ("version" of the service's "/versions.json").
// Throws on every failure: no service set, the exchange, a status other than
// 200 (Network::VexceptionStatus), a document without a "version" text.
std::string GetVersionNumber();

// Main thread: when `latest` is newer than our version, every "updates_button"
// below `root` is drawn, told the version and given the hover text
// "Update Available(v<ours>->v<latest>)". Nothing changes otherwise.
void ShowNewVersion(const std::shared_ptr<Form>& root, const std::string& latest);

// Hands a task to the thread that owns the form tree (the Timeline's Add).
using PostTask = std::function<void(std::function<void()>)>;

// One check on the calling thread, which must not be the main thread: the
// version is fetched and, when it is newer, one task that calls ShowNewVersion
// is posted. Never throws: a failure is written to the standard output and
// nothing is posted. Does nothing while no service is set.
void CheckNewVersion(const std::shared_ptr<Form>& root, const PostTask& post);

// The checks of a running program: one at start-up and one every period from
// the main loop, each on a worker thread. At most one check runs at a time.
class VersionCheck {
 public:
  explicit VersionCheck(PostTask post, std::chrono::milliseconds period = kCheckPeriod);
  // Waits for a running check, which its time limits bound.
  ~VersionCheck();

  VersionCheck(const VersionCheck&) = delete;
  VersionCheck& operator=(const VersionCheck&) = delete;

  // Starts a check of `root` now, unless one is running or no service is set.
  void Start(std::shared_ptr<Form> root);
  // Main loop, once per frame: the first call starts the period; a call after
  // the period has passed starts it again and starts a check.
  void Poll(const std::shared_ptr<Form>& root);
  bool Running() const { return running_.load(std::memory_order_acquire); }
  // Waits until no check runs.
  void Wait();

 private:
  PostTask post_;
  std::chrono::milliseconds period_;
  std::chrono::steady_clock::time_point stamp_{};
  bool stamped_ = false;
  std::atomic<bool> running_{false};
  std::mutex worker_mutex_;
  std::thread worker_;
};

}  // namespace Network::Updates
