// The authored interface resources hang together: every picture a form file
// names is in the embedded table and decodes.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "formfile/CoreFiles.h"
#include "ui/ImageFile.h"

namespace {

TEST(InterfaceResources, EveryPictureAFormFileNamesIsEmbeddedAndDecodes) {
  CoreFiles::Embedded = CoreFiles::Embed();
  const std::regex picture(R"re(word="([^"]+\.png)")re");
  std::set<std::string> named;
  for (const std::string& key : CoreFiles::Embedded->Keys()) {
    if (key.size() < 4 || key.substr(key.size() - 4) != ".vlt") continue;
    const std::string text = CoreFiles::GetEmbeddedFileAsString(key).value_or("");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), picture);
         it != std::sregex_iterator(); ++it) {
      named.insert((*it)[1]);
    }
  }
  // The dialogs and the tutorial name theirs in code.
  named.insert("images/modal/default_banner.png");
  for (int page = 0; page < 9; ++page)
    named.insert("images/modal/tutorial" + std::to_string(page) + ".png");
  named.insert("images/ui/top_brush.png");

  for (const std::string& path : named) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(CoreFiles::HasEmbeddedFile(path));
    ImageFile<unsigned char> image;
    image.load(path, true);
    EXPECT_TRUE(image.is_loaded);
    EXPECT_GT(image.width, 0);
  }
  EXPECT_GT(named.size(), 25u);
  CoreFiles::Embedded.reset();
}

}  // namespace
