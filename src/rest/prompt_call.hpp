#pragma once

#include <optional>
#include <string>

#include "velmora/auth/authorization.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/rest/responses_request.hpp"

// The request that the prompt operations (OpenAI::prompt, the stored-template submit,
// Responses::submitSimple) have in common.
namespace velmora::detail {

// A Responses request as every prompt operation sends it: not streamed, no tools, no reasoning
// options, and the instructions left out of the stored response.
LLM::OpenAI::Responses::Request promptRequest(LLM::Authorization authorization,
                                              std::optional<LLM::OpenAI::ModelName> model,
                                              std::optional<LLM::OpenAI::Responses::Input> input,
                                              std::optional<std::string> instructions,
                                              std::optional<LLM::OpenAI::Responses::Text> text,
                                              std::optional<LLM::OpenAI::Responses::Request::Prompt> prompt);

}  // namespace velmora::detail
