#include "rest/prompt_call.hpp"

#include <utility>
#include <vector>

namespace velmora::detail {

using LLM::OpenAI;

OpenAI::Responses::Request promptRequest(LLM::Authorization authorization, std::optional<OpenAI::Model> model,
                                         std::optional<OpenAI::Responses::Input> input,
                                         std::optional<std::string> instructions,
                                         std::optional<OpenAI::Responses::Text> text,
                                         std::optional<OpenAI::Responses::Request::Prompt> prompt) {
  using Request = OpenAI::Responses::Request;
  return Request(std::move(authorization), model, std::nullopt, false, std::move(input), std::move(instructions),
                 std::move(text), std::nullopt, std::nullopt, std::move(prompt),
                 std::vector<Request::Exclude>{Request::Exclude::instructions});
}

}  // namespace velmora::detail
