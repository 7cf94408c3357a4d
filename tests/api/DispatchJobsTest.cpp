// The dispatcher's jobs on the main thread: the update job with its registry
// and panels, the text and panel updaters, and the universe jobs (clear,
// close, delete, save, load) and snapshot replay. Handlers are called as the
// router calls them; a frame then runs their jobs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "api/ApiBudget.h"
#include "form/Form.h"
#include "support/DispatchFixture.h"
#include "support/Process.h"
#include "support/TestSupport.h"
#include "transform/Timeline.h"
#include "veltra/proto/snapshot.pb.h"

namespace {

namespace fs = std::filesystem;
using vlt::test::TextRequest;

// The tests mostly check results straight after Send, with no frame of their own, so they rely on
// the queued jobs having run when it returns. Tests that need two requests in the same frame, or
// that call a handler directly, run server.Frame() themselves.
class DispatchJobs : public vlt::test::DispatchFixture {
 protected:
  // The search goes below direct children: a text inside a panel's "content" is also found from
  // the universe. A count taken on the universe therefore shows a duplicate left behind in another
  // place.
  std::vector<std::shared_ptr<Form>> Texts(const std::shared_ptr<Form>& under) {
    return under->GetAllSharedFormsByType("text", false, false);
  }
  // Saves the universe to dir/NAME.vlt; the save's console lines are dropped.
  void SaveUniverse(const std::string& name) {
    // The path carries no extension because the save job adds ".vlt". Saving the same name twice
    // in one test would put the second scene in NAME__0.vlt, so a later load of NAME.vlt would
    // read the older one.
    veltra::Vobj save;
    save.set_type("Save");
    save.add_filepath((dir / name).string());
    vlt::test::CaptureOutput captured_out(std::cout);
    Send(save);
    captured_out.Finish();
  }
  // Names are joined to the directory as given, so callers must include the ".vlt" that
  // SaveUniverse leaves out.
  veltra::Vobj LoadRequest(const std::vector<std::string>& names) {
    veltra::Vobj load;
    load.set_type("Load");
    for (const std::string& name : names) load.add_filepath((dir / name).string());
    return load;
  }
  // A panel the client registered under `id`, directly below the universe.
  std::shared_ptr<Form> RegisteredPanel(std::uint64_t id) {
    // The panel starts without a "content" property. Jobs that place something in it have to
    // create one, which the panel tests depend on.
    auto panel = universe->AddForm(Form("panel_single", "client panel"));
    dispatch.Register(id, panel);
    return panel;
  }
};

// The request is taken by value, so the caller's copy stays unchanged and calls can be chained to
// add several keys. Using the same key again overwrites its four components; w matters just for a
// quaternion and is otherwise left at 0.
veltra::Vobj Positioned(veltra::Vobj request, const char* key, float x, float y, float z,
                        float w = 0) {
  auto& value = (*request.mutable_transformation())[key];
  value.set_x(x);
  value.set_y(y);
  value.set_z(z);
  value.set_w(w);
  return request;
}

// ---- Update job ----

TEST_F(DispatchJobs, SameIdUpdatesTheOneFormInPlace) {
  Send(TextRequest(7, "first", "t7"));
  ASSERT_EQ(Texts(universe).size(), 1u);
  const std::shared_ptr<Form> live = Texts(universe)[0];

  // The second request has an id and a position but no name and no panel. The form must therefore
  // stay the same object under the same parent and keep the tag "t7" from the first request, while
  // its word and position change.
  Send(Positioned(TextRequest(7, "again"), "position", 1, 2, 3));
  ASSERT_EQ(Texts(universe).size(), 1u);
  EXPECT_EQ(Texts(universe)[0], live);
  EXPECT_EQ(vlt::FirstWord(*live), "again");
  EXPECT_EQ(live->GetPropertyReference("position").GetSubformValue("y", 0.0f), 2.0f);
  EXPECT_EQ(vlt::FirstWord(live->GetPropertyReference("API_object_uuid")), "t7");
  EXPECT_EQ(live->parent.lock(), universe);
}

// MakeUpdateLambda is called here without an updater argument, so the default replacement of
// fields is what gets tested, not the text updater that Send would reach for a text request.
TEST_F(DispatchJobs, DefaultUpdaterKeepsThePlaceSoAPanelMoveRemovesTheOldForm) {
  auto marker = [](const std::string& word) {
    auto templ = std::make_shared<Form>("marker", word);
    templ->AddForm(Form("child"));
    return templ;
  };
  // One id is kept through three updates, and the request is changed between them just by naming a
  // panel. The first two must end in one form below the universe, the third in one form below the
  // panel.
  veltra::Vobj request;
  request.set_id(21);
  request.set_type("Marker");
  server.core.timeline->Add(dispatch.MakeUpdateLambda(marker("one"), request));
  server.Frame();
  server.core.timeline->Add(dispatch.MakeUpdateLambda(marker("two"), request));
  server.Frame();
  const auto markers = universe->GetAllSharedFormsByType("marker", false, false);
  ASSERT_EQ(markers.size(), 1u);
  // The updated form takes the template's fields but stays a child of the universe,
  // and its new children point back to it.
  EXPECT_EQ(vlt::FirstWord(*markers[0]), "two");
  EXPECT_EQ(markers[0]->GetFirstAncestor("universe_content"), universe);
  EXPECT_EQ(markers[0]->GetSharedProperty("child")->parent.lock(), markers[0]);

  std::shared_ptr<Form> panel = RegisteredPanel(500);
  // Naming a panel turns the update into a move. The count of one below shows that the form placed
  // directly under the universe is gone, and the lookup shows that id 21 follows to the form in
  // the panel's content.
  request.mutable_panel_id()->set_value(500);
  server.core.timeline->Add(dispatch.MakeUpdateLambda(marker("three"), request));
  server.Frame();
  const auto after = universe->GetAllSharedFormsByType("marker", false, false);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]->parent.lock(), panel->GetSharedProperty("content"));
  EXPECT_EQ(dispatch.LookupId(21), after[0]);
}

