// The layout walk against a recording renderer: the order of the calls, the
// panels' viewports, the skip rules, the universe's content, sequences, links
// and garbage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/Converter.h"
#include "host/LayoutManager.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"

namespace {

// Records every call as a short token; forms are named by their first word.
class RecordingRenderer : public vlt::LayoutRenderer {
 public:
  // Returned by isReadyToDraw; a test sets it to false to run a frame that walks without drawing.
  bool ready = true;
  int framebuffer_width = 1600;
  int framebuffer_height = 900;
  std::vector<std::string> calls;
  // The forms the walk visited, by first word.
  std::vector<std::string> visited;
  // Keyed by a panel's first word, so a second camera call for the same word replaces the earlier
  // viewport.
  std::map<std::string, glm::dvec4> viewports;
  std::vector<std::uint64_t> forgotten;
  vlt::DisplayFlags flags;
  // Counts the calls to setDisplayFlags, so a test can tell flags that were left alone from flags
  // set again to the values they already had.
  int flag_updates = 0;
  int axis_depth = 0;
  int deepest_axis = 0;

  bool isReadyToDraw() const override { return ready; }
  void initializeFrameDraw() override { calls.push_back("begin"); }
  void finalizeFrameDraw() override { calls.push_back("end"); }
  void getFramebufferSize(int& width, int& height) override {
    width = framebuffer_width;
    height = framebuffer_height;
  }
  void setDisplayFlags(const vlt::DisplayFlags& new_flags) override {
    flags = new_flags;
    ++flag_updates;
  }
  void setCamera(const Form& panel, const glm::dvec4& viewport) override {
    calls.push_back("camera:" + vlt::FirstWord(panel));
    viewports[vlt::FirstWord(panel)] = viewport;
  }
  void setCurrentPanel(const Form* panel) override {
    calls.push_back("current:" + (panel != nullptr ? vlt::FirstWord(*panel) : std::string("-")));
  }
  void panelOverlay() override { calls.push_back("overlay"); }
  std::optional<glm::mat4> parseAxis(const Form& form) override {
    // Noted before the position check, so forms without a position count as visits too.
    visited.push_back(vlt::FirstWord(form));
    // The mere presence of a position gives an axis and its numbers are ignored. Tests choose
    // which forms cause push and popAxis by giving them a position.
    if (!form.HasProperty("position")) return std::nullopt;
    return glm::mat4(1.0f);
  }
  void pushAxis(const glm::mat4&) override {
    calls.push_back("push");
    deepest_axis = std::max(deepest_axis, ++axis_depth);
  }
  void popAxis() override {
    calls.push_back("popAxis");
    // clearAxes can reset the depth while an earlier push is still to be popped, so the depth is
    // held at 0 instead of going negative. The popAxis token is recorded either way.
    axis_depth = std::max(0, axis_depth - 1);
  }
  void clearAxes() override {
    calls.push_back("clear");
    axis_depth = 0;
  }
  void draw(const Form& form, const std::optional<glm::mat4>&) override {
    calls.push_back("draw:" + vlt::FirstWord(form));
  }
  void forgetPointCloud(std::uint64_t id) override { forgotten.push_back(id); }
  // Subtrees recorded and replayed by their first word: a recording that
  // ends is kept, one dropped is forgotten.
  bool replaySubtree(const Form& form) override {
    // A miss leaves no token, so a trace shows the replays that happened and not the questions
    // asked.
    if (!kept.contains(vlt::FirstWord(form))) return false;
    calls.push_back("replay:" + vlt::FirstWord(form));
    return true;
  }
  bool unchangedSubtree(const Form& form) override { return kept.contains(vlt::FirstWord(form)); }
  bool beginSubtreeRecord(const Form& form) override {
    // The word doubles as the mark of an open recording: recordingSubtree answers true until the
    // recording is ended or abandoned. This renderer accepts whatever subtree it is offered, so
    // the choice of what to record stays with LayoutManager.
    recording = vlt::FirstWord(form);
    calls.push_back("record:" + recording);
    return true;
  }
  void endSubtreeRecord() override {
    calls.push_back("recorded");
    // The word has to enter kept before it is cleared, or a later replaySubtree would not find the
    // group.
    kept.insert(recording);
    recording.clear();
  }
  void abandonSubtreeRecord() override {
    calls.push_back("abandon");
    // Erasing also drops an earlier recording under the same word, so the next replaySubtree
    // answers false.
    kept.erase(recording);
    recording.clear();
  }
  bool recordingSubtree() const override { return !recording.empty(); }
  std::string recording;
  std::set<std::string> kept;

