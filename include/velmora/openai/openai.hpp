#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "velmora/auth/authorization.hpp"
#include "velmora/openai/request_protocols.hpp"
#include "velmora/support/bytes.hpp"
#include "velmora/support/http_response.hpp"

namespace velmora::LLM {

// The OpenAI provider: a plain value (model and authorization provider) and the scope of every
// OpenAI type. The nested types are declared here and defined in their own headers.
class OpenAI {
 public:
  // Wire enumerations (openai/model.hpp).
  enum class Model : std::uint8_t;
  enum class ReasoningEffort : std::uint8_t;
  enum class ResponseType : std::uint8_t;

  // One scope per endpoint (rest/*.hpp, streaming/*.hpp).
  struct Responses;
  struct Generations;
  struct Moderation;
  struct Completions;
  struct Cancel;
  struct StreamingResponses;

  struct ImageGenerationCompletionData;

  OpenAI(std::optional<Model> model, std::shared_ptr<Authorization::AuthorizationProvider> authorizationProvider)
      : model(model), authorizationProvider(std::move(authorizationProvider)) {}

  std::optional<Model> model;
  std::shared_ptr<Authorization::AuthorizationProvider> authorizationProvider;

  // Set by the host before making calls; sent to the HTTP layer for private-access-token calls only,
  // where it makes the call bypass any configured proxy.
  static inline std::atomic<bool> disableOrvinRelay{false};

  // Sends `request` (which already holds its credential) as one POST and returns the reply decoded
  // as T, after `process`. Transport failures throw velmora::URLError; see process for the rest.
  // Defined in openai/openai_transport.hpp.
  template <OpenAIResponse T, OpenAIRequest R>
  static T submit(const R& request, Authorization::AuthorizationProvider& authorizationProvider);

  // Examines one reply, in this order: a body that is an API error object fails the call whatever the
  // status (code "rate_limit_exceeded": the request's credential goes back to the provider through
  // markAuthorizationForReuse, then OpenAIError::rateLimitExceeded; any other code:
  // OpenAIError::error); a status other than 200 fails with URLError badServerResponse; the body is
  // decoded as T (nlohmann's errors pass unchanged); T's postProcess runs when T has one.
  template <OpenAIResponse T, OpenAIRequest R>
  static T process(const Bytes& data, const HTTPResponse& response, const R& request,
                   Authorization::AuthorizationProvider& authorizationProvider);
};

}  // namespace velmora::LLM

// The definitions of the templates above.
#include "velmora/openai/openai_transport.hpp"
