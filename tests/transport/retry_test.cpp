/*
 * Checks by two tables of cases which failed attempts retryReason lets through to another try and
 * how long retryDelay then waits. Each row holds the inputs and the one expected result, and
 * EXPECT_EQ lets the rows after a failing one still run. The random number is passed in as a plain
 * argument, which keeps the expected waits exact.
 */
#include "transport/retry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velmora::detail {
namespace {

using std::chrono::milliseconds;

HTTPResponse replyOf(int status, std::vector<std::pair<std::string, std::string>> headers = {}) {
  HTTPResponse response;
  response.statusCode = status;
  for (const auto& [name, value] : headers) response.headers.add(name, value);
  return response;
}

TEST(Retry, OnlyFailuresThatMayPassAreRetried) {
  struct Case {
    std::optional<HTTPResponse> response;
    std::optional<URLError> error;
    // No value means the failure must not be retried. Otherwise the exact text is compared, so a
    // change of wording in retryReason fails here too.
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases{
      {replyOf(408), std::nullopt, "status 408"},
      {replyOf(409), std::nullopt, "status 409"},
      {replyOf(429), std::nullopt, "status 429"},
      {replyOf(500), std::nullopt, "status 500"},
      {replyOf(599), std::nullopt, "status 599"},
      {replyOf(200), std::nullopt, std::nullopt},
      {replyOf(400), std::nullopt, std::nullopt},
      {replyOf(401), std::nullopt, std::nullopt},
      {replyOf(404), std::nullopt, std::nullopt},
      {std::nullopt, URLError(URLError::Code::cannotConnectToHost, "refused"), "cannot connect to host: refused"},
      {std::nullopt, URLError(URLError::Code::networkConnectionLost), "network connection lost"},
      {std::nullopt, URLError(URLError::Code::timedOut), std::nullopt},
      {std::nullopt, URLError(URLError::Code::cancelled), std::nullopt},
      {std::nullopt, URLError(URLError::Code::serverCertificateUntrusted), std::nullopt},
  };
  for (const auto& c : cases) {
    // value_or evaluates its argument even when a reason is present, so every row needs a response
    // or an error; with neither, c.error would be read while empty.
    SCOPED_TRACE(c.reason.value_or(c.response ? std::to_string(c.response->statusCode) : c.error->what()));
    EXPECT_EQ(retryReason(c.response, c.error), c.reason);
  }
}

TEST(Retry, TheServersWaitWhenThePolicyTakesItElseTheBackoffWithJitter) {
  // With random at 0 the waits double from 500 ms: retry 3 gives 2000, and retry 4 would give 4000
  // but stops at maximumDelay. Jitter takes a share off: 1000 * (1 - 0.5 * 0.5) = 750.
  const RetryPolicy policy{.retries = 5,
                           .initialDelay = milliseconds(500),
                           .maximumDelay = milliseconds(3000),
                           .jitter = 0.5,
                           .longestServerDelay = milliseconds(10000)};
  struct Case {
    const char* name;
    int retry;
    std::optional<HTTPResponse> response;
    double random;
    milliseconds expected;
  };
  // The rows with random at 0.9 show that a wait named by the server is not shortened. 11 seconds
  // exceeds the 10000 ms limit, so that row falls back to the 500 ms backoff rather than being cut
  // to 10000.
  const std::vector<Case> cases{
      {"first backoff", 1, std::nullopt, 0.0, milliseconds(500)},
      {"doubled", 2, replyOf(500), 0.0, milliseconds(1000)},
      {"doubled again", 3, replyOf(500), 0.0, milliseconds(2000)},
      {"capped", 4, replyOf(500), 0.0, milliseconds(3000)},
      {"shortened by the jitter", 2, replyOf(500), 0.5, milliseconds(750)},
      {"retry-after-ms", 1, replyOf(429, {{"retry-after-ms", "150"}}), 0.9, milliseconds(150)},
      {"Retry-After in seconds", 3, replyOf(429, {{"Retry-After", "2"}}), 0.9, milliseconds(2000)},
      {"retry-after-ms first", 1, replyOf(429, {{"Retry-After", "9"}, {"retry-after-ms", "20"}}), 0.0,
       milliseconds(20)},
      {"a longer wait than the policy takes", 1, replyOf(503, {{"Retry-After", "11"}}), 0.0, milliseconds(500)},
      {"a date, not read", 1, replyOf(503, {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}), 0.0,
       milliseconds(500)},
      {"a negative wait, not read", 1, replyOf(503, {{"retry-after-ms", "-5"}}), 0.0, milliseconds(500)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(retryDelay(policy, c.retry, c.response, c.random), c.expected);
  }
}

}  // namespace
}  // namespace velmora::detail