  // The calls joined with blanks.
  std::string Trace() const {
    std::string text;
    for (const std::string& call : calls) text += (text.empty() ? "" : " ") + call;
    return text;
  }
};

std::shared_ptr<Form> Tree(const std::string& xml) {
  vlt::Converter converter;
  std::shared_ptr<Form> root = converter.VltStringToForm(xml, "", nullptr);
  root->InitializeVpointers(false);
  return root;
}

// A core around the tree with a Timeline, a walker and its recording renderer.
struct Scene {
  // Members are built in declaration order, so core and renderer exist before layout receives
  // them. Declaring layout above either one would hand it an object that is not yet constructed.
  explicit Scene(const std::string& xml) : core(Tree(xml)), layout(core, renderer) {
    core.SetupTimeline();
  }
  std::string Frame() {
    // Just the calls start afresh. The visited words, viewports, forgotten ids, flag count, kept
    // groups and the timeline's queue carry over, so a test that runs several frames sees running
    // totals there.
    renderer.calls.clear();
    layout.draw(*core.root);
    return renderer.Trace();
  }
  // How often the last frame made the given call.
  std::size_t Calls(const std::string& call) const {
    // Compares whole tokens, so draw:g1 does not count draw:g10 as a text search in the trace
    // would.
    return static_cast<std::size_t>(std::count(renderer.calls.begin(), renderer.calls.end(), call));
  }
  // The sequences queued so far, by first word.
  std::vector<std::string> Queued() {
    std::vector<std::string> words;
    // Reads the queue without draining it: a sequence queued in three frames is listed three
    // times.
    for (const auto& form : core.timeline->form_queue) words.push_back(vlt::FirstWord(*form));
    return words;
  }

  CoreUI core;
  RecordingRenderer renderer;
  LayoutManager layout;
};

// Makes a quad_compact drawable; with neither word nor value it counts as switched on.
constexpr const char* kQuad = "<renderable/>";

TEST(LayoutWalk, APanelDrawsItsContentThenItsOverlayThenNestedPanelsByZIndex) {
  // B stands before A in the XML but has z-index 2 against 1, and the group stands last. Document
  // order would therefore give a different trace from the expected one.
  Scene scene(std::string(R"(<base word="root">
    <panel_single word="P"><panel/>
      <quad_compact word="q1">)") +
              kQuad + R"(</quad_compact>
      <panel_single word="B"><panel/><z-index value="2"/>
        <quad_compact word="b">)" +
              kQuad + R"(</quad_compact></panel_single>
      <panel_single word="A"><panel/><z-index value="1"/>
        <quad_compact word="a">)" +
              kQuad + R"(</quad_compact></panel_single>
      <quad_compact word="q2">)" +
              kQuad + R"(</quad_compact>
      <group word="g"><position><x/><y/><z/></position>
        <quad_compact word="moved">)" +
              kQuad + R"(</quad_compact></group>
    </panel_single></base>)");
  // The group's push, draw and popAxis come ahead of q1 and q2. A nested panel starts with its own
  // clear and camera, and hands the current panel back to P when it closes; P hands it back to
  // root.
  EXPECT_EQ(scene.Frame(),
            "begin clear camera:P push draw:moved popAxis draw:q1 draw:q2 overlay "
            "clear camera:A draw:a overlay current:P "
            "clear camera:B draw:b overlay current:P current:root end");
}

