#include "streaming/event_json_decoder.hpp"

#include <initializer_list>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "velmora/openai/openai_error.hpp"
#include "velmora/support/logging.hpp"
#include "velmora/support/utf8.hpp"

namespace velmora::detail {

namespace {

using StreamingEvent = LLM::OpenAI::StreamingResponses::StreamingEvent;
using EventType = StreamingEvent::EventType;

// The probe: no value unless `json` is an object whose "type" is one of EventType's strings.
std::optional<EventType> probeType(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  const auto found = json.find("type");
  // The string check must come before get_ref, which throws on any other JSON type.
  if (found == json.end() || !found->is_string()) return std::nullopt;
  return fromRawValue<EventType>(found->get_ref<const std::string&>());
}

// The event of an output item added or done: for a function_call item only.
std::optional<StreamingEvent> functionCallItemEvent(const nlohmann::json& json) {
  const auto item = json.find("item");
  if (item == json.end() || !item->is_object() || item->value("type", "") != "function_call") return std::nullopt;
  return StreamingEvent::functionCall(json.get<StreamingEvent::FunctionCallPayload>());
}

}  // namespace

bool passOverEventType(EventType type) {
  switch (type) {
    case EventType::responseCreated:
      velmoraLog().debug("Created");
      return true;
    case EventType::responseImageGenerationCallComplete:
      velmoraLog().debug("Processing complete image event");
      return true;
    case EventType::responseOutputTextDone:
    case EventType::responseFunctionCallArgumentsDone:  // the item's done event carries the same
      return true;
    default:
      return false;
  }
}

std::optional<StreamingEvent> decodeEventJSON(std::string_view text) {
  // Exceptions are off, so malformed text gives a discarded value and ends as no event.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  const auto type = probeType(json);
  if (!type || passOverEventType(*type)) return std::nullopt;
  return decodeEventRecord(*type, json);
}

namespace {

// The first of `keys` in `object` that holds a string.
std::optional<std::string> firstString(const nlohmann::json& object, std::initializer_list<const char*> keys) {
  if (!object.is_object()) return std::nullopt;
  for (const char* key : keys) {
    const auto found = object.find(key);
    if (found != object.end() && found->is_string()) return found->get<std::string>();
  }
  return std::nullopt;
}

OpenAIError streamError(std::string code, std::string message) {
  velmoraLog().error("Stream error: code={}, message={}", code, message);
  if (code == "moderation_blocked") return OpenAIError::unsafeContent();
  return OpenAIError::error(std::move(code), std::move(message));
}

}  // namespace

std::optional<OpenAIError> untypedErrorEvent(std::string_view data) {
  const std::string text = isValidUTF8(data) ? std::string(data) : repairedUTF8(data);
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return streamError("", text);
  if (probeType(json)) return std::nullopt;
  const auto error = json.find("error");
  if (error != json.end() && error->is_object()) {
    return streamError(firstString(*error, {"code", "type"}).value_or(""),
                       firstString(*error, {"message"}).value_or(text));
  }
  if (error != json.end() && error->is_string()) {
    return streamError(firstString(json, {"code"}).value_or(""), error->get<std::string>());
  }
  return streamError(firstString(json, {"code"}).value_or(""), firstString(json, {"message"}).value_or(text));
}

std::optional<StreamingEvent> decodeEventRecord(EventType type, const nlohmann::json& json) {
  switch (type) {
    case EventType::responseOutputTextDelta:
      return StreamingEvent::delta(json.get<StreamingEvent::OutputText::DeltaPayload>());
    case EventType::responseImageGenerationCallPartialImage:
      return StreamingEvent::partialImagePayload(json.get<StreamingEvent::ImageGeneration::PartialImagePayload>());
    case EventType::responseCompleted:
      return StreamingEvent::completed(json.get<StreamingEvent::Completed>());
    case EventType::error: {
      if (StreamingEvent::decodesFlatErrorEvents() && !json.contains("error")) {
        if (auto message = firstString(json, {"message"})) {
          throw streamError(firstString(json, {"code"}).value_or(""), std::move(*message));
        }
      }
      auto event = json.get<StreamingEvent::Error>();
      throw streamError(std::move(event.error.code), std::move(event.error.message));
    }
    case EventType::failed:
      throw OpenAIError::responseFailed(json.get<StreamingEvent::Failed>().response.error.message);
    case EventType::incomplete:
      throw OpenAIError::incompleteResponse(
          json.get<StreamingEvent::Incomplete>().response.incompleteDetails.reason);
    case EventType::responseOutputItemAdded:
    case EventType::responseOutputItemDone:
      return functionCallItemEvent(json);
    case EventType::responseFunctionCallArgumentsDelta:
      return StreamingEvent::functionCall(json.get<StreamingEvent::FunctionCallPayload>());
    default:
      return std::nullopt;  // the types without an event (passOverEventType)
  }
}

}  // namespace velmora::detail