TEST_F(DispatchJobs, PanelIdPlacesObjectsInThePanelsContent) {
  std::shared_ptr<Form> panel = RegisteredPanel(100);
  veltra::Vobj request = TextRequest(8, "in panel");
  request.mutable_panel_id()->set_value(100);
  Send(request);
  ASSERT_TRUE(panel->HasProperty("content"));
  ASSERT_EQ(Texts(panel->GetSharedProperty("content")).size(), 1u);

  // Again with the panel named: rebuilt there, not duplicated.
  request.mutable_text()->set_str_text("rebuilt");
  // The text is counted from the universe as well as from the panel, since a rebuild that forgot
  // the earlier form, or put the new one elsewhere, would give two there.
  Send(request);
  auto in_panel = Texts(panel->GetSharedProperty("content"));
  ASSERT_EQ(in_panel.size(), 1u);
  EXPECT_EQ(vlt::FirstWord(*in_panel[0]), "rebuilt");
  EXPECT_EQ(Texts(universe).size(), 1u);

  // A panel id that names nothing: the universe's own "content", with a message.
  veltra::Vobj lost = TextRequest(9, "lost", "nameless");
  // No panel was registered under 404. The object must still be shown, and it goes under the
  // universe's "content" property, not directly under the universe as a request without a panel id
  // does.
  lost.mutable_panel_id()->set_value(404);
  vlt::test::CaptureOutput captured_err(std::cerr);
  Send(lost);
  EXPECT_NE(captured_err.Finish().find(
                "[!] Requested panel 404 not found. Sending vobj 'nameless' to universe instead."),
            std::string::npos);
  EXPECT_EQ(dispatch.LookupId(9)->parent.lock(), universe->GetSharedProperty("content"));
}

