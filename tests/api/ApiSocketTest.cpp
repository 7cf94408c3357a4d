// The API server over a real IPC socket: one reply per request, parked
// replies for form queries and debugger stops, the eight contexts, and the
// reply rules of the router.
#include <gtest/gtest.h>
#include <nng/nng.h>
#include <nng/protocol/reqrep0/req.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>
#include <vector>

#include "api/ApiBudget.h"
#include "api/DispatchUI.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "support/ApiServer.h"
#include "support/TestSupport.h"
#include "transform/Timeline.h"

namespace {

using vlt::test::ApiClient;
using vlt::test::ApiServer;
using vlt::test::FormQuery;
using vlt::test::TextRequest;

std::string IpcPath(const std::string& url) {
  return url.substr(std::string("ipc://").size());
}

std::vector<std::shared_ptr<Form>> TextsInUniverse(ApiServer& server) {
  return server.core.universe_content->GetAllSharedFormsByType("text", false, false);
}

veltra::Vobj Request(std::uint64_t id, const std::string& type,
                     veltra::Opcode opcode = veltra::DEFAULT) {
  veltra::Vobj request;
  request.set_id(id);
  request.set_type(type);
  request.set_opcode(opcode);
  return request;
}

// The client's next reply carries the id and the opcode.
void ExpectReply(ApiClient& client, ApiServer& server, std::uint64_t id, veltra::Opcode opcode) {
  const veltra::Vobj reply = client.Receive(server);
  EXPECT_EQ(reply.id(), id);
  EXPECT_EQ(reply.opcode(), opcode);
}

TEST(ApiSocket, TextRequestIsAcknowledgedWithItsIdAloneAndShownOnce) {
  ApiServer server;
  ApiClient client(server.url);
  // The acknowledgement is the id and nothing else: field 1, varint 5.
  client.Send(TextRequest(5, "hi", "t1"));
  EXPECT_EQ(client.ReceiveBytes(server), std::string("\x08\x05", 2));
  server.Frame();

  auto texts =
      server.core.universe_content->SplitAndSearch("text=hi", server.core.universe_content);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(vlt::FirstWord(texts[0]->GetPropertyReference("API_class_type")), "Text");
  EXPECT_EQ(vlt::FirstWord(texts[0]->GetPropertyReference("API_object_uuid")), "t1");
  EXPECT_EQ(texts[0]->parent.lock(), server.core.universe_content);
}

TEST(ApiSocket, FormRepliesAlwaysCarryValidUtf8) {
  ApiServer server;
  ApiClient client(server.url);
  client.Request(TextRequest(5, "plain", "t1"), server);
  server.Frame();
  std::shared_ptr<Form> text = server.core.universe_content->GetSharedFormByType("text");
  // A valid word stays; stray, cut and overlong bytes become U+FFFD.
  text->word = {"caf\xC3\xA9",
                "a\xE9"
                "b",
                "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80"};
  text->AddForm(Form("child\xFF"));
  veltra::Vobj reply = client.Request(FormQuery(40, "text", true), server);
  ASSERT_EQ(reply.opcode(), veltra::RETURN);
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(std::vector<std::string>(reply.form().words().begin(), reply.form().words().end()),
            (std::vector<std::string>{"caf\xC3\xA9", "a" + r + "b", r + r, r + r, r + r + r}));
  bool found = false;
  for (const auto& child : reply.form().subforms()) found = found || child.type() == "child" + r;
  EXPECT_TRUE(found);
}

TEST(ApiSocket, IpcSocketIsOwnerOnly) {
  ApiServer server;
  struct stat status {};
  ASSERT_EQ(::stat(IpcPath(server.url).c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(ApiSocket, OpcodesAndTypeWordsDecideWhatHappens) {
  ApiServer server;
  ApiClient client(server.url);
  struct Case {
    veltra::Vobj request;
    std::size_t texts_after;
  };
  veltra::Vobj cloned = TextRequest(7, "clone");
  cloned.set_opcode(veltra::CLONE);
  veltra::Vobj forwarded = TextRequest(8, "forward");
  forwarded.set_opcode(veltra::FORWARD);
  veltra::Vobj removal = TextRequest(8, "ignored payload");
  removal.set_opcode(veltra::REMOVE);
  const Case cases[] = {
      {cloned, 0},              // CLONE: acknowledged, nothing made
      {Request(9, "text"), 0},  // type words are case-sensitive
      {Request(10, ""), 0},     // an empty type word
      {forwarded, 1},           // FORWARD routes like DEFAULT
      {removal, 0},             // REMOVE deletes id 8; its payload is not routed
  };
  for (const Case& c : cases) {
    vlt::test::CaptureOutput captured_out(std::cout);
    veltra::Vobj reply = client.Request(c.request, server);
    server.Frame();
    const std::string printed = captured_out.Finish();
    SCOPED_TRACE(c.request.type() + " opcode " + std::to_string(c.request.opcode()));
    EXPECT_EQ(reply.id(), c.request.id());
    EXPECT_EQ(reply.opcode(), veltra::DEFAULT);
    EXPECT_FALSE(reply.has_form());
    EXPECT_EQ(TextsInUniverse(server).size(), c.texts_after);
    const bool unknown = c.request.type() != "Text";
    EXPECT_EQ(
        printed.find(c.request.type() + " is not a valid operation type for the Veltra API") !=
            std::string::npos,
        unknown)
        << printed;
  }
}

TEST(ApiSocket, UnreadableRequestGetsOneReplyAndChangesNothing) {
  ApiServer server;
  ApiClient client(server.url);
  const std::string whole = TextRequest(5, "a text long enough to cut", "t1").SerializeAsString();
  const std::size_t before = server.core.universe_content->subforms.size();

  vlt::test::CaptureOutput captured_err(std::cerr);
  // Cut inside the name: the id was read before the parse failed.
  client.SendBytes(whole.substr(0, whole.size() - 4));
  veltra::Vobj reply = client.Receive(server);
  EXPECT_EQ(reply.id(), 5u);
  // Bytes that are no message at all: id 0.
  client.SendBytes(std::string("\xff\xff\xff", 3));
  EXPECT_EQ(client.Receive(server).id(), 0u);
  server.Frame();
  const std::string printed = captured_err.Finish();
  EXPECT_NE(printed.find("[!] A request of"), std::string::npos) << printed;
  EXPECT_EQ(server.core.universe_content->subforms.size(), before);
  // The context serves the next request as usual.
  EXPECT_EQ(client.Request(TextRequest(6, "after"), server).id(), 6u);
}

TEST(ApiSocket, FormQueryIsAnsweredByTheNextFrameWithTheFirstMatch) {
  ApiServer server;
  ApiClient client(server.url);
  client.Request(TextRequest(5, "hi", "t1"), server);
  client.Request(TextRequest(6, "hi", "second"), server);
  server.Frame();

  veltra::Vobj reply = client.Request(FormQuery(40, "text=hi"), server);
  EXPECT_EQ(reply.opcode(), veltra::RETURN);
  const auto first =
      server.core.universe_content->SplitAndSearch("text=hi", server.core.universe_content).front();
  EXPECT_EQ(reply.id(), vlt::FirstUuid(*first));
  EXPECT_EQ(reply.id() & 0xF, 0u);
  EXPECT_EQ(reply.form().type(), "text");
  EXPECT_EQ(reply.form().parent_name(), "universe_content");
  EXPECT_EQ(std::vector<std::string>(reply.form().words().begin(), reply.form().words().end()),
            std::vector<std::string>{"hi"});
  EXPECT_FALSE(reply.form().has_subform_data());
  EXPECT_EQ(reply.form().subforms_size(), 0);

  // With subform data: the whole subtree, children in their stored order.
  veltra::Vobj deep = client.Request(FormQuery(41, "text.API_object_uuid=t1", true), server);
  EXPECT_EQ(deep.form().type(), "API_object_uuid");
  EXPECT_EQ(deep.form().parent_name(), "text");
  veltra::Vobj whole = client.Request(FormQuery(42, "text=hi", true), server);
  ASSERT_EQ(whole.form().subforms_size(), static_cast<int>(first->subforms.size()));
  for (int i = 0; i < whole.form().subforms_size(); ++i) {
    EXPECT_EQ(whole.form().subforms(i).type(), first->subforms[i].type);
    EXPECT_EQ(whole.form().subforms(i).parent_name(), "text");
    EXPECT_TRUE(whole.form().subforms(i).has_subform_data());
  }

  vlt::test::CaptureOutput captured_out(std::cout);
  veltra::Vobj missing = client.Request(FormQuery(43, "text=nothing"), server);
  EXPECT_NE(captured_out.Finish().find("couldn't find form: text=nothing"), std::string::npos);
  EXPECT_EQ(missing.id(), 43u);
  EXPECT_EQ(missing.opcode(), veltra::DEFAULT);
  EXPECT_FALSE(missing.has_form());
}

TEST(ApiSocket, AFormQueryWhoseReplyWouldPassTheLimitIsAnsweredAsNotFoundWithAMessage) {
  ApiServer server;
  ApiClient client(server.url);
  client.Request(TextRequest(5, "rows", "t1"), server);
  server.Frame();
  // A million rows below the text: four megabytes of values and as many empty words.
  std::shared_ptr<Form> text = server.core.universe_content->GetSharedFormByType("text");
  Form rows("rows");
  rows.value.assign(1000000, 0.5f);
  rows.FusedResize(1000000, false, false, false, false);
  text->AddForm(std::move(rows));

  DispatchUI::SetFormReplyLimit(std::size_t{4} << 20);
  vlt::test::CaptureOutput err(std::cerr);
  for (const bool subforms : {true, false}) {
    const std::string path = subforms ? "text=rows" : "text.rows";
    veltra::Vobj refused = client.Request(FormQuery(44, path, true), server);
    EXPECT_EQ(refused.id(), 44u) << path;
    EXPECT_EQ(refused.opcode(), veltra::DEFAULT) << path;
    EXPECT_FALSE(refused.has_form()) << path;
  }
  EXPECT_NE(err.Finish().find("Form query \"text.rows\": its reply would take more than 4 MiB"),
            std::string::npos)
      << err.Finish();
  // The text alone fits; under the default limit the rows do too.
  EXPECT_EQ(client.Request(FormQuery(45, "text=rows"), server).opcode(), veltra::RETURN);
  DispatchUI::SetFormReplyLimit(DispatchUI::kDefaultFormReplyBytes);
  veltra::Vobj whole = client.Request(FormQuery(46, "text.rows", true), server);
  ASSERT_EQ(whole.opcode(), veltra::RETURN);
  EXPECT_EQ(whole.form().values_size(), 1000000);
}

TEST(ApiSocket, DebuggerStopWaitsForTheButtonWhileOtherClientsAreServed) {
  ApiServer server;
  ApiClient paused(server.url);
  ApiClient other(server.url);
  paused.Send(Request(77, "Text", veltra::STOP));
  EXPECT_FALSE(paused.TryReceive(server, 5));

  // The panel shows the stop.
  const auto& debugger = server.master->dispatcher.debugger;
  ASSERT_TRUE(debugger);
  EXPECT_EQ(vlt::FirstWord(debugger->GetPropertyReference("skip_form")), "false");
  EXPECT_EQ(vlt::FirstWord(*debugger->GetSharedFormByTag("state_text")), "Python Paused");

  // Other contexts keep serving meanwhile.
  EXPECT_EQ(other.Request(TextRequest(3, "meanwhile"), server).id(), 3u);
  EXPECT_FALSE(paused.TryReceive(server, 3));

  server.PressDebuggerButton("step_forward");
  veltra::Vobj reply = paused.Receive(server);
  EXPECT_EQ(reply.id(), 77u);
  EXPECT_EQ(reply.opcode(), veltra::FORWARD);

  // The stop button answers STOP and hides the panel.
  paused.Send(Request(78, "Text", veltra::STOP));
  EXPECT_FALSE(paused.TryReceive(server, 2));
  server.PressDebuggerButton("stop_debug");
  reply = paused.Receive(server);
  EXPECT_EQ(reply.id(), 78u);
  EXPECT_EQ(reply.opcode(), veltra::STOP);
  server.Frame();
  EXPECT_EQ(vlt::FirstWord(debugger->GetPropertyReference("skip_form")), "true");
}

TEST(ApiSocket, TheButtonsAnswerTheStopMadeLastThenTheOneBefore) {
  ApiServer server;
  ApiClient first(server.url);
  ApiClient second(server.url);
  first.Send(Request(1, "Text", veltra::STOP));
  EXPECT_FALSE(first.TryReceive(server, 2));
  second.Send(Request(2, "Text", veltra::STOP));
  EXPECT_FALSE(second.TryReceive(server, 2));

  server.PressDebuggerButton("step_forward");
  ExpectReply(second, server, 2, veltra::FORWARD);
  EXPECT_FALSE(first.TryReceive(server, 3));
  // The first client still waits, and the panel says so.
  const auto& debugger = server.master->dispatcher.debugger;
  EXPECT_EQ(vlt::FirstWord(debugger->GetPropertyReference("skip_form")), "false");
  EXPECT_EQ(vlt::FirstWord(*debugger->GetSharedFormByTag("state_text")), "Python Paused");
  server.PressDebuggerButton("stop_debug");
  ExpectReply(first, server, 1, veltra::STOP);
}

TEST(ApiSocket, StaleButtonPressNeitherAnswersAnotherRequestNorTheNextStop) {
  ApiServer server;
  ApiClient client(server.url);
  client.Send(Request(1, "Text", veltra::STOP));
  EXPECT_FALSE(client.TryReceive(server, 2));
  server.PressDebuggerButton("step_forward");
  EXPECT_EQ(client.Receive(server).id(), 1u);

  // A second press with no stop waiting writes into the old mailbox ...
  server.PressDebuggerButton("step_forward");
  server.Frame();
  // ... and the next ordinary request still gets its own acknowledgement.
  veltra::Vobj ordinary = client.Request(TextRequest(2, "plain"), server);
  EXPECT_EQ(ordinary.id(), 2u);
  EXPECT_EQ(ordinary.opcode(), veltra::DEFAULT);
  // The next stop waits for a new press.
  client.Send(Request(3, "Text", veltra::STOP));
  EXPECT_FALSE(client.TryReceive(server, 3));
  server.PressDebuggerButton("stop_debug");
  EXPECT_EQ(client.Receive(server).opcode(), veltra::STOP);
}

TEST(ApiSocket, MailboxEntriesGiveOneReplyFromTheFirstWithTheOpcodeWordExactly) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;  // (id word, opcode word)
    std::uint64_t id;
    veltra::Opcode opcode;
  };
  const Case cases[] = {
      {{{"12", "forward"}, {"13", "stop"}}, 12, veltra::FORWARD},
      {{{"12", "Forward"}}, 12, veltra::DEFAULT},
      {{{"12", "halt"}}, 12, veltra::DEFAULT},
      {{{"x12", "stop"}}, 0, veltra::STOP},  // not a decimal id: no target
      {{{"", "stop"}}, 0, veltra::STOP},
  };
  ApiServer server;
  ApiClient client(server.url);
  for (const Case& c : cases) {
    client.Send(Request(99, "Text", veltra::STOP));
    // The socket thread parks the stop in its own time: a loaded machine may need more than a
    // frame or two.
    std::shared_ptr<Form> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!out && std::chrono::steady_clock::now() < deadline) {
      EXPECT_FALSE(client.TryReceive(server, 2));
      for (const auto& work : server.master->socket.works) {
        if (work->state == NanoSocket::WAIT) out = work->socket_form->GetSharedProperty("out");
      }
    }
    ASSERT_TRUE(out);
    for (const auto& [id, opcode] : c.entries) {
      Form message("message");
      message.AddForm(Form("id", id));
      message.AddForm(Form("opcode", opcode));
      out->AddForm(message);
    }
    vlt::test::CaptureOutput captured_err(std::cerr);
    veltra::Vobj reply = client.Receive(server);
    captured_err.Finish();
    EXPECT_EQ(reply.id(), c.id);
    EXPECT_EQ(reply.opcode(), c.opcode);
    EXPECT_EQ(out->subforms.size(), 0);
  }
}

TEST(ApiSocket, FormQueryWithStopSendsTheQueryReplyAndTheButtonsAnswerLater) {
  ApiServer server;
  ApiClient client(server.url);
  client.Request(TextRequest(5, "hi"), server);
  veltra::Vobj query = FormQuery(50, "text=hi");
  query.set_opcode(veltra::STOP);
  veltra::Vobj reply = client.Request(query, server);
  EXPECT_EQ(reply.opcode(), veltra::RETURN);
  EXPECT_EQ(reply.form().type(), "text");
  // The panel is armed for that request.
  const auto& debugger = server.master->dispatcher.debugger;
  server.Frame();
  EXPECT_EQ(vlt::FirstWord(debugger->GetPropertyReference("skip_form")), "false");
  EXPECT_EQ(vlt::FirstWord(*debugger->GetSharedFormByTag("state_text")), "Python Paused");
  // An ordinary request meanwhile gets its own acknowledgement.
  EXPECT_EQ(client.Request(TextRequest(6, "next"), server).opcode(), veltra::DEFAULT);

  // The user's press answers the client's next wait, with the paused query's id.
  server.PressDebuggerButton("step_forward");
  server.Frame();
  client.Send(Request(51, "Text", veltra::STOP));
  ExpectReply(client, server, 50, veltra::FORWARD);
  // That ended the stop: the next one waits for a press of its own.
  client.Send(Request(52, "Text", veltra::STOP));
  EXPECT_FALSE(client.TryReceive(server, 3));
  server.PressDebuggerButton("stop_debug");
  ExpectReply(client, server, 52, veltra::STOP);
}

TEST(ApiSocket, EightClientsEachGetTheirOwnIds) {
  ApiServer server;
  constexpr int kClients = 8;
  constexpr int kMessages = 200;
  std::atomic<bool> stop{false};
  // The main loop runs beside the clients, as in the program.
  std::thread frames([&] {
    while (!stop) {
      server.Frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::thread> clients;
  std::atomic<int> mismatches{0};
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      nng_socket socket;
      nng_req0_open(&socket);
      nng_socket_set_ms(socket, NNG_OPT_RECVTIMEO, 5000);
      nng_dial(socket, server.url.c_str(), nullptr, 0);
      for (int i = 0; i < kMessages; ++i) {
        const std::uint64_t id =
            static_cast<std::uint64_t>(c) * 100000 + static_cast<std::uint64_t>(i) + 1;
        const std::string bytes = TextRequest(id, "x").SerializeAsString();
        char* data = nullptr;
        std::size_t size = 0;
        veltra::Vobj reply;
        if (nng_send(socket, const_cast<char*>(bytes.data()), bytes.size(), 0) != 0 ||
            nng_recv(socket, &data, &size, NNG_FLAG_ALLOC) != 0 ||
            !reply.ParseFromArray(data, static_cast<int>(size)) || reply.id() != id) {
          ++mismatches;
        }
        if (data) nng_free(data, size);
      }
      nng_close(socket);
    });
  }
  for (auto& client : clients) client.join();
  stop = true;
  frames.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(ApiSocket, StartingAgainReplacesTheSocketAndEveryContext) {
  ApiServer server;
  std::vector<NanoSocket::Work*> before;
  for (const auto& work : server.master->socket.works) before.push_back(work.get());
  const std::string second = vlt::test::FreshIpcUrl();
  server.master->Start(second);
  for (std::size_t i = 0; i < before.size(); ++i)
    EXPECT_NE(server.master->socket.works[i].get(), before[i]);
  ApiClient client(second);
  EXPECT_EQ(client.Request(TextRequest(4, "again"), server).id(), 4u);
}

TEST(ApiSocket, WithoutAServerTheNetworkStepDoesNothingAndShutdownIsSilent) {
  vlt::test::CaptureOutput captured_err(std::cerr);
  {
    ApiServer idle(std::nullopt);
    idle.Frame();
    EXPECT_FALSE(idle.master->socket.IsRunning());
  }
  {
    // A server with a client waiting at a stop closes without a message.
    ApiServer server;
    ApiClient client(server.url);
    client.Send(Request(1, "Text", veltra::STOP));
    client.TryReceive(server, 2);
  }
  EXPECT_EQ(captured_err.Finish(), "");
}

TEST(ApiSocket, AFailedListenThrowsTheSocketLibrarysError) {
  ApiServer server;
  ApiServer second(std::nullopt);
  try {
    second.master->Start(server.url.substr(0, 6) + "/nonexistent-folder/x/api.ipc");
    FAIL() << "listening in a missing folder succeeded";
  } catch (const nng::exception& error) {
    EXPECT_STREQ(error.who(), "nng_listen");
    EXPECT_NE(error.get_error(), 0);
  }
}

}  // namespace

// The budget in force for one test; the defaults come back afterwards.
struct BudgetOf {
  explicit BudgetOf(const vlt::api::ApiBudget& budget) { vlt::api::SetApiBudget(budget); }
  ~BudgetOf() { vlt::api::SetApiBudget(vlt::api::ApiBudget()); }
};

TEST(ApiSocket, RequestsOverTheApisBudgetAreRefusedWithAReplySayingWhy) {
  ApiServer server;
  ApiClient client(server.url);
  constexpr std::size_t kChar = vlt::api::kDrawnTextBytesPerCharacter;
  // Room for one text of 1,000 characters, and for two of them in all.
  const BudgetOf budget({64 << 10, 1100 * kChar, 2200 * kChar});
  const std::string thousand(1000, 'a');
  const veltra::Vobj first = TextRequest(1, thousand, "first");

  struct Case {
    const char* what;
    veltra::Vobj request;
    const char* refusal;  // empty: acknowledged with its id
  };
  veltra::Vobj huge = TextRequest(9, std::string(100 << 10, 'h'));
  veltra::Vobj long_text = TextRequest(8, std::string(1200, 'l'));
  veltra::Vobj long_prefix = TextRequest(7, "x");
  long_prefix.mutable_text()->mutable_prefix()->set_value(std::string(1200, 'p'));
  veltra::Vobj restyled = TextRequest(1, "");
  restyled.mutable_text()->clear_str_text();
  restyled.mutable_text()->mutable_font_size()->set_value(0.5f);
  veltra::Vobj stop = TextRequest(4, std::string(1200, 's'));
  stop.set_opcode(veltra::STOP);
  const Case cases[] = {
      {"a message past the budget of one", huge, "for one message; nothing was done."},
      {"a text past the budget of one object", long_text, "for one object; nothing was done."},
      {"a prefix counts with the words", long_prefix, "for one object"},
      {"a pause is refused before it waits", stop, "for one object"},
      {"the first text", first, ""},
      {"its resend takes the place of the first", TextRequest(1, thousand), ""},
      {"restyling keeps what the words take", restyled, ""},
      {"a second text", TextRequest(2, thousand), ""},
      {"a third passes the budget of all", TextRequest(3, thousand), "for all objects"},
  };
  vlt::test::CaptureOutput err(std::cerr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const veltra::Vobj reply = client.Request(c.request, server);
    if (*c.refusal == '\0') {
      EXPECT_EQ(reply.id(), c.request.id());
      EXPECT_TRUE(reply.name().empty());
    } else {
      EXPECT_EQ(reply.id(), 0u);
      EXPECT_EQ(reply.opcode(), veltra::DEFAULT);
      EXPECT_NE(reply.name().find("budget"), std::string::npos) << reply.name();
      EXPECT_NE(reply.name().find(c.refusal), std::string::npos) << reply.name();
    }
  }
  server.Frame();
  EXPECT_NE(err.Finish().find("for all objects; nothing was done"), std::string::npos);
  // Only what was acknowledged is shown.
  EXPECT_EQ(TextsInUniverse(server).size(), 2u);
  const veltra::Vobj resent = TextRequest(1, thousand);
  EXPECT_EQ(server.master->dispatcher.ledger.Total(),
            2 * vlt::api::ExpectedObjectBytes(resent, resent.ByteSizeLong()));

  // A removal makes room; so does clearing the universe.
  veltra::Vobj removal = Request(2, "Text", veltra::REMOVE);
  EXPECT_EQ(client.Request(removal, server).id(), 2u);
  EXPECT_EQ(client.Request(TextRequest(3, thousand), server).id(), 3u);
  EXPECT_EQ(client.Request(TextRequest(5, thousand), server).id(), 0u);
  EXPECT_EQ(client.Request(Request(6, "ClearUniverse"), server).id(), 6u);
  EXPECT_EQ(client.Request(TextRequest(5, thousand), server).id(), 5u);
  server.Frame();
  EXPECT_EQ(TextsInUniverse(server).size(), 1u);
}

// A requester on the IPC transport that writes the framing itself: the
// protocol header, then a message's type byte and its declared length.
class RawIpcRequester {
 public:
  explicit RawIpcRequester(const std::string& url) {
    const std::string path = url.substr(std::strlen("ipc://"));
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ADD_FAILURE() << "cannot connect to " << path;
      return;
    }
    const std::array<unsigned char, 8> hello{0, 'S', 'P', 0, 0x00, 0x30, 0, 0};  // request
    Write(hello.data(), hello.size());
    std::array<unsigned char, 8> answer{};
    EXPECT_EQ(::recv(fd_, answer.data(), answer.size(), MSG_WAITALL), 8);
  }
  ~RawIpcRequester() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawIpcRequester(const RawIpcRequester&) = delete;
  RawIpcRequester& operator=(const RawIpcRequester&) = delete;

