#include "streaming/event_line_scanner.hpp"

#include <bit>
#include <cstring>
#include <string>

#include <simdjson.h>

namespace velmora::detail {

namespace {

std::optional<std::string_view> stringValue(simdjson::dom::element value) {
  std::string_view text;
  if (value.get_string().get(text)) return std::nullopt;
  return text;
}

std::optional<std::int64_t> int64Value(simdjson::dom::element value) {
  std::int64_t number = 0;
  if (!value.is_int64() || value.get_int64().get(number)) return std::nullopt;
  return number;
}

}  // namespace

struct EventLineScanner::State {
  simdjson::dom::parser parser;
  std::string padded;  // the line, then simdjson's padding
};

EventLineScanner::EventLineScanner() : state_(std::make_unique<State>()) {}
EventLineScanner::~EventLineScanner() = default;

std::optional<EventLineScanner::ScannedLine> EventLineScanner::scan(std::string_view text) {
  if (state_->padded.size() > kRetainedBytes + simdjson::SIMDJSON_PADDING && text.size() <= kRetainedBytes) {
    state_ = std::make_unique<State>();
  }
  auto& [parser, padded] = *state_;
  if (padded.size() < text.size() + simdjson::SIMDJSON_PADDING) padded.resize(text.size() + simdjson::SIMDJSON_PADDING);
  std::memcpy(padded.data(), text.data(), text.size());
  // Grown in powers of two, so that lines that grow a little at a time do not reallocate each time.
  if (parser.capacity() < text.size() && parser.allocate(std::bit_ceil(text.size()))) return std::nullopt;

  simdjson::dom::element root;
  if (parser.parse(padded.data(), text.size(), false).get(root)) return std::nullopt;
  simdjson::dom::object object;
  if (root.get_object().get(object)) return std::nullopt;

  ScannedLine line;
  std::optional<std::string_view> typeText;
  for (const auto field : object) {
    if (field.key == "type") {
      typeText = stringValue(field.value);
    } else if (field.key == "delta") {
      line.delta = stringValue(field.value);
    } else if (field.key == "partial_image_index") {
      line.partialImageIndex = int64Value(field.value);
    } else if (field.key == "partial_image_b64") {
      line.partialImageB64 = stringValue(field.value);
    }
  }
  if (typeText) line.type = fromRawValue<EventType>(*typeText);
  return line;
}

}  // namespace velmora::detail
