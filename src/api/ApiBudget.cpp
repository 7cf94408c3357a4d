/*
 * Prices each client object in bytes and keeps the running sums that decide whether a request may
 * go ahead. Admit gets the cost from ExpectedObjectBytes, holds it against the limit for one
 * object before taking the lock, then against the sums less what the id already counts for. Only
 * when all limits hold does it write, so a refusal leaves the ledger as it was. An id's entry in
 * costs_ and the sums in total_ change together under mutex_, which lets Forget subtract exactly
 * what was added. The budget setting has a mutex of its own, and Admit is handed a copy by its
 * caller.
 */
#include "api/ApiBudget.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "veltra/proto/vobj.pb.h"

namespace vlt::api {
namespace {

// The default budget, with the texts' budget from VELTRA_API_TEXT_BUDGET (in
// MiB) when that holds a positive whole number.
ApiBudget DefaultBudget() {
  ApiBudget budget;
  if (const char* mib = std::getenv("VELTRA_API_TEXT_BUDGET")) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(mib, &end, 10);
    // No digits, or text after them as in "640M", leaves the default. The upper limit keeps the
    // shift by 20 within 64 bits, and turns away "-1", which strtoull wraps to a huge value.
    if (end != mib && *end == '\0' && value > 0 && value < (1ull << 40)) {
      budget.text_bytes = static_cast<std::size_t>(value) << 20;
    }
  }
  return budget;
}

std::mutex budget_mutex;
ApiBudget budget_setting = DefaultBudget();

std::string Describe(const veltra::Vobj& request) {
  return (request.type().empty() ? std::string("A request") : request.type()) + " " +
         std::to_string(request.id());
}

}  // namespace

std::size_t HalfTheMachinesMemory() {
  constexpr std::size_t kGiB = std::size_t{1} << 30;
  const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return kGiB;
  return std::max(kGiB, static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size) / 2);
}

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
    // A str_text of 1,000 bytes in a message of 1,100 comes to 1,100 + 64,000 = 65,100 bytes.
    std::size_t characters = text.prefix().value().size() + text.postfix().value().size();
    if (text.text_types_case() == veltra::Text::kStrText) characters += text.str_text().size();
    return message_bytes + characters * kDrawnTextBytesPerCharacter;
  }
  return message_bytes;
}

std::string BudgetSize(std::size_t bytes) {
  constexpr std::size_t kKiB = std::size_t{1} << 10, kMiB = std::size_t{1} << 20;
  if (bytes < kKiB) return std::to_string(bytes) + " bytes";
  // 1,025 bytes give "2 KiB", and one byte less than a MiB gives "1024 KiB".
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
  const Held held = found != costs_.end() ? found->second : Held{};
  const Held before = unnamed ? Held{} : held;
  const bool text = request.has_text();
  // A resend that leaves the words as they are keeps what they take.
  if (text && request.text().text_types_case() != veltra::Text::kStrText)
    cost = std::max(cost, before.text);
  // Two tests in place of others + cost > budget, as that sum could wrap; the first keeps budget -
  // cost from going below zero. With a budget of 100 and a cost of 30, others of 70 fit and 71 do
  // not.
  const auto over = [cost](std::size_t others, std::size_t budget) {
    return cost > budget || others > budget - cost;
  };
  const std::size_t other_texts = total_.text - before.text;
  if (text && over(other_texts, budget.text_bytes)) {
    return Describe(request) + " (" + BudgetSize(cost) + ") would pass the API's budget of " +
           BudgetSize(budget.text_bytes) + " for all texts; nothing was done.";
  }
  const std::size_t others = total_.all - before.all;
  if (over(others, budget.total_bytes)) {
    return Describe(request) + " (" + BudgetSize(cost) + ") would pass the API's budget of " +
           BudgetSize(budget.total_bytes) + " for all objects; nothing was done.";
  }
  // An id that held a text and now holds something else gives its share of the texts' budget back.
  const Held now{text ? cost : 0, cost};
  // When id 0 holds 500 bytes and a request of 100 comes, its entry becomes 600 while total_ grows
  // by 100.
  costs_[request.id()] = unnamed ? Held{held.text + now.text, held.all + now.all} : now;
  total_ = {other_texts + now.text, others + now.all};
  return std::nullopt;
}

void ApiLedger::Forget(std::uint64_t id) {
  // A removal cannot name the objects sent without an id.
  if (id == 0) return;
  std::lock_guard lock(mutex_);
  const auto found = costs_.find(id);
  if (found == costs_.end()) return;
  total_.text -= found->second.text;
  total_.all -= found->second.all;
  costs_.erase(found);
}

void ApiLedger::Clear() {
  std::lock_guard lock(mutex_);
  costs_.clear();
  total_ = {};
}

std::size_t ApiLedger::Total() const {
  std::lock_guard lock(mutex_);
  return total_.all;
}

}  // namespace vlt::api
