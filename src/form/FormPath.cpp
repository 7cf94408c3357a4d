/*
 * Finds forms from a textual path, in two notations. A dotted path works on sets: each segment
 * replaces the current set of forms with the matches that searches from them return. A dollar path
 * leads to a single form: each segment picks a child by type and index, and a "vpointer" on the
 * way is left through its link, so the links have to be set before such a path is followed.
 */
#include <charconv>
#include <sstream>

#include "form/Form.h"

std::vector<std::shared_ptr<Form>> Form::SplitAndSearch(const std::string& path,
                                                        std::shared_ptr<Form> root) {
  if (path.empty() || !root) return {};
  std::vector<NodeSearch> segments;
  std::istringstream stream(path);
  for (std::string segment; std::getline(stream, segment, '.');) segments.emplace_back(segment);

  std::vector<std::shared_ptr<Form>> level{root};
  for (const auto& segment : segments) {
    if (level.empty()) return {};
    std::vector<std::shared_ptr<Form>> next;
    for (const auto& form : level) {
      // Results keep the order of the level, and a form that two of these searches return is
      // listed twice. An empty word in the segment accepts each form of the type.
      for (auto& found : form->GetAllSharedFormsByType(segment.type, false, false, nullptr, {})) {
        if (segment.word.empty() || (!found->word.empty() && found->word.front() == segment.word)) {
          next.push_back(std::move(found));
        }
      }
    }
    level = std::move(next);
  }
  return level;
}

namespace {

struct LocationSegment {
  std::string_view type;
  int index = 0;
};

// A type followed by an optional run of digits, the index; a run too large reads as 0.
LocationSegment ParseSegment(std::string_view segment) {
  std::size_t digits = segment.size();
  while (digits > 0 && segment[digits - 1] >= '0' && segment[digits - 1] <= '9') --digits;
  // The type is a view into the caller's text and is valid only as long as that text. "edge12"
  // splits into "edge" and 12, "edge" gets index 0.
  LocationSegment parsed{segment.substr(0, digits), 0};
  const std::string_view number = segment.substr(digits);
  if (!number.empty()) {
    int index = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), index);
    parsed.index = (error == std::errc() && end == number.data() + number.size()) ? index : 0;
  }
  return parsed;
}

std::shared_ptr<Form> ChildAt(const Form& form, std::string_view type, int index) {
  const int first = form.subforms.FindFirst(type);
  if (first < 0 || index < 0) return {};
  // Counts on children of one type lying side by side: with the first at 3, index 2 means slot 5.
  // The type test below rejects a slot past the end of that run.
  const auto at = static_cast<std::size_t>(first) + static_cast<std::size_t>(index);
  if (at >= form.subforms.children.size()) return {};
  const auto& child = form.subforms.children[at];
  if (child->type != type) return {};
  return child;
}

}  // namespace

std::shared_ptr<Form> Form::MatchFormByExactLocation(std::shared_ptr<Form> root,
                                                     std::string_view path) {
  if (!root || path.size() < 2) return {};
  if (path.size() >= 3 && path[1] == '*' && path[2] == '$') {
    return root->GetSharedFormByTag(path.substr(3), false, false, nullptr);
  }
  std::shared_ptr<Form> current = std::move(root);
  // The first character is dropped without being tested.
  std::string_view rest = path.substr(1);
  while (true) {
    const std::size_t next_dollar = rest.find('$');
    if (next_dollar == std::string_view::npos) break;
    const LocationSegment segment = ParseSegment(rest.substr(0, next_dollar));
    rest = rest.substr(next_dollar + 1);
    // A segment naming the current form's own type stays put, whatever its index. From a root
    // "model", "$model$part2$edge" skips "model", enters the "part" with index 2 and ends at its
    // first "edge".
    if (segment.type == current->type) continue;
    std::shared_ptr<Form> child = ChildAt(*current, segment.type, segment.index);
    if (!child) return {};
    if (segment.type == "vpointer") {
      current = child->link.lock();
      if (!current) return {};
    } else {
      current = std::move(child);
    }
  }
  if (rest.empty()) return {};
  // The last segment is not followed through a link, so a path ending in "vpointer" gives the
  // pointer form itself.
  const LocationSegment last = ParseSegment(rest);
  if (last.type == current->type && last.index == 0) return current;
  return ChildAt(*current, last.type, last.index);
}
