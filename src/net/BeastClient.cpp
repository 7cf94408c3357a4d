#include "net/BeastClient.h"

namespace Network {
namespace {

// A pipe's request: GET of the path with the host word (without the port) and
// the client's name.
HttpRequest PipeRequest(const PipeTarget& target) {
  HttpRequest request;
  request.target = target.path.empty() ? "/" : target.path;
  request.headers = {{"Host", target.host}, {"User-Agent", "Boost.Beast/306"}};
  return request;
}

}  // namespace

std::optional<std::string> BeastClient::Get(const PipeTarget& target,
                                            const HttpLimits& limits) const {
  HttpResponse response;
  Http_call(target.host, target.port.empty() ? "80" : target.port, PipeRequest(target), response,
            limits);
  // The status is not looked at: an error answer's JSON is data like any other.
  if (response.body.size() <= 4) return std::nullopt;
  return std::move(response.body);
}

std::optional<std::string> BeastClient::GetSSL(const PipeTarget& target,
                                               const HttpLimits& limits) const {
  HttpResponse response;
  Https_call(target.host, PipeRequest(target), response, limits,
             target.port.empty() ? "443" : target.port);
  return std::move(response.body);
}

}  // namespace Network
