// The user's settings file of the web services, and the service addresses
// it names.
//
// Input: the file; every address it names, and the whole input as one, is
// read as a service address.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "FuzzSupport.h"
#include "net/Http.h"
#include "net/WebSettings.h"

namespace {

void CheckAddress(const std::string& text) {
  try {
    const Network::ServiceAddress address = Network::ParseServiceAddress(text);
    if (address.host.empty()) fuzz::Fail("an address without a host was accepted");
    const unsigned long port = std::stoul(address.port);
    if (port == 0 || port > 65535)
      fuzz::Fail("an address with port " + address.port + " was accepted");
  } catch (const std::invalid_argument&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Network::WebSettings settings =
      Network::ReadWebSettings(fuzz::WriteScratchFile("settings.json", text));
  for (const std::string& address : {settings.updates.address, settings.analytics.service_host}) {
    if (!address.empty()) CheckAddress(address);
  }
  CheckAddress(text);
  return 0;
}
