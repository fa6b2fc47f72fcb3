#pragma once

#include <chrono>
#include <optional>

namespace velmora {

// Sending a call again after a failure that may pass: no connection to the server (or one lost before
// the reply), or a reply with status 408, 409, 429 or 5xx. A whole reply is retried before the library
// looks at it, so a refused credential goes back to its provider and a cost token is reported once,
// for the reply the call ends with. A streamed answer is retried only before its first event has been
// delivered (a refusal, a failed connection, a body that ends before any event); once an event has
// come, the stream ends with whatever ends it. Each retry leaves a debug line with its reason and wait
// on velmoraLog().
//
//   velmora::setDefaultCallSettings({.retryPolicy = velmora::RetryPolicy{.retries = 3}});
struct RetryPolicy {
  // How many times a call is sent again at most; 0 sends it once.
  int retries = 2;
  // The wait before the first retry, doubled for each later one up to `maximumDelay`; each wait is then
  // shortened by a random share of up to `jitter` (0.25: by 0 to 25 %), so that many callers refused
  // together do not come back together.
  std::chrono::milliseconds initialDelay{500};
  std::chrono::milliseconds maximumDelay{8000};
  double jitter = 0.25;
  // The server's own wait ("retry-after-ms", else "Retry-After" in seconds) is taken instead when it
  // is given and no longer than this.
  std::chrono::milliseconds longestServerDelay{60000};

  friend bool operator==(const RetryPolicy&, const RetryPolicy&) = default;
};

// How one call is sent, beyond what its request holds. A field left out takes the process's default
// (setDefaultCallSettings), and a default left out keeps the library's own behaviour, noted with each.
// A call's options (LLM::RequestOptions) or a request record's `callSettings` give the per-call values.
struct CallSettings {
  // No byte received or sent for this long ends the call with URLError timedOut ("no data received
  // for ..."). Library default: 120 s for the Responses calls (whole and streamed), the request's own
  // timeout for image generation and moderation.
  std::optional<std::chrono::milliseconds> inactivityTimeout{};
  // The whole call, from its start to the end of its reply (a stream's last event included), ends
  // with URLError timedOut ("no whole reply within ...") once it has run this long. Library default:
  // none, a long stream that keeps sending runs as long as it sends.
  std::optional<std::chrono::milliseconds> deadline{};
  // Library default: none, a call is sent once. No retry starts past the deadline.
  std::optional<RetryPolicy> retryPolicy{};

  friend bool operator==(const CallSettings&, const CallSettings&) = default;
};

// The process-wide defaults of every call, none set at first. Thread-safe; calls started afterwards
// follow them.
//
//   velmora::setDefaultCallSettings({.inactivityTimeout = std::chrono::minutes(10)});
void setDefaultCallSettings(const CallSettings& settings);
CallSettings defaultCallSettings();

}  // namespace velmora
