#pragma once

#include <chrono>
#include <optional>

namespace velmora {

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

  friend bool operator==(const CallSettings&, const CallSettings&) = default;
};

// The process-wide defaults of every call, none set at first. Thread-safe; calls started afterwards
// follow them.
//
//   velmora::setDefaultCallSettings({.inactivityTimeout = std::chrono::minutes(10)});
void setDefaultCallSettings(const CallSettings& settings);
CallSettings defaultCallSettings();

}  // namespace velmora
