// Usage analytics against a local TLS collector: the identity of the machine,
// the profile and the batches as they arrive, the queue file of undelivered
// batches and its replay at the next start, and the rules that keep reporting
// off by default and out of the program's way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "form/Global.h"
#include "net/AnalyticsProvider.h"
#include "net/ServiceTestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using vlt::test::FormField;
using vlt::test::HttpTestServer;
using vlt::test::SeenRequest;

// Sent in the profile and in the properties of each event; text printed by the provider must not
// contain it.
constexpr char kToken[] = "5ca1ab1e0ddba11c0ffee5eed0a7b00c";

// A file that cannot be opened gives an empty text, not an error.
std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Supplies a queue file path and settings that meet every condition for reporting: consent, a host
// and a token. A typical test starts a collector, configures a provider with its address, tracks
// events, and reads what arrived through Requests, Data and EventNames.
class AnalyticsTest : public vlt::test::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    // Only the folder is made, not the queue file, so tests can tell whether the provider created
    // one.
    fs::create_directories(dir_ / "logs");
    queue_file_ = dir_ / "logs" / "data.log";
  }

  Analytics::Settings SettingsFor(const std::string& host) const {
    Analytics::Settings settings;
    settings.report_usage = true;
    settings.service_host = host;
    settings.project_token = kToken;
    settings.queue_file = queue_file_.string();
    return settings;
  }

  // One request's JSON, checked to be sent as compact text with sorted keys
  // (the library writes objects in key order), in the form field "data".
  static json Data(const SeenRequest& request) {
    EXPECT_EQ(request.method, "POST");
    // The names are compared as a whole list in order, so a header added by the HTTP library fails
    // here too.
    EXPECT_EQ(request.HeaderNames(), (std::vector<std::string>{"Host", "User-Agent", "Accept",
                                                               "Content-Type", "Content-Length"}));
    EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.Header("Content-Length"), std::to_string(request.body.size()));
    // find stops at the first '&', so this also shows that the data field holds no bare '&' that
    // would end it early.
    EXPECT_EQ(request.body.substr(request.body.find('&')), "&verbose=1&ip=1");
    const std::string text = FormField(request.body, "data");
    const json data = json::parse(text);
    EXPECT_EQ(text, data.dump());
    return data;
  }

  // Keeps the order of the batch; an entry without "event" makes at() throw, which fails the test.
  static std::vector<std::string> EventNames(const json& batch) {
    std::vector<std::string> names;
    for (const json& event : batch) names.push_back(event.at("event"));
    return names;
  }

  static std::vector<SeenRequest> Requests(const HttpTestServer& server) {
    std::vector<SeenRequest> requests;
    for (const std::string& raw : server.all_requests()) requests.emplace_back(raw);
    return requests;
  }

  fs::path queue_file_;
};

TEST_F(AnalyticsTest, IdentityIsTheMachinesOwn) {
  // The same machine gives the same id; one without an Ethernet address a new
  // one on every run.
  bool has_ethernet = false;
  // Works out from sysfs whether the machine has a usable Ethernet address. Interface type 1 is
  // Ethernet, and an address is 17 characters plus the line end, hence 18; an address of zeros
  // does not count.
  for (const auto& entry : fs::directory_iterator("/sys/class/net")) {
    const std::string address = ReadFile(entry.path() / "address");
    has_ethernet |= ReadFile(entry.path() / "type") == "1\n" && address.size() == 18 &&
                    address != "00:00:00:00:00:00\n";
  }
  Analytics::Provider a;
  Analytics::Provider b;
  // Two providers play the part of two runs: their ids must match exactly when there is an
  // Ethernet address to derive them from.
  EXPECT_EQ(a.DistinctId() == b.DistinctId(), has_ethernet);
  // The id consists of decimal digits only, which the bucket check of the next test relies on when
  // it takes the last one.
  EXPECT_EQ(a.DistinctId().find_first_not_of("0123456789"), std::string::npos);
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(a.HostName(), names.nodename);
}

