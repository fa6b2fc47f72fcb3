#include "velmora/rest/responses.hpp"

#include "rest/prompt_call.hpp"

namespace velmora::LLM {

std::string OpenAI::Responses::submitSimple(Authorization::AuthorizationProvider& authorizationProvider,
                                            const std::string& prompt, Model model) {
  const auto request = detail::promptRequest(authorizationProvider.requestAuthorization(), model,
                                             Input::string(prompt), std::nullopt, std::nullopt, std::nullopt);
  return detail::firstOutputTextOrOops(OpenAI::submit<Response>(request, authorizationProvider));
}

}  // namespace velmora::LLM
