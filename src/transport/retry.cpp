/*
 * Decides after each attempt whether a call is sent again and how long to wait first. The outcome
 * is classified, then the wait comes from the server's headers or the policy's backoff, and a
 * retry counts only once it also fits the deadline. The start time and retry count last for the
 * whole call, so each call needs its own RetryCourse.
 */
#include "transport/retry.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <random>
#include <string_view>

#include "transport/logged_url.hpp"
#include "velmora/support/logging.hpp"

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
  // The whole text must be a number: "5s" or an HTTP date counts as no header.
  if (failure != std::errc() || stop != end || !std::isfinite(value) || value < 0) return std::nullopt;
  // Rounding up avoids coming back early: "0.0015" seconds become 2 ms. The cap keeps the cast
  // within range.
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(std::min(value * millisecondsPerUnit, 1e12))));
}

// A random share in [0, 1) for the retries' jitter.
double randomShare() {
  thread_local std::minstd_rand generator(std::random_device{}());
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

}  // namespace

std::optional<std::string> retryReason(const std::optional<HTTPResponse>& response,
                                       const std::optional<URLError>& error) {
  // An error decides alone, even if a response with a retryable status came too.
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
    // A longer server delay is ignored, not shortened: the backoff below applies instead.
    if (server && *server <= policy.longestServerDelay) return *server;
  }
  const double doubled = static_cast<double>(policy.initialDelay.count()) * std::pow(2.0, std::max(retry - 1, 0));
  // From 500 ms with a maximum of 8000, retry 3 waits 2000 and retry 6 is cut from 16000 to 8000.
  const double backoff = std::min(doubled, static_cast<double>(policy.maximumDelay.count()));
  const double jitter = std::clamp(policy.jitter, 0.0, 1.0);
  // Jitter only shortens the wait: 2000 ms with jitter 0.25 and random 0.5 gives 1750.
  return std::chrono::milliseconds(static_cast<long long>(backoff * (1.0 - jitter * random)));
}

RetryCourse::RetryCourse(const HTTPRequest& request, TransferSettings settings)
    : method_(request.method), url_(request.url.string()), settings_(std::move(settings)) {}

TransferSettings RetryCourse::attempt() const {
  auto attempt = settings_;
  if (settings_.deadline) {
    const auto left = start_ + *settings_.deadline - std::chrono::steady_clock::now();
    // Once the time is used up, the attempt still gets 1 ms, never a zero or negative deadline.
    attempt.deadline = std::max(std::chrono::ceil<std::chrono::milliseconds>(left), std::chrono::milliseconds(1));
  }
  return attempt;
}

std::optional<std::chrono::milliseconds> RetryCourse::nextDelay(const std::optional<HTTPResponse>& response,
                                                                const std::optional<URLError>& error) {
  if (!settings_.retryPolicy || retries_ >= settings_.retryPolicy->retries) return std::nullopt;
  const auto reason = retryReason(response, error);
  if (!reason) return std::nullopt;
  const auto delay = retryDelay(*settings_.retryPolicy, retries_ + 1, response, randomShare());
  // Checked before counting and logging, so a retry that cannot start in time leaves no trace.
  if (settings_.deadline && std::chrono::steady_clock::now() + delay >= start_ + *settings_.deadline) return std::nullopt;
  ++retries_;
  velmoraLog().debug("HTTP {} {}: {}, retry {} of {} in {} ms", method_, loggedURL(url_), *reason, retries_,
                     settings_.retryPolicy->retries, delay.count());
  return delay;
}

}  // namespace velmora::detail
