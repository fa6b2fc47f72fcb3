#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velmora/streaming/streaming_event.hpp"

namespace velmora::detail {

// Reads the JSON text of a "data: " line with simdjson's DOM parser: the event's "type" and the
// fields of the records on the hot path (text deltas, partial images), straight from the parsed
// document. The parse checks the whole text, so a line it settles is one that nlohmann/json reads
// the same way; anything else it leaves to nlohmann (decodeEventJSON). Of repeated keys the last one
// counts, as with nlohmann.
//
// The common text delta is read first by a scanner of its exact shape (readTextDelta), which checks
// the whole text too and costs a fraction of the parse; whatever it does not settle is parsed.
//
// Why not simdjson's On-Demand API, which reads only what is asked for: a line that is not JSON must
// be passed over, so every value has to be read anyway, and On-Demand then took twice the time
// (bench/streaming_event_bench.cpp). Its navigation is compiled for the build's baseline target,
// while the DOM parser picks the best kernel of the machine at run time.
//
// Holds the parser and a padded copy of the line (simdjson reads past the end of its input), reused
// from line to line. Buffers grown past kRetainedBytes are given back once kShortLinesBeforeRelease
// shorter lines in a row have followed the last long one: a stream that carried one large image does
// not keep them, and the long lines of an image stream, between short ones, do not allocate each time.
class EventLineScanner {
 public:
  using EventType = LLM::OpenAI::StreamingResponses::StreamingEvent::EventType;

  // The views point into the scanner or into the text scanned and are valid until the next scan.
  struct ScannedLine {
    std::optional<EventType> type;  // no value: "type" is missing, not a string or none of EventType's
    // No value when the key is missing or holds another JSON type.
    std::optional<std::string_view> delta;
    std::optional<std::int64_t> partialImageIndex;
    std::optional<std::string_view> partialImageB64;
    // For the records decoded with nlohmann/json (completed and the failure events): the members of
    // the line that the record reads, and nothing else (not the answer's text or tools in a completed
    // response), so that decoding it gives what decoding the whole line would, errors included.
    std::optional<nlohmann::json> record;
  };

  static constexpr std::size_t kRetainedBytes = 64 * 1024;
  static constexpr std::size_t kShortLinesBeforeRelease = 64;

  EventLineScanner();
  ~EventLineScanner();
  EventLineScanner(const EventLineScanner&) = delete;
  EventLineScanner& operator=(const EventLineScanner&) = delete;

  // No value when the text is not settled here: not an object, not valid JSON, nested deeper than
  // simdjson follows (1024), holding a number that simdjson does not read (nlohmann may), or bytes
  // that are not UTF-8. Throws std::bad_alloc when the parser cannot have the memory for the text.
  std::optional<ScannedLine> scan(std::string_view text);
  // The same for text held in a string of the caller's, read where it is, without a copy: the string
  // gets simdjson's padding past its end for the scan (kPadding bytes; its capacity grows when it has
  // no room for them) and is as it was afterwards, also when the scan throws.
  std::optional<ScannedLine> scanInPlace(std::string& text);

  static constexpr std::size_t kPadding = 64;  // simdjson::SIMDJSON_PADDING

 private:
  struct State;
  // Gives back grown buffers as the class says and makes room in the parser for `size` bytes; false
  // for a text past simdjson's largest document.
  bool prepare(std::size_t size);
  std::optional<ScannedLine> scanPadded(const char* data, std::size_t size);
  // A text delta of the common shape, read without the parser.
  std::optional<ScannedLine> textDelta(std::string_view text);

  std::unique_ptr<State> state_;
  std::size_t shortLinesSinceLong_ = 0;
};

}  // namespace velmora::detail