  // A message of `bytes` declared, its request id and first bytes sent.
  void SendHeaderOf(std::uint64_t bytes) {
    std::array<unsigned char, 13 + 4096> frame{};
    frame[0] = 1;
    for (int i = 0; i < 8; ++i) frame[1 + i] = static_cast<unsigned char>(bytes >> (56 - 8 * i));
    frame[9] = 0x80;
    frame[12] = 1;
    Write(frame.data(), frame.size());
  }

  // Runs the server's frames until the peer closes the connection.
  bool ClosedByPeer(ApiServer& server) {
    for (int frame = 0; frame < 500; ++frame) {
      server.Frame();
      char byte = 0;
      const ssize_t got = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  void Write(const unsigned char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t sent = ::send(fd_, data, size, MSG_NOSIGNAL);
      if (sent <= 0) return;
      data += sent;
      size -= static_cast<std::size_t>(sent);
    }
  }

  int fd_ = -1;
};

TEST(ApiSocket, AMessageFarOverTheBudgetIsDroppedAsItArrivesAndTheServerGoesOn) {
  // A budget of 1 MiB for one message, in force as the server starts: the
  // socket takes a little more, so that a message just over the budget is
  // still refused with a reply, and drops what is far over it unread.
  const BudgetOf budget({1 << 20, std::size_t{1} << 30, std::size_t{1} << 30});
  ApiServer server;
  vlt::test::CaptureOutput err(std::cerr);
  {
    ApiClient client(server.url);
    const veltra::Vobj just_over = TextRequest(1, std::string((1 << 20) + 1000, 'j'));
    const veltra::Vobj reply = client.Request(just_over, server);
    EXPECT_EQ(reply.id(), 0u);
    EXPECT_NE(reply.name().find("for one message; nothing was done."), std::string::npos);
  }
  {
    // Sent by hand in the socket's framing: a library request socket in this
    // process would resend the dropped message and wait for it on closing.
    RawIpcRequester raw(server.url);
    raw.SendHeaderOf(8 << 20);
    EXPECT_TRUE(raw.ClosedByPeer(server)) << "the message is dropped as its length arrives";
  }
  ApiClient next(server.url);
  EXPECT_EQ(next.Request(TextRequest(3, "after"), server).id(), 3u);
  server.Frame();
  const std::string errors = err.Finish();
  EXPECT_NE(errors.find("over the socket's limit"), std::string::npos) << errors;
  EXPECT_EQ(TextsInUniverse(server).size(), 1u);
}

TEST(ApiBudget, TextsHaveAShareOfTheirOwnSoThatDataKeepsItsRoom) {
  constexpr std::size_t kChar = vlt::api::kDrawnTextBytesPerCharacter;
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // Room for two drawn texts of 1,000 characters, and for 100 MiB of anything.
  const vlt::api::ApiBudget budget{std::size_t{1} << 30, 64 * kMiB, 100 * kMiB, 2200 * kChar};
  vlt::api::ApiLedger ledger;
  const std::string thousand(1000, 'a');
  const auto admit = [&](const veltra::Vobj& request, std::size_t bytes) {
    return ledger.Admit(request, bytes, budget).value_or("");
  };
  const veltra::Vobj first = TextRequest(1, thousand), second = TextRequest(2, thousand);
  EXPECT_EQ(admit(first, first.ByteSizeLong()), "");
  EXPECT_EQ(admit(second, second.ByteSizeLong()), "");
  const veltra::Vobj third = TextRequest(3, thousand);
  EXPECT_NE(admit(third, third.ByteSizeLong()).find("for all texts"), std::string::npos);
  // Arrays are not held back by the texts' share, only by the whole budget.
  EXPECT_EQ(admit(Request(4, "Numpy"), 60 * kMiB), "");
  EXPECT_EQ(admit(Request(5, "Image"), 30 * kMiB), "");
  EXPECT_NE(admit(Request(6, "Image"), 30 * kMiB).find("for all objects"), std::string::npos);
  // An id sent again as another kind gives back its text's share.
  EXPECT_EQ(admit(Request(1, "Image"), 1 * kMiB), "");
  EXPECT_EQ(admit(third, third.ByteSizeLong()), "");
  ledger.Forget(4);
  EXPECT_EQ(admit(Request(6, "Image"), 30 * kMiB), "");
}

TEST(ApiSocket, ObjectsSentWithoutAnIdAddUpInTheBudget) {
  ApiServer server;
  ApiClient client(server.url);
  constexpr std::size_t kChar = vlt::api::kDrawnTextBytesPerCharacter;
  const BudgetOf budget({64 << 10, 1100 * kChar, 2500 * kChar});
  const std::string thousand(1000, 'a');
  EXPECT_EQ(client.Request(TextRequest(0, thousand), server).name(), "");
  EXPECT_EQ(client.Request(TextRequest(0, thousand), server).name(), "");
  EXPECT_NE(client.Request(TextRequest(0, thousand), server).name().find("for all objects"),
            std::string::npos);
  // A removal cannot name them: they stay counted.
  EXPECT_EQ(client.Request(Request(0, "Text", veltra::REMOVE), server).id(), 0u);
  EXPECT_NE(client.Request(TextRequest(0, thousand), server).name().find("for all objects"),
            std::string::npos);
  server.Frame();
  EXPECT_EQ(TextsInUniverse(server).size(), 2u);
}
