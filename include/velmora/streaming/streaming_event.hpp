#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/detail/streaming/event_line_scanner.hpp"
#include "velmora/rest/responses_response.hpp"
#include "velmora/streaming/streaming_responses.hpp"
#include "velmora/support/raw_value.hpp"

namespace velmora::LLM {

// One event of a streamed Responses body, as handed to consumers: a text delta, a partial image, the
// completed response, or one of the two cases that the decoder never makes (consumers pass over
// them). The payload records decode from and encode to JSON with the wire's keys; decoding ignores
// keys it does not name and fails with nlohmann/json's error on a required key that is missing or of
// another type; encoding writes absent optional fields not at all.
class OpenAI::StreamingResponses::StreamingEvent {
 public:
  // The "type" of every event that the decoder understands, in this order.
  enum class EventType : std::uint8_t {
    responseCreated,
    responseOutputTextDelta,
    responseOutputTextDone,
    responseImageGenerationCallPartialImage,
    responseImageGenerationCallComplete,
    responseCompleted,
    error,
    failed,
    incomplete,
    responseOutputItemAdded,
    responseFunctionCallArgumentsDelta,
    responseFunctionCallArgumentsDone,
    responseOutputItemDone,
  };

  // The probe: only "type".
  struct DataPayload {
    EventType type = EventType::responseCreated;
    friend bool operator==(const DataPayload&, const DataPayload&) = default;
  };

  struct OutputText {
    struct DeltaPayload {
      // No default member initializer: the event's variant, declared while this class is incomplete,
      // needs its first case default-constructible there. Write DeltaPayload{type, delta}.
      EventType type;
      std::string delta;
      friend bool operator==(const DeltaPayload&, const DeltaPayload&) = default;
    };
  };

  struct Created {
    struct Response {
      std::string id;
      friend bool operator==(const Response&, const Response&) = default;
    };

    EventType type = EventType::responseCreated;
    Response response;
    friend bool operator==(const Created&, const Created&) = default;
  };

  struct Completed {
    struct CompletedResponse {
      // One item of "output": an image generation call reports the quality and size it used; items of
      // other kinds have neither.
      struct OutputItem {
        std::optional<std::string> quality;
        std::optional<std::string> size;
        friend bool operator==(const OutputItem&, const OutputItem&) = default;
      };

      std::string id;
      Responses::Response::Usage usage;
      std::optional<std::string> costToken;  // for the authorization provider
      std::optional<std::vector<OutputItem>> output;
      std::string model;
      friend bool operator==(const CompletedResponse&, const CompletedResponse&) = default;
    };

    EventType type = EventType::responseCompleted;
    CompletedResponse response;
    friend bool operator==(const Completed&, const Completed&) = default;
  };

  struct ImageGeneration {
    struct PartialImagePayload {
      EventType type = EventType::responseImageGenerationCallPartialImage;
      std::int64_t partialImageIndex = 0;
      std::string partialImageB64;  // the image in Base64, as sent
      friend bool operator==(const PartialImagePayload&, const PartialImagePayload&) = default;
    };

    struct CompletePayload {
      EventType type = EventType::responseImageGenerationCallComplete;
      std::string imageB64;
      friend bool operator==(const CompletePayload&, const CompletePayload&) = default;
    };
  };

  // An event of a function call: its item added (`callID` and `name`, no arguments), a delta of its
  // arguments (in `arguments`), or its item done (the whole call). Read from
  // response.output_item.added/done of a function_call item and response.function_call_arguments.delta;
  // the items of other kinds and the arguments' done event have no event.
  struct FunctionCallPayload {
    EventType type = EventType::responseOutputItemAdded;
    std::int64_t outputIndex = 0;
    std::string itemID;
    std::string callID;
    std::string name;
    std::string arguments;
    friend bool operator==(const FunctionCallPayload&, const FunctionCallPayload&) = default;
  };

  // The three failure events; decodeLine turns each into an OpenAIError.
  struct Error {
    struct ErrorDetails {
      std::string type;
      std::string code;
      std::string message;
      friend bool operator==(const ErrorDetails&, const ErrorDetails&) = default;
    };

    EventType type = EventType::error;
    ErrorDetails error;
    friend bool operator==(const Error&, const Error&) = default;
  };

