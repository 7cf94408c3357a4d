// The window's input as the Host receives it, with the shipped universe and a
// real window under Xvfb: the keyboard state form, double clicks, the UI lock
// of the file dialogs, missing input forms, the scroll bar, the cursors, the
// menu bar's drop-downs and the welcome card.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <thread>

#include "HostFixture.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "form/Global.h"
#include "formfile/Converter.h"
#include "formfile/CoreFiles.h"
#include "host/Host.h"
#include "render/RendererOpenGL3.h"
#include "support/Display.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"
#include "ui/FilenameHelper.h"

namespace {

// Gives the tests two short readers, Key and Mouse, over the live input forms. A test feeds the
// Host's callbacks directly, with no event from the window system, and then reads back what they
// stored.
class HostInput : public vlt::test::HostFixture {
 protected:
  // The UI lock is static and outlives the Host, so a test that sets it would keep input out of
  // the next one. gtest runs TearDown after a failed assertion too, so the lock is released here
  // and not at the end of a test. The base TearDown must still run, since it shuts the Host down
  // before the core goes.
  void TearDown() override {
    FilenameHelper::SetUILock(false);
    HostFixture::TearDown();
  }
  // Searches the tree on each call and uses the result unchecked, so it may be called only while
  // the tree has a "keyboard_state" form.
  float Key(const char* type) {
    return vlt::FirstValue(
        core->root->GetSharedFormByType("keyboard_state")->GetPropertyReference(type));
  }
  // Reads through the Host's own pointer, which must not be null: a test that resets mouse_form
  // cannot use it afterwards.
  float Mouse(const char* type) {
    return vlt::FirstValue(host->mouse_form->GetPropertyReference(type));
  }
};

// The two held keys sit in fixed slots: "key" takes the first and "last_key" the second. Releasing
// A while B is down empties only the first slot, so B stays in "last_key" and does not move up.
TEST_F(HostInput, TheKeyboardStateFollowsOneOrTwoHeldKeys) {
  GLFWwindow* window = host->getWindow();
  struct Step {
    int key;
    int action;
    float held, second, count;
  };
  // GLFW numbers A as 65 and B as 66. The repeat of B changes nothing. The last row leaves the
  // count at 1 although both slots are 0, so the count alone does not tell whether a key is down.
  const Step steps[] = {
      {GLFW_KEY_A, GLFW_PRESS, 65, 0, 1},   {GLFW_KEY_B, GLFW_PRESS, 65, 66, 2},
      {GLFW_KEY_B, GLFW_REPEAT, 65, 66, 2}, {GLFW_KEY_A, GLFW_RELEASE, 0, 66, 1},
      {GLFW_KEY_B, GLFW_RELEASE, 0, 0, 1},
  };
  for (const Step& step : steps) {
    // Packs key and action into one number for the failure message: A pressed is 65 * 10 + 1 =
    // 651, A released is 650, B repeated is 662.
    SCOPED_TRACE(step.key * 10 + step.action);
    // The 38 fills GLFW's scancode argument. It is the same for both keys, so the two can be told
    // apart only by the key code.
    host->KeyCallback(window, step.key, 38, step.action, 0);
    EXPECT_EQ(Key("key"), step.held);
    EXPECT_EQ(Key("last_key"), step.second);
    EXPECT_EQ(Key("number_of_keys"), step.count);
  }
  EXPECT_EQ(Key("action"), 0.0f);
}

// "button_left" reads 1 while the button is held, 0 after a single release and 4 after a release
// that completes a double click. The test is made on the release, so the second press still reads
// 1.
TEST_F(HostInput, ASecondLeftReleaseSoonAfterTheFirstIsADoubleClick) {
  GLFWwindow* window = host->getWindow();
  auto left = [&](int action) {
    host->MouseButtonCallback(window, GLFW_MOUSE_BUTTON_LEFT, action, 0);
  };
  left(GLFW_PRESS);
  left(GLFW_RELEASE);  // the first release is never one
  EXPECT_EQ(Mouse("button_left"), 0.0f);
  // A finished left click leaves 1 here, the value on which ProcessListeners runs a sequence.
  EXPECT_EQ(Mouse("mouse.buttons"), 1.0f);
  // Puts a measurable gap between the two releases, short enough for them still to count as one
  // double click.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  left(GLFW_PRESS);
  EXPECT_EQ(Mouse("button_left"), 1.0f);
  left(GLFW_RELEASE);
  EXPECT_EQ(Mouse("button_left"), 4.0f);
  // A right press in between makes the next left release untested.
  host->MouseButtonCallback(window, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0);
  host->MouseButtonCallback(window, GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE, 0);
  // GLFW numbers the right button 1. Because the last clicked button is no longer the left one,
  // the left release that follows gives 0 and not 4, however soon it comes.
  EXPECT_EQ(Mouse("last_clicked_button"), 1.0f);
  left(GLFW_RELEASE);
  EXPECT_EQ(Mouse("button_left"), 0.0f);
}

// Follows a press from a window position to the form drawn there. The card has to be in the
// universe and drawn before the press, and the Timeline has to be drained after it, before the
// mouse form and the card are checked.
TEST_F(HostInput, ALeftPressOnACardNamesItInTheMouseFormAndSelectsIt) {
  RendererOpenGL3& renderer = *host->GetRenderer();
  glfwSetWindowSize(renderer.getWindow(), 1280, 720);
  renderer.onWindowResize();
  // Makes the window look ten seconds older, so the test does not run in the window's first
  // moments, which are drawn in any case.
  RendererOpenGL3::getWindowLifetime().start -= std::chrono::seconds(10);
  // A card over the middle of the universe, as a user's file would place it.
  const std::shared_ptr<Form> card =
      core->universe_content->AddFormMove(Form("quad_compact", "card"));
  card->AddFormMove(Form("renderable"));
  card->AddFormMove(Form("texture", "images/ui/workspace/welcome.png"));
  std::shared_ptr<Form> position = card->AddFormMove(Form("position"));
  // With the position as the lower left corner, x runs from -6 to -6 + 12 = 6 and y from -2.8 to
  // -2.8 + 5.6 = 2.8. The card is thus centred on the origin and lies under the middle of the
  // window.
  position->AddFormMove(Form("x", -6.0f));
  position->AddFormMove(Form("y", -2.8f));
  position->AddFormMove(Form("z", 0.0f));
  card->AddFormMove(Form("width", 12.0f));
  card->AddFormMove(Form("height", 5.6f));
  // Readiness is set again before each draw, so no draw depends on what the one before it left
  // behind.
  for (int i = 0; i < 3; ++i) {
    renderer.setDrawReadiness(true);
    host->draw(*core->root);
  }
  const std::string card_id = std::to_string(vlt::FirstUuid(*card));
  // 640 and 360 are half of the 1280 by 720 set above. The position is written into the mouse form
  // by hand, since no pointer moves here, and the press goes straight to CodeMouseButtonEvents.
  // Draining the Timeline lets queued changes take effect before the checks.
  auto press_at_the_middle = [&] {
    vlt::SetFirstValue(*host->mouse_form->GetPropertyPointerMUTABLE("clicked_last_xpos"), 640.0f);
    vlt::SetFirstValue(*host->mouse_form->GetPropertyPointerMUTABLE("clicked_last_ypos"), 360.0f);
    host->CodeMouseButtonEvents(renderer.getWindow(), GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    core->timeline->ProcessTimeline();
  };

  // Twice: the second press must find the card again, not a form of the
  // mouse that names it.
  for (int press = 0; press < 2; ++press) {
    SCOPED_TRACE(press);
    press_at_the_middle();
    const Form& mouse = *host->mouse_form;
    // The id is stored as text, so it is compared with the decimal string of the card's id and not
    // with the number.
    EXPECT_EQ(vlt::FirstWord(mouse.GetPropertyReference("clicked_uuid")), card_id);
    EXPECT_EQ(vlt::FirstWord(mouse.GetPropertyReference("clicked_type")), "quad_compact");
    // The clicked element's id, as a word: a form of the mouse carrying the
    // card's id as its own would be found in the card's place.
    const Form& last_clicked = mouse.GetPropertyReference("last_clicked");
    EXPECT_EQ(vlt::FirstWord(last_clicked), card_id);
    EXPECT_NE(vlt::FirstUuid(last_clicked), vlt::FirstUuid(*card));
    // Compares pointers: the search by id has to return the card itself, and another form with the
    // same id would fail here.
    EXPECT_EQ(core->root->GetSharedFusedFormByUUID(vlt::FirstUuid(*card)).first, card);
    EXPECT_TRUE(card->HasProperty("is_selected"));
  }
}

// The lock holds back key presses, scrolling and button presses, so every field read here keeps
// its 0. Releases are let through, or a button pressed before the dialog opened would stay held
// after it closed.
TEST_F(HostInput, AnOpenDialogKeepsInputOutOfTheScene) {
  GLFWwindow* window = host->getWindow();
  FilenameHelper::SetUILock(true);
  host->KeyCallback(window, GLFW_KEY_A, 38, GLFW_PRESS, 0);
  host->ScrollCallback(window, 0, 3);
  host->MouseButtonCallback(window, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
  EXPECT_EQ(Key("key"), 0.0f);
  EXPECT_EQ(Mouse("scroll_y"), 0.0f);
  EXPECT_EQ(Mouse("button_left"), 0.0f);
  EXPECT_EQ(Mouse("mouse.buttons"), 0.0f);
  // A release still arrives: a press made before the dialog is let go.
  vlt::SetFirstValue(*host->mouse_form->GetSharedProperty("button_left"), 1.0f);
  host->MouseButtonCallback(window, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
  EXPECT_EQ(Mouse("button_left"), 0.0f);
}

// The null forms are global and shared by the whole process. A child or a type written into one
// would turn up in every later lookup that falls back on it, so after all the callbacks both must
// still have no children.
TEST_F(HostInput, WithoutAMouseFormNothingIsWrittenThroughTheNullForm) {
  GLFWwindow* window = host->getWindow();
  host->mouse_form.reset();
  core->root->DeletePropertyByType("panel_single");  // no keyboard state either
  host->MouseButtonCallback(window, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
  host->MouseButtonCallback(window, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
  host->ScrollCallback(window, 1, 1);
  host->HoverAt(10, 10);
  host->KeyCallback(window, GLFW_KEY_A, 38, GLFW_PRESS, 0);
  EXPECT_TRUE(Global::NullForm.subforms.children.empty());
  EXPECT_EQ(Global::NullForm.type, "nil");
  EXPECT_TRUE(Global::SharedNullForm->subforms.children.empty());
}

// The slider's lower edge is the eye's share of the way from min_y to max_y, times the track left
// over by the slider's own height. With height 0.1 and limits -13.2 and 0, an eye at -6.6 gives
// 6.6 / 13.2 * 0.9 = 0.45. An eye at -40 is below the lower limit and is held at 0.
TEST_F(HostInput, TheSliderFollowsTheEyeBetweenTheLimitsAndNeverDividesByZero) {
  std::shared_ptr<Form> panel = core->universe_content->AddForm(Form("panel_single"));
  panel->AddForm(Form("panel"));
  Form camera("camera");
  camera.AddForm(Form("simple_ortho_cam"));
  Form eye("cam_eye");
  Form position("position");
  for (const char* axis : {"x", "y", "z"}) position.AddForm(Form(axis, 0.0f));
  eye.AddForm(std::move(position));
  camera.AddForm(std::move(eye));
  panel->AddForm(std::move(camera));
  Form track("scrollbar");
  Form slider("slider");
  slider.AddForm(Form("height", 0.1f));
  // Starts at 0.5, which none of the expected positions equals, so a slider that never moved would
  // fail the first check.
  slider.AddForm(Form("botLeftY", 0.5f));
  track.AddForm(std::move(slider));
  panel->AddForm(std::move(track));
  // The local forms were moved from while the tree was built, so the slider to watch is looked up
  // again under the panel.
  const std::shared_ptr<Form> placed =
      panel->GetSharedProperty("scrollbar")->GetSharedProperty("slider");
  Form& eye_y = *panel->GetFormPointerByType("cam_eye")->GetFormPointerByType("y");

  NavigationLimits limits;
  // Equal x limits leave no range sideways. The slider must still move, so only the y limits may
  // decide.
  limits.min_x = limits.max_x = 0.0f;
  limits.min_y = -13.2f;
  limits.max_y = 0.0f;
  // UpdateScrollBar receives nothing but the limits. The panel it works on comes from the Host's
  // state, so the camera has to be initialised and the panel focused before the first call.
  host->manipulation.CameraInitialization(panel, limits);
  host->focused_panel_id = panel->uuid[0];
  for (const auto& [y, expected] :
       {std::pair{0.0f, 0.9f}, {-6.6f, 0.45f}, {-13.2f, 0.0f}, {-40.0f, 0.0f}}) {
    SCOPED_TRACE(y);
    vlt::SetFirstValue(eye_y, y);
    host->UpdateScrollBar(limits);
    EXPECT_NEAR(vlt::FirstValue(placed->GetPropertyReference("botLeftY")), expected, 1e-5);
  }
  // Without two different limits there is nothing to show.
  vlt::SetFirstValue(*placed->GetSharedProperty("botLeftY"), 0.5f);
  // The two calls cover a missing upper limit and a range of no height, where -13.2 - -13.2 = 0
  // would be the divisor. Both must leave the slider alone, so one check after them serves for
  // both.
  NavigationLimits open = limits;
  open.max_y.reset();
  host->UpdateScrollBar(open);
  NavigationLimits flat = limits;
  flat.max_y = -13.2f;
  host->UpdateScrollBar(flat);
  EXPECT_EQ(vlt::FirstValue(placed->GetPropertyReference("botLeftY")), 0.5f);
}

// Enter in the text field queues the button's "mouse" sequence at once, and a worker queues
// "hover_exited" a moment later. The field and the button sit in different branches, so the submit
// has to find the button through the fillable form they share. Each count of 1 also shows that the
// sequence "other" is not queued along with them.
TEST_F(HostInput, EnterEndsTheEditAndSubmitsItsFormAndTheLateHoverOutOutlivesNoHost) {
  const std::shared_ptr<Form> form = vlt::Converter().VltStringToForm(R"(<fillable_form>
      <text word="name" value="1"><is_editable/></text>
      <quad_compact><submit_button/>
        <sequence><name word="mouse"/></sequence>
        <sequence><name word="hover_exited"/></sequence>
        <sequence><name word="other"/></sequence></quad_compact></fillable_form>)",
                                                                      "", nullptr);
  const std::shared_ptr<Form> fillable = core->universe_content->AddForm(form);
  const std::shared_ptr<Form> field = fillable->GetSharedProperty("text");
  // Takes the queue's mutex because the hover-out is added from another thread while the test
  // runs.
  auto queued = [this] {
    const std::lock_guard guard(core->timeline->form_queue_mutex);
    return core->timeline->form_queue.size();
  };
  // Sets the editing state by hand in place of a click into the field and typing, then sends
  // Enter.
  auto submit = [&] {
    host->edited_form = field;
    host->editing_value = true;
    host->CodeKeyEvents(GLFW_KEY_ENTER, 0, GLFW_PRESS, 0);
    EXPECT_FALSE(host->editing_value);
  };
  // Empties the queue of whatever start-up left there, so that the counts below are those of the
  // submit alone.
  core->timeline->ProcessTimeline();
  submit();
  EXPECT_EQ(queued(), 1u);  // the click now
  core->timeline->ProcessTimeline();
  EXPECT_EQ(queued(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(queued(), 1u);  // the hover-out a moment later

  // The program ends inside that moment: the worker finds no Timeline.
  submit();
  // Removes the second click and also the first submit's hover-out, which was counted above but
  // not drained. Only the second hover-out is still to come.
  core->timeline->ProcessTimeline();
  host->shutDown();
  // The Host goes first because it was built on a reference to the core.
  host.reset();
  core.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  // TearDown calls shutDown through the host pointer, so a new pair has to stand there before the
  // test ends.
  core = std::make_unique<CoreUI>();
  host = std::make_unique<Host>(*core);
}

// Which drop-down is drawn: the one whose "skip_form" reads "false".
std::vector<std::string> OpenMenus(Form& root) {
  // A "dropdown_menu" mark is a child of the panel it names, so the panel is reached through the
  // mark's parent. A mark without a parent, or a panel without "skip_form", counts as closed.
  std::vector<std::string> open;
  for (const std::shared_ptr<Form>& mark : root.GetAllSharedFormsByType("dropdown_menu")) {
    std::shared_ptr<Form> panel = mark->parent.lock();
    const Form* skip = panel ? panel->GetPropertyPointer("skip_form") : nullptr;
    if (skip && vlt::FirstWord(*skip) == "false") open.push_back(vlt::FirstWord(*mark));
  }
  return open;
}

// MenuClick returns true when the menus have used the click up and false when the scene may have
// it. The id 0 stands for a click on no form. The steps build on each other, since each starts
// with the menu the one before left open or closed.
TEST_F(HostInput, AMenuTitleOpensItsMenuAndAnotherClickOrEscapeClosesIt) {
  // Finds a title by its "opens_menu" mark and returns the mark's parent, or null when there is no
  // such mark.
  auto title = [this](const char* name) {
    const std::shared_ptr<Form> mark = core->root->GetSharedFormByTypeAndWord("opens_menu", name);
    return mark ? mark->parent.lock() : nullptr;
  };
  // The title pointers are used unchecked from here on, so a missing one has to stop the test now.
  ASSERT_TRUE(title("file") && title("snapshots") && title("reset") && title("help"));
  using Names = std::vector<std::string>;
  EXPECT_EQ(OpenMenus(*core->root), Names{});

  // A click on a title or on its caption opens its menu alone; the title is lit.
  EXPECT_TRUE(host->MenuClick(vlt::FirstUuid(*title("file"))));
  EXPECT_EQ(OpenMenus(*core->root), Names{"file"});
  EXPECT_EQ(
      vlt::FirstValue(title("file")->GetPropertyReference("highlight").GetPropertyReference("a")),
      1.0f);
  // The pointer moving onto another title takes the open menu with it.
  host->MenuHover(vlt::FirstUuid(*title("help")->GetSharedProperty("text")));
  // The id passed was that of the caption inside the title, so a hover on a child counts as one on
  // its title.
  EXPECT_EQ(OpenMenus(*core->root), Names{"help"});
  // A click away closes it and is taken by the menus; the next click is the scene's.
  EXPECT_TRUE(host->MenuClick(0));
  EXPECT_EQ(OpenMenus(*core->root), Names{});
  EXPECT_FALSE(host->MenuClick(0));
  host->MenuHover(vlt::FirstUuid(*title("file")));
  EXPECT_EQ(OpenMenus(*core->root), Names{}) << "hovering opens nothing while all are closed";

  // The click on an entry reaches the entry's own sequence; one away reaches no form.
  const std::shared_ptr<Form> entry =
      core->root->GetSharedFormByTypeAndWord("quad_compact", "clear_and_open");
  ASSERT_TRUE(entry);
  host->MenuClick(vlt::FirstUuid(*title("file")));
  EXPECT_TRUE(host->MenuClick(vlt::FirstUuid(*entry)));
  EXPECT_EQ(OpenMenus(*core->root), Names{});
  // This reference is read again after the next two clicks, so it shows the same field being
  // rewritten: first the entry's id, then "0" once a title is clicked, because title clicks are
  // not passed on to a form.
  const Form& clicked = host->mouse_form->GetPropertyReference("clicked_uuid");
  EXPECT_EQ(vlt::FirstWord(clicked), std::to_string(vlt::FirstUuid(*entry)));
  host->MenuClick(vlt::FirstUuid(*title("file")));
  host->MenuClick(vlt::FirstUuid(*title("reset")));
  EXPECT_EQ(vlt::FirstWord(clicked), "0");
  EXPECT_EQ(OpenMenus(*core->root), Names{"reset"});
  // Closes "reset", so that the two clicks below are a true opening and closing.
  host->MenuClick(0);

  // Its title again, or Escape, closes it.
  host->MenuClick(vlt::FirstUuid(*title("reset")));
  host->MenuClick(vlt::FirstUuid(*title("reset")));
  EXPECT_EQ(OpenMenus(*core->root), Names{});
  host->MenuClick(vlt::FirstUuid(*title("snapshots")));
  host->CodeKeyEvents(GLFW_KEY_ESCAPE, 0, GLFW_PRESS, 0);
  EXPECT_EQ(OpenMenus(*core->root), Names{});
  EXPECT_EQ(vlt::FirstValue(
                title("snapshots")->GetPropertyReference("highlight").GetPropertyReference("a")),
            0.0f);
}

// The dialog is removed through the Timeline, so it is gone only after the drain. The nested
// AddFormMove puts the tag inside the dialog, and looking for the tag therefore shows whether the
// dialog is still there.
TEST_F(HostInput, EscapeWithNoMenuOpenClosesTheDialog) {
  core->root->AddFormMove(Form("modal_dialog"))->AddFormMove(Form("modal_panel_tag"));
  host->CodeKeyEvents(GLFW_KEY_ESCAPE, 0, GLFW_PRESS, 0);
  core->timeline->ProcessTimeline();
  EXPECT_FALSE(core->root->GetSharedFormByTag("modal_panel_tag"));
}

// The card stays in the tree throughout and only its "skip_form" changes, which is why one pointer
// serves the whole test. ShowWelcomeWhileEmpty has to be called after each change to the universe
// for the card to follow.
TEST_F(HostInput, TheWelcomeCardShowsExactlyWhileTheUniverseIsEmpty) {
  const std::shared_ptr<Form> welcome = core->root->GetSharedFormByTag("welcome_panel");
  ASSERT_TRUE(welcome);
  ASSERT_FALSE(core->universe_content->GetSharedFormByTypeAndWord("quad_compact", "welcome"))
      << "the card is the interface's, not the universe's";
  auto shown = [&] {
    return vlt::FirstWord(welcome->GetPropertyReference("skip_form")) == "false";
  };
  host->ShowWelcomeWhileEmpty();
  EXPECT_TRUE(shown());
  // The card keeps its picture's shape, 2:1, on a 16:9 window.
  const auto [width, height] = host->layout.GetWidthAndHeight();
  // Width and height are shares of the window, so they are scaled before being compared. On 1280
  // by 720 a width of 0.5 is 640 across, which asks for a height of 320, or a share of 0.444.
  const float share = vlt::FirstValue(welcome->GetPropertyReference("width"));
  EXPECT_NEAR(vlt::FirstValue(welcome->GetPropertyReference("height")) * height,
              share * width / 2.0f, 1.0f);
  const std::shared_ptr<Form> loaded = core->universe_content->AddFormMove(Form("text", "loaded"));
  host->ShowWelcomeWhileEmpty();
  EXPECT_FALSE(shown());
  core->universe_content->DeleteFormByUuid(vlt::FirstUuid(*loaded));
  host->ShowWelcomeWhileEmpty();
  EXPECT_TRUE(shown());
}

// The loop over the table has to come before the unknown shape is asked for, since that request
// adds a null entry. GLFW takes a null cursor as its default arrow.
TEST_F(HostInput, TheStandardCursorsAreMadeOnceAndAnUnknownShapeIsTheDefault) {
  EXPECT_EQ(host->standard_cursors.size(), 6u);
  for (const auto& [shape, cursor] : host->standard_cursors) EXPECT_NE(cursor, nullptr) << shape;
  host->setMouseCursor(GLFW_HAND_CURSOR);
  host->setMouseCursor(0x12345);
  // at() throws for a missing key, so this also shows that the unknown shape was entered in the
  // table.
  EXPECT_EQ(host->standard_cursors.at(0x12345), nullptr);
}

TEST_F(HostInput, TheHandCursorsAreMadeFromTheirPictures) {
  EXPECT_TRUE(host->custom_cursors.empty()) << "made only when asked for";
  host->InitCustomMouseCursors();
  host->InitCustomMouseCursors();  // again: the table is made afresh
  ASSERT_EQ(host->custom_cursors.size(), 2u);
  for (const auto& [key, record] : host->custom_cursors) {
    EXPECT_NE(record.cursor, nullptr) << key;
    EXPECT_EQ(record.image.width, 32) << key;
    EXPECT_EQ(record.image.height, 32) << key;
    // A GLFWimage only borrows its pixels. It has to point into the picture kept in the same
    // record, which must therefore live as long as the image is used.
    EXPECT_EQ(record.image.pixels, record.picture.pixels.get()) << key;
    EXPECT_EQ(record.picture.channel_count, 4) << key;
  }
  // Two different pictures, both clear in the corner and opaque in the palm.
  const auto& open = host->custom_cursors.at(1).picture;
  const auto& closed = host->custom_cursors.at(0).picture;
  EXPECT_NE(
      std::vector<unsigned char>(open.pixels.get(), open.pixels.get() + open.byte_count),
      std::vector<unsigned char>(closed.pixels.get(), closed.pixels.get() + closed.byte_count));
  // Each pixel has four bytes with alpha last, so byte 3 is the alpha of the first pixel. (20 * 32
  // + 16) * 4 + 3 = 2627 is the alpha of column 16 in row 20.
  for (const auto* picture : {&open, &closed}) {
    EXPECT_EQ(picture->pixels[3], 0) << "a clear top left corner";
    EXPECT_GT(picture->pixels[(20 * 32 + 16) * 4 + 3], 200) << "an opaque palm";
  }
}

}  // namespace
