#include "api/ApiBudget.h"

#include <algorithm>

#include "veltra/proto/vobj.pb.h"

namespace vlt::api {
namespace {

std::mutex budget_mutex;
ApiBudget budget_setting;

std::string Describe(const veltra::Vobj& request) {
  return (request.type().empty() ? std::string("A request") : request.type()) + " " +
         std::to_string(request.id());
}

}  // namespace

ApiBudget GetApiBudget() {
  std::lock_guard lock(budget_mutex);
  return budget_setting;
}

void SetApiBudget(const ApiBudget& budget) {
  std::lock_guard lock(budget_mutex);
  budget_setting = budget;
}

std::size_t ExpectedObjectBytes(const veltra::Vobj& request, std::size_t message_bytes) {
  if (request.has_text()) {
    // Prefix and postfix are drawn with the words; bytes count at least the characters.
    const veltra::Text& text = request.text();
    std::size_t characters = text.prefix().value().size() + text.postfix().value().size();
    if (text.text_types_case() == veltra::Text::kStrText) characters += text.str_text().size();
    return message_bytes + characters * kDrawnTextBytesPerCharacter;
  }
  return message_bytes;
}

std::string BudgetSize(std::size_t bytes) {
  constexpr std::size_t kKiB = std::size_t{1} << 10, kMiB = std::size_t{1} << 20;
  if (bytes < kKiB) return std::to_string(bytes) + " bytes";
  if (bytes < kMiB) return std::to_string((bytes + kKiB - 1) / kKiB) + " KiB";
  return std::to_string((bytes + kMiB - 1) / kMiB) + " MiB";
}

std::optional<std::string> ApiLedger::Admit(const veltra::Vobj& request, std::size_t message_bytes,
                                            const ApiBudget& budget) {
  std::size_t cost = ExpectedObjectBytes(request, message_bytes);
  if (cost > budget.object_bytes) {
    return Describe(request) + " would take " + BudgetSize(cost) + ", over the API's budget of " +
           BudgetSize(budget.object_bytes) + " for one object; nothing was done.";
  }
  std::lock_guard lock(mutex_);
  // Objects without an id are never replaced: each one adds to what id 0 holds.
  const bool unnamed = request.id() == 0;
  const auto found = costs_.find(request.id());
  const std::size_t held = found != costs_.end() ? found->second : 0;
  const std::size_t before = unnamed ? 0 : held;
  // A resend that leaves the words as they are keeps what they take.
  if (request.has_text() && request.text().text_types_case() != veltra::Text::kStrText)
    cost = std::max(cost, before);
  const std::size_t others = total_ - before;
  if (cost > budget.total_bytes || others > budget.total_bytes - cost) {
    return Describe(request) + " (" + BudgetSize(cost) + ") would pass the API's budget of " +
           BudgetSize(budget.total_bytes) + " for all objects; nothing was done.";
  }
  costs_[request.id()] = unnamed ? held + cost : cost;
  total_ = others + cost;
  return std::nullopt;
}

void ApiLedger::Forget(std::uint64_t id) {
  // A removal cannot name the objects sent without an id.
  if (id == 0) return;
  std::lock_guard lock(mutex_);
  const auto found = costs_.find(id);
  if (found == costs_.end()) return;
  total_ -= found->second;
  costs_.erase(found);
}

void ApiLedger::Clear() {
  std::lock_guard lock(mutex_);
  costs_.clear();
  total_ = 0;
}

std::size_t ApiLedger::Total() const {
  std::lock_guard lock(mutex_);
  return total_;
}

}  // namespace vlt::api
