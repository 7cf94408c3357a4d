// Data pipes: "pipe" forms below the "network" form fetched from a local
// server off the main thread, their JSON replies put under "input" by a
// Timeline task, and their "timeline" forms queued.
#include <gtest/gtest.h>

#include <thread>

#include "form/Form.h"
#include "form/FormFields.h"
#include "support/ApiServer.h"
#include "support/HttpTestServer.h"
#include "support/TestSupport.h"

namespace {

using vlt::test::ApiServer;
using vlt::test::HttpTestServer;

class DataPipes : public ::testing::Test {
 protected:
  DataPipes() : server(std::nullopt), network(server.master->network) {
    server.master->pipe_limits.transfer = std::chrono::milliseconds(2000);
  }

  // A pipe to the local server; the tag children switch what it has.
  std::shared_ptr<Form> AddPipe(const std::string& protocol, bool enabled, bool with_input = true,
                                std::optional<float> timer = std::nullopt) {
    Form pipe("pipe", "test");
    pipe.AddForm(Form("protocol", protocol));
    pipe.AddForm(Form("host", "127.0.0.1"));
    pipe.AddForm(Form("port", http.port_text()));
    pipe.AddForm(Form("path", "/values.json"));
    if (enabled) pipe.AddForm(Form("enabled"));
    if (with_input) pipe.AddForm(Form("input"));
    if (timer) pipe.AddForm(Form("timer", *timer));
    // Each reply queues a transform that adds a "pipe_marker" to the universe.
    Form timeline("timeline");
    Form& transform = *timeline.AddForm(Form("transform"));
    transform.AddForm(Form("insite"))->AddForm(Form("nil"));
    transform.AddForm(Form("effect"))->AddForm(Form("pipe_marker"));
    transform.AddForm(Form("outsite"))->AddForm(Form("nil"));
    transform.AddForm(Form("outsite_scope"))->AddForm(Form("type", "universe_content"));
    pipe.AddForm(timeline);
    return network->AddForm(pipe);
  }

  // Runs frames until the predicate holds (or gives up after a few seconds).
  bool FramesUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      server.Frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::size_t Markers() {
    return server.core.universe_content->GetAllSharedFormsByType("pipe_marker", false, false)
        .size();
  }

  HttpTestServer http;
  ApiServer server;
  std::shared_ptr<Form> network;
};

TEST_F(DataPipes, EnabledPipeReplyLandsUnderInputAndRunsItsTimeline) {
  ASSERT_TRUE(network);
  network->AddForm(Form("enabled"));
  http.SetReply({200, "{\"temperature\": 21.5}"});
  std::shared_ptr<Form> pipe = AddPipe("http", true, true, 100000.0f);
  std::shared_ptr<Form> input = pipe->GetSharedProperty("input");
  ASSERT_TRUE(FramesUntil([&] { return Markers() == 1; }));
  ASSERT_EQ(input->subforms.size(), 1);
  EXPECT_EQ(input->subforms[0].type, "json_object");
  EXPECT_TRUE(pipe->GetPropertyReference("timer").HasProperty("timestamp"));
  EXPECT_EQ(http.requests(), 1);

  // Not due again within its period.
  for (int i = 0; i < 5; ++i) server.Frame();
  EXPECT_EQ(http.requests(), 1);

  // A new reply of the same kind replaces the last; another kind goes beside it.
  pipe->GetSharedProperty("timer")->value[0] = 0.0f;
  http.SetReply({200, "{\"temperature\": 22}"});
  ASSERT_TRUE(FramesUntil([&] { return Markers() == 2; }));
  ASSERT_EQ(input->subforms.size(), 1);
  http.SetReply({200, "[1, 2, 3]"});
  ASSERT_TRUE(FramesUntil([&] { return input->subforms.size() == 2; }));
}

TEST_F(DataPipes, AnErrorAnswersJsonIsShownAsData) {
  network->AddForm(Form("enabled"));
  http.SetReply({404, "{\"error\": \"missing\"}"});
  std::shared_ptr<Form> pipe = AddPipe("http", true, true, 100000.0f);
  std::shared_ptr<Form> input = pipe->GetSharedProperty("input");
  ASSERT_TRUE(FramesUntil([&] { return Markers() == 1; }));
  ASSERT_EQ(input->subforms.size(), 1);
  const Form& reply = input->subforms[0];
  EXPECT_EQ(reply.type, "json_object");
  EXPECT_EQ(vlt::FirstWord(reply.GetPropertyReference("error").GetPropertyReference("json_string")),
            "missing");
}

TEST_F(DataPipes, PipesThatAreOffOrUnknownAreNeverFetched) {
  http.SetReply({200, "{\"v\": 1}"});
  // The network form is not enabled: nothing at all.
  std::shared_ptr<Form> off_network = AddPipe("http", true, true, 10.0f);
  for (int i = 0; i < 5; ++i) server.Frame();
  EXPECT_FALSE(off_network->GetPropertyReference("timer").HasProperty("timestamp"));

  network->AddForm(Form("enabled"));
  std::shared_ptr<Form> off = AddPipe("http", false, true, 10.0f);
  std::shared_ptr<Form> capitals = AddPipe("HTTP", true, true, 10.0f);
  for (int i = 0; i < 5; ++i) server.Frame();
  EXPECT_FALSE(off->GetPropertyReference("timer").HasProperty("timestamp"));
  // An unknown protocol word fetches nothing, though the pipe was due.
  EXPECT_TRUE(capitals->GetPropertyReference("timer").HasProperty("timestamp"));
  ASSERT_TRUE(FramesUntil(
      [&] { return http.requests() >= 1; }));  // only the enabled pipe of the first kind
  EXPECT_EQ(capitals->GetPropertyReference("input").subforms.size(), 0);
}

TEST_F(DataPipes, BadRepliesLeaveTheInputAsItWas) {
  network->AddForm(Form("enabled"));
  std::shared_ptr<Form> pipe = AddPipe("http", true, true, 0.0f);
  std::shared_ptr<Form> input = pipe->GetSharedProperty("input");

  vlt::test::CaptureOutput captured_err(std::cerr);
  http.SetReply({200, "not json at all"});
  ASSERT_TRUE(FramesUntil([&] { return http.requests() >= 2; }));
  http.SetReply({404, "not json either"});
  const int before = http.requests();
  ASSERT_TRUE(FramesUntil([&] { return http.requests() >= before + 2; }));
  const std::string printed = captured_err.Finish();
  EXPECT_EQ(input->subforms.size(), 0);
  EXPECT_EQ(Markers(), 0u);
  // Reported once, not once per fetch.
  std::size_t reports = 0;
  for (std::size_t at = 0; (at = printed.find("not JSON", at)) != std::string::npos; ++at)
    ++reports;
  EXPECT_EQ(reports, 1u) << printed;

  // A pipe without "input" fetches, but nothing changes and no timeline runs.
  http.SetReply({200, "{\"v\": 1}"});
  pipe->DeleteAllPropertiesByType("input");
  const int fetched = http.requests();
  ASSERT_TRUE(FramesUntil([&] { return http.requests() >= fetched + 2; }));
  EXPECT_EQ(Markers(), 0u);
}

}  // namespace
