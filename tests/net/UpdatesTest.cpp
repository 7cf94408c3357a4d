// The version check against a local TLS update service: the update button of
// the shipped universe, revealed through the Timeline with the hover text the
// tooltip reads; every failure leaves the tree as it was, within the limits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <sstream>
#include <utility>
#include <vector>

#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/CoreFiles.h"
#include "net/ServiceTestSupport.h"
#include "net/Updates.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"
#include "ui/ImageFile.h"

namespace {

using namespace std::chrono_literals;
using Network::Updates::CheckNewVersion;
using Network::Updates::ParseVersionString;
using Network::Updates::UpdateService;
using Network::Updates::VersionCheck;
using Network::Updates::VersionGreaterThan;
using Network::Updates::VersionNumber;
using vlt::test::HttpTestServer;

// What the user sees of one update button: whether it is drawn, the version
// it was told, and the text the tooltip shows on hover (the first "data" of
// the injector of the quad's sequence named "hover_entered").
struct ButtonState {
  // Held as the form's own text, "true" or "false", so a missing or odd word shows up in a failed
  // comparison.
  std::string renderable;
  std::string version;
  std::string hover;
  bool operator==(const ButtonState&) const = default;
};

// Lets GoogleTest print both states when a comparison fails. It has to stand in the namespace of
// ButtonState to be found.
std::ostream& operator<<(std::ostream& out, const ButtonState& state) {
  return out << "{" << state.renderable << ", " << state.version << ", " << state.hover << "}";
}

// Goes from the button to its panel, quad and hover sequence, taking the version from the panel
// and "renderable" from the quad. No step checks for null, so the button must have the full tree.
ButtonState ReadButton(const std::shared_ptr<Form>& button) {
  const std::shared_ptr<Form> panel = button->GetSharedFormByType("panel_single");
  const std::shared_ptr<Form> quad = panel->GetSharedFormByType("quad_compact");
  const std::shared_ptr<Form> hover = quad->GetSequenceWithName("hover_entered");
  return {vlt::FirstWord(*quad->GetSharedFormByType("renderable")),
          vlt::FirstWord(*panel->GetSharedFormByType("version")),
          vlt::FirstWord(*hover->GetSharedFormByType("injector")->GetSharedFormByType("data"))};
}

// The state in which the component is loaded, before any check has changed it.
const ButtonState kHidden{"false", "", "Update Available"};
// The hover text names the running version, 1.5.0, before the arrow and the offered one after it,
// so the expected texts depend on the program's own version.
const ButtonState kRevealed{"true", "1.5.1", "Update Available(v1.5.0->v1.5.1)"};

TEST(VersionNumbers, PartsReadAsNumbers) {
  const struct {
    const char* text;
    // Three parts are split at dots and read separately. Blanks before a number and text after it
    // are ignored, so " 3. 1.4rc2" gives 3, 1, 4. A part that is missing, empty, signed or starts
    // with a letter counts as 0, while the parts after it are still read: "v1.6.0" gives 0, 6, 0.
    // A fourth part is dropped. The largest 64-bit value is kept, and one more gives 0 instead of
    // wrapping or stopping at the maximum.
    VersionNumber number;
  } cases[] = {
      {"1.5.0", {1, 5, 0}},
      {"1.10.0", {1, 10, 0}},
      {"2", {2, 0, 0}},
      {"1.5", {1, 5, 0}},
      {"v1.6.0", {0, 6, 0}},
      {" 3. 1.4rc2", {3, 1, 4}},
      {"1.2.3.4", {1, 2, 3}},
      {"", {0, 0, 0}},
      {"1..7", {1, 0, 7}},
      {"-1.+2.3", {0, 0, 3}},
      {"18446744073709551615.1.1", {18446744073709551615ull, 1, 1}},
      {"18446744073709551616.1.1", {0, 1, 1}},
  };
  // The quotes keep the empty text and leading blanks visible in a failure message.
  for (const auto& c : cases)
    EXPECT_EQ(ParseVersionString(c.text), c.number) << '"' << c.text << '"';
}

TEST(VersionNumbers, NewerComparesPartByPart) {
  // All are compared with 1.5.0. "1.10.0" is newer because 10 > 5 as numbers, though as text it
  // would sort lower. "1.5" reads as 1.5.0 and is equal, so not newer. "v1.6.0" reads as 0.6.0 and
  // loses on the first part. "1.6.0-beta" reads as 1.6.0, so the suffix does not hold it back.
  const struct {
    const char* latest;
    bool newer;
  } cases[] = {{"1.5.1", true},  {"1.5.0", false},  {"1.10.0", true},
               {"1.4.9", false}, {"0.9.99", false}, {"2", true},
               {"1.5", false},   {"v1.6.0", false}, {"1.6.0-beta", true}};
  for (const auto& c : cases) EXPECT_EQ(VersionGreaterThan(c.latest, "1.5.0"), c.newer) << c.latest;
}

class VersionCheckTest : public vlt::test::ServiceFixture {
 protected:
  // Embedded is static state shared by the whole program, so it is filled once for the suite and
  // emptied after it.
  static void SetUpTestSuite() { CoreFiles::Embedded = CoreFiles::Embed(); }
  static void TearDownTestSuite() { CoreFiles::Embedded.reset(); }
  void TearDown() override {
    // The service setting is static too: left in place, it would point the next test at a server
    // that is gone.
    Network::Updates::SetUpdateService({});
    ServiceFixture::TearDown();
  }

