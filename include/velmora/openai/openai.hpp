#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "velmora/auth/authorization.hpp"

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

  // Set by the host before making calls; sent to the HTTP layer for private-access-token calls only.
  static inline std::atomic<bool> disableOrvinRelay{false};
};

}  // namespace velmora::LLM