TEST_F(DispatchJobs, StaleAndZeroIdsMakeNewForms) {
  Send(TextRequest(7, "shown"));
  // Deleting through the universe bypasses the dispatcher, so its registry still has an entry for
  // id 7 while the form is gone. HasId tells whether the id was registered, LookupId whether a
  // form can still be reached; code that needs the form must test the latter.
  universe->DeleteFormByUuid(vlt::FirstUuid(*dispatch.LookupId(7)));
  EXPECT_TRUE(dispatch.HasId(7));
  EXPECT_FALSE(dispatch.LookupId(7));

  vlt::test::CaptureOutput captured_out(std::cout);
  Send(TextRequest(7, "back"));
  EXPECT_NE(captured_out.Finish().find("Cached form no longer in veltra, replacing with: text"),
            std::string::npos);
  ASSERT_TRUE(dispatch.LookupId(7));
  EXPECT_EQ(vlt::FirstWord(*dispatch.LookupId(7)), "back");

  // Id 0 names no object: each request makes its own form.
  Send(TextRequest(0, "a"));
  // Two requests with id 0 must not find each other through the registry. With the text "back"
  // already shown, "a" and "b" bring the count to three.
  Send(TextRequest(0, "b"));
  EXPECT_FALSE(dispatch.HasId(0));
  EXPECT_FALSE(dispatch.IsIdValid(0));
  EXPECT_EQ(Texts(universe).size(), 3u);
}

TEST_F(DispatchJobs, StampsFollowTheTransformationAndKeepTheFirstClassType) {
  auto form = std::make_shared<Form>("thing");
  veltra::Vobj request = Positioned(TextRequest(1, "", "named"), "rotation", 1, 2, 3);
  // The request now carries both a rotation and a quaternion, and both are meant for the form's
  // "rotation". The rotation entry was set with w = 0, so reading 0.9 back shows that the
  // quaternion wins. No position was given, so no such property may appear.
  request = Positioned(request, "quaternion", 0.1f, 0.2f, 0.3f, 0.9f);
  request = Positioned(request, "scale", 2, 2, 2);
  DispatchUI::UpdatePosRotScale(form, request);
  DispatchUI::EnsurePythonTypeAndUUIDAdded(form, request);
  EXPECT_EQ(form->GetPropertyReference("rotation").GetSubformValue("w", 0.0f), 0.9f);
  EXPECT_EQ(form->GetPropertyReference("scale").GetSubformValue("z", 0.0f), 2.0f);
  EXPECT_FALSE(form->HasProperty("position"));

  // A second stamping with another type and an empty name must change neither tag: the class type
  // stays "Text", the name stays "named", and no second API_class_type is added beside the first.
  request.set_type("Other");
  request.set_name("");
  DispatchUI::EnsurePythonTypeAndUUIDAdded(form, request);
  EXPECT_EQ(vlt::FirstWord(form->GetPropertyReference("API_class_type")), "Text");
  EXPECT_EQ(vlt::FirstWord(form->GetPropertyReference("API_object_uuid")), "named");
  EXPECT_EQ(form->GetAllPropertyPtrs("API_class_type").size(), 1u);
}

TEST_F(DispatchJobs, TheJobsRequestKeepsAllButThePayload) {
  veltra::Vobj chart = Positioned(vlt::test::Request(4, "Chart"), "position", 1, 2, 3);
  chart.set_name("loss");
  chart.mutable_panel_id()->set_value(9);
  chart.mutable_chart()->set_title("T");
  chart.mutable_chart()->add_metrics()->add_points_y(5.0f);
  veltra::Vobj image = vlt::test::Request(6, "Image");
  image.mutable_image()->add_np_array("\x93NUMPY");
  image.mutable_image()->mutable_highlight()->set_x(0.5f);
  veltra::Vobj text = TextRequest(2, "words", "named");

  // The request is held by reference, so the messages declared above must outlive the array. The
  // expected message is a copy of its own and can be trimmed without touching the input.
  struct Case {
    const veltra::Vobj& request;
    int payload;
    std::vector<std::string> kept_paths;
    veltra::Vobj expected;
  };
  veltra::Vobj chart_kept = chart;
  // Clearing the nested message, unlike clearing the field, leaves the chart selected in the
  // oneof. The stripped request must still report the same data_case, or later code could not tell
  // which kind of object it is for.
  chart_kept.mutable_chart()->Clear();
  veltra::Vobj image_kept = image;
  image_kept.mutable_image()->clear_np_array();
  // Here the payload field named is the chart, while the request carries a text. Merely asking for
  // a mutable chart would switch the oneof and drop the text, so the stripping has to leave such a
  // request as it was.
  veltra::Vobj text_kept = text;  // a payload the request does not carry
  const Case cases[] = {
      {chart, veltra::Vobj::kChartFieldNumber, {}, chart_kept},
      {image, veltra::Vobj::kImageFieldNumber, {"image.highlight"}, image_kept},
      {text, veltra::Vobj::kChartFieldNumber, {}, text_kept},
  };
  for (const Case& c : cases) {
    const veltra::Vobj kept = DispatchUI::WithoutPayload(c.request, c.payload, c.kept_paths);
    // Comparing bytes covers each field at once, including id, name, panel and transformation.
    // Protobuf gives no fixed order for map entries, but these requests have at most one
    // transformation entry, so the bytes can be compared.
    EXPECT_EQ(kept.SerializeAsString(), c.expected.SerializeAsString()) << c.request.type();
    EXPECT_EQ(kept.data_case(), c.request.data_case()) << c.request.type();
  }
}