TEST(LayoutWalk, ViewportsFollowThePlacementRules) {
  auto panel = [](const std::string& body) {
    return Tree("<panel_single><panel/>" + body + "</panel_single>");
  };
  const glm::dvec4 window(0, 0, 1, 1);
  // Boxes are left, bottom, width and height as fractions of the window. As a parent, this one
  // shows whether a child is scaled and shifted by it.
  const glm::dvec4 quarter(0.5, 0.25, 0.5, 0.5);
  // Nested: x is 0.5 + 0.5 * 0.5 = 0.75 and y is 0.25 + 0.5 * 0.5 = 0.5. Absolute keeps x and both
  // sizes as given, but y is 0.2 - 0.25 = -0.05. With absolute_y, x still follows the parent.
  // Fixed height: 0.5 * 900 = 450 pixels, so the width is 450 / 1600 = 0.28125, and centring gives
  // (1 - 0.28125) / 2 = 0.359375. Fixed width: 800 pixels at ratio 2 make 400 high, 400 / 900 of
  // the window. Maximizing ignores botLeftX.
  struct Case {
    const char* name;
    std::string body;
    glm::dvec4 parent;
    glm::dvec4 expected;
  } cases[] = {
      {"no placement", "", window, {0, 0, 1, 1}},
      {"fractions", R"(<botLeftX value="0.5"/><botLeftY value="0.25"/><width value="0.5"/>
                      <height value="0.5"/>)",
       window, quarter},
      {"nested",
       R"(<botLeftX value="0.5"/><botLeftY value="0.5"/><width value="0.5"/>
                   <height value="0.5"/>)",
       quarter,
       {0.75, 0.5, 0.25, 0.25}},
      {"absolute",
       R"(<absolute/><botLeftX value="0.1"/><botLeftY value="0.2"/>
                     <width value="0.3"/><height value="0.4"/>)",
       quarter,
       {0.1, -0.05, 0.3, 0.4}},
      {"absolute y",
       R"(<absolute_y/><botLeftX value="0.5"/><botLeftY value="0.2"/>
                       <width value="0.3"/><height value="0.4"/>)",
       quarter,
       {0.75, -0.05, 0.3, 0.4}},
      {"fixed height, centred",
       R"(<height value="0.5"/>
          <aspect_ratio value="1"><fixed_height/><recenter/></aspect_ratio>)",
       window,
       {0.359375, 0, 0.28125, 0.5}},
      {"fixed width",
       R"(<width value="0.5"/><aspect_ratio value="2"/>)",
       window,
       {0, 0, 0.5, 1600.0 / 900.0 * 0.25}},
      {"maximized with defaults",
       R"(<botLeftX value="0.3"/><maximize word="true"/>)",
       quarter,
       {0.5, 0.25 + 0.0425f * 0.5, 0.5, 0.8675f * 0.5}},
      {"maximize switched off",
       R"(<botLeftX value="0.5"/><maximize word="false"/>)",
       window,
       {0.5, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    // The temporary tree lives until the end of this statement, long enough for the call; the box
    // is held by value and outlives it.
    const glm::dvec4 box = LayoutManager::PanelViewport(*panel(c.body), c.parent, 1600, 900);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(box[i], c.expected[i], 1e-6) << c.name << " " << i;
  }
}

TEST(LayoutWalk, NestedPanelsGetTheirViewportsInTheWalk) {
  // The same numbers as the nested placement case, now taken from the camera calls of a real
  // frame, where the outer panel's box must reach the inner one as its parent.
  Scene scene(R"(<base>
    <panel_single word="outer"><panel/><botLeftX value="0.5"/><botLeftY value="0.25"/>
      <width value="0.5"/><height value="0.5"/>
      <panel_single word="inner"><panel/><botLeftX value="0.5"/><botLeftY value="0.5"/>
        <width value="0.5"/><height value="0.5"/></panel_single>
    </panel_single></base>)");
  scene.Frame();
  // Exact comparison works because these fractions are sums of powers of two, with no rounding on
  // the way.
  EXPECT_EQ(scene.renderer.viewports["outer"], glm::dvec4(0.5, 0.25, 0.5, 0.5));
  EXPECT_EQ(scene.renderer.viewports["inner"], glm::dvec4(0.75, 0.5, 0.25, 0.25));
}

