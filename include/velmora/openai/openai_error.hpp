/*
 * Builds the exception that OpenAI operations throw, pairing a case with the data belonging to it.
 * The static factories are the public way to make one from scratch; each passes a kind, with a
 * payload where the case has one, to the private constructor. Handlers branch on kind() before
 * calling a payload accessor, while what() reads text stored in the object.
 */
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <variant>

#include "velmora/support/error.hpp"
#include "velmora/support/raw_value.hpp"

namespace velmora {

// The error of every OpenAI operation. Payload accessors of a case the error is not throw
// std::bad_variant_access.
class OpenAIError : public std::exception, public Error {
 public:
  enum class Kind {
    responseFailed,
    incompleteResponse,
    error,
    duplicateRequest,
    unsafeContent,
    unableToDecodeData,
    rateLimitExceeded,
    failedToSetUpOrvinRelay,
  };

  static OpenAIError responseFailed(std::string message);
  static OpenAIError incompleteResponse(std::string incompleteReason);
  static OpenAIError error(std::string code, std::string message);
  static OpenAIError duplicateRequest() { return OpenAIError(Kind::duplicateRequest); }
  static OpenAIError unsafeContent() { return OpenAIError(Kind::unsafeContent); }
  static OpenAIError unableToDecodeData() { return OpenAIError(Kind::unableToDecodeData); }
  // With the server's own message when its reply gave one ("Please try again in 150ms").
  static OpenAIError rateLimitExceeded(std::string message = {});
  static OpenAIError failedToSetUpOrvinRelay() { return OpenAIError(Kind::failedToSetUpOrvinRelay); }

  Kind kind() const noexcept { return kind_; }
  // responseFailed, error, and rateLimitExceeded when it was made with a message.
  const std::string& message() const;
  // incompleteResponse.
  const std::string& incompleteReason() const;
  // error.
  const std::string& code() const;

  const char* what() const noexcept override { return description_.c_str(); }
  std::string_view typeName() const noexcept override { return "OpenAIError"; }
  // The name of the case: rawValue(kind()).
  std::string_view caseName() const noexcept override;

  // Compares case and payload only, so two errors stay equal when they differ just in the request
  // ID set through the base.
  friend bool operator==(const OpenAIError& a, const OpenAIError& b) noexcept {
    return a.kind_ == b.kind_ && a.payload_ == b.payload_;
  }

 private:
  // A type of its own, though Reason also holds a single string: the variant can then tell the two
  // apart, and reading the wrong one throws.
  struct Message {
    std::string message;
    friend bool operator==(const Message&, const Message&) = default;
  };
  struct Reason {
    std::string incompleteReason;
    friend bool operator==(const Reason&, const Reason&) = default;
  };
  struct ServerError {
    std::string code;
    std::string message;
    friend bool operator==(const ServerError&, const ServerError&) = default;
  };
  using Payload = std::variant<std::monostate, Message, Reason, ServerError>;

  // Private, so outside code cannot pair a kind with a foreign payload. The default payload is
  // std::monostate, the variant's first alternative, as in duplicateRequest().
  explicit OpenAIError(Kind kind, Payload payload = {});

  Kind kind_;
  Payload payload_;
  // Held as a member because what() returns a pointer into it; that pointer must not outlive this
  // object.
  std::string description_;
};

// The unnamed parameter only selects the overload by enum type.
constexpr auto rawValueTable(OpenAIError::Kind) {
  using enum OpenAIError::Kind;
  return makeRawValueTable<OpenAIError::Kind>("OpenAIError::Kind",
      {{responseFailed, "responseFailed"}, {incompleteResponse, "incompleteResponse"}, {error, "error"},
       {duplicateRequest, "duplicateRequest"}, {unsafeContent, "unsafeContent"},
       {unableToDecodeData, "unableToDecodeData"}, {rateLimitExceeded, "rateLimitExceeded"},
       {failedToSetUpOrvinRelay, "failedToSetUpOrvinRelay"}});
}

}  // namespace velmora
