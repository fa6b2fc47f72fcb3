/*
 * Turns the JSON text of one stream event into a StreamingEvent. The text is parsed, its type is
 * probed, types without a result are passed over, and decodeEventRecord builds the event from the
 * full record. No value means there is nothing to deliver, whereas events reporting a failure are
 * thrown as OpenAIError.
 */
#include "streaming/event_json_decoder.hpp"

#include <nlohmann/json.hpp>

#include "velmora/openai/openai_error.hpp"
#include "velmora/support/logging.hpp"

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

}  // namespace

// True means the type is known and needs no decoding; the caller then drops the event.
bool passOverEventType(EventType type) {
  switch (type) {
    case EventType::responseCreated:
      velmoraLog().debug("Created");
      return true;
    case EventType::responseImageGenerationCallComplete:
      velmoraLog().debug("Processing complete image event");
      return true;
    case EventType::responseOutputTextDone:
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

// Expects a type already probed from the same record. The get calls throw if the record lacks what
// its type requires.
std::optional<StreamingEvent> decodeEventRecord(EventType type, const nlohmann::json& json) {
  switch (type) {
    case EventType::responseOutputTextDelta:
      return StreamingEvent::delta(json.get<StreamingEvent::OutputText::DeltaPayload>());
    case EventType::responseImageGenerationCallPartialImage:
      return StreamingEvent::partialImagePayload(json.get<StreamingEvent::ImageGeneration::PartialImagePayload>());
    case EventType::responseCompleted:
      return StreamingEvent::completed(json.get<StreamingEvent::Completed>());
    case EventType::error: {
      const auto event = json.get<StreamingEvent::Error>();
      velmoraLog().error("Stream error: code={}, message={}", event.error.code, event.error.message);
      // This one code gets its own error, the same one a refused reply raises; other codes keep
      // their code and message.
      if (event.error.code == "moderation_blocked") throw OpenAIError::unsafeContent();
      throw OpenAIError::error(event.error.code, event.error.message);
    }
    case EventType::failed:
      throw OpenAIError::responseFailed(json.get<StreamingEvent::Failed>().response.error.message);
    case EventType::incomplete:
      throw OpenAIError::incompleteResponse(
          json.get<StreamingEvent::Incomplete>().response.incompleteDetails.reason);
    default:
      return std::nullopt;  // the types without an event (passOverEventType)
  }
}

}  // namespace velmora::detail
