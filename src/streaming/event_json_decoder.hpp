#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velmora/openai/openai_error.hpp"
#include "velmora/streaming/streaming_event.hpp"

namespace velmora::detail {

// The JSON text of one "data: " line decoded with nlohmann/json alone: a probe for "type", then the
// record of that type. This is what StreamingEvent::decodeLine means; it takes this road itself for
// the rare records and for any line its fast scan does not settle.
std::optional<LLM::OpenAI::StreamingResponses::StreamingEvent> decodeEventJSON(std::string_view text);

// The event of a line whose "type" is `type` (one with a record), from the line's JSON: the record
// decoded with nlohmann/json, then the event or the failure event's OpenAIError.
std::optional<LLM::OpenAI::StreamingResponses::StreamingEvent> decodeEventRecord(
    LLM::OpenAI::StreamingResponses::StreamingEvent::EventType type, const nlohmann::json& json);

// The error that an event named "error" ends the stream with when its data is none of the known event
// types (no "type", or one outside EventType's): the server's message from {"error": {"message",
// "code"}} (or "message" and "code" at the top, or the error's "type" for its code; the data itself
// when it is no JSON object), as OpenAIError::error(code, message), or unsafeContent for the code
// "moderation_blocked"; logged as the error event is. No value for data of a known type.
std::optional<OpenAIError> untypedErrorEvent(std::string_view data);

// For the event types that have no event: writes their log line, if any. True for those types.
bool passOverEventType(LLM::OpenAI::StreamingResponses::StreamingEvent::EventType type);

}  // namespace velmora::detail
