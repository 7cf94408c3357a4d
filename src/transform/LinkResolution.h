// Resolution of named links after transforms add forms under a scope.
//
// Each addition resolves the links below its scope again. Walking the whole
// scope after every addition makes a run of n additions cost n walks of a
// scope that keeps growing. While a batch is open (an injector running its
// generated copies, or one transform applying its results) the first addition
// to a scope still resolves the whole scope, and keeps an index of its anchors
// and of the links that name them; each later addition then resolves only:
// - the links inside the added subtree, against the anchors of the whole scope;
// - the links elsewhere in the scope that an anchor of the added subtree now
//   wins for;
// and falls back to a whole walk where the added form can change other links
// (a new tag of the scope that a "%" link names, or a form that a "%_" link
// searches for). Other changes of the tree during a batch (deletions,
// overwritten outsites, rewritten words, commands) are reported with
// TreeChanged, and the next addition walks the whole scope again. So a later addition, or a later
// generated copy reading through a link, sees every link as a whole walk after each addition would
// leave it. When the batch closes, a scope that took several additions is
// walked once more, so the tree ends fully resolved.
#pragma once

#include <memory>

class Form;

namespace vlt {

class LinkResolution {
 public:
  // Opens a batch on this thread; nested batches join the outermost one.
  class Batch {
   public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    bool outermost_ = false;
  };

  // Resolves the links below `scope` after `added` was inserted into it as a
  // child: the whole scope outside a batch, incrementally inside one.
  static void Resolve(const std::shared_ptr<Form>& scope, const std::shared_ptr<Form>& added);
  // The tree changed otherwise than by an addition: the next addition within
  // the open batch resolves its scope whole. Nothing outside a batch.
  static void TreeChanged();
};

}  // namespace vlt