TEST(LayoutWalk, SkipRulesHideFormsAndSubtrees) {
  // The word decides for skip_form: "false" leaves the form visible, while "true" or no word at
  // all hides it. For renderable, a value of 1 without a word does not draw. A number with as_text
  // is drawn without a renderable child.
  struct Case {
    const char* name;
    std::string form;
    bool drawn;
  } cases[] = {
      {"plain", R"(<quad_compact word="x"><renderable/></quad_compact>)", true},
      {"tilde type", R"(<~quad_compact word="x"><renderable/></~quad_compact>)", false},
      {"skip_form false", R"(<quad_compact word="x"><renderable/><skip_form word="false"/>
                            </quad_compact>)",
       true},
      {"skip_form true", R"(<quad_compact word="x"><renderable/><skip_form word="true"/>
                           </quad_compact>)",
       false},
      {"skip_form empty", R"(<quad_compact word="x"><renderable/><skip_form/></quad_compact>)",
       false},
      {"renderable off", R"(<quad_compact word="x"><renderable word="false"/></quad_compact>)",
       false},
      {"renderable one", R"(<quad_compact word="x"><renderable value="1"/></quad_compact>)", false},
      {"as text", R"(<number word="x"><as_text/></number>)", true},
      {"inside a tilde group", R"(<~group><quad_compact word="x"><renderable/></quad_compact>
                                 </~group>)",
       false},
      {"inside skip_children", R"(<group><skip_children word="true"/>
          <quad_compact word="x"><renderable/></quad_compact></group>)",
       false},
  };
  for (const Case& c : cases) {
    // A fresh scene for each case keeps recordings and queued sequences of one case out of the
    // next.
    Scene scene("<base>" + c.form + "</base>");
    const std::string trace = scene.Frame();
    EXPECT_EQ(trace.find("draw:x") != std::string::npos, c.drawn) << c.name << ": " << trace;
  }
}

TEST(LayoutWalk, APanelWithHeldBackChildrenStillClosesProperly) {
  // The panel has a position of its own as well, so holding back its children must not cost it the
  // popAxis that matches its push.
  Scene scene(R"(<base word="root"><panel_single word="P"><panel/><skip_children word="true"/>
      <position><x/><y/><z/></position>
      <quad_compact word="hidden"><renderable/></quad_compact></panel_single></base>)");
  // The panel's own axis is pushed after its camera and popped after its overlay. The hidden quad
  // leaves no draw, yet the current panel still returns to root.
  EXPECT_EQ(scene.Frame(), "begin clear camera:P push overlay popAxis current:root end");
}

TEST(LayoutWalk, TheUniverseContentTakesThePlaceOfItsForm) {
  // The content form carries both a skip_form and a position, to show that neither takes effect
  // when its children are walked in its place.
  Scene scene(R"(<base word="root"><panel_single word="U"><panel/><universe/>
      <quad_compact word="own"><renderable/></quad_compact>
      <universe_content><skip_form word="true"/><position><x/><y/><z/></position>
        <quad_compact word="content1"><renderable/></quad_compact>
        <quad_compact word="content2"><renderable/></quad_compact>
      </universe_content></panel_single></base>)");
  // No push appears, so the content form's position was not applied, and both of its quads are
  // drawn despite its skip_form.
  EXPECT_EQ(scene.Frame(),
            "begin clear camera:U draw:own draw:content1 draw:content2 overlay current:root end");
}

