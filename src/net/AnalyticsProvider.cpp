#include "net/AnalyticsProvider.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "form/Global.h"
#include "form/RandomEngine.h"
#include "net/Http.h"
#include "net/Updates.h"

// Declared with the rest of the process-wide state; defined here so that only the users of the
// analytics code depend on it.
namespace Global {
::Analytics::Provider Analytics;
}  // namespace Global

namespace Analytics {
namespace {

using nlohmann::json;

constexpr std::size_t kBatchSize = 10;
// The queue file is sent whole in one request at the next start: a run that
// stays offline for long stops adding to it here.
constexpr std::uintmax_t kMaxQueueBytes = std::uintmax_t{1} << 20;
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

// Compact, keys in ascending byte order (the library's object order), UTF-8;
// bytes that are not UTF-8 become U+FFFD rather than failing the event.
std::string Dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The form encoding of a field value: everything but the unreserved
// characters as %XX, so '&', '=' and '+' in an event survive the trip.
std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      encoded.push_back(c);
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 0x0F]);
    }
  }
  return encoded;
}

// Every word of a text that holds a path separator keeps only what follows
// the last one: "/home/ada/models/net.onnx" becomes "net.onnx", in a
// "filepath" property as much as inside an error message.
std::string ReduceToFileName(const std::string& text) {
  static constexpr std::string_view kWordEnds = " \t\r\n\"'`()[]{}<>,;=";
  std::string reduced;
  reduced.reserve(text.size());
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of(kWordEnds, start);
    if (end == std::string::npos) end = text.size();
    const std::string_view word = std::string_view(text).substr(start, end - start);
    const std::size_t last = word.find_last_of("/\\");
    reduced += last == std::string_view::npos ? word : word.substr(last + 1);
    if (end < text.size()) reduced.push_back(text[end]);
    start = end + 1;
  }
  return reduced;
}

void ReduceToFileNames(json& value) {
  if (value.is_string()) {
    value = ReduceToFileName(value.get_ref<const std::string&>());
  } else if (value.is_structured()) {
    for (auto& item : value) ReduceToFileNames(item);
  }
}

// The caller's properties as an object without paths.
json CleanProperties(json properties) {
  if (!properties.is_object()) properties = json::object();
  ReduceToFileNames(properties);
  return properties;
}

// One POST of `data` as the form field "data"; returns the status. Transport
// failures throw.
unsigned Post(const Settings& settings, const std::string& target, const std::string& data) {
  const Network::ServiceAddress address = Network::ParseServiceAddress(settings.service_host);
  Network::HttpRequest request;
  request.method = "POST";
  request.target = target;
  request.headers = {{"Host", address.authority},
                     {"User-Agent", "Boost.Beast/306"},
                     {"Accept", "text/plain"},
                     {"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = "data=" + PercentEncode(data) + "&verbose=1&ip=1";
  Network::HttpResponse response;
  Network::Https_call(
      address.host, request, response,
      Network::HttpLimits{settings.connect_limit, settings.transfer_limit, kMaxReplyBytes},
      address.port);
  return response.status;
}

// Appends one undelivered batch; a file that cannot be written, or that has
// reached its size limit, loses the batch without a word. The file is the
// user's alone.
void AppendToQueue(const std::string& path, const std::string& piece) {
  if (path.empty()) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<std::uintmax_t>(status.st_size) + piece.size() <= kMaxQueueBytes) {
    std::size_t written = 0;
    while (written < piece.size()) {
      const ssize_t n = ::write(fd, piece.data() + written, piece.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
}

// The larger of the first two Ethernet addresses of the machine, each read as
// a 48-bit number; 0 when there is none.
std::uint64_t HardwareSeed() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return 0;
  std::uint64_t found[2] = {0, 0};
  int count = 0;
  for (const ifaddrs* entry = list; entry != nullptr && count < 2; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    if (link->sll_hatype != ARPHRD_ETHER || link->sll_halen != 6) continue;
    std::uint64_t number = 0;
    for (int i = 0; i < 6; ++i) number = (number << 8) | link->sll_addr[i];
    found[count++] = number;
  }
  ::freeifaddrs(list);
  return std::max(found[0], found[1]);
}

std::string NodeName() {
  utsname names{};
  if (::uname(&names) != 0) return "unknown";
  return names.nodename;
}

}  // namespace

std::string QueuedEvents(std::string_view file_text) {
  // The leading "," goes; the items end at the first line break.
  std::string_view items = file_text.substr(file_text.empty() ? 0 : 1);
  items = items.substr(0, items.find('\n'));
  std::string events = "[";
  events.append(items);
  events.push_back(']');
  if (!json::accept(events))
    throw std::runtime_error("The queue of usage events was damaged and is dropped");
  return events;
}

Provider::Provider() {
  pending.reserve(kBatchSize);
  recall_hook = [this] { MixpanelRecall(); };
  track_hook = [this](std::string event, json properties, bool flush) {
    MixpanelTrack(std::move(event), std::move(properties), flush);
  };
  identify_hook = [this](json properties) { MixpanelIdentify(std::move(properties)); };

  // The same machine gives the same id on every run; a machine without an
  // Ethernet address gets a new one each time (a seed of 0 draws from the
  // device).
  RandomEngine engine(HardwareSeed());
  distinct_id = std::to_string(engine.next());
  host_name = NodeName();
  version = Network::Updates::kOwnVersion;
  os = "Linux";
  enabled = true;
}

Provider::~Provider() = default;

void Provider::Configure(Settings new_settings) {
  std::lock_guard<std::mutex> lock(mutex);
  settings = std::move(new_settings);
  if (!Reporting()) pending.clear();
}

bool Provider::IsReporting() const {
  std::lock_guard<std::mutex> lock(mutex);
  return Reporting();
}

bool Provider::Reporting() const {
  return enabled && settings.report_usage && !settings.service_host.empty() &&
         !settings.project_token.empty();
}

template <typename Call>
void Provider::RunHook(const Call& call) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!Reporting()) return;
  try {
    call();
  } catch (const std::exception& e) {
    std::cout << e.what() << std::endl;
  } catch (...) {
    std::cout << "A usage report failed" << std::endl;
  }
}