  // Must run before a check starts. It sets just the address and the transfer limit; the connect
  // limit keeps its default.
  static void UseService(const HttpTestServer& server,
                         std::chrono::milliseconds transfer = 6000ms) {
    UpdateService service;
    service.address = Address(server);
    service.limits.transfer = transfer;
    Network::Updates::SetUpdateService(service);
  }

  // The universe's button component, loaded as the universe loads it.
  static std::shared_ptr<Form> LoadButton() {
    // Each call loads the component anew, so two buttons in one tree share no forms.
    vlt::Converter converter;
    return converter.LoadAndInit("forms/components/updates_button.vlt", "", nullptr);
  }
};

TEST_F(VersionCheckTest, StartUpRevealsTheUpdateButtonInALaterFrame) {
  std::unique_ptr<HttpTestServer> server = StartServer({200, R"({"version":"1.5.1"})"});
  UseService(*server);

  // Building CoreUI starts the check by itself, so the server and the service setting have to be
  // in place by now.
  CoreUI core;
  const std::shared_ptr<Form> button = core.root->GetSharedFormByType("updates_button");
  ASSERT_TRUE(button) << "the universe includes the update button";
  const std::shared_ptr<Form> quad = button->GetSharedFormByType("quad_compact");
  EXPECT_TRUE(quad->GetSequenceWithName("hover_exited"));
  EXPECT_TRUE(quad->GetSequenceWithName("mouse")->GetSharedFormByTypeAndWord("plugin_call",
                                                                             "update", true));
  // After Wait the answer has arrived, but the change is only queued. ProcessTimeline applies it
  // on this thread, so the tree is never written by the worker while a frame reads it.
  core.version_check->Wait();
  EXPECT_EQ(ReadButton(button), kHidden) << "changed off the main thread";
  core.timeline->ProcessTimeline();
  EXPECT_EQ(ReadButton(button), kRevealed);

  const vlt::test::SeenRequest request(server->last_request());
  EXPECT_EQ(request.method + " " + request.target, "GET /versions.json");
  // The list is compared in order and in full, so a header that is added, dropped or moved fails
  // here.
  EXPECT_EQ(request.HeaderNames(),
            (std::vector<std::string>{"Host", "User-Agent", "Accept", "Content-Type"}));
  EXPECT_EQ(request.Header("Host"), Address(*server));
  EXPECT_EQ(request.Header("Accept"), "application/json");
  EXPECT_EQ(request.body, "");
}

// The button as the renderer draws it in the menu bar: nothing left of the
// tools until the check found a newer version, then the green "Update" pill,
// which is what a click there picks.
TEST_F(VersionCheckTest, TheRevealedButtonIsDrawnAndPickedInTheMenuBar) {
  std::unique_ptr<HttpTestServer> server = StartServer({200, R"({"version":"1.5.1"})"});
  UseService(*server);
  CoreUI core;
  const std::shared_ptr<Form> menu = core.root->GetSharedFormByTag("main_menu_engine");
  ASSERT_TRUE(menu && menu->GetSharedFormByType("updates_button"))
      << "the menu bar holds the update button";
  // Saved before the timeline has run. Even if the worker has already finished, its change is
  // still queued, so this file shows the hidden button.
  const std::string hidden = core.converter.SaveFile(menu, (dir_ / "hidden").string(), core);
  core.version_check->Wait();
  core.timeline->ProcessTimeline();
  const std::string revealed = core.converter.SaveFile(menu, (dir_ / "revealed").string(), core);

  // On a 640 x 360 window the menu bar spans y 0..16 (from the top) and the
  // button's panel x 506..540 and y 2..14.
  for (const auto& [file, shown] : {std::pair{hidden, false}, std::pair{revealed, true}}) {
    const std::string png = file + ".png";
    // The pick at 523,8 is the centre of the panel: (506 + 540) / 2 = 523 and (2 + 14) / 2 = 8.
    const vlt::test::ProcessResult result = vlt::test::RunProcess(
        {RENDER_PROBE_PATH, file, "--size", "640x360", "--png", png, "--pick", "523,8", "--ids"});
    ASSERT_EQ(result.exit_code, 0) << result.output;

    // The pick's form id comes first (after any "[i]" lines), then its panel
    // id, then "id type word" per form.
    std::istringstream lines(result.output);
    std::string line, picked, quad;
    // The empty body is intended: the loop stops with `line` holding the first line that is
    // neither blank nor a "[i]" line, which is the picked id.
    while (std::getline(lines, line) && (line.empty() || line[0] == '[')) {
    }
    picked = line;
    // Reads past the panel id, which is not needed.
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      // The leading space makes the match start at the type, after the id, so the text before the
      // first space is the id of the quad.
      if (line.find(" quad_compact update_button") != std::string::npos)
        quad = line.substr(0, line.find(' '));
    }
    // One comparison serves both files: the pick must hit the quad when it is shown and miss it
    // when it is hidden.
    EXPECT_EQ(picked == quad, shown) << file;

    ImageFile<unsigned char> picture;
    picture.load(png, false);
    ASSERT_TRUE(picture.is_loaded);
    int green = 0;
    int total = 0;
    // Samples 27 x 7 = 189 pixels, 4 in from the panel's left and right and 3 in from its top and
    // bottom, away from the edges.
    for (int y = 5; y <= 11; ++y) {
      for (int x = 510; x <= 536; ++x, ++total) {
        const std::uint32_t rgb = picture.getPixelRGB(x, y);
        // Red is in the lowest byte, then green, then blue. A pixel counts when green leads red by
        // more than 40 and blue by more than 20: (60, 120, 80) counts, while (90, 120, 80) does
        // not.
        const int r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
        green += g > r + 40 && g > b + 20;
      }
    }
    if (shown) {
      // More than 63 of the 189 pixels, which leaves room for the label drawn on the pill.
      EXPECT_GT(green, total / 3) << "the pill is green";
    } else {
      EXPECT_EQ(green, 0);
    }
  }
}