TEST(LayoutWalk, SequencesAreQueuedByTheirActiveWord) {
  // A value of 2 lets two visits pass for one that runs, a period of value + 1 = 3, so six frames
  // queue that sequence twice.
  Scene scene(R"(<base>
      <sequence word="every"><active word="true"/><transform/></sequence>
      <sequence word="third"><active value="2" word="true"/><transform/></sequence>
      <sequence word="once"><active word="once"/><transform/></sequence>
      <sequence word="off"><active word="false"/><transform/></sequence>
    </base>)");
  for (int frame = 0; frame < 6; ++frame) scene.Frame();
  std::map<std::string, int> counts;
  for (const std::string& word : scene.Queued()) ++counts[word];
  // A word that was not queued reads as 0 here, since the map creates missing counts as zero; the
  // check on "off" relies on it.
  EXPECT_EQ(counts["every"], 6);
  EXPECT_EQ(counts["third"], 2);
  EXPECT_EQ(counts["once"], 1);
  EXPECT_EQ(counts["off"], 0);
  const Form& once = *scene.core.root->GetSharedFormByTypeAndWord("sequence", "once");
  // Running a "once" sequence rewrites its active word in the tree itself, which is what stops the
  // later frames from queueing it.
  EXPECT_EQ(vlt::FirstWord(once.GetPropertyReference("active")), "false");
}

TEST(LayoutWalk, AnActiveValueWithoutAWholePeriodRunsEveryVisit) {
  // With a period of value + 1, the first two give -0.5 and 0.5, on either side of zero and both
  // below one whole visit. NaN and infinity give no usable number, and 3e38 is finite but close to
  // the largest float.
  for (const float value : {-1.5f, -0.5f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), 3e38f}) {
    Scene scene(R"(<base><sequence word="s"><active word="true"/><transform/></sequence></base>)");
    // Set on the parsed form, so the test does not depend on how the converter reads NaN or
    // infinity from text. The scene has a single active form, so the lookup by type finds the
    // right one.
    scene.core.root->GetFormPointerByType("active")->value[0] = value;
    for (int frame = 0; frame < 3; ++frame) scene.Frame();
    // A huge period is a long one, not a division by zero.
    const std::size_t expected = std::isfinite(value) && value > 1e30f ? 0 : 3;
    EXPECT_EQ(scene.Queued().size(), expected) << value;
  }
}

TEST(LayoutWalk, WithoutADrawRequestTheWalkRunsButDrawsNothing) {
  // One panel holds a form with an axis, a sequence and some garbage, so a single frame shows
  // which work goes on without drawing.
  Scene scene(R"(<base word="root"><panel_single word="P"><panel/>
      <group><position><x/><y/><z/></position>
        <quad_compact word="q"><renderable/></quad_compact></group>
      <sequence word="s"><active word="true"/><transform/></sequence>
      <garbage><garbage_pointcloud><x/></garbage_pointcloud></garbage>
    </panel_single></base>)");
  scene.renderer.ready = false;
  // The begin, camera, draw, overlay and end calls are absent, while the axis calls and the
  // current panel are kept up as in a drawn frame.
  EXPECT_EQ(scene.Frame(), "clear push popAxis current:root");
  EXPECT_EQ(scene.Queued(), std::vector<std::string>{"s"});
  EXPECT_EQ(scene.renderer.forgotten.size(), 1u);
}

TEST(LayoutWalk, TheDisplayFlagsFollowViewParametersOrStayAsTheyAre) {
  // show_weights has no word, and the check below expects it to end up false: a flag needs the
  // word "true" to be on.
  Scene with(R"(<base><view_parameters><show_edges word="true"/><show_vertices word="false"/>
      <show_text word="true"/><show_weights/><show_faces word="true"/><show_floor word="true"/>
    </view_parameters></base>)");
  with.Frame();
  EXPECT_EQ(with.renderer.flag_updates, 1);
  EXPECT_TRUE(with.renderer.flags.show_edges);
  EXPECT_FALSE(with.renderer.flags.show_vertices);
  EXPECT_FALSE(with.renderer.flags.show_weights);
  EXPECT_TRUE(with.renderer.flags.show_floor);

  Scene without("<base><group><x/></group></base>");
  without.Frame();
  without.Frame();
  // Two frames without view_parameters must not send even default flags, which would overwrite
  // those the renderer already has.
  EXPECT_EQ(without.renderer.flag_updates, 0);
}

