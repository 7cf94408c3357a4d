// "load_snapshot_from_file" with a recorded session (.vltx) in the running
// program's Host: the universe is cleared, then the recording is replayed
// through the API dispatcher.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "api/Master.h"
#include "commands/PluginManager.h"
#include "form/FormFields.h"
#include "host/HostFixture.h"
#include "support/ApiServer.h"
#include "support/Process.h"
#include "transform/Timeline.h"
#include "veltra/proto/snapshot.pb.h"

namespace {

// Texts returns the first word of each text form in the universe, in the order the search yields
// them. The test below compares the whole vector, so a leftover or doubled text fails it as surely
// as a missing one.
class SnapshotCommand : public vlt::test::HostFixture {
 protected:
  std::vector<std::string> Texts() {
    std::vector<std::string> words;
    for (const auto& text : core->universe_content->GetAllSharedFormsByType("text", false, false))
      words.push_back(vlt::FirstWord(*text));
    return words;
  }
};

TEST_F(SnapshotCommand, ARecordedSessionReplacesTheUniverse) {
  const std::filesystem::path folder = vlt::test::MakeTempDir("snapshot-command");
  veltra::Snapshot snapshot;
  *snapshot.add_vobj_pack() = vlt::test::TextRequest(1, "replayed");
  const std::string path = (folder / "session.vltx").string();
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the command opens it.
  std::ofstream(path, std::ios::binary) << snapshot.SerializeAsString();

  // A surviving "before" would make Texts differ from the single expected word. The marker has a
  // type the recording lacks, so its absence at the end shows clearing and not mere overwriting.
  core->universe_content->AddFormMove(Form("text", "before"));
  core->universe_content->AddFormMove(Form("marker"));
  // The command is sent by a transform that names the file.
  std::shared_ptr<Form> transform = core->universe_content->AddFormMove(Form("transform"));
  transform->AddFormMove(Form("snapshot_path", path));
  std::shared_ptr<Form> call =
      transform->AddFormMove(Form("plugin_call", "load_snapshot_from_file"));
  PluginManager(*core).CallPlugin(Form(*call));

  // The loop drives the timeline and the network itself until the replayed text arrives. The
  // deadline bounds the wait; on a timeout the expectation after the loop reports the texts found.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Texts() != std::vector<std::string>{"replayed"} &&
         std::chrono::steady_clock::now() < give_up) {
    core->timeline->ProcessTimeline();
    host->network->Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(Texts(), std::vector<std::string>{"replayed"});
  EXPECT_FALSE(core->universe_content->HasProperty("marker"));
  std::filesystem::remove_all(folder);
}

}  // namespace
