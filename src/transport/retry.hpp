#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "velmora/support/call_settings.hpp"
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

}  // namespace velmora::detail
