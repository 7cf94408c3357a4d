/*
 * Checks what a CoreUI contributes while a Converter loads a file: the model service that receives
 * model elements, and the status panel that counts loaded elements. A model element's word is
 * decoded and given to the service, and the resulting model is registered in the core under its
 * id. Counting takes a detour through the timeline, so the panel changes only when ProcessTimeline
 * runs, on the thread that calls it. The last test uses this to load on one thread and count on
 * another.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "formfile/Base64.h"
#include "support/ConverterTestSupport.h"
#include "support/TestSupport.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"
#include "ui/FakeModelService.h"

using vlt::Converter;
using vlt::test::ConverterFixture;

namespace {

// Model elements loaded and saved for a CoreUI, through a fake model service the tests install
// on their cores.
class ModelFiles : public ConverterFixture {
 protected:
  // One fake serves several cores within a test, so its counters add up across them.
  std::shared_ptr<vlt::test::FakeModelService> fake_ =
      std::make_shared<vlt::test::FakeModelService>();
};

TEST_F(ModelFiles, LoadsRegistersAndSavesModelsAndReadsOnPastThem) {
  CoreUI core(Form::MakeRoot("base"));
  // Declared after the core, so it is destroyed before the core whose member it refers to.
  vlt::ScopedService model_service(core.model_service, fake_);
  const std::string bytes = "fake model bytes";
  const std::string text = "<base><alpha/><model word=\"" + vlt::base64_encode(bytes) +
                           "\"><x value=\"7\"/></model><zeta value=\"2\"/></base>";
  Converter converter;
  auto root = converter.VltStringToForm(text, "", &core);
  // The service gets the decoded bytes, not the base64 text from the file.
  ASSERT_EQ(fake_->loads, std::vector<std::string>{bytes});
  EXPECT_EQ(fake_->runs, 1);
  EXPECT_EQ(fake_->refreshes, 1);
  EXPECT_EQ(fake_->logging_level, "error");
  // The zeta element follows the model, so finding it shows that reading went on after the model
  // was loaded.
  EXPECT_EQ(root->GetSubformValue("zeta", 0.0f), 2.0f);
  std::shared_ptr<Form> model = root->GetSharedProperty("model");
  ASSERT_TRUE(model);
  EXPECT_EQ(model->GetSubformValue("x", 0.0f), 7.0f);  // the saved child replaced the built one
  // The model's first id is the key in the core's table.
  ASSERT_EQ(core.models.count(model->uuid[0]), 1u);

  // Saved: the model bytes as its word and only its input node.
  vlt::test::CaptureOutput captured_out(std::cout);
  std::string path = converter.SaveFile(root, (dir_ / "with_model").string(), &core);
  // Ends the capture before the checks, so that the rest of the test prints normally.
  captured_out.Finish();
  ASSERT_FALSE(path.empty());
  CoreUI second(Form::MakeRoot("base"));
  vlt::ScopedService second_model_service(second.model_service, fake_);
  auto reloaded = converter.LoadAndInit(path, "", &second);
  // Counts the first load too, as both cores use the same fake.
  EXPECT_EQ(fake_->loads.size(), 2u);
  EXPECT_EQ(fake_->loads.back(), bytes);
  EXPECT_EQ(second.models.size(), 1u);
  EXPECT_TRUE(reloaded->HasProperty("zeta"));
  EXPECT_TRUE(reloaded->HasProperty("alpha"));

  // A model the service refuses fails the load with its message.
  EXPECT_THROW(
      converter.VltStringToForm(
          "<base><model word=\"" + vlt::base64_encode("broken!") + "\"/></base>", "", &core),
      std::runtime_error);
}

TEST_F(ModelFiles, WithoutAServiceModelElementsAreSkipped) {
  CoreUI core(Form::MakeRoot("base"));
  Converter converter;
  vlt::test::CaptureOutput captured_err(std::cerr);
  auto root =
      converter.VltStringToForm("<base><model word=\"bW9kZWw=\"/><zeta/></base>", "", &core);
  // Without a service the load does not fail: a message goes to the error stream, the model is
  // left out and the elements after it are still read.
  EXPECT_NE(captured_err.Finish().find("no model service"), std::string::npos);
  EXPECT_TRUE(root->HasProperty("zeta"));
  EXPECT_FALSE(root->HasProperty("model"));
}

TEST(LoadStatus, CountsEveryElementOnTheStatusPanel) {
  auto base = Form::MakeRoot("base");
  auto panel = base->AddForm(Form("panel_single"));
  auto status = panel->AddForm(Form("load_status_panel"));
  status->AddForm(Form("content"))->AddForm(Form("text", std::string("idle")));
  status->AddForm(Form("forms_counted"));
  // The expected total that the percentage is worked out from: 4 elements of 8 give 50%.
  auto lines = status->AddForm(Form("lines_counted", 8.0f));
  CoreUI core(base);
  core.SetupTimeline();

  Converter converter;
  const std::string text = "<a><b/><c><d/></c></a>";  // four elements
  converter.VltStringToForm(text, "", &core);
  // Loading only queues the counts; until this call the panel keeps its old text.
  core.timeline->ProcessTimeline();
  const Form& counted = status->GetPropertyReference("forms_counted");
  EXPECT_EQ(counted.value[0], 4.0f);
  EXPECT_EQ(status->GetPropertyReference("content").GetSubformWord("text", ""),
            "Loading file... 50%");

  // With no total there is nothing to divide by, so the panel shows the plain number loaded.
  lines->value[0] = 0.0f;
  converter.VltStringToForm(text, "", &core);
  converter.VltStringToForm(text, "", &core);
  core.timeline->ProcessTimeline();
  // The count carries on over loads: 4 from before plus 4 for each of the two new ones.
  EXPECT_EQ(counted.value[0], 12.0f);
  EXPECT_EQ(status->GetPropertyReference("content").GetSubformWord("text", ""),
            "Loading data... 12 loaded");
}

TEST(LoadStatus, LoadsOnAWorkerAreCountedByTheDrainingThread) {
  auto base = Form::MakeRoot("base");
  auto status = base->AddForm(Form("panel_single"))->AddForm(Form("load_status_panel"));
  status->AddForm(Form("content"))->AddForm(Form("text"));
  auto counted = status->AddForm(Form("forms_counted"));
  CoreUI core(base);
  core.SetupTimeline();

  // Set by the worker and polled by this thread, hence atomic.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    Converter converter;
    for (int i = 0; i < 200; ++i) converter.VltStringToForm("<a><b/><c/></a>", "", &core);
    done = true;
  });
  while (!done) core.timeline->ProcessTimeline();
  worker.join();
  // Counts queued after the loop's last pass and before done was set are still waiting, so one
  // more pass is needed after the join.
  core.timeline->ProcessTimeline();
  // 200 loads of three elements; a lost or doubled update would show in the sum.
  EXPECT_EQ(counted->value[0], 600.0f);
}

}  // namespace
