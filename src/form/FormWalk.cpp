/*
 * Holds the non-template parts of the walks: a per-thread pool that hands queue storage from one
 * finished walk to the next, the swap of a link node for its target, and the search by type. That
 * search asks the index first; only when it declines is a queue seeded and walked.
 */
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
  // Storage that was never allocated is not worth pooling, and storage for more than 1,048,576
  // nodes is freed instead of staying with the thread.
  if (nodes.capacity() == 0 || nodes.capacity() > kKeptQueueCapacity) return;
  nodes.clear();
  Pool().push_back(std::move(nodes));
}

bool LinkStash::Follow(Node& node, Queue& queue, std::size_t index) {
  if (!SameType(node.form->type, kVpointer)) return false;
  std::shared_ptr<Form> target = node.form->link.lock();
  if (!target || queue.OnRoute(node.from, target.get())) return false;
  // Each target gets a heap cell of its own because node.slot points at it: when `followed` grows,
  // the unique_ptrs move but the cells stay put.
  followed.push_back(std::make_unique<std::shared_ptr<Form>>(std::move(target)));
  node.form = followed.back()->get();
  node.slot = followed.back().get();
  // The route of the target's children runs through the target, not the "vpointer".
  queue.nodes[index].form = node.form;
  return true;
}

std::vector<TreeIndex::Hit> FormsOfType(const SearchStart& start, const VisitOptions& options,
                                        std::string_view type) {
  std::vector<TreeIndex::Hit> hits;
  if (TreeIndex::Answer(IndexStart(start), OfType(type), VisitRules(options), hits)) return hits;
  hits.clear();
  Queue queue;
  Seed(queue, start);
  VisitWalk(queue, options, [&](Node& node) {
    if (SameType(node.form->type, type)) hits.push_back({node.form, node.slot});
    return false;
  });
  return hits;
}

}  // namespace form_walk
