/*
 * Runs the callback table on forms whose settings sit in a "_callback_arguments" child, using real
 * files in a temporary folder. A callback reads those settings and writes its results back as
 * children of the same form, where the tests find them by path. One form goes through several
 * runs, so the children left by one run are input to the next, above all the "load" mark on an
 * image. The fixture fills the table before a test can call it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "form/Form.h"
#include "form/FormCallback.h"
#include "support/Process.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::shared_ptr<Form> MakeBrowser(const std::string& directory) {
  auto browser = Form::MakeRoot("image_browser");
  Form arguments("_callback_arguments");
  arguments.AddForm(Form("directory", directory));
  arguments.AddForm(Form("scale_x", 2.0f));
  browser->AddForm(arguments);
  return browser;
}

std::string Word(const std::shared_ptr<Form>& root, const std::string& path) {
  auto found = Form::MatchFormByExactLocation(root, path);
  return found && !found->word.empty() ? found->word[0] : "<none>";
}

// The child of "images" that carries the "load" mark, or "" when none does.
std::string Marked(const std::shared_ptr<Form>& browser) {
  auto images = browser->GetSharedFormByType("images", false);
  // Has its own text so that a browser without a list cannot pass for a list without a mark.
  if (!images) return "<no images>";
  for (const auto& child : images->subforms.children) {
    if (child->HasProperty("load")) return child->type;
  }
  return "";
}

struct FormCallbackFixture : testing::Test {
  FormCallbackFixture() : dir(vlt::test::MakeTempDir("callback")) { table.SetupOnce(); }
  ~FormCallbackFixture() override { fs::remove_all(dir); }
  // The content is a single letter, so a listing that accepts these files as images goes by their
  // names.
  void Touch(const std::string& name) { std::ofstream(dir / name) << "x"; }

  fs::path dir;
  FormCallback table;
};

TEST_F(FormCallbackFixture, ListsImagesSortedAndKeepsTheMarkAcrossRuns) {
  Touch("b.png");
  Touch("a.jpg");
  Touch("c.txt");
  auto browser = MakeBrowser(dir.string());
  vlt::test::CaptureOutput captured_out(std::cout);
  table.Callback(nullptr, browser);
  auto images = browser->GetSharedFormByType("images", false);
  ASSERT_TRUE(images);
  // c.txt is left out, and b.png comes second although it was created first.
  ASSERT_EQ(images->subforms.size(), 2);
  EXPECT_EQ(images->subforms[0].type, "a.jpg");
  EXPECT_EQ(images->subforms[1].type, "b.png");
  const std::string first = Marked(browser);
  // Either image may get the first mark, so the checks below use whichever name was found.
  ASSERT_TRUE(first == "a.jpg" || first == "b.png") << first;
  EXPECT_EQ(Word(browser, "$current_image0$filename0"), first);
  EXPECT_EQ(Word(browser, "$current_image0$quad_compact0$texture0"), (dir / first).string());

  // Mark b.png by hand: the next run keeps it, whatever the listing order.
  for (const auto& child : images->subforms.children) child->DeleteAllPropertiesByType("load");
  images->subforms.GetSharedPtrAt(1)->AddForm(Form("load"));
  table.Callback(nullptr, browser);
  EXPECT_EQ(Marked(browser), "b.png");
  EXPECT_EQ(Word(browser, "$current_image0$filename0"), "b.png");
  // A run replaces the earlier results; appending them would give two of each here.
  EXPECT_EQ(browser->GetAllSharedProperties("images").size(), 1u);
  EXPECT_EQ(browser->GetAllSharedProperties("current_image").size(), 1u);

  // Once the marked file is gone no image carries the mark.
  fs::remove(dir / "b.png");
  table.Callback(nullptr, browser);
  EXPECT_EQ(Marked(browser), "");
  // The current image falls back to the one that is left, although that image is not marked.
  EXPECT_EQ(Word(browser, "$current_image0$filename0"), "a.jpg");
  captured_out.Finish();
}

TEST_F(FormCallbackFixture, ReportsFoldersWithoutImagesAndPathsThatAreNoFolder) {
  Touch("A.PNG");
  Touch("photo.jpeg");
  vlt::test::CaptureOutput captured_out(std::cout);
  auto browser = MakeBrowser(dir.string());
  table.Callback(nullptr, browser);
  // Neither the upper-case extension nor .jpeg counts as an image here.
  EXPECT_EQ(Word(browser, "$images0"), "No image found in this directory");

  // The path exists but names a file, which must give the error and not an empty listing.
  auto on_file = MakeBrowser((dir / "A.PNG").string());
  table.Callback(nullptr, on_file);
  EXPECT_EQ(Word(on_file, "$error0"), "Make sure the directory is set to a valid path");

  auto without_arguments = std::make_shared<Form>("image_browser");
  table.Callback(nullptr, without_arguments);
  // Missing arguments are reported on the console only; the form gets no error child.
  EXPECT_EQ(without_arguments->subforms.size(), 0);
  EXPECT_NE(captured_out.Finish().find("_callback_arguments subform could not be found"),
            std::string::npos);

  // A type that the table does not know leaves the form as it was.
  auto unknown = std::make_shared<Form>("no_such_callback");
  table.Callback(nullptr, unknown);
  EXPECT_EQ(unknown->subforms.size(), 0);
}

}  // namespace