void Provider::Track(std::string event, json properties, bool flush) {
  RunHook([&] { track_hook(event, properties, flush); });
}

void Provider::Identify(json properties) {
  RunHook([&] { identify_hook(properties); });
}

void Provider::Recall() {
  RunHook([&] { recall_hook(); });
}

void Provider::ReportStart() {
  Recall();
  Track("Running Veltra Engine", nullptr, false);
  Identify(nullptr);
}

void Provider::MixpanelTrack(std::string event, json properties, bool flush) {
  properties = CleanProperties(std::move(properties));
  properties["token"] = settings.project_token;
  properties["distinct_id"] = distinct_id;
  properties["is_dev"] = is_dev;
  properties["version"] = version;
  properties["os"] = os;
  pending.push_back(json{{"event", std::move(event)}, {"properties", std::move(properties)}});
  if (pending.size() < kBatchSize && !flush) return;

  std::string batch;
  for (const json& item : pending) {
    if (!batch.empty()) batch.push_back(',');
    batch += Dump(item);
  }
  pending.clear();

  // A batch that never reached the service waits for the next start; one the
  // service refused is dropped.
  unsigned status = 200;
  try {
    status = Post(settings, "/track", "[" + batch + "]");
  } catch (const std::exception&) {
    AppendToQueue(settings.queue_file, "," + batch);
  }
  if (status != 200) throw Network::VexceptionStatus(status);
}

void Provider::MixpanelIdentify(json properties) {
  properties = CleanProperties(std::move(properties));
  properties["$hostname"] = host_name;
  properties["is_dev"] = is_dev;
  properties["version"] = version;
  properties["os"] = os;
  properties["bucket"] = (distinct_id.back() - '0') % 2;
  const json profile{{"$token", settings.project_token},
                     {"$distinct_id", distinct_id},
                     {"$set", std::move(properties)}};
  const unsigned status = Post(settings, "/engage", Dump(profile));
  if (status != 200) throw Network::VexceptionStatus(status);
}

void Provider::MixpanelRecall() {
  namespace fs = std::filesystem;
  const fs::path file = settings.queue_file;
  std::error_code error;
  if (file.empty() || !fs::is_regular_file(file, error)) return;

  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    if (!in) return;
    if (fs::file_size(file, error) > kMaxQueueBytes + 1) {
      in.close();
      fs::remove(file, error);
      throw std::runtime_error("The queue of usage events was too large and is dropped");
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string events;
  try {
    events = QueuedEvents(text);
  } catch (const std::runtime_error&) {
    // It can never be accepted: sending it again every start would not help.
    fs::remove(file, error);
    throw;
  }
  const unsigned status = Post(settings, "/track", events);
  if (status != 200) throw Network::VexceptionStatus(status);
  fs::remove(file, error);
}

}  // namespace Analytics
