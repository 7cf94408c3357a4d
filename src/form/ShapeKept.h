#pragma once

// What a frame works out from where a form's children lie, kept from frame to frame while the
// form's tree keeps its shape.
//
// A frame visits the same forms as the frame before and looks up the same children in each:
// every lookup is a halving search over children that lie all over the heap. Which children a
// form holds, and where, depends only on its tree's shape (TreeIndex::Shape), so what follows
// from them (pointers to children, whether a child of a type is there) is worked out once per
// form and shape. Values and words are written in place everywhere and must be read afresh by
// the user of the kept facts; a form whose tree's index cannot vouch for its shape (no index,
// forms shared between trees) gets nothing kept and is worked out every time.

#include <cstdint>
#include <unordered_map>

#include "form/Form.h"

namespace vlt {

template <typename Facts>
class ShapeKept {
 public:
  // The facts kept for `form`, or null when there are none for its present shape.
  const Facts* Find(const Form& form) {
    const auto it = kept_.find(&form);
    if (it == kept_.end()) return nullptr;
    const TreeIndex::Shape shape = TreeIndex::ShapeOf(form);
    if (shape.tree == 0 || !(it->second.shape == shape)) return nullptr;
    it->second.used = frame_;
    return &it->second.facts;
  }

  // Keeps `facts` for `form` at its present shape (when its index vouches for one). The
  // reference stays valid until the next EndFrame, or, for a form nothing is kept for, until
  // the next Keep.
  const Facts& Keep(const Form& form, Facts facts) {
    const TreeIndex::Shape shape = TreeIndex::ShapeOf(form);
    if (shape.tree == 0) {
      scratch_ = std::move(facts);
      return scratch_;
    }
    Entry& entry = kept_[&form];
    entry = {shape, frame_, std::move(facts)};
    return entry.facts;
  }

  // The facts for `form`: those kept, or what `work_out(form)` gives, kept for next time.
  template <typename WorkOut>
  const Facts& Get(const Form& form, WorkOut&& work_out) {
    if (const Facts* found = Find(form)) return *found;
    return Keep(form, work_out(form));
  }

  // Once per frame: forms not met for a while are forgotten (their addresses may come back as
  // other forms, which the shape check turns away, but they would hold memory).
  void EndFrame() {
    ++frame_;
    if (frame_ % kFramesKept != 0 || kept_.size() < kPruneFrom) return;
    std::erase_if(kept_,
                  [this](const auto& item) { return item.second.used + kFramesKept < frame_; });
  }

  void Clear() { kept_.clear(); }
  std::size_t size() const { return kept_.size(); }

 private:
  static constexpr std::size_t kPruneFrom = 1024;
  static constexpr std::uint64_t kFramesKept = 64;

  struct Entry {
    TreeIndex::Shape shape;
    std::uint64_t used = 0;
    Facts facts;
  };

  std::unordered_map<const Form*, Entry> kept_;
  Facts scratch_{};
  std::uint64_t frame_ = 0;
};

}  // namespace vlt
