#pragma once

#include <memory>
#include <string>

#include "velmora/auth/authorization.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/support/async_throwing_stream.hpp"

namespace velmora::LLM {

// The Responses endpoint: the scope of its records. Each nested type is defined in its own header.
struct OpenAI::Responses {
  struct Request;    // rest/responses_request.hpp
  class Input;       // rest/responses_request.hpp
  struct Text;       // rest/responses_request.hpp
  struct Response;   // rest/responses_response.hpp
  struct HTTPError;  // rest/http_error.hpp

  // Sends `prompt` as the plain input to `model` (the body holds nothing else but "exclude" and
  // "stream") with one credential from `authorizationProvider`, and answers the first output text of
  // the reply's message items (see Response::firstMessageText), or "Oops" when no message holds text.
  // Errors pass through as for the operations of OpenAI.
  static std::string submitSimple(Authorization::AuthorizationProvider& authorizationProvider,
                                  const std::string& prompt, ModelName model);

  // The streamed answer of `model` to `prompt`: asks `authorizationProvider` for one credential (its
  // error is thrown), sends the prompt as the plain input with `instructions` (sent also when empty),
  // and returns the text stream of StreamingResponses::convertEventStreamToStringStream. Throws what
  // StreamingResponses::submitStreamingRequest throws; std::invalid_argument for a null provider.
  // Defined with the streaming driver (src/streaming).
  static AsyncThrowingStream<std::string> submitSimpleStreaming(
      const std::string& prompt, std::shared_ptr<Authorization::AuthorizationProvider> authorizationProvider,
      ModelName model, const std::string& instructions);
};

}  // namespace velmora::LLM
