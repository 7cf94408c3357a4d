// A tree read from a file is indexed as the reader builds it, in the order of the file. Its
// searches must answer exactly as those of the same tree built form by form, right after the
// load and after every edit that follows it.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "form/Form.h"
#include "form/FormIndex.h"
#include "formfile/Converter.h"
#include "support/ConverterTestSupport.h"

using vlt::test::FromText;

namespace {

const char* const kTypes[] = {"a", "b", "c", "transform", "step", "skip_matching"};

using Path = std::vector<std::size_t>;

// Every form of a tree with its path of child places, parents first.
std::vector<std::pair<std::shared_ptr<Form>, Path>> FormsOf(const std::shared_ptr<Form>& root) {
  std::vector<std::pair<std::shared_ptr<Form>, Path>> all{{root, {}}};
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& children = all[i].first->subforms.children;
    for (std::size_t c = 0; c < children.size(); ++c) {
      Path path = all[i].second;
      path.push_back(c);
      all.emplace_back(children[c], std::move(path));
    }
  }
  return all;
}

std::shared_ptr<Form> At(const std::shared_ptr<Form>& root, const Path& path) {
  std::shared_ptr<Form> form = root;
  for (std::size_t place : path) form = form->subforms.children[place];
  return form;
}

// The paths of the forms a search found, in its order.
template <typename Forms>
std::vector<Path> PathsOf(const std::map<const Form*, Path>& paths, const Forms& found) {
  std::vector<Path> out;
  for (const auto& form : found) {
    auto at = paths.find(&*form);
    out.push_back(at == paths.end() ? Path{9999} : at->second);
  }
  return out;
}

// The searches of the form model, from the root and from a form inside, give the same forms in
// the same order in both trees.
void ExpectSameSearches(const std::shared_ptr<Form>& built, const std::shared_ptr<Form>& loaded,
                        const Path& inside) {
  std::map<const Form*, Path> built_paths, loaded_paths;
  for (const auto& [form, path] : FormsOf(built)) built_paths[form.get()] = path;
  for (const auto& [form, path] : FormsOf(loaded)) loaded_paths[form.get()] = path;
  for (const Path& start : {Path{}, inside}) {
    Form& from_built = *At(built, start);
    Form& from_loaded = *At(loaded, start);
    for (const char* type : {"a", "b", "c", "step"}) {
      for (bool transforms : {false, true}) {
        for (const char* stop : {static_cast<const char*>(nullptr), "step"}) {
          SCOPED_TRACE(::testing::Message() << "type " << type << " transforms " << transforms
                                            << " stop " << (stop ? stop : "-"));
          EXPECT_EQ(PathsOf(loaded_paths,
                            from_loaded.GetAllSharedFormsByType(type, transforms, false, stop)),
                    PathsOf(built_paths,
                            from_built.GetAllSharedFormsByType(type, transforms, false, stop)));
          EXPECT_EQ(PathsOf(loaded_paths,
                            from_loaded.GetAllSharedFormsByTag(type, transforms, false, stop)),
                    PathsOf(built_paths,
                            from_built.GetAllSharedFormsByTag(type, transforms, false, stop)));
        }
        EXPECT_EQ(PathsOf(loaded_paths, from_loaded.GetAllFormPtrsByType(type, transforms)),
                  PathsOf(built_paths, from_built.GetAllFormPtrsByType(type, transforms)));
      }
      const auto first_loaded = from_loaded.GetSharedFormByType(type);
      const auto first_built = from_built.GetSharedFormByType(type);
      ASSERT_EQ(first_loaded == nullptr, first_built == nullptr) << type;
      if (first_loaded) {
        EXPECT_EQ(loaded_paths.at(first_loaded.get()), built_paths.at(first_built.get()));
      }
    }
  }
}

TEST(LoadedIndex, AnswersAsATreeBuiltFormByFormAfterTheLoadAndEveryEdit) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    auto pick = [&rng](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    auto type = [&] { return std::string(kTypes[pick(std::size(kTypes))]); };

    std::shared_ptr<Form> built = Form::MakeRoot("a");
    for (int i = 0; i < 60; ++i) {
      auto all = FormsOf(built);
      all[pick(all.size())].first->AddForm(Form(type(), static_cast<float>(i % 3)));
    }
    vlt::Converter converter;
    std::shared_ptr<Form> loaded = FromText(converter.FormToText(built, nullptr, {}));
    ASSERT_NE(loaded, nullptr);

    for (int step = 0; step <= 16; ++step) {
      SCOPED_TRACE(::testing::Message() << "step " << step);
      // The loaded tree is indexed and holds every form once, as the built one does.
      ASSERT_TRUE(TreeIndex::Answers(*loaded));
      ASSERT_EQ(TreeIndex::MembersOf(*loaded), TreeIndex::MembersOf(*built));
      ASSERT_EQ(TreeIndex::MembersOf(*loaded), FormsOf(loaded).size());
      const auto all = FormsOf(built);
      ExpectSameSearches(built, loaded, all[pick(all.size())].second);

      // The same edit of both trees, at the same places.
      const Path target = all[pick(all.size())].second;
      const Path other = all[pick(all.size())].second;
      const std::string new_type = type();
      const int edit = static_cast<int>(pick(4));
      for (const std::shared_ptr<Form>& root : {built, loaded}) {
        const std::shared_ptr<Form> form = At(root, target);
        const std::shared_ptr<Form> holder =
            target.empty() ? nullptr : At(root, Path(target.begin(), target.end() - 1));
        switch (edit) {
          case 0:  // a small subtree added
            form->AddForm(Form(new_type))->AddForm(Form("c"));
            break;
          case 1:  // a deletion
            if (holder) holder->subforms.EraseAt(target.back());
            break;
          case 2:  // a type written in place, the holder's children sorted again
            form->type = new_type;
            if (holder) holder->subforms.Sort();
            break;
          case 3: {  // a move to a holder outside the form's own subtree
            const bool inside = other.size() >= target.size() &&
                                std::equal(target.begin(), target.end(), other.begin());
            if (!holder || inside) break;
            const std::shared_ptr<Form> destination = At(root, other);
            holder->subforms.EraseAt(target.back());
            destination->AddForm(form);
            break;
          }
        }
      }
    }
  }
}

}  // namespace
