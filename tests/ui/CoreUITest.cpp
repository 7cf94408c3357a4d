/*
 * Checks how a CoreUI comes up and what it holds. Built without arguments it loads the configured
 * tree and a timeline; built on a given root it loads nothing, and a timeline appears once
 * SetupTimeline is called. The embedded-file table is static, so the fixture builds it once for
 * the suite and drops it at the end. The last test follows a model service through nested
 * installs, each undone when its scope guard ends.
 */
#include <gtest/gtest.h>

#include "form/Form.h"
#include "formfile/CoreFiles.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"
#include "ui/FakeModelService.h"

namespace {

class CoreUITest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CoreFiles::Embedded = CoreFiles::Embed(); }
  static void TearDownTestSuite() { CoreFiles::Embedded.reset(); }
};

TEST_F(CoreUITest, LoadsTheConfiguredUniverseUnderBase) {
  CoreUI core;
  ASSERT_TRUE(core.root);
  EXPECT_EQ(core.root->type, "base");
  ASSERT_EQ(core.root->subforms.size(), 1);
  const Form& universe = core.root->subforms[0];
  // The parent link is weak, so it is locked first; it must lead back to the very root object and
  // not to a copy.
  EXPECT_EQ(universe.parent.lock(), core.root);
  ASSERT_TRUE(core.universe_content);
  EXPECT_EQ(core.universe_content->type, "universe_content");
  EXPECT_EQ(core.universe_content, core.root->GetSharedFormByType("universe_content", false));
  // The shipped configuration has neither "debug" nor "threading".
  EXPECT_FALSE(core.debug);
  EXPECT_FALSE(core.threading);

  ASSERT_TRUE(core.timeline);
  EXPECT_EQ(core.timeline->core, &core);
  EXPECT_EQ(core.timeline->root, core.root);
  EXPECT_EQ(core.timeline->hardware_timeline,
            core.root->GetSharedFormByType("hardware_timeline", false));
  EXPECT_EQ(core.GetHostPtr(), nullptr);
  EXPECT_TRUE(core.models.empty());
}

TEST_F(CoreUITest, WrappingAGivenTreeLoadsNothing) {
  auto root = std::make_shared<Form>("base");
  CoreUI core(root);
  EXPECT_EQ(core.root, root);
  EXPECT_FALSE(core.timeline);
  EXPECT_FALSE(core.universe_content);
  EXPECT_EQ(root->subforms.size(), 0);

  // A Timeline made later binds to the given tree.
  root->AddFormMove(Form("hardware_timeline"));
  // The form is added before this call because the new Timeline is expected to have found it in
  // the tree by the time the call returns.
  core.SetupTimeline();
  ASSERT_TRUE(core.timeline);
  EXPECT_EQ(core.timeline->hardware_timeline, root->GetSharedProperty("hardware_timeline"));
}

TEST_F(CoreUITest, FrameTimersAreSilentAndRestamped) {
  CoreUI core(std::make_shared<Form>("base"));
  EXPECT_FALSE(core.render_timer.report);
  EXPECT_FALSE(core.total_frame_timer.announce);
  EXPECT_EQ(core.total_frame_timer.name, "Total Frame");
  const auto before = core.total_frame_timer.start;
  core.tickTimer();
  // Equality is allowed, since two clock readings this close together may coincide.
  EXPECT_GE(core.total_frame_timer.start, before);
}

TEST_F(CoreUITest, ModelsRegisterThroughTheServiceItHolds) {
  CoreUI core(Form::MakeRoot("base"));
  EXPECT_FALSE(core.model_service.Get());
  auto fake = std::make_shared<vlt::test::FakeModelService>();
  {
    // The guard ties the fake to this block: Get returns it inside and null again afterwards.
    vlt::ScopedService installed(core.model_service, fake);
    std::shared_ptr<vlt::ModelService> service = core.model_service.Get();
    ASSERT_EQ(service, fake);

    std::shared_ptr<ONNXContainer> model =
        service->LoadONNXModelData("model-bytes", core, true, glm::vec3(2, 0, 0));
    ASSERT_TRUE(model && model->model_form);
    // The first uuid of the model's form is the key, and the lookup below has to use the same one.
    core.models[model->model_form->uuid[0]] = model;
    service->RefreshONNXInputs(model->model_form, false);
    service->SetLoggingLevel("error");
    service->ExecuteComputeGraph(model);
    EXPECT_EQ(service->SerializeModel(*core.models.at(model->model_form->uuid[0])), "model-bytes");
    EXPECT_EQ(fake->runs, 1);
    EXPECT_EQ(fake->logging_level, "error");
    // The fake refuses bytes that begin with "broken" and throws before it records a load.
    EXPECT_THROW(service->LoadONNXModelData("broken model", core, false, glm::vec3(0)),
                 std::runtime_error);

    // A second installer stacks on the first and gives it back.
    {
      // Installing null is allowed and hides the fake until this inner block ends.
      vlt::ScopedService replaced(core.model_service, nullptr);
      EXPECT_FALSE(core.model_service.Get());
    }
    EXPECT_EQ(core.model_service.Get(), fake);
  }
  EXPECT_FALSE(core.model_service.Get());
  // Services belong to their CoreUI.
  vlt::ScopedService installed(core.model_service, fake);
  // The guard above is still alive, so core holds the fake while the temporary CoreUI has no
  // service.
  EXPECT_FALSE(CoreUI(Form::MakeRoot("base")).model_service.Get());
}

}  // namespace
