/*
 * Sends one prompt string as a Responses request and returns the first message text of the reply.
 */
#include "velmora/rest/responses.hpp"

#include <utility>

#include "rest/prompt_call.hpp"
#include "velmora/rest/responses_response.hpp"

namespace velmora::LLM {

std::string OpenAI::Responses::submitSimple(Authorization::AuthorizationProvider& authorizationProvider,
                                            const std::string& prompt, ModelName model) {
  const auto request = detail::promptRequest(authorizationProvider.requestAuthorization(), std::move(model),
                                             Input::string(prompt), std::nullopt, std::nullopt, std::nullopt);
  // The reply is a temporary, so its text is moved out; a reply without a message text gives
  // "Oops".
  return OpenAI::submit<Response>(request, authorizationProvider).firstMessageText().value_or("Oops");
}

}  // namespace velmora::LLM
