// The settings of the web services: off unless the user names the services,
// read from the settings file without ever echoing a value, and, with the
// defaults, no connection to anywhere.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "form/Form.h"
#include "form/Global.h"
#include "formfile/CoreFiles.h"
#include "net/WebSettings.h"
#include "support/LoopbackOnly.h"
#include "support/Process.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// These tests write small JSON settings files, read them back and check what reaches the update
// service and the analytics provider. Both keep their settings in state shared by the whole
// program, so a test that switches them on must switch them off again with ApplyWebSettings.
// kToken is a value placed in the files and then searched for in the printed messages. Connections
// are counted by the guard in LoopbackOnly.h, and a count taken before is compared with one taken
// after.
constexpr char kToken[] = "0ddba11c0ffee5eed0a7b00c5ca1ab1e";

class WebSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = vlt::test::MakeTempDir("veltra-settings"); }
  void TearDown() override { fs::remove_all(dir_); }

  // Each call replaces the same file, so it must be read before the next call. The temporary
  // stream closes at the end of its statement, so the text is on disk when the path is returned.
  fs::path Write(const std::string& text) const {
    const fs::path file = dir_ / "settings.json";
    std::ofstream(file) << text;
    return file;
  }

  fs::path dir_;
};

TEST_F(WebSettingsTest, EveryServiceIsOffByDefault) {
  // A missing file has to give the same result as settings that were never read.
  for (const Network::WebSettings& settings :
       {Network::WebSettings{}, Network::ReadWebSettings(dir_ / "missing.json")}) {
    EXPECT_EQ(settings.updates.address, "");
    EXPECT_EQ(settings.analytics.service_host, "");
    EXPECT_EQ(settings.analytics.project_token, "");
    EXPECT_FALSE(settings.analytics.report_usage);
  }
  // Looks at the live services as well, which holds only while no earlier test has left them
  // configured.
  EXPECT_EQ(Network::Updates::GetUpdateService().address, "");
  EXPECT_FALSE(Global::Analytics.IsReporting());
}

TEST_F(WebSettingsTest, TheDefaultsConnectNowhere) {
  // Filled before CoreUI is built and emptied after the inner block has destroyed it.
  CoreFiles::Embedded = CoreFiles::Embed();
  const long before = vlt::test::InternetConnects();
  {
    // Start-up's check, a frame's check and a check by hand.
    CoreUI core;
    // With a period of 0 ms the first poll starts the period, the second is due at once, and Start
    // asks without regard to it, so every way to begin a check is tried.
    Network::Updates::VersionCheck check([](std::function<void()>) {}, 0ms);
    check.Poll(core.root);
    check.Poll(core.root);
    check.Start(core.root);
    testing::internal::CaptureStdout();
    Network::Updates::CheckNewVersion(core.root, [](std::function<void()>) {});
    // An address that is not set is no error, so nothing is printed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(check.Running());

    // A whole run of usage reports.
    Global::Analytics.ReportStart();
    for (int i = 0; i < 25; ++i) Global::Analytics.Track("Plugin call step", nullptr, false);
    Global::Analytics.Track("Shutdown Veltra Engine", nullptr, true);
    // Runs whatever was queued, so a connection made from a queued task would be counted too.
    core.timeline->ProcessTimeline();
  }
  // Compared after the block, so connections made while CoreUI and the check are being destroyed
  // are included.
  EXPECT_EQ(vlt::test::InternetConnects(), before);
  CoreFiles::Embedded.reset();
}

TEST_F(WebSettingsTest, ReadsTheFileAndHandsItToTheServices) {
  // The unknown key "other" is passed over without spoiling the rest. The update host is only
  // stored here: no check is started, so nothing looks it up.
  const fs::path file = Write(std::string(R"({"update_host": "updates.example.org",
      "analytics_host": "127.0.0.1:8443", "analytics_token": ")") +
                              kToken + R"(",
      "report_usage": true, "other": [1, 2]})");
  Network::LoadWebSettings(file, (dir_ / "data.log").string());
  EXPECT_EQ(Network::Updates::GetUpdateService().address, "updates.example.org");
  EXPECT_TRUE(Global::Analytics.IsReporting());

  // Empty settings turn both services off, which also restores the defaults for the tests that
  // follow.
  Network::ApplyWebSettings({}, "");
  EXPECT_EQ(Network::Updates::GetUpdateService().address, "");
  EXPECT_FALSE(Global::Analytics.IsReporting());
}

