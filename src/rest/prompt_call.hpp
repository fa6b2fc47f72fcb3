#pragma once

#include <optional>
#include <string>

#include "velmora/auth/authorization.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/rest/responses_request.hpp"
#include "velmora/rest/responses_response.hpp"

// What the prompt operations (OpenAI::prompt, the stored-template submit, Responses::submitSimple)
// share: the request they send and how a text answer is read from the reply.
namespace velmora::detail {

// A Responses request as every prompt operation sends it: not streamed, no tools, no reasoning
// options, and the instructions left out of the stored response.
LLM::OpenAI::Responses::Request promptRequest(LLM::Authorization authorization,
                                              std::optional<LLM::OpenAI::Model> model,
                                              std::optional<LLM::OpenAI::Responses::Input> input,
                                              std::optional<std::string> instructions,
                                              std::optional<LLM::OpenAI::Responses::Text> text,
                                              std::optional<LLM::OpenAI::Responses::Request::Prompt> prompt);

// The text of the first content entry of the first output item, whatever the item's status and the
// entry's type; "Oops" when there is no item, no content list, an empty one, or no text. A reasoning
// item first in the output therefore gives "Oops" even when a later item holds the answer.
std::string firstOutputTextOrOops(const LLM::OpenAI::Responses::Response& response);

}  // namespace velmora::detail
