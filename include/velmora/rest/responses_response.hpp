#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/auth/authorization.hpp"
#include "velmora/openai/base_url.hpp"
#include "velmora/openai/openai_error.hpp"
#include "velmora/openai/request_protocols.hpp"
#include "velmora/rest/responses.hpp"
#include "velmora/rest/responses_function_call.hpp"
#include "velmora/support/raw_value.hpp"
#include "velmora/support/synchronized.hpp"

namespace velmora::LLM {

// The reply of a non-streamed Responses call. Decoding ignores keys it does not name; a required key
// that is missing or null, an unknown status or an unknown content type fails the whole decoding with
// nlohmann/json's error.
struct OpenAI::Responses::Response {
  enum class Status : std::uint8_t { completed, failed, inProgress, incomplete };

  // One item of "output": a message, or an item without content (reasoning, a tool call).
  struct Output {
    struct Content {
      enum class ContentType : std::uint8_t { outputText, refusal };

      struct Annotation {
        std::optional<std::string> type;
        std::optional<std::string> title;
        std::optional<std::string> url;
        friend bool operator==(const Annotation&, const Annotation&) = default;
      };

      ContentType type = ContentType::outputText;
      std::optional<std::string> text;
      std::optional<std::vector<Annotation>> annotations;
      std::optional<std::string> refusal;
      friend bool operator==(const Content&, const Content&) = default;
    };

    std::string id;
    std::optional<Status> status;
    std::optional<std::vector<Content>> content;
    // The item's kind as the server names it ("message", "reasoning", "web_search_call", ...); absent
    // when the reply leaves it out.
    std::optional<std::string> type;
    // A "function_call" item's call (required in such an item), absent in every other item.
    std::optional<FunctionCall> functionCall{};

    // Whether this item can hold the answer: its type is "message", or it has none.
    bool isMessage() const { return !type || *type == "message"; }

    friend bool operator==(const Output&, const Output&) = default;
  };

  struct ResponseError {
    std::string code;
    std::string message;
    friend bool operator==(const ResponseError&, const ResponseError&) = default;
  };

  struct IncompleteDetails {
    std::string reason;
    friend bool operator==(const IncompleteDetails&, const IncompleteDetails&) = default;
  };

  // Token accounting; also carried by the completed event of a stream.
  struct Usage {
    struct InputDetails {
      std::int64_t cachedTokens = 0;
      friend bool operator==(const InputDetails&, const InputDetails&) = default;
    };
    struct OutputDetails {
      std::int64_t reasoningTokens = 0;
      friend bool operator==(const OutputDetails&, const OutputDetails&) = default;
    };

    std::int64_t inputTokens = 0;
    InputDetails inputTokensDetails;
    std::int64_t outputTokens = 0;
    OutputDetails outputTokensDetails;
    std::int64_t totalTokens = 0;
    friend bool operator==(const Usage&, const Usage&) = default;
  };

  std::string id;
  Status status = Status::completed;
  std::string model;  // as the server reports it, e.g. "gpt-4o-mini-2024-07-18"
  std::vector<Output> output;
  std::optional<ResponseError> error;
  std::optional<IncompleteDetails> incompleteDetails;
  Usage usage;
  std::optional<std::string> costToken;

  // The texts of the output_text entries of the completed items, in order, joined with nothing in
  // between. Items of any other status (or none) and refusals add nothing.
  std::string allCompletedTextOutput() const;

  // The answer of a plain prompt: the text of the first output_text entry that has one, in the first
  // message item that has such an entry, whatever the item's status. Items of other types (reasoning,
  // which reasoning models put first, tool calls) are passed over. No value when no message holds text.
  // From a response about to go away, the text is moved out rather than copied.
  std::optional<std::string> firstMessageText() const&;
  std::optional<std::string> firstMessageText() &&;

  // The function calls of the reply's "function_call" items, in order.
  std::vector<FunctionCall> functionCalls() const;

  // The answer of the text operations: firstMessageText(), except that a reply that holds function
  // calls and no text throws FunctionCallError::callsInsteadOfText with the calls. From a response about
  // to go away, the text is moved out.
  std::optional<std::string> answerText() const&;
  std::optional<std::string> answerText() &&;

