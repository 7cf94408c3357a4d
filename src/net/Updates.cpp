/*
 * Fetches the published version text and, when it beats kOwnVersion, changes the update buttons.
 * VersionCheck::Start, called directly or by Poll, launches a worker that runs CheckNewVersion; a
 * newer version is posted as a task that calls ShowNewVersion on the form tree's thread. The
 * service setting is process-wide and copied out under its own mutex. In VersionCheck, running_
 * tells whether a check is under way and worker_mutex_ guards the thread object.
 */
#include "net/Updates.h"

#include <cctype>
#include <charconv>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "form/Form.h"
#include "form/FormFields.h"

namespace Network::Updates {
namespace {

struct ServiceSetting {
  std::mutex mutex;
  UpdateService service;
};

ServiceSetting& Setting() {
  static ServiceSetting setting;
  return setting;
}

// One part of a version text: blanks, then the digits up to the first other
// character; 0 when there are none or they overflow.
std::uint64_t ReadPart(std::string_view part) {
  while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front())))
    part.remove_prefix(1);
  std::uint64_t number = 0;
  const std::from_chars_result read =
      std::from_chars(part.data(), part.data() + part.size(), number);
  return read.ec == std::errc() ? number : 0;
}

// The first form of each type along `path` below `form`, breadth-first; null
// when one is missing.
std::shared_ptr<Form> FollowTypes(std::shared_ptr<Form> form,
                                  std::initializer_list<const char*> path) {
  for (const char* type : path) {
    if (!form) return nullptr;
    form = form->GetSharedFormByType(type, false);
  }
  return form;
}

// Does nothing when the path breaks off, so a button that lacks one part still gets its other
// changes.
void SetWordAt(const std::shared_ptr<Form>& form, std::initializer_list<const char*> path,
               const std::string& word) {
  if (std::shared_ptr<Form> target = FollowTypes(form, path)) vlt::SetFirstWord(*target, word);
}

}  // namespace

VersionNumber ParseVersionString(const std::string& text) {
  const std::string_view all = text;
  const std::size_t p1 = all.find('.');
  const std::size_t p2 =
      p1 == std::string_view::npos ? std::string_view::npos : all.find('.', p1 + 1);
  VersionNumber number;
  number.major = ReadPart(all.substr(0, p1));
  if (p1 != std::string_view::npos)
    number.minor = ReadPart(all.substr(p1 + 1, p2 == std::string_view::npos ? p2 : p2 - p1 - 1));
  if (p2 != std::string_view::npos) number.patch = ReadPart(all.substr(p2 + 1));
  return number;
}

// Compares numbers, not text: "1.10.0" is greater than "1.9.0".
bool VersionGreaterThan(const std::string& a, const std::string& b) {
  return ParseVersionString(a) > ParseVersionString(b);
}

void SetUpdateService(UpdateService service) {
  ServiceSetting& setting = Setting();
  std::lock_guard<std::mutex> lock(setting.mutex);
  setting.service = std::move(service);
}

UpdateService GetUpdateService() {
  ServiceSetting& setting = Setting();
  std::lock_guard<std::mutex> lock(setting.mutex);
  return setting.service;
}

std::string ReadVersionDocument(const std::string& body) {
  return nlohmann::json::parse(body).at("version").get<std::string>();
}

std::string GetVersionNumber() {
  // One copy serves the whole request, so address and limits belong together even if the setting
  // changes meanwhile.
  const UpdateService service = GetUpdateService();
  if (service.address.empty()) throw std::runtime_error("No update service is set");
  const ServiceAddress address = ParseServiceAddress(service.address);

  HttpRequest request;
  request.target = "/versions.json";
  request.headers = {{"Host", address.authority},
                     {"User-Agent", "Boost.Beast/306"},
                     {"Accept", "application/json"},
                     {"Content-Type", "application/json"}};
  HttpResponse response;
  Https_call(address.host, request, response, service.limits, address.port);
  // Redirects are not followed: a 301 throws like any other status but 200.
  if (response.status != 200) throw VexceptionStatus(response.status);
  return ReadVersionDocument(response.body);
}