TEST_F(WebSettingsTest, BadSettingsKeepTheirDefaultsAndAreNeverEchoed) {
  const struct {
    const char* name;
    // Every text contains kToken, so a message that quoted its input would be caught. The first
    // one breaks off inside "true".
    std::string text;
  } cases[] = {
      {"not JSON", std::string("{\"analytics_token\": \"") + kToken + "\", \"report_usage\": tru"},
      {"not an object", std::string("[\"") + kToken + "\"]"},
      {"wrong types", std::string("{\"analytics_host\": \"h\", \"analytics_token\": \"") + kToken +
                          "\", \"report_usage\": \"yes\", \"update_host\": 5}"},
      {"token not a text", std::string("{\"analytics_host\": \"h\", \"analytics_token\": [\"") +
                               kToken + "\"], \"report_usage\": true}"},
  };
  // In "wrong types" the host and token are good, but "yes" is not a boolean, so reporting stays
  // off. In "token not a text" reporting is asked for and a host is given, but the token keeps its
  // empty default, and that alone prevents reporting.
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    const Network::WebSettings settings = Network::ReadWebSettings(Write(c.text));
    const std::string printed = testing::internal::GetCapturedStderr();
    // The user must be told that something is wrong, but without the value itself.
    EXPECT_FALSE(printed.empty()) << c.name;
    EXPECT_EQ(printed.find(kToken), std::string::npos) << c.name;
    EXPECT_EQ(settings.updates.address, "") << c.name;
    // A provider of its own, so the shared Global::Analytics is not touched.
    Analytics::Provider provider;
    provider.Configure(settings.analytics);
    EXPECT_FALSE(provider.IsReporting()) << c.name;
  }
}

TEST(ServiceAddresses, NameHostAndPort) {
  const struct {
    const char* text;
    const char* host;
    const char* port;
    // The host loses its brackets and the authority keeps them: "[::1]:8443" gives "::1" and
    // "[::1]:8443". Without a port, 443 is used and left out of the authority. The bare "::1" is
    // taken as a whole address, not as a host and port, and gains brackets.
    const char* authority;
  } cases[] = {
      {"updates.example.org", "updates.example.org", "443", "updates.example.org"},
      {"127.0.0.1:8443", "127.0.0.1", "8443", "127.0.0.1:8443"},
      {"[::1]:8443", "::1", "8443", "[::1]:8443"},
      {"[::1]", "::1", "443", "[::1]"},
      {"::1", "::1", "443", "[::1]"},
  };
  for (const auto& c : cases) {
    const Network::ServiceAddress address = Network::ParseServiceAddress(c.text);
    EXPECT_EQ(address.host, c.host) << c.text;
    EXPECT_EQ(address.port, c.port) << c.text;
    EXPECT_EQ(address.authority, c.authority) << c.text;
  }
  // 0 and 65536 lie just outside the valid ports 1 to 65535. The others lack a host or port, have
  // stray text after the port or bracket, leave the bracket open, or hold a blank, "@" or "/".
  for (const char* bad : {"", ":443", "host:", "host:0", "host:65536", "host:44x", "[::1", "[::1]x",
                          "a b:1", "user@host", "host/path"}) {
    EXPECT_THROW(Network::ParseServiceAddress(bad), std::invalid_argument) << bad;
  }
}

// The guard every test program carries: the loopback addresses pass (and are
// counted), any other address ends the program before a packet leaves.
TEST(LoopbackOnly, OnlyTheLoopbackAddressesCanBeReached) {
  // Returns the result of connect, -1 on failure. For a refused address the guard ends the process
  // inside connect, so there is no return.
  const auto attempt = [](int family, const char* ip) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&address);
      in->sin_family = AF_INET;
      in->sin_port = htons(1);
      inet_pton(AF_INET, ip, &in->sin_addr);
      length = sizeof(sockaddr_in);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(1);
      inet_pton(AF_INET6, ip, &in6->sin6_addr);
      length = sizeof(sockaddr_in6);
    }
    const int fd = socket(family, SOCK_STREAM, 0);
    const int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    close(fd);
    return result;
  };
  const long before = vlt::test::InternetConnects();
  EXPECT_EQ(attempt(AF_INET, "127.0.0.1"), -1) << "nothing listens on port 1";
  EXPECT_EQ(attempt(AF_INET6, "::1"), -1);
  // Both attempts failed, yet both are counted: the guard counts calls, not connections made.
  EXPECT_EQ(vlt::test::InternetConnects(), before + 2);

  // This style runs the test program anew for each death test instead of only forking, which is
  // unreliable once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(attempt(AF_INET, "192.0.2.1"), "tests may reach only 127.0.0.1 and ::1");
  EXPECT_DEATH(attempt(AF_INET6, "2001:db8::1"), "tests may reach only 127.0.0.1 and ::1");
  EXPECT_DEATH(attempt(AF_INET, "127.0.0.2"), "tests may reach only 127.0.0.1 and ::1");
}

}  // namespace