TEST(LayoutWalk, APopFormClosesTheInnermostPanelAndAStrayOneIsHarmless) {
  // The first pop comes while no panel is open, the second inside P and ahead of its quad.
  Scene scene(R"(<base word="root"><pop><x/></pop><panel_single word="P"><panel/>
      <pop><x/></pop><quad_compact word="q"><renderable/></quad_compact></panel_single></base>)");
  // The stray pop merely sets root as current. The one inside P does so too, before q, yet q is
  // still drawn and P still gets its overlay.
  EXPECT_EQ(scene.Frame(),
            "begin current:root clear camera:P current:root draw:q overlay current:root end");
}

TEST(LayoutWalk, GarbagePointCloudsAreForgottenAndRemoved) {
  // One cloud stands alone and one is nested in another, three in all, so the count fails if the
  // walk handles just the outer ones.
  Scene scene(R"(<base><garbage><garbage_pointcloud><x/></garbage_pointcloud>
      <garbage_pointcloud><garbage_pointcloud><x/></garbage_pointcloud></garbage_pointcloud>
    </garbage></base>)");
  scene.Frame();
  EXPECT_EQ(scene.renderer.forgotten.size(), 3u);
  // The clouds leave the tree, but the garbage form that held them stays and can take more.
  EXPECT_EQ(scene.core.root->GetFormPointerByType("garbage_pointcloud"), nullptr);
  EXPECT_NE(scene.core.root->GetFormPointerByType("garbage"), nullptr);
}

TEST(LayoutWalk, AParseLinkWalksItsTargetAndALoopOfLinksEnds) {
  // The target group sits in a tilde form, which the walk skips, so its quad can be drawn only
  // through a link. The group holds a link to itself, which makes the loop.
  Scene scene(R"(<base>
      <vpointer word="shared"><parse/><position><x/><y/><z/></position></vpointer>
      <~library><group><vpointed word="shared"/>
        <quad_compact word="instance"><renderable/></quad_compact>
        <vpointer word="shared"><parse/></vpointer></group></~library>
    </base>)");
  scene.Frame();
  // The link is followed again from inside its own target, a bounded number of times.
  const std::size_t drawn = scene.Calls("draw:instance");
  // Two draws prove that the inner link was followed at least once; the upper limit proves that
  // the chain is cut.
  EXPECT_GE(drawn, 2u);
  EXPECT_LE(drawn, 9u);
  // Cutting the chain must still unwind it: an axis left pushed would shift whatever is drawn
  // next.
  EXPECT_EQ(scene.renderer.axis_depth, 0);
}

TEST(LayoutWalk, ManyLinksToOneSharedFormEndTheFrameSoon) {
  // Every visit of the group follows all its links back to the group: without
  // a bound the chains multiply to 16^8 visits in a frame.
  std::string links;
  for (int i = 0; i < 16; ++i) links += R"(<vpointer word="shared"><parse/></vpointer>)";
  Scene scene(R"(<base><vpointer word="shared"><parse/><position><x/></position></vpointer>
      <~library><group><vpointed word="shared"/><position><x/></position>
        <quad_compact word="instance"><renderable/></quad_compact>)" +
              links + "</group></~library></base>");
  // The second frame shows that the bound is renewed: a budget used up for good in the first would
  // leave too few draws here.
  for (int frame = 0; frame < 2; ++frame) {
    scene.Frame();
    const std::size_t drawn = scene.Calls("draw:instance");
    // The group itself and one round of its 16 links make 17 draws, so the bound must leave at
    // least that much.
    EXPECT_GT(drawn, 16u);
    EXPECT_LT(drawn, 100000u);
    EXPECT_EQ(scene.renderer.axis_depth, 0);
  }
}

TEST(LayoutWalk, AGraphQueuesItsRunOnceButtonSequences) {
  // The button's sequence lies inside a tilde form, where the ordinary walk would not reach it,
  // and must be queued all the same.
  Scene scene(R"(<base><graph><nodes>
      <node><buttons><~hidden><sequence word="button"><active word="once"/><transform/></sequence>
      </~hidden></buttons></node></nodes>
      <execute_graph_button><sequence word="execute"><active word="true"/><transform/></sequence>
      </execute_graph_button></graph></base>)");
  scene.Frame();
  scene.Frame();
  // The first frame queues execute ahead of button, against their order in the XML. The second
  // adds execute alone, as button was to run once.
  EXPECT_EQ(scene.Queued(), (std::vector<std::string>{"execute", "button", "execute"}));
}

}  // namespace

