#include "transport/retry.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace velmora::detail {

namespace {

// A non-negative decimal number of `unit`s, as the header gives it.
std::optional<std::chrono::milliseconds> headerDelay(const HTTPResponse& response, std::string_view name,
                                                     double millisecondsPerUnit) {
  const auto text = response.headers.value(name);
  if (!text) return std::nullopt;
  double value = 0;
  const auto* end = text->data() + text->size();
  const auto [stop, failure] = std::from_chars(text->data(), end, value);
  if (failure != std::errc() || stop != end || !std::isfinite(value) || value < 0) return std::nullopt;
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(std::min(value * millisecondsPerUnit, 1e12))));
}

}  // namespace

std::optional<std::string> retryReason(const std::optional<HTTPResponse>& response,
                                       const std::optional<URLError>& error) {
  if (error) {
    const auto code = error->code();
    if (code == URLError::Code::cannotConnectToHost || code == URLError::Code::networkConnectionLost) {
      return std::string(error->what());
    }
    return std::nullopt;
  }
  if (!response) return std::nullopt;
  const int status = response->statusCode;
  if (status == 408 || status == 409 || status == 429 || status >= 500) return "status " + std::to_string(status);
  return std::nullopt;
}

std::chrono::milliseconds retryDelay(const RetryPolicy& policy, int retry, const std::optional<HTTPResponse>& response,
                                     double random) {
  if (response) {
    auto server = headerDelay(*response, "retry-after-ms", 1);
    if (!server) server = headerDelay(*response, "Retry-After", 1000);
    if (server && *server <= policy.longestServerDelay) return *server;
  }
  const double doubled = static_cast<double>(policy.initialDelay.count()) * std::pow(2.0, std::max(retry - 1, 0));
  const double backoff = std::min(doubled, static_cast<double>(policy.maximumDelay.count()));
  const double jitter = std::clamp(policy.jitter, 0.0, 1.0);
  return std::chrono::milliseconds(static_cast<long long>(backoff * (1.0 - jitter * random)));
}

}  // namespace velmora::detail
