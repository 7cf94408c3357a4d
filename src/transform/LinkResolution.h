// Resolution of named links after transforms add forms under a scope.
//
// Each addition resolves the links below its scope again, which walks the
// whole scope. While a batch is open (an injector running its generated
// copies) the scopes are only noted and each is resolved once when the
// outermost batch closes, so n additions cost one walk instead of n.
#pragma once

#include <memory>
#include <vector>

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

  // Resolves the links below `scope` now, or when the open batch closes.
  static void Resolve(const std::shared_ptr<Form>& scope);
};

}  // namespace vlt
