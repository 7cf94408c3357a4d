#include "transform/LinkResolution.h"

#include <algorithm>
#include <exception>
#include <iostream>

#include "form/Form.h"

namespace vlt {

namespace {
struct PendingScopes {
  bool open = false;
  std::vector<std::shared_ptr<Form>> scopes;
};

PendingScopes& Pending() {
  thread_local PendingScopes pending;
  return pending;
}
}  // namespace

LinkResolution::Batch::Batch() {
  if (!Pending().open) {
    Pending().open = true;
    outermost_ = true;
  }
}

LinkResolution::Batch::~Batch() {
  if (!outermost_) return;
  PendingScopes& pending = Pending();
  std::vector<std::shared_ptr<Form>> scopes;
  scopes.swap(pending.scopes);
  pending.open = false;
  for (const auto& scope : scopes) {
    try {
      scope->InitializeVpointers(false);
    } catch (const std::exception& e) {
      std::cerr << "[!] resolving links failed: " << e.what() << "\n";
    }
  }
}

void LinkResolution::Resolve(const std::shared_ptr<Form>& scope) {
  if (!scope) return;
  PendingScopes& pending = Pending();
  if (!pending.open) {
    scope->InitializeVpointers(false);
    return;
  }
  if (std::find(pending.scopes.begin(), pending.scopes.end(), scope) == pending.scopes.end()) {
    pending.scopes.push_back(scope);
  }
}

}  // namespace vlt