TEST_F(DispatchJobs, TextUpdatesChangeOnlyWhatTheRequestCarries) {
  veltra::Vobj number;
  number.set_id(3);
  number.set_type("Text");
  number.mutable_text()->set_num_text(3.5f);
  number.mutable_text()->mutable_font_size()->set_value(0.2f);
  Send(number);
  std::shared_ptr<Form> live = dispatch.LookupId(3);
  ASSERT_TRUE(live);
  EXPECT_EQ(vlt::FirstWord(live->GetPropertyReference("from")), "value");

  veltra::Vobj words = TextRequest(3, "abc");
  words.mutable_text()->mutable_color()->set_x(1);
  // This request has a string and a color but no number and no font size. The stored 3.5 and the
  // size 0.2 from the first request must survive, while the color's x arrives as the form's "r".
  Send(words);
  EXPECT_EQ(vlt::FirstWord(*live), "abc");
  EXPECT_EQ(vlt::FirstValue(*live), 3.5f);
  EXPECT_EQ(live->GetPropertyReference("from").word, Form::Fused<std::string>{""});
  EXPECT_EQ(live->GetSubformValue("font_size", 0.0f), 0.2f);
  EXPECT_EQ(live->GetPropertyReference("color").GetSubformValue("r", 0.0f), 1.0f);
}

// ---- Panel updater ----

TEST_F(DispatchJobs, PanelUpdaterMergesOnlyTheListedProperties) {
  auto live = std::make_shared<Form>("panel_single");
  live->AddForm(Form("width", 0.3f));
  live->AddForm(Form("height", 0.3f));
  live->AddForm(Form("content"))->AddForm(Form("text", "kept"));
  live->AddForm(Form("background"))->AddForm(Form("solid"));

  auto templ = std::make_shared<Form>("panel_single");
  templ->AddForm(Form("width", 0.5f));
  templ->AddForm(Form("height", 0.9f));
  templ->AddForm(Form("content"));
  DispatchUI::PanelUpdater updater{&dispatch, {"width"}, {}, {}};
  Form& background = *templ->GetOrAddProperty("background");
  background.AddForm(Form("alpha", 0.4f));
  // Merging the template's background into the live one would leave the old "solid" child beside
  // the new alpha. Removing the live background first makes the result exactly what the template
  // brings.
  updater.remove = {"background"};
  // This step must come before the updater is applied, because it works on the template and the
  // replace list that the updater then reads. It also marks the background with "skip_matching".
  DispatchUI::PanelBackgroundStep(*templ, updater.replace);
  EXPECT_TRUE(templ->GetPropertyReference("background").HasProperty("skip_matching"));

  updater(live, templ, Positioned(veltra::Vobj(), "position", 4, 0, 0));
  EXPECT_EQ(live->GetSubformValue("width", 0.0f), 0.5f);
  EXPECT_EQ(live->GetSubformValue("height", 0.0f), 0.3f);
  EXPECT_EQ(Texts(live).size(), 1u);
  // Removed, then the template's background (with its alpha) put in.
  EXPECT_FALSE(live->GetPropertyReference("background").HasProperty("solid"));
  EXPECT_EQ(live->GetPropertyReference("background").GetSubformValue("alpha", 0.0f), 0.4f);
  EXPECT_EQ(live->GetPropertyReference("position").GetSubformValue("x", 0.0f), 4.0f);

  // The keep list gives only a panel that has none the template's default.
  auto bare = std::make_shared<Form>("panel_single");
  // A keep list fills gaps and does not overwrite. The bare panel gains the template's background;
  // the live panel is then updated from a template that has none, and its alpha of 0.4 must
  // survive that.
  DispatchUI::PanelUpdater keep{&dispatch, {}, {}, {"background"}};
  keep(bare, templ, veltra::Vobj());
  keep(live, std::make_shared<Form>("panel_single"), veltra::Vobj());
  EXPECT_TRUE(bare->HasProperty("background"));
  EXPECT_EQ(live->GetPropertyReference("background").GetSubformValue("alpha", 0.0f), 0.4f);
}

