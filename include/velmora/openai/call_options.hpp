#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "velmora/support/call_settings.hpp"

namespace velmora::LLM {

// How one call of an endpoint other than Responses (image generations, moderation) is sent: the part
// of RequestOptions that is not about the Responses body. Every field is absent by default, and an
// absent field changes nothing of what the call sends.
//
//   Moderation::moderateText(provider, text, {.retryPolicy = velmora::RetryPolicy{}});
struct CallOptions {
  // Extra request headers, each replacing a header of the same name (case-insensitively) that the
  // call would send, the credential's included; see LLM::makeHTTPRequest.
  std::optional<std::map<std::string, std::string>> headers{};
  // How the call is sent (see velmora::CallSettings): each left out takes the process's default.
  std::optional<std::chrono::milliseconds> inactivityTimeout{};
  std::optional<std::chrono::milliseconds> deadline{};
  std::optional<RetryPolicy> retryPolicy{};
};

}  // namespace velmora::LLM
