#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "commands/CommandTestSupport.h"
#include "formfile/Converter.h"

namespace vlt::test {
namespace {

class FileLoader : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A form file of a universe holding `count` cubes, saved as the program saves one.
  std::string SavedUniverse(const std::string& name, int count) {
    auto content = Form::MakeRoot("universe_content");
    for (int i = 0; i < count; ++i) content->AddForm(Form("cube", static_cast<float>(i)));
    return vlt::Converter().SaveFile(content, (dir_ / name).string(), nullptr);
  }

  std::string Written(const std::string& name, const std::string& text) {
    std::ofstream((dir_ / name).string()) << text;
    return (dir_ / name).string();
  }

  std::filesystem::path dir_ = MakeTempDir("veltra-loader");
};

TEST_F(FileLoader, AFormFileIsAddedOnTheMainThreadAndThePanelCloses) {
  CommandCore fixture;
  const std::string path = SavedUniverse("scene", 3);
  PluginManager(fixture.core).LoadFileWorker(path);
  // Nothing reached the live tree before the main thread ran the tasks.
  EXPECT_EQ(fixture.core.universe_content->subforms.size(), 0u);
  fixture.Drain(1);
  // The "vmodule" itself is not added: its children are.
  ASSERT_EQ(fixture.core.universe_content->subforms.size(), 3u);
  EXPECT_EQ(fixture.core.universe_content->subforms[0].type, "cube");
  EXPECT_EQ(FirstWord(fixture.Status().GetPropertyReference("skip_form")), "true");
  EXPECT_EQ(FirstValue(fixture.Status().GetPropertyReference("file_size_map")), 0.0f);
  EXPECT_EQ(FirstValue(fixture.Status().GetPropertyReference("forms_counted")), 0.0f);
}

TEST_F(FileLoader, AMalformedFileReportsAndLeavesTheUniverseAndCountsSane) {
  CommandCore fixture;
  const std::string broken = Written("broken.vlt", "<vmodule>\n<cube>\n<oops\n");
  PluginManager(fixture.core).LoadFileWorker(broken);
  fixture.Drain(1);
  EXPECT_EQ(fixture.StatusText(), "ERROR: could not parse file");
  EXPECT_EQ(fixture.core.universe_content->subforms.size(), 0u);
  Form& status = fixture.Status();
  EXPECT_EQ(FirstWord(status.GetPropertyReference("skip_form")), "false");
  EXPECT_EQ(FirstWord(status.GetPropertyReference("sequence").GetPropertyReference("active")),
            "false");
  EXPECT_EQ(FirstValue(status.GetPropertyReference("file_size_map")), 0.0f);
  EXPECT_FALSE(status.GetPropertyReference("file_size_map").HasProperty(broken));

  // The next load still ends with the panel hidden and its percentage within bounds.
  PluginManager(fixture.core).LoadFileWorker(SavedUniverse("good", 2));
  fixture.Drain(1);
  EXPECT_EQ(fixture.core.universe_content->subforms.size(), 2u);
  EXPECT_EQ(FirstWord(status.GetPropertyReference("skip_form")), "true");

  const std::string missing = (dir_ / "missing.vlt").string();
  PluginManager(fixture.core).LoadFileWorker(missing);
  fixture.Drain(1);
  EXPECT_EQ(fixture.StatusText(), "ERROR: could not load file: " + missing);
}

TEST_F(FileLoader, ThePlainTextLineCountWeighsTheFileAndAFailureKeepsTheWeight) {
  CommandCore fixture;
  // Ten newline bytes and a last line without one: weight 7. The text is no
  // well-formed form file, so the load fails and the weight stays counted.
  const std::string path = Written("ten.vlt", "<a>\n\n\n\n\n\n\n\n\n\n<b");
  PluginManager(fixture.core).LoadFileWorker(path);
  fixture.Drain();
  EXPECT_FLOAT_EQ(FirstValue(fixture.Status().GetPropertyReference("lines_counted")), 7.0f);
  EXPECT_FALSE(fixture.Status().GetPropertyReference("file_size_map").HasProperty(path));
  EXPECT_EQ(fixture.StatusText(), "ERROR: could not parse file");
}

TEST_F(FileLoader, PercentagesAreWholeCappedAndZeroWithoutACount) {
  EXPECT_EQ(commands::LoadPercentage(150.0f, 70.0f), 100);
  EXPECT_EQ(commands::LoadPercentage(35.0f, 70.0f), 50);
  EXPECT_EQ(commands::LoadPercentage(1.0f, 3.0f), 33);
  EXPECT_EQ(commands::LoadPercentage(5.0f, 0.0f), 0);
}

TEST_F(FileLoader, LoadFormFromFileReadsOnAWorkerAndIgnoresOtherExtensions) {
  CommandCore fixture;
  fixture.answer = SavedUniverse("picked", 2);
  EXPECT_EQ(fixture.Call("load_form_from_file"), nullptr);
  EXPECT_TRUE(
      fixture.DrainUntil([&] { return fixture.core.universe_content->subforms.size() == 2; }));
  EXPECT_EQ(fixture.recorded.dialogs.front(), "open models h5,vlt,onnx,vltx");

  // An upper-case extension is no form file: nothing is posted.
  const std::string upper = Written("UPPER.VLT", "<vmodule/>");
  PluginManager(fixture.core).LoadFileWorker(upper);
  fixture.Drain();
  EXPECT_EQ(fixture.core.universe_content->subforms.size(), 2u);

  // A cancelled dialog does nothing, not even clearing.
  fixture.answer.clear();
  fixture.Call("clear_and_load_form_from_file");
  fixture.Drain();
  EXPECT_EQ(fixture.core.universe_content->subforms.size(), 2u);
}

}  // namespace
}  // namespace vlt::test
