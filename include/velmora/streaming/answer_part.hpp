#pragma once

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "velmora/auth/authorization.hpp"
#include "velmora/rest/responses_function_call.hpp"
#include "velmora/rest/responses_request.hpp"
#include "velmora/support/async_throwing_stream.hpp"
#include "velmora/support/shared_text.hpp"

namespace velmora::LLM {

// One piece of a streamed answer that may call the host's functions, in the order the model wrote
// them: text deltas and, for every call, its start, each delta of its arguments, each element of a
// list-valued argument once it has completed, and its arguments once their JSON has closed (decode
// them there: call().decodedArguments<T>()).
class AnswerPart {
 public:
  using FunctionCall = OpenAI::Responses::FunctionCall;

  // A call as a part carries it: its id and name, and its arguments so far. The call's parts share
  // one buffer of its arguments, each seeing the prefix it was made with, so a part costs the same
  // however long the arguments have grown, and those bytes never change while the part lives (also
  // after the stream has ended, on any thread). It reads as the FunctionCall it converts to; the
  // arguments are a SharedText, which reads as a string (arguments.str() copies them).
  struct Call {
    std::string callID;
    std::string name;
    SharedText arguments;

    Call() = default;
    Call(std::string callID, std::string name, SharedText arguments)
        : callID(std::move(callID)), name(std::move(name)), arguments(std::move(arguments)) {}
    // The arguments copied.
    Call(std::string callID, std::string name, std::string_view arguments)
        : Call(std::move(callID), std::move(name), SharedText(arguments)) {}
    // The record's fields, its arguments copied once.
    Call(const FunctionCall& call) : Call(call.callID, call.name, std::string_view(call.arguments)) {}

    // The record, its arguments copied.
    FunctionCall functionCall() const { return {callID, name, arguments.str()}; }
    operator FunctionCall() const { return functionCall(); }
    // As FunctionCall::decodedArguments.
    template <typename T>
    T decodedArguments() const {
      return functionCall().template decodedArguments<T>();
    }

    friend bool operator==(const Call&, const Call&) = default;
    friend bool operator==(const Call& left, const FunctionCall& right) {
      return left.callID == right.callID && left.name == right.name && left.arguments == right.arguments;
    }
  };

  enum class Kind : std::uint8_t { text, callStarted, argumentsDelta, callArguments, listItem };

  static AnswerPart text(std::string text) { return AnswerPart(Kind::text, {}, std::move(text)); }
  // The call's id and name; its arguments empty.
  static AnswerPart callStarted(Call call) { return AnswerPart(Kind::callStarted, std::move(call), {}); }
  // The call with its arguments so far, `delta` included.
  static AnswerPart argumentsDelta(Call call, std::string delta) {
    return AnswerPart(Kind::argumentsDelta, std::move(call), std::move(delta));
  }
  // The call with the whole of its arguments: the delta that closed their JSON has arrived.
  static AnswerPart callArguments(Call call) { return AnswerPart(Kind::callArguments, std::move(call), {}); }
  // The call with its arguments so far, and one completed element of the list that is the value of
  // the arguments' key `key`.
  static AnswerPart listItem(Call call, std::string key, nlohmann::json item) {
    AnswerPart part(Kind::listItem, std::move(call), std::move(key));
    part.item_ = std::move(item);
    return part;
  }

  Kind kind() const noexcept { return kind_; }
  // text: the text delta; argumentsDelta: the arguments delta. std::bad_variant_access otherwise.
  const std::string& text() const;
  const std::string& delta() const;
  // Every kind but text; std::bad_variant_access for a text.
  const Call& call() const;
  // listItem: the list's key, the element's JSON, and the element decoded as T (nlohmann/json's error
  // when it does not decode). std::bad_variant_access otherwise.
  const std::string& listKey() const;
  const nlohmann::json& item() const;
  template <typename T>
  T decodedItem() const {
    return item().template get<T>();
  }

  friend bool operator==(const AnswerPart&, const AnswerPart&) = default;

 private:
  AnswerPart(Kind kind, Call call, std::string text) : kind_(kind), call_(std::move(call)), text_(std::move(text)) {}
  Kind kind_;
  Call call_;
  std::string text_;
  nlohmann::json item_;
};

// The pieces of the streamed answer to `request` (stream true, with function tools), each the moment
// its event has been read. A call's argument deltas go through the token streaming parser: the
// elements of each list one level inside the arguments' object come as listItem parts right after the
// delta that completes them (objects, strings, numbers alike; nested lists are part of their
// element), and callArguments comes with the delta that closes the arguments' JSON, before the call's
// done events (or with them, for arguments that never close, such as an empty text, or that the
// parser finds broken). The
// completed response's cost token goes to `provider` (recorded as the other streams record it).
// Ends with the stream's errors (see StreamingEvent::decodeLine). Cancelling or dropping the stream
// stops the request. std::invalid_argument in the stream for a null provider.
AsyncThrowingStream<AnswerPart> streamAnswerParts(const OpenAI::Responses::Request& request,
                                                  std::shared_ptr<Authorization::AuthorizationProvider> provider);

}  // namespace velmora::LLM