// ---- Universe jobs ----

TEST_F(DispatchJobs, ClearEmptiesTheUniverseAndTheRegistry) {
  Send(TextRequest(7, "before"));
  // The word is set to "false" first, so that finding "true" after the clear proves the job itself
  // wrote it.
  dispatch.debugger->GetOrAddProperty("skip_form")->word = {"false"};
  veltra::Vobj clear;
  clear.set_type("ClearUniverse");
  // The flag in the message is false and the universe is emptied all the same: the clear follows
  // from the request's type, not from this value.
  clear.mutable_clearuniverse()->set_clear(false);
  Send(clear);
  EXPECT_EQ(universe->subforms.size(), 0);
  EXPECT_FALSE(dispatch.HasId(7));
  EXPECT_EQ(server.clear_resources_calls, 1);
  EXPECT_EQ(vlt::FirstWord(dispatch.debugger->GetPropertyReference("skip_form")), "true");

  // Id 7 was registered before the clear. Since the registry was emptied too, the same id now
  // makes a new form instead of looking for the old one.
  Send(TextRequest(7, "after"));
  ASSERT_EQ(Texts(universe).size(), 1u);
  EXPECT_EQ(vlt::FirstWord(*Texts(universe)[0]), "after");
}

TEST_F(DispatchJobs, CloseFollowsTheLastCloseFlag) {
  veltra::Vobj close;
  close.set_type("CloseWindow");
  close.mutable_closewindow()->set_close(true);
  // Both requests are routed before a single frame runs, so their order within one frame is what
  // counts: true followed by false must leave the window open.
  dispatch.Route(close, nullptr, false);
  close.mutable_closewindow()->set_close(false);
  dispatch.Route(close, nullptr, false);
  server.Frame();
  EXPECT_EQ(server.close_flag, false);
  close.mutable_closewindow()->set_close(true);
  Send(close);
  EXPECT_EQ(server.close_flag, true);
}

TEST_F(DispatchJobs, DeleteRemovesTheFormOrReportsAnUnknownId) {
  Send(TextRequest(7, "doomed"));
  dispatch.HandleDeleteRequest(7);
  server.Frame();
  EXPECT_TRUE(Texts(universe).empty());
  EXPECT_FALSE(dispatch.HasId(7));

  vlt::test::CaptureOutput captured_err(std::cerr);
  // Id 7 was deleted just above and id 0 names no object. Each call must report its failure in one
  // line, which is why two newlines are expected, and neither may stop the other.
  dispatch.HandleDeleteRequest(7);
  dispatch.HandleDeleteRequest(0);
  server.Frame();
  const std::string printed = captured_err.Finish();
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 2) << printed;
  EXPECT_NE(printed.find("[!] Delete error: object doesn't exist in veltra."), std::string::npos);
}