TEST_F(AnalyticsTest, ARunSendsTheProfileAndOneBatchEndingInShutdown) {
  std::unique_ptr<HttpTestServer> collector = StartServer({200, "1"});
  Analytics::Provider provider;
  provider.Configure(SettingsFor(Address(*collector)));

  // Sends the profile at once and also records "Running Veltra Engine" as the first event of the
  // batch.
  provider.ReportStart();
  // One event from the start plus these eight makes nine, one short of the ten that send a batch.
  for (int i = 1; i <= 8; ++i)
    provider.Track("Plugin call step_" + std::to_string(i), nullptr, false);
  EXPECT_EQ(collector->requests(), 1) << "only the profile so far: nine events wait";
  // This is the tenth event and also carries the flag that sends without waiting; the test with
  // three events further down shows the flag working alone.
  provider.Track("Shutdown Veltra Engine", nullptr, true);

  const std::vector<SeenRequest> requests = Requests(*collector);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/engage");
  EXPECT_EQ(requests[0].Header("Host"), Address(*collector));
  const json profile = Data(requests[0]);
  EXPECT_EQ(profile.at("$token"), kToken);
  EXPECT_EQ(profile.at("$distinct_id"), provider.DistinctId());
  const json& set = profile.at("$set");
  EXPECT_EQ(set.at("$hostname"), provider.HostName());
  // The last digit of the id modulo 2: an id ending in 7 gives 1, one ending in 4 gives 0, so an
  // id keeps its bucket.
  EXPECT_EQ(set.at("bucket"), (provider.DistinctId().back() - '0') % 2);
  EXPECT_EQ(set.at("version"), "1.5.0");
  EXPECT_EQ(set.at("os"), "Linux");
  EXPECT_EQ(set.at("is_dev"), false);

  EXPECT_EQ(requests[1].target, "/track");
  const json batch = Data(requests[1]);
  const std::vector<std::string> names = EventNames(batch);
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names.front(), "Running Veltra Engine");
  EXPECT_EQ(names.back(), "Shutdown Veltra Engine");
  const json& properties = batch[0].at("properties");
  // The whole object is compared, so a property added to events shows up here.
  EXPECT_EQ(properties, (json{{"token", kToken},
                              {"distinct_id", provider.DistinctId()},
                              {"is_dev", false},
                              {"version", "1.5.0"},
                              {"os", "Linux"}}));
  EXPECT_FALSE(fs::exists(queue_file_));
}

TEST_F(AnalyticsTest, TheTenthEventSendsTheBatchAndTheEleventhStartsAnother) {
  std::unique_ptr<HttpTestServer> collector = StartServer({200, "1"});
  Analytics::Provider provider;
  provider.Configure(SettingsFor(Address(*collector)));
  // Events 0 to 9 fill the first batch and leave in one request; event 10 waits in the next, so
  // the count stays at one.
  for (int i = 0; i < 11; ++i) provider.Track("event " + std::to_string(i), nullptr, false);
  ASSERT_EQ(collector->requests(), 1);
  const std::vector<std::string> names = EventNames(Data(Requests(*collector)[0]));
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names.front(), "event 0");
  EXPECT_EQ(names.back(), "event 9");
}

TEST_F(AnalyticsTest, PropertiesKeepNoPathsAndCannotReplaceTheIdentity) {
  std::unique_ptr<HttpTestServer> collector = StartServer({200, "1"});
  Analytics::Provider provider;
  provider.Configure(SettingsFor(Address(*collector)));
  // The token and os given here clash with the provider's own properties, and the provider's must
  // win. The path is cut to its last component.
  provider.Track("Load ONNX Model",
                 {{"filepath", "/home/ada/models/net.onnx"}, {"token", "mine"}, {"os", "mine"}},
                 false);
  // Paths are also found inside running text, in Unix and Windows form, and the quotes and
  // brackets around them stay.
  provider.Track(
      "Error", {{"error", "[!] Could not open '/srv/data/c.vlt' (see C:\\logs\\run.log)"}}, false);
  // The flag sends the three waiting events now, although the batch is not full.
  provider.Track("a&b=c+d %41", nullptr, true);

  const SeenRequest request = Requests(*collector).at(0);
  // The JSON text is one form field: '&', '=' and '+' of the event are encoded.
  EXPECT_EQ(std::count(request.body.begin(), request.body.end(), '&'), 2);
  const json batch = Data(request);
  EXPECT_EQ(batch[0].at("properties").at("filepath"), "net.onnx");
  EXPECT_EQ(batch[0].at("properties").at("token"), kToken);
  EXPECT_EQ(batch[0].at("properties").at("os"), "Linux");
  EXPECT_EQ(batch[1].at("properties").at("error"), "[!] Could not open 'c.vlt' (see run.log)");
  // %41 must come back as typed and not as "A": the percent sign is itself encoded, and decoding
  // happens once.
  EXPECT_EQ(batch[2].at("event"), "a&b=c+d %41");
}

