#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "streaming/event_line_scanner.hpp"
#include "velmora/streaming/streaming_event.hpp"

namespace velmora::detail {

// The event of one event's data, the JSON text: what StreamingEvent::decodeLine makes of the text after
// "data: " (see there), with `scanner` as the stream's reusable state. Text that is not UTF-8 is read as
// a substituting UTF-8 decoder reads it (repairedUTF8), so a delta with a stray byte still arrives.
std::optional<LLM::OpenAI::StreamingResponses::StreamingEvent> decodeEventData(std::string_view data,
                                                                               EventLineScanner& scanner);

// The same for an event of the event stream (EventStreamParser) named `name`; data longer than
// EventLineScanner::kRetainedBytes is read in place (EventLineScanner::scanInPlace). An event named "error" whose data is none of the known event types
// (a compatible server's {"error": {...}}, without "type") ends the stream with the server's message
// (untypedErrorEvent).
std::optional<LLM::OpenAI::StreamingResponses::StreamingEvent> decodeEvent(std::string_view name, std::string& data,
                                                                           EventLineScanner& scanner);

}  // namespace velmora::detail