TEST_F(VersionCheckTest, OnlyANewerVersionChangesEveryButton) {
  // A button without "panel_single" comes first: its writes are skipped, the
  // others still change.
  auto root = std::make_shared<Form>("base");
  // The list of children needs the shared pointer to its owner, which exists only after
  // make_shared, so it is set here before any form is added.
  root->subforms.SetParent(root);
  const std::shared_ptr<Form> bare = root->AddForm(Form("updates_button"));
  const std::shared_ptr<Form> bare_hover = bare->AddForm(Form("sequence", "hover_entered"));
  // Repeats the nesting in which the hover text lies, with an empty text. ReadButton cannot read
  // this button because it has no panel, so its "data" is looked up directly below.
  bare_hover->AddForm(Form("injector"))
      ->AddForm(Form("tuple"))
      ->AddForm(Form("variable"))
      ->AddForm(Form("data", ""));
  const std::shared_ptr<Form> first = root->AddForm(LoadButton());
  // Lies one level deeper, inside a foreign "panel_single", so a search of the root's direct
  // children alone would miss it.
  const std::shared_ptr<Form> second = root->AddForm(Form("panel_single"))->AddForm(LoadButton());

  // None is newer than the running 1.5.0: "1.5" is equal to it and "v1.6.0" reads as 0.6.0.
  for (const char* latest : {"1.5.0", "1.5", "1.4.9", "v1.6.0"}) {
    Network::Updates::ShowNewVersion(root, latest);
    EXPECT_EQ(ReadButton(first), kHidden) << latest;
  }
  Network::Updates::ShowNewVersion(root, "1.10.0");
  const ButtonState newer{"true", "1.10.0", "Update Available(v1.5.0->v1.10.0)"};
  EXPECT_EQ(ReadButton(first), newer);
  EXPECT_EQ(ReadButton(second), newer);
  // The hover text is written even though the panel's version and the quad's "renderable" could
  // not be.
  EXPECT_EQ(vlt::FirstWord(*bare->GetSharedFormByType("data")),
            "Update Available(v1.5.0->v1.10.0)");

  // Revealed buttons stay revealed; a later newer version overwrites the texts.
  Network::Updates::ShowNewVersion(root, "1.5.0");
  EXPECT_EQ(ReadButton(first), newer);
  // 1.5.1 is older than the 1.10.0 on show but still replaces it, since the comparison is with the
  // running version and not with the one shown.
  Network::Updates::ShowNewVersion(root, "1.5.1");
  EXPECT_EQ(ReadButton(first), kRevealed);
}

