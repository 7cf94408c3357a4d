/*
 * Loads form files and text into trees of forms and writes trees back out, checking the results
 * through real files in a per-test folder. The load tests feed small XML texts through FromText or
 * Converter and check how includes are resolved, refused, skipped or limited in depth. The save
 * tests go the other way: SaveFile picks a free name and writes, then the header and a reload show
 * what reached the disk. Console output is captured wherever a call may print, both to assert on
 * messages and to keep the test log readable. The last test covers the lock file that two programs
 * use to take turns.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "formfile/VltFormat.h"
#include "support/ConverterTestSupport.h"
#include "support/FormExpect.h"
#include "support/TestSupport.h"

using vlt::Converter;
using vlt::test::ChildTypes;
using vlt::test::ConverterFixture;
using vlt::test::FromText;
using vlt::test::ReadFile;
using vlt::test::WriteFile;
namespace fs = std::filesystem;

namespace {

using LoadFiles = ConverterFixture;
using SaveFiles = ConverterFixture;

TEST_F(LoadFiles, ReadsComponentsWithTheirFoldersAndOverrides) {
  Converter converter;
  // The text has two top-level elements. The first becomes the root, and the last check makes sure
  // the second does not end up inside it.
  auto root = FromText(
      "<base><vcomponent word=\"KPI/nn_metrics\"><position><x value=\"9\"/></position></vcomponent>"
      "<vcomponent word=\"positions/zero\" value=\"1\"/>"
      "<vcomponent word=\"core/pair\"/>"
      "<vtransform word=\"core_ui/highlight\"><order value=\"4\"/></vtransform></base><ignored/>");
  ASSERT_EQ(root->type, "base");

  // The component's own "position" is replaced by the include's.
  const Form* kpi = root->GetPropertyPointer("kpi_panel");
  ASSERT_NE(kpi, nullptr);
  EXPECT_EQ(kpi->word[0], "nn_metrics");
  // The fallback of -1 differs from the expected 9, so a missing "x" cannot pass as the override.
  EXPECT_EQ(kpi->GetPropertyReference("position").GetSubformValue("x", -1.0f), 9.0f);
  // Looking up by name would also succeed if the override had been added beside the old
  // "position"; a count of one rules that out.
  EXPECT_EQ(kpi->GetAllPropertyPtrs("position").size(), 1u);
  // Inside it, positions/zero resolves against forms/components/KPI/.
  EXPECT_NE(kpi->GetPropertyPointer("origin_marker"), nullptr);
  EXPECT_EQ(kpi->GetPropertyReference("metric").word.size(), 2u);
  // The first include changed the folder for its later siblings.
  EXPECT_NE(root->GetPropertyPointer("origin_marker"), nullptr);
  // A "no_root" file adds its children directly.
  EXPECT_EQ(root->GetSubformWord("left", ""), "first");
  EXPECT_EQ(root->GetSubformValue("right", 0.0f), 2.0f);
  EXPECT_EQ(root->GetPropertyReference("transform").GetSubformValue("order", 0.0f), 4.0f);
  EXPECT_FALSE(root->HasProperty("ignored"));
}

TEST_F(LoadFiles, LoadsFromTheEmbeddedTableThenTheDisk) {
  Converter converter;
  auto config = converter.LoadAndInit("forms/config.vlt", "", nullptr);
  EXPECT_EQ(config->GetSubformWord("tree", ""), "forms/UI_user_v1.1.vlt");

  // One dropped element sits directly under the root and the other a level deeper, so the checks
  // also cover removal below the root.
  WriteFile(dir_ / "disk.vlt", "<disk><history/><child><was_edited/></child></disk>");
  auto disk = converter.LoadAndInit((dir_ / "disk.vlt").string(), "", nullptr);
  EXPECT_EQ(disk->type, "disk");
  EXPECT_FALSE(disk->HasProperty("history"));
  EXPECT_FALSE(disk->GetPropertyReference("child").HasProperty("was_edited"));

  vlt::test::CaptureOutput captured_err(std::cerr);
  EXPECT_THROW(converter.VLTToForm((dir_ / "none.vlt").string(), "", nullptr), std::runtime_error);
  captured_err.Finish();
  // An include that cannot be found fails the whole load instead of leaving a gap in the tree.
  EXPECT_THROW(FromText("<base><vcomponent word=\"missing/thing\"/></base>"), std::runtime_error);
  // The upper-case extension throws, whereas the lower-case .png include in
  // SkipsDataIncludesWhileNoReadersAreInstalled is skipped with a message.
  EXPECT_THROW(FromText("<base><vcomponent word=\"x.PNG\"/></base>"), std::runtime_error);
}

TEST_F(LoadFiles, RefusesIncludesThatLeaveTheResourceFolder) {
  // The file exists, so none of the refusals below can be put down to a missing target. Include
  // words leave off the .vlt extension.
  WriteFile(dir_ / "secret.vlt", "<secret/>");
  const std::string escape = fs::relative(dir_ / "secret", fs::current_path()).string();
  // Four ways out: climbing up before an absolute path, a plain absolute path, the climb again
  // through a vtransform, and a path relative to the working directory with value -1.
  for (std::string element :
       {"<vcomponent word=\"../../../../../../../../" + (dir_ / "secret").string() + "\"/>",
        "<vcomponent word=\"" + (dir_ / "secret").string() + "\" value=\"1\"/>",
        "<vtransform word=\"../../../../../../../../" + (dir_ / "secret").string() + "\"/>",
        "<vcomponent word=\"../" + escape + "\" value=\"-1\"/>"}) {
    // A missing include throws the same exception type, so the message has to be checked as well.
    // ADD_FAILURE does not stop the test, so the remaining elements are still tried.
    try {
      FromText("<base>" + element + "</base>");
      ADD_FAILURE() << element;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("leaves the resources folder"), std::string::npos)
          << error.what();
    }
  }

  // A file loaded from its own folder may include files beside it, not above it.
  WriteFile(dir_ / "scene" / "part.vlt", "<part/>");
  // The folder is passed with a trailing slash, as in the other FromText calls here that name one.
  std::string folder = (dir_ / "scene").string() + "/";
  auto ok = FromText("<base><vcomponent word=\"part\" value=\"1\"/></base>", folder);
  EXPECT_TRUE(ok->HasProperty("part"));
  // From scene/ this word points at the secret.vlt written above, one level up, so the target is
  // there and the load must still throw.
  EXPECT_THROW(FromText("<base><vcomponent word=\"../secret\" value=\"1\"/></base>", folder),
               std::runtime_error);
  // Such a file still includes resources by name, and a relative folder vouches like an absolute
  // one.
  auto named = FromText(
      "<base><vcomponent word=\"UI_user_v1.1\" value=\"-1\"/><vcomponent "
      "word=\"core/pair\"/></base>",
      folder);
  EXPECT_TRUE(named->HasProperty("panel_single"));
  const std::string relative_folder =
      fs::relative(dir_ / "scene", fs::current_path()).string() + "/";
  EXPECT_TRUE(FromText("<base><vcomponent word=\"part\" value=\"1\"/></base>", relative_folder)
                  ->HasProperty("part"));
  EXPECT_THROW(
      FromText("<base><vcomponent word=\"../secret\" value=\"1\"/></base>", relative_folder),
      std::runtime_error);
}

TEST_F(LoadFiles, RefusesIncludeCyclesAndAbsurdDepth) {
  // The file includes itself, so without a check on the files being read the load would recurse
  // until some other limit stopped it.
  WriteFile(dir_ / "loop.vlt", "<loop><vcomponent word=\"loop\" value=\"1\"/></loop>");
  try {
    FromText("<base><vcomponent word=\"loop\" value=\"1\"/></base>", dir_.string() + "/");
    ADD_FAILURE() << "an include cycle loaded";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("include cycle"), std::string::npos) << error.what();
  }

  // Deep but allowed trees load; the limit holds across included files.
  std::string deep;
  for (int i = 0; i < 1500; ++i) deep += "<a>";
  for (int i = 0; i < 1500; ++i) deep += "</a>";
  auto tree = FromText(deep);
  // The walk follows the first child at each level and counts the root as one, so 1500 nested
  // elements give 1500.
  int levels = 0;
  for (const Form* f = tree.get(); f != nullptr;
       f = f->subforms.empty() ? nullptr : &f->subforms[0])
    ++levels;
  EXPECT_EQ(levels, 1500);
  WriteFile(dir_ / "deep.vlt", deep);
  // An opening tag is 3 characters and a closing tag 4, so the substrings keep 1000 of each. With
  // the outer "b" that makes 1001 levels around the include, and deep.vlt adds 1500 more. Each
  // part is within the reader's limit of 2000, but together they reach about 2500, so the depth
  // must carry over into the included file.
  EXPECT_THROW(
      FromText("<b>" + deep.substr(0, 3 * 1000) + "<vcomponent word=\"deep\" value=\"1\"/>" +
                   deep.substr(deep.size() - 4 * 1000) + "</b>",
               dir_.string() + "/"),
      std::runtime_error);
}

TEST_F(LoadFiles, ReadsOnPastAModelElement) {
  vlt::test::CaptureOutput captured_err(std::cerr);
  auto root = FromText(
      "<base><alpha/><model word=\"bm90IGEgbW9kZWw=\"/><model word=\"model\"/><zeta "
      "value=\"2\"/></base>");
  captured_err.Finish();
  EXPECT_TRUE(root->HasProperty("alpha"));
  EXPECT_EQ(root->GetSubformValue("zeta", 0.0f), 2.0f);
  // Two model elements went in and one form of that type is left, while "zeta", which follows
  // both, was still read.
  EXPECT_EQ(root->GetAllPropertyPtrs("model").size(), 1u);
}

TEST_F(LoadFiles, ListsGeneratorParentsOncePerLoad) {
  Converter converter;
  const std::string text = "<base><a><generator/></a><b><generator/></b></base>";
  auto first = converter.VltStringToForm(text, "", nullptr);
  auto second = converter.VltStringToForm(text, "", nullptr);
  // The list grows across loads of one converter: "a" and "b" from the first load plus "a" and "b"
  // from the second make 4. A parent listed twice within a load would raise the count.
  EXPECT_EQ(converter.generator_parents.size(), 4u);
  EXPECT_EQ(converter.generator_parents.front()->type, "a");
  // Loading identical text again gives the forms new ids.
  EXPECT_NE(first->GetPropertyReference("a").uuid[0], second->GetPropertyReference("a").uuid[0]);
}

TEST_F(LoadFiles, SkipsDataIncludesWhileNoReadersAreInstalled) {
  WriteFile(dir_ / "table.csv", "a,b\n1,2\n");
  // The .npz file is never written, so the skip does not depend on the file being there.
  for (const std::string& word : {std::string("images/ui/test_pattern.png"),
                                  (dir_ / "table.csv").string(), (dir_ / "arrays.npz").string()}) {
    vlt::test::CaptureOutput errors(std::cerr);
    auto root = FromText("<base><alpha/><vcomponent word=\"" + word + "\"/><zeta/></base>");
    EXPECT_NE(errors.Finish().find("data include \"" + word +
                                   "\" was skipped: no data importers are installed"),
              std::string::npos)
        << word;
    // The skipped include leaves no placeholder form, and its siblings keep their order.
    EXPECT_EQ(ChildTypes(*root), (std::vector<std::string>{"alpha", "zeta"})) << word;
  }
}

TEST_F(SaveFiles, ChoosesNamesThatNeverOverwrite) {
  auto form = std::make_shared<Form>("scene", 1.0f);
  Converter converter;
  const std::string base = (dir_ / "scene").string();
  vlt::test::CaptureOutput captured_out(std::cout);
  EXPECT_EQ(converter.SaveFile(form, base, nullptr), base + ".vlt");
  EXPECT_EQ(converter.SaveFile(form, base, nullptr), base + "__0.vlt");
  EXPECT_EQ(converter.SaveFile(form, base, nullptr), base + "__1.vlt");
  // A path that names an existing file outright does not replace it either,
  // and the extension is always the last one.
  const std::string before = ReadFile(base + ".vlt");
  // The .vlt ending is taken off before numbering, so this continues the same series: "scene", __0
  // and __1 are taken and __2 is next.
  EXPECT_EQ(converter.SaveFile(form, base + ".vlt", nullptr), base + "__2.vlt");
  EXPECT_EQ(ReadFile(base + ".vlt"), before);
  // This path does not end in .vlt, so the extension is appended to the whole name.
  EXPECT_EQ(converter.SaveFile(form, base + ".vlt.bak", nullptr), base + ".vlt.bak.vlt");
  std::string printed = captured_out.Finish();
  EXPECT_EQ(printed.find("Universe Saved.\n"), 0u);

  // Anything of that name counts as taken, a folder too.
  fs::create_directories(dir_ / "other.vlt");
  EXPECT_EQ(Converter::SaveFileName((dir_ / "other").string()), (dir_ / "other__0.vlt").string());
  EXPECT_EQ(Converter::SaveFileName((dir_ / "other.vlt").string()),
            (dir_ / "other__0.vlt").string());

  // A failed write is reported and prints nothing.
  vlt::test::CaptureOutput captured_out2(std::cout);
  vlt::test::CaptureOutput captured_err(std::cerr);
  // The folder "missing" was never created and saving does not create it, so the write fails and
  // the returned path is empty.
  EXPECT_EQ(converter.SaveFile(form, (dir_ / "missing" / "x").string(), nullptr), "");
  captured_err.Finish();
  EXPECT_EQ(captured_out2.Finish(), "");
}

TEST_F(SaveFiles, WritesUniversesUnderVmoduleAndCountsForms) {
  Converter converter;
  auto universe = Form::MakeRoot("universe_content");
  universe->AddForm(Form("a"));
  universe->AddForm(Form("b"));
  universe->AddForm(Form("c"));
  vlt::test::CaptureOutput captured_out(std::cout);
  std::string path = converter.SaveFile(universe, (dir_ / "u").string(), nullptr);
  // The file's root is "vmodule", as the reload shows, but the caller's form must keep its own
  // type.
  EXPECT_EQ(universe->type, "universe_content");
  auto header = vltformat::GetHeaderFromFile(path);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->form_count, 5u);
  std::string text = ReadFile(path);
  // The file is a 41-byte header, then the prefix, the compressed text and the suffix, with
  // nothing after them. A change in header length breaks this sum.
  EXPECT_EQ(text.size(), 41 + header->prefix_size + header->compressed_size + header->suffix_size);
  auto reloaded = converter.LoadAndInit(path, "", nullptr);
  EXPECT_EQ(reloaded->type, "vmodule");

  // A form whose only child is a "vmodule" is written as that child.
  auto holder = Form::MakeRoot("base");
  holder->AddForm(reloaded);
  std::string again = converter.SaveFile(holder, (dir_ / "again").string(), nullptr);
  captured_out.Finish();
  EXPECT_EQ(converter.LoadAndInit(again, "", nullptr)->type, "vmodule");
  EXPECT_EQ(vltformat::GetHeaderFromFile(again)->form_count, 5u);
}

TEST_F(SaveFiles, ReloadedUniverseResolvesItsNamedLinks) {
  auto root = FromText(
      "<universe_content><panel word=\"target\"><vpointed word=\"anchor\"/></panel>"
      "<button><vpointer word=\"anchor\"/></button><big/></universe_content>");
  root->InitializeVpointers(false);
  auto& big = root->GetPropertyRefMutable("big");
  big.value.resize(3686);
  // Multiples of 0.5 in this range are exact in a float, so the reloaded values can be compared
  // for equality.
  for (std::size_t i = 0; i < big.value.size(); ++i) big.value[i] = static_cast<float>(i) * 0.5f;
  Converter converter;
  vlt::test::CaptureOutput captured_out(std::cout);
  std::string path = converter.SaveFile(root, (dir_ / "linked").string(), nullptr);
  captured_out.Finish();

  // No InitializeVpointers call follows here: LoadAndInit must resolve the links itself.
  auto reloaded = converter.LoadAndInit(path, "", nullptr);
  auto pointer = reloaded->GetPropertyReference("button").GetPropertyPointer("vpointer");
  ASSERT_NE(pointer, nullptr);
  // The link does not own its target, so it has to be locked, and the reloaded root must stay
  // alive meanwhile.
  auto target = pointer->link.lock();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->type, "panel");
  // The link leads to the panel holding the matching "vpointed", and to that very object in the
  // reloaded tree, not an equal copy.
  EXPECT_EQ(target.get(), reloaded->GetSharedProperty("panel").get());
  const Form& big_back = reloaded->GetPropertyReference("big");
  EXPECT_EQ(std::vector<float>(big_back.value.begin(), big_back.value.end()),
            std::vector<float>(big.value.begin(), big.value.end()));
}

TEST_F(SaveFiles, LockStepSaveAndLoadFollowTheLockFile) {
  Converter converter;
  const std::string lock = (dir_ / "lock").string();
  // The result is false only when the lock's content matches the given text. An empty path and an
  // empty file both count as unlocked.
  EXPECT_TRUE(vlt::IsLockfileUnlocked("", "Remote Engine Done"));
  WriteFile(lock, "");
  EXPECT_TRUE(vlt::IsLockfileUnlocked(lock, "Remote Engine Done"));
  // Trailing blanks and line ends are disregarded in the match, but a further line, as in the next
  // case, makes the content different.
  WriteFile(lock, "Remote Engine Done \n");
  EXPECT_FALSE(vlt::IsLockfileUnlocked(lock, "Remote Engine Done"));
  WriteFile(lock, "Remote Engine Done\nmore\n");
  EXPECT_TRUE(vlt::IsLockfileUnlocked(lock, "Remote Engine Done"));

  auto form = std::make_shared<Form>("item");
  form->AddForm(Form("3d panel"));
  bool out = false;
  vlt::test::CaptureOutput captured_out(std::cout);
  converter.FormsToVLTLockStep((dir_ / "step").string(), lock, "batch", {form}, &out, nullptr);
  captured_out.Finish();
  EXPECT_TRUE(out);
  EXPECT_EQ(ReadFile(lock), "Veltra Done");
  auto saved = converter.LoadAndInit((dir_ / "step.vlt").string(), "", nullptr);
  EXPECT_TRUE(saved->GetPropertyReference("item").HasProperty("_3d_panel"));
  // The name was made valid XML only for the file; the form in memory keeps its space and leading
  // digit.
  EXPECT_EQ(form->subforms[0].type, "3d panel");

  auto list = std::vector<std::shared_ptr<Form>>{
      std::make_shared<Form>("3d_panel"), std::make_shared<Form>("a b-c"),
      std::make_shared<Form>("_x"), std::make_shared<Form>("")};
  // This call changes the forms in the list directly. A leading digit gets an underscore in front,
  // spaces and hyphens become underscores, an empty name becomes a single underscore, and "_x" is
  // already valid and stays.
  Converter::MakeSubformTagsXMLCompliant(list);
  EXPECT_EQ(list[0]->type, "_3d_panel");
  EXPECT_EQ(list[1]->type, "a_b_c");
  EXPECT_EQ(list[2]->type, "_x");
  EXPECT_EQ(list[3]->type, "_");

  // The save step left "Veltra Done" in the lock, so the other side's text is put back before the
  // read step.
  WriteFile(lock, "Remote Engine Done");
  WriteFile(dir_ / "in.json", "{\"a\": 1}\n{\"ignored\": 2}");
  auto target = std::make_shared<Form>("target");
  // A "reply" is already present before the read, so the count of one below shows that the new
  // reply does not pile up beside the old one.
  target->AddForm(Form("reply"));
  converter.JSONFileToFormLockStep((dir_ / "in.json").string(), lock, "reply", target.get());
  EXPECT_EQ(target->GetAllPropertyPtrs("reply").size(), 1u);
  EXPECT_EQ(target->GetPropertyReference("reply").GetSubformValue("a", 0.0f), 1.0f);
  EXPECT_EQ(ReadFile(lock), "Veltra Done");
}

}  // namespace
