#pragma once

#include <optional>

#include "velmora/rest/responses_response.hpp"
#include "velmora/support/synchronized.hpp"

namespace velmora::detail {

// The type of LLM::OpenAI::usage (declared in detail/openai/synchronized_usage.hpp).
class SynchronizedUsage : public Synchronized<std::optional<LLM::OpenAI::Responses::Response::Usage>> {};

}  // namespace velmora::detail