  struct Failed {
    struct FailedResponse {
      struct FailedResponseError {
        std::string code;
        std::string message;
        friend bool operator==(const FailedResponseError&, const FailedResponseError&) = default;
      };

      FailedResponseError error;
      friend bool operator==(const FailedResponse&, const FailedResponse&) = default;
    };

    EventType type = EventType::failed;
    FailedResponse response;
    friend bool operator==(const Failed&, const Failed&) = default;
  };

  struct Incomplete {
    struct IncompleteResponse {
      struct IncompleteDetails {
        std::string reason;
        friend bool operator==(const IncompleteDetails&, const IncompleteDetails&) = default;
      };

      IncompleteDetails incompleteDetails;
      friend bool operator==(const IncompleteResponse&, const IncompleteResponse&) = default;
    };

    EventType type = EventType::incomplete;
    IncompleteResponse response;
    friend bool operator==(const Incomplete&, const Incomplete&) = default;
  };

  // The decoding state of one stream: reusable buffers, so that a line costs no allocation once the
  // longest line so far has been seen (grown past 64 KiB by a line such as a partial image, they are
  // given back once 64 shorter lines in a row have followed). Create one per stream and use it from one
  // thread at a time; one that was moved from starts afresh.
  class Decoder {
   public:
    Decoder();
    ~Decoder();
    Decoder(Decoder&&) noexcept;
    Decoder& operator=(Decoder&&) noexcept;

   private:
    friend class StreamingEvent;
    std::unique_ptr<detail::EventLineScanner> scanner_;
  };

  enum class Kind : std::uint8_t { delta, responseCreated, completed, partialImagePayload, imageComplete, functionCall };

  static StreamingEvent delta(OutputText::DeltaPayload payload) { return StreamingEvent(Value(std::move(payload))); }
  static StreamingEvent responseCreated(Created payload) { return StreamingEvent(Value(std::move(payload))); }
  static StreamingEvent completed(Completed payload) { return StreamingEvent(Value(std::move(payload))); }
  static StreamingEvent partialImagePayload(ImageGeneration::PartialImagePayload payload) {
    return StreamingEvent(Value(std::move(payload)));
  }
  static StreamingEvent imageComplete(ImageGeneration::CompletePayload payload) {
    return StreamingEvent(Value(std::move(payload)));
  }
  static StreamingEvent functionCall(FunctionCallPayload payload) { return StreamingEvent(Value(std::move(payload))); }

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  // Payload accessors; the one of another case throws std::bad_variant_access.
  const OutputText::DeltaPayload& delta() const { return std::get<OutputText::DeltaPayload>(value_); }
  const Created& responseCreated() const { return std::get<Created>(value_); }
  const Completed& completed() const { return std::get<Completed>(value_); }
  const ImageGeneration::PartialImagePayload& partialImagePayload() const {
    return std::get<ImageGeneration::PartialImagePayload>(value_);
  }
  const ImageGeneration::CompletePayload& imageComplete() const {
    return std::get<ImageGeneration::CompletePayload>(value_);
  }
  const FunctionCallPayload& functionCall() const { return std::get<FunctionCallPayload>(value_); }

  friend bool operator==(const StreamingEvent&, const StreamingEvent&) = default;

  // Decodes one body line (without its terminator) of a streamed Responses body:
  // - no value: the line is passed over. So are lines that do not begin with "data: ", whose rest is
  //   not a JSON object with a string "type", whose "type" is none of EventType's, and the types
  //   responseCreated (logs "Created" at debug level), responseOutputTextDone and
  //   responseImageGenerationCallComplete (logs "Processing complete image event" at debug level);
  // - delta, partialImagePayload or completed for those types;
  // - throws, which ends the stream: OpenAIError for the failure events (error: unsafeContent when
  //   its code is "moderation_blocked", else error(code, message), after logging
  //   "Stream error: code=<code>, message=<message>" at error level; failed: responseFailed(message);
  //   incomplete: incompleteResponse(reason)), or nlohmann/json's exception when a line of a known
  //   type does not decode into its record (the message names the missing key, or the path of the
  //   key of the wrong type).
  // Nothing is carried from one line to the next except `decoder`'s buffers.
  static std::optional<StreamingEvent> decodeLine(std::string_view line, Decoder& decoder);