TEST_F(DispatchJobs, SaveNeverOverwritesAndStampsIdsOfUnnamedObjects) {
  Send(TextRequest(7, "unnamed"));
  Send(TextRequest(8, "named", "mine"));
  veltra::Vobj save;
  save.set_type("Save");
  // Each path is given twice in one request, so the second save meets the file written by the
  // first. "x" gives x.vlt and then x__0.vlt; "given.vlt" keeps its extension and then gives
  // given__0.vlt, with the suffix placed before the extension.
  save.add_filepath((dir / "x").string());
  save.add_filepath((dir / "x").string());
  save.add_filepath((dir / "given.vlt").string());
  save.add_filepath((dir / "given.vlt").string());
  vlt::test::CaptureOutput captured_out(std::cout);
  Send(save);
  captured_out.Finish();

  // A path that names its file outright is not replaced either.
  for (const char* name : {"x.vlt", "x__0.vlt", "given.vlt", "given__0.vlt"}) {
    std::ifstream file(dir / name, std::ios::binary);
    // The buffer starts zeroed, so a file that is missing or shorter than four bytes fails the
    // comparison instead of being judged on leftover stack contents.
    char header[4] = {};
    file.read(header, 4);
    EXPECT_EQ(std::string(header, 4), "VLTX") << name;
  }
  EXPECT_FALSE(fs::exists(dir / "x__1.vlt"));
  // Saving writes into the live forms as well: an object without a name gets its id as its tag,
  // here "7", while one that has a name keeps it. A load tag can then find either of them in the
  // saved scene.
  EXPECT_EQ(vlt::FirstWord(dispatch.LookupId(7)->GetPropertyReference("API_object_uuid")), "7");
  EXPECT_EQ(vlt::FirstWord(dispatch.LookupId(8)->GetPropertyReference("API_object_uuid")), "mine");
  // A loaded scene appears as a "vmodule", but saving must leave the live universe under its own
  // type, since lookups go by type.
  EXPECT_EQ(universe->type, "universe_content");

  // A name that is taken by a folder is left alone too; the status says
  // which name the save took.
  fs::create_directory(dir / "folder.vlt");
  // Without this the request would still hold the four earlier paths and save them again under
  // further suffixes.
  save.clear_filepath();
  save.add_filepath((dir / "folder.vlt").string());
  vlt::test::CaptureOutput captured_out2(std::cout);
  vlt::test::CaptureOutput captured_err(std::cerr);
  Send(save);
  captured_out2.Finish();
  EXPECT_NE(
      captured_err.Finish().find("INFO: Universe saved as " + (dir / "folder__0.vlt").string()),
      std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir / "folder.vlt"));
  EXPECT_TRUE(fs::is_regular_file(dir / "folder__0.vlt"));
}

TEST_F(DispatchJobs, LoadBindsTaggedObjectsSoUpdatesChangeTheLoadedForms) {
  Send(TextRequest(5, "saved", "t1"));
  Send(TextRequest(6, "other", "t2"));
  SaveUniverse("scene");
  veltra::Vobj clear;
  clear.set_type("ClearUniverse");
  // Emptying the universe first makes sure that the texts found later came from the file, and that
  // ids 5 and 6 no longer name anything.
  Send(clear);

  // The same file is listed on both sides of a missing one. The missing file must be reported
  // without stopping the one after it, so two copies of the scene are expected.
  veltra::Vobj load = LoadRequest({"scene.vlt", "missing.vlt", "scene.vlt"});
  // A load tag ties a client id to the loaded object whose API_object_uuid equals the tag. "t1"
  // exists in the scene; "nobody" does not, so id 51 must stay unregistered.
  auto* tag = load.mutable_load()->add_load_tag();
  tag->set_id(50);
  tag->set_tag("t1");
  tag = load.mutable_load()->add_load_tag();
  tag->set_id(51);
  tag->set_tag("nobody");
  vlt::test::CaptureOutput captured_out(std::cout);
  vlt::test::CaptureOutput captured_err(std::cerr);
  Send(load);
  const std::string printed = captured_out.Finish();
  const std::string errors = captured_err.Finish();
  EXPECT_NE(errors.find("missing.vlt"), std::string::npos) << errors;
  // Both readable copies came in; the missing tag was reported once per file.
  EXPECT_EQ(universe->SplitAndSearch("vmodule.text=saved", universe).size(), 2u);
  std::size_t reports = 0;
  for (std::size_t at = 0;
       (at = printed.find("python unique name nobody", at)) != std::string::npos; ++at)
    ++reports;
  EXPECT_EQ(reports, 2u);
  EXPECT_FALSE(dispatch.HasId(51));

  // Id 50 now names the text of the last file loaded; an update changes it.
  std::shared_ptr<Form> bound = dispatch.LookupId(50);
  ASSERT_TRUE(bound);
  // Two loaded texts carry the tag "t1", but an id names one form. The update therefore changes
  // one copy, and the search finds a single "rebound".
  Send(TextRequest(50, "rebound"));
  EXPECT_EQ(vlt::FirstWord(*bound), "rebound");
  EXPECT_EQ(universe->SplitAndSearch("vmodule.text=rebound", universe).size(), 1u);
}

