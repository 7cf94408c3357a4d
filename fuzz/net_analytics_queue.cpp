// The queue file of undelivered usage events, as the next start reads it.
//
// Input: the file.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "net/AnalyticsProvider.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const std::string events =
        Analytics::QueuedEvents(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!nlohmann::json::parse(events).is_array())
      fuzz::Fail("a queue was sent as something else than a list");
  } catch (const std::runtime_error&) {
  }
  return 0;
}
