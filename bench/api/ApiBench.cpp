// The API server, as a client sees it, against the headless harness over IPC,
// each figure beside its floor measured in the same run: a bare nng
// request/reply exchange of the same bytes with a server that only answers.
// Counters: floor_us (the floor's time per exchange), ratio (ours / floor).
//
//   build/bench/api/api_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <nng/nng.h>
#include <nng/protocol/reqrep0/rep.h>
#include <nng/protocol/reqrep0/req.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "NngFloor.h"
#include "veltra/proto/vobj.pb.h"

// Sends serialized requests to two servers, a child process and a thread of this process, each
// started on first use and shared by the benchmarks from then on. Every socket makes one exchange
// before its clock starts, which keeps start-up and connecting out of the figures. Only the
// harness's time goes to SetIterationTime, as the manual-time registrations need; the floor's time
// is summed apart and shows up only in the counters.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vlt::bench::Check;
using vlt::bench::Requester;

// The process id keeps concurrent runs apart. Calling this again returns the same folder, since
// create_directories accepts one that exists.
fs::path TempFolder() {
  fs::path folder = fs::temp_directory_path() / ("veltra-api-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  return folder;
}

// The harness as a child process, for the whole run.
class Harness {
 public:
  Harness() : url_("ipc://" + (TempFolder() / "harness.ipc").string()) {
    const std::string path = url_.substr(6);
    std::vector<std::string> args{VELTRA_API_HARNESS, "--socket", path};
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, so `args` must stay alive and unchanged
    // until posix_spawn returns.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Quiet: the 64 MB payload is not .npy data, which the harness reports.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start the harness");
    }
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns before the child listens, so this waits for its socket file, at most 500
    // × 10 ms = 5 s, and then goes on either way.
    for (int i = 0; i < 500 && !fs::exists(path); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Harness() {
    ::kill(pid_, SIGTERM);
    // Blocks until the child has ended and reaps it, so no zombie remains.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  const std::string& url() const { return url_; }

 private:
  std::string url_;
  pid_t pid_ = 0;
};

Harness& SharedHarness() {
  static Harness harness;
  return harness;
}

vlt::bench::BareServer& SharedBareServer() {
  static vlt::bench::BareServer server("ipc://" + (TempFolder() / "bare.ipc").string());
  return server;
}

std::string TextMessage(std::uint64_t id) {
  veltra::Vobj request;
  request.set_id(id);
  request.set_type("Text");
  request.set_name("bench");
  request.mutable_text()->set_str_text(std::string(80, 't'));
  return request.SerializeAsString();
}

// The message is slightly larger than `payload_bytes`, since protobuf adds the other fields and
// length prefixes; the "bytes" counter gives the full size.
std::string NumpyMessage(std::size_t payload_bytes) {
  veltra::Vobj request;
  request.set_id(3);
  request.set_type("Numpy");
  request.mutable_numpy()->add_np_array(std::string(payload_bytes, '\x2a'));
  return request.SerializeAsString();
}

// Each iteration times one exchange with the harness and one with the floor.
void TimedAgainstFloor(benchmark::State& state, const std::string& message) {
  Requester ours(SharedHarness().url());
  Requester floor(SharedBareServer().url());
  // Requester dials without blocking, so these untimed exchanges absorb the connection set-up.
  ours.Exchange(message);
  floor.Exchange(message);
  double ours_total = 0;
  double floor_total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    ours.Exchange(message);
    const auto middle = Clock::now();
    floor.Exchange(message);
    const auto end = Clock::now();
    const double ours_seconds = std::chrono::duration<double>(middle - start).count();
    ours_total += ours_seconds;
    floor_total += std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(ours_seconds);
  }
  state.counters["bytes"] = static_cast<double>(message.size());
  state.counters["floor_us"] = floor_total / static_cast<double>(state.iterations()) * 1e6;
  // Both totals cover the same number of exchanges, so their quotient equals the ratio of the
  // means.
  state.counters["ratio"] = ours_total / floor_total;
}

void BM_TextRoundTrip(benchmark::State& state) {
  // Static because the library may call this function several times while it settles on an
  // iteration count.
  static const std::string message = TextMessage(7);
  TimedAgainstFloor(state, message);
}
BENCHMARK(BM_TextRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_Numpy64MBAsBytes(benchmark::State& state) {
  static const std::string message = NumpyMessage(std::size_t{64} << 20);
  TimedAgainstFloor(state, message);
}
BENCHMARK(BM_Numpy64MBAsBytes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Eight clients, each with its own socket, 1,000 messages each; the floor is
// the same traffic against the bare server.
double EightClients(const std::string& url) {
  std::vector<std::thread> clients;
  std::atomic<bool> go{false};
  std::vector<std::unique_ptr<Requester>> sockets;
  for (int c = 0; c < 8; ++c) sockets.push_back(std::make_unique<Requester>(url));
  // Connects every socket before the clock starts.
  for (int c = 0; c < 8; ++c) sockets[static_cast<std::size_t>(c)]->Exchange(TextMessage(1));
  const auto start = Clock::now();
  for (int c = 0; c < 8; ++c) {
    // `c` is captured by value because the loop changes it while the threads run; the sockets are
    // shared by reference, one per thread.
    clients.emplace_back([&, c] {
      Requester& requester = *sockets[static_cast<std::size_t>(c)];
      // Ids do not repeat within a run: client 0 sends 1 to 1000, client 7 sends 7001 to 8000.
      // Each client awaits its reply before sending again, so at most eight requests are in
      // flight.
      for (int i = 0; i < 1000; ++i)
        requester.Exchange(TextMessage(static_cast<std::uint64_t>(c * 1000 + i + 1)));
    });
  }
  // The time therefore ends with the slowest client, and includes starting the threads and
  // building the messages, for both servers alike.
  for (auto& client : clients) client.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_EightClientsThousandEach(benchmark::State& state) {
  double ours_total = 0;
  double floor_total = 0;
  for (auto _ : state) {
    const double ours = EightClients(SharedHarness().url());
    floor_total += EightClients(SharedBareServer().url());
    ours_total += ours;
    state.SetIterationTime(ours);
  }
  // 8000 is 8 clients × 1000 messages, without the warm-up exchanges: 5 iterations totalling 10 s
  // give 4000 messages per second.
  state.counters["messages_per_s"] = 8000.0 * static_cast<double>(state.iterations()) / ours_total;
  state.counters["floor_ms"] = floor_total / static_cast<double>(state.iterations()) * 1e3;
  state.counters["ratio"] = ours_total / floor_total;
}
BENCHMARK(BM_EightClientsThousandEach)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
