#pragma once

namespace velmora::detail {

// The reusable parsing state of StreamingEvent::Decoder (src/streaming/event_line_scanner.hpp).
class EventLineScanner;

}  // namespace velmora::detail