TEST_F(AnalyticsTest, UndeliveredBatchesWaitAndGoInOneRequestAtTheNextStart) {
  {
    // Nothing listens on port 1: the collector is down.
    Analytics::Provider offline;
    offline.Configure(SettingsFor("127.0.0.1:1"));
    testing::internal::CaptureStdout();
    // Twenty events make two batches of ten; both fail to connect and end up in the same file, one
    // after the other.
    for (int i = 0; i < 20; ++i) offline.Track("event " + std::to_string(i), nullptr, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "an undelivered batch is not an error";
  }
  // The first provider is gone by now, so the next one can learn of these events only from this
  // file.
  const std::string queued = ReadFile(queue_file_);
  // Events are stored with a comma in front, so a batch can be appended without touching what is
  // already there. Dropping the first comma and adding brackets turns ",{..},{..}" into the array
  // "[{..},{..}]".
  ASSERT_EQ(queued.front(), ',');
  EXPECT_EQ(queued.find('\n'), std::string::npos);
  const json items = json::parse("[" + queued.substr(1) + "]");
  EXPECT_EQ(items.size(), 20u);
  struct stat status {};
  ASSERT_EQ(stat(queue_file_.c_str(), &status), 0);
  // st_mode also holds the file type, which the mask removes before the permissions are compared.
  EXPECT_EQ(status.st_mode & 0777, 0600u) << "the queue file is the user's alone";

  std::unique_ptr<HttpTestServer> collector = StartServer({200, "1"});
  Analytics::Provider next_run;
  next_run.Configure(SettingsFor(Address(*collector)));
  // Replays the queue before sending the profile. The start event of this run stays in memory,
  // since its batch is not full, so two requests are expected.
  next_run.ReportStart();
  const std::vector<SeenRequest> requests = Requests(*collector);
  ASSERT_EQ(requests.size(), 2u) << "the queue, then the profile";
  EXPECT_EQ(requests[0].target, "/track");
  const std::vector<std::string> names = EventNames(Data(requests[0]));
  ASSERT_EQ(names.size(), 20u);
  // The order of recording is kept across both batches.
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(names[static_cast<std::size_t>(i)], "event " + std::to_string(i));
  EXPECT_FALSE(fs::exists(queue_file_)) << "accepted, so deleted";
}

TEST_F(AnalyticsTest, RefusedRequestsReplaceNothingAndNeverShowTheToken) {
  std::unique_ptr<HttpTestServer> collector = StartServer({500, "no"});
  Analytics::Provider provider;
  provider.Configure(SettingsFor(Address(*collector)));
  // Put in place before any request, so the test sees both a refused batch being appended and a
  // refused replay deleting the file. The temporary stream closes at the end of the statement, so
  // the text is on disk by then.
  std::ofstream(queue_file_) << R"(,{"event":"queued","properties":{}})";

  testing::internal::CaptureStdout();
  // Three requests follow, each answered with 500: the tenth Track sends a batch, Identify the
  // profile and Recall the queue. Unlike a collector that cannot be reached, a refusal is printed
  // and its batch is not queued.
  for (int i = 0; i < 10; ++i) provider.Track("event", {{"n", i}}, false);
  provider.Identify(nullptr);
  provider.Recall();
  const std::string printed = testing::internal::GetCapturedStdout();

  EXPECT_EQ(printed,
            "Unexpected response status: 500\nUnexpected response status: 500\nUnexpected response "
            "status: 500\n");
  EXPECT_EQ(collector->requests(), 3);
  EXPECT_EQ(ReadFile(queue_file_), R"(,{"event":"queued","properties":{}})")
      << "a refused batch is dropped, and a refused queue stays for the next run";
  EXPECT_EQ(printed.find(kToken), std::string::npos);
}

TEST_F(AnalyticsTest, QueueFilesThatCanNeverBeAcceptedAreDropped) {
  std::unique_ptr<HttpTestServer> collector = StartServer({200, "1"});
  Analytics::Provider provider;
  provider.Configure(SettingsFor(Address(*collector)));
  // An empty file still costs one request, carrying an empty array. A file cut off inside an event
  // is not valid JSON even with brackets added, and 2 << 20 = 2097152 blanks exceed the accepted
  // size; these two are dropped with a message and without a request.
  const struct {
    const char* name;
    std::string content;
    int requests;
    bool message;
  } cases[] = {
      {"empty", "", 1, false},
      {"cut off", R"(,{"event":"queued","propert)", 0, true},
      {"too large", "," + std::string(2 << 20, ' '), 0, true},
  };
  for (const auto& c : cases) {
    std::ofstream(queue_file_) << c.content;
    // The server counts over all cases, so each one looks only at the difference.
    const int before = collector->requests();
    testing::internal::CaptureStdout();
    provider.Recall();
    EXPECT_EQ(testing::internal::GetCapturedStdout().empty(), !c.message) << c.name;
    EXPECT_EQ(collector->requests() - before, c.requests) << c.name;
    EXPECT_FALSE(fs::exists(queue_file_)) << c.name;
  }
  // %5B%5D is "[]" in percent-encoding, the body sent for the empty file.
  EXPECT_EQ(SeenRequest(collector->all_requests().at(0)).body, "data=%5B%5D&verbose=1&ip=1");
}

TEST_F(AnalyticsTest, AStalledCollectorHoldsTheCallerOnlyUntilTheLimit) {
  std::unique_ptr<HttpTestServer> collector = StartServer({200, "1", 30s});
  Analytics::Settings settings = SettingsFor(Address(*collector));
  settings.transfer_limit = 1000ms;
  Analytics::Provider provider;
  provider.Configure(settings);

  const auto start = std::chrono::steady_clock::now();
  // The tenth call sends the batch on the caller's own thread, so it is the one that has to wait.
  for (int i = 0; i < 10; ++i) provider.Track("event", nullptr, false);
  // 15 s lies well above the 3 + 1 = 4 s of the limits, to leave room for a slow machine, and well
  // below the 30 s given to the server.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s)
      << "the limits are 3 s to connect and 1 s to answer";
  // Running out of time counts as undelivered, not as refused, so the ten events go to the queue
  // file as they do when the collector is down.
  EXPECT_EQ(json::parse("[" + ReadFile(queue_file_).substr(1) + "]").size(), 10u)
      << "kept for the next start";
}

TEST_F(AnalyticsTest, CallersOnManyThreadsNeverShareABatch) {
  std::unique_ptr<HttpTestServer> collector = StartServer({200, "1"});
  Analytics::Provider provider;
  provider.Configure(SettingsFor(Address(*collector)));
  std::vector<std::thread> callers;
  // 4 threads with 25 events each make 100, exactly ten full batches, so nothing is left waiting
  // whatever the order of the calls.
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&provider, t] {
      for (int i = 0; i < 25; ++i) provider.Track("event", {{"thread", t}, {"i", i}}, false);
    });
  }
  // All callers must have finished before the requests are read, or batches could still be on
  // their way.
  for (std::thread& caller : callers) caller.join();

  // Thread and index together name one event. Ten batches of ten hold 100 entries, so 100
  // different pairs mean none was lost or sent twice.
  std::set<std::pair<int, int>> seen;
  for (const SeenRequest& request : Requests(*collector)) {
    const json batch = Data(request);
    EXPECT_EQ(batch.size(), 10u);
    for (const json& event : batch)
      seen.emplace(event["properties"]["thread"], event["properties"]["i"]);
  }
  EXPECT_EQ(collector->requests(), 10);
  EXPECT_EQ(seen.size(), 100u) << "every event once";
}

