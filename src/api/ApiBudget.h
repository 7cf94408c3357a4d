// What the API lets its clients' objects cost, so that no request can take
// the program's memory: the bytes of one request, the memory one object is
// expected to take once shown, and the memory of all the objects the clients
// keep. A request over any of them is refused before anything is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace veltra {
class Vobj;
}

namespace vlt::api {

// Half the machine's memory, and never less than a gigabyte.
std::size_t HalfTheMachinesMemory();

struct ApiBudget {
  // Below the 2 GiB a message may hold: images, meshes and models come in one request.
  std::size_t message_bytes = std::size_t{1} << 30;
  std::size_t object_bytes = std::size_t{1} << 30;
  // All the objects the clients keep, counted by the data they carry: a
  // client that streams arrays or pictures has room for many.
  std::size_t total_bytes = HalfTheMachinesMemory();
  // All the texts the clients keep, counted by what they take once drawn
  // (10,000 texts of 1,000 characters fit): with the program's own 300 MiB or
  // so, and the glyph list a frame fills beside its GPU copy, they stay within
  // a gigabyte.
  std::size_t text_bytes = std::size_t{640} << 20;
};

ApiBudget GetApiBudget();
void SetApiBudget(const ApiBudget& budget);

// The memory a drawn Text takes per character of its words: its 28-byte glyph
// record in the GPU's buffers, its characters in the tree and what the driver
// keeps beside them (23 to 47 bytes measured by the text memory benchmark).
inline constexpr std::size_t kDrawnTextBytesPerCharacter = 64;

// The memory the object a request makes is expected to take once shown: a
// text by its characters, anything else by the data its request carries.
std::size_t ExpectedObjectBytes(const veltra::Vobj& request, std::size_t message_bytes);

// "5 MiB", "12 KiB" or "300 bytes", rounded up.
std::string BudgetSize(std::size_t bytes);

// The expected memory of the objects the clients keep, by their ids. Used
// from every socket thread at once.
class ApiLedger {
 public:
  // Counts the request's object (in place of what its id had) and returns
  // nothing when it fits the budget; otherwise counts nothing and returns why
  // the request is refused.
  std::optional<std::string> Admit(const veltra::Vobj& request, std::size_t message_bytes,
                                   const ApiBudget& budget);
  void Forget(std::uint64_t id);
  void Clear();
  std::size_t Total() const;

 private:
  mutable std::mutex mutex_;
  // What an id holds: the cost of its texts, and of everything it holds.
  struct Held {
    std::size_t text = 0;
    std::size_t all = 0;
  };
  std::unordered_map<std::uint64_t, Held> costs_;
  Held total_;
};

}  // namespace vlt::api