TEST_F(VersionCheckTest, FailuresChangeNothingAndStayWithinTheLimits) {
  // The wrong-name server's root is trusted: only its name is wrong.
  const vlt::test::TlsFiles wrong_name =
      vlt::test::MakeTestCertificates(dir_ / "other", "DNS:elsewhere.test");
  // Stored under its own name beside test-root.pem, because copy_file without options fails when
  // the target exists.
  std::filesystem::copy_file(wrong_name.ca, dir_ / "certificate" / "other-root.pem");
  // The reverse case: the address fits, but this root is never copied into the certificate folder.
  const vlt::test::TlsFiles untrusted =
      vlt::test::MakeTestCertificates(dir_ / "untrusted", "IP:127.0.0.1");
  const struct {
    const char* name;
    HttpTestServer::Reply reply;
    const vlt::test::TlsFiles* server_files;
    // A part of the expected output, looked for with find, so the libraries' wording around it may
    // differ.
    const char* printed;
  } cases[] = {
      {"404", {404, R"({"version":"9.9.9"})"}, &tls_, "Unexpected response status: 404\n"},
      {"503", {503, ""}, &tls_, "Unexpected response status: 503\n"},
      {"not JSON", {200, "<html>9.9.9</html>"}, &tls_, "parse error"},
      {"no version", {200, R"({"latest":"9.9.9"})"}, &tls_, "'version' not found"},
      {"version not a text", {200, R"({"version":9.9})"}, &tls_, "must be string"},
      {"bad certificate", {200, R"({"version":"9.9.9"})"}, &untrusted, "certificate verify failed"},
      {"wrong host name",
       {200, R"({"version":"9.9.9"})"},
       &wrong_name,
       "certificate verify failed"},
      {"30-second stall", {200, R"({"version":"9.9.9"})", 30s}, &tls_, "timeout"},
  };
  // Where a reply offers 9.9.9, a check that overlooked the failure would find it newer than 1.5.0
  // and post a task.
  for (const auto& c : cases) {
    HttpTestServer server(*c.server_files);
    server.SetReply(c.reply);
    UseService(server, 1500ms);
    // A new tree for each case, so a change made by one cannot carry over into the next.
    std::shared_ptr<Form> root = std::make_shared<Form>("base");
    root->subforms.SetParent(root);
    const std::shared_ptr<Form> button = root->AddForm(LoadButton());
    int posted = 0;

    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    // The check is over when this call returns, which is why time and output are taken around it.
    // The callback only counts: a task posted by mistake is noticed without being run.
    CheckNewVersion(root, [&posted](std::function<void()>) { ++posted; });
    const auto waited = std::chrono::steady_clock::now() - start;
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(posted, 0) << c.name;
    EXPECT_EQ(ReadButton(button), kHidden) << c.name;
    // Both limits add up to 4.5 s. The 15 s bound allows for slow machines and is still half of
    // the 30 s stall.
    EXPECT_LT(waited, 15s) << c.name << ": the limits are 3 s to connect and 1.5 s to answer";
    EXPECT_NE(printed.find(c.printed), std::string::npos) << c.name << ": " << printed;
  }
}

TEST_F(VersionCheckTest, ChecksRunOnAWorkerOncePerPeriod) {
  // The service stalls: a caller that waited for it would still be waiting.
  std::unique_ptr<HttpTestServer> server = StartServer({200, R"({"version":"1.5.1"})", 30s});
  UseService(*server, 1000ms);
  std::vector<std::function<void()>> tasks;
  // Tasks are collected, not run. The vector is declared before `check`, so it outlives it, and it
  // is read only after Wait, when no worker can be adding to it.
  VersionCheck check([&tasks](std::function<void()> task) { tasks.push_back(std::move(task)); },
                     0ms);
  auto root = std::make_shared<Form>("base");

  check.Poll(root);
  EXPECT_FALSE(check.Running()) << "the first frame only starts the period";
  // With a period of 0 ms the second poll is already due, so it starts the worker.
  check.Poll(root);
  EXPECT_TRUE(check.Running()) << "the frame went on while the service stalls";
  // Both a poll and a direct start are ignored while a check is running, as the single request
  // below confirms.
  check.Poll(root);
  check.Start(root);
  // Returns once the 1000 ms limit has ended the stalled exchange. That is a failure, so no task
  // was queued.
  check.Wait();
  EXPECT_FALSE(check.Running());
  EXPECT_EQ(server->requests(), 1) << "one check at a time";
  EXPECT_TRUE(tasks.empty());

  // The stalled server still sleeps on its one connection: a second one answers.
  std::unique_ptr<HttpTestServer> answering = StartServer({200, R"({"version":"1.5.1"})"});
  UseService(*answering);
  // One poll is enough this time, since the period was started by the first poll above. The new
  // address is used by the same VersionCheck object.
  check.Poll(root);
  check.Wait();
  EXPECT_EQ(answering->requests(), 1);
  EXPECT_EQ(tasks.size(), 1u) << "a newer version is one task for the main thread";
}

}  // namespace
