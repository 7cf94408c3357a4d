/*
 * Checks the interface commands by calling them on a CommandCore and reading back the form tree,
 * the settings or the recorded desktop requests. A typical case adds forms to the universe, calls
 * a command word and compares the result, draining the Timeline where the effect is posted and not
 * immediate. Whether a check stands before or after the drain is often the point of the test.
 * Tooltip placement and process spawning are tested directly, the latter with a real program.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/CommandTestSupport.h"
#include "ui/DialogTestSupport.h"

namespace vlt::test {
namespace {

// Positions are fractions of the framebuffer, with y measured from the foot. For the cursor at
// (500, 250) the left edge is 0.5 + 0.005 = 0.505, and the bottom is 0.5 - 0.065 = 0.435, where
// 0.065 is the panel height 0.05 plus a gap of 0.015. Near the foot the panel flips above the
// cursor: at y = 480 that is 0.04 + 0.015 = 0.055.
TEST(InterfaceCommands, TooltipPlacementFollowsTheCursorAndStaysInsideTheWindow) {
  struct Case {
    double x, y;
    std::size_t bytes;
    float left, bottom, width;
  };
  // A 1000 x 500 framebuffer at scale 1, a panel 0.05 high.
  const Case cases[] = {
      {500, 250, 40, 0.505f, 0.435f, 0.235224f},
      {900, 250, 40, 0.99f - 0.235224f, 0.435f, 0.235224f},  // would pass the right edge
      {0, 250, 0, 0.01f, 0.435f, 0.0225f},                   // raised off the left edge
      {500, 500, 0, 0.505f, 0.015f, 0.0225f},                // above the cursor at the foot
      {500, 480, 10, 0.505f, 0.055f, 0.075681f},             // still above: 0.04 - 0.065 < 0.01
  };
  for (const Case& c : cases) {
    commands::TooltipPlace place = commands::PlaceTooltip(c.x, c.y, 1000, 500, 1.0, 0.05, c.bytes);
    EXPECT_NEAR(place.bot_left_x, c.left, 1e-6) << c.x;
    EXPECT_NEAR(place.bot_left_y, c.bottom, 1e-6) << c.y;
    // The width is 0.0053181 per byte plus 0.0225 for the margins, so 40 bytes give 0.212724 +
    // 0.0225 = 0.235224.
    EXPECT_FLOAT_EQ(place.width, c.width);
    // One letter size whatever the length, the text centred in the margins.
    EXPECT_NEAR(place.font_size * place.width, 0.0053181f, 1e-7) << c.bytes;
    // The text starts one margin in from the panel's left edge, and 0.01125 is half of the 0.0225
    // both margins share.
    EXPECT_NEAR((place.text_left + 0.5f) * place.width, 0.01125f, 1e-7) << c.bytes;
  }
  // HiDPI: the cursor is in window points; a scale of 0 counts as 1.
  EXPECT_NEAR(commands::PlaceTooltip(500, 250, 2000, 1000, 2.0, 0.05, 0).bot_left_x, 0.505f, 1e-6);
  EXPECT_NEAR(commands::PlaceTooltip(500, 250, 1000, 500, 0.0, 0.05, 0).bot_left_x, 0.505f, 1e-6);
}

// Covers the tooltip's whole cycle: the text is taken from the quad's hover sequence, appears only
// after a delay, and is cleared by the hide command.
TEST(InterfaceCommands, ShowTooltipShowsTheQuadsTextAfterItsDelayAndHideClearsIt) {
  CommandCore fixture;
  // A quad whose "hover_entered" sequence injects the tooltip text.
  auto quad = fixture.core.universe_content->AddForm(Form("quad_compact"));
  Form sequence("sequence");
  sequence.AddForm(Form("name", "hover_entered"));
  Form injector("injector");
  injector.AddForm(Form("data", "Loads a model"));
  sequence.AddForm(std::move(injector));
  quad->AddForm(std::move(sequence));
  // The command form is a child of the quad, which places it beside the sequence that holds the
  // text.
  auto call = quad->AddForm(Form("plugin_call", "show_tooltip"));
  PluginManager(fixture.core).CallPluginForm(*call, fixture.core.root);
  fixture.Drain();
  // Three drains right after the call must still leave the old text, which shows that the delay is
  // kept.
  EXPECT_EQ(
      FirstWord(fixture.Tooltip().GetPropertyReference("content").GetPropertyReference("text")),
      "old");

  // Without a mouse form the pointer counts as still over the quad.
  Form& tooltip = fixture.Tooltip();
  // An assertion that stops the test, since the checks below mean nothing if the text never
  // arrived.
  ASSERT_TRUE(fixture.DrainUntil([&] {
    return FirstWord(tooltip.GetPropertyReference("content").GetPropertyReference("text")) ==
           "Loads a model";
  }));
  EXPECT_EQ(FirstWord(tooltip.GetPropertyReference("skip_form")), "false");
  // "Loads a model" has 13 characters, so the width is 0.0691353 + 0.0225 = 0.0916353.
  EXPECT_FLOAT_EQ(FirstValue(tooltip.GetPropertyReference("width")), 0.0053181f * 13 + 0.0225f);

  // No drain follows, so hiding has to take effect within the call itself.
  fixture.CallForm(Form("plugin_call", "hide_tooltip"));
  EXPECT_EQ(FirstWord(tooltip.GetPropertyReference("skip_form")), "true");
  EXPECT_EQ(FirstWord(tooltip.GetPropertyReference("content").GetPropertyReference("text")), "");
  EXPECT_EQ(FirstUuid(tooltip.GetPropertyReference("uuid_to_match")), 0u);
}

// The default and arrow words must give the same shape. The recorded shapes are compared as one
// list, so a missing, extra or reordered request fails too.
TEST(InterfaceCommands, CursorAndWebWordsAskTheDesktopWithArgumentVectors) {
  CommandCore fixture;
  const std::vector<std::pair<const char*, int>> cursors = {
      {"set_mouse_cursor_default", 0x36001},   {"set_mouse_cursor_hand", 0x36004},
      {"set_mouse_cursor_arrow", 0x36001},     {"set_mouse_cursor_ibeam", 0x36002},
      {"set_mouse_cursor_crosshair", 0x36003}, {"set_mouse_cursor_hresize", 0x36005},
      {"set_mouse_cursor_vresize", 0x36006}};
  std::vector<int> expected;
  for (const auto& [word, shape] : cursors) {
    fixture.CallForm(Form("plugin_call", word));
    expected.push_back(shape);
  }
  EXPECT_EQ(fixture.recorded.cursors, expected);

  fixture.recorded.cursors.clear();
  fixture.CallForm(Form("plugin_call", "www_gallery"));
  EXPECT_TRUE(fixture.recorded.cursors.empty());  // the gallery leaves the cursor alone
  fixture.CallForm(Form("plugin_call", "update"));
  fixture.CallForm(Form("plugin_call", "www_help"));
  // Both "update" and "www_help" set the cursor once, while "www_gallery" before them added
  // nothing.
  EXPECT_EQ(fixture.recorded.cursors, (std::vector<int>{0x36001, 0x36001}));
  // The address is an argument of its own, separate from the program name. "www_gallery" and
  // "update" open the same page, hence the repeated entry.
  const std::vector<std::vector<std::string>> opened = {
      {"xdg-open", commands::SiteAddress() + "/gallery"},
      {"xdg-open", commands::SiteAddress() + "/gallery"},
      {"xdg-open", commands::DocsAddress() + "/visualization.html"}};
  EXPECT_EQ(fixture.recorded.spawned, opened);
}

TEST(InterfaceCommands, SpawnDetachedRunsAProgramWithoutAShell) {
  const auto dir = MakeTempDir("veltra-spawn");
  // A shell would split this name at the semicolon and run a second touch, creating "injected" in
  // the working directory. Passed as one argument, it is just an odd file name.
  const std::string target = (dir / "made; touch injected").string();
  ASSERT_TRUE(commands::SpawnDetached({"touch", target}));
  // The program runs on its own after the call returns, so its file is awaited for up to 200 x 10
  // ms = 2 seconds.
  for (int i = 0; i < 200 && !std::filesystem::exists(target); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_FALSE(std::filesystem::exists("injected"));
  // A program that cannot be started must be reported through the return value.
  EXPECT_FALSE(commands::SpawnDetached({"/nonexistent/program"}));
  std::filesystem::remove_all(dir);
}

// The command receives the pressed button as a child and has to find the panel around it. The
// panel is still there after the call and goes only with the drain, so the removal is posted to
// the Timeline.
TEST(InterfaceCommands, ClosePanelRemovesThePressedButtonsPanelOnTheMainThread) {
  CommandCore fixture;
  auto panel = fixture.core.universe_content->AddForm(Form("panel"));
  auto button = panel->AddForm(Form("button_panel_close"));
  Form command("plugin_call", "close_panel");
  command.AddForm(button);
  fixture.CallForm(std::move(command));
  EXPECT_EQ(fixture.core.universe_content->subforms.size(), 1u);
  fixture.Drain();
  EXPECT_EQ(fixture.core.universe_content->subforms.size(), 0u);
}

// Gives these tests a suite name of their own, because GoogleTest does not allow TEST and TEST_F
// to share one.
class WithDialogs : public WithEmbeddedTable {};

TEST_F(WithDialogs, WheelAndTutorialWordsMoveTheirStateBothWays) {
  CommandCore fixture;
  Form button("plugin_call", "zoom_on_scroll");
  button.AddForm(Form("text", "Scroll"));
  // CallForm takes its form by value, so the same button can be sent twice. The first call turns
  // the setting on, the second off.
  fixture.CallForm(button);
  EXPECT_TRUE(fixture.core.settings->zoom_on_scroll);
  fixture.CallForm(button);
  EXPECT_FALSE(fixture.core.settings->zoom_on_scroll);

  // The page goes 0, -1, 0, 1: stepping back from page 0 is not held at 0.
  fixture.core.tutorial->page = 0;
  fixture.CallForm(Form("plugin_call", "tutorial_previous"));
  EXPECT_EQ(fixture.core.tutorial->page, -1);
  fixture.CallForm(Form("plugin_call", "tutorial_next"));
  fixture.CallForm(Form("plugin_call", "tutorial_next"));
  EXPECT_EQ(fixture.core.tutorial->page, 1);
}

}  // namespace
}  // namespace vlt::test

namespace vlt::test {
namespace {

// Clicking the third button must turn the first one off and give both the texture that matches
// their state.
TEST(InterfaceCommands, RadioButtonSelectsTheClickedButtonOfItsGroupOnly) {
  CommandCore fixture;
  auto group = fixture.core.universe_content->AddForm(Form("panel"));
  std::vector<std::shared_ptr<Form>> buttons;
  for (const char* state : {"on", "off", "off"}) {
    auto button = group->AddForm(Form("quad_compact"));
    button->AddForm(Form("button_state", state));
    buttons.push_back(button);
  }
  auto click = [&](const std::shared_ptr<Form>& button) {
    Form command("plugin_call", "radio_button_clicked");
    command.AddForm(button);
    fixture.CallForm(std::move(command));
  };
  auto states = [&] {
    std::vector<std::string> words;
    // The fallback "?" would make a button that lost its state show up in the comparison.
    for (const auto& button : buttons) words.push_back(button->GetSubformWord("button_state", "?"));
    return words;
  };
  click(buttons[2]);
  EXPECT_EQ(states(), (std::vector<std::string>{"off", "off", "on"}));
  EXPECT_EQ(buttons[2]->GetSubformWord("texture", ""), "images/ui_icons/radio_button_on.png");
  EXPECT_EQ(buttons[0]->GetSubformWord("texture", ""), "images/ui_icons/radio_button_off.png");
  // The removed texture serves as a probe: if the second click went through the group again, the
  // texture would be written back.
  buttons[0]->DeleteFormByType("texture");
  click(buttons[2]);  // already on: nothing changes
  EXPECT_FALSE(buttons[0]->HasProperty("texture"));
}

}  // namespace
}  // namespace vlt::test

namespace vlt::test {
namespace {

// Only attributes of type GRAPH and GRAPHS take part, and the INT attribute must stay untouched.
// The two start in opposite states, so a command that set one common state for the node would
// fail.
TEST(InterfaceCommands, ToggleSubgraphViewFlipsEachSubgraphAttributeByItself) {
  CommandCore fixture;
  auto node = std::make_shared<Form>("node", "If");
  auto attributes = node->AddForm(Form("attributes"));
  std::vector<std::shared_ptr<Form>> list;
  for (const char* kind : {"GRAPH", "GRAPHS", "INT"}) {
    auto attribute = attributes->AddForm(Form("attribute"));
    attribute->AddForm(Form("type", kind));
    list.push_back(attribute);
  }
  // Starts the GRAPHS attribute collapsed, so the first toggle gives {true, false, false}, and the
  // second returns to the starting {false, true, false}.
  list[1]->AddForm(Form("skip_children"));
  auto shown = [&] {
    std::vector<bool> skip;
    for (const auto& attribute : list) skip.push_back(attribute->HasProperty("skip_children"));
    return skip;
  };
  auto toggle = [&] {
    Form command("plugin_call", "toggle_subgraph_view");
    command.AddForm(node);
    fixture.CallForm(std::move(command));
  };
  toggle();
  EXPECT_EQ(shown(), (std::vector<bool>{true, false, false}));
  toggle();
  EXPECT_EQ(shown(), (std::vector<bool>{false, true, false}));
}

}  // namespace
}  // namespace vlt::test