TEST_F(DispatchJobs, LoadIntoAnUnknownPanelFallsBackToTheUniverse) {
  Send(TextRequest(5, "saved"));
  SaveUniverse("scene");
  veltra::Vobj load = LoadRequest({"scene.vlt"});
  load.mutable_panel_id()->set_value(999);
  vlt::test::CaptureOutput captured_out(std::cout);
  vlt::test::CaptureOutput captured_err(std::cerr);
  Send(load);
  captured_out.Finish();
  EXPECT_NE(captured_err.Finish().find("[!] Requested panel 999 not found."), std::string::npos);
  EXPECT_EQ(universe->GetPropertyReference("content").GetAllPropertyPtrs("vmodule").size(), 1u);
}

TEST_F(DispatchJobs, ClientPathsOpenOnlyRegularFiles) {
  const fs::path fifo = dir / "pipe.vlt";
  // Opening a FIFO for reading normally blocks until something opens it for writing. A handler
  // that opened the path before checking what kind of file it is would hang the main thread here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  veltra::Vobj load;
  load.set_type("Load");
  load.add_filepath(fifo.string());
  vlt::test::CaptureOutput captured_out(std::cout);
  vlt::test::CaptureOutput captured_err(std::cerr);
  // Returns at once: nothing waits for a writer.
  Send(load);
  dispatch.HandleSnapshot(fifo.string());
  captured_out.Finish();
  const std::string errors = captured_err.Finish();
  EXPECT_NE(errors.find("not a regular file"), std::string::npos) << errors;
}

// ---- Snapshot replay ----

TEST_F(DispatchJobs, SnapshotReplaysSceneObjectsAndSkipsTheRest) {
  veltra::Snapshot snapshot;
  *snapshot.add_vobj_pack() = TextRequest(1, "one");
  // The save is given a real path, so if the replay did carry it out, never.vlt would appear in
  // the directory and the test would notice.
  veltra::Vobj save;
  save.set_type("Save");
  save.add_filepath((dir / "never").string());
  *snapshot.add_vobj_pack() = save;
  *snapshot.add_vobj_pack() = vlt::test::FormQuery(2, "text");
  *snapshot.add_vobj_pack() = TextRequest(3, "three");
  const fs::path file = dir / "recording.vltx";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the snapshot handler reads it.
  std::ofstream(file, std::ios::binary) << snapshot.SerializeAsString();

  vlt::test::CaptureOutput captured_out(std::cout);
  dispatch.HandleSnapshot(file.string());
  server.Frame();
  const std::string printed = captured_out.Finish();
  EXPECT_NE(printed.find("Save is not a valid operation type"), std::string::npos);
  EXPECT_NE(printed.find("Form is not a valid operation type"), std::string::npos);
  EXPECT_EQ(Texts(universe).size(), 2u);
  EXPECT_FALSE(fs::exists(dir / "never.vlt"));

  // A damaged file replays nothing at all.
  const std::string bytes = snapshot.SerializeAsString();
  // Cutting three bytes leaves the last packed object shorter than its length prefix says, so
  // parsing the whole snapshot fails. The intact objects before it must not be replayed either.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 3);
  vlt::test::CaptureOutput captured_err(std::cerr);
  dispatch.HandleSnapshot(file.string());
  server.Frame();
  EXPECT_NE(captured_err.Finish().find("not a readable snapshot"), std::string::npos);
  EXPECT_EQ(Texts(universe).size(), 2u);
}

