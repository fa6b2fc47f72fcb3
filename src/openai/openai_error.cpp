#include "velmora/openai/openai_error.hpp"

namespace velmora {

namespace {

std::string describe(OpenAIError::Kind kind) {
  switch (kind) {
    case OpenAIError::Kind::responseFailed: return "the response failed";
    case OpenAIError::Kind::incompleteResponse: return "the answer was cut short";
    case OpenAIError::Kind::error: return "the server reported an error";
    case OpenAIError::Kind::duplicateRequest: return "this request is already streaming";
    case OpenAIError::Kind::unsafeContent: return "the content was refused as unsafe";
    case OpenAIError::Kind::unableToDecodeData: return "unable to decode the data";
    case OpenAIError::Kind::rateLimitExceeded: return "rate limit exceeded";
    case OpenAIError::Kind::failedToSetUpOrvinRelay: return "failed to set up the relay";
  }
  return "OpenAI error";
}

}  // namespace

OpenAIError::OpenAIError(Kind kind, Payload payload)
    : kind_(kind), payload_(std::move(payload)), description_(describe(kind)) {
  // Reads payload_, since the parameter has been moved from. For example, error("a", "b") is
  // described as "the server reported an error (a): b".
  if (const auto* m = std::get_if<Message>(&payload_)) {
    description_ += ": " + m->message;
  } else if (const auto* r = std::get_if<Reason>(&payload_)) {
    description_ += ": " + r->incompleteReason;
  } else if (const auto* e = std::get_if<ServerError>(&payload_)) {
    description_ += " (" + e->code + "): " + e->message;
  }
}

OpenAIError OpenAIError::responseFailed(std::string message) {
  return OpenAIError(Kind::responseFailed, Message{std::move(message)});
}

OpenAIError OpenAIError::rateLimitExceeded(std::string message) {
  if (message.empty()) return OpenAIError(Kind::rateLimitExceeded);
  return OpenAIError(Kind::rateLimitExceeded, Message{std::move(message)});
}

OpenAIError OpenAIError::incompleteResponse(std::string incompleteReason) {
  return OpenAIError(Kind::incompleteResponse, Reason{std::move(incompleteReason)});
}

OpenAIError OpenAIError::error(std::string code, std::string message) {
  return OpenAIError(Kind::error, ServerError{std::move(code), std::move(message)});
}

// Works for both payloads that carry a message; with any other, std::get throws
// std::bad_variant_access, as the two accessors below do for a payload not their own.
const std::string& OpenAIError::message() const {
  if (const auto* e = std::get_if<ServerError>(&payload_)) return e->message;
  return std::get<Message>(payload_).message;
}

const std::string& OpenAIError::incompleteReason() const { return std::get<Reason>(payload_).incompleteReason; }

const std::string& OpenAIError::code() const { return std::get<ServerError>(payload_).code; }

std::string_view OpenAIError::caseName() const noexcept { return rawValue(kind_); }

}  // namespace velmora
