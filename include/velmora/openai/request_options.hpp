#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "velmora/openai/model.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/support/call_settings.hpp"

namespace velmora::LLM {

// What one Responses call of a provider may add to its request, beside its operation's own options
// (PromptOptions, ImageStreamOptions). Every field is absent by default, and an absent field is left
// out of the request, so a call without them sends what the operation alone sends.
//
//   openAI.prompt("And in Chile?", {.request = {.previousResponseID = reply.id, .maxOutputTokens = 200}});
//   openAI.stream("Think it through.", {.request = {.inactivityTimeout = std::chrono::minutes(10)}});
struct RequestOptions {
  // Continues the conversation of an earlier response ("previous_response_id").
  std::optional<std::string> previousResponseID{};
  std::optional<std::int64_t> maxOutputTokens{};
  // Sent as "reasoning": {"effort": ...}.
  std::optional<OpenAI::ReasoningEffort> reasoningEffort{};
  std::optional<std::map<std::string, std::string>> metadata{};
  // Extra request headers, each replacing a header of the same name (case-insensitively) that the
  // call would send, the credential's included; see LLM::makeHTTPRequest.
  std::optional<std::map<std::string, std::string>> headers{};
  // How the call is sent (see velmora::CallSettings): each left out takes the process's default.
  std::optional<std::chrono::milliseconds> inactivityTimeout{};
  std::optional<std::chrono::milliseconds> deadline{};
  std::optional<RetryPolicy> retryPolicy{};
};

}  // namespace velmora::LLM