  // Whether an error event in the flat form of OpenAI's published schema ({"type":"error","code":
  // "...","message":"...",...}, no "error" object) ends the stream as the nested form does: with
  // OpenAIError error(code, message) (unsafeContent for "moderation_blocked", a code that is not a
  // string read as ""), after the same log line. Off by default: then that form does not decode, and
  // decodeLine throws nlohmann/json's error for the missing "error". Process-wide and thread-safe;
  // lines decoded afterwards follow the setting.
  static void setDecodesFlatErrorEvents(bool decode) noexcept;
  static bool decodesFlatErrorEvents() noexcept;

 private:
  using Value = std::variant<OutputText::DeltaPayload, Created, Completed, ImageGeneration::PartialImagePayload,
                             ImageGeneration::CompletePayload, FunctionCallPayload>;
  explicit StreamingEvent(Value value) : value_(std::move(value)) {}
  Value value_;
};

constexpr auto rawValueTable(OpenAI::StreamingResponses::StreamingEvent::EventType) {
  using enum OpenAI::StreamingResponses::StreamingEvent::EventType;
  return makeRawValueTable<OpenAI::StreamingResponses::StreamingEvent::EventType>(
      "LLM::OpenAI::StreamingResponses::StreamingEvent::EventType",
      {
          {responseCreated, "response.created"},
          {responseOutputTextDelta, "response.output_text.delta"},
          {responseOutputTextDone, "response.output_text.done"},
          {responseImageGenerationCallPartialImage, "response.image_generation_call.partial_image"},
          {responseImageGenerationCallComplete, "response.image_generation_call.completed"},
          {responseCompleted, "response.completed"},
          {error, "error"},
          {failed, "response.failed"},
          {incomplete, "response.incomplete"},
          {responseOutputItemAdded, "response.output_item.added"},
          {responseFunctionCallArgumentsDelta, "response.function_call_arguments.delta"},
          {responseFunctionCallArgumentsDone, "response.function_call_arguments.done"},
          {responseOutputItemDone, "response.output_item.done"},
      });
}

inline void to_json(nlohmann::json& json, OpenAI::StreamingResponses::StreamingEvent::EventType value) {
  rawValueToJSON(json, value);
}
inline void from_json(const nlohmann::json& json, OpenAI::StreamingResponses::StreamingEvent::EventType& value) {
  rawValueFromJSON(json, value);
}

// The records' JSON forms (src/streaming/streaming_event.cpp).
#define VELMORA_STREAMING_EVENT_JSON(Record)                                   \
  void to_json(nlohmann::json& json, const OpenAI::StreamingResponses::StreamingEvent::Record& value); \
  void from_json(const nlohmann::json& json, OpenAI::StreamingResponses::StreamingEvent::Record& value);
VELMORA_STREAMING_EVENT_JSON(DataPayload)
VELMORA_STREAMING_EVENT_JSON(OutputText::DeltaPayload)
VELMORA_STREAMING_EVENT_JSON(Created)
VELMORA_STREAMING_EVENT_JSON(Created::Response)
VELMORA_STREAMING_EVENT_JSON(Completed)
VELMORA_STREAMING_EVENT_JSON(Completed::CompletedResponse)
VELMORA_STREAMING_EVENT_JSON(Completed::CompletedResponse::OutputItem)
VELMORA_STREAMING_EVENT_JSON(ImageGeneration::PartialImagePayload)
VELMORA_STREAMING_EVENT_JSON(ImageGeneration::CompletePayload)
VELMORA_STREAMING_EVENT_JSON(Error)
VELMORA_STREAMING_EVENT_JSON(Error::ErrorDetails)
VELMORA_STREAMING_EVENT_JSON(Failed)
VELMORA_STREAMING_EVENT_JSON(Failed::FailedResponse)
VELMORA_STREAMING_EVENT_JSON(Failed::FailedResponse::FailedResponseError)
VELMORA_STREAMING_EVENT_JSON(Incomplete)
VELMORA_STREAMING_EVENT_JSON(Incomplete::IncompleteResponse)
VELMORA_STREAMING_EVENT_JSON(Incomplete::IncompleteResponse::IncompleteDetails)
VELMORA_STREAMING_EVENT_JSON(FunctionCallPayload)
#undef VELMORA_STREAMING_EVENT_JSON

}  // namespace velmora::LLM

// The definitions of the streaming entry points' templates, which need the complete event type.
#include "velmora/streaming/streaming_driver.hpp"