TEST_F(AnalyticsTest, NothingIsRecordedUnlessTheUserTurnedReportingOn) {
  // Consent, host and token are all required: after the defaults, each case lacks exactly one of
  // them.
  const struct {
    const char* name;
    bool report_usage;
    const char* host;
    const char* token;
  } cases[] = {
      {"defaults", false, "", ""},
      {"no consent", false, "127.0.0.1:1", kToken},
      {"no host", true, "", kToken},
      {"no token", true, "127.0.0.1:1", ""},
  };
  for (const auto& c : cases) {
    Analytics::Provider provider;
    Analytics::Settings settings = SettingsFor(c.host);
    // SettingsFor turns consent on and fills in the token, so both are overwritten with the values
    // of the case.
    settings.report_usage = c.report_usage;
    settings.project_token = c.token;
    provider.Configure(settings);
    int calls = 0;
    // The three hooks count into one number, so a call through any of them makes the case fail.
    provider.track_hook = [&calls](std::string, json, bool) { ++calls; };
    provider.identify_hook = [&calls](json) { ++calls; };
    provider.recall_hook = [&calls] { ++calls; };
    provider.ReportStart();
    // The flag asks for immediate sending and ten events would fill a batch, so either trigger
    // would show if reporting were on.
    for (int i = 0; i < 10; ++i) provider.Track("event", nullptr, true);
    EXPECT_FALSE(provider.IsReporting()) << c.name;
    EXPECT_EQ(calls, 0) << c.name;
  }
  EXPECT_FALSE(Global::Analytics.IsReporting());
  EXPECT_FALSE(fs::exists(queue_file_));
}

TEST_F(AnalyticsTest, AFailingHookIsPrintedAndTheCallerGoesOn) {
  Analytics::Provider provider;
  // The settings are complete because a provider that is not reporting would not call its hooks at
  // all.
  provider.Configure(SettingsFor("127.0.0.1:1"));
  provider.track_hook = [](std::string, json, bool) { throw std::runtime_error("offline"); };
  // An int carries no message, so a fixed line is printed for it, while the std::runtime_error
  // above is printed with its own text.
  provider.identify_hook = [](json) { throw 7; };
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(provider.Track("Error", nullptr, false));
  EXPECT_NO_THROW(provider.Identify(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "offline\nA usage report failed\n");
}

}  // namespace
