#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "transport/transfer_settings.hpp"
#include "velmora/support/call_settings.hpp"
#include "velmora/support/http_request.hpp"
#include "velmora/support/http_response.hpp"
#include "velmora/support/url_error.hpp"

// When a call is sent again (see velmora::RetryPolicy).
namespace velmora::detail {

// Why the outcome of a call may pass ("status 429", "cannot connect to host"), or none when it is
// final: a reply of another status, or another failure.
std::optional<std::string> retryReason(const std::optional<HTTPResponse>& response, const std::optional<URLError>& error);

// The wait before retry number `retry` (1 for the first) after `response` (none after a failure): the
// server's own when the policy takes it, else the policy's backoff with its jitter; `random` in
// [0, 1) picks the jitter.
std::chrono::milliseconds retryDelay(const RetryPolicy& policy, int retry, const std::optional<HTTPResponse>& response,
                                     double random);

// The retries of one call, whole or streamed: made when the call starts, asked after each attempt.
class RetryCourse {
 public:
  RetryCourse(const HTTPRequest& request, TransferSettings settings);

  // The settings of the next attempt: the call's, its deadline cut to what is left of the whole
  // call's (which covers every attempt and wait).
  TransferSettings attempt() const;

  // After an attempt that ended with `response` (none after a failure) or `error`: the wait before
  // the call is sent again, with its debug line written; none when this outcome is the call's (no
  // policy, a final outcome, the retries spent, or a retry that would start past the deadline).
  std::optional<std::chrono::milliseconds> nextDelay(const std::optional<HTTPResponse>& response,
                                                     const std::optional<URLError>& error);

 private:
  std::string method_;
  std::string url_;
  TransferSettings settings_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  int retries_ = 0;  // made so far
};

}  // namespace velmora::detail