void ShowNewVersion(const std::shared_ptr<Form>& root, const std::string& latest) {
  if (!root || !VersionGreaterThan(latest, kOwnVersion)) return;
  const std::string hover = std::string("Update Available(v") + kOwnVersion + "->v" + latest + ")";
  for (const auto& button : root->GetAllSharedFormsByType("updates_button", false, false)) {
    SetWordAt(button, {"panel_single", "quad_compact", "renderable"}, "true");
    // The panel's frame stays hidden with its button: an empty frame says nothing.
    SetWordAt(button, {"panel_single", "skip_form"}, "false");
    SetWordAt(button, {"panel_single", "version"}, latest);
    for (const auto& sequence : button->GetAllSharedFormsByType("sequence", false, false)) {
      if (vlt::FirstWord(*sequence) != "hover_entered") continue;
      SetWordAt(sequence, {"injector", "tuple", "variable", "data"}, hover);
    }
  }
}

void CheckNewVersion(const std::shared_ptr<Form>& root, const PostTask& post) {
  try {
    // Asked first because GetVersionNumber throws without a service, which would print a message
    // at every check while the feature is off.
    if (GetUpdateService().address.empty()) return;
    std::string latest = GetVersionNumber();
    if (!VersionGreaterThan(latest, kOwnVersion)) return;
    // The task holds its own reference to `root`, so the form outlives the wait until the task
    // runs.
    post([root, latest = std::move(latest)] { ShowNewVersion(root, latest); });
  } catch (const std::exception& e) {
    std::cout << e.what() << std::endl;
  }
}

VersionCheck::VersionCheck(PostTask post, std::chrono::milliseconds period)
    : post_(std::move(post)), period_(period) {}

// The worker uses this object's members, and destroying a joinable std::thread ends the program,
// so the join must come first.
VersionCheck::~VersionCheck() {
  Wait();
}

void VersionCheck::Start(std::shared_ptr<Form> root) {
  if (GetUpdateService().address.empty()) return;
  std::lock_guard<std::mutex> lock(worker_mutex_);
  if (running_.load(std::memory_order_acquire)) return;
  // A finished worker is still joinable, and assigning over it would end the program. The join is
  // short, as lowering running_ is the worker's last step.
  if (worker_.joinable()) worker_.join();
  // Raised before the thread exists. Set afterwards, it could overwrite the false of a worker that
  // had already finished, and no later check would start.
  running_.store(true, std::memory_order_release);
  try {
    worker_ = std::thread([this, root = std::move(root)] {
      CheckNewVersion(root, post_);
      running_.store(false, std::memory_order_release);
    });
  } catch (const std::system_error& e) {
    // No worker exists to lower the flag, and leaving it raised would block every later Start.
    running_.store(false, std::memory_order_release);
    std::cout << "The version check could not start: " << e.what() << std::endl;
  }
}

// stamp_ and stamped_ have no lock, so calls must come from one thread. With a period of 300000
// ms, a call exactly that long after the stamp still returns; the next later one starts a check.
void VersionCheck::Poll(const std::shared_ptr<Form>& root) {
  const auto now = std::chrono::steady_clock::now();
  if (!stamped_) {
    stamp_ = now;
    stamped_ = true;
    return;
  }
  if (now - stamp_ <= period_) return;
  // Moves even when Start declines because a check is running, so the next attempt is a full
  // period away.
  stamp_ = now;
  Start(root);
}

// Holds the mutex while joining, so a Start on another thread waits too. The worker never takes
// this mutex and cannot deadlock with it.
void VersionCheck::Wait() {
  std::lock_guard<std::mutex> lock(worker_mutex_);
  if (worker_.joinable()) worker_.join();
}

}  // namespace Network::Updates
