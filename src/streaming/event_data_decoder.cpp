#include "streaming/event_data_decoder.hpp"

#include <string>

#include "streaming/event_json_decoder.hpp"
#include "velmora/support/utf8.hpp"

namespace velmora::detail {

namespace {

using StreamingEvent = LLM::OpenAI::StreamingResponses::StreamingEvent;
using EventType = StreamingEvent::EventType;

}  // namespace

namespace {

// What `scanned`, simdjson's reading of `data`, comes to; nlohmann/json reads what it does not settle.
std::optional<StreamingEvent> decodeScanned(const std::optional<EventLineScanner::ScannedLine>& scanned,
                                            std::string_view data, EventLineScanner& scanner) {
  if (!scanned) {
    if (!isValidUTF8(data)) return decodeEventData(repairedUTF8(data), scanner);  // valid now: once only
    return decodeEventJSON(data);
  }
  if (!scanned->type || passOverEventType(*scanned->type)) return std::nullopt;
  switch (*scanned->type) {
    case EventType::responseOutputTextDelta:
      if (scanned->delta) {
        return StreamingEvent::delta(StreamingEvent::OutputText::DeltaPayload{*scanned->type, std::string(*scanned->delta)});
      }
      break;
    case EventType::responseImageGenerationCallPartialImage:
      if (scanned->partialImageIndex && scanned->partialImageB64) {
        return StreamingEvent::partialImagePayload(StreamingEvent::ImageGeneration::PartialImagePayload{
            *scanned->type, *scanned->partialImageIndex, std::string(*scanned->partialImageB64)});
      }
      break;
    default:
      if (scanned->record) return decodeEventRecord(*scanned->type, *scanned->record);
      break;
  }
  // The hot-path records that do not decode: nlohmann's error names the key.
  return decodeEventJSON(data);
}

}  // namespace

std::optional<StreamingEvent> decodeEventData(std::string_view data, EventLineScanner& scanner) {
  return decodeScanned(scanner.scan(data), data, scanner);
}

std::optional<StreamingEvent> decodeEvent(std::string_view name, std::string& data, EventLineScanner& scanner) {
  // A long text is read where it is, so that the stream holds no second copy of it; a short one is
  // copied into the scanner's buffer, which costs less than padding the string and taking it back.
  const auto scanned = data.size() > EventLineScanner::kRetainedBytes ? scanner.scanInPlace(data) : scanner.scan(data);
  auto event = decodeScanned(scanned, data, scanner);  // `data` viewed only now: the scan may move it
  if (!event && name == "error") {
    if (auto error = untypedErrorEvent(data)) throw std::move(*error);
  }
  return event;
}

}  // namespace velmora::detail
