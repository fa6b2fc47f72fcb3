/*
 * Builds the request shared by the prompt operations: the arguments are moved into it, and
 * "exclude" is set to leave the instructions out.
 */
#include "rest/prompt_call.hpp"

#include <utility>
#include <vector>

namespace velmora::detail {

using LLM::OpenAI;

OpenAI::Responses::Request promptRequest(LLM::Authorization authorization, std::optional<OpenAI::ModelName> model,
                                         std::optional<OpenAI::Responses::Input> input,
                                         std::optional<std::string> instructions,
                                         std::optional<OpenAI::Responses::Text> text,
                                         std::optional<OpenAI::Responses::Request::Prompt> prompt) {
  using Request = OpenAI::Responses::Request;
  // This constructor sets the endpoint, authorization and model. Fields not assigned below, such
  // as tools and reasoning, keep the defaults of the Request type.
  Request request(std::move(authorization), std::move(model));
  request.input = std::move(input);
  request.instructions = std::move(instructions);
  request.text = std::move(text);
  request.prompt = std::move(prompt);
  request.exclude = std::vector{Request::Exclude::instructions};
  return request;
}

}  // namespace velmora::detail
