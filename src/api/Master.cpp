/*
 * Polls the API socket and keeps data pipes refreshed, both from Update on the main thread. A due
 * pipe goes from FetchData to StartFetch, whose worker thread uses copies and weak references and
 * posts its result as a Timeline task. That task calls FinishFetch, which puts the reply into the
 * tree through StringToPipe. The per-pipe maps stay on the main thread and need no lock; a worker
 * shares just its done flag with ReapFetches.
 */
#include "api/Master.h"

#include <iostream>

#include "form/Form.h"
#include "form/FormFields.h"
#include "transform/Timeline.h"
#include "ui/CoreUI.h"

namespace Network {
namespace {

// Pipe stamps count from the program's start in 64 bits: milliseconds since
// the epoch do not fit a form's 32-bit value.
const std::chrono::steady_clock::time_point kProgramStart = std::chrono::steady_clock::now();

std::int64_t MillisecondsSinceStart() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               kProgramStart)
      .count();
}

// The first descendant's first word (links not followed), or the fallback.
std::string DescendantWord(Form& pipe, const char* type, const char* fallback) {
  std::shared_ptr<Form> found = pipe.GetSharedFormByType(type, false);
  return found ? vlt::FirstWord(*found) : std::string(fallback);
}

}  // namespace

Master::Master(CoreUI& core_ui) : dispatcher(core_ui), core(&core_ui) {
  if (core->root) network = core->root->GetSharedFormByType("network", false);
  next_network_search = std::chrono::steady_clock::now() + std::chrono::seconds(1);
}

// A std::thread destroyed while joinable ends the program, so the workers are joined first.
// Results they still post find the weak pointer expired and do nothing.
Master::~Master() {
  ReapFetches(true);
}

void Master::Start(const std::string& url) {
  socket.server(dispatcher, url);
}

// Replies go out before the early returns, so the API works without a "network" form. Finished
// workers are joined before new fetches start, which frees their places in the same frame.
void Master::Update() {
  socket.poll();
  ReapFetches(false);

  if (!network) {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_network_search || !core->root) return;
    next_network_search = now + std::chrono::seconds(1);
    network = core->root->GetSharedFormByType("network", false);
    if (!network) return;
  }
  if (!network->HasProperty("enabled")) return;
  for (const std::shared_ptr<Form>& pipe : network->GetAllSharedFormsByType("pipe", false, false))
    FetchData(pipe);
}

void Master::FetchData(std::shared_ptr<Form> pipe) {
  if (!pipe || !pipe->GetSharedFormByType("enabled", false)) return;
  const std::uint64_t key = vlt::FirstUuid(*pipe);
  // A pipe still being fetched is not due; nor is any while all workers are busy.
  if (in_flight.contains(key) || fetches.size() >= kMaxFetches) return;

  // The timer's value is the period in milliseconds: with 500 and a last fetch at 2000, the pipe
  // is skipped at 2400 and due at 2500. Without a timer it is due again as soon as its fetch has
  // finished.
  if (std::shared_ptr<Form> timer = pipe->GetSharedProperty("timer")) {
    const std::int64_t now = MillisecondsSinceStart();
    const auto last = last_fetch.find(key);
    if (last != last_fetch.end() &&
        static_cast<double>(now - last->second) < vlt::FirstValue(*timer))
      return;
    // Stamped at the start, so a slow or failed fetch does not shift the period.
    last_fetch[key] = now;
    // A float holds whole milliseconds exactly only up to 16777216, about 4.7 hours; the due check
    // therefore reads the 64-bit map, not this property.
    vlt::SetFirstValue(*timer->GetOrAddProperty("timestamp"), static_cast<float>(now));
  }

  std::shared_ptr<Form> protocol = pipe->GetSharedProperty("protocol");
  const std::string word = protocol ? vlt::FirstWord(*protocol) : std::string();
  if (word == "https" || word == "http") StartFetch(pipe, word == "https");
}

// The worker holds the front end and the pipe weakly, so a running fetch keeps neither alive.
void Master::StartFetch(const std::shared_ptr<Form>& pipe, bool tls) {
  // Everything the worker needs is read here, on the main thread.
  PipeTarget target{DescendantWord(*pipe, "host", ""),
                    DescendantWord(*pipe, "port", tls ? "443" : "80"),
                    DescendantWord(*pipe, "path", "/")};
  const std::uint64_t key = vlt::FirstUuid(*pipe);
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread worker([self = weak_from_this(), pipe_ref = std::weak_ptr<Form>(pipe),
                      timeline = core->timeline, fetcher = client, target = std::move(target),
                      limits = pipe_limits, tls, key, done] {
    std::optional<std::string> body;
    std::string failure;
    // An exception leaving a thread's function would end the program, so a failure travels as text
    // to FinishFetch.
    try {
      body = tls ? fetcher.GetSSL(target, limits) : fetcher.Get(target, limits);
    } catch (const std::exception& error) {
      failure = target.host + target.path + ": " + error.what();
    }
    if (timeline) {
      timeline->Add([self, pipe_ref, key, body = std::move(body), failure]() mutable {
        if (std::shared_ptr<Master> master = self.lock())
          master->FinishFetch(key, pipe_ref, body, failure);
      });
    }
    // Set after the result is posted; the release pairs with the acquire in ReapFetches.
    done->store(true, std::memory_order_release);
  });
  // The task that erases this key runs on this same thread, so it cannot come before the insert.
  in_flight.insert(key);
  fetches.push_back({std::move(worker), std::move(done)});
}

// The key is cleared first, even if the pipe is gone or the reply is bad, or the pipe could never
// be fetched again.
void Master::FinishFetch(std::uint64_t key, const std::weak_ptr<Form>& pipe_ref,
                         std::optional<std::string>& body, const std::string& failure) {
  in_flight.erase(key);
  std::string problem = failure;
  if (std::shared_ptr<Form> pipe = pipe_ref.lock(); pipe && body) {
    try {
      StringToPipe(*body, pipe);
    } catch (const std::exception& error) {
      problem = "the reply is not JSON: " + std::string(error.what());
    }
  }
  // A pipe that keeps failing is reported once, not every period.
  std::string& last = last_failure[key];
  if (!problem.empty() && problem != last) {
    std::cerr << "[!] Data pipe not refreshed: " << problem << std::endl;
  }
  // A success stores an empty text, so the same failure is reported again if it returns after a
  // good reply.
  last = problem;
}

void Master::ReapFetches(bool all) {
  std::erase_if(fetches, [all](Fetch& fetch) {
    if (!all && !fetch.done->load(std::memory_order_acquire)) return false;
    fetch.thread.join();
    return true;
  });
}

// Without an "input" form the body is not parsed and no timeline is queued. Otherwise the reply is
// in place before the timeline that reads it is queued.
void Master::StringToPipe(std::string& body, std::shared_ptr<Form> pipe) {
  std::shared_ptr<Form> input = pipe->GetSharedFormByType("input", false);
  if (!input) return;
  std::shared_ptr<Form> reply = converter.JSONStringToForm(body, false);
  // The latest reply replaces the one of the same JSON kind.
  input->AddOrReplaceUniqueProperty(reply);
  ApplyTimeline(pipe->GetSharedProperty("timeline"));
}

void Master::ApplyTimeline(std::shared_ptr<Form> form) {
  if (form && core->timeline) core->timeline->Add(*form);
}

}  // namespace Network
