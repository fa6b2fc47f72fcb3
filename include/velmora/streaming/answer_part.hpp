#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "velmora/auth/authorization.hpp"
#include "velmora/rest/responses_function_call.hpp"
#include "velmora/rest/responses_request.hpp"
#include "velmora/support/async_throwing_stream.hpp"

namespace velmora::LLM {

// One piece of a streamed answer that may call the host's functions, in the order the model wrote
// them: text deltas and, for every call, its start, each delta of its arguments, and its arguments
// once their JSON has closed (decode them there: call().decodedArguments<T>()).
class AnswerPart {
 public:
  using FunctionCall = OpenAI::Responses::FunctionCall;

  enum class Kind : std::uint8_t { text, callStarted, argumentsDelta, callArguments };

  static AnswerPart text(std::string text) { return AnswerPart(Kind::text, {}, std::move(text)); }
  // The call's id and name; its arguments empty.
  static AnswerPart callStarted(FunctionCall call) { return AnswerPart(Kind::callStarted, std::move(call), {}); }
  // The call with its arguments so far, `delta` included.
  static AnswerPart argumentsDelta(FunctionCall call, std::string delta) {
    return AnswerPart(Kind::argumentsDelta, std::move(call), std::move(delta));
  }
  // The call with the whole of its arguments: the delta that closed their JSON has arrived.
  static AnswerPart callArguments(FunctionCall call) { return AnswerPart(Kind::callArguments, std::move(call), {}); }

  Kind kind() const noexcept { return kind_; }
  // text: the text delta; argumentsDelta: the arguments delta. std::bad_variant_access otherwise.
  const std::string& text() const;
  const std::string& delta() const;
  // Every kind but text; std::bad_variant_access for a text.
  const FunctionCall& call() const;

  friend bool operator==(const AnswerPart&, const AnswerPart&) = default;

 private:
  AnswerPart(Kind kind, FunctionCall call, std::string text)
      : kind_(kind), call_(std::move(call)), text_(std::move(text)) {}
  Kind kind_;
  FunctionCall call_;
  std::string text_;
};

// The pieces of the streamed answer to `request` (stream true, with function tools), each the moment
// its event has been read: a call's callArguments comes with the delta that closes its JSON, before
// the call's done events (or with them, for arguments that never close, such as an empty text). The
// completed response's cost token goes to `provider` (recorded as the other streams record it).
// Ends with the stream's errors (see StreamingEvent::decodeLine). Cancelling or dropping the stream
// stops the request. std::invalid_argument in the stream for a null provider.
AsyncThrowingStream<AnswerPart> streamAnswerParts(const OpenAI::Responses::Request& request,
                                                  std::shared_ptr<Authorization::AuthorizationProvider> provider);

}  // namespace velmora::LLM