  // The answer text decoded as JSON into T. An empty or malformed answer fails with nlohmann/json's
  // own error; OpenAIError::unableToDecodeData when the text is not valid UTF-8.
  template <typename T>
  T decodedOutput() const {
    if constexpr (std::is_same_v<T, nlohmann::json>) {
      return outputJSON();
    } else {
      return outputJSON().template get<T>();
    }
  }

  // Run on every decoded reply before it is returned: hands the cost token to the provider (a missing
  // one is not an error: a soft assertion when `costTokenExpected`, else a debug line; the provider's
  // error ends the call), then fails with OpenAIError::unsafeContent when the first entry of the first
  // output item is a refusal. A reply without output or with an empty first content list is no refusal.
  void processReply(Authorization::AuthorizationProvider& provider, bool costTokenExpected = true) const;

  // The transport's post-processing hook (see OpenAI::process); the request tells only whether its
  // server sends cost tokens (see expectsCostToken).
  template <AnyRequest Request>
  void postProcess(const Request& request, Authorization::AuthorizationProvider& provider) const {
    processReply(provider, expectsCostToken(detail::endpointOf(request)));
  }

  friend bool operator==(const Response&, const Response&) = default;

 private:
  // The answer text parsed (decodedOutput's compiled half, so that a host compiles only the decoding).
  nlohmann::json outputJSON() const;
};

constexpr auto rawValueTable(OpenAI::Responses::Response::Status) {
  using enum OpenAI::Responses::Response::Status;
  return makeRawValueTable<OpenAI::Responses::Response::Status>(
      "LLM::OpenAI::Responses::Response::Status",
      {{completed, "completed"}, {failed, "failed"}, {inProgress, "in_progress"}, {incomplete, "incomplete"}});
}

constexpr auto rawValueTable(OpenAI::Responses::Response::Output::Content::ContentType) {
  using enum OpenAI::Responses::Response::Output::Content::ContentType;
  return makeRawValueTable<OpenAI::Responses::Response::Output::Content::ContentType>(
      "LLM::OpenAI::Responses::Response::Output::Content::ContentType",
      {{outputText, "output_text"}, {refusal, "refusal"}});
}

inline void to_json(nlohmann::json& json, OpenAI::Responses::Response::Status value) { rawValueToJSON(json, value); }
inline void from_json(const nlohmann::json& json, OpenAI::Responses::Response::Status& value) {
  rawValueFromJSON(json, value);
}
inline void to_json(nlohmann::json& json, OpenAI::Responses::Response::Output::Content::ContentType value) {
  rawValueToJSON(json, value);
}
inline void from_json(const nlohmann::json& json, OpenAI::Responses::Response::Output::Content::ContentType& value) {
  rawValueFromJSON(json, value);
}

void from_json(const nlohmann::json& json, OpenAI::Responses::Response& response);
void to_json(nlohmann::json& json, const OpenAI::Responses::Response::Output& output);
void from_json(const nlohmann::json& json, OpenAI::Responses::Response::Output& output);
void to_json(nlohmann::json& json, const OpenAI::Responses::Response::Output::Content& content);
void from_json(const nlohmann::json& json, OpenAI::Responses::Response::Output::Content& content);
void to_json(nlohmann::json& json, const OpenAI::Responses::Response::Output::Content::Annotation& annotation);
void from_json(const nlohmann::json& json, OpenAI::Responses::Response::Output::Content::Annotation& annotation);
void to_json(nlohmann::json& json, const OpenAI::Responses::Response::ResponseError& error);
void from_json(const nlohmann::json& json, OpenAI::Responses::Response::ResponseError& error);
void to_json(nlohmann::json& json, const OpenAI::Responses::Response::IncompleteDetails& details);
void from_json(const nlohmann::json& json, OpenAI::Responses::Response::IncompleteDetails& details);
void to_json(nlohmann::json& json, const OpenAI::Responses::Response::Usage& usage);
void from_json(const nlohmann::json& json, OpenAI::Responses::Response::Usage& usage);
void to_json(nlohmann::json& json, const OpenAI::Responses::Response::Usage::InputDetails& details);
void from_json(const nlohmann::json& json, OpenAI::Responses::Response::Usage::InputDetails& details);
void to_json(nlohmann::json& json, const OpenAI::Responses::Response::Usage::OutputDetails& details);
void from_json(const nlohmann::json& json, OpenAI::Responses::Response::Usage::OutputDetails& details);

}  // namespace velmora::LLM

// The type of OpenAI::usage, complete now that Usage is.
#include "velmora/detail/rest/responses_response.hpp"