namespace {

// A group of many quads is recorded the first time and replayed after: its
// draws and its forms' visits happen once; a group holding a panel or a
// sequence is walked every frame, its recording dropped where the walk meets
// what a replay would skip. A frame that does not draw passes a kept group by.
TEST(LayoutWalk, AGroupOfManyFormsIsRecordedOnceThenReplayedUnlessItHoldsWalkWork) {
  // The extra form goes in ahead of the quads, so the walk meets it after the recording has begun
  // and with the quads still to come.
  auto group = [](const std::string& word, const std::string& extra) {
    std::string xml = "<group word=\"" + word + "\">" + extra;
    for (int i = 0; i < 70; ++i) {
      xml += "<quad_compact word=\"" + word + std::to_string(i) + "\">" + kQuad + "</quad_compact>";
    }
    return xml + "</group>";
  };
  Scene scene("<base word=\"root\"><panel_single word=\"P\"><panel/>" + group("g", "") +
              group("h", R"(<panel_single word="N"><panel/></panel_single>)") +
              group("s", R"(<sequence word="every"><active word="true"/><transform/></sequence>)") +
              "</panel_single></base>");

  const std::string first = scene.Frame();
  // The recording spans exactly the group's own draws.
  const std::size_t begun = first.find("record:g");
  // Finds the end of g's recording: those of h and s are abandoned and leave no such token, and
  // "record:g" does not match this text.
  const std::size_t ended = first.find("recorded");
  ASSERT_NE(begun, std::string::npos);
  ASSERT_NE(ended, std::string::npos);
  EXPECT_NE(first.find("draw:g69", begun), std::string::npos);
  EXPECT_LT(first.find("draw:g69", begun), ended);
  EXPECT_GT(first.find("draw:h0"), ended);
  EXPECT_EQ(scene.Calls("record:h"), 1u);
  EXPECT_EQ(scene.Calls("record:s"), 1u);
  // One for the panel in h and one for the sequence in s. Had either group been kept, a replay
  // would leave out its panel or its sequence.
  EXPECT_EQ(scene.Calls("abandon"), 2u);
  EXPECT_EQ(scene.renderer.kept, std::set<std::string>{"g"});

  // Replayed: no draw or visit of its forms; the others drawn as before.
  scene.renderer.visited.clear();
  const std::string second = scene.Frame();
  EXPECT_EQ(scene.Calls("replay:g"), 1u);
  EXPECT_EQ(second.find("draw:g0"), std::string::npos);
  // The visits are checked besides the draws, as a replay is meant to save the walk through the
  // forms too.
  EXPECT_EQ(std::count(scene.renderer.visited.begin(), scene.renderer.visited.end(), "g0"), 0);
  EXPECT_EQ(scene.Calls("draw:h69"), 1u);
  EXPECT_EQ(scene.Calls("draw:s69"), 1u);
  // One entry from each of the two frames: dropping the recording of s neither loses its sequence
  // nor queues it twice.
  EXPECT_EQ(scene.Queued().size(), 2u);

  // Not drawing: the kept group is passed by, the others are walked.
  scene.renderer.ready = false;
  scene.renderer.visited.clear();
  scene.Frame();
  const std::vector<std::string>& visited = scene.renderer.visited;
  // Not even the group form itself is visited, since unchangedSubtree answers for it before its
  // axis is asked for.
  EXPECT_EQ(std::count(visited.begin(), visited.end(), "g"), 0);
  EXPECT_EQ(std::count(visited.begin(), visited.end(), "g5"), 0);
  EXPECT_EQ(std::count(visited.begin(), visited.end(), "h5"), 1);
  // The sequence in s is queued for the third time, so its timing does not depend on whether the
  // frame draws.
  EXPECT_EQ(scene.Queued().size(), 3u);
}

}  // namespace
