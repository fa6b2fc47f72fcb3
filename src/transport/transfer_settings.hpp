#pragma once

#include <chrono>
#include <optional>

#include "velmora/support/call_settings.hpp"

namespace velmora::detail {

// The client side of one call, as a client configuration holds it.
struct TransferSettings {
  // The client's request timeout: when set it replaces the request's own. Either way it is an
  // inactivity timeout (no byte received or sent for that long), never a cap on a long transfer.
  std::optional<std::chrono::milliseconds> idleTimeout{};
  // Ignore any configured proxy for this call (CURLOPT_NOPROXY "*").
  bool bypassProxy = false;
  // The longest the whole transfer may take, from its start to its last byte; none when absent.
  std::optional<std::chrono::milliseconds> deadline{};
  // Whether and how the call is sent again (sendRequest follows it; a stream's owner decides with a
  // RetryCourse); none: once.
  std::optional<RetryPolicy> retryPolicy{};

  friend bool operator==(const TransferSettings&, const TransferSettings&) = default;
};

}  // namespace velmora::detail
