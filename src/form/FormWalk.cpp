#include "form/FormWalk.h"

namespace form_walk {

namespace {

constexpr std::size_t kKeptQueueCapacity = 1u << 20;

std::vector<std::vector<Node>>& Pool() {
  thread_local std::vector<std::vector<Node>> pool;
  return pool;
}

}  // namespace

Queue::Queue() {
  auto& pool = Pool();
  if (!pool.empty()) {
    nodes = std::move(pool.back());
    pool.pop_back();
    nodes.clear();
  }
}

Queue::~Queue() {
  if (nodes.capacity() == 0 || nodes.capacity() > kKeptQueueCapacity) return;
  nodes.clear();
  Pool().push_back(std::move(nodes));
}

bool LinkStash::Follow(Node& node) {
  if (std::string_view(node.form->type) != kVpointer) return false;
  std::shared_ptr<Form> target = node.form->link.lock();
  if (!target) return false;
  for (const LinkChain* up = node.chain; up != nullptr; up = up->up) {
    if (up->target == target.get()) return false;
  }
  auto entry = std::make_unique<Followed>();
  entry->target = std::move(target);
  entry->chain = LinkChain{entry->target.get(), node.chain};
  node.form = entry->target.get();
  node.slot = &entry->target;
  node.chain = &entry->chain;
  followed.push_back(std::move(entry));
  return true;
}

bool HoldsType(const Form& form, std::string_view type) {
  return form.subforms.FindFirst(type) >= 0;
}

}  // namespace form_walk