TEST_F(DispatchJobs, ASnapshotReplaysOnlyWhatTheApisBudgetHolds) {
  constexpr std::size_t kChar = vlt::api::kDrawnTextBytesPerCharacter;
  // Each text has 1000 characters. One fits below 1100 and two make 2000, below 2200, but a third
  // would bring the sum to 3000. So texts 1 and 2 are shown and text 3 is refused, with a message
  // about the limit for all objects.
  vlt::api::SetApiBudget({64 << 10, 1100 * kChar, 2200 * kChar});
  veltra::Snapshot snapshot;
  for (std::uint64_t id : {1, 2, 3})
    *snapshot.add_vobj_pack() = TextRequest(id, std::string(1000, 'a'));
  const fs::path file = dir / "recording.vltx";
  std::ofstream(file, std::ios::binary) << snapshot.SerializeAsString();

  vlt::test::CaptureOutput captured_err(std::cerr);
  dispatch.HandleSnapshot(file.string());
  server.Frame();
  // The budget is set through a free function and not on this fixture's dispatcher, so the
  // defaults are put back here to keep the small limits from reaching later tests.
  vlt::api::SetApiBudget(vlt::api::ApiBudget());
  const std::string errors = captured_err.Finish();
  EXPECT_NE(errors.find("Text 3 ("), std::string::npos) << errors;
  EXPECT_NE(errors.find("for all objects; nothing was done"), std::string::npos) << errors;
  EXPECT_EQ(Texts(universe).size(), 2u);
}

// ---- State ----

TEST_F(DispatchJobs, FindsItsFormsAndTemplatesInTheShippedUniverse) {
  // Pointers that are dereferenced further down are asserted, so that a missing form ends the test
  // with a message and not with a crash.
  ASSERT_TRUE(dispatch.socket_factory);
  ASSERT_TRUE(dispatch.logger);
  ASSERT_TRUE(dispatch.debugger);
  EXPECT_TRUE(dispatch.metrics_template);
  ASSERT_TRUE(dispatch.camera_template);
  EXPECT_EQ(dispatch.camera_template->type, "camera");
  std::shared_ptr<Form> socket = dispatch.GenSocket();
  EXPECT_EQ(socket->type, "socket");
  for (const char* child : {"client", "in", "out"})
    EXPECT_TRUE(socket->HasProperty(child)) << child;
  // A generated socket has the factory's children but needs uuids of its own; with shared ones, a
  // lookup by uuid could not tell the copy from the factory's form.
  EXPECT_NE(vlt::FirstUuid(*socket->GetSharedProperty("out")),
            vlt::FirstUuid(*dispatch.socket_factory->GetSharedProperty("out")));

  EXPECT_EQ(DispatchUI::GetPanelByUniqueTag("debugger_state", server.core.root),
            dispatch.debugger->GetSharedProperty("content"));
  // The comparison above would also hold if both sides were null, so the content is checked to
  // exist. The lookup returns a panel's content, not the panel, and null for an unknown tag.
  EXPECT_TRUE(dispatch.debugger->GetSharedProperty("content"));
  EXPECT_FALSE(DispatchUI::GetPanelByUniqueTag("no_such_type", server.core.root));
}

TEST_F(DispatchJobs, LogTextLandsInTheUniverse) {
  // The text is added by a queued job, so it can be found in the universe after the next frame.
  dispatch.LogUI("hello log");
  server.Frame();
  auto texts = universe->SplitAndSearch("text=hello log", universe);
  ASSERT_EQ(texts.size(), 1u);
  // The logger itself keeps its place.
  EXPECT_EQ(dispatch.logger->GetFormPointerByType("x")->value[0], -1.6f);
}

}  // namespace
